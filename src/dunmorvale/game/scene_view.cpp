// The scene's views of the game: references to the KsGame fields its steps use.
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/poses/poses.h"

SceneFrame scene_frame(KsGame* g) {
  return SceneFrame{g->world,         g->game_arena,    g->assets,        g->renderer,           g->camera,
                    g->lens_base,     g->scene_slot_count, g->hunter_count, g->hunter_entities,  g->controls,
                    g->run,           g->city,          g->step_alpha,    g->frame_steps,
                    g->offscreen,     g->models,        g->city_model,    g->wreck_model,
                    g->span_model,    g->frames_after_ready, g->director,
                    g->tell_lights,   g->local_lights,  g->slot_snap,     g->model_slots,
                    g->scene,         g->effects,            g->fight,
                    g->study_kind,    g->review_index,  g->review_hunter, g->sound, g->windup_voice,
                    g->pilot_sword_transform,
                    SceneSlots{.model_slots = g->model_slots,
                               .slots_made = g->scene.slots_made,
                               .renderer = g->renderer,
                               .models = g->models,
                               .occlusion_count = g->occlusion_count,
                               .occlusion_materials = g->occlusion_materials,
                               .slot_snap = g->slot_snap,
                               .slot_count = g->scene_slot_count,
                               .step_alpha = g->step_alpha,
                               .frame_steps = g->frame_steps,
                               .trace_samples = g->trace_samples,
                               .trace_pacing = g->trace.pacing,
                               .pacing_eye = g->pacing_eye,
                               .pacing_hip = g->pacing_hip,
                               .pacing_counted = g->pacing_counted,
                               .camera = g->camera,
                               .pilot_velocity = g->run.pilot_velocity,
                               .screen = g->run.screen},
                    OcclusionReads{.study_kind = g->study_kind,
                                   .stress = g->run.stress,
                                   .screen = g->run.screen,
                                   .entrance_time = g->run.entrance_time,
                                   .pilot_position = g->run.pilot_position},
                    FxFrameReads{.controls = g->controls,
                                 .frame_steps = g->frame_steps,
                                 .screen = g->run.screen,
                                 .tick = g->run.tick,
                                 .pilot_position = g->run.pilot_position,
                                 .pilot_forward = g->run.motion.pilot_forward,
                                 .pilot_right = g->run.motion.pilot_right},
                    SceneWorldReads{.controls = g->controls,
                                    .offscreen = g->offscreen,
                                    .frame_steps = g->frame_steps,
                                    .tick = g->run.tick,
                                    .screen = g->run.screen,
                                    .mode = g->run.mode,
                                    .boss_kind = g->run.boss_kind,
                                    .directive_set = g->run.profile.directive_set,
                                    .homecoming_result = g->run.modes.homecoming_result,
                                    .rift_count = g->run.hive.rift_count,
                                    .mission_time = g->run.mission_time,
                                    .eye = g->run.camera.camera_eye,
                                    .aim = g->run.gun.aim_dir,
                                    .pilot_position = g->run.pilot_position},
                    enemy_draw_reads(g), wreck_pass_reads(g), boss_draw_reads(g)};
}

TellLightReads tell_light_reads(const KsGame* g) {
  f32 weights[4];
  boss_pose_weights(weights, boss_pose_reads(g->run));
  return TellLightReads{.renderer = g->renderer,
                        .camera = g->camera,
                        .controls = g->controls,
                        .screen = g->run.screen,
                        .mode = g->run.mode,
                        .tick = g->run.tick,
                        .boss_kind = g->run.boss_kind,
                        .boss_phase = g->run.boss_phase,
                        .boss_hull = g->run.shared.boss_hull,
                        .boss_position = g->run.boss_position,
                        .storm_part = g->run.fronts.storm_parts[0].position,
                        .boss_flinch = weights[3]};
}

SceneAssets scene_assets(KsGame* g) {
  return SceneAssets{g->assets,        g->renderer,     g->models,        g->city_model,
                     g->wreck_model,   g->span_model,   g->texture_slots, g->ui_font_asset,
                     g->occlusion_asset, g->asset_request, g->asset_request_context};
}

const KsEnemy* study_light_subject(const KsGame* g, KsEnemy* out) {
  if (g->study_kind < 2 || g->study_kind > 7) return nullptr;
  study_hunter_subject(out, g);
  return out;
}

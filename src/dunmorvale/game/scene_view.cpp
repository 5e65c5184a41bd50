// The scene's views of the game and its input records, filled from the owners' fields.
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/pose_reads.h"

// The slots as the scene's draws place models in them, what the fade pass reads and what the
// street items, the city fires and the hive props read, each from the game's fields.
SceneSlots scene_slots(KsGame* g) {
  // Designated initialisers have to follow the member order of SceneSlots, so a field added there
  // goes at the same place here. The record draws on three owners: the game itself, its scene_view
  // for the camera and slot_snap, and the run for the pilot's velocity and the screen. The game
  // comes in non-const because placing a model changes slot state. draw_study_hunter and
  // study_driver each build such a record just before they submit their models.
  return SceneSlots{.model_slots = g->model_slots,
                    .slots_made = g->scene.slots_made,
                    .renderer = g->renderer,
                    .models = g->models,
                    .occlusion_count = g->occlusion_count,
                    .occlusion_materials = g->occlusion_materials,
                    .slot_snap = g->scene_view.slot_snap,
                    .slot_count = g->scene_slot_count,
                    .step_alpha = g->step_alpha,
                    .frame_steps = g->frame_steps,
                    .trace_samples = g->trace_samples,
                    .pacing = g->pacing,
                    .camera = g->scene_view.camera,
                    .pilot_velocity = g->run.pilot_velocity,
                    .screen = g->run.screen};
}

// Takes a const game, unlike scene_slots, so this part of the frame's input can be filled where
// the game may not be changed. The study kind belongs to the game and outlives no rule of the run,
// while the other four fields follow the run.
OcclusionReads scene_occlusion_reads(const KsGame* g) {
  return OcclusionReads{.study_kind = g->study_kind,
                        .stress = g->run.stress,
                        .screen = g->run.screen,
                        .entrance_time = g->run.entrance_time,
                        .pilot_position = g->run.pilot_position};
}

// The eye here is the run's own camera_eye, not the scene_view camera that scene_slots passes on.
// The two are separate fields: study_driver aims the scene_view camera at its subject and does not
// write camera_eye, so swapping one for the other changes what a study capture shows.
SceneWorldReads scene_world_reads(const KsGame* g) {
  return SceneWorldReads{.controls = g->controls,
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
                         .pilot_position = g->run.pilot_position};
}

// The pilot's forward and right vectors come from the run's motion group, as they do for the sound
// reads, so effects and sound share one heading. frame_steps goes along with the tick because it
// can be 0; study_driver tests for that before it runs its per-tick audit.
FxFrameReads fx_frame_reads(const KsGame* g) {
  return FxFrameReads{.controls = g->controls,
                      .frame_steps = g->frame_steps,
                      .screen = g->run.screen,
                      .tick = g->run.tick,
                      .pilot_position = g->run.pilot_position,
                      .pilot_forward = g->run.motion.pilot_forward,
                      .pilot_right = g->run.motion.pilot_right};
}

// Two control records travel side by side: input is the run's, controls is the game's, and mixing
// them up is easy because both fields are called controls at their source. The camera is likewise
// the run's camera group, not the scene_view camera. The pose and boss_body entries are worked out
// from the run during this call, so they match the run as it stands then; build the record after
// the step whose result should be drawn.
SceneReads scene_reads(const KsGame* g) {
  // Keep this a reference. With a local copy of the run, any member bound by reference or address
  // would be left pointing at an object that ends with this function.
  const KsRun& r = g->run;
  return SceneReads{.input = r.controls,
                    .profile = r.profile,
                    .attack = r.attack,
                    .motion = r.motion,
                    .kick_slash = r.kick_slash,
                    .sword = r.sword,
                    .gun = r.gun,
                    .pilot_hit = r.pilot_hit,
                    .impacts = r.impacts,
                    .loco = r.loco,
                    .camera = r.camera,
                    .shared = r.shared,
                    .strike_end_point = r.encounter.strike_end_point,
                    .front_repair_used = r.encounter.front_repair_used,
                    .bile = r.bile,
                    .damage = r.damage,
                    .hive = r.hive,
                    .weapons = r.weapons,
                    .overdrive = r.overdrive,
                    .chambers = r.chambers,
                    .shots = r.shots,
                    .modes = r.modes,
                    .progress = r.progress,
                    .blade_specials = r.blade_specials,
                    .sunbreak = r.sunbreak,
                    .support = r.support,
                    .fronts = r.fronts,
                    .duel = r.duel,
                    .stillwater = r.stillwater,
                    .campaign = r.campaign,
                    .module_levels = r.module_levels,
                    .screen = r.screen,
                    .mode = r.mode,
                    .tick = r.tick,
                    .kit = r.kit,
                    .frame_class = r.frame_class,
                    .storm_core = r.storm_core,
                    .boss_kind = r.boss_kind,
                    .boss_phase = r.boss_phase,
                    .stage_tick = r.stage_tick,
                    .down_ticks = r.down_ticks,
                    .stress = r.stress,
                    .run_started = r.run_started,
                    .run_events = r.run_events,
                    .hit_serial = r.hit_serial,
                    .hit_level = r.hit_level,
                    .hull = r.hull,
                    .max_hull = r.max_hull,
                    .mission_time = r.mission_time,
                    .camera_dist = r.camera_dist,
                    .camera_side = r.camera_side,
                    .camera_fov = r.camera_fov,
                    .pilot_yaw = r.pilot_yaw,
                    .pilot_pitch = r.pilot_pitch,
                    .boss_yaw = r.boss_yaw,
                    .boss_recoil = r.boss_recoil,
                    .boss_stagger = r.boss_stagger,
                    .entrance_time = r.entrance_time,
                    .pilot_position = r.pilot_position,
                    .pilot_velocity = r.pilot_velocity,
                    .boss_position = r.boss_position,
                    .pose = pilot_pose_reads(r),
                    .boss_body = boss_body_of(r),
                    .controls = g->controls,
                    .city = g->city,
                    .step_alpha = g->step_alpha,
                    .frame_steps = g->frame_steps,
                    .frames_after_ready = g->frames_after_ready};
}

// Gathers the smaller records into one by calling their fillers in the order listed, which braced
// initialisation guarantees. They therefore describe the same moment as long as no filler changes
// the run. The game is non-const because scene_slots asks for that; the occlusion, world, effect
// and scene fillers manage with a const one.
SceneBuild scene_build_of(KsGame* g) {
  return SceneBuild{.camera = g->scene_view.camera,
                    .slot_snap = g->scene_view.slot_snap,
                    .scene = g->scene,
                    .effects = g->effects,
                    .fight = g->fight,
                    .renderer = g->renderer,
                    .local_lights = g->local_lights,
                    .wreck_model = g->scene_view.wreck_model,
                    .span_model = g->scene_view.span_model,
                    .world = g->world,
                    .hunter_entities = g->hunter_entities,
                    .hunter_count = g->hunter_count,
                    .lens_base = g->lens_base,
                    .scene_slot_count = g->scene_slot_count,
                    .study_kind = g->study_kind,
                    .slots = scene_slots(g),
                    .occlusion = scene_occlusion_reads(g),
                    .world_reads = scene_world_reads(g),
                    .reads = scene_reads(g),
                    .director = g->director,
                    .fx_reads = fx_frame_reads(g),
                    .enemy_reads = enemy_draw_reads(g),
                    .wreck_reads = wreck_pass_reads(g),
                    .boss_reads = boss_draw_reads(g)};
}

TellLightReads tell_light_reads(const KsGame* g) {
  f32 weights[4];
  // The array holds nothing until boss_pose_weights has filled it, so this call must stay ahead of
  // the return, which reads the fourth weight as the boss's flinch. The weights end with this
  // function, so the flinch has to leave as a value. The first storm part's position, the same
  // part the storm-head study frames, is passed whatever the boss kind is; there is no test for it
  // here.
  boss_pose_weights(weights, boss_pose_reads(g->run));
  return TellLightReads{.renderer = g->renderer,
                        .camera = g->scene_view.camera,
                        .controls = g->controls,
                        .screen = g->run.screen,
                        .mode = g->run.mode,
                        .tick = g->run.tick,
                        .boss_kind = g->run.boss_kind,
                        .boss_phase = g->run.boss_phase,
                        .boss_hull = g->run.attack.boss_hull,
                        .boss_position = g->run.boss_position,
                        .storm_part = g->run.boss_fronts.storm_parts[0].position,
                        .boss_flinch = weights[3]};
}

SceneAssets scene_assets(KsGame* g) {
  // These values are matched by position, not by name as in the other records, so the order must
  // be that of SceneAssets. wreck_model and span_model are the pair to watch: both are arrays of
  // two u64, and exchanging them could go unnoticed by the type check.
  return SceneAssets{g->assets,        g->renderer,     g->models,        g->city_model,
                     g->scene_view.wreck_model,   g->scene_view.span_model,   g->texture_slots, g->ui_font_asset,
                     g->occlusion_asset, g->asset_request, g->asset_request_context};
}

// The result is either null or the caller's own record, so it stays valid as long as that record
// does. The range test relies on the hunter studies being consecutive from STUDY_RIPPER to
// STUDY_GUARD, the same order study_hunter_make uses when it subtracts STUDY_RIPPER to get the
// hunter kind. Outside that range the record is left unwritten.
const KsEnemy* study_light_subject(const KsGame* g, KsEnemy* out) {
  if (g->study_kind < STUDY_RIPPER || g->study_kind > STUDY_GUARD) return nullptr;
  // Rebuilds the subject from the same rules study_driver draws with, so the light and the body
  // agree without sharing state, though a set review_index puts the review's hunter here instead.
  // With the pounce flag, a ripper at a mission time of 1.0 s has 0.5 s left to its strike at 1.5
  // s; that is within its 0.69 s wind-up, so windup becomes 0.5.
  study_hunter_subject(out, g);
  return out;
}

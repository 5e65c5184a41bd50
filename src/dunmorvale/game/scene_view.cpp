// The scene's views of the game: references to the KsGame fields its steps use.
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/harness.h"

SceneFrame scene_frame(KsGame* g) {
  return SceneFrame{g->world,         g->game_arena,    g->assets,        g->renderer,           g->camera,
                    g->lens_base,     g->scene_slot_count, g->hunter_count, g->hunter_entities,  g->controls,
                    g->run,           g->city,          g->step_alpha,    g->frame_steps,        g->occlusion_count,
                    g->occlusion_materials, g->offscreen, g->models,      g->city_model,         g->wreck_model,
                    g->span_model,    g->frames_after_ready, g->director, g->trace_samples,      g->trace.pacing,
                    g->tell_lights,   g->local_lights,  g->slot_snap,     g->model_slots,        g->pacing_eye,
                    g->pacing_hip,    g->pacing_counted, g->scene,        g->effects,            g->fight,
                    g->study_kind,    g->review_index,  g->review_hunter, g->sound, g->windup_voice,
                    g->pilot_sword_transform};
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

// Occlusion fade of the scene's slots: an instance shows its own materials (level 0) or one of
// the translucent fade materials (levels 1..12, 12 the most transparent). The end of every frame
// hides the slots nobody submitted and clears the seen flags.
#include "dunmorvale/core/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "engine/rendering/renderer.h"

void occlusion_fade_apply(KsGame* game, ModelSlot* slot, f32 fade) {
  const u32 n = game->occlusion_count < 12 ? game->occlusion_count : 12;
  const f32 f = fade > 0.0f ? (fade < 1.0f ? fade : 1.0f) : 0.0f;  // not-a-number fades as 0
  const u32 level = (u32)((f32)n * f + 0.5f);
  if (level == slot->fade_level) return;
  slot->fade_level = level;
  RendererState* r = (RendererState*)game->renderer;
  if (!r || !slot->instance) return;
  if (level >= 1)
    model_instance_set_material(r, slot->instance, game->occlusion_materials[n - level]);
  else
    model_instance_restore_materials(r, slot->instance);
}

void occlusion_fade_update(KsGame* game) {
  RendererState* r = (RendererState*)game->renderer;
  for (u32 i = 0; i < KS_SCENE_SLOTS; i++) {
    ModelSlot* s = &game->model_slots[i];
    if (!s->seen && s->visible) {
      if (r && s->instance) model_instance_set_visible(r, s->instance, 0);
      s->visible = 0;
    }
    s->seen = 0;
  }
}

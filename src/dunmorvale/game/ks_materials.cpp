// The game's materials made from its material assets: one from the asset, clones for the
// variants, colours set by property name. Without a renderer or without the asset's data there is
// no material (0), and the callers draw nothing with it.
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/ks_game.h"
#include "engine/rendering/material_blob.h"

u64 ks_material_from_asset(KsGame* g, const void* data) {
  if (!g->renderer || !data) return 0;
  return renderer_create_material_from_asset(g->renderer, g->assets, (const MaterialBlobAsset*)data);
}

u64 ks_material_clone(KsGame* g, u64 material) { return g->renderer ? renderer_clone_material(g->renderer, material) : 0; }

void ks_material_set_color(KsGame* g, u64 material, const char* property, const f32 rgba[4]) {
  if (g->renderer) material_set_color4(g->renderer, material, property, ColorF32{rgba[0], rgba[1], rgba[2], rgba[3]});
}

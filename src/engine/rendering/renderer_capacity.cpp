// How full the renderer's tables are: what is in use, the most in use at once and the capacity,
// and the once-per-table bookkeeping of the refusals when one is full.
#include "engine/rendering/features/clustered_lights.h"
#include "engine/rendering/features/lighting_cluster.h"
#include "engine/rendering/renderer_internal.h"

b32 renderer_table_refusal_first(RendererState* r, u32 table) {
  if (table >= RENDERER_TABLE_COUNT || r->use.refused[table]) return 0;
  r->use.refused[table] = 1;
  return 1;
}

void renderer_table_fits(RendererState* r, u32 table) {
  if (table < RENDERER_TABLE_COUNT) r->use.refused[table] = 0;
}

static RendererTableUse table_use(u32 used, u32 high_water, u32 capacity) {
  return RendererTableUse{used, high_water > used ? high_water : used, capacity};
}

void renderer_capacity_use(const RendererState* r, RendererCapacityUse* out) {
  *out = {};
  if (!r) return;
  const RendererUseMarks& u = r->use;
  out->model_instances = table_use(r->model_instances.count, r->model_instances.high_water, r->pools.MI);
  out->skinned_instances = table_use(u.skinned_instances, u.high_skinned_instances, r->pools.SK);
  out->submesh_instances = table_use(r->submesh_instances.count, r->submesh_instances.high_water, r->pools.S);
  // Every pass of a visible instance takes an entry of the frame's index list.
  out->visible_instances = table_use(r->visible_total, u.high_visible_instances, r->pools.V * r->pools.P);
  out->transforms = table_use(u.transforms, u.high_transforms, r->pools.T);
  out->transparent_draws = table_use(r->transparent_count, u.high_transparent_draws, r->pools.TR);
  const ClusterLights* lights = renderer_lights_grid(const_cast<RendererState*>(r));
  if (lights) out->lights = table_use(lights->table.count, lights->table.high_water, lights->max_lights);
}

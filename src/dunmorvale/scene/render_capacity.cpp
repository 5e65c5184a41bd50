// The renderer's capacities from the game's own maxima, and the start-up check that the renderer
// made with them holds what the game can hold at once.
//
// What makes renderer instances, and so what the plan counts:
// - the scene slots, KS_SCENE_SLOTS of them (the layout of --ks-stress, whose 400 hunters need
//   the most; a normal run uses fewer). Every routine that draws a model does it through a slot:
//   the pilot frame, the hunters, the bosses and the Hollow Regent's models, the drones and
//   pods, the wrecks, the effect models and the interface's models alike. A slot keeps its
//   instance while hidden, so every slot may be live at once, each with any kind of the table;
//   a hunter kind's instance also holds its far model as a second level of detail;
// - the street items (a wreck and a utility span each), made once outside the slots;
// - the city, one instance.
// The particles and trails draw in their own passes and take none of these tables.
#include "dunmorvale/scene/render_capacity.h"

#include <string.h>

#include "engine/rendering/renderer.h"
#include "lib/log.h"

static_assert(KS_STREET_ITEMS_MAX == sizeof(KsScene::street_items) / sizeof(StreetItem),
              "the plan counts every street item the scene keeps");

namespace {

bool kind_has_far_model(u32 kind) { return kind >= KS_MODEL_HUNTER_NEAR_FIRST && kind <= KS_MODEL_HUNTER_NEAR_LAST; }

KsModelShape shape_of(RendererState* r, u64 model) {
  KsModelShape s = {};
  const RendererModel* m = model ? renderer_get_model(r, model) : nullptr;
  if (!m) return s;
  for (u32 i = 0; i < m->mesh_count; i++) s.submeshes += m->meshes[i].submesh_count;
  s.skinned = m->has_skeleton != 0;
  return s;
}

}  // namespace

void ks_scene_models_cooked(KsSceneModels* out) {
  const KsModelShape most{KS_MODEL_SUBMESHES_MAX, 1};
  for (KsModelShape& s : out->table) s = most;
  out->wreck = out->span = most;
  out->city = KsModelShape{KS_CITY_SUBMESHES_MAX, 1};
}

void ks_scene_models_uploaded(RendererState* r, const u64 table_models[KS_MODEL_COUNT], u64 wreck, u64 span, u64 city,
                              KsSceneModels* out) {
  for (u32 k = 0; k < KS_MODEL_COUNT; k++) out->table[k] = shape_of(r, table_models[k]);
  out->wreck = shape_of(r, wreck);
  out->span = shape_of(r, span);
  out->city = shape_of(r, city);
}

void ks_render_capacities_plan(const KsSceneModels* models, u32 lights, KsRenderCapacities* out) {
  // One slot at its largest: the kind with the most submesh instances (its own rows and its far
  // model's), and whether any kind it may hold owns a bone palette.
  u32 slot_submeshes = 0, slot_skinned = 0;
  for (u32 k = 0; k < KS_MODEL_COUNT; k++) {
    u32 n = models->table[k].submeshes;
    if (kind_has_far_model(k)) n += models->table[k + KS_MODEL_FAR_OFFSET].submeshes;
    if (n > slot_submeshes) slot_submeshes = n;
    slot_skinned |= models->table[k].skinned;
  }
  const u32 slots = KS_SCENE_SLOTS;
  const u32 street = KS_STREET_ITEMS_MAX;
  const u32 street_instances = 2 * street;
  const u32 city_instances = 1;

  KsRenderCapacities c = {};
  c.model_instances = slots + street_instances + city_instances;
  c.skinned_instances = (slot_skinned ? slots : 0) + street * (models->wreck.skinned + models->span.skinned) +
                        models->city.skinned;
  c.submesh_instances = slots * slot_submeshes + street * (models->wreck.submeshes + models->span.submeshes) +
                        models->city.submeshes;
  // A frame draws the current row of every instance, and both rows of one crossing between its
  // levels of detail: at most every submesh instance once.
  c.visible_instances = c.submesh_instances;
  // One transform record per model instance (its rows share it), and one more for each submesh
  // instance of a mesh that hangs from a node of its model: none of the cooked models has such
  // a mesh, and the plan keeps room for every one all the same.
  c.transforms = c.model_instances + c.submesh_instances;
  c.lights = lights;
  // The slots' fade switches any of their submeshes to a transparent material, and the effect
  // models draw transparent: every visible instance may be a transparent draw.
  c.transparent_draws = c.visible_instances;
  *out = c;
}

void ks_render_capacities_apply(const KsRenderCapacities* c, RendererInitDesc* d) {
  d->max_model_instances = c->model_instances;
  d->max_skinned_model_instances = c->skinned_instances ? c->skinned_instances : 1;
  d->max_submesh_instances = c->submesh_instances;
  d->max_visible_instances = c->visible_instances;
  d->max_transform_records = c->transforms;
  d->max_lights = c->lights;
  d->max_transparent_instances = c->transparent_draws;
}

u32 ks_render_capacities_check(const RendererState* r, const KsRenderCapacities* need) {
  RendererCapacityUse use;
  renderer_capacity_use(r, &use);
  const struct {
    const char* name;
    u32 need;
    const RendererTableUse& have;
  } tables[] = {
      {"model instances", need->model_instances, use.model_instances},
      {"skinned instances", need->skinned_instances, use.skinned_instances},
      {"submesh instances", need->submesh_instances, use.submesh_instances},
      {"visible instances", need->visible_instances, use.visible_instances},
      {"transform records", need->transforms, use.transforms},
      {"lights", need->lights, use.lights},
      {"transparent draws", need->transparent_draws, use.transparent_draws},
  };
  u32 short_tables = 0;
  for (const auto& t : tables) {
    if (t.need <= t.have.capacity) continue;
    short_tables++;
    QN_LOG_ERROR("dunmorvale",
                 "KS renderer capacity: % % cannot hold the % the game can hold at once; past it the renderer "
                 "refuses what does not fit",
                 t.have.capacity, t.name, t.need);
  }
  if (!short_tables)
    QN_LOG_INFO("dunmorvale",
                "KS renderer capacity: % model instances (% skinned), % submesh instances, % visible instances, % "
                "transform records, % lights, % transparent draws: room for every scene slot live at once",
                use.model_instances.capacity, use.skinned_instances.capacity, use.submesh_instances.capacity,
                use.visible_instances.capacity, use.transforms.capacity, use.lights.capacity,
                use.transparent_draws.capacity);
  return short_tables;
}

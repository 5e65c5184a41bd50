// The renderer's capacities, worked out from what the game can hold at once: every scene slot
// live, each with the largest model of the table and a far model where a hunter kind has one,
// the street items and the city. One plan serves both the renderer's creation (with the
// submesh counts the cooker makes at most) and the start-up check on the first ready frame
// (with the counts of the models as uploaded).
#pragma once

#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/model_table.h"

struct RendererState;
struct RendererInitDesc;

// What the plan needs to know of one model: its submeshes, and whether it has a skeleton (an
// instance of it then owns a bone palette).
struct KsModelShape {
  u32 submeshes;
  u32 skinned;
};

// The models the game instances: the model table by kind, the street items' wreck and span,
// and the city.
struct KsSceneModels {
  KsModelShape table[KS_MODEL_COUNT];
  KsModelShape wreck, span, city;
};

// The capacities the game sets, named as the renderer's tables.
struct KsRenderCapacities {
  u32 model_instances;
  u32 skinned_instances;
  u32 submesh_instances;
  u32 visible_instances;
  u32 transforms;
  u32 lights;
  u32 transparent_draws;
};

// The most submeshes the cooker makes for a model of the table or a street item: one per
// palette colour its solids use (a colour past 21,845 triangles would split, none does); the
// city's solids use five colours.
#define KS_MODEL_SUBMESHES_MAX 3u
#define KS_CITY_SUBMESHES_MAX 5u
// The street items the scene makes at most (each a wreck and a span).
#define KS_STREET_ITEMS_MAX 24u

// The models as the cooker makes them at most, before any is uploaded: every one with the
// largest submesh count, and any of them possibly skinned.
void ks_scene_models_cooked(KsSceneModels* out);
// The models as uploaded: each table kind's, the wreck's, the span's and the city's renderer
// model (0: not uploaded, which holds nothing).
void ks_scene_models_uploaded(RendererState* r, const u64 table_models[KS_MODEL_COUNT], u64 wreck, u64 span, u64 city,
                              KsSceneModels* out);
// The capacities for `models`, with `lights` local lights.
void ks_render_capacities_plan(const KsSceneModels* models, u32 lights, KsRenderCapacities* out);
// Writes the planned capacities into the renderer's description.
void ks_render_capacities_apply(const KsRenderCapacities* c, RendererInitDesc* d);
// The start-up check: one ERROR line for each table of the renderer that could not hold `need`,
// or one INFO line with the capacities when all do. Returns how many tables fall short.
u32 ks_render_capacities_check(const RendererState* r, const KsRenderCapacities* need);

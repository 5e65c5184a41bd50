// The model table: the 201 models the game draws, by fixed index, and the start-up requests
// for them, the city models, the occlusion material and the interface textures.
#pragma once

#include "base/base.h"

// One model of the model table: its asset request and the model uploaded from it.
struct ModelEntry {
  u64 asset;
  u64 model;
};

// An interface texture: the asset system it was requested from and the texture made from it.
struct TextureSlot {
  u64 asset_system;
  u64 texture;
};
// The interface sheets' places in the game's texture slots.
enum : u32 { KS_SHEET_CREW = 0, KS_SHEET_MODULES = 1, KS_SHEET_BOSSES = 2, KS_SHEET_CARDS = 3 };

struct SceneAssets;
struct AssetSystem;
struct AssetReadyEvent;

#define KS_MODEL_COUNT 201u
#define KS_MODEL_START_REQUESTS 178u

// Table indices (model kinds) the game tells apart: the ranges the scene treats alike and the
// kinds it compares.
enum : u32 {
  KS_MODEL_HUNTER_NEAR_FIRST = 14,  // the hunter bodies and wings that have a far model...
  KS_MODEL_HUNTER_NEAR_LAST = 21,
  KS_MODEL_FAR_OFFSET = 8,          // ...which stands this many kinds further on
  KS_MODEL_SWORD_FIRST = 96,        // the arc sword's parts, placed from the smoothed sword pose
  KS_MODEL_ARC_HILT = 100,
  KS_MODEL_SWORD_LAST = 101,
  KS_MODEL_TRACER = 154,            // the effect models: placed as submitted, casting no shadow
  KS_MODEL_EFFECT_FIRST = KS_MODEL_TRACER,
  KS_MODEL_EFFECT_LAST = 177,
  KS_MODEL_REGENT_FIRST = 178,      // the Hollow Regent and its wardens, loaded after the rest
  KS_MODEL_REGENT_ICHOR = 195,
  KS_MODEL_REGENT_BILE = 196,
};
static_assert(KS_MODEL_REGENT_FIRST == KS_MODEL_START_REQUESTS, "the Regent models follow the start-up requests");

// What the texture requests hand the asset system as their on-ready callback.
typedef void (*KsAssetReadyFn)(const AssetReadyEvent* event);

// A request as the game makes it of the asset system: path, type name, on-ready callback (or
// null), user value and priority. Returns the asset handle, 0 when nothing was requested.
typedef u64 (*KsAssetRequestFn)(void* context, const char* path, const char* type, KsAssetReadyFn on_ready,
                                u64 user_value, u32 priority);

// The file name (without folder and extension) of a table index; null beyond the table.
const char* model_table_name(u32 index);
// The table index requested at position i of the start-up order (i < KS_MODEL_START_REQUESTS).
u32 model_request_index(u32 i);
// The start-up requests in their order: the models of indices 0..177, the Regent models, the
// four textures, the occlusion material and the three city models.
void model_table_request(SceneAssets* game);
void regent_models_load(SceneAssets* game);
// The textures' on-ready callback: makes the slot's texture from the loaded image's encoded
// bytes. An event without data, or an image whose bytes cannot be resolved, leaves it at 0.
void texture_loaded(const AssetReadyEvent* event);
// The first ready frame's model step: the table's loaded and failed models, logged once.
void model_table_upload(SceneAssets* game);
// Destroys the texture slots' textures, in the order cards, bosses, modules, crew.
void texture_slots_release(TextureSlot slots[4]);

// Requests still outstanding in the asset system (queued, loading, waiting, pending, deferred).
u32 ks_assets_outstanding(AssetSystem* assets);
// Requests an asset (path, type name, on-ready callback or null, user value, priority); the
// asset handle, 0 when nothing was requested.
u64 ks_asset_request(AssetSystem* assets, const char* path, const char* type,
                     void (*on_ready)(const struct AssetReadyEvent* event), u64 user_value, u32 priority);
// A loaded asset's data, null while it is not loaded or when it failed.
const void* ks_asset_data(AssetSystem* assets, u64 asset);

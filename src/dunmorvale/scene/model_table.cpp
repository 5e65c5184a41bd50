// The model table and the start-up asset requests. The table index is the model kind that the
// scene, the boss drawing and the effects choose by, so its order never changes.
#include "dunmorvale/scene/model_table.h"

#include "dunmorvale/scene/ks_scene.h"
#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/renderer.h"
#include "lib/format.h"
#include "lib/log.h"

namespace {

// Turns a fixed list of model names into asset requests at start-up, then into renderer models
// once the data has loaded. Requests go out in a separate start order, but each handle is stored
// under its table index, so later lookups don't depend on that order. Call model_table_request
// first and model_table_upload after the loads have settled, since the upload step reads the
// stored handles and never waits. Interface sheets take another path: texture_loaded makes each
// texture when its data arrives and writes it into its slot, where it stays until
// texture_slots_release.
const char* const kModels[KS_MODEL_COUNT] = {
    // Pilot frame.
    "frame", "vanguard_helm", "vanguard_waist", "thigh", "shin", "foot", "left_thigh", "left_shin", "left_foot",
    "right_arm", "left_arm", "right_cuff", "left_cuff", "autocannon",
    // Hunter bodies, near and far.
    "ripper", "stalker", "spitter", "shrieker", "wing_l", "wing_r", "sail_l", "sail_r", "ripper_far", "stalker_far",
    "spitter_far", "shrieker_far", "wing_l_far", "wing_r_far", "sail_l_far", "sail_r_far",
    // Hunter parts, guard and brood.
    "hunter_ripper", "hunter_stalker", "hunter_skull", "hunter_fang_l", "hunter_fang_r", "hunter_upper",
    "hunter_scythe", "hunter_shank", "guard", "brood", "mantle_l", "mantle_r", "hatch_l", "hatch_r", "chitin_femur",
    "chitin_tibia",
    // Siege Behemoth.
    "behemoth", "rampart_eyes", "rampart_claw", "rampart_joint", "rampart_thigh", "jaw_l", "jaw_r", "siege_armor",
    // Shots and hangar.
    "kinetic", "beam", "argos", "turntable", "yard_slab", "yard_plinth",
    // Phantom frame.
    "phantom_frame", "phantom_helm", "phantom_right_arm", "phantom_left_arm", "phantom_spar", "phantom_vane",
    "phantom_waist", "phantom_thigh", "phantom_shin", "phantom_foot", "phantom_right_cuff", "phantom_left_cuff",
    "phantom_arc_right_cuff", "phantom_arc_cuff", "phantom_left_thigh", "phantom_left_shin", "phantom_left_foot",
    // Ronin frame.
    "ronin_frame", "ronin_helm", "ronin_right_arm", "ronin_left_arm", "ronin_spar", "ronin_vane", "ronin_waist",
    "ronin_thigh", "ronin_shin", "ronin_foot", "ronin_right_cuff", "ronin_left_cuff", "ronin_arc_right_cuff",
    "ronin_arc_cuff", "ronin_left_thigh", "ronin_left_shin", "ronin_left_foot",
    // Arc sword.
    "arc_right_cuff", "arc_cuff", "arc_support", "arc_index", "arc_ring", "arc_thumb", "arc_hilt", "arc_edge",
    // Support.
    "pod", "drone", "splinter",
    // Vazer Ovovezaru.
    "tempest_head", "tempest_scale", "tempest_port", "tempest_starboard", "tempest_tail", "tempest_maw", "storm_cell",
    "afterburner", "tempest_lobe",
    // Brood Empress.
    "empress", "queen_limb", "queen_claw", "queen_sac", "queen_iris", "queen_petal", "queen_heart",
    // Frame gear and extraction.
    "radiator", "vector_spar", "vector_vane", "sunbreak", "sunbreak_l", "sunbreak_r", "evac", "evac_beacon",
    // Hunter halves, homecoming and the lifter.
    "hunter_ripper_fore", "hunter_ripper_aft", "hunter_stalker_fore", "hunter_stalker_aft", "home_flagship",
    "salvage_pad", "argos_lifter", "argos_lz", "argos_cache", "ichor_shard",
    // Hive and mire.
    "hive_spire", "hive_roots", "hive_bud", "hive_seed", "mire_body", "mire_head", "mire_jaw", "mire_sac", "mire_arm",
    "mire_talon", "venom_glob", "venom_pool",
    // Wards, fronts and effects.
    "ward_base", "ward_emitter", "arc_sheath", "tracer", "front_bolt", "front_fork", "front_blast", "front_ring",
    "front_clock", "front_safe", "ward_impact", "flash_seam", "ichor_jet", "ichor_pool", "comet", "comet_jet",
    "breach", "arc_contact", "arc_contact_glint", "plasma", "reversal", "vector_exhaust", "sunbreak_flash", "tell",
    "core", "alarm", "jet",
    // Hollow Regent and wardens.
    "regent_torso", "regent_head", "regent_right_arm", "regent_right_cuff", "regent_left_arm", "regent_left_cuff",
    "regent_right_thigh", "regent_right_shin", "regent_right_foot", "regent_left_thigh", "regent_left_shin",
    "regent_left_foot", "regent_sword", "regent_chest", "regent_hips", "regent_bracer", "regent_fist",
    "regent_ichor", "regent_bile", "regent_jaw", "regent_skull", "warden_a_head", "warden_b_head"};

static_assert(sizeof(kModels) / sizeof(kModels[0]) == KS_MODEL_COUNT, "the model table has 201 entries");

// The start-up order groups near and far variants and the effects differently from the table.
struct Run {
  // Both bounds are inclusive, so {113, 113} is one model and {0, 17} is eighteen.
  u16 first, last;
};
// The runs add up to 178 and cover indices 0 to 177 once each. When a run is split or moved, keep
// that cover: a gap leaves a model without a request, and an overlap requests one twice. The table
// entries from 178 on are absent here because regent_models_load walks the table's tail itself.
const Run kStartOrder[] = {
    {0, 17},    {22, 27},   {30, 37},   {18, 21},   {28, 29},   {38, 59},   {102, 103}, {165, 166},
    {104, 110}, {113, 113}, {111, 112}, {114, 132}, {134, 134}, {133, 133}, {135, 138}, {163, 164},
    {154, 160}, {151, 152}, {161, 162}, {143, 150}, {139, 142}, {167, 167}, {170, 170}, {60, 99},
    {168, 169}, {100, 100}, {153, 153}, {101, 101}, {171, 177},
};

u64 request(SceneAssets* g, const char* path, const char* type, KsAssetReadyFn on_ready, u64 user_value) {
  // A request hook, when set, replaces the asset service completely, so g->assets may be null in
  // that case. Both routes pass priority 0.
  if (g->asset_request) return g->asset_request(g->asset_request_context, path, type, on_ready, user_value, 0);
  return ks_asset_request(g->assets, path, type, on_ready, user_value, 0);
}

// Index 0 gives "dunmorvale/frame.glb". The index is not range checked, so it must be below
// KS_MODEL_COUNT. No ready callback is passed; model_table_upload asks for the state of the stored
// handle later.
void request_model(SceneAssets* g, u32 index) {
  char path[96];
  qn_format(path, sizeof path, "dunmorvale/%.glb", kModels[index]);
  g->models[index].asset = request(g, path, "ModelBlobAsset", nullptr, 0);
}

GpuTexture texture_of(u64 handle) { return GpuTexture{(u32)handle, (u32)(handle >> 32)}; }
// Packs the generation into the high half and the index into the low half: idx 5 with gen 2
// becomes 0x200000005. A made texture has a nonzero generation, so its handle is never 0 and 0 can
// mean an empty slot, even for idx 0. texture_of reverses the packing.
u64 handle_of(GpuTexture t) { return (u64)t.gen << 32 | t.idx; }

// Texture slots in storage order.
enum : u32 { kCrew = KS_SHEET_CREW, kModules = KS_SHEET_MODULES, kBosses = KS_SHEET_BOSSES, kCards = KS_SHEET_CARDS };

}  // namespace

const char* model_table_name(u32 index) { return index < KS_MODEL_COUNT ? kModels[index] : nullptr; }

// Maps a position in the start order to a table index by subtracting run lengths until the
// position falls inside a run. For i = 20, the first run takes 18 and leaves 2, and the second run
// starts at 22, so the result is 24. A position past the last run gives KS_MODEL_COUNT, which is
// not a valid index.
u32 model_request_index(u32 i) {
  for (const Run& r : kStartOrder) {
    const u32 n = (u32)(r.last - r.first) + 1;
    if (i < n) return r.first + i;
    i -= n;
  }
  return KS_MODEL_COUNT;
}

// Runs to the end of the table, so the wardens after the regent parts are requested too, and an
// entry appended to the table is picked up here without touching kStartOrder.
void regent_models_load(SceneAssets* g) {
  for (u32 index = KS_MODEL_REGENT_FIRST; index < KS_MODEL_COUNT; index++) {
    // The bile model is requested before the ichor model it follows in the table.
    const u32 which = index == KS_MODEL_REGENT_ICHOR ? KS_MODEL_REGENT_BILE : index == KS_MODEL_REGENT_BILE ? KS_MODEL_REGENT_ICHOR : index;
    request_model(g, which);
  }
}

void model_table_request(SceneAssets* g) {
  for (u32 i = 0; i < KS_MODEL_START_REQUESTS; i++) request_model(g, model_request_index(i));
  regent_models_load(g);
  struct Texture {
    const char* path;
    u32 slot;
  };
  const Texture textures[4] = {{"dunmorvale/directives/cards.png", kCards},
                               {"dunmorvale/crew.png", kCrew},
                               {"dunmorvale/gauntlet/bosses.png", kBosses},
                               {"dunmorvale/blueprints/modules.png", kModules}};
  for (const Texture& t : textures) {
    TextureSlot* slot = &g->texture_slots[t.slot];
    // The callback receives only the slot pointer, so the service has to be stored in the slot
    // before the request is made. That pointer goes into g itself, which must stay at the same
    // address until the callback has run.
    slot->asset_system = (u64)(uintptr_t)g->assets;
    request(g, t.path, "TextureBlobAsset", texture_loaded, (u64)(uintptr_t)slot);
  }
  g->occlusion_asset = request(g, "dunmorvale/occlusion.qnt", "MaterialBlobAsset", nullptr, 0);
  g->city_model = request(g, "dunmorvale/last_city.glb", "ModelBlobAsset", nullptr, 0);
  g->wreck_model[0] = request(g, "dunmorvale/street_wreck.glb", "ModelBlobAsset", nullptr, 0);
  g->span_model[0] = request(g, "dunmorvale/utility_span.glb", "ModelBlobAsset", nullptr, 0);
}

// ---- the game's asset service ----------------------------------------------------------------

u64 ks_asset_request(AssetSystem* assets, const char* path, const char* type, KsAssetReadyFn on_ready, u64 user_value,
                     u32 priority) {
  // Handle 0 means no asset; ks_asset_data and the start-up log both test for it before asking the
  // service.
  if (!assets) return 0;
  AssetRequestDesc d{};
  d.path = path;
  d.type_name = type;
  d.on_ready = on_ready;
  d.user = (void*)(uintptr_t)user_value;
  d.priority = (i32)priority;
  return asset_request(assets, &d);
}

// Without a service this reports 0, the same as having nothing left to load.
u32 ks_assets_outstanding(AssetSystem* assets) { return assets ? asset_pending_work(assets) : 0; }

const void* ks_asset_data(AssetSystem* assets, u64 asset) {
  return assets && asset ? asset_get_data(assets, asset) : nullptr;
}

// Runs once per sheet when its data is ready. Each early return leaves the slot as it was, so a
// sheet that could not be made keeps handle 0 and is missing from the count in model_table_upload.
void texture_loaded(const AssetReadyEvent* event) {
  if (!event || !event->data || !event->user) return;
  TextureSlot* slot = (TextureSlot*)event->user;
  AssetSystem* assets = (AssetSystem*)(uintptr_t)slot->asset_system;
  if (!assets) return;
  const TextureBlobAsset* blob = (const TextureBlobAsset*)event->data;
  u32 size = 0;
  // The blob refers to its image bytes rather than being them, so they are resolved through the
  // service that loaded it.
  void* bytes = asset_ref_bytes(assets, &blob->image, &size);
  if (!bytes || size == 0) return;
  GpuTextureDesc d{};
  d.data = bytes;
  d.data_size = size;
  d.data_type = 0;  // encoded: PNG, JPEG, WebP or KTX
  d.srgb = blob->is_srgb;
  GpuTexture t = gpu_make_texture(&d);
  if (t.gen) slot->texture = handle_of(t);
}

void model_table_upload(SceneAssets* g) {
  // Model 0 is the first one requested, so a zero handle there is taken to mean that the table was
  // never requested.
  if (!g->assets || !g->models[0].asset) return;
  u32 ready = 0, failed = 0, uploaded = 0;
  for (u32 i = 0; i < KS_MODEL_COUNT; i++) {
    const AssetState state = asset_get_state(g->assets, g->models[i].asset);
    // Each comparison adds 0 or 1. A model still loading counts in neither total: 190 ready and 3
    // failed out of 201 leaves 8 unsettled.
    ready += state == ASSET_STATE_READY;
    failed += state == ASSET_STATE_FAILED;
    // A failed entry gives model 0 (with the renderer's one warning) and draws nothing.
    if (g->renderer) g->models[i].model = renderer_upload_model(g->renderer, g->assets, g->models[i].asset);
    uploaded += g->models[i].model != 0;
  }
  QN_LOG_INFO("dunmorvale", "KS models: % of % loaded, % failed; % uploaded, % materials made from their cooked blobs",
              ready, KS_MODEL_COUNT, failed, uploaded, g->renderer ? renderer_material_asset_count(g->renderer) : 0u);
  // The other start-up requests: the interface sheets (textures made as they arrive), the UI
  // font family, the occlusion material and the city model.
  u32 sheets = 0;
  for (const TextureSlot& slot : g->texture_slots) sheets += slot.texture != 0;
  // A zero handle is reported without querying the service, and "not loaded" also covers a request
  // still in progress.
  auto word = [&](u64 asset) {
    const AssetState state = asset ? asset_get_state(g->assets, asset) : ASSET_STATE_NONE;
    return state == ASSET_STATE_READY ? "ready" : state == ASSET_STATE_FAILED ? "failed" : "not loaded";
  };
  QN_LOG_INFO("dunmorvale", "KS start-up assets: % of 4 interface sheets made; font family %, occlusion material %, city %",
              sheets, word(g->ui_font_asset), word(g->occlusion_asset), word(g->city_model));
}

// Expects all four slots. Clearing each handle after destroying its texture makes a second call do
// nothing. A texture_loaded callback that arrives later would fill its slot again, so release
// after the sheet requests have finished.
void texture_slots_release(TextureSlot slots[4]) {
  const u32 order[4] = {kCards, kBosses, kModules, kCrew};
  for (u32 slot : order) {
    TextureSlot* s = &slots[slot];
    if (!s->texture) continue;
    gpu_destroy_texture(texture_of(s->texture));
    s->texture = 0;
  }
}

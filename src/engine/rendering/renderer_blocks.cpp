// Named uniform blocks (renderer-owned neutral contents and feature-owned blocks), the
// neutral storage block, and the setters that feed the frame.
#include "engine/rendering/renderer_internal.h"

// Stores uniform blocks by name hash, each with live bytes, optional defaults and an owning
// feature. renderer_init_shared_blocks must run first: it fills the hash table that decides
// whether a block is part of _QnLighting, then gives the known blocks neutral contents. Features
// then write through renderer_set_uniforms, which claims a block for one feature and marks the
// lighting image dirty when needed. Blocks outside _QnLighting are registered with the GPU layer
// as frame blocks of their own.
static const char* k_shared_blocks[14] = {"_QnFogInput",       "_QnAerialPerspective", "_QnClusters",
                                          "_QnDecals",         "_QnAmbientInput",      "_QnReflectionInput",
                                          "_QnClouds",         "_QnShadowInput",       "_QnCloudShadow",
                                          "_QnAoInput",        "_QnBloomInput",        "_QnExposureInput",
                                          "_QnLensFlareInput", "_QnGodRaysInput"};

// Slot sizes of the blocks that live inside _QnLighting.
static u32 lighting_slot_size(const RendererState* r, u32 hash) {
  // Same order as k_shared_blocks and same values as k_lighting_sizes in renderer_binding.cpp;
  // change them together. A result of 0 means the block is not part of _QnLighting.
  static const u32 sizes[14] = {112, 32, 48, 32, 32, 32, 448, 400, 48, 48, 32, 16, 16, 16};
  for (u32 i = 0; i < 14; i++)
    if (r->shared_block_hashes[i] == hash) return sizes[i];
  return 0;
}

// The last record of a name wins when several were registered.
static RendererNamedBlock* find_block(RendererState* r, u32 hash) {
  for (u32 i = r->named_block_count; i-- > 0;)
    if (r->named_blocks[i].hash == hash) return &r->named_blocks[i];
  return nullptr;
}

// The pointer is good until the next block is appended, which may move the array. Null if the name
// is unknown.
const RendererNamedBlock* renderer_named_block_find(const RendererState* r, const char* name) {
  return find_block((RendererState*)r, fnv1a32(name));
}

// Adds a record without checking for one of the same name, with no owner and no storage; callers
// allocate data themselves.
static RendererNamedBlock* append_block(RendererState* r, u32 hash, const char* name) {
  if (r->named_block_count == r->named_block_capacity) {
    u32 cap = r->named_block_capacity ? r->named_block_capacity * 2 : 8;
    RendererNamedBlock* grown = arena_push_array<RendererNamedBlock>(r->arena, cap);
    if (r->named_block_count) memcpy(grown, r->named_blocks, sizeof(RendererNamedBlock) * r->named_block_count);
    r->named_blocks = grown;
    r->named_block_capacity = cap;
  }
  RendererNamedBlock* b = &r->named_blocks[r->named_block_count++];
  memset(b, 0, sizeof *b);
  b->hash = hash;
  b->owner = -1;
  rcopy_name(b->name, sizeof b->name, name);
  return b;
}

// Sets the contents a block has while no feature drives it. The bytes are kept twice, because a
// feature later overwrites data while defaults must survive for when it goes inactive. Any earlier
// owner is dropped.
void renderer_named_block_set(RendererState* r, const char* name, const void* bytes, u32 size) {
  u32 hash = fnv1a32(name);
  RendererNamedBlock* b = find_block(r, hash);
  if (!b) b = append_block(r, hash, name);
  if (b->size < size) {
    b->data = (u8*)arena_push(r->arena, size, 16, 1);
    b->defaults = (u8*)arena_push(r->arena, size, 16, 1);
  }
  b->size = size;
  b->default_size = size;
  b->owner = -1;
  memcpy(b->data, bytes, size);
  memcpy(b->defaults, bytes, size);
  if (!lighting_slot_size(r, hash) && gpu_has_device()) gpu_register_frame_uniform_block(hash, size);
}

static void set_u32(u8* bytes, u32 offset, u32 v) { memcpy(bytes + offset, &v, 4); }
static void set_f32(u8* bytes, u32 offset, f32 v) { memcpy(bytes + offset, &v, 4); }

void renderer_init_shared_blocks(RendererState* r) {
  // Has to come before the first renderer_named_block_set below: lighting_slot_size looks in this
  // table, and without it the lighting inputs would be registered as separate frame blocks.
  for (u32 i = 0; i < 14; i++) r->shared_block_hashes[i] = fnv1a32(k_shared_blocks[i]);
  r->scene_inputs_dirty = 1;
  // As large as the biggest entry in the table below, _QnProbes; a larger block needs a larger
  // buffer.
  u8 bytes[6176];
  struct {
    const char* name;
    u32 size;
  } blocks[] = {
      {"_QnAoInput", 48},        {"_QnAmbientInput", 32},    {"_QnFogInput", 112},     {"_QnClouds", 448},
      {"_QnCloudShadow", 48},    {"_QnReflectionInput", 32}, {"_QnWaterInput", 192},   {"_QnAerialPerspective", 32},
      {"_QnClusters", 48},       {"_QnDecals", 32},          {"_QnExposureInput", 16}, {"_QnBloomInput", 32},
      {"_QnLensFlareInput", 16}, {"_QnGodRaysInput", 16},    {"_QnShadowInput", 400},  {"_QnProbes", 6176}};
  for (auto& b : blocks) {
    memset(bytes, 0, b.size);
    u32 h = fnv1a32(b.name);
    // Zero is not neutral for these blocks. 0xFFFFFFFF is -1 when read as signed, the same "none"
    // word renderer_view_pass_lighting writes to _QnAoInput and to env_index.
    if (h == fnv1a32("_QnAoInput")) {
      set_u32(bytes, 0, 0xFFFFFFFFu);
      set_f32(bytes, 4, 1.0f);
    } else if (h == fnv1a32("_QnAmbientInput")) {
      set_u32(bytes, 0, 0xFFFFFFFFu);
    } else if (h == fnv1a32("_QnBloomInput")) {
      set_u32(bytes, 16, 0xFFFFFFFFu);
    } else if (h == fnv1a32("_QnLensFlareInput") || h == fnv1a32("_QnGodRaysInput")) {
      set_u32(bytes, 4, 0xFFFFFFFFu);
    } else if (h == fnv1a32("_QnShadowInput")) {
      set_u32(bytes, 348, 0xFFFFFFFFu);
    }
    renderer_named_block_set(r, b.name, bytes, b.size);
  }
  static const char* storage_names[8] = {"_ClusterLights", "_ClusterBitmask",  "_DecalRecords", "_DecalImages",
                                         "_DecalBitmask",  "_QnExposureState", "_QnSkySh",      "_QnProbeSh"};
  if (gpu_has_device()) {
    u8 zero[256] = {};
    GpuBufferDesc bd = {};
    bd.kind = GPU_BUFFER_STORAGE;
    bd.usage = GPU_BUFFER_USAGE_STATIC;
    bd.size = 256;
    bd.stride = 4;
    bd.data = zero;
    bd.label = "renderer: neutral storage block";
    r->neutral_storage = gpu_make_buffer(&bd);
  }
  // The names are recorded even without a device, when no neutral buffer was made.
  for (u32 i = 0; i < 8; i++) r->neutral_storage_names[i] = fnv1a32(storage_names[i]);
  r->neutral_storage_count = 8;
}

// Copies a feature's data into the named block and returns the stored bytes, or null if refused.
// The checks come before any change, so a refused call leaves the block as it was. Writing through
// the returned pointer later does not mark the lighting image dirty; calling this again does.
void* renderer_set_uniforms(RendererState* r, u32 feature_id, const char* name, const void* data, u32 size) {
  u32 slot = 0;
  RendererFeature* f = renderer_feature_resolve(r, feature_id, &slot);
  if (!f) {
    QN_LOG_ERROR(RLOG, "renderer_set_uniforms: stale feature handle for block %", name);
    return nullptr;
  }
  u32 hash = fnv1a32(name);
  u32 slot_size = lighting_slot_size(r, hash);
  if (slot_size && size > slot_size) {
    QN_LOG_ERROR(RLOG, "renderer_set_uniforms: % is % bytes in _QnLighting, set with %", name, slot_size, size);
    return nullptr;
  }
  RendererNamedBlock* b = find_block(r, hash);
  // The first feature to set a block owns it and others are turned away. Owner -1, as neutral and
  // stand-by blocks have, is free to claim.
  if (b && b->owner >= 0 && (u32)b->owner != slot) {
    QN_LOG_ERROR(RLOG, "renderer_set_uniforms: block % belongs to feature %, not %", name, r->features[b->owner].name,
                 f->name);
    return nullptr;
  }
  if (!b) {
    b = append_block(r, hash, name);
    if (!slot_size && gpu_has_device()) gpu_register_frame_uniform_block(hash, size);
  }
  // Size only grows here. Setting 48 bytes and then 32 leaves bytes 32 to 47 from the first call,
  // and growth moves the data, so pointers returned earlier go stale.
  if (b->size < size) {
    b->data = (u8*)arena_push(r->arena, size, 16, 1);
    b->size = size;
  }
  b->owner = (i32)slot;
  rcopy_name(b->name, sizeof b->name, name);
  memcpy(b->data, data, size);
  if (slot_size) r->lighting_dirty = 1;
  return b->data;
}

// Appends a new record even if the name exists; lookups run from the end, so it hides the older
// one. It has no owner until a feature sets it, and a size of 0 still gets one byte so that data
// is not null.
void renderer_register_uniforms(RendererState* r, const char* name, const void* defaults, u32 size) {
  u32 hash = fnv1a32(name);
  RendererNamedBlock* b = append_block(r, hash, name);
  b->data = (u8*)arena_push(r->arena, size ? size : 1, 16, 1);
  b->defaults = (u8*)arena_push(r->arena, size ? size : 1, 16, 1);
  if (defaults) {
    memcpy(b->data, defaults, size);
    memcpy(b->defaults, defaults, size);
  }
  b->size = b->default_size = size;
  if (lighting_slot_size(r, hash))
    r->lighting_dirty = 1;
  else if (gpu_has_device())
    gpu_register_frame_uniform_block(hash, size);
}

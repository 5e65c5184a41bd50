// The texture cache (asset key -> texture, open addressing) and the queue of texture uploads
// that the frame's upload stage begins on the main lane, copies on all lanes and finishes.
#include "engine/assets/asset.h"
#include "engine/assets/asset_blobs.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/allocator_tlsf.h"
#include "lib/thread_context.h"

// Maps asset keys to textures and feeds that map from two sides: directly from a loaded asset, or
// through queued KTX bytes that the upload stage works off over one or more frames. A slot holds
// only a hash and an index into a dense entry array, so slots and entries can move independently.
// The map and the queue have no lock: the main lane changes them in the stage while the other
// lanes only read the queue between the two meetings. The arrays grow by doubling in the
// renderer's arena, so pointers into them do not outlast an insert or a queue call.
#define TEXTURE_EMPTY 0xFFFFFFFFu

// Starts from the low word and folds in the four bytes of the high word, lowest first, with FNV-1a
// steps. Each step can be undone, so two keys with the same high word never share a full hash,
// though they may share a slot.
u32 texture_key_hash(u64 key) {
  u32 h = (u32)key;
  u32 hi = (u32)(key >> 32);
  for (u32 i = 0; i < 4; i++) {
    h ^= (hi >> (8 * i)) & 0xFF;
    h *= 16777619u;
  }
  return h;
}

static b32 texture_key_equal(u64 a, u64 b) { return (u32)a == (u32)b && (u32)(a >> 32) == (u32)(b >> 32); }

void renderer_texture_cache_init(RendererState* r) {
  r->upload_heap = tlsf_create(QN_MB(64), QN_KB(64));
  QN_ASSERT_MSG(r->upload_heap, "renderer: the texture upload heap could not be reserved");
  tlsf_allocator(&r->upload_allocator, r->upload_heap);
  // The count must stay a power of two, because probing wraps with count - 1 as a mask.
  r->texture_slot_count = 256;
  r->texture_slots = arena_push_array<RendererTextureSlot>(r->arena, 256);
  // Filling with 0xFF bytes makes each slot's entry equal TEXTURE_EMPTY; zeroed slots would all
  // point at entry 0.
  memset(r->texture_slots, 0xFF, sizeof(RendererTextureSlot) * 256);
  r->texture_entry_capacity = 64;
  r->texture_entries = arena_push_array<RendererTextureEntry>(r->arena, 64);
  r->pending_capacity = 64;
  r->pending_uploads = arena_push_array<PendingTextureUpload>(r->arena, 64);
  r->upload_pending[0] = 1;  // the first frame runs the stage
}

// Linear probing from the key's home slot. An empty slot ends the search, so removal must leave no
// gap inside a chain.
static u32 find_slot(const RendererState* r, u64 key) {
  u32 mask = r->texture_slot_count - 1;
  for (u32 s = texture_key_hash(key) & mask, n = 0; n < r->texture_slot_count; s = (s + 1) & mask, n++) {
    const RendererTextureSlot* slot = &r->texture_slots[s];
    if (slot->entry == TEXTURE_EMPTY) return TEXTURE_EMPTY;
    if (texture_key_equal(r->texture_entries[slot->entry].key, key)) return s;
  }
  return TEXTURE_EMPTY;
}

GpuTexture renderer_texture_map_find(const RendererState* r, u64 key) {
  if (!r->texture_slots) return GpuTexture{};
  u32 s = find_slot(r, key);
  return s == TEXTURE_EMPTY ? GpuTexture{} : r->texture_entries[r->texture_slots[s].entry].texture;
}

// Checks neither for a duplicate nor for a full table: the caller makes sure that the key is
// absent and a slot is free, or the loop would not end.
static void place(RendererTextureSlot* slots, u32 count, u32 hash, u32 entry) {
  u32 mask = count - 1;
  u32 s = hash & mask;
  while (slots[s].entry != TEXTURE_EMPTY) s = (s + 1) & mask;
  slots[s] = RendererTextureSlot{hash, entry};
}

b32 renderer_texture_map_insert(RendererState* r, u64 key, GpuTexture texture) {
  if (find_slot(r, key) != TEXTURE_EMPTY) return 0;  // a mapped key keeps its texture
  // Keeps the table at most half full: 256 slots take 128 entries, and the 129th makes it 512. The
  // stored hashes let the slots be placed again without reading the keys.
  if (r->texture_slot_count < 2 * (r->texture_entry_count + 1)) {
    u32 count = r->texture_slot_count * 2;
    RendererTextureSlot* grown = arena_push_array<RendererTextureSlot>(r->arena, count);
    memset(grown, 0xFF, sizeof(RendererTextureSlot) * count);
    for (u32 i = 0; i < r->texture_slot_count; i++)
      if (r->texture_slots[i].entry != TEXTURE_EMPTY)
        place(grown, count, r->texture_slots[i].hash, r->texture_slots[i].entry);
    r->texture_slots = grown;
    r->texture_slot_count = count;
  }
  if (r->texture_entry_count == r->texture_entry_capacity) {
    u32 cap = r->texture_entry_capacity * 2;
    RendererTextureEntry* grown = arena_push_array<RendererTextureEntry>(r->arena, cap);
    memcpy(grown, r->texture_entries, sizeof(RendererTextureEntry) * r->texture_entry_count);
    r->texture_entries = grown;
    r->texture_entry_capacity = cap;
  }
  u32 e = r->texture_entry_count++;
  r->texture_entries[e] = RendererTextureEntry{key, texture};
  place(r->texture_slots, r->texture_slot_count, texture_key_hash(key), e);
  return 1;
}

// A mapped key returns at once, even without an asset system. A failure is not remembered, so the
// next call tries again.
GpuTexture renderer_texture_from_asset(RendererState* r, AssetSystem* system, u64 asset) {
  GpuTexture cached = renderer_texture_map_find(r, asset);
  if (cached.gen || !system || !asset) return cached;
  const TextureBlobAsset* blob = (const TextureBlobAsset*)asset_get_data(system, asset);
  if (!blob) return GpuTexture{};
  u32 size = 0;
  const void* bytes = asset_ref_bytes(system, &blob->image, &size);
  if (!bytes || !size) return GpuTexture{};
  GpuTexture t = {};
  if (blob->format == TEX_FORMAT_RAW_R16) {
    // Two bytes per texel, multiplied in 64 bits so that large sizes do not wrap: 512 x 512 must
    // be 524288 bytes.
    if ((u64)size != (u64)blob->width * blob->height * 2) {
      QN_LOG_ERROR(RLOG, "renderer: R16 texture is % bytes, expected %x%", size, blob->width, blob->height);
      return GpuTexture{};
    }
    t = gpu_make_texture_r16(blob->width, blob->height, (const u16*)bytes);
  } else {
    GpuTextureDesc d = {};
    d.data = bytes;
    d.data_size = size;
    d.data_type = 0;  // encoded image or KTX
    d.srgb = blob->is_srgb;
    t = gpu_make_texture(&d);
  }
  if (t.gen) renderer_texture_map_insert(r, asset, t);
  return t;
}

// Keeps the pointer, not a copy: the bytes must stay valid until the stage has copied them, which
// may be several frames later when a budget is set.
b32 renderer_queue_texture_upload(RendererState* r, u64 key, const void* ktx, u32 size) {
  if (!ktx || !size) return 0;
  if (r->pending_count == r->pending_capacity) {
    u32 cap = r->pending_capacity * 2;
    PendingTextureUpload* grown = arena_push_array<PendingTextureUpload>(r->arena, cap);
    memcpy(grown, r->pending_uploads, sizeof(PendingTextureUpload) * r->pending_count);
    r->pending_uploads = grown;
    r->pending_capacity = cap;
  }
  r->pending_uploads[r->pending_count++] = PendingTextureUpload{key, ktx, size, nullptr};
  // The stage tests one flag per frame, chosen by its d, so both are set to catch whichever comes
  // next.
  r->upload_pending[0] = r->upload_pending[1] = 1;
  return 1;
}

void renderer_unload_texture_asset(RendererState* r, u64 key) {
  u32 kept = 0;
  for (u32 i = 0; i < r->pending_count; i++) {
    PendingTextureUpload* p = &r->pending_uploads[i];
    // Only uploads not yet begun are dropped; a begun one holds a texture and heap blocks that the
    // finish step releases.
    if (texture_key_equal(p->key, key) && !p->upload) continue;
    r->pending_uploads[kept++] = *p;
  }
  r->pending_count = kept;
  u32 s = find_slot(r, key);
  if (s == TEXTURE_EMPTY) return;
  u32 e = r->texture_slots[s].entry;
  gpu_destroy_texture(r->texture_entries[e].texture);
  // Backward-shift deletion keeps every probe chain unbroken.
  u32 mask = r->texture_slot_count - 1;
  u32 hole = s;
  for (u32 j = (hole + 1) & mask; r->texture_slots[j].entry != TEXTURE_EMPTY; j = (j + 1) & mask) {
    u32 home = r->texture_slots[j].hash & mask;
    // An entry may fill the hole only if its home does not lie after the hole, up to j. With the
    // hole at 5 and j at 7, home 5 moves and home 6 stays. With 256 slots, the hole at 250 and j
    // wrapped to 2, home 249 moves and home 255 stays.
    b32 movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      r->texture_slots[hole] = r->texture_slots[j];
      hole = j;
    }
  }
  r->texture_slots[hole].entry = TEXTURE_EMPTY;
  // Swap-remove the entry and re-point the moved entry's slot.
  u32 last = --r->texture_entry_count;
  if (e != last) {
    r->texture_entries[e] = r->texture_entries[last];
    // The old copy at `last` is still intact, so the lookup matches the slot that names it.
    // Removing entry 1 of 5 moves entry 4 to 1 and changes that slot from 4 to 1.
    u32 moved = find_slot(r, r->texture_entries[e].key);
    if (moved == TEXTURE_EMPTY) {
      // find_slot compares against the entry it points at: locate the slot still naming `last`.
      for (u32 i = 0; i < r->texture_slot_count; i++)
        if (r->texture_slots[i].entry == last) moved = i;
    }
    if (moved != TEXTURE_EMPTY) r->texture_slots[moved].entry = e;
  }
}

static void begin_uploads(RendererState* r) {
  r->uploads_begun = 0;
  r->upload_bytes_begun = 0;
  for (u32 i = 0; i < r->pending_count; i++) {
    PendingTextureUpload* p = &r->pending_uploads[i];
    // The first upload is exempt, so a texture larger than the whole budget cannot block the
    // queue. With a budget of 8 MB and sizes 5, 2 and 4, the first two begin. A budget of 0 means
    // no limit.
    if (i > 0 && r->upload_budget && r->upload_bytes_begun + p->size > r->upload_budget) break;
    b32 retry = 0;
    GpuTextureUpload* up = gpu_texture_upload_begin_try(p->ktx, p->size, &r->upload_allocator, &retry);
    // Later uploads that ask for a retry wait for the next run; the first goes through the other
    // begin call instead of waiting.
    if (!up && retry) {
      if (i > 0) break;
      up = gpu_texture_upload_begin(p->ktx, p->size, &r->upload_allocator);
    }
    // A null upload still counts as begun: the copy skips it, and the finish step logs it and
    // drops it from the queue.
    p->upload = up;
    r->upload_bytes_begun += p->size;
    r->uploads_begun++;
  }
  r->uploads_begun_report = r->uploads_begun;
  __atomic_store_n(&r->upload_claim, 0u, __ATOMIC_RELEASE);
}

void renderer_copy_texture_uploads(RendererState* r) {
  for (;;) {
    // Lanes share the work by taking indices from one counter. It runs past the end by one per
    // lane (3 uploads and 4 lanes leave it at 7), so begin_uploads resets it.
    u32 i = __atomic_fetch_add(&r->upload_claim, 1u, __ATOMIC_ACQ_REL);
    if (i >= r->uploads_begun) return;
    const PendingTextureUpload* p = &r->pending_uploads[i];
    GpuTextureUpload* up = p->upload;
    if (!up) continue;
    const u8* src = (const u8*)p->ktx;
    for (u32 k = 0; k < up->subresource_count; k++) {
      const GpuTextureUploadSubresource* sr = &up->subresources[k];
      for (u32 z = 0; z < (sr->depth ? sr->depth : 1); z++)
        for (u32 y = 0; y < sr->rows; y++) {
          u64 from = sr->src_offset + z * sr->src_slice_pitch + (u64)y * sr->src_row_pitch;
          if (from + sr->row_bytes > p->size) continue;  // never read past the file
          memcpy(up->data + sr->offset + z * sr->slice_bytes + (u64)y * sr->row_pitch, src + from, sr->row_bytes);
        }
    }
  }
}

void renderer_finish_texture_uploads(RendererState* r) {
  for (u32 i = 0; i < r->uploads_begun; i++) {
    PendingTextureUpload* p = &r->pending_uploads[i];
    if (!p->upload) {
      QN_LOG_ERROR(RLOG, "renderer: texture upload of % bytes failed to begin", p->size);
      continue;
    }
    // Read before the upload is freed below; its subresources go first because the pointer to them
    // lives in the upload.
    GpuTexture t = p->upload->texture;
    gpu_texture_upload_end(p->upload);
    r->upload_allocator.free(r->upload_allocator.context, p->upload->subresources);
    r->upload_allocator.free(r->upload_allocator.context, p->upload);
    // A key mapped meanwhile keeps its texture: the new one is not kept, so it is destroyed.
    if (!renderer_texture_map_insert(r, p->key, t)) gpu_destroy_texture(t);
  }
  u32 rest = r->pending_count - r->uploads_begun;
  // The ranges can overlap, hence memmove: with 3 of 10 begun, the last 7 slide down to index 0.
  memmove(r->pending_uploads, r->pending_uploads + r->uploads_begun, sizeof(PendingTextureUpload) * rest);
  r->pending_count = rest;
  r->uploads_begun = 0;
}

// Each lane must call this with the same d, since the meetings need them all. The first makes the
// begun uploads and the reset counter visible before copying; the second ensures that copying is
// over before the main lane ends uploads and frees their memory.
void renderer_texture_upload_stage(RendererState* r, u32 d) {
  ThreadContext* t = tctx_lane();
  b32 main = !t || t->lane == 0;
  b32 runs = r->upload_heap && r->upload_pending[d & 1];
  if (runs) {
    if (main) begin_uploads(r);
    renderer_all_lanes_meet();
    renderer_copy_texture_uploads(r);
    renderer_all_lanes_meet();
    if (main && r->uploads_begun) renderer_finish_texture_uploads(r);
  }
  // Writes the flag that this call did not test, so a slower lane still reads the same value for
  // `runs`. Uploads left in the queue set it, and an empty queue clears it.
  if (main && r->upload_heap) r->upload_pending[(d ^ 1) & 1] = r->pending_count != 0;
}

/*
 * Turns the blendshape targets of a mesh asset into GPU data and hands out ranges of weights for
 * them. An upload decodes the compressed deltas of each target and regroups them by vertex, as a
 * table per moved submesh pointing to four-word records. Weights live in a second buffer of two
 * equal halves, and the parity says which half is current and which previous. Both buffers are
 * created by the first upload that has targets; until then the getters answer the placeholder.
 * Weight sets need a mesh handle from an upload, and blendshapes_frame_begin must run each frame
 * to free released data and flush writes.
 */
#include "engine/rendering/blendshape.h"

#include <string.h>

#include "engine/gpu/gpu.h"
#include "engine/rendering/geometry_pool.h"
#include "lib/blob_asset.h"
#include "lib/log.h"
#include "lib/rans.h"
#include "lib/thread_context.h"

#define BS_LOG "rendering"
// Marks a mesh that owns no data range, so its release has nothing to free.
#define BS_NO_TOKEN 0xFFFFFFFFu

// The sum is taken in 64 bits so that it cannot wrap before the division; 4097 becomes 8192 and 0
// stays 0.
static u32 round_up_4096(u32 v) { return (u32)(((u64)v + 4095) / 4096 * 4096); }

BlendshapeSystem* blendshapes_create(const Allocator* allocator, const BlendshapeDesc* in, u32 max_gpu_morph_weights,
                                     GpuBuffer placeholder) {
  BlendshapeDesc d = in ? *in : BlendshapeDesc{};
  if (!d.max_meshes) d.max_meshes = 64;
  if (!d.max_weight_sets) d.max_weight_sets = 256;
  if (!d.max_targets) d.max_targets = 4096;
  if (!d.initial_vertex_entries) d.initial_vertex_entries = 65536;
  if (!d.initial_delta_records) d.initial_delta_records = 262144;
  // One word per table entry and four per delta record. The defaults give 65536 + 4 * 262144 =
  // 1114112 words, and a reserve of 16 times that; both saturate at the 32-bit maximum instead of
  // wrapping.
  const u64 initial = (u64)d.initial_vertex_entries + 4ull * d.initial_delta_records;
  const u32 initial32 = initial < 0xFFFFFFFFull ? (u32)initial : 0xFFFFFFFFu;
  if (!d.data_reserve_u32) d.data_reserve_u32 = 16ull * initial32 < 0xFFFFFFFFull ? 16 * initial32 : 0xFFFFFFFFu;

  BlendshapeSystem* bs = (BlendshapeSystem*)allocator->alloc(allocator->context, sizeof(BlendshapeSystem), 64, 1);
  memset(bs, 0, sizeof *bs);
  // The containers below receive the address of this copy, so it must be set first and the system
  // must stay where it is in memory.
  bs->allocator = *allocator;
  handle_array_init(&bs->meshes, &bs->allocator, d.max_meshes, 0);
  handle_array_init(&bs->weight_sets, &bs->allocator, d.max_weight_sets, 0);
  bs->has_gpu_weights = max_gpu_morph_weights != 0;
  // Within each half the CPU-written weights come first and the GPU-written ones start at the next
  // multiple of 4096. With 4096 targets and 5000 GPU weights the base is 4096 and the total 4096 +
  // 8192 = 12288.
  bs->gpu_weights_base = bs->has_gpu_weights ? round_up_4096(d.max_targets) : d.max_targets;
  bs->weights_total =
      bs->has_gpu_weights ? round_up_4096(d.max_targets) + round_up_4096(max_gpu_morph_weights) : d.max_targets;
  bs->parity = 0;
  bs->placeholder = placeholder;
  bs->data_initial = initial32;
  bs->data_ceiling = d.data_reserve_u32 > initial32 ? d.data_reserve_u32 : initial32;
  bs->data_range_capacity = d.max_meshes;
  if (bs->has_gpu_weights) oa_init(&bs->gpu_weights, max_gpu_morph_weights, d.max_weight_sets, &bs->allocator);
  oa_init(&bs->cpu_weights, d.max_targets, d.max_weight_sets, &bs->allocator);
  return bs;
}

// Releases the GPU buffers only. Clearing the flag makes a second call harmless and sends the
// getters back to the placeholder.
void blendshapes_destroy(BlendshapeSystem* bs) {
  if (!bs->buffers_created) return;
  gpu_staged_buffer_destroy(&bs->data);
  gpu_stream_buffer_destroy(&bs->weights);
  bs->buffers_created = 0;
}

static void create_buffers(BlendshapeSystem* bs) {
  GpuStagedBufferDesc dd = {};
  dd.kind = GPU_BUFFER_STORAGE;
  dd.element_size = 4;
  dd.initial_count = bs->data_initial;
  dd.ceiling_count = bs->data_ceiling;
  dd.range_capacity = bs->data_range_capacity;
  dd.label = "blendshapes_vtx: data";
  dd.config_key = "RendererInitDesc.blendshape.data_reserve_u32";
  dd.range_allocator = &bs->allocator;
  gpu_staged_buffer_create(&bs->data, &dd);
  GpuStreamBufferDesc wd = {};
  wd.kind = GPU_BUFFER_STORAGE;
  wd.stride = 4;
  // Twice the total, for the current and the previous half.
  wd.count = 2 * bs->weights_total;
  wd.reserve = 2 * bs->weights_total;
  wd.allocator = &bs->allocator;
  wd.label = "blendshapes_vtx: weights";
  wd.copies = 1;
  gpu_stream_buffer_create(&bs->weights, &wd);
  bs->buffers_created = 1;
}

namespace {

// One target's record for one submesh, decoded.
struct TargetDeltas {
  u32 target;
  u32 count;
  const u16* vertices;
  const f32* deltas;  // 3 per vertex
  TargetDeltas* next;
};

// Gathers what moves one submesh: its targets in ascending order and, for each vertex, how many of
// them touch it. The counts size the table, and the same array then serves as the write cursors.
struct SubmeshLists {
  TargetDeltas* head;
  TargetDeltas* tail;
  u32* pairs;  // per vertex
  u32 pair_total;
};

// Vertex numbers are running sums of 16-bit residuals; deltas are 12-bit values over the box.
b32 decode_target(const BlendshapeTargetSubmesh* rec, Arena* scratch, Allocator* a, TargetDeltas* out) {
  const u32 n = rec->affected_vertex_count;
  u32 index_bytes, delta_bytes;
  const u8* index_stream = blob_array<u8>(&rec->compressed_indices, "u8", &index_bytes);
  const u8* delta_stream = blob_array<u8>(&rec->compressed_deltas, "u8", &delta_bytes);
  i16* residuals = arena_push_array<i16>(scratch, n ? n : 1);
  i16* values = arena_push_array<i16>(scratch, 3ull * n + 1);
  if (!rans_decode_i16(index_stream, index_bytes, residuals, n, a) ||
      !rans_decode_i16(delta_stream, delta_bytes, values, 3 * n, a))
    return 0;
  u16* vertices = arena_push_array<u16>(scratch, n ? n : 1);
  f32* deltas = arena_push_array<f32>(scratch, 3ull * n + 1);
  u16 running = 0;
  // Maps a stored value v to (v + 2048) / 4095, so -2048 gives 0 and 2047 gives 1 before the box
  // is applied. With extent 2 and minimum -1, 2047 decodes to 1.
  const f32 r1 = 1.0f / 4095.0f, r2 = 2048.0f / 4095.0f;
  for (u32 i = 0; i < n; ++i) {
    // The sum wraps in 16 bits on purpose, so a negative residual steps back: 5 plus -1, added as
    // 65535, gives 4.
    running = (u16)(running + (u16)residuals[i]);
    vertices[i] = running;
    for (u32 c = 0; c < 3; ++c)
      deltas[3 * i + c] = ((f32)values[3 * i + c] * r1 + r2) * rec->delta_extent[c] + rec->delta_min[c];
  }
  out->count = n;
  out->vertices = vertices;
  out->deltas = deltas;
  return 1;
}

const char* blob_name(const StringBlob* s) {
  u32 len;
  const char* text = blob_string_get(s, &len);
  return len ? text : "<unnamed>";
}

}  // namespace

BlendshapeMesh* blendshapes_mesh(BlendshapeSystem* bs, u64 mesh) { return handle_array_get(&bs->meshes, mesh); }

// Returns 0 and leaves out_tables untouched for a mesh without targets. Otherwise out_tables must
// hold one word per submesh, and a submesh that nothing moves gets BLENDSHAPE_NO_TABLE.
u64 blendshapes_upload_mesh(BlendshapeSystem* bs, const MeshBlobAsset* mesh, u64 asset, u32* out_tables) {
  u32 target_count;
  const BlendshapeTarget* targets = blob_array<BlendshapeTarget>(&mesh->blendshape_targets, "BlendshapeTarget", &target_count);
  if (!target_count) return 0;
  if (!bs->buffers_created) create_buffers(bs);
  u32 sub_count;
  const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&mesh->submeshes, "SubMeshBlobAsset", &sub_count);
  for (u32 i = 0; i < bs->meshes.count; ++i) {
    const BlendshapeMesh* m = &bs->meshes.dense[i];
    // A repeated upload gets the existing handle and adds no record, so a single release ends it
    // for both callers.
    if (m->mesh == mesh && m->asset == asset) {
      memcpy(out_tables, m->submesh_tables, 4ull * sub_count);
      return handle_array_handle_at(&bs->meshes, i);
    }
  }

  ScratchScope scratch;
  scratch_begin(&scratch, &bs->allocator, QN_MB(1), QN_MB(64));
  Arena* s = scratch.arena;
  Allocator a;
  arena_allocator(&a, s);
  SubmeshLists* lists = arena_push_array<SubmeshLists>(s, sub_count ? sub_count : 1);
  memset(lists, 0, sizeof(SubmeshLists) * (sub_count ? sub_count : 1));
  for (u32 t = 0; t < target_count; ++t) {
    u32 rec_count;
    const BlendshapeTargetSubmesh* recs =
        blob_array<BlendshapeTargetSubmesh>(&targets[t].submeshes, "BlendshapeTargetSubmesh", &rec_count);
    for (u32 k = 0; k < rec_count; ++k) {
      const BlendshapeTargetSubmesh* rec = &recs[k];
      if (rec->submesh_index >= sub_count) continue;
      SubmeshLists* l = &lists[rec->submesh_index];
      TargetDeltas* e = arena_push_array<TargetDeltas>(s, 1);
      memset(e, 0, sizeof *e);
      e->target = t;
      // A damaged target is dropped before it is linked or counted, so the sizes below cover only
      // what will be written.
      if (!decode_target(rec, s, &a, e)) {
        QN_LOG_ERROR(BS_LOG, "blendshapes: target '%' of submesh % has damaged delta streams; it moves nothing",
                     blob_name(&targets[t].name), rec->submesh_index);
        continue;
      }
      // Appending at the tail keeps target order, which decides the records that come first for
      // each vertex.
      if (l->tail) l->tail->next = e;
      else l->head = e;
      l->tail = e;
      const u32 vc = subs[rec->submesh_index].vertex_count;
      if (!l->pairs) {
        l->pairs = arena_push_array<u32>(s, vc ? vc : 1);
        memset(l->pairs, 0, 4ull * (vc ? vc : 1));
      }
      // Must accept exactly the vertices that the writing pass accepts; a pair written but not
      // counted would spill into the next vertex's records.
      for (u32 i = 0; i < e->count; ++i)
        if (e->vertices[i] < vc) {
          l->pairs[e->vertices[i]]++;
          l->pair_total++;
        }
    }
  }

  u64 size = 0;
  for (u32 i = 0; i < sub_count; ++i) {
    const SubmeshLists* l = &lists[i];
    if (!l->pair_total) continue;
    u32 most = 0;
    for (u32 v = 0; v < subs[i].vertex_count; ++v) most = l->pairs[v] > most ? l->pairs[v] : most;
    // Only reported: the surplus records are still stored and take up space.
    if (most > BLENDSHAPE_MAX_VERTEX_TARGETS)
      QN_LOG_ERROR(BS_LOG, "blendshapes: submesh % has a vertex moved by % targets; the shader applies the first %", i,
                   most, BLENDSHAPE_MAX_VERTEX_TARGETS);
    size += (u64)subs[i].vertex_count + 1 + 4ull * l->pair_total;
  }
  QN_ASSERT_MSG(size < 0xFFFFFFFFull, "blendshapes: mesh '%' needs % data words", blob_name(&mesh->name), size);

  BlendshapeMesh rec = {};
  rec.mesh = mesh;
  rec.asset = asset;
  rec.submesh_count = sub_count;
  rec.target_count = target_count;
  rec.submesh_tables = (u32*)bs->allocator.alloc(bs->allocator.context, 4ull * (sub_count ? sub_count : 1), 16, 0);
  rec.data_token = BS_NO_TOKEN;
  for (u32 i = 0; i < sub_count; ++i) rec.submesh_tables[i] = BLENDSHAPE_NO_TABLE;
  if (size) {
    const u32 base = gpu_staged_buffer_alloc(&bs->data, (u32)size, &rec.data_token);
    rec.data_first = base;
    u32* words = (u32*)gpu_staged_buffer_ptr(&bs->data);
    // Tables of every moved submesh first, then their records in the same order.
    u32 table_at = base;
    u32 records_at = base;
    // Skips past all the tables. Two moved submeshes of 3 and 5 vertices put their tables at base
    // and base + 4, and the first record at base + 10.
    for (u32 i = 0; i < sub_count; ++i)
      if (lists[i].pair_total) records_at += subs[i].vertex_count + 1;
    for (u32 i = 0; i < sub_count; ++i) {
      SubmeshLists* l = &lists[i];
      if (!l->pair_total) continue;
      const u32 vc = subs[i].vertex_count;
      rec.submesh_tables[i] = table_at;
      u32* table = words + table_at;
      u32 at = records_at;
      // Entries are word positions in the whole buffer, not relative to base. The extra last entry
      // closes the range of the final vertex: counts 2, 0, 1 starting at 100 give 100, 108, 108,
      // 112, and (table[v + 1] - table[v]) / 4 is the count.
      for (u32 v = 0; v < vc; ++v) {
        table[v] = at;
        at += 4 * l->pairs[v];
      }
      table[vc] = at;
      // The next free record of each vertex, in target order.
      u32* cursor = l->pairs;
      // Overwrites the counts, so it can only run once the table is complete.
      for (u32 v = 0; v < vc; ++v) cursor[v] = table[v];
      for (const TargetDeltas* e = l->head; e; e = e->next)
        for (u32 k = 0; k < e->count; ++k) {
          const u32 v = e->vertices[k];
          if (v >= vc) continue;
          u32* r = words + cursor[v];
          r[0] = e->target;
          // Copies the three floats bit for bit behind the target number, completing the four-word
          // record.
          memcpy(r + 1, e->deltas + 3ull * k, 12);
          cursor[v] += 4;
        }
      table_at += vc + 1;
      records_at = at;
    }
    gpu_staged_buffer_mark_dirty(&bs->data, base, (u32)size);
  }
  // The decoded streams and lists end here; the submesh tables come from the system's allocator
  // and outlive the scratch arena.
  scratch_end(&scratch);
  memcpy(out_tables, rec.submesh_tables, 4ull * sub_count);
  return handle_array_add(&bs->meshes, rec);
}

void blendshapes_release_mesh(BlendshapeSystem* bs, u64 mesh) {
  BlendshapeMesh* m = handle_array_get(&bs->meshes, mesh);
  if (!m) return;
  if (m->data_token != BS_NO_TOKEN) {
    if (bs->free_count == bs->free_capacity) {
      const u32 cap = bs->free_capacity ? bs->free_capacity * 2 : 16;
      BlendshapeDeferredFree* list = (BlendshapeDeferredFree*)bs->allocator.alloc(
          bs->allocator.context, sizeof(BlendshapeDeferredFree) * cap, 16, 0);
      if (bs->free_count) memcpy(list, bs->frees, sizeof(BlendshapeDeferredFree) * bs->free_count);
      bs->frees = list;
      bs->free_capacity = cap;
    }
    // Frames already submitted may still read the range, so it is queued with the current frame
    // number while the handle goes at once.
    bs->frees[bs->free_count++] = {m->data_token, gpu_frame_index()};
  }
  handle_array_remove(&bs->meshes, mesh);
}

void blendshapes_frame_begin(BlendshapeSystem* bs, u64 gpu_frame) {
  if (!bs->buffers_created) return;
  for (u32 i = 0; i < bs->free_count;) {
    // A range queued in frame 10 is freed once gpu_frame reaches 10 + GEOMETRY_RELEASE_FRAMES.
    if (bs->frees[i].frame + GEOMETRY_RELEASE_FRAMES > gpu_frame) {
      i++;
      continue;
    }
    gpu_staged_buffer_free(&bs->data, bs->frees[i].token);
    // The last entry fills the gap and i stays put, so the moved entry is examined next.
    bs->frees[i] = bs->frees[--bs->free_count];
  }
  gpu_staged_buffer_flush(&bs->data);
  gpu_stream_buffer_flush(&bs->weights);
}

// ---- weight sets -----------------------------------------------------------------------------

u64 blendshapes_create_weights(BlendshapeSystem* bs, u64 mesh, b32 gpu_written) {
  // A mesh handle that no longer resolves gives 0, as does a full pool. A live handle implies that
  // the buffers exist, because only an upload with targets adds one.
  const BlendshapeMesh* m = handle_array_get(&bs->meshes, mesh);
  if (!m) return 0;
  BlendshapeWeightSet set = {};
  set.mesh = mesh;
  set.target_count = m->target_count;
  set.gpu_written = gpu_written ? 1 : 0;
  if (gpu_written) {
    if (!bs->has_gpu_weights) return 0;
    const OAAllocation a = oa_alloc(&bs->gpu_weights, m->target_count);
    if (a == OA_NO_SPACE) return 0;
    set.allocation = a;
    // Shifted past the CPU part, so weight_index counts from the start of a half for both kinds of
    // set.
    set.weight_index = (u32)a + bs->gpu_weights_base;
  } else {
    const OAAllocation a = oa_alloc(&bs->cpu_weights, m->target_count);
    if (a == OA_NO_SPACE) {
      // The flag keeps repeated refusals to one log line; the next successful allocation re-arms
      // it.
      if (!bs->cpu_weights_refused)
        QN_LOG_ERROR(BS_LOG, "blendshapes: weights pool full, % more needed; weights refused (raise max_targets)",
                     m->target_count);
      bs->cpu_weights_refused = 1;
      return 0;
    }
    bs->cpu_weights_refused = 0;
    set.allocation = a;
    set.weight_index = (u32)a;
    if (m->target_count) {
      ScratchScope scratch;
      scratch_begin(&scratch, &bs->allocator, 4ull * m->target_count, 4ull * m->target_count + QN_KB(4));
      f32* zeros = arena_push_array<f32>(scratch.arena, m->target_count);
      memset(zeros, 0, 4ull * m->target_count);
      // The range may still hold the weights of a released set. Both halves are cleared, because
      // either can be read as current or previous depending on the parity.
      gpu_stream_buffer_write(&bs->weights, set.weight_index, zeros, m->target_count);
      gpu_stream_buffer_write(&bs->weights, bs->weights_total + set.weight_index, zeros, m->target_count);
      scratch_end(&scratch);
    }
  }
  return handle_array_add(&bs->weight_sets, set);
}

void blendshapes_release_weights(BlendshapeSystem* bs, u64 weight_set) {
  const BlendshapeWeightSet* set = handle_array_get(&bs->weight_sets, weight_set);
  if (!set) return;
  // The range is reusable at once, without the delay that mesh data gets. It is freed before the
  // removal because set points into the array.
  oa_free(set->gpu_written ? &bs->gpu_weights : &bs->cpu_weights, set->allocation);
  handle_array_remove(&bs->weight_sets, weight_set);
}

BlendshapeWeightSet* blendshapes_weight_set(BlendshapeSystem* bs, u64 weight_set) {
  return handle_array_get(&bs->weight_sets, weight_set);
}

// Only the lowest bit counts, so a running frame number can be passed: 5 selects half 1.
void blendshapes_set_parity(BlendshapeSystem* bs, u32 parity) { bs->parity = parity & 1; }

// Gives callers a buffer to bind even before any mesh with targets has been uploaded.
GpuBuffer blendshapes_data_buffer(BlendshapeSystem* bs) { return bs->buffers_created ? bs->data.gpu : bs->placeholder; }

GpuBuffer blendshapes_weights_buffer(BlendshapeSystem* bs) {
  return bs->buffers_created ? gpu_stream_buffer_buffer(&bs->weights) : bs->placeholder;
}

// The word offset of the current half, to be added to a set's weight_index. With a total of 4096
// and parity 1 the current half starts at 4096 and the previous at 0.
u32 blendshapes_current_base(const BlendshapeSystem* bs) { return bs->parity * bs->weights_total; }
u32 blendshapes_previous_base(const BlendshapeSystem* bs) { return (bs->parity ^ 1) * bs->weights_total; }

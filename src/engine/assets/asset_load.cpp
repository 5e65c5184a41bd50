// The asset step: one load task per asset lane, then the ready step. A load task takes queued
// entries into its slots, reads them whole (from disk, over HTTP or from memory), decompresses,
// checks the blob header and layout, and collects each blob's dependencies.
#include <cstddef>
#include <cstring>

#include "engine/assets/asset_internal.h"
#include "lib/allocator_tlsf.h"
#include "codecs/zstd_frame.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os.h"

// ---- the step ---------------------------------------------------------------------------------

static void lane_job_task(void* user) {
  AssetLaneJob* job = (AssetLaneJob*)user;
  asset_lane_load_job(job->system, job->lane);
}

static void ready_task(void* user) {
  AssetSystem* s = (AssetSystem*)user;
  asset_ready_step(s, s->lane_count);
}

static b32 prestart_next_lane(AssetSystem* s, u64 all);

// Counts the calling lane in at this asset step; the arrival count at which every lane is in.
static u64 lane_arrive(AssetSystem* s) {
  u64 n = __atomic_add_fetch(&s->lane_arrivals, 1ull, __ATOMIC_ACQ_REL);
  return (n + s->lane_count - 1) / s->lane_count * s->lane_count;
}

static b32 all_lanes_arrived(AssetSystem* s, u64 all) {
  return __atomic_load_n(&s->lane_arrivals, __ATOMIC_ACQUIRE) >= all;
}

static b32 step_budgeted(const AssetSystem* s) { return s->load_budget_ms > 0 || s->load_budget_bytes != 0; }

// A lane that comes before the others starts loads and runs queued pool reads until all are in:
// it starts the loads of the next asset lane no one has started yet (prestart_next_lane), again
// while any is left, then runs the reads still queued. When it finds none, it waits on for more
// only while another lane is still starting loads; otherwise (nothing to load, or the starts are
// over) it goes on to the task queue's barrier. It spins for more no longer at a time than the
// barrier would before sleeping: a lane that lost its processor can keep the others gathering
// for milliseconds, which the barrier sleeps through instead.
static void help_while_gathering(AssetSystem* s, u64 all) {
  u64 budget = lane_wait_spin_budget(tctx_lane(), s->lane_count);
  u64 idle_since = 0;
  b32 budgeted = step_budgeted(s);
  while (!all_lanes_arrived(s, all)) {
    if (!budgeted && prestart_next_lane(s, all)) {
      idle_since = 0;
      continue;
    }
    if (os_read_help()) {
      idle_since = 0;
      continue;
    }
    if (budgeted || __atomic_load_n(&s->prestarting, __ATOMIC_ACQUIRE) == 0) break;
    u64 now = os_now_ns();
    if (!idle_since) idle_since = now;
    else if (os_elapsed_ns(now, idle_since) >= budget) break;
    lane_wait_pause(s->lane_count);
  }
}

void asset_update(AssetSystem* s) {
  b32 main = is_main_thread() || !tctx_lane();
  // Until every lane has come, those already here start loads and run queued pool reads instead
  // of waiting for the rest at the task queue's barrier.
  u64 all = lane_arrive(s);
  // The lanes run the queued reads themselves, whatever their count, with one reader woken
  // beside them (start_taken): a reader woken for every burst of starts, read for read, costs
  // more processor time (the wake, the switch, the sleep again, and the heap and slot records it
  // shares with the lane) than the read it runs. Not under a load budget, whose tasks may return
  // with reads still in flight: those are the readers' to run. Every lane stores the same value
  // before it starts any load.
  __atomic_store_n(&s->lanes_run_reads, (u32)!step_budgeted(s), __ATOMIC_RELAXED);
  if (main) {
    Arena* scratch = tctx_scratch_for(nullptr);
    TempScope scope = temp_begin(scratch);
    MCRTaskHandle* loads = (MCRTaskHandle*)arena_push(scratch, sizeof(MCRTaskHandle) * s->lane_count, 8, 1);
    for (u32 i = 0; i < s->lane_count; i++) loads[i] = mcr_task_add(&s->task_queue, lane_job_task, &s->jobs[i], nullptr, 0);
    mcr_task_add(&s->task_queue, ready_task, s, loads, s->lane_count);
    help_while_gathering(s, all);
    mcr_run(&s->task_queue);
    asset_catalog_build(s);
    temp_end(scope);
  } else {
    help_while_gathering(s, all);
    mcr_run(&s->task_queue);
  }
}

// ---- reading ----------------------------------------------------------------------------------

static Allocator scratch_allocator(Arena* arena) {
  Allocator a;
  arena_allocator(&a, arena);
  return a;
}

static u64 lane_max_alloc(AssetLane* l) {
  os_mutex_lock(l->heap_lock);
  u64 max = tlsf_max_alloc(l->file_heap);
  os_mutex_unlock(l->heap_lock);
  return max;
}

void* asset_lane_alloc(AssetSystem* s, u32 lane, const char* path, u64 size) {
  AssetLane* l = &s->lanes[lane];
  void* p = nullptr;
  // The room check and the allocation under one hold of the heap's lock.
  os_mutex_lock(l->heap_lock);
  if (tlsf_max_alloc(l->file_heap) >= size) p = l->tlsf.alloc(l->tlsf.context, size ? size : 1, 16, 0);
  os_mutex_unlock(l->heap_lock);
  if (!p)
    QN_LOG_ERROR(ASSET_CATEGORY, "asset %: % does not fit this lane's file heap (AssetSystemCreateDesc.lane_reserve_size, %)",
                 path, fa_bytes(size), fa_bytes(l->reserve));
  return p;
}

u32 asset_lane_of(const AssetSystem* s, const void* p) {
  for (u32 i = 0; i < s->lane_count; i++) {
    const TlsfHeap* h = s->lanes[i].file_heap;
    const u8* base = (const u8*)h->control;
    if ((const u8*)p >= base && (const u8*)p < base + h->reserved) return i;
  }
  return s->lane_count;
}

static void* read_alloc(void* context, u64 size, u64 alignment, i32 zero);

static AssetLane* staging_lane_of(AssetSystem* s, const void* p) {
  for (u32 i = 0; i < s->lane_count; i++) {
    AssetLane* l = &s->lanes[i];
    if ((const u8*)p >= l->staging && (const u8*)p < l->staging + l->staging_size) return l;
  }
  return nullptr;
}

static void* staging_alloc(void* context, u64 size, u64 alignment, i32 zero) {
  AssetLane* l = (AssetLane*)context;
  u64 align = alignment > 16 ? alignment : 16;
  u64 w = __atomic_load_n(&l->staging_word, __ATOMIC_ACQUIRE);
  for (;;) {
    u64 out = w >> 32;
    u64 start = out ? (u32)w : 0;  // nothing out: the buffer is free from its start again
    start = (start + align - 1) & ~(align - 1);
    if (start + size > l->staging_size) return read_alloc(context, size, alignment, zero);
    u64 next = ((out + 1) << 32) | (start + size);
    if (__atomic_compare_exchange_n(&l->staging_word, &w, next, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      u8* p = l->staging + start;
      if (zero) memset(p, 0, size);
      return p;
    }
  }
}

static void staging_free(AssetLane* l) {
  u64 w = __atomic_load_n(&l->staging_word, __ATOMIC_RELAXED);
  u64 one = 1ull << 32;
  while (!__atomic_compare_exchange_n(&l->staging_word, &w, w - one, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
  }
}

void asset_lane_free(AssetSystem* s, void* p) {
  if (!p) return;
  if (AssetLane* staged = staging_lane_of(s, p)) {
    staging_free(staged);
    return;
  }
  u32 i = asset_lane_of(s, p);
  QN_ASSERT_MSG(i < s->lane_count, "asset system: a block freed into the lane heaps lies in none of them");
  s->lanes[i].allocator.free(s->lanes[i].allocator.context, p);
}

// The running thread's lane, when it is one of the system's lane count; else the reading lane.
static void* read_alloc(void* context, u64 size, u64 alignment, i32 zero) {
  AssetLane* own = (AssetLane*)context;
  AssetSystem* s = own->system;
  ThreadContext* t = tctx_lane();
  u32 i = t && t->lanes == s->lane_count && t->lane < s->lane_count ? t->lane : own->index;
  Allocator* a = &s->lanes[i].allocator;
  void* p = a->alloc(a->context, size, alignment, zero);
  if (!p && i != own->index) p = own->allocator.alloc(own->allocator.context, size, alignment, zero);
  return p;
}

static void read_free(void* context, void* p) { asset_lane_free(((AssetLane*)context)->system, p); }

void asset_lane_staging_allocator(Allocator* out, AssetLane* l) {
  *out = Allocator{};
  out->alloc = staging_alloc;
  out->free = read_free;
  out->context = l;
}

void asset_lane_read_allocator(Allocator* out, AssetLane* l) {
  *out = Allocator{};
  out->alloc = read_alloc;
  out->free = read_free;
  out->context = l;
}

// Decodes with a kept context: the lane's own, or when another thread holds it (a lane finishing
// this lane's read while the lane decodes), the first free one of the other lanes. Each is made on
// first use in the system heap (the lanes' heaps hold asset bytes only). When none is free or one
// cannot be made, a context of this call only, whose memory a scratch arena takes back at once.
static b32 lane_decode(AssetSystem* s, u32 lane, u8* dst, u32 n, const u8* src, u32 size, Allocator* scratch) {
  for (u32 k = 0; k < s->lane_count; k++) {
    AssetLane* l = &s->lanes[(lane + k) % s->lane_count];
    u32 expected = 0;
    if (!__atomic_compare_exchange_n(&l->decoder_busy, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      continue;
    if (!l->decoder) {
      asset_system_lock(s);
      l->decoder = zstd_decoder_create(&s->allocator);
      asset_system_unlock(s);
    }
    b32 ok = 0, used = l->decoder != nullptr;
    if (used) ok = zstd_decoder_decode(l->decoder, dst, n, src, size);
    __atomic_store_n(&l->decoder_busy, 0u, __ATOMIC_RELEASE);
    if (used) return ok;
    break;
  }
  Arena* arena = allocator_get_arena(scratch);
  TempScope scope{};
  if (arena) scope = temp_begin(arena);
  b32 ok = zstd_decode(dst, n, src, size, scratch);
  if (arena) temp_end(scope);
  return ok;
}

b32 asset_decode_zstd(AssetSystem* s, u32 lane, const char* path, const u8* bytes, u32 size, Allocator* scratch,
                      OsFileData* out) {
  *out = OsFileData{};
  u32 n = zstd_content_size(bytes, size);
  if (!n) {
    QN_LOG_ERROR(ASSET_CATEGORY, "asset %: zstd frame without a content size", path);
    return 0;
  }
  u8* memory = (u8*)asset_lane_alloc(s, lane, path, n);
  if (!memory) return 0;
  b32 decoded = lane_decode(s, lane, memory, n, bytes, size, scratch);
  if (!decoded) {
    s->lanes[lane].allocator.free(s->lanes[lane].allocator.context, memory);
    QN_LOG_ERROR(ASSET_CATEGORY, "zstd decode failed for asset: %", path);
    return 0;
  }
  *out = OsFileData{n, memory, 1};
  return 1;
}

u32 asset_load_start(AssetSystem* s, u32 lane, AssetLoadSlot* slot) {
  if (slot->memory_bytes) return 0;
  // Paths come from requests and from inside loaded blobs: one that leaves the install folder is
  // never read, fetched or written.
  if (!asset_path_is_safe(slot->path)) {
    QN_LOG_ERROR(ASSET_CATEGORY, "asset %: refused, the path leaves the install folder", slot->path);
    slot->start_failed = 1;
    return 0;
  }
  Allocator scratch = scratch_allocator(tctx_scratch_for(nullptr));
  const char* p = slot->compressed ? asset_zst_path(slot->path, ".zst", &scratch) : slot->path;
  if (s->http_base && (s->http_only || !os_file_exists(p))) {
    const AssetHttpClient* client = asset_http_client();
    if (client) {
      slot->http = client->get(client->context, asset_format(&scratch, "%%", s->http_base, p));
      slot->is_http = slot->http != nullptr;
    }
  } else {
    // Compressed bytes live only until decoded: into the lane's reused buffer.
    Allocator* heap = slot->compressed ? &s->lanes[lane].staging_allocator : &s->lanes[lane].read_allocator;
    OsReadSignal* signal = &s->lanes[lane].signal;
    slot->read = __atomic_load_n(&s->lanes_run_reads, __ATOMIC_RELAXED) ? os_start_read_file_pooled_unwoken(p, heap, signal)
                                                                         : os_start_read_file_pooled_signal(p, heap, signal);
  }
  if (!slot->read && !slot->http) {
    QN_LOG_ERROR(ASSET_CATEGORY, "failed to start loading asset: %", slot->path);
    slot->start_failed = 1;
  }
  return slot->is_http;
}

static void warn_with_heap(AssetSystem* s, u32 lane, const char* what, const char* path) {
  AssetLane* l = &s->lanes[lane];
  QN_LOG_WARN(ASSET_CATEGORY, what, path, fa_bytes(lane_max_alloc(l)), fa_bytes(l->reserve));
}

void asset_load_finish(AssetSystem* s, u32 lane, AssetLoadSlot* slot, Allocator* scratch, AssetLoadResult* out) {
  *out = AssetLoadResult{};
  out->handle = slot->handle;
  if (slot->start_failed) return;
  OsFileData data{};
  u32 copy = 0;
  u8 owner = 0;
  b32 from_memory = 0;
  if (slot->memory_bytes) {
    from_memory = 1;
    if (slot->memory_owned) {
      data = OsFileData{slot->memory_size, (u8*)slot->memory_bytes, 1};
    } else if (slot->memory_compressed) {
      if (!asset_decode_zstd(s, lane, slot->path, (const u8*)slot->memory_bytes, slot->memory_size, scratch, &data))
        return;
      owner = (u8)(lane + 1);
    } else {
      void* p = asset_lane_alloc(s, lane, slot->path, slot->memory_size);
      if (!p) return;
      memcpy(p, slot->memory_bytes, slot->memory_size);
      data = OsFileData{slot->memory_size, (u8*)p, 1};
      owner = (u8)(lane + 1);
    }
  } else if (slot->is_http) {
    const AssetHttpClient* client = asset_http_client();
    AssetHttpRequest* req = slot->http;
    slot->http = nullptr;
    OsFileData body{};
    // The body's size comes from the server: one the scratch arena cannot hold is refused.
    Allocator refusing{};
    Arena* scratch_arena = allocator_get_arena(scratch);
    Allocator* into = scratch_arena ? arena_refusing_allocator(&refusing, scratch_arena) : scratch;
    b32 got = client && client->poll(client->context, req) == OS_REQUEST_DONE &&
              client->status(client->context, req) == 200 && client->take_body(client->context, req, &body, into);
    if (!got) {
      if (client) client->release(client->context, req);
      warn_with_heap(s, lane, "http load failed for asset: % (this lane's file heap can still give % of %)", slot->path);
      return;
    }
    if (body.size > 0 && !body.data) {
      QN_LOG_WARN(ASSET_CATEGORY, "http load failed for asset: % (its % body does not fit the % of scratch memory left)",
                  slot->path, fa_bytes(body.size), fa_bytes(scratch_arena ? arena_remaining(scratch_arena) : 0));
      return;
    }
    const char* local = slot->compressed ? asset_zst_path(slot->path, ".zst", scratch) : slot->path;
    if (!s->http_only) {
      const char* slash = strrchr(local, '/');
      if (slash) os_directory_create(cstr_dup(scratch, local, (u32)(slash - local)));
      os_write_file(local, body.data, body.size);
    }
    if (slot->compressed) {
      if (!asset_decode_zstd(s, lane, slot->path, body.data, body.size, scratch, &data)) {
        warn_with_heap(s, lane, "http load failed for asset: % (this lane's file heap can still give % of %)",
                       slot->path);
        return;
      }
      owner = (u8)(lane + 1);
    } else {
      data = body;
      copy = 1;
    }
  } else {
    OsRequestState st = os_read_poll(slot->read);
    if (st == OS_REQUEST_DONE) {
      OsFileData got{};
      if (!os_read_take(slot->read, &got)) {
        QN_LOG_WARN(ASSET_CATEGORY, "failed to get file data for asset: %", slot->path);
        os_read_close(slot->read);
        slot->read = nullptr;
        return;
      }
      slot->read = nullptr;
      if (slot->compressed) {
        const b32 decoded = asset_decode_zstd(s, lane, slot->path, got.data, got.size, scratch, &data);
        asset_lane_free(s, got.data);
        if (!decoded) return;
        owner = (u8)(lane + 1);
      } else {
        data = got;
        // The bytes are in the heap of the lane that ran the read.
        u32 holder = got.data ? asset_lane_of(s, got.data) : lane;
        owner = (u8)((holder < s->lane_count ? holder : lane) + 1);
      }
    } else {
      warn_with_heap(s, lane, "file read error for asset: % (this lane's file heap can still give % of %)", slot->path);
      os_read_close(slot->read);
      slot->read = nullptr;
      return;
    }
  }
  asset_check_header(s, slot->handle, slot->path, slot->path_hash, slot->raw, s->http_base != nullptr || from_memory,
                     data, copy, owner, 1, scratch, out);
}

void asset_check_header(AssetSystem* s, AssetHandle handle, const char* path, u32 path_hash, u32 raw,
                        u32 no_local_files, OsFileData bytes, u32 copy_to_system_heap, u8 owner, u32 dependency_mode,
                        Allocator* scratch, AssetLoadResult* out) {
  *out = AssetLoadResult{};
  out->handle = handle;
  out->bytes = bytes.data;
  out->size = bytes.size;
  out->copy_to_system_heap = copy_to_system_heap;
  out->owner = owner;
  u8* b = bytes.data;
  u32 size = bytes.size;
  if (raw) {
    out->data = b;
    out->ok = 1;
    return;
  }
  if (size < sizeof(BlobAssetHeader)) {
    QN_LOG_ERROR(ASSET_CATEGORY, "invalid asset: %. buffer len (%)< sizeof(BlobAssetHeader) (%)", path, size,
                 (u32)sizeof(BlobAssetHeader));
    return;
  }
  u64 magic, expected_magic, asset_size, type_hash;
  u32 version;
  memcpy(&magic, b, 8);
  memcpy(&expected_magic, BLOB_ASSET_MAGIC, 8);
  memcpy(&asset_size, b + 8, 8);
  memcpy(&type_hash, b + 16, 8);
  memcpy(&version, b + 24, 4);
  if (magic != expected_magic) {
    QN_LOG_ERROR(ASSET_CATEGORY, "invalid asset: %. magic mismatch. got % expected %", path, magic, expected_magic);
    return;
  }
  if (version != BLOB_ASSET_VERSION) {
    QN_LOG_ERROR(ASSET_CATEGORY, "invalid asset: %. version mismatch. got % expected %", path, version,
                 BLOB_ASSET_VERSION);
    return;
  }
  if (asset_size != size) {
    QN_LOG_ERROR(ASSET_CATEGORY, "invalid asset: %. size mismatch. got % expected %", path, asset_size, size);
    return;
  }
  out->type_hash = type_hash;
  const AssetTypeEntry* type = asset_find_type(s, type_hash);
  // Offsets inside a blob are file content: a blob of a known type is checked against its layout
  // before any routine follows them, and its references must not yet carry handles (a handle
  // left in a file would pass for a bound one where no fixup writes it).
  if (type && type->layout && !blob_validate_file(b, size, type->layout, path)) return;
  if (type && type->dependencies) {
    AssetDependencyList list{};
    if (!asset_call_dependencies(type, &list, b, size, no_local_files, scratch, path)) return;
    if (list.count > 0) {
      out->dependency_list = list;
      out->dependency_count = list.count;
      out->keys = (AssetLoadKey*)asset_alloc(scratch, (u64)list.count * sizeof(AssetLoadKey));
      for (u32 i = 0; i < list.count; i++) {
        const AssetDependency* d = &list.items[i];
        out->keys[i] = asset_make_load_key(s, d->path ? d->path : "", nullptr, d->raw, d->compressed, d->type_hash,
                                           dependency_mode, scratch);
      }
      out->dependency_handles = (AssetHandle*)asset_alloc(scratch, (u64)list.count * sizeof(AssetHandle));
      out->has_dependencies = 1;
      out->ok = 1;
      return;
    }
  }
  if (type && type->fixup) {
    AssetFixupArgs args{b, size, b, path, path_hash, type_hash, nullptr, 0, s, scratch};
    out->data = asset_call_fixup(type, &args);
    out->ok = out->data != nullptr;
  } else {
    out->data = b;
    out->ok = 1;
  }
}

// ---- the load task --------------------------------------------------------------------------------

struct ResultArray {
  AssetLoadResult* items;
  u32 count;
  u32 capacity;
  Arena* arena;
};

static AssetLoadResult* result_push(ResultArray* r) {
  if (r->count == r->capacity) {
    u32 cap = r->capacity ? r->capacity * 2 : 8;
    AssetLoadResult* items = (AssetLoadResult*)arena_push(r->arena, (u64)cap * sizeof(AssetLoadResult), 16, 0);
    if (r->count) memcpy((void*)items, (const void*)r->items, (u64)r->count * sizeof(AssetLoadResult));
    r->items = items;
    r->capacity = cap;
  }
  return &r->items[r->count++];
}

// A slot keeps its own copy of the path, in the slot when it is short enough, else in the lane's
// heap: the entry (and its path) may be released while the load is in flight.
static b32 slot_path_is_inline(const AssetLoadSlot* slot) { return slot->path == slot->path_inline; }

// Lock held: slot i goes, the last slot moves into its place.
static void slot_remove_locked(AssetLane* l, u32 i) {
  AssetLoadSlot* slot = &l->slots[i];
  if (!slot_path_is_inline(slot)) l->allocator.free(l->allocator.context, (void*)slot->path);
  u32 last = --l->slots_used;
  if (i != last) {
    b32 moved_inline = slot_path_is_inline(&l->slots[last]);
    memcpy((void*)slot, (const void*)&l->slots[last], sizeof(AssetLoadSlot));
    if (moved_inline) slot->path = slot->path_inline;
  }
}

static void slot_remove(AssetLane* l, u32 i) {
  os_mutex_lock(l->heap_lock);
  slot_remove_locked(l, i);
  os_mutex_unlock(l->heap_lock);
}

// Removes the slots a poll marked, in one hold of the heap lock (the pool's reads allocate under
// it). From the last down, so that the slot moved into a gap is never one still to go.
static void slots_remove_marked(AssetLane* l, u32 marked) {
  if (!marked) return;
  os_mutex_lock(l->heap_lock);
  for (u32 i = l->slots_used; i-- > 0;)
    if (l->slots[i].removed) slot_remove_locked(l, i);
  os_mutex_unlock(l->heap_lock);
}

// Fills the slot's path: false when a long path finds no room in the lane's heap.
static b32 slot_set_path(AssetLane* l, AssetLoadSlot* slot, const char* path) {
  u64 n = strlen(path);
  char* copy = slot->path_inline;
  if (n >= ASSET_SLOT_INLINE_PATH) {
    copy = (char*)l->allocator.alloc(l->allocator.context, n + 1, 8, 0);
    if (!copy) return 0;
  }
  memcpy(copy, path, n + 1);
  slot->path = copy;
  return 1;
}

// Whether a lane waiting for a read may spin for it: only while the lanes and the reader beside
// them have a processor each, so that the spin never holds up the read it waits for.
static b32 lane_may_spin_for_read(const AssetLane* l) {
  const ThreadContext* t = tctx_lane();
  return t && t->processors && !lane_outnumbers_processors(t, l->system->lane_count + 1);
}

// Up to 100 us until any of the lane's reads ends after `seen` (running queued reads meanwhile),
// or a 100 us sleep when the lane has no read in flight. With nothing queued to run, the lane
// first spins for as long as a sleep and its wake would cost (where it may spin): a read in
// flight mostly ends within that, and the reader that ends it then has no one to wake. A wait
// ended by a read this lane ran itself runs a few more queued reads first, so that one pass over
// the slots and one hold of the system lock serve several files.
static void wait_briefly(AssetLane* l, u32 seen) {
  for (u32 i = 0; i < l->slots_used; i++)
    if (l->slots[i].read && !l->slots[i].is_http) {
      const b32 ended = os_read_signal_wait(&l->signal, seen, 0) != seen ||
                        (lane_may_spin_for_read(l) &&
                         lane_spin_on_word(&l->signal.count, seen, os_now_ns(), LANE_SLEEP_COST_NS));
      if (!ended) os_read_signal_wait(&l->signal, seen, 100);
      for (u32 k = 0; k < 7 && os_read_help(); k++) {
      }
      return;
    }
  os_sleep_us(100);
}

static b32 all_http(const AssetLane* l) {
  for (u32 i = 0; i < l->slots_used; i++)
    if (!l->slots[i].is_http) return 0;
  return 1;
}

// Resolves dependency keys that the path index did not know, with disk probes, and gives each its
// entry (the parent's priority).
static void resolve_unresolved(AssetSystem* s, AssetLoadResult* results, u32 begin, u32 end, Allocator* scratch,
                               i32 postponed_finished) {
  for (u32 r = begin; r < end; r++) {
    AssetLoadResult* res = &results[r];
    if (!res->has_dependencies) continue;
    for (u32 i = 0; i < res->dependency_count; i++) {
      if (res->dependency_handles[i]) continue;
      AssetLoadKey* k = &res->keys[i];
      const AssetDependency* d = &res->dependency_list.items[i];
      const char* src = d->path ? d->path : "";
      k->path = asset_resolve_path(s, src, nullptr, scratch);
      if (!k->raw) k->path = asset_apply_source_handler(s, k->path, scratch);
      k->path_hash = fnv1a32(k->path);
      k->memory_source = nullptr;
      for (u32 m = 0; m < s->memory_sources.count; m++)
        if (s->memory_sources.items[m].path_hash == k->path_hash) {
          k->memory_source = &s->memory_sources.items[m];
          break;
        }
      k->compressed = d->compressed;
      if (!k->compressed && d->type_hash) {
        const AssetTypeEntry* t = asset_find_type(s, d->type_hash);
        if (t && t->compressed) k->compressed = 1;
      }
      k->unchecked = 0;
    }
  }
  asset_system_lock(s);
  u32 created_any = 0;
  for (u32 r = begin; r < end; r++) {
    AssetLoadResult* res = &results[r];
    if (!res->has_dependencies) continue;
    AssetEntry* parent = asset_entry_locked(s, res->handle);
    i32 p = parent ? parent->priority : 0;
    for (u32 i = 0; i < res->dependency_count; i++) {
      if (res->dependency_handles[i]) continue;
      u32 created = 0;
      res->dependency_handles[i] = asset_add_entry(s, &res->keys[i], nullptr, nullptr, p, &created, nullptr);
      created_any |= created;
    }
  }
  s->loads_in_flight -= postponed_finished;
  if (created_any || s->loads_in_flight == 0) asset_wake_sleepers(s);
  asset_system_unlock(s);
}

// A slot whose read any lane may finish: a started file read, not cancelled.
static b32 slot_shared(const AssetLoadSlot* slot) {
  return slot->read && !slot->is_http && !slot->memory_bytes && !slot->start_failed && !slot->cancelled;
}

static b32 slot_claim(AssetLoadSlot* slot) {
  u32 expected = 0;
  return __atomic_compare_exchange_n(&slot->claim, &expected, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

static void slot_unclaim(AssetLoadSlot* slot) { __atomic_store_n(&slot->claim, 0u, __ATOMIC_RELEASE); }

// Slots whose entries were released while loading: HTTP requests go at once, reads are marked
// and dropped when they complete. Only a release of a loading entry makes a slot's handle stale:
// without one since the lane's last pass there is nothing to find, and the lane does not queue
// for the lock behind the other lanes that have just met to start their tasks. (A release after
// the count is read is one that comes after the pass, whose read the ready step drops.)
static void cancel_released_slots(AssetSystem* s, AssetLane* l) {
  u32 released = __atomic_load_n(&s->released_loading, __ATOMIC_ACQUIRE);
  if (released == l->released_seen) return;
  asset_system_lock(s);
  l->released_seen = __atomic_load_n(&s->released_loading, __ATOMIC_RELAXED);
  for (u32 i = 0; i < l->slots_used;) {
    AssetLoadSlot* slot = &l->slots[i];
    if (asset_entry_locked(s, slot->handle)) {
      i++;
      continue;
    }
    if (slot->is_http) {
      const AssetHttpClient* client = asset_http_client();
      if (client && slot->http) client->release(client->context, slot->http);
      l->http_in_flight--;
      s->http_in_flight--;
      s->loads_cancelled++;
      slot_remove(l, i);
      continue;
    }
    // A read that any lane may finish is marked only under its claim: a lane that holds the claim
    // is finishing it (its result reaches the ready step, which drops a released entry's bytes),
    // and one that has finished it has already taken the read.
    if (slot_shared(slot)) {
      if (!slot_claim(slot)) {
        i++;
        continue;
      }
      slot->cancelled = 1;
      slot_unclaim(slot);
    } else {
      slot->cancelled = 1;
    }
    i++;
  }
  asset_system_unlock(s);
}

// What one poll of the lane's slots finished. Slots handed over were finished by another lane,
// which counts them.
struct LanePoll {
  u32 file_finished, http_finished, cancelled, handed_over;
  u64 byte_sum;
};

// How many reads of the lane have ended and not yet been finished, at least: the consumed count is
// read first, so a read that ended before the signal is read and was not consumed by then counts.
// (A lane finishing another's read raises that lane's signal before it counts the raise as
// consumed, so the count is never short by a raise in flight.)
static u32 lane_ended_reads(AssetLane* l) {
  u32 consumed = __atomic_load_n(&l->consumed, __ATOMIC_ACQUIRE);
  i32 ended = (i32)(__atomic_load_n(&l->signal.count, __ATOMIC_ACQUIRE) - consumed);
  return ended > 0 ? (u32)ended : 0;
}

static b32 lane_has_ended_reads(AssetLane* l) { return lane_ended_reads(l) != 0; }

static void lane_consumed(AssetLane* l) { __atomic_add_fetch(&l->consumed, 1, __ATOMIC_RELEASE); }

static OsRequestState slot_poll(AssetLoadSlot* slot) {
  if (slot->start_failed || slot->memory_bytes) return OS_REQUEST_DONE;
  if (!slot->is_http) return os_read_poll(slot->read);
  const AssetHttpClient* client = asset_http_client();
  return client ? client->poll(client->context, slot->http) : OS_REQUEST_FAILED;
}

// A cancelled slot's read: its bytes are freed when they came, else the read is closed.
static void slot_drop_read(AssetLane* l, AssetLoadSlot* slot) {
  if (!slot->read) return;
  OsFileData got{};
  if (os_read_poll(slot->read) == OS_REQUEST_DONE && os_read_take(slot->read, &got)) {
    asset_lane_free(l->system, got.data);
  } else {
    os_read_close(slot->read);
  }
}

// Finishes every slot that is no longer pending into a result (or drops it when cancelled).
static LanePoll poll_slots(AssetSystem* s, u32 lane_index, AssetLane* l, ResultArray* results, Allocator* scratch) {
  LanePoll p{};
  // Shared slots are claimed to look at their reads only while ended ones are still to be found:
  // without any, every shared slot is still reading, and once as many as had ended are found the
  // rest are (one that ends meanwhile raises the signal past the count the lane waits on).
  u32 ended = lane_ended_reads(l);
  // Slots that are done stay in place, marked (other lanes pass over them: their claim is held,
  // or their read gone), and leave together once the poll ends.
  u32 marked = 0;
  for (u32 i = 0; i < l->slots_used; i++) {
    AssetLoadSlot* slot = &l->slots[i];
    if (slot->removed) continue;
    if (slot_shared(slot)) {
      // The read is touched only under a claim: another lane may be finishing it.
      u32 claim = __atomic_load_n(&slot->claim, __ATOMIC_ACQUIRE);
      if (claim == 2) {
        slot->removed = 1;
        marked++;
        p.handed_over++;
        continue;
      }
      if (claim == 1 || !ended || !slot_claim(slot)) continue;
      if (os_read_poll(slot->read) == OS_REQUEST_PENDING) {
        slot_unclaim(slot);
        continue;
      }
    } else if (slot_poll(slot) == OS_REQUEST_PENDING) {
      continue;
    }
    if (slot->read && !slot->is_http) {
      lane_consumed(l);
      if (ended) ended--;
    }
    slot->removed = 1;
    marked++;
    if (slot->cancelled) {
      // The read goes but the slot keeps its pointer until it leaves the array: other lanes may
      // still look at the slot (without its claim), and its cancelled mark keeps them off it.
      slot_drop_read(l, slot);
      p.cancelled++;
      continue;
    }
    AssetLoadResult* r = result_push(results);
    u32 was_http = slot->is_http;
    asset_load_finish(s, lane_index, slot, scratch, r);
    r->order = slot->order;
    if (was_http) p.http_finished++;
    else p.file_finished++;
    p.byte_sum += r->size;
  }
  slots_remove_marked(l, marked);
  return p;
}

// Finishes up to `max` reads that other lanes' slots have done and their lanes have not yet got
// to (a lane that lost its processor, or one busy decoding), into this lane's results: their
// bytes stay in the owner's heap and the ready step takes results in entry order, so what becomes
// ready, and in which order, does not change. Returns the count finished.
static u32 finish_for_other_lanes(AssetSystem* s, u32 lane_index, ResultArray* results, Allocator* scratch,
                                  LanePoll* p, u32 max) {
  u32 done = 0;
  for (u32 k = 1; k < s->lane_count && done < max; k++) {
    u32 owner = (lane_index + k) % s->lane_count;
    AssetLane* o = &s->lanes[owner];
    while (lane_has_ended_reads(o)) {
      AssetLoadSlot copy{};
      b32 found = 0;
      os_mutex_lock(o->heap_lock);
      for (u32 i = 0; i < o->slots_used && !found; i++) {
        AssetLoadSlot* slot = &o->slots[i];
        if (__atomic_load_n(&slot->claim, __ATOMIC_RELAXED) != 0 || !slot_claim(slot)) continue;
        // Field by field, as the claim word is only ever touched atomically; the path text too, as
        // the owner may move the slot and reuse its place meanwhile.
        if (slot_shared(slot) && os_read_poll(slot->read) != OS_REQUEST_PENDING && slot_set_path(o, &copy, slot->path)) {
          copy.handle = slot->handle;
          copy.path_hash = slot->path_hash;
          copy.raw = slot->raw;
          copy.compressed = slot->compressed;
          copy.order = slot->order;
          copy.read = slot->read;
          found = 1;
        } else {
          slot_unclaim(slot);
        }
      }
      os_mutex_unlock(o->heap_lock);
      if (!found) break;
      AssetLoadResult* r = result_push(results);
      lane_consumed(o);
      asset_load_finish(s, owner, &copy, scratch, r);
      if (!slot_path_is_inline(&copy)) o->allocator.free(o->allocator.context, (void*)copy.path);
      r->order = copy.order;
      p->file_finished++;
      p->byte_sum += r->size;
      // The slot may have moved in the owner's array meanwhile: it is found again by its handle.
      os_mutex_lock(o->heap_lock);
      for (u32 i = 0; i < o->slots_used; i++)
        if (o->slots[i].handle == copy.handle && __atomic_load_n(&o->slots[i].claim, __ATOMIC_RELAXED) == 1) {
          __atomic_store_n(&o->slots[i].claim, 2u, __ATOMIC_RELEASE);
          break;
        }
      os_mutex_unlock(o->heap_lock);
      // The raise wakes the owner to drop the slot; it is counted as consumed after, or the lane
      // would show an ended read from now on and every lane would keep searching its slots. In
      // that order the owner's count of ended reads is never short while the raise is on its way.
      os_read_signal_raise(&o->signal);
      lane_consumed(o);
      if (++done == max) break;
    }
  }
  return done;
}

static b32 over_budget(AssetSystem* s, u64 began) {
  if (s->load_budget_ms > 0 && os_ns_to_ms(os_elapsed_ns(os_now_ns(), began)) >= s->load_budget_ms) return 1;
  return s->load_budget_bytes != 0 && __atomic_load_n(&s->bytes_loaded_frame, __ATOMIC_RELAXED) >= s->load_budget_bytes;
}

static b32 queue_head_urgent(const AssetSystem* s) {
  const AssetQueueItem* best = asset_queue_best(s);
  return best && best->priority >= ASSET_URGENT_PRIORITY;
}

// Takes the lane's share of the queue into new slots (lock held); over the budget only urgent
// entries are taken. Returns the count taken.
static u32 take_queued(AssetSystem* s, AssetLane* l, u32 cap, b32 over) {
  u32 share = (asset_queue_count(s) + s->lane_count - 1) / s->lane_count;
  if (share < 1) share = 1;
  u32 target = l->slots_used + share < cap ? l->slots_used + share : cap;
  u32 taken = 0;
  // The new slots are filled past the used count, where no other lane looks, and join the array
  // in one short hold of the heap lock: the pool's reads allocate under that lock meanwhile.
  while (l->slots_used + taken < target) {
    if (over && !queue_head_urgent(s)) break;
    AssetEntry* e = nullptr;
    AssetHandle h = asset_queue_pop(s, &e);
    if (!h) break;
    AssetLoadSlot* slot = &l->slots[l->slots_used + taken];
    memset((void*)slot, 0, offsetof(AssetLoadSlot, path_inline));
    if (!slot_set_path(l, slot, e->path)) {  // the lane's heap is full: the entry stays queued
      asset_queue_push(s, h, e->priority);
      break;
    }
    e->state = ASSET_STATE_LOADING;
    slot->handle = h;
    slot->path_hash = e->path_hash;
    slot->memory_bytes = e->memory_bytes;
    slot->memory_size = e->memory_size;
    slot->memory_owned = e->memory_owned;
    slot->memory_compressed = e->memory_compressed;
    slot->raw = e->raw;
    slot->compressed = e->compressed;
    slot->urgent = e->priority >= ASSET_URGENT_PRIORITY;
    slot->order = e->order;
    slot->claim = 1;  // held by this lane until the read has started
    s->loads_in_flight++;
    taken++;
  }
  if (taken) {
    os_mutex_lock(l->heap_lock);
    l->slots_used += taken;
    os_mutex_unlock(l->heap_lock);
  }
  return taken;
}

// The state one round of the lane job carries from one step to the next.
struct LaneRound {
  u32 first_new;          // the first result of this round
  LanePoll polled;
  u32 urgent;             // urgent reads still in flight
  u32 prev_http_started;  // HTTP requests the previous round started
  u32 unresolved, taken;
  b32 queue_urgent, finish;
  b32 helped;  // ran a queued read of another lane
};

// Under the system lock: links the new results' dependencies, settles the counts, takes queued
// work and decides whether the job ends, waiting for work when it has nothing to do.
static void settle_round(AssetSystem* s, AssetLane* l, ResultArray* results, b32 budgeted, u64 began, LaneRound* r) {
  u32 cap = s->loads_per_lane, created = 0;
  asset_system_lock(s);
  for (u32 i = r->first_new; i < results->count; i++)
    if (results->items[i].has_dependencies) r->unresolved += asset_link_dependencies(s, &results->items[i], &created);
  s->loads_cancelled += r->polled.cancelled;
  s->loads_in_flight -= (i32)((r->unresolved ? 0 : r->polled.file_finished) + r->polled.cancelled + r->prev_http_started);
  s->http_in_flight += (i32)r->prev_http_started - (i32)r->polled.http_finished;
  b32 over = budgeted && over_budget(s, began);
  r->taken = take_queued(s, l, cap, over);
  r->queue_urgent = queue_head_urgent(s);
  b32 remaining_http = all_http(l);
  u32 queued = asset_queue_count(s);
  if (!budgeted) {
    r->finish = !r->unresolved && remaining_http &&
                ((queued == 0 && s->loads_in_flight == 0) || (queued && l->slots_used == cap));
  } else {
    b32 nothing = results->count == r->first_new && r->polled.cancelled == 0 && r->taken == 0;
    r->finish = !r->unresolved && r->urgent == 0 && (!r->queue_urgent || (l->slots_used == cap && remaining_http)) &&
                (over || nothing || l->slots_used == cap || queued == 0);
  }
  if (s->waiters > 0 && (created || s->loads_in_flight == 0)) os_cond_wake_all(s->work_cond);
  // A lane left with no slot, nothing queued and nothing of another lane's to finish leaves
  // the step instead of sleeping until the others' loads end: the lanes still loading take
  // whatever is queued meanwhile (they leave only once the queue is empty and nothing is in
  // flight), and the ready step, which waits for every load task, then runs at once on the
  // last of them rather than after one more wake of every sleeper.
  if (!budgeted && !r->unresolved && !r->finish && !r->helped && l->slots_used == 0 && queued == 0)
    r->finish = 1;
  if (!budgeted && !r->unresolved && !r->finish && remaining_http && !r->helped) {
    s->waiters++;
    os_cond_wait(s->work_cond, s->lock, 0);
    s->waiters--;
  }
  asset_system_unlock(s);
}

// Starts the reads and requests of the slots from `from` on; the count of HTTP requests started.
// Reads of other lanes that a lane runs end in their slots.
static u32 start_taken(AssetSystem* s, u32 lane_index, AssetLane* l, u32 from, b32 help = 1) {
  u32 http_started = 0, reads_started = 0;
  b32 run_reads = __atomic_load_n(&s->lanes_run_reads, __ATOMIC_RELAXED);
  // Several lanes that run the reads themselves run one after each start: with the list short,
  // mostly the one just started, into this lane's own heap, rather than all lanes running one
  // lane's batch side by side and meeting at its heap's lock. A lone lane leaves its reads queued
  // for the reader beside it and runs them in its waits: it has the results to finish meanwhile.
  b32 run_each = help && run_reads && s->lane_count > 1;
  for (u32 i = from; i < l->slots_used; i++) {
    if (asset_load_start(s, lane_index, &l->slots[i])) {
      l->http_in_flight++;
      http_started++;
    }
    b32 reading = l->slots[i].read != nullptr;
    reads_started += reading;
    slot_unclaim(&l->slots[i]);  // from now on any lane may finish its read
    if (run_each && reading) os_read_help();
  }
  // One reader beside the lanes reads while they finish what has come (more readers cost more
  // processor time, in wakes and in the records they share with the lanes, than they save in
  // time). A reader that finds the list empty sleeps, so each batch of starts looks again.
  if (reads_started && run_reads) os_read_wake(1);
  // Then several lanes run queued pool reads until none is left, at most a slot array's worth as
  // other lanes keep adding theirs: the lane is here anyway and polls next. A lone lane leaves
  // them to the reader beside it while it finishes what has come.
  for (u32 k = 0; help && reads_started && s->lane_count > 1 && k < s->loads_per_lane && os_read_help(); k++) {
  }
  return http_started;
}

// While the other lanes are still on their way, each lane already here takes the next asset lane
// that no one has started yet and fills its free slots from the queue, a few at a time (each
// time that lane's share, as its task would take, but at most PRESTART_BATCH), and starts their
// reads, running one after each start (mostly the one just started, into the running lane's own
// heap) as the task does; the lanes that have come read while the rest gather at the task queue's
// barrier, and each lane's task finds them done or in flight in its slots. The starts go on side
// by side on every lane that has come, not one asset lane after another on the main thread: a
// lane woken late keeps the rest at the barrier only for the work no one could start before it
// came. Once all have come, a lane stops taking at the end of its batch and leaves the rest to
// the tasks, which spread it better. Only one lane at a time touches an asset lane's slots: the
// one that took its turn here, and after the barrier the task that runs it. False when no asset
// lane was left to start or it took nothing. Not under a load budget, whose passes decide when
// to take.
#define PRESTART_BATCH 8u
static b32 prestart_next_lane(AssetSystem* s, u64 all) {
  u64 mine = all * 256;
  u64 w = __atomic_load_n(&s->prestart_next, __ATOMIC_ACQUIRE);
  u32 i;
  do {
    i = w / 256 == all ? (u32)(w % 256) : 0;
    if (i >= s->lane_count) return 0;
  } while (!__atomic_compare_exchange_n(&s->prestart_next, &w, mine + i + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  __atomic_add_fetch(&s->prestarting, 1u, __ATOMIC_ACQ_REL);
  AssetLane* l = &s->lanes[i];
  b32 run_reads = __atomic_load_n(&s->lanes_run_reads, __ATOMIC_RELAXED) && s->lane_count > 1;
  u32 http_started = 0, reads_started = 0, taken_all = 0;
  while (l->slots_used < s->loads_per_lane && !all_lanes_arrived(s, all)) {
    asset_system_lock(s);
    u32 from = l->slots_used;
    u32 cap = from + PRESTART_BATCH < s->loads_per_lane ? from + PRESTART_BATCH : s->loads_per_lane;
    u32 taken = take_queued(s, l, cap, 0);
    asset_system_unlock(s);
    if (!taken) {
      // The queue is empty (or the heap full): no later asset lane would take anything either.
      u64 seen = mine + i + 1;
      __atomic_compare_exchange_n(&s->prestart_next, &seen, mine + 255, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
      break;
    }
    taken_all += taken;
    for (u32 k = from; k < l->slots_used; k++) {
      AssetLoadSlot* slot = &l->slots[k];
      if (asset_load_start(s, i, slot)) http_started++;
      b32 reading = slot->read != nullptr;
      reads_started += reading;
      slot_unclaim(slot);  // from now on any lane may finish its read
      if (run_reads && reading && !all_lanes_arrived(s, all)) os_read_help();
    }
  }
  if (reads_started && __atomic_load_n(&s->lanes_run_reads, __ATOMIC_RELAXED)) os_read_wake(1);
  if (http_started) {
    l->http_in_flight += http_started;
    asset_system_lock(s);
    s->loads_in_flight -= (i32)http_started;
    s->http_in_flight += (i32)http_started;
    asset_system_unlock(s);
  }
  __atomic_sub_fetch(&s->prestarting, 1u, __ATOMIC_ACQ_REL);
  return taken_all != 0;
}

void asset_lane_load_job(AssetSystem* s, u32 lane_index) {
  AssetLane* l = &s->lanes[lane_index];
  u32 cap = s->loads_per_lane;
  Arena* arena = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(arena);
  Allocator scratch = scratch_allocator(arena);
  ResultArray results{nullptr, 0, 0, arena};
  // Not zeroed: each result is filled whole when it is pushed.
  results.items = (AssetLoadResult*)arena_push(arena, 64 * sizeof(AssetLoadResult), 16, 0);
  results.capacity = 64;

  cancel_released_slots(s, l);
  b32 budgeted = s->load_budget_ms > 0 || s->load_budget_bytes != 0;
  u64 began = os_now_ns();
  u32 prev_http_started = 0;
  b32 prev_urgent_waiting = 0;
  for (;;) {
    LaneRound r{};
    r.first_new = results.count;
    r.prev_http_started = prev_http_started;
    // Read before the poll: a read that ends after it raises the signal past this count.
    u32 seen = __atomic_load_n(&l->signal.count, __ATOMIC_ACQUIRE);
    r.polled = poll_slots(s, lane_index, l, &results, &scratch);
    // With nothing of its own done, the lane finishes what other lanes' reads have brought; with
    // no file of its own in flight either, it runs a queued read (a lane waiting for its own
    // reads runs them in that wait).
    if (!r.polled.file_finished && !r.polled.http_finished && !r.polled.handed_over && s->lane_count > 1 &&
        !finish_for_other_lanes(s, lane_index, &results, &scratch, &r.polled, 8) && all_http(l))
      r.helped = os_read_help();
    l->http_in_flight -= r.polled.http_finished;
    __atomic_fetch_add(&s->bytes_loaded_frame, r.polled.byte_sum, __ATOMIC_RELAXED);
    u32 reads = 0;
    for (u32 i = 0; i < l->slots_used; i++) {
      if (l->slots[i].urgent && !l->slots[i].is_http) r.urgent++;
      if (!l->slots[i].is_http) reads++;
    }
    // Fast wait while every slot is busy reading.
    if ((!budgeted || r.urgent > 0 || prev_urgent_waiting) && results.count == r.first_new && r.polled.cancelled == 0 &&
        r.polled.handed_over == 0 && !r.helped && prev_http_started == 0 && l->slots_used == cap && reads > 0) {
      wait_briefly(l, seen);
      continue;
    }
    u32 taken_begin = l->slots_used;
    settle_round(s, l, &results, budgeted, began, &r);
    prev_urgent_waiting = r.queue_urgent;
    if (r.unresolved)
      resolve_unresolved(s, results.items, r.first_new, results.count, &scratch, (i32)r.polled.file_finished);
    u32 http_started = start_taken(s, lane_index, l, taken_begin);
    if (r.finish) {
      if (http_started) {
        asset_system_lock(s);
        s->loads_in_flight -= (i32)http_started;
        s->http_in_flight += (i32)http_started;
        asset_system_unlock(s);
      }
      s->finished[lane_index] = AssetFinished{results.items, results.count, arena, scope};
      return;
    }
    prev_http_started = http_started;
    b32 urgent_work = r.urgent > 0 || r.queue_urgent;
    if ((budgeted && !urgent_work) || results.count != r.first_new || r.taken || r.polled.handed_over || r.helped)
      continue;
    if (l->slots_used) wait_briefly(l, seen);
  }
}

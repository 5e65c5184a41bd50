// The asset system record: creation, the entry table and its path index, the accessors, requests
// and the priority queue, and release.
#include <cstring>

#include "engine/assets/asset_internal.h"
#include "codecs/zstd_frame.h"
#include "lib/allocator_tlsf.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Owns the asset system's life and its table of entries. A request turns a path into a load key,
// finds or adds the entry through a hashed path index, and queues new entries by priority; the
// lanes' loading code then pops them and moves their state on. Entries, index and queues are
// shared by threads under the system lock, while each lane has its own file heap and staging
// memory. Entries are reference counted: each request or dependency link takes one reference, and
// asset_release gives it back and frees the entry with the last. Helpers that take no lock
// themselves expect the caller to hold it.
static AssetSystemRegisterFn g_registrar;
static AssetSystem* g_registered;  // the system the registrar last heard of
// A copy of the caller's table, so the caller's struct need not outlive the call. Its contents
// count only while g_http_client_set is 1.
static AssetHttpClient g_http_client;
static u32 g_http_client_set;

// The registrar is called when a system is created or destroyed. One set after creation hears
// nothing of a system that already exists until that system is destroyed.
void asset_set_system_registrar(AssetSystemRegisterFn fn) { g_registrar = fn; }

void asset_set_http_client(const AssetHttpClient* client) {
  if (client) g_http_client = *client;
  // The release store comes after the copy, and asset_http_client loads the flag with acquire, so
  // a thread that sees 1 also sees the complete client. Passing null just clears the flag.
  __atomic_store_n(&g_http_client_set, client ? 1u : 0u, __ATOMIC_RELEASE);
}

const AssetHttpClient* asset_http_client() {
  return __atomic_load_n(&g_http_client_set, __ATOMIC_ACQUIRE) ? &g_http_client : nullptr;
}

void asset_system_lock(AssetSystem* system) { os_mutex_lock(system->lock); }
void asset_system_unlock(AssetSystem* system) { os_mutex_unlock(system->lock); }

// ---- creation ----------------------------------------------------------------------------------

// A base URL is accepted when it is https, or http to a host on this machine: fetched bytes
// choose files and run as content, so they must not come over an open network in the clear.
static b32 asset_http_base_allowed(const char* base) {
  // The comparison is case-sensitive, so a scheme in capitals is refused, as is any scheme other
  // than these two.
  if (strncmp(base, "https://", 8) == 0) return 1;
  if (strncmp(base, "http://", 7) != 0) return 0;
  const char* host = base + 7;
  u32 n = 0;
  if (host[0] == '[') {
    while (host[n] && host[n] != ']') n++;
    if (host[n] != ']') return 0;
    n++;
    // Of the bracketed hosts just this spelling of the IPv6 loopback is accepted, five characters
    // with its brackets.
    if (!(n == 5 && memcmp(host, "[::1]", 5) == 0)) return 0;
  } else {
    while (host[n] && host[n] != ':' && host[n] != '/' && host[n] != '?' && host[n] != '#') n++;
    b32 local = (n == 9 && memcmp(host, "localhost", 9) == 0);
    if (!local && n > 4 && memcmp(host, "127.", 4) == 0) {
      local = 1;
      // A name such as 127.example.org begins like a loopback address without being one, so the
      // rest of the host must consist of digits and dots.
      for (u32 i = 4; i < n; i++)
        if (!((host[i] >= '0' && host[i] <= '9') || host[i] == '.')) local = 0;
    }
    if (!local) return 0;
  }
  char end = host[n];
  return end == 0 || end == ':' || end == '/';
}

// Shares the system's budget of open reads between the lanes. Zero asks for the default of 64.
// With 16 lanes and a limit of 640, 16 * 64 = 1024 is too many, so each lane gets 640 / 16 = 40.
static u32 asset_effective_loads_per_lane(u32 requested, u32 lane_count) {
  u32 n = requested ? requested : 64;
  // Loads may take half of what the OS layer allows, which leaves the other half to other users of
  // file I/O.
  u32 limit = os_io_request_limit() / 2;
  if (limit > 640) limit = 640;
  if ((u64)lane_count * n > limit) n = limit / (lane_count ? lane_count : 1);
  // More lanes than budget would divide down to zero and leave a lane unable to load anything, so
  // one slot is the least.
  return n < 1 ? 1 : n;
}

// Locking a null mutex does nothing, so a system running on one would race its own heaps; the
// pool of OS objects is fixed and runs out when systems are made and never destroyed.
static void asset_check_os_object(const void* object, const char* what) {
  QN_ASSERT_MSG(object, "asset system: % could not be made (the OS object pool is full)", what);
}

// Builds the system in dependency order: heap, record, lists, lanes, work queue, types, lock, and
// only then the first request. A null desc gives the defaults. Failing to reserve a heap or make
// an OS object stops at an assert instead of returning null.
AssetSystem* asset_system_create(const AssetSystemCreateDesc* desc) {
  AssetSystemCreateDesc d{};
  if (desc) d = *desc;
  u64 reserve = d.reserve_size ? d.reserve_size : QN_MB(64);
  u64 lane_reserve = d.lane_reserve_size ? d.lane_reserve_size : QN_MB(256);
  u64 commit = d.commit_size ? d.commit_size : QN_MB(4);

  TlsfHeap* heap = tlsf_create_at(reserve, commit, __FILE__, __LINE__);
  QN_ASSERT_MSG(heap, "asset system: the system heap (% bytes) could not be reserved", reserve);
  heap->fatal = 1;
  Allocator heap_allocator;
  tlsf_allocator(&heap_allocator, heap);
  // The record is allocated from the heap it goes on to own. The allocator is copied into it
  // because heap_allocator is a local; from here on the lists are given &s->allocator, which lives
  // as long as the system.
  AssetSystem* s = (AssetSystem*)asset_alloc(&heap_allocator, sizeof(AssetSystem));
  s->heap = heap;
  s->allocator = heap_allocator;
  s->reserve_size = reserve;
  s->lane_reserve_size = lane_reserve;
  s->commit_size = commit;
  Allocator* a = &s->allocator;

  handle_array_init(&s->entries, a, 1024, 0);
  asset_list_init(&s->types, a, 16);
  asset_list_init(&s->unloaders, a, 8);
  asset_list_init(&s->change_listeners, a, 8);
  asset_list_init(&s->source_handlers, a, 32);
  asset_list_init(&s->memory_sources, a, 64);
  asset_list_init(&s->pending_memory_sources, a, 16);

  // A refused base is logged and creation goes on with http_base unset. http_only is taken over
  // only together with an accepted base, so a refusal cannot leave a system that is told to use
  // HTTP alone.
  if (d.http_base && d.http_base[0]) {
    if (asset_http_base_allowed(d.http_base)) {
      s->http_base = asset_strdup(a, d.http_base);
      s->http_only = d.http_only ? 1 : 0;
    } else {
      QN_LOG_ERROR(ASSET_CATEGORY,
                   "asset system: http_base '%' refused: it must be https, or http to a loopback host", d.http_base);
    }
  }
  s->audio_dependencies_nonblocking = d.audio_dependencies_nonblocking ? 1 : 0;

  asset_list_init(&s->queue, a, 256);
  asset_list_init(&s->queue_run, a, 256);
  asset_list_init(&s->waiting, a, 256);
  asset_list_init(&s->deferred, a, 64);
  // The size must be a power of two, because a slot is found with key & mask.
  // asset_path_index_insert doubles it when needed, which keeps that true.
  s->path_index = (AssetPathSlot*)asset_alloc(a, 4096 * sizeof(AssetPathSlot));
  s->path_index_mask = 4095;

  ThreadContext* ctx = tctx_lane();
  // A thread without a lane context gets a system with a single lane.
  u32 lanes = ctx ? ctx->lanes : 1;
  if (lanes == 0) lanes = 1;
  // An entry's owner field holds the lane's index plus one, with zero for the system's allocator,
  // so 254 lanes use the values 1 to 254.
  QN_ASSERT_MSG(lanes < 255, "asset system: % lanes, at most 254", lanes);
  s->lane_count = lanes;
  s->finished = (AssetFinished*)asset_alloc(a, lanes * sizeof(AssetFinished));

  s->loads_per_lane = asset_effective_loads_per_lane(d.loads_per_lane, lanes);
  s->lanes = (AssetLane*)asset_alloc(a, lanes * sizeof(AssetLane));
  for (u32 i = 0; i < lanes; i++) {
    AssetLane* l = &s->lanes[i];
    l->file_heap = tlsf_create_at(lane_reserve, commit, __FILE__, __LINE__);
    QN_ASSERT_MSG(l->file_heap, "asset system: lane % file heap (% bytes) could not be reserved", i, lane_reserve);
    l->file_heap->fatal = 0;
    l->reserve = lane_reserve;
    tlsf_allocator(&l->tlsf, l->file_heap);
    l->heap_lock = os_mutex_create();
    asset_check_os_object(l->heap_lock, "a lane heap lock");
    // The lane's heap is wrapped with its lock, as other threads free into it: asset_release
    // returns an entry's bytes to the lane that loaded them. l->locked is pointed to by
    // l->allocator, so it must stay where it is.
    l->locked.inner = l->tlsf;
    l->locked.mutex = l->heap_lock;
    locked_allocator(&l->allocator, &l->locked);
    l->system = s;
    l->index = i;
    asset_lane_read_allocator(&l->read_allocator, l);
    l->staging = (u8*)os_alloc(ASSET_LANE_STAGING_SIZE);
    // Staging memory is optional. If the OS gives none, the size is recorded as zero, and
    // asset_system_destroy skips the release.
    l->staging_size = l->staging ? ASSET_LANE_STAGING_SIZE : 0;
    asset_lane_staging_allocator(&l->staging_allocator, l);
    // The slots come from the system heap, not from the lane's file heap, so they do not compete
    // with file data for the lane's reserve.
    l->slots = (AssetLoadSlot*)asset_alloc(a, (u64)s->loads_per_lane * sizeof(AssetLoadSlot));
  }

  s->work_cond = os_cond_create();
  asset_check_os_object(s->work_cond, "the work condition");
  mcr_queue_create(&s->task_queue, s->allocator, lanes + 1);
  s->jobs = (AssetLaneJob*)asset_alloc(a, lanes * sizeof(AssetLaneJob));
  for (u32 i = 0; i < lanes; i++) s->jobs[i] = {s, i};

  if (!d.bare) asset_register_types(s);
  if (!d.no_source_handlers) asset_register_source_handlers(s);

  // Needed before the request below, which locks the system. The registrations above run without
  // it, as no other thread knows the system yet.
  s->lock = os_mutex_create();
  asset_check_os_object(s->lock, "the system lock");

  if (!d.bare) {
    AssetRequestDesc r{};
    r.path = "catalog.qna";
    r.type_name = "AssetCatalogBlob";
    // The catalog is an ordinary asset, queued here and loaded later by the lanes. Until it is
    // ready asset_make_load_key resolves paths without it. A bare system has no registered types
    // and asks for no catalog.
    s->catalog_handle = asset_request(s, &r);
  }
  // Announced last, so whoever receives the pointer gets a finished system.
  if (g_registrar) g_registrar("AssetSystem", s);
  g_registered = s;
  return s;
}

// The reverse of creation. Loads still in flight go first, as their reads and requests write
// into the lanes' heaps; the entries and their data go with the heaps they live in. No unloader
// runs: the services that registered them were shut down before the system they load from.
void asset_system_destroy(AssetSystem* s) {
  if (!s) return;
  // If a newer system has been registered since, its registration is left alone. The registrar
  // hears of the null before anything is torn down.
  if (g_registered == s) {
    if (g_registrar) g_registrar("AssetSystem", nullptr);
    g_registered = nullptr;
  }
  const AssetHttpClient* http = asset_http_client();
  // No lock is taken in this function, and the lock itself is destroyed, so the lanes and other
  // users must have stopped by now.
  for (u32 i = 0; i < s->lane_count; i++) {
    AssetLane* l = &s->lanes[i];
    for (u32 k = 0; k < l->slots_used; k++) {
      AssetLoadSlot* slot = &l->slots[k];
      os_read_close(slot->read);
      // The handle can be given back only while a client is still set, so
      // asset_set_http_client(nullptr) belongs after the systems have been destroyed.
      if (slot->http && http) http->release(http->context, slot->http);
    }
    l->slots_used = 0;
    zstd_decoder_destroy(l->decoder);
  }
  os_mutex_destroy(s->lock);
  os_cond_destroy(s->work_cond);
  // Reads s->lanes and s->lane_count, both of which live in the system heap; that heap therefore
  // goes after this loop.
  for (u32 i = s->lane_count; i-- > 0;) {
    os_mutex_destroy(s->lanes[i].heap_lock);
    if (s->lanes[i].staging) os_release(s->lanes[i].staging, ASSET_LANE_STAGING_SIZE);
    tlsf_destroy(s->lanes[i].file_heap);
  }
  tlsf_destroy(s->heap);  // the system record itself lives here
}

// Returns whether there is anything left to do, not how much. The counters are read in one hold of
// the lock, so a load moving from one list to another is not missed in between.
u32 asset_pending_work(AssetSystem* s) {
  asset_system_lock(s);
  u32 pending =
      asset_queue_count(s) || s->waiting.count || s->deferred.count || s->loads_in_flight || s->http_in_flight;
  asset_system_unlock(s);
  return pending;
}

// ---- path index ----------------------------------------------------------------------------------

static void path_index_place(AssetPathSlot* table, u32 mask, AssetPathSlot item) {
  // Linear probing to the first empty slot, where generation 0 means empty. It checks neither for
  // duplicates nor for room: the callers make sure the table has a free slot.
  u32 i = item.key & mask;
  while (table[i].generation) i = (i + 1) & mask;
  table[i] = item;
}

// Keeps the table at most half full. With 4096 slots the 2048th path still fits; for the 2049th,
// 4096 < 2 * 2049 and the table doubles to 8192. The caller must have checked that the path is not
// there yet.
void asset_path_index_insert(AssetSystem* s, u32 key, AssetHandle handle) {
  if ((u64)s->path_index_mask + 1 < 2ull * (s->path_index_count + 1)) {
    u32 size = (s->path_index_mask + 1) * 2;
    AssetPathSlot* table = (AssetPathSlot*)asset_alloc(&s->allocator, (u64)size * sizeof(AssetPathSlot));
    // Slots depend on the mask, so each one in use is placed again from its stored key; the
    // entries themselves need not be read.
    for (u32 i = 0; i <= s->path_index_mask; i++)
      if (s->path_index[i].generation) path_index_place(table, size - 1, s->path_index[i]);
    asset_free(&s->allocator, s->path_index);
    s->path_index = table;
    s->path_index_mask = size - 1;
  }
  path_index_place(s->path_index, s->path_index_mask, AssetPathSlot{key, (u32)handle, (u32)(handle >> 32)});
  s->path_index_count++;
}

AssetHandle asset_path_index_find(AssetSystem* s, const char* path, u32 path_hash, u32 raw) {
  u32 key = asset_path_key(path_hash, raw);
  u32 mask = s->path_index_mask;
  for (u32 i = key & mask;; i = (i + 1) & mask) {
    const AssetPathSlot* slot = &s->path_index[i];
    // An empty slot proves that the path is absent, because removal closes gaps and does not leave
    // markers. The half-empty table makes sure that such a slot is met.
    if (!slot->generation) return 0;
    if (slot->key != key) continue;
    AssetHandle h = ((u64)slot->generation << 32) | slot->slot;
    AssetEntry* e = asset_entry_locked(s, h);
    // Equal keys do not prove equal paths, so the entry's own raw flag and path text decide, and
    // the probe goes on past a collision.
    if (e && e->raw == raw && strcmp(e->path, path) == 0) return h;
  }
}

void asset_path_index_remove(AssetSystem* s, u32 key, AssetHandle handle) {
  u32 mask = s->path_index_mask;
  u32 hole = key & mask;
  for (;; hole = (hole + 1) & mask) {
    const AssetPathSlot* slot = &s->path_index[hole];
    if (!slot->generation) return;  // not present
    // Compares the whole handle and not the key, since two paths may share a key.
    if (slot->slot == (u32)handle && slot->generation == (u32)(handle >> 32)) break;
  }
  // Backward shift: pull later members of the probe run into the hole while their home does not
  // lie cyclically within (hole, slot].
  for (u32 i = (hole + 1) & mask; s->path_index[i].generation; i = (i + 1) & mask) {
    // Take a mask of 7, with slot 2 emptied. An item in slot 3 whose home is 3 stays, as it would
    // not be found ahead of its home. An item in slot 4 whose home is 2 moves to slot 2, and slot
    // 4 becomes the new hole. The second form of the test covers runs that wrap past the table's
    // end.
    u32 home = s->path_index[i].key & mask;
    b32 within = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (!within) {
      s->path_index[hole] = s->path_index[i];
      hole = i;
    }
  }
  // Clearing the final hole ends the probe run there; without it the last moved item would be in
  // the table twice.
  s->path_index[hole] = AssetPathSlot{0, 0, 0};
  s->path_index_count--;
}

// ---- accessors ------------------------------------------------------------------------------------

b32 asset_is_ready(AssetSystem* s, AssetHandle h) { return asset_get_state(s, h) == ASSET_STATE_READY; }

// A handle that no longer resolves gives ASSET_STATE_NONE, which sets it apart from a load that
// failed.
AssetState asset_get_state(AssetSystem* s, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  AssetState st = e ? (AssetState)e->state : ASSET_STATE_NONE;
  asset_system_unlock(s);
  return st;
}

// Null covers a stale handle as well as an asset that is still loading or has failed. The lock
// guards only the lookup; the caller's reference has to keep the data alive afterwards.
void* asset_get_data(AssetSystem* s, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  void* data = (e && e->state == ASSET_STATE_READY) ? e->data : nullptr;
  asset_system_unlock(s);
  return data;
}

AssetEntry* asset_get_entry(AssetSystem* s, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  asset_system_unlock(s);
  return e;
}

// Returns the entry's own string, not a copy. asset_release frees it with the entry, so use it
// while holding a reference.
const char* asset_get_path(AssetSystem* s, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  const char* path = e ? e->path : nullptr;
  asset_system_unlock(s);
  return path;
}

u32 asset_get_revision(AssetSystem* s, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  u32 revision = e ? e->revision : 0;
  asset_system_unlock(s);
  return revision;
}

// One step of the by-path lookup: the typed key first, then the raw one; READY entries only.
static AssetHandle lookup_ready(AssetSystem* s, const char* cooked) {
  // The hash is computed before the lock is taken. Both probes then share one hold, so the entry
  // cannot change between being found and having its state read.
  u32 hash = fnv1a32(cooked);
  asset_system_lock(s);
  AssetHandle found = 0;
  for (u32 raw = 0; raw < 2 && !found; raw++) {
    AssetHandle h = asset_path_index_find(s, cooked, hash, raw);
    AssetEntry* e = asset_entry_locked(s, h);
    if (e && e->state == ASSET_STATE_READY) found = h;
  }
  asset_system_unlock(s);
  return found;
}

static AssetHandle lookup_by_path(AssetSystem* s, const char* path) {
  if (!path) return 0;
  ScratchScope scratch;
  if (!scratch_begin(&scratch, nullptr, QN_KB(4), QN_KB(64))) return 0;
  Allocator a;
  arena_allocator(&a, scratch.arena);
  u32 unchecked = 0;
  // The first try takes the path as resolved with the unchecked flag; only if that finds nothing
  // ready is it resolved again without it. All strings live in the scratch arena and are gone
  // after scratch_end, which is harmless as only a handle is returned.
  char* mapped = asset_apply_source_handler(s, asset_resolve_path(s, path, &unchecked, &a), &a);
  AssetHandle h = lookup_ready(s, mapped);
  if (!h) h = lookup_ready(s, asset_apply_source_handler(s, asset_resolve_path(s, path, nullptr, &a), &a));
  scratch_end(&scratch);
  return h;
}

AssetHandle asset_get_handle_by_path(AssetSystem* s, const char* path) {
  AssetHandle h = lookup_by_path(s, path);
  // Also reached when the entry exists but is not ready yet, so the warning does not prove that
  // the path is wrong.
  if (!h) QN_LOG_WARN(ASSET_CATEGORY, "asset_get_handle_by_path: not found: %", path ? path : "");
  return h;
}

void* asset_get_data_by_path(AssetSystem* s, const char* path) {
  AssetHandle h = lookup_by_path(s, path);
  return h ? asset_get_data(s, h) : nullptr;
}

// Returns the data a reference leads to, by its handle if a fixup has written one and by path
// otherwise. Both ways assert instead of returning null quietly, so the caller must wait until the
// asset is ready.
void* asset_ref_data(AssetSystem* s, const BlobAssetRef* ref) {
  AssetHandle h;
  // Copied out bytewise because the handle in a blob is written as two u32 halves.
  memcpy(&h, &ref->handle, sizeof h);
  const char* path = asset_ref_path(ref);
  // The upper half is the generation; zero there means that no handle was stored.
  if ((u32)(h >> 32)) {
    asset_system_lock(s);
    AssetEntry* e = asset_entry_locked(s, h);
    void* data = e ? e->data : nullptr;
    asset_system_unlock(s);
    QN_ASSERT_MSG(e, "blob asset handle pointed to a invalid entry: %", path);
    QN_ASSERT_MSG(data,
                  "blob asset handle has invalid data, make sure asset_is_ready is true before calling this function: %",
                  path);
    return data;
  }
  AssetHandle found = lookup_by_path(s, path);
  QN_ASSERT_MSG(found, "could not find asset entry for blob path: %", path);
  void* data = asset_get_data(s, found);
  QN_ASSERT_MSG(data,
                "blob asset handle has invalid data, make sure asset_isready is true before calling this function: %",
                path);
  return data;
}

// Gives the raw blob with its size, where asset_ref_data gives the pointer made by the fixup. A
// handle that does not resolve asserts, but a path that is not found yields null and size 0.
void* asset_ref_bytes(AssetSystem* s, const BlobAssetRef* ref, u32* out_size) {
  AssetHandle h;
  memcpy(&h, &ref->handle, sizeof h);
  if (!(u32)(h >> 32)) h = lookup_by_path(s, asset_ref_path(ref));
  else {
    asset_system_lock(s);
    b32 live = asset_entry_locked(s, h) != nullptr;
    asset_system_unlock(s);
    QN_ASSERT_MSG(live, "BlobAssetRef handle invalid");
  }
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  void* bytes = e ? e->bytes : nullptr;
  u32 size = e ? e->size : 0;
  asset_system_unlock(s);
  if (out_size) *out_size = size;
  return bytes;
}

// ---- the queue --------------------------------------------------------------------------------

static b32 queue_before(const AssetQueueItem& a, const AssetQueueItem& b) {
  // Higher priority first, then the older push. Subtracting and reading the sign keeps the order
  // across a wrap of the 32-bit counter: 0xFFFFFFFF - 0 reads as -1, so the item pushed just
  // before the wrap still comes first.
  return a.priority > b.priority || (a.priority == b.priority && (i32)(a.sequence - b.sequence) < 0);
}

u32 asset_queue_count(const AssetSystem* s) { return s->queue.count + s->queue_run.count - s->queue_run_head; }

// The queue has two parts: a run already in order, read from queue_run_head, and a binary heap for
// items that did not fit at the run's end. The best item is the better of the two fronts. The
// pointer is valid until the next push or pop.
const AssetQueueItem* asset_queue_best(const AssetSystem* s) {
  const AssetQueueItem* run = s->queue_run_head < s->queue_run.count ? &s->queue_run.items[s->queue_run_head] : nullptr;
  const AssetQueueItem* heap = s->queue.count ? &s->queue.items[0] : nullptr;
  if (!run) return heap;
  if (!heap) return run;
  return queue_before(*heap, *run) ? heap : run;
}

// Appends to the run when the item comes after its last (every item pushed later has a higher
// sequence, so a priority no higher than the last's is enough).
static b32 queue_run_append(AssetSystem* s, const AssetQueueItem& item) {
  AssetList<AssetQueueItem>* run = &s->queue_run;
  // Once everything has been taken, the run starts again at the front, and an item of any priority
  // may begin it.
  if (s->queue_run_head == run->count) {
    run->count = 0;
    s->queue_run_head = 0;
  } else if (item.priority > run->items[run->count - 1].priority) {
    return 0;
  }
  // Reuses the space of items already taken before the list has to grow, by sliding the rest to
  // the front.
  if (run->count == run->capacity && s->queue_run_head > 0) {
    u32 n = run->count - s->queue_run_head;
    memmove((void*)run->items, (const void*)&run->items[s->queue_run_head], (u64)n * sizeof(AssetQueueItem));
    run->count = n;
    s->queue_run_head = 0;
  }
  asset_list_push(run, &s->allocator, item);
  return 1;
}

// Requests of equal or falling priority go to the run without any sifting. With 5, 5, 2 in the
// run, another 2 is appended, while a 4 goes into the heap and climbs past each parent it should
// precede.
void asset_queue_push(AssetSystem* s, AssetHandle h, i32 priority) {
  AssetQueueItem item{priority, s->sequence++, h};
  if (queue_run_append(s, item)) return;
  asset_list_push(&s->queue, &s->allocator, item);
  AssetQueueItem* q = s->queue.items;
  u32 i = s->queue.count - 1;
  while (i > 0) {
    u32 parent = (i - 1) / 2;
    if (!queue_before(q[i], q[parent])) break;
    AssetQueueItem t = q[i];
    q[i] = q[parent];
    q[parent] = t;
    i = parent;
  }
}

static AssetQueueItem queue_take_root(AssetSystem* s) {
  AssetQueueItem* q = s->queue.items;
  AssetQueueItem top = q[0];
  // The last item fills the root and sinks until neither child should come before it. With one
  // item it is copied onto itself, the count drops to 0, and the loop ends on its first round.
  q[0] = q[--s->queue.count];
  u32 n = s->queue.count, i = 0;
  for (;;) {
    u32 best = i, l = 2 * i + 1, r = l + 1;
    if (l < n && queue_before(q[l], q[best])) best = l;
    if (r < n && queue_before(q[r], q[best])) best = r;
    if (best == i) break;
    AssetQueueItem t = q[i];
    q[i] = q[best];
    q[best] = t;
    i = best;
  }
  return top;
}

static AssetQueueItem queue_take_best(AssetSystem* s) {
  // Needs a queue that is not empty; asset_queue_pop checks the count first. With nothing queued
  // the run would be read past its end.
  const AssetQueueItem* best = asset_queue_best(s);
  if (best == &s->queue.items[0] && s->queue.count) return queue_take_root(s);
  return s->queue_run.items[s->queue_run_head++];
}

AssetHandle asset_queue_pop(AssetSystem* s, AssetEntry** out_entry) {
  while (asset_queue_count(s)) {
    AssetQueueItem item = queue_take_best(s);
    AssetEntry* e = asset_entry_locked(s, item.handle);
    // Items are never searched for and removed when an entry changes; outdated ones are dropped
    // here. An entry queued at 1 and raised to 5 has two items: the one with 5 matches, the one
    // with 1 does not. The caller has to move the entry out of QUEUED before it lets go of the
    // lock.
    if (e && e->state == ASSET_STATE_QUEUED && e->priority == item.priority) {
      if (out_entry) *out_entry = e;
      return item.handle;
    }
  }
  if (out_entry) *out_entry = nullptr;
  return 0;
}

// Raises an entry and all it depends on, so that a wanted asset is not held up by dependencies
// queued lower. Priorities only go up.
void asset_raise_priority(AssetSystem* s, AssetHandle h, i32 priority) {
  AssetEntry* e = asset_entry_locked(s, h);
  if (!e || e->priority >= priority) return;
  if (e->state == ASSET_STATE_READY || e->state == ASSET_STATE_FAILED) return;
  // Set before the recursion: a cycle of dependencies comes back to an entry that already has this
  // priority and stops at the first test.
  e->priority = priority;
  // The old item stays in the queue and is discarded later by asset_queue_pop, as its priority no
  // longer matches.
  if (e->state == ASSET_STATE_QUEUED) asset_queue_push(s, h, priority);
  e = asset_entry_locked(s, h);  // the push may not move entries, but stay safe
  for (u32 i = 0; e && i < e->dependency_count; i++) {
    asset_raise_priority(s, e->dependencies[i], priority);
    e = asset_entry_locked(s, h);
  }
}

// ---- requests ---------------------------------------------------------------------------------

void asset_wake_sleepers(AssetSystem* s) {
  if (s->waiters > 0) os_cond_wake_all(s->work_cond);
}

// Turns a request into the facts that asset_add_entry needs: resolved path, hash, memory source
// and compression. The key's path belongs to scratch, so the key must not outlive that memory.
AssetLoadKey asset_make_load_key(AssetSystem* s, const char* path, const char* type_name, u32 raw, u32 compressed,
                                 u64 type_hash, u32 dependency_mode, Allocator* scratch) {
  AssetLoadKey key{};
  key.raw = raw;
  key.compressed = compressed;
  if (raw || dependency_mode) {
    u32 unchecked = 0;
    key.path = asset_resolve_path(s, path, dependency_mode ? &unchecked : nullptr, scratch);
    key.unchecked = unchecked;
    if (!raw) key.path = asset_apply_source_handler(s, key.path, scratch);
  } else if (__atomic_load_n(&s->catalog_ready, __ATOMIC_ACQUIRE)) {
    u32 unchecked = 0;
    char* p = asset_apply_source_handler(s, asset_resolve_path(s, path, &unchecked, scratch), scratch);
    // A path the catalog lists keeps the hash the lookup made.
    u64 len = strlen(p);
    u32 hash = fnv1a32_bytes(p, len);
    // If the catalog lists the resolved path, nothing more needs to be looked up. Otherwise the
    // path is resolved again exactly as it would be without a catalog.
    if (asset_catalog_find_hashed(s, p, len, hash) >= 0) {
      key.path = p;
      key.path_hash = hash;
    } else {
      key.path = asset_apply_source_handler(s, asset_resolve_path(s, path, nullptr, scratch), scratch);
    }
  } else {
    key.path = asset_apply_source_handler(s, asset_resolve_path(s, path, nullptr, scratch), scratch);
  }
  if (!key.path_hash) key.path_hash = fnv1a32(key.path);
  for (u32 i = 0; i < s->memory_sources.count; i++)
    if (s->memory_sources.items[i].path_hash == key.path_hash) {
      key.memory_source = &s->memory_sources.items[i];
      break;
    }
  u64 named = type_name ? fnv1a32(type_name) : 0;
  if (!key.compressed) {
    // type_hash serves only this look at the compressed mark, and only when no name was given. The
    // key's own type comes from type_name alone and is zero without one.
    u64 consult = type_name ? named : type_hash;
    const AssetTypeEntry* t = consult ? asset_find_type(s, consult) : nullptr;
    if (t && t->compressed) key.compressed = 1;
  }
  key.type_hash = named;
  return key;
}

static void append_callback(AssetSystem* s, AssetEntry* e, AssetReadyFn fn, void* user) {
  AssetCallbackNode* node = (AssetCallbackNode*)asset_alloc(&s->allocator, sizeof(AssetCallbackNode));
  node->on_ready = fn;
  node->user = user;
  if (e->callbacks_tail) e->callbacks_tail->next = node;
  else e->callbacks_head = node;
  // Adding at the tail keeps the callbacks in the order in which they were requested.
  e->callbacks_tail = node;
}

// Finds or creates the entry for a path and takes one reference either way. The caller holds the
// system lock. A repeated request keeps the entry's first type and source, and can only raise its
// priority.
AssetHandle asset_add_entry(AssetSystem* s, const AssetLoadKey* key, AssetReadyFn on_ready, void* user, i32 priority,
                            u32* out_created, u32* out_callback_queued) {
  if (out_created) *out_created = 0;
  if (out_callback_queued) *out_callback_queued = 0;
  AssetHandle h = asset_path_index_find(s, key->path, key->path_hash, key->raw);
  if (h) {
    asset_raise_priority(s, h, priority);
    AssetEntry* e = asset_entry_locked(s, h);
    e->ref_count++;
    // A finished entry queues no callback, since its list will not be run again.
    // out_callback_queued stays 0, which tells asset_request_ex to look at the state itself.
    if (on_ready && e->state != ASSET_STATE_READY && e->state != ASSET_STATE_FAILED) {
      append_callback(s, e, on_ready, user);
      if (out_callback_queued) *out_callback_queued = 1;
    }
    return h;
  }
  AssetEntry rec{};
  rec.state = ASSET_STATE_QUEUED;
  rec.path = asset_strdup(&s->allocator, key->path);
  rec.path_hash = key->path_hash;
  if (key->memory_source) {
    rec.memory_bytes = key->memory_source->data;
    rec.memory_size = key->memory_source->size;
    rec.memory_compressed = key->memory_source->compressed;
  } else {
    for (u32 i = 0; i < s->pending_memory_sources.count; i++) {
      AssetMemorySource* m = &s->pending_memory_sources.items[i];
      if (m->path_hash == key->path_hash && m->path && strcmp(m->path, key->path) == 0) {
        rec.memory_bytes = m->data;
        rec.memory_size = m->size;
        rec.memory_compressed = m->compressed;
        // The pending source leaves its list and its data now belongs to the entry, to be freed in
        // asset_release. Data from s->memory_sources is only borrowed and does not get this mark.
        rec.memory_owned = 1;
        asset_free(&s->allocator, m->path);
        asset_list_remove_swap(&s->pending_memory_sources, i);
        break;
      }
    }
  }
  rec.type_hash = key->type_hash;
  rec.raw = key->raw;
  rec.compressed = key->compressed;
  rec.ref_count = 1;
  rec.priority = priority;
  rec.order = s->entries_made++;
  h = handle_array_add(&s->entries, rec);
  // Attached after the add, because the callback list has to hang on the stored entry and not on
  // the local rec.
  if (on_ready) {
    append_callback(s, asset_entry_locked(s, h), on_ready, user);
    if (out_callback_queued) *out_callback_queued = 1;
  }
  asset_path_index_insert(s, asset_path_key(key->path_hash, key->raw), h);
  asset_queue_push(s, h, priority);
  if (out_created) *out_created = 1;
  return h;
}

AssetHandle asset_request_ex(AssetSystem* s, const AssetRequestDesc* desc, u32 raw) {
  if (!s || !desc) return 0;
  ScratchScope scratch;
  if (!scratch_begin(&scratch, nullptr, QN_KB(4), QN_KB(64))) return 0;
  Allocator a;
  arena_allocator(&a, scratch.arena);
  // Resolving the path is done before the lock is taken, so it does not hold up other threads.
  AssetLoadKey key = asset_make_load_key(s, desc->path ? desc->path : "", desc->type_name, raw, 0, 0, 0, &a);
  asset_system_lock(s);
  u32 created = 0, queued = 0;
  AssetHandle h = asset_add_entry(s, &key, desc->on_ready, desc->user, desc->priority, &created, &queued);
  if (created) asset_wake_sleepers(s);
  AssetReadyEvent ev{h, nullptr, 0, desc->user};
  b32 call_now = 0;
  // Covers an asset that was ready before the request. One that has already failed gets no
  // callback, so the caller has to ask for its state.
  if (desc->on_ready && !queued) {
    AssetEntry* e = asset_entry_locked(s, h);
    if (e && e->state == ASSET_STATE_READY) {
      call_now = 1;
      ev.data = e->data;
      ev.size = e->size;
    }
  }
  asset_system_unlock(s);
  // Called without the lock, which lets the callback itself use functions here that take it. It
  // runs on the requesting thread, before asset_request returns.
  if (call_now) desc->on_ready(&ev);
  scratch_end(&scratch);
  return h;
}

AssetHandle asset_request(AssetSystem* s, const AssetRequestDesc* desc) { return asset_request_ex(s, desc, 0); }

// Gives each dependency of a loaded asset a handle and a reference, and returns how many have none
// yet. Dependencies inherit the parent's priority. A path listed twice takes two references,
// matching asset_release, which releases the list item by item. out_created is only ever set to 1,
// so the caller clears it first. Runs under the lock.
u32 asset_link_dependencies(AssetSystem* s, AssetLoadResult* r, u32* out_created) {
  AssetEntry* parent = asset_entry_locked(s, r->handle);
  i32 p = parent ? parent->priority : 0;
  u32 unresolved = 0;
  for (u32 i = 0; i < r->dependency_count; i++) {
    AssetLoadKey* k = &r->keys[i];
    // An unchecked path is linked if an entry for it exists but does not create one; it is counted
    // so that the caller can resolve it properly.
    if (k->unchecked) {
      AssetHandle h = asset_path_index_find(s, k->path, k->path_hash, k->raw);
      if (h) {
        asset_raise_priority(s, h, p);
        asset_entry_locked(s, h)->ref_count++;
        r->dependency_handles[i] = h;
      } else {
        unresolved++;
      }
    } else {
      u32 created = 0;
      r->dependency_handles[i] = asset_add_entry(s, k, nullptr, nullptr, p, &created, nullptr);
      if (created && out_created) *out_created = 1;
    }
  }
  return unresolved;
}

// ---- release ---------------------------------------------------------------------------------

void asset_release(AssetSystem* s, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  // An entry with a count of 0 is already being removed by another call that has dropped the lock,
  // so this one must leave it alone.
  if (!e || e->ref_count == 0) {
    asset_system_unlock(s);
    return;
  }
  if (e->ref_count > 1) {
    e->ref_count--;
    asset_system_unlock(s);
    return;
  }
  // Taken out of the index first, so that a request for the same path during the removal makes a
  // new entry and does not revive this one.
  asset_path_index_remove(s, asset_path_key(e->path_hash, e->raw), h);
  // A lane's slot may hold it: the lanes' next cancel passes look for it.
  if (e->state == ASSET_STATE_LOADING)
    __atomic_store_n(&s->released_loading, s->released_loading + 1, __ATOMIC_RELEASE);
  e->ref_count = 0;
  u64 type_hash = e->type_hash;
  u32 dep_count = e->dependency_count;
  AssetHandle* deps = e->dependencies;
  b32 unloader = 0;
  for (u32 i = 0; i < s->unloaders.count && !unloader; i++) unloader = s->unloaders.items[i].type_hash == type_hash;
  // Unloaders and the releases of dependencies run without the lock; an entry with neither is
  // removed in this same hold.
  if (unloader || dep_count) {
    asset_system_unlock(s);
    for (u32 i = 0; i < s->unloaders.count; i++)
      if (s->unloaders.items[i].type_hash == type_hash)
        s->unloaders.items[i].callback(s, h, s->unloaders.items[i].user);
    // Each dependency gives back the reference taken when it was linked, and may go the same way
    // in turn. The list itself is freed only afterwards.
    for (u32 i = 0; i < dep_count; i++) asset_release(s, deps[i]);
    asset_system_lock(s);
    // Looked up again, as other threads may have added or removed entries while the lock was free.
    e = asset_entry_locked(s, h);
    QN_ASSERT_MSG(e, "asset release: entry % vanished while being removed", h);
  }
  asset_free(&s->allocator, e->dependencies);
  for (AssetCallbackNode* n = e->callbacks_head; n;) {
    AssetCallbackNode* next = n->next;
    asset_free(&s->allocator, n);
    n = next;
  }
  if (e->bytes) {
    // Memory has to go back to the heap it came from: owner 3 means lane 2, and 0 means the
    // system's allocator.
    Allocator* owner = e->owner ? &s->lanes[e->owner - 1].allocator : &s->allocator;
    asset_free(owner, e->bytes);
    __atomic_fetch_sub(&s->bytes_resident, (u64)e->size, __ATOMIC_RELAXED);
  }
  // bytes may be the very block that was handed in as the memory source. It was freed just above
  // in that case, and the comparison prevents a second free.
  if (e->memory_owned && e->memory_bytes && e->memory_bytes != e->bytes) asset_free(&s->allocator, e->memory_bytes);
  asset_free(&s->allocator, e->path);
  // Queue items that still hold this handle are left behind; asset_queue_pop drops them once the
  // handle no longer resolves.
  handle_array_remove(&s->entries, h);
  asset_system_unlock(s);
}

// Several unloaders may share a type, and asset_release calls all of them in the order of
// registration. The returned index is the position in the list.
u32 asset_register_unloader(AssetSystem* s, u64 type_hash, AssetUnloadFn callback, void* user) {
  asset_list_push(&s->unloaders, &s->allocator, AssetUnloader{type_hash, callback, user});
  return s->unloaders.count - 1;
}

// Replaces the routines of the first entry with this hash, the same one asset_find_type returns,
// and leaves its layout and compressed mark alone. A null fixup becomes the plain one; null
// dependencies mean none. Returns 0 if the type is not registered, so register the types first.
b32 asset_set_type_routines(AssetSystem* s, u64 type_hash, AssetFixupFn fixup, AssetDependenciesFn dependencies) {
  for (u32 i = 0; i < s->types.count; i++) {
    AssetTypeEntry* t = &s->types.items[i];
    if (t->type_hash != type_hash) continue;
    t->fixup = fixup ? fixup : asset_fixup_plain;
    t->dependencies = dependencies;
    return 1;
  }
  return 0;
}

u32 asset_register_change_listener(AssetSystem* s, u64 type_hash, AssetChangeFn callback, void* user) {
  asset_list_push(&s->change_listeners, &s->allocator, AssetChangeListener{type_hash, callback, user});
  return s->change_listeners.count - 1;
}

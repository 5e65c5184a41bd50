// The asset system: source paths become loaded, checked, fixed-up typed blobs handed out by
// 64-bit generational handles. One system per program; any lane requests, every lane loads in
// the frame's asset step, and the ready step binds dependencies and fires callbacks.
#pragma once

#include "base/base.h"
#include "lib/blob_asset.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/task_queue.h"
#include "os/os.h"

struct TlsfHeap;
struct OsMutex;
struct OsCondVar;
struct OsFileRead;
struct ZstdDecoder;
struct OsFileData;
struct TypeDesc;

// ---- engine start and end -------------------------------------------------------------------

// Registers the engine's reflection type table; main thread, before the app's types.
void engine_register_types();
void asset_loaders_init();
void asset_loaders_shutdown();

// Where the system registers itself so the shell can find it ("AssetSystem"). The shell installs
// its registry writer before the game creates the system; without one nothing is registered.
typedef void (*AssetSystemRegisterFn)(const char* name, void* record);
void asset_set_system_registrar(AssetSystemRegisterFn fn);

// ---- handles and states ---------------------------------------------------------------------

typedef u64 AssetHandle;

enum AssetState : u32 {
  ASSET_STATE_NONE = 0,  // stale handle
  ASSET_STATE_QUEUED = 1,
  ASSET_STATE_LOADING = 2,
  ASSET_STATE_WAITING = 3,
  ASSET_STATE_READY = 4,
  ASSET_STATE_FAILED = 5,
  ASSET_STATE_DEFERRED = 6,
};

#define ASSET_RAW_KEY_XOR 0x9E3779B9u
#define ASSET_URGENT_PRIORITY 1000000
#define ASSET_MAX_LANES 254u

struct AssetSystem;

// ---- HTTP client interface --------------------------------------------------------------------
// The load road fetches through this table; the platform's client is installed by the shell
// once it exists. Without a client no fetch can start and such a load fails.

struct AssetHttpRequest;
struct AssetHttpClient {
  AssetHttpRequest* (*get)(void* context, const char* url);                   // null: cannot start
  u32 (*poll)(void* context, AssetHttpRequest* request);  // OS_REQUEST_PENDING, _DONE or _FAILED
  i32 (*status)(void* context, AssetHttpRequest* request);                    // -1 while not done
  // Copies the body into the allocator (16-byte aligned) and releases the request.
  b32 (*take_body)(void* context, AssetHttpRequest* request, OsFileData* out, Allocator* allocator);
  void (*release)(void* context, AssetHttpRequest* request);
  void* context;
};
void asset_set_http_client(const AssetHttpClient* client);  // null: none
// Fetches through the platform's HTTP client (os_http_*); asset_loaders_init installs it. A
// fetch takes at most ASSET_HTTP_MAX_BODY bytes: a larger answer is refused as it arrives.
void asset_use_platform_http();
// The largest body an asset fetch takes: far above any cooked file, and within the scratch
// memory a lane loads into, which would refuse it anyway.
#define ASSET_HTTP_MAX_BODY QN_MB(256)

// ---- records ------------------------------------------------------------------------------------

struct AssetSystemCreateDesc {
  u64 reserve_size;       // system heap, default 64 MiB
  u64 lane_reserve_size;  // each lane's file heap, default 256 MiB
  u64 commit_size;        // initial commit of every heap, default 4 MiB
  u32 loads_per_lane;     // default 64
  const char* http_base;
  u32 http_only;
  u32 audio_dependencies_nonblocking;
  u32 bare;
  u32 no_source_handlers;
};

struct AssetReadyEvent {
  AssetHandle handle;
  void* data;
  u32 size;
  void* user;
};
typedef void (*AssetReadyFn)(const AssetReadyEvent* event);

struct AssetRequestDesc {
  const char* path;
  AssetReadyFn on_ready;
  const char* type_name;
  void* user;
  i32 reserved;
  i32 priority;
};

struct AssetCallbackNode {
  AssetReadyFn on_ready;
  void* user;
  AssetCallbackNode* next;
};

struct AssetEntry {
  i32 state;
  char* path;
  u32 path_hash;
  void* data;
  void* bytes;
  u32 size;
  u8 owner;  // 0 system heap, n lane n - 1's file heap
  void* memory_bytes;
  u32 memory_size;
  u32 memory_compressed;
  u32 memory_owned;
  u64 type_hash;
  u32 dependency_count;
  AssetHandle* dependencies;
  u32 dependencies_ready;
  AssetCallbackNode* callbacks_head;
  AssetCallbackNode* callbacks_tail;
  u32 raw;
  u32 compressed;
  u32 ref_count;
  i32 priority;
  u32 revision;
  u32 order;  // creation order: requests in the order they were made, then dependencies as found
};

struct AssetDependency {
  const char* path;
  u32 raw;
  u64 type_hash;
  u32 compressed;
};
static_assert(sizeof(AssetDependency) == 32, "dependency entries are 32 bytes");

struct AssetDependencyList {
  AssetDependency* items;
  u32 count;
};

struct AssetFixupArgs {
  void* bytes;
  u32 size;
  void* base;
  const char* path;
  u32 path_hash;
  u64 type_hash;
  const AssetHandle* dependencies;
  u32 dependency_count;
  AssetSystem* system;
  Allocator* allocator;
};

typedef void* (*AssetFixupFn)(const AssetFixupArgs* args);
typedef AssetDependencyList* (*AssetDependenciesFn)(AssetDependencyList* out, const void* bytes, u32 size,
                                                   u32 no_local_files, Allocator* scratch);

struct AssetTypeEntry {
  u64 type_hash;
  AssetFixupFn fixup;
  AssetDependenciesFn dependencies;
  u32 compressed;
  const TypeDesc* layout;  // what blob_validate checks a loaded blob of this type against
};

typedef char* (*AssetPathBuilderFn)(const char* path, Allocator* allocator);
struct AssetSourceHandler {
  const char* extension;
  AssetPathBuilderFn build;
};

typedef void (*AssetUnloadFn)(AssetSystem* system, AssetHandle handle, void* user);
typedef void (*AssetChangeFn)(AssetSystem* system, AssetHandle handle, i32 phase, void* user);
struct AssetUnloader {
  u64 type_hash;
  AssetUnloadFn callback;
  void* user;
};
struct AssetChangeListener {
  u64 type_hash;
  AssetChangeFn callback;
  void* user;
};

struct AssetMemorySource {
  u32 path_hash;
  char* path;
  void* data;
  u32 size;
  u32 compressed;
};

struct AssetSourceRoot {
  const char* mount;
  const char* directory;
};

struct AssetLoadKey {
  char* path;
  u32 path_hash;
  u32 raw;
  u32 compressed;
  u64 type_hash;
  AssetMemorySource* memory_source;
  u32 unchecked;
};

struct AssetQueueItem {
  i32 priority;
  u32 sequence;
  AssetHandle handle;
};

struct AssetPathSlot {
  u32 key;
  u32 slot;
  u32 generation;  // 0: empty
};

// Paths up to this length (with the terminator) travel in the slot itself.
#define ASSET_SLOT_INLINE_PATH 160u

struct AssetLoadSlot {
  AssetHandle handle;
  const char* path;  // path_inline, or a copy in the lane's heap when longer
  u32 path_hash;
  void* memory_bytes;
  u32 memory_size;
  u32 memory_owned;
  u32 memory_compressed;
  u32 raw;
  u32 compressed;
  u32 start_failed;
  u32 is_http;
  u32 cancelled;
  u32 urgent;
  u32 order;  // the entry's order: its result's place in the ready step
  // Who finishes the slot's read (atomic): 0 nobody yet, 1 a lane is at it, 2 another lane has
  // finished it (its result is in that lane's list) and the owner only removes the slot.
  u32 claim;
  u32 removed;  // finished or dropped in this poll: leaves the array when the poll ends
  OsFileRead* read;
  AssetHttpRequest* http;
  char path_inline[ASSET_SLOT_INLINE_PATH];
};

struct AssetLoadResult {
  AssetHandle handle;
  void* bytes;
  u32 size;
  void* data;
  u64 type_hash;
  AssetDependencyList dependency_list;
  AssetLoadKey* keys;
  u32 dependency_count;
  AssetHandle* dependency_handles;
  u32 ok;
  u32 has_dependencies;
  u32 copy_to_system_heap;
  u8 owner;
  u32 order;  // the entry's order
};

// Each lane's buffer for compressed file bytes on their way to decoding (AssetLane.staging).
#define ASSET_LANE_STAGING_SIZE QN_KB(256)

struct AssetLane {
  TlsfHeap* file_heap;
  Allocator tlsf;
  // Guards the file heap, and the slot array while it changes shape (a slot added or removed) and
  // while another lane looks through it for a read to finish.
  OsMutex* heap_lock;
  LockedAllocator locked;
  Allocator allocator;  // any thread may allocate from and free into the lane's heap
  // What the lane's file reads allocate with: the heap of the lane that runs the read (this lane's
  // when a reader thread runs it, or when that heap is full), so that a heap is mostly used by
  // one processor. Its frees go to whichever lane heap holds the block.
  Allocator read_allocator;
  // What the lane's compressed file reads allocate with: their bytes live only until decoded, so
  // they go to a buffer the lane reuses (its cache lines stay warm, and no heap block is split and
  // freed for them); a file that does not fit goes to the heaps as above. staging_word (atomic)
  // holds the blocks still out in its high half and the next free offset in its low half: the
  // offset starts again from 0 whenever no block is out.
  Allocator staging_allocator;
  u8* staging;
  u32 staging_size;
  u64 staging_word;
  AssetSystem* system;
  u32 index;
  u64 reserve;
  AssetLoadSlot* slots;
  u32 slots_used;
  u32 http_in_flight;
  u32 released_seen;  // released_loading as the lane's last cancel pass found it
  // The lane's zstd context, made in the system heap on first use and kept across files; decoder_busy
  // (atomic) is 1 while a decode holds it.
  ZstdDecoder* decoder;
  u32 decoder_busy;
  // Raised by each of the lane's file reads when it ends, and when another lane has finished one
  // of its slots: the lane sleeps until any of them has.
  OsReadSignal signal;
  // Reads of the lane's slots that have ended and been finished or dropped, by any lane (atomic):
  // while it equals the signal's count no read of the lane is done and waiting.
  u32 consumed;
};

// Where a lane's load task left its results for the ready step, and the scratch they live in.
struct AssetFinished {
  AssetLoadResult* results;
  u32 count;
  Arena* scratch;
  TempScope scope;
};

template <typename T>
struct AssetList {
  T* items;
  u32 count;
  u32 capacity;
};

struct AssetLaneJob {
  AssetSystem* system;
  u32 lane;
};

struct AssetSystem {
  TlsfHeap* heap;
  Allocator allocator;
  u64 reserve_size;
  u64 lane_reserve_size;
  u64 commit_size;

  HandleArray<AssetEntry> entries;
  AssetList<AssetTypeEntry> types;
  // An open-addressed index over the first types_indexed types (slot = index + 1, 0 empty), built
  // once the system's types are registered; types added later are found by a scan past them.
  u8 type_slots[64];
  u32 types_indexed;
  AssetList<AssetSourceHandler> source_handlers;
  AssetList<AssetUnloader> unloaders;
  AssetList<AssetChangeListener> change_listeners;
  AssetList<AssetMemorySource> memory_sources;
  AssetList<AssetMemorySource> pending_memory_sources;

  // The queue is a binary heap beside a run: items pushed in taking order (a priority no higher
  // than the run's last, hence behind it) are appended to the run instead of the heap, so that
  // requests of one priority, the common case, push and pop in constant time. The best item is
  // the better of the run's first and the heap's root; asset_queue_count and asset_queue_best
  // see both.
  AssetList<AssetQueueItem> queue;
  AssetList<AssetQueueItem> queue_run;
  u32 queue_run_head;
  u32 sequence;
  u32 entries_made;  // entries created so far, under lock: each entry's order
  AssetList<AssetHandle> waiting;
  AssetList<AssetHandle> deferred;

  AssetPathSlot* path_index;
  u32 path_index_mask;
  u32 path_index_count;

  AssetLane* lanes;
  u32 lane_count;
  u32 loads_per_lane;
  i32 loads_in_flight;
  i32 http_in_flight;
  i32 waiters;
  OsCondVar* work_cond;

  char* http_base;
  u32 http_only;
  u32 audio_dependencies_nonblocking;

  MCRTaskQueue task_queue;
  // Arrivals of lanes at asset steps so far (atomic): every step adds lane_count.
  u64 lane_arrivals;
  // The next asset lane whose loads a lane that comes early starts before the lanes meet, as
  // (arrival count at which every lane is in) x 256 + lane; another step's count reads as lane 0
  // (atomic).
  u64 prestart_next;
  // Lanes starting loads before the lanes meet (atomic).
  u32 prestarting;
  // 1 while the step has no load budget: the lanes run the queued reads of their slots themselves
  // with one reader thread woken beside several of them, and starting one wakes no other (atomic).
  u32 lanes_run_reads;
  // Entries released while a lane was loading them, so far (written under lock, read atomically):
  // a lane's cancel pass has a stale slot to look for only when this moved since its last pass.
  u32 released_loading;
  AssetLaneJob* jobs;
  OsMutex* lock;
  AssetFinished* finished;

  // Catalog.
  AssetHandle catalog_handle;
  u32 catalog_ready;  // read and written atomically
  u32 catalog_refused;  // the loaded catalog is not one: the run goes on without it
  const void* catalog;
  const void* catalog_entries;  // the catalog's rows, checked when it was built
  u32* catalog_hashes;
  u64* catalog_type_ids;
  u32* catalog_rows;
  u32 catalog_mask;
  AssetSourceRoot* source_roots;
  u32 source_root_count;

  // Budgets: nothing sets them; 0 disables each.
  f32 load_budget_ms;
  u64 load_budget_bytes;
  f32 ready_budget_ms;

  // Statistics (the u64 counters are updated atomically).
  u64 bytes_loaded_total;
  u64 bytes_resident;
  u64 bytes_loaded_frame;
  u32 loads_cancelled;
  f32 ready_last_ms;
  u32 ready_count;
  u32 ready_overrun_count;
  u32 ready_over_budget;
};

// ---- system and accessors --------------------------------------------------------------------

AssetSystem* asset_system_create(const AssetSystemCreateDesc* desc);
// Ends a system a game start made: loads in flight are closed, then its heaps, locks and lane
// heaps go. Null is ignored. Main thread, with no asset step running.
void asset_system_destroy(AssetSystem* system);
// Queued heap items, waiting and deferred entries, loads and HTTP requests in flight: any not 0
// means loading is pending (what the shell's fixed time step waits on).
u32 asset_pending_work(AssetSystem* system);

b32 asset_is_ready(AssetSystem* system, AssetHandle handle);
AssetState asset_get_state(AssetSystem* system, AssetHandle handle);
void* asset_get_data(AssetSystem* system, AssetHandle handle);
AssetEntry* asset_get_entry(AssetSystem* system, AssetHandle handle);
const char* asset_get_path(AssetSystem* system, AssetHandle handle);
u32 asset_get_revision(AssetSystem* system, AssetHandle handle);
AssetHandle asset_get_handle_by_path(AssetSystem* system, const char* path);
void* asset_get_data_by_path(AssetSystem* system, const char* path);
void* asset_ref_data(AssetSystem* system, const BlobAssetRef* ref);
void* asset_ref_bytes(AssetSystem* system, const BlobAssetRef* ref, u32* out_size);

// ---- paths and catalog -------------------------------------------------------------------------

char* asset_resolve_path(AssetSystem* system, const char* path, u32* unchecked, Allocator* allocator);
char* asset_apply_source_handler(AssetSystem* system, const char* path, Allocator* allocator);
char* asset_resolve_file_path(AssetSystem* system, const char* path, Allocator* allocator);
void asset_register_source_handlers(AssetSystem* system);
void asset_add_source_handler(AssetSystem* system, const char* extension, AssetPathBuilderFn build);
char* asset_zst_path(const char* path, const char* suffix, Allocator* allocator);
i32 asset_catalog_find(AssetSystem* system, const char* cooked_path);
// The same for a path whose length and fnv1a32 hash the caller has at hand.
i32 asset_catalog_find_hashed(AssetSystem* system, const char* cooked_path, u64 length, u32 path_hash);
void asset_catalog_build(AssetSystem* system);
void asset_source_roots_load(AssetSystem* system, const char* project_file);
const char* texture_variant_name(u32 variant);
// 1 when a cooked path stays inside the install folder: relative, no ".." component, no drive.
b32 asset_path_is_safe(const char* path);

// ---- requests and the queue (the *_locked calls need the system's lock held) -------------------

// The system's lock, for callers of the calls below that need it held.
void asset_system_lock(AssetSystem* system);
void asset_system_unlock(AssetSystem* system);
AssetHandle asset_request(AssetSystem* system, const AssetRequestDesc* desc);
AssetHandle asset_request_ex(AssetSystem* system, const AssetRequestDesc* desc, u32 raw);
AssetLoadKey asset_make_load_key(AssetSystem* system, const char* path, const char* type_name, u32 raw,
                                 u32 compressed, u64 type_hash, u32 dependency_mode, Allocator* scratch);
AssetHandle asset_add_entry(AssetSystem* system, const AssetLoadKey* key, AssetReadyFn on_ready, void* user,
                            i32 priority, u32* out_created, u32* out_callback_queued);
void asset_raise_priority(AssetSystem* system, AssetHandle handle, i32 priority);
void asset_queue_push(AssetSystem* system, AssetHandle handle, i32 priority);
AssetHandle asset_queue_pop(AssetSystem* system, AssetEntry** out_entry);
// Queued items, stale ones included; the best of them, or null when none is queued.
u32 asset_queue_count(const AssetSystem* system);
const AssetQueueItem* asset_queue_best(const AssetSystem* system);
u32 asset_link_dependencies(AssetSystem* system, AssetLoadResult* result, u32* out_created);
AssetHandle asset_path_index_find(AssetSystem* system, const char* path, u32 path_hash, u32 raw);
void asset_path_index_insert(AssetSystem* system, u32 key, AssetHandle handle);
void asset_path_index_remove(AssetSystem* system, u32 key, AssetHandle handle);

// ---- the asset step ------------------------------------------------------------------------------

void asset_update(AssetSystem* system);
void asset_lane_load_job(AssetSystem* system, u32 lane);
u32 asset_load_start(AssetSystem* system, u32 lane, AssetLoadSlot* slot);
void asset_load_finish(AssetSystem* system, u32 lane, AssetLoadSlot* slot, Allocator* scratch,
                       AssetLoadResult* out);
void* asset_lane_alloc(AssetSystem* system, u32 lane, const char* path, u64 size);
// The lane whose file heap holds p; lane_count when none does.
u32 asset_lane_of(const AssetSystem* system, const void* p);
b32 asset_decode_zstd(AssetSystem* system, u32 lane, const char* path, const u8* bytes, u32 size,
                      Allocator* scratch, OsFileData* out);
void asset_check_header(AssetSystem* system, AssetHandle handle, const char* path, u32 path_hash, u32 raw,
                        u32 no_local_files, OsFileData bytes, u32 copy_to_system_heap, u8 owner,
                        u32 dependency_mode, Allocator* scratch, AssetLoadResult* out);

// ---- the ready step ----------------------------------------------------------------------------

f64 asset_ready_step(AssetSystem* system, u32 lane_count);
void asset_run_fixup(AssetSystem* system, AssetEntry* entry, AssetHandle handle);
void asset_fire_callbacks(AssetSystem* system, AssetEntry* entry, AssetHandle handle);

// ---- type registry ------------------------------------------------------------------------------

void asset_register_types(AssetSystem* system);
const AssetTypeEntry* asset_find_type(const AssetSystem* system, u64 type_hash);
// Gives a registered type the routines of the library that owns its records (the renderer's
// materials); a null fixup is the plain one. False when no such type is registered.
b32 asset_set_type_routines(AssetSystem* system, u64 type_hash, AssetFixupFn fixup, AssetDependenciesFn dependencies);
void* asset_fixup_plain(const AssetFixupArgs* args);
void* asset_fixup_first_dependency(const AssetFixupArgs* args);

// ---- release and listeners -----------------------------------------------------------------------

void asset_release(AssetSystem* system, AssetHandle handle);
u32 asset_register_unloader(AssetSystem* system, u64 type_hash, AssetUnloadFn callback, void* user);
u32 asset_register_change_listener(AssetSystem* system, u64 type_hash, AssetChangeFn callback, void* user);

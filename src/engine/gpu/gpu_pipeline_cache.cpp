// The pipeline cache: one driver blob per pipeline key, looked up when a pipeline is created,
// gathered from the run, and saved as one file ("vulkan.qna" in the user's pipeline_cache folder)
// that merges the loaded index with the run's entries.
#include <string.h>

#include "engine/gpu/gpu_pipeline_state_internal.h"
#include "lib/blob_asset.h"
#include "lib/checksum.h"

// Keeps driver pipeline cache blobs in two key-sorted sets: a read-only index loaded from disk and
// a growing array of what this run stored. Load has to come first, since it creates the lock,
// records the device identity and sets the path; lookup and store do nothing until the lock
// exists. A lookup tries the run's array and then the loaded index, and a save merges both into
// one file image. The lock guards the run's array, not the loaded index, which this code writes
// only during load.
static Allocator* heap() { return &g_gpu->heap_allocator; }

// ---- the pipeline cache -------------------------------------------------------------------------------------

// The first of the run's entries (sorted by key) whose key is not below key; the lock is held.
static u32 entry_at_or_after(u64 key) {
  // With keys 10, 20, 30, key 20 returns 1 and key 25 returns 2, the place where it would be
  // inserted. A key above all the others returns entry_count, so callers check the index before
  // reading the entry.
  u32 lo = 0, hi = g_pipe.entry_count;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (g_pipe.entries[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Returns null on a miss and then leaves *size untouched. The caller borrows the blob and must not
// free it.
const u8* gpu_pipeline_cache_lookup(u64 key, u32* size) {
  if (!g_pipe.cache_lock) return nullptr;
  os_mutex_lock(g_pipe.cache_lock);
  u32 lo = entry_at_or_after(key);
  if (lo < g_pipe.entry_count && g_pipe.entries[lo].key == key) {
    // The pointer stays valid after the unlock: a later store may move the entries array, but each
    // blob is its own allocation, which the array only points to.
    const u8* blob = g_pipe.entries[lo].blob;
    *size = g_pipe.entries[lo].size;
    os_mutex_unlock(g_pipe.cache_lock);
    return blob;
  }
  os_mutex_unlock(g_pipe.cache_lock);
  // The loaded block is a u64 count, then 16-byte records (u64 key, u32 offset, u32 size), then
  // the blobs. Record i therefore has its key at 8 + 16 * i, its offset at 16 + 16 * i and its
  // size at 20 + 16 * i.
  u64 l = 0, h = g_pipe.loaded_count;
  while (l < h) {
    u64 mid = (l + h) / 2;
    u64 k;
    memcpy(&k, g_pipe.loaded + 8 + 16 * mid, 8);
    if (k < key) l = mid + 1;
    else h = mid;
  }
  if (l < g_pipe.loaded_count) {
    u64 k;
    u32 off, sz;
    memcpy(&k, g_pipe.loaded + 8 + 16 * l, 8);
    memcpy(&off, g_pipe.loaded + 16 + 16 * l, 4);
    memcpy(&sz, g_pipe.loaded + 20 + 16 * l, 4);
    if (k == key) {
      *size = sz;
      // Offsets count from the start of the block, not from the start of the file.
      return g_pipe.loaded + off;
    }
  }
  return nullptr;
}

void gpu_pipeline_cache_store(u64 key, VkPipelineCache cache) {
  if (!g_pipe.cache_lock || !cache) return;
  size_t size = 0;
  // The first call only asks for the size. The 1 GiB cap also lets the size fit the u32 it is
  // stored in.
  if (vkGetPipelineCacheData(g_gpu->device, cache, &size, nullptr) != VK_SUCCESS || size == 0 || size > (1u << 30)) return;
  u8* blob = (u8*)heap()->alloc(heap()->context, size, 16, 0);
  if (!blob) return;
  if (vkGetPipelineCacheData(g_gpu->device, cache, &size, blob) != VK_SUCCESS) {
    heap()->free(heap()->context, blob);
    return;
  }
  // The driver calls and the blob allocation come before the lock, so other threads' lookups don't
  // wait on them.
  os_mutex_lock(g_pipe.cache_lock);
  u32 lo = entry_at_or_after(key);
  if (lo < g_pipe.entry_count && g_pipe.entries[lo].key == key) {
    os_mutex_unlock(g_pipe.cache_lock);
    heap()->free(heap()->context, blob);  // the run's first blob for the key stays
    return;
  }
  if (g_pipe.entry_count == g_pipe.entry_capacity) {
    u32 cap = g_pipe.entry_capacity ? g_pipe.entry_capacity * 2 : 256;
    void* grown = heap()->realloc(heap()->context, g_pipe.entries, sizeof(GpuCacheEntry) * cap, 0);
    if (!grown) {
      os_mutex_unlock(g_pipe.cache_lock);
      heap()->free(heap()->context, blob);
      QN_LOG_ERROR("gpu", "pipeline cache: the GPU heap has no room for % entries; this pipeline is not kept", cap);
      return;
    }
    // Assigned only after the realloc succeeded; on failure the old array and its capacity stay in
    // use.
    g_pipe.entries = (GpuCacheEntry*)grown;
    g_pipe.entry_capacity = cap;
  }
  // Shifts the tail up one slot so the array stays sorted, which the binary search and the merge
  // both need.
  memmove(&g_pipe.entries[lo + 1], &g_pipe.entries[lo], sizeof(GpuCacheEntry) * (g_pipe.entry_count - lo));
  g_pipe.entries[lo] = GpuCacheEntry{key, blob, (u32)size};
  g_pipe.entry_count++;
  os_mutex_unlock(g_pipe.cache_lock);
}

static u64 type_hash(const char* text) { return fnv1a32_bytes(text, strlen(text)); }

// The file image of the loaded index merged with the run's entries (the run's blob wins).
static u8* cache_build(u64* out_size) {
  // One lock spans the counting pass and the copying pass, so the entries can't change between
  // sizing the buffer and filling it.
  if (!g_pipe.cache_path) return nullptr;
  os_mutex_lock(g_pipe.cache_lock);
  u64 n = 0, bytes = 0;
  u64 i = 0, j = 0;
  auto loaded_key = [](u64 k) {
    u64 v;
    memcpy(&v, g_pipe.loaded + 8 + 16 * k, 8);
    return v;
  };
  auto loaded_size = [](u64 k) {
    u32 v;
    memcpy(&v, g_pipe.loaded + 20 + 16 * k, 4);
    return v;
  };
  while (i < g_pipe.loaded_count || j < g_pipe.entry_count) {
    // The <= sends equal keys to the run's side, and the next step skips the loaded twin. Loaded
    // keys 1, 3 and run keys 3, 5 give n = 3: 1 from disk, 3 and 5 from the run.
    b32 take_run = i >= g_pipe.loaded_count || (j < g_pipe.entry_count && g_pipe.entries[j].key <= loaded_key(i));
    if (take_run) {
      if (i < g_pipe.loaded_count && g_pipe.entries[j].key == loaded_key(i)) i++;
      bytes += g_pipe.entries[j++].size;
    } else {
      bytes += loaded_size(i++);
    }
    n++;
  }
  if (n == 0) {
    os_mutex_unlock(g_pipe.cache_lock);
    return nullptr;
  }
  // For n = 3 the record table takes 8 + 48 = 56 bytes, so the first blob starts at block offset
  // 56 and file offset 168.
  u64 block = 8 + 16 * n + bytes;
  u64 total = 112 + block;
  u8* out = (u8*)heap()->alloc(heap()->context, total, 16, 1);
  if (!out) {
    os_mutex_unlock(g_pipe.cache_lock);
    QN_LOG_ERROR("gpu", "pipeline cache: the GPU heap has no room for the % bytes of the file; not saved", total);
    return nullptr;
  }
  u8* d = out + 112;
  memcpy(d, &n, 8);
  u64 at = 8 + 16 * n, e = 0;
  i = j = 0;
  while (i < g_pipe.loaded_count || j < g_pipe.entry_count) {
    // Must choose exactly as the counting pass did, or the copies would not match the allocated
    // size.
    b32 take_run = i >= g_pipe.loaded_count || (j < g_pipe.entry_count && g_pipe.entries[j].key <= loaded_key(i));
    u64 key;
    const u8* blob;
    u32 size;
    if (take_run) {
      if (i < g_pipe.loaded_count && g_pipe.entries[j].key == loaded_key(i)) i++;
      key = g_pipe.entries[j].key;
      blob = g_pipe.entries[j].blob;
      size = g_pipe.entries[j++].size;
    } else {
      u32 off;
      key = loaded_key(i);
      memcpy(&off, g_pipe.loaded + 16 + 16 * i, 4);
      blob = g_pipe.loaded + off;
      size = loaded_size(i++);
    }
    // Offsets are computed afresh, because a merged table of another length moves every blob.
    u32 off32 = (u32)at;
    memcpy(d + 8 + 16 * e, &key, 8);
    memcpy(d + 16 + 16 * e, &off32, 4);
    memcpy(d + 20 + 16 * e, &size, 4);
    memcpy(d + at, blob, size);
    at += size;
    e++;
  }
  // Set under the same lock as the copy, so an entry stored afterwards still counts as unsaved.
  g_pipe.saved_count = g_pipe.entry_count;
  os_mutex_unlock(g_pipe.cache_lock);
  BlobAssetHeader h = {};
  const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  memcpy(h.magic, magic, 8);
  h.asset_size = total;
  h.asset_type_hash = type_hash("GpuPipelineCacheBlob");
  h.version = 23;
  memcpy(out, &h, sizeof h);
  u32 words[3] = {2, 2, g_pipe.vendor_id};
  memcpy(out + 56, words, 12);
  memcpy(out + 68, &g_pipe.device_id, 4);
  memcpy(out + 72, &g_pipe.driver_version, 8);
  memcpy(out + 80, g_pipe.uuid, 16);
  // The offset is relative to the BlobPtr's own position: 96 + 16 = 112, where the block begins.
  BlobPtr data = {16, (u32)block, 1, (u32)type_hash("u8")};
  memcpy(out + 96, &data, sizeof data);
  *out_size = total;
  return out;
}

// Takes ownership of blob and frees it whether or not the write succeeds. The file is written
// under a temporary name carrying the process id and then moved over path, so a failed write
// leaves the earlier file in place.
static void cache_write(const char* path, u8* blob, u64 size) {
  char tmp[1100];
  qn_format(tmp, sizeof tmp, "%.%.tmp", path, os_process_id());
  if (!os_write_file(tmp, blob, size) || !os_file_move(tmp, path)) {
    os_file_delete(tmp);
    QN_LOG_WARN("gpu", "pipeline cache: could not replace %; the next launch compiles what it misses", path);
  }
  heap()->free(heap()->context, blob);
}

// Checks the whole image before anything is kept; on a refusal the loaded index stays empty. The
// size test comes first because the fixed fields fill the first 112 bytes.
static b32 cache_accept(const u8* f, u64 size) {
  if (size <= 111) return 0;
  BlobAssetHeader h;
  memcpy(&h, f, sizeof h);
  const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
  u32 w[3];
  memcpy(w, f + 56, 12);
  u32 device_id;
  u64 driver;
  memcpy(&device_id, f + 68, 4);
  memcpy(&driver, f + 72, 8);
  BlobPtr data;
  memcpy(&data, f + 96, sizeof data);
  // Vendor, device, driver version and cache UUID must all equal the current device's, so a driver
  // update discards the file.
  if (memcmp(h.magic, magic, 8) || h.version != 23 || h.asset_type_hash != type_hash("GpuPipelineCacheBlob") ||
      h.asset_size != size || w[0] != 2 || w[1] != 2 || w[2] != g_pipe.vendor_id || device_id != g_pipe.device_id ||
      driver != g_pipe.driver_version || memcmp(f + 80, g_pipe.uuid, 16) || data.type_size != 1 ||
      data.typehash != (u32)type_hash("u8") || data.offset < 16 || 96 + (u64)data.offset + data.size > size || data.size < 8)
    return 0;
  const u8* block = f + 96 + data.offset;
  u64 n;
  memcpy(&n, block, 8);
  // Bounds n before the records are read: a 56-byte block can hold at most (56 - 8) / 16 = 3.
  if (n > (data.size - 8) / 16) return 0;
  u64 prev = 0;
  for (u64 i = 0; i < n; i++) {
    u64 key;
    u32 off, sz;
    memcpy(&key, block + 8 + 16 * i, 8);
    memcpy(&off, block + 16 + 16 * i, 4);
    memcpy(&sz, block + 20 + 16 * i, 4);
    // Keys must rise strictly, since lookup and merge rely on a sorted index without duplicates.
    // The sum is taken in 64 bits so that it can't wrap.
    if (off < 8 + 16 * n || (u64)off + sz > data.size || (i && key <= prev)) return 0;
    prev = key;
  }
  g_pipe.loaded = (u8*)heap()->alloc(heap()->context, data.size, 16, 0);
  if (!g_pipe.loaded) {
    QN_LOG_ERROR("gpu", "pipeline cache: the GPU heap has no room for the % bytes read; starting empty", (u64)data.size);
    return 0;
  }
  memcpy(g_pipe.loaded, block, data.size);
  g_pipe.loaded_size = data.size;
  g_pipe.loaded_count = n;
  return 1;
}

void gpu_pipeline_cache_load() {
  GpuDevice* g = g_gpu;
  g_pipe.vendor_id = g->props.vendorID;
  g_pipe.device_id = g->props.deviceID;
  g_pipe.driver_version = g->props.driverVersion;
  memcpy(g_pipe.uuid, g->props.pipelineCacheUUID, 16);
  g_pipe.cache_lock = os_mutex_create();
  b32 loaded = 0;
  // For this vendor ID cache_path stays null, so nothing is read or saved, though the run's
  // entries are still gathered and found in memory.
  if (g_pipe.vendor_id != 0x10DE) {
    char dir[1024];
    u32 n = os_user_dir("pipeline_cache", dir, sizeof dir);
    // "/vulkan.qna" is 11 characters plus the terminator, hence 12.
    if (n && n + 12 < sizeof dir) {
      g_pipe.cache_path = (char*)heap()->alloc(heap()->context, n + 16, 8, 1);
      qn_format(g_pipe.cache_path, n + 16, "%/vulkan.qna", (const char*)dir);
      u64 size = os_file_size(g_pipe.cache_path);
      if (size > 111 && size < (1ull << 31)) {
        Arena* a = ARENA_CREATE(size + QN_KB(64), size + QN_KB(64));
        Allocator al;
        arena_allocator(&al, a);
        OsFileData fd = os_read_file(g_pipe.cache_path, &al);
        if (fd.data && fd.size == size) loaded = cache_accept((const u8*)fd.data, fd.size);
        // The arena can go at once, because cache_accept copied the block to the GPU heap.
        arena_destroy(a);
      }
    }
  }
  QN_LOG_INFO("gpu", "Vulkan: pipeline cache % (% entries)", loaded ? "loaded from disk" : "empty", g_pipe.loaded_count);
}

void gpu_pipeline_cache_save() {
  if (!g_gpu || !g_pipe.cache_path) return;
  u64 size = 0;
  u8* blob = cache_build(&size);
  if (blob) cache_write(g_pipe.cache_path, blob, size);
}

b32 gpu_pipeline_cache_unsaved() {
  if (!g_pipe.cache_path || !g_pipe.cache_lock) return 0;
  os_mutex_lock(g_pipe.cache_lock);
  // Comparing counts is enough: a store only ever adds entries and never replaces one.
  b32 unsaved = g_pipe.entry_count != g_pipe.saved_count;
  os_mutex_unlock(g_pipe.cache_lock);
  return unsaved;
}

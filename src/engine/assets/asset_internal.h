// Helpers shared by the asset system's own files.
#pragma once

#include <cstring>

#include "engine/assets/asset.h"
#include "lib/checksum.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/string_builder.h"

#define ASSET_CATEGORY "assets"

// Formats into new memory from the allocator; the text is NUL-terminated.
template <typename... T>
static inline char* asset_format(Allocator* allocator, const char* fmt, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  return (char*)format_alloc(allocator, fmt, &args).value;
}

static inline void* asset_alloc(Allocator* a, u64 size) { return a->alloc(a->context, size, 16, 1); }
static inline void asset_free(Allocator* a, void* p) {
  if (p) a->free(a->context, p);
}

static inline char* asset_strdup(Allocator* a, const char* text) {
  u32 n = (u32)strlen(text);
  char* out = (char*)a->alloc(a->context, n + 1, 1, 0);
  memcpy(out, text, n);
  out[n] = 0;
  return out;
}

// Appends to a growable list in the given allocator (capacity doubles, 8 when 0).
template <typename T>
static inline T* asset_list_push(AssetList<T>* list, Allocator* a, const T& item) {
  if (list->count == list->capacity) {
    u32 cap = list->capacity ? list->capacity * 2 : 8;
    T* items = (T*)a->alloc(a->context, (u64)cap * sizeof(T), 16, 1);
    if (list->items) memcpy((void*)items, (const void*)list->items, (u64)list->count * sizeof(T));
    asset_free(a, list->items);
    list->items = items;
    list->capacity = cap;
  }
  list->items[list->count] = item;
  return &list->items[list->count++];
}

template <typename T>
static inline void asset_list_init(AssetList<T>* list, Allocator* a, u32 capacity) {
  list->items = (T*)a->alloc(a->context, (u64)capacity * sizeof(T), 16, 1);
  list->count = 0;
  list->capacity = capacity;
}

// Removes item i; the last item moves into its place.
template <typename T>
static inline void asset_list_remove_swap(AssetList<T>* list, u32 i) {
  list->items[i] = list->items[list->count - 1];
  list->count--;
}

static inline AssetEntry* asset_entry_locked(AssetSystem* s, AssetHandle h) { return handle_array_get(&s->entries, h); }

static inline u32 asset_path_key(u32 path_hash, u32 raw) { return raw ? (path_hash ^ ASSET_RAW_KEY_XOR) : path_hash; }

// Fills out with the allocator of lane l's file reads (AssetLane.read_allocator).
void asset_lane_read_allocator(Allocator* out, AssetLane* l);
// Fills out with the allocator of lane l's compressed file reads (AssetLane.staging_allocator).
void asset_lane_staging_allocator(Allocator* out, AssetLane* l);
// Frees p into the lane heap that holds it.
void asset_lane_free(AssetSystem* system, void* p);

// Wakes sleeping load tasks (lock held).
void asset_wake_sleepers(AssetSystem* system);
// A type's fixup or dependency routine, with the blob checked against its layout again after the
// routine wrote into it; a blob whose links moved is refused (null, or 0 with an empty list).
void* asset_call_fixup(const AssetTypeEntry* type, const AssetFixupArgs* args);
b32 asset_call_dependencies(const AssetTypeEntry* type, AssetDependencyList* out, void* bytes, u32 size,
                            u32 no_local_files, Allocator* scratch, const char* path);

// Counts a dependency as ready: READY, or a non-blocking audio clip (lock held).
b32 asset_dependency_counts_ready(AssetSystem* system, AssetHandle dep);

// The process-wide HTTP client (null when none is installed).
const AssetHttpClient* asset_http_client();

// The checked array reader with the element name spelled once.
template <typename T>
static inline const T* asset_blob_array(const BlobPtr* p, const char* name, u32* count) {
  return blob_array<T>(p, name, count);
}

// The path text of a reference that starts at ref (its StringBlob comes first), "" when empty.
static inline const char* asset_ref_path(const void* ref) {
  const StringBlob* path = (const StringBlob*)ref;
  return path->len ? (const char*)path + path->offset : "";
}

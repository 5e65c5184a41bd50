// The ready step: adopts the lanes' load results, waits for dependencies, runs fixups, marks
// entries ready or failed and fires the on-ready callbacks. States change under the lock; fixups
// and callbacks run without it.
#include <cstring>

#include "engine/assets/asset_blobs.h"
#include "engine/assets/asset_internal.h"
#include "lib/allocator_tlsf.h"
#include "lib/radix_sort.h"
#include "lib/reflect.h"
#include "lib/thread_context.h"
#include "os/os.h"

b32 asset_dependency_counts_ready(AssetSystem* s, AssetHandle dep) {
  AssetEntry* e = asset_entry_locked(s, dep);
  if (!e) return 0;
  if (e->state == ASSET_STATE_READY) return 1;
  if (!s->audio_dependencies_nonblocking || e->raw) return 0;
  u64 audio = fnv1a32("AudioClipBlobAsset");
  u64 type = e->type_hash;
  if (!type) {
    i32 slot = asset_catalog_find(s, e->path);
    if (slot >= 0) type = s->catalog_type_ids[slot];
  }
  return type == audio;
}

static const char* type_name_of(u64 type_hash) {
  const TypeDesc* t = type_hash ? type_table_get_by_typehash((u32)type_hash) : nullptr;
  return t ? t->name : "<unknown>";
}

static void free_bytes(AssetSystem* s, void* bytes, u8 owner) {
  if (!bytes) return;
  Allocator* a = owner ? &s->lanes[owner - 1].allocator : &s->allocator;
  a->free(a->context, bytes);
}

void asset_fire_callbacks(AssetSystem* s, AssetEntry*, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  AssetCallbackNode* node = e ? e->callbacks_head : nullptr;
  if (e) e->callbacks_head = e->callbacks_tail = nullptr;
  asset_system_unlock(s);
  while (node) {
    // A callback may request or release: the entry is looked up again before each call, and once
    // it is gone the remaining callbacks are dropped like those of any released entry.
    asset_system_lock(s);
    e = asset_entry_locked(s, h);
    AssetReadyEvent ev{h, e ? e->data : nullptr, e ? e->size : 0, node->user};
    asset_system_unlock(s);
    if (e) node->on_ready(&ev);
    asset_system_lock(s);
    AssetCallbackNode* next = node->next;
    asset_free(&s->allocator, node);
    asset_system_unlock(s);
    node = next;
  }
}

void asset_run_fixup(AssetSystem* s, AssetEntry*, AssetHandle h) {
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, h);
  if (!e || e->ref_count == 0) {  // gone, or its last release is removing it
    asset_system_unlock(s);
    return;
  }
  // The entry is pinned while its fixup writes into its bytes, so a release from another thread
  // cannot free them underneath; dropping the pin finishes such a release.
  e->ref_count++;
  AssetFixupArgs args{e->bytes, e->size, e->bytes, e->path, e->path_hash, e->type_hash,
                      e->dependency_count ? e->dependencies : nullptr, e->dependency_count, s, &s->allocator};
  const AssetTypeEntry* type = asset_find_type(s, e->type_hash);
  asset_system_unlock(s);
  void* data = asset_call_fixup(type, &args);
  asset_system_lock(s);
  e = asset_entry_locked(s, h);
  b32 ready = data != nullptr;
  if (e) {
    e->data = data;
    e->state = ready ? ASSET_STATE_READY : ASSET_STATE_FAILED;
  }
  asset_system_unlock(s);
  if (ready) asset_fire_callbacks(s, nullptr, h);
  asset_release(s, h);
}

struct ReadyBudget {
  u64 start;
  u32 readied;
  b32 stop;
};

static void budget_check(AssetSystem* s, ReadyBudget* b) {
  s->ready_count++;
  if (s->ready_budget_ms <= 0) return;
  s->ready_overrun_count += s->ready_over_budget;
  s->ready_over_budget = os_ns_to_ms(os_elapsed_ns(os_now_ns(), b->start)) >= s->ready_budget_ms;
  b->readied++;
  if (b->readied % 8 == 0) b->stop = s->ready_over_budget;
}

static void list_remove_ordered(AssetList<AssetHandle>* list, u32 i) {
  memmove(&list->items[i], &list->items[i + 1], (u64)(list->count - i - 1) * sizeof(AssetHandle));
  list->count--;
}

static b32 loading_idle(AssetSystem* s) {
  return asset_queue_count(s) == 0 && s->loads_in_flight == 0 && s->http_in_flight == 0;
}

static void ready_deferred(AssetSystem* s, ReadyBudget* b) {
  asset_system_lock(s);
  for (u32 i = 0; i < s->deferred.count;) {
    AssetHandle h = s->deferred.items[i];
    AssetEntry* e = asset_entry_locked(s, h);
    if (!e || e->state != ASSET_STATE_DEFERRED) {
      list_remove_ordered(&s->deferred, i);
      continue;
    }
    if (b->stop) {
      i++;
      continue;
    }
    e->state = ASSET_STATE_READY;
    list_remove_ordered(&s->deferred, i);
    asset_system_unlock(s);
    asset_fire_callbacks(s, nullptr, h);
    asset_system_lock(s);
    budget_check(s, b);
  }
  asset_system_unlock(s);
}

// Called and returns with the lock held, which it drops only around what runs without it (frees
// into the lanes' heaps, releases, fixups and callbacks): a run of results with nothing to call
// is adopted in one hold.
static void adopt_result(AssetSystem* s, AssetLoadResult* r, ReadyBudget* b) {
  AssetEntry* e = asset_entry_locked(s, r->handle);
  if (e && e->ref_count == 0) e = nullptr;  // its last release is removing it: treat as released
  if (e && e->memory_owned) e->memory_bytes = nullptr;  // they are the entry's bytes now
  if (!e || !r->ok) {
    if (e) e->state = ASSET_STATE_FAILED;
    asset_system_unlock(s);
    if (!r->copy_to_system_heap) free_bytes(s, r->bytes, r->owner);
    // The dependencies were referenced for the entry when the lane linked them; an entry released
    // in the meantime never adopts them, so their references are dropped here.
    for (u32 i = 0; !e && r->has_dependencies && i < r->dependency_count; i++)
      asset_release(s, r->dependency_handles[i]);
    asset_system_lock(s);
    return;
  }
  void* bytes = r->bytes;
  u8 owner = r->owner;
  if (r->copy_to_system_heap) {
    bytes = (r->size <= tlsf_max_alloc(s->heap)) ? s->allocator.alloc(s->allocator.context, r->size ? r->size : 1, 16, 0)
                                                 : nullptr;
    if (!bytes) {
      e->state = ASSET_STATE_FAILED;
      QN_LOG_ERROR(ASSET_CATEGORY, "asset %: % does not fit the asset system heap (AssetSystemCreateDesc.reserve_size)",
                   e->path, fa_bytes(r->size));
      return;
    }
    memcpy(bytes, r->bytes, r->size);
    owner = 0;
  }
  e->bytes = bytes;
  e->owner = owner;
  e->size = r->size;
  e->type_hash = r->type_hash;
  __atomic_fetch_add(&s->bytes_loaded_total, (u64)r->size, __ATOMIC_RELAXED);
  __atomic_fetch_add(&s->bytes_resident, (u64)r->size, __ATOMIC_RELAXED);
  if (r->has_dependencies) {
    e->dependencies = (AssetHandle*)asset_alloc(&s->allocator, (u64)r->dependency_count * sizeof(AssetHandle));
    memcpy(e->dependencies, r->dependency_handles, (u64)r->dependency_count * sizeof(AssetHandle));
    e->dependency_count = r->dependency_count;
    u32 ready = 0;
    for (u32 i = 0; i < r->dependency_count; i++) ready += asset_dependency_counts_ready(s, r->dependency_handles[i]);
    e->dependencies_ready = ready;
    if (b->stop || ready < r->dependency_count) {
      e->state = ASSET_STATE_WAITING;
      asset_list_push(&s->waiting, &s->allocator, r->handle);
      return;
    }
    asset_system_unlock(s);
    asset_run_fixup(s, nullptr, r->handle);
    asset_system_lock(s);
    budget_check(s, b);
    return;
  }
  e->data = (u8*)bytes + ((u8*)r->data - (u8*)r->bytes);
  if (b->stop) {
    e->state = ASSET_STATE_DEFERRED;
    asset_list_push(&s->deferred, &s->allocator, r->handle);
    return;
  }
  e->state = ASSET_STATE_READY;
  // Callbacks join an entry only before it is ready: with none now, none can come.
  if (e->callbacks_head) {
    asset_system_unlock(s);
    asset_fire_callbacks(s, nullptr, r->handle);
    asset_system_lock(s);
  }
  budget_check(s, b);
}

// One pass over the waiting list, last to first; returns whether anything changed.
static b32 waiting_pass(AssetSystem* s, ReadyBudget* b) {
  b32 progress = 0;
  asset_system_lock(s);
  for (u32 i = s->waiting.count; i-- > 0;) {
    if (i >= s->waiting.count) continue;  // a callback released entries and the list shrank
    AssetHandle h = s->waiting.items[i];
    AssetEntry* e = asset_entry_locked(s, h);
    if (!e || e->state != ASSET_STATE_WAITING || e->ref_count == 0) {
      asset_list_remove_swap(&s->waiting, i);
      continue;
    }
    u32 ready = 0;
    i32 failed = -1;
    for (u32 d = 0; d < e->dependency_count; d++) {
      ready += asset_dependency_counts_ready(s, e->dependencies[d]);
      AssetEntry* de = asset_entry_locked(s, e->dependencies[d]);
      if (failed < 0 && (!de || de->state == ASSET_STATE_FAILED)) failed = (i32)d;
    }
    if (failed >= 0) {
      if (!loading_idle(s)) continue;
      AssetEntry* de = asset_entry_locked(s, e->dependencies[failed]);
      QN_LOG_ERROR(ASSET_CATEGORY, "dependency failed for asset '%' (type='%', %/% deps ready): dep[%]='%' (type='%')",
                   e->path, type_name_of(e->type_hash), ready, e->dependency_count, failed,
                   de ? de->path : "<missing>", type_name_of(de ? de->type_hash : 0));
      e->state = ASSET_STATE_FAILED;
      asset_list_remove_swap(&s->waiting, i);
      progress = 1;
      continue;
    }
    if (ready == e->dependency_count) {
      e->dependencies_ready = ready;
      asset_list_remove_swap(&s->waiting, i);
      asset_system_unlock(s);
      asset_run_fixup(s, nullptr, h);
      asset_system_lock(s);
      budget_check(s, b);
      progress = 1;
      if (b->stop) break;
    }
  }
  asset_system_unlock(s);
  return progress;
}

// With loading idle and nothing deferred, entries still waiting after a pass without progress wait
// for each other (a cycle, or a chain into one): none can ever become ready.
static void fail_stuck_waiters(AssetSystem* s) {
  asset_system_lock(s);
  if (!loading_idle(s) || s->deferred.count) {
    asset_system_unlock(s);
    return;
  }
  for (u32 i = s->waiting.count; i-- > 0;) {
    AssetHandle h = s->waiting.items[i];
    AssetEntry* e = asset_entry_locked(s, h);
    asset_list_remove_swap(&s->waiting, i);
    if (!e || e->state != ASSET_STATE_WAITING) continue;
    u32 ready = 0, blocked = 0;
    for (u32 d = e->dependency_count; d-- > 0;) {
      if (asset_dependency_counts_ready(s, e->dependencies[d])) ready++;
      else blocked = d;
    }
    AssetEntry* de = asset_entry_locked(s, e->dependencies[blocked]);
    QN_LOG_ERROR(ASSET_CATEGORY,
                 "dependency cycle for asset '%' (type='%', %/% deps ready): dep[%]='%' (type='%') can never be ready",
                 e->path, type_name_of(e->type_hash), ready, e->dependency_count, blocked,
                 de ? de->path : "<missing>", type_name_of(de ? de->type_hash : 0));
    e->state = ASSET_STATE_FAILED;
  }
  asset_system_unlock(s);
}

// Rewinds the scratch arenas the load tasks left their results in; a thread that ran several
// tasks rewinds to the earliest of its marks.
static void release_lane_scratch(AssetSystem* s, u32 lane_count) {
  for (u32 i = 0; i < lane_count; i++) {
    AssetFinished* f = &s->finished[i];
    if (!f->scratch) continue;
    TempScope earliest = f->scope;
    for (u32 j = i + 1; j < lane_count; j++) {
      AssetFinished* g = &s->finished[j];
      if (g->scratch != f->scratch) continue;
      if (g->scope.position < earliest.position) earliest = g->scope;
      g->scratch = nullptr;
    }
    temp_end(earliest);
  }
  for (u32 i = 0; i < lane_count; i++) s->finished[i] = AssetFinished{};
}

// Results are adopted in the order their entries were made (requests in request order, then the
// dependencies found while loading), whichever lane loaded them and whenever their reads came
// back: a frame's requests become ready in the same order on every lane count.
static void adopt_in_entry_order(AssetSystem* s, u32 lane_count, ReadyBudget* b) {
  u32 total = 0;
  for (u32 lane = 0; lane < lane_count; lane++) total += s->finished[lane].count;
  if (!total) return;
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  AssetLoadResult** all = (AssetLoadResult**)arena_push(scratch, (u64)total * sizeof(AssetLoadResult*), 8, 0);
  u32* keys = (u32*)arena_push(scratch, (u64)total * 2 * sizeof(u32), 8, 0);
  i32* values = (i32*)arena_push(scratch, (u64)total * 2 * sizeof(i32), 8, 0);
  u32 n = 0;
  for (u32 lane = 0; lane < lane_count; lane++)
    for (u32 i = 0; i < s->finished[lane].count; i++, n++) {
      all[n] = &s->finished[lane].results[i];
      keys[n] = all[n]->order;
      values[n] = (i32)n;
    }
  RadixSortDesc desc{};
  RadixSortResult sorted{};
  radix_sort_u32(&sorted, keys, values, keys + total, values + total, total, &desc);
  // Other threads get the lock in between every 64 results.
  asset_system_lock(s);
  for (u32 i = 0; i < total; i++) {
    if (i && i % 64 == 0) {
      asset_system_unlock(s);
      asset_system_lock(s);
    }
    adopt_result(s, all[sorted.values[i]], b);
  }
  asset_system_unlock(s);
  temp_end(scope);
}

f64 asset_ready_step(AssetSystem* s, u32 lane_count) {
  __atomic_store_n(&s->bytes_loaded_frame, 0ull, __ATOMIC_RELAXED);
  ReadyBudget b{os_now_ns(), 0, 0};
  s->ready_count = 0;
  s->ready_over_budget = 0;
  ready_deferred(s, &b);
  adopt_in_entry_order(s, lane_count, &b);
  b32 progress = 1;
  while (progress && !b.stop) progress = waiting_pass(s, &b);
  if (!b.stop) fail_stuck_waiters(s);
  release_lane_scratch(s, lane_count);
  f64 ms = os_ns_to_ms(os_elapsed_ns(os_now_ns(), b.start));
  s->ready_last_ms = (f32)ms;
  return ms;
}

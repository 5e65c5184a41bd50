// The world, the entity index (64-bit ids with generations), components and resources.
#include <string.h>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "os/os_thread.h"

static i32 g_world_generation = 1;

// ---- the world Allocator ------------------------------------------------------------------

static void world_guard(EcsWorld* w) {
#ifdef QN_ECS_DEBUG_CHECKS
  ThreadContext* ctx = tctx_lane();
  if (ctx && w->running && ctx->slot < w->lane_count && w->running[ctx->slot]) {
    QN_FAIL("system '%' allocated from the world arena. That arena is main-lane structure and nothing orders two "
            "systems that allocate from it. Give the data an allocator your bridge owns (ecs_owned_allocator on your "
            "resource, freed in the component dtor) -- see ParentChangeCollector.children_alloc",
            w->running[ctx->slot]->name);
  }
#else
  (void)w;
#endif
}

static void* world_alloc(void* ctx, u64 size, u64 alignment, i32 zero) {
  EcsWorld* w = (EcsWorld*)ctx;
  world_guard(w);
  return w->arena_allocator.alloc(w->arena_allocator.context, size, alignment, zero);
}
static void* world_realloc(void* ctx, void* p, u64 size, i32 zero) {
  EcsWorld* w = (EcsWorld*)ctx;
  world_guard(w);
  return w->arena_allocator.realloc(w->arena_allocator.context, p, size, zero);
}
static i32 world_reset(void* ctx) {
  EcsWorld* w = (EcsWorld*)ctx;
  return w->arena_allocator.reset(w->arena_allocator.context);
}
static i32 world_destroy(void* ctx) {
  EcsWorld* w = (EcsWorld*)ctx;
  return w->arena_allocator.destroy(w->arena_allocator.context);
}
static void world_free(void* ctx, void* p) {
  EcsWorld* w = (EcsWorld*)ctx;
  w->arena_allocator.free(w->arena_allocator.context, p);
}
static u64 world_reserved(void* ctx) {
  EcsWorld* w = (EcsWorld*)ctx;
  return w->arena_allocator.reserved(w->arena_allocator.context);
}
static u64 world_used(void* ctx) {
  EcsWorld* w = (EcsWorld*)ctx;
  return w->arena_allocator.used(w->arena_allocator.context);
}
static u64 world_remaining(void* ctx) {
  EcsWorld* w = (EcsWorld*)ctx;
  return w->arena_allocator.remaining(w->arena_allocator.context);
}

// ---- creation -----------------------------------------------------------------------------

EcsWorld* ecs_world_create() { return ecs_world_create_ex(nullptr); }

i32 ecs_world_generation_next() { return __atomic_load_n(&g_world_generation, __ATOMIC_RELAXED); }

EcsWorld* ecs_world_create_ex(const EcsWorldDesc* desc) {
  EcsWorldDesc d = {};
  if (desc) d = *desc;
  if (!d.arena_reserve) d.arena_reserve = QN_MB(32);
  if (!d.arena_commit) d.arena_commit = QN_MB(4);
  if (!d.cmd_buffer_reserve) d.cmd_buffer_reserve = QN_MB(16);
  if (!d.cmd_buffer_commit) d.cmd_buffer_commit = QN_KB(64);
  if (!d.cmd_index_reserve) d.cmd_index_reserve = QN_MB(16);
  if (!d.big_table_threshold) d.big_table_threshold = QN_KB(64);

  Arena* arena = arena_create_at(d.arena_reserve, d.arena_commit, __FILE__, __LINE__);
  if (!arena) return nullptr;
  EcsWorld* w = (EcsWorld*)arena_push(arena, sizeof(EcsWorld), 16, 1);
  w->arena = arena;
  arena_allocator(&w->arena_allocator, arena);
  Allocator* a = &w->allocator;
  a->alloc = world_alloc;
  a->realloc = world_realloc;
  a->reset = world_reset;
  a->destroy = world_destroy;
  a->free = world_free;
  a->reserved = world_reserved;
  a->used = world_used;
  a->remaining = world_remaining;
  a->context = w;
  w->big_table_threshold = d.big_table_threshold;
  w->user_value = d.user_value;

  w->lane_count = lane_count_all();
  w->running = ecs_alloc_array<EcsSystem*>(w, w->lane_count);
  w->stats = (EcsLaneStats*)w->allocator.alloc(w, sizeof(EcsLaneStats) * QN_MAX_LANES, 64, 1);
  w->lane_ticks = ecs_alloc_array<u64>(w, w->lane_count);

  w->tick = 2;
  w->main_tick = 2;
  w->generation = __atomic_fetch_add(&g_world_generation, 1, __ATOMIC_RELAXED);

  w->dense = ecs_alloc_array<EcsEntity>(w, 1024);
  w->dense_capacity = 1024;
  w->used = w->alive = 1;
  w->pages = ecs_alloc_array<EcsEntitySlot*>(w, 16);
  w->page_capacity = 16;
  w->page_count = 0;
  w->id_counter = ECS_ID_COUNTER_START;
  w->paging_mutex = os_mutex_create();

  w->next_low_id = ECS_FIRST_LOW_ID;

  w->components_arena = arena_create_at(QN_MB(64), QN_KB(64), __FILE__, __LINE__);
  arena_set_name(w->components_arena, "ecs: components");
  arena_allocator(&w->components_allocator, w->components_arena);

  Allocator qa = w->allocator;
  mcr_queue_create(&w->queue, qa, 1);

  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++) w->cache[i].valid = 0;
  w->cache_use = 0;
  w->flush_generation = 1;

  w->lanes = ecs_alloc_array<EcsLane>(w, w->lane_count);
  for (u32 i = 0; i < w->lane_count; i++) {
    EcsLane* l = &w->lanes[i];
    l->buffer_arena = arena_create_at(d.cmd_buffer_reserve, d.cmd_buffer_commit, __FILE__, __LINE__);
    arena_set_name(l->buffer_arena, "ecs: cmd buffer");
    arena_allocator(&l->buffer_allocator, l->buffer_arena);
    l->index_arena = arena_create_at(d.cmd_index_reserve, QN_KB(64), __FILE__, __LINE__);
    arena_set_name(l->index_arena, "ecs: cmd index");
    arena_allocator(&l->index_allocator, l->index_arena);
    l->page_allocator = l->buffer_allocator;
    l->spawn_allocator = l->buffer_allocator;
  }

  w->root = ecs_table_create(w, nullptr, 0);
  w->registration_mutex = os_mutex_create();
  return w;
}

// The reverse of creation: what the tables and the schedule cache made while the world ran,
// then the lanes' arenas, the mutexes, the components arena and the world arena, in which the
// world itself lives.
void ecs_world_destroy(EcsWorld* w) {
  if (!w) return;
  for (i32 i = 0; i < w->table_count; i++) {
    EcsTable* t = ecs_table_get(w, i);
    if (!t->row_count) continue;
    for (i32 c = 0; c < t->column_count; c++) {
      EcsComponentInfo* info = t->columns[c].info;
      if (info->dtor) info->dtor(t->columns[c].data, (u64)t->row_count, info, w);
    }
  }
  for (i32 i = 0; i < w->big_count; i++) {
    EcsTable* t = w->big_tables[i];
    arena_destroy(t->entity_arena);
    for (i32 c = 0; c < t->column_count; c++) arena_destroy(t->columns[c].arena);
  }
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++) arena_destroy(w->cache[i].arena);
  for (u32 i = 0; i < w->lane_count; i++) {
    arena_destroy(w->lanes[i].index_arena);
    arena_destroy(w->lanes[i].buffer_arena);
  }
  os_mutex_destroy(w->registration_mutex);
  os_mutex_destroy(w->paging_mutex);
  arena_destroy(w->components_arena);
  arena_destroy(w->arena);
}

// ---- the entity index ---------------------------------------------------------------------

EcsEntitySlot* ecs_entity_alive(EcsWorld* w, EcsEntity e) {
  u32 index = (u32)e;
  i32 page = (i32)(index >> 10);
  if (page >= __atomic_load_n(&w->page_count, __ATOMIC_ACQUIRE)) return nullptr;
  EcsEntitySlot** pages = __atomic_load_n(&w->pages, __ATOMIC_ACQUIRE);
  EcsEntitySlot* p = __atomic_load_n(&pages[page], __ATOMIC_ACQUIRE);
  if (!p) return nullptr;
  EcsEntitySlot* s = &p[index & 1023];
  if (s->dense == 0 || (i32)s->dense >= w->alive) return nullptr;
  if (w->dense[s->dense] != e) return nullptr;
  return s;
}

static EcsEntitySlot* slot_lookup(EcsWorld* w, u32 index) {
  i32 page = (i32)(index >> 10);
  if (page >= __atomic_load_n(&w->page_count, __ATOMIC_ACQUIRE)) return nullptr;
  EcsEntitySlot* p = __atomic_load_n(&w->pages[page], __ATOMIC_ACQUIRE);
  return p ? &p[index & 1023] : nullptr;
}

EcsEntitySlot* ecs_entity_slot_ensure(EcsWorld* w, u32 index, Allocator* a) {
  i32 page = (i32)(index >> 10);
  if (page >= w->page_capacity) {
    i32 cap = w->page_capacity * 2;
    if (cap < page + 1) cap = page + 1;
    EcsEntitySlot** table = (EcsEntitySlot**)a->alloc(a->context, sizeof(EcsEntitySlot*) * (u64)cap, 16, 1);
    memcpy(table, w->pages, sizeof(EcsEntitySlot*) * (u64)w->page_capacity);
    // The release store of the table publishes the copy: a lane that acquires the new pointer
    // sees every entry copied before it.
    __atomic_store_n(&w->page_capacity, cap, __ATOMIC_RELEASE);
    __atomic_store_n(&w->pages, table, __ATOMIC_RELEASE);
  }
  if (page + 1 > w->page_count) __atomic_store_n(&w->page_count, page + 1, __ATOMIC_RELEASE);
  EcsEntitySlot* p = w->pages[page];
  if (!p) {
    p = (EcsEntitySlot*)a->alloc(a->context, sizeof(EcsEntitySlot) * 1024, 16, 1);
    // Released with the page's zeroed slots, as slot_lookup acquires it.
    __atomic_store_n(&w->pages[page], p, __ATOMIC_RELEASE);
  }
  return &p[index & 1023];
}

static void dense_grow(EcsWorld* w, Allocator* a, i32 need) {
  if (need <= w->dense_capacity) return;
  i32 cap = w->dense_capacity * 2;
  if (cap < need) cap = need;
  EcsEntity* arr = (EcsEntity*)a->alloc(a->context, sizeof(EcsEntity) * (u64)cap, 16, 1);
  memcpy(arr, w->dense, sizeof(EcsEntity) * (u64)w->used);
  __atomic_store_n(&w->dense, arr, __ATOMIC_RELEASE);  // the copy goes out with the pointer
  w->dense_capacity = cap;
}

void ecs_dense_grow(EcsWorld* w, i32 need) { dense_grow(w, &w->allocator, need); }

EcsEntity ecs_entity_create(EcsWorld* w) {
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    u64 v = __atomic_add_fetch(&w->id_counter, 1, __ATOMIC_SEQ_CST);
    EcsEntity id = (u32)v;
    ecs_cmd_queue(w, ECS_CMD_CREATE, id, 0, nullptr, 0);
    return id;
  }
  if (w->alive < w->used) return w->dense[w->alive++];
  // Other lanes may add to the counter at the same time (deferred creates, registration).
  u64 v = __atomic_add_fetch(&w->id_counter, 1, __ATOMIC_SEQ_CST);
  dense_grow(w, &w->allocator, w->used + 1);
  EcsEntity id = (u32)v;
  w->dense[w->used] = id;
  EcsEntitySlot* s = ecs_entity_slot_ensure(w, (u32)id, &w->allocator);
  s->dense = (u32)w->alive;
  w->alive++;
  w->used++;
  return id;
}

EcsEntitySlot* ecs_entity_revive(EcsWorld* w, EcsEntity id, Allocator* a) {
  EcsEntitySlot* s = ecs_entity_slot_ensure(w, (u32)id, a);
  if (s->dense == 0) {
    dense_grow(w, a, w->used + 1);
    w->dense[w->used] = id;
    s->dense = (u32)w->used;
    w->used++;
    u64 low = (u32)id;
    u64 cur = __atomic_load_n(&w->id_counter, __ATOMIC_RELAXED);
    while (cur < low && !__atomic_compare_exchange_n(&w->id_counter, &cur, low, true, __ATOMIC_SEQ_CST,
                                                     __ATOMIC_RELAXED)) {
    }
  } else if ((i32)s->dense < w->alive) {
    return s;
  }
  // Swap it into the alive range.
  i32 pos = (i32)s->dense;
  EcsEntity other = w->dense[w->alive];
  if (pos != w->alive) {
    w->dense[pos] = other;
    EcsEntitySlot* os = slot_lookup(w, (u32)other);
    if (os) os->dense = (u32)pos;
  }
  s->dense = (u32)w->alive;
  w->dense[w->alive] = id;
  w->alive++;
  return s;
}

void ecs_entity_free(EcsWorld* w, EcsEntity e) {
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (!s) return;
  w->alive--;
  i32 pos = (i32)s->dense;
  EcsEntity last = w->dense[w->alive];
  if (pos != w->alive) {
    w->dense[pos] = last;
    EcsEntitySlot* ls = slot_lookup(w, (u32)last);
    if (ls) ls->dense = (u32)pos;
  }
  s->table = nullptr;
  s->row = 0;
  s->dense = (u32)w->alive;
  w->dense[w->alive] = e + (1ull << 32);
}

// ---- component maps -----------------------------------------------------------------------

static inline u32 map_index(u64 key, u32 mask) { return (u32)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }

static u64 map_lookup(EcsMap* m, u64 key) {
  EcsMapHeader* h = __atomic_load_n(&m->header, __ATOMIC_ACQUIRE);
  if (!h) return 0;
  for (u32 i = map_index(key, h->mask);; i = (i + 1) & h->mask) {
    u64 k = __atomic_load_n(&h->entries[i].key, __ATOMIC_ACQUIRE);
    if (k == key) return __atomic_load_n(&h->entries[i].value, __ATOMIC_ACQUIRE);
    if (k == 0 && __atomic_load_n(&h->entries[i].value, __ATOMIC_ACQUIRE) == 0) return 0;
  }
}

static void map_put(EcsMapHeader* h, u64 key, u64 value) {
  u32 i = map_index(key, h->mask);
  while (h->entries[i].value != 0) i = (i + 1) & h->mask;
  __atomic_store_n(&h->entries[i].key, key, __ATOMIC_RELEASE);
  __atomic_exchange_n(&h->entries[i].value, value, __ATOMIC_SEQ_CST);
  h->count++;
}

// Under the registration mutex.
static void map_insert(EcsWorld* w, EcsMap* m, u64 key, u64 value) {
  if (map_lookup(m, key)) return;
  EcsMapHeader* h = m->header;
  if (!h || 4 * (h->count + 1) > 3 * (h->mask + 1)) {
    u32 entries = h ? (h->mask + 1) * 2 : 64;
    EcsMapHeader* nh = (EcsMapHeader*)arena_push(w->components_arena, sizeof(EcsMapHeader), 16, 1);
    nh->entries = (EcsMapEntry*)arena_push(w->components_arena, sizeof(EcsMapEntry) * entries, 16, 1);
    nh->mask = entries - 1;
    if (h)
      for (u32 i = 0; i <= h->mask; i++)
        if (h->entries[i].value) map_put(nh, h->entries[i].key, h->entries[i].value);
    (void)__atomic_exchange_n(&m->header, nh, __ATOMIC_SEQ_CST);
    h = nh;
  }
  map_put(h, key, value);
}

struct EcsHighEntry {
  EcsComponentRecord record;
  EcsComponentInfo info;
};

EcsComponentRecord* ecs_component_record(EcsWorld* w, u64 id) {
  if (id < ECS_LOW_IDS) {
    EcsComponentRecord* r = &w->low_records[id];
    return __atomic_load_n(&r->id, __ATOMIC_ACQUIRE) ? r : nullptr;
  }
  return (EcsComponentRecord*)map_lookup(&w->id_map, id);
}

EcsComponentInfo* ecs_component_info(EcsWorld* w, u64 id) {
  EcsComponentRecord* r = ecs_component_record(w, id);
  return r ? r->info : nullptr;
}

static u64 component_create(EcsWorld* w, u32 size, u32 alignment, const char* name, u32 hash) {
  u64 id = 0;
  EcsComponentRecord* r = nullptr;
  EcsComponentInfo* info = nullptr;
  while (w->next_low_id < ECS_LOW_IDS) {
    u32 candidate = w->next_low_id++;
    EcsEntitySlot* s = slot_lookup(w, candidate);
    if (s && s->dense != 0) continue;
    os_mutex_lock(w->paging_mutex);
    ecs_entity_revive(w, candidate, &w->components_allocator);
    os_mutex_unlock(w->paging_mutex);
    id = candidate;
    r = &w->low_records[id];
    info = &w->low_infos[id];
    break;
  }
  if (!id) {
    u64 v = __atomic_add_fetch(&w->id_counter, 1, __ATOMIC_SEQ_CST);
    QN_ASSERT_MSG(v <= 0xFFFFFFFFull, "ecs: entity ids exhausted");
    id = v;
    os_mutex_lock(w->paging_mutex);
    ecs_entity_revive(w, id, &w->components_allocator);
    os_mutex_unlock(w->paging_mutex);
    u32 n = w->high_count;
    u32 chunk = n >> 6;
    if (chunk >= w->high_chunk_capacity) {
      u32 cap = w->high_chunk_capacity ? w->high_chunk_capacity * 2 : 16;
      u8** table = (u8**)arena_push(w->components_arena, sizeof(u8*) * cap, 16, 1);
      if (w->high_chunk_capacity) memcpy(table, w->high_chunks, sizeof(u8*) * w->high_chunk_capacity);
      (void)__atomic_exchange_n(&w->high_chunks, table, __ATOMIC_SEQ_CST);
      w->high_chunk_capacity = cap;
    }
    if (!w->high_chunks[chunk])
      w->high_chunks[chunk] = (u8*)arena_push(w->components_arena, sizeof(EcsHighEntry) * 64, 16, 1);
    EcsHighEntry* e = &((EcsHighEntry*)w->high_chunks[chunk])[n & 63];
    r = &e->record;
    info = &e->info;
  }
  info->size = size;
  info->alignment = alignment;
  info->name_hash = hash;
  info->name = name;
  info->dtor = nullptr;
  info->on_remove = nullptr;
  __atomic_store_n(&info->id, id, __ATOMIC_RELEASE);
  w->component_count++;
  r->info = info;
  r->first = r->last = nullptr;
  r->table_count = 0;
  __atomic_store_n(&r->id, id, __ATOMIC_RELEASE);
  if (id >= ECS_LOW_IDS) {
    map_insert(w, &w->id_map, id, (u64)(uintptr_t)r);
    __atomic_exchange_n(&w->high_count, w->high_count + 1, __ATOMIC_SEQ_CST);
  }
  map_insert(w, &w->name_map, hash, id);
  return id;
}

// Equal FNV-1a hashes name one component; a different name of another size must not share
// its columns, so such a registration is refused.
static u64 component_check_collision(EcsWorld* w, u64 id, u32 size, const char* name) {
  EcsComponentInfo* info = ecs_component_info(w, id);
  if (info && info->size != size && strcmp(info->name, name) != 0) {
    QN_LOG_ERROR("ecs", "ecs: component '%' (size %) has the name hash of '%' (size %): refused", name, size,
                 info->name, info->size);
    return 0;
  }
  return id;
}

u64 ecs_component_register(EcsWorld* w, u32 size, u32 alignment, const char* name) {
  u32 hash = fnv1a32(name);
  u64 id = map_lookup(&w->name_map, hash);
  if (id) return component_check_collision(w, id, size, name);
  os_mutex_lock(w->registration_mutex);
  id = map_lookup(&w->name_map, hash);
  b32 fresh = !id;
  if (fresh) id = component_create(w, size, alignment, name, hash);
  os_mutex_unlock(w->registration_mutex);
  return fresh ? id : component_check_collision(w, id, size, name);
}

// ---- resources and access lists -----------------------------------------------------------

EcsResource* ecs_resource_get(EcsWorld* w, i32 id) {
  if (id <= 0 || id > w->resource_count) return nullptr;
  return &w->resource_chunks[(id - 1) >> 5][(id - 1) & 31];
}

i32 ecs_resource_find(EcsWorld* w, const char* name) {
  u32 hash = fnv1a32(name);
  for (i32 i = 1; i <= w->resource_count; i++)
    if (ecs_resource_get(w, i)->name_hash == hash) return i;
  return 0;
}

i32 ecs_resource_register(EcsWorld* w, const char* name) {
  i32 id = ecs_resource_find(w, name);
  if (id) return id;
  i32 n = w->resource_count;
  EcsResource* r = ecs_chunk_slot(w, &w->resource_chunks, &w->resource_chunk_capacity, n, 5);
  r->name = name;
  r->name_hash = fnv1a32(name);
  w->resource_count = n + 1;
  w->structure_version++;
  return n + 1;
}

void ecs_resource_set(EcsWorld* w, i32 id, void* ptr) {
  EcsResource* r = ecs_resource_get(w, id);
  if (!r) return;
  if (r->ptr != ptr) w->structure_version++;
  r->ptr = ptr;
}

void ecs_access_add(EcsWorld* w, EcsAccessLists* l, i32 writer, i32 entry) {
  if (writer) ecs_list_push(w, &l->writers, &l->writer_count, &l->writer_capacity, 4, entry);
  else ecs_list_push(w, &l->readers, &l->reader_count, &l->reader_capacity, 4, entry);
}

static void access_remove_from(i32* arr, i32* count, i32 index) {
  i32 n = 0;
  for (i32 i = 0; i < *count; i++)
    if ((i32)(arr[i] & ECS_ENTRY_MASK) != index) arr[n++] = arr[i];
  *count = n;
}

void ecs_access_remove(EcsAccessLists* l, i32 index) {
  access_remove_from(l->writers, &l->writer_count, index);
  access_remove_from(l->readers, &l->reader_count, index);
}

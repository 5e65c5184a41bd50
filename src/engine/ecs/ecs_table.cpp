// Archetype tables: storage by component set, the type hash, edges with column maps,
// growth (dedicated arenas for big tables), change ticks and the immediate entity operations.
#include <string.h>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_internal.h"
#include "lib/checksum.h"
#include "lib/thread_context.h"
#include "os/os.h"

// ---- lookups ------------------------------------------------------------------------------

EcsTable* ecs_table_get(EcsWorld* w, i32 id) {
  // Tables sit in chunks of 64, so id 130 is chunk 2, slot 2. The shift of 6 passed to
  // ecs_chunk_slot in ecs_table_create has to match this one.
  if (id < 0 || id >= w->table_count) return nullptr;
  return &w->table_chunks[id >> 6][id & 63];
}

// Low ids are answered from low_map, where any nonzero entry means present: positive for a
// component with a column, negative for one without. Higher ids need a scan of the type.
b32 ecs_table_has(const EcsTable* t, u64 id) {
  if (id < ECS_LOW_IDS) return t->low_map[id] != 0;
  for (i32 i = 0; i < t->type_count; i++)
    if (t->type[i] == id) return 1;
  return 0;
}

// Gives -1 both when the table lacks the component and when the component is there without
// storage, so presence has to be asked of ecs_table_has.
i32 ecs_table_column_index(EcsWorld* w, const EcsTable* t, u64 id) {
  if (id < ECS_LOW_IDS) {
    i16 v = t->low_map[id];
    // Entries hold column + 1 to keep 0 free for absent: 3 is column 2, while -1 marks a component
    // without a column at type position 0.
    return v > 0 ? v - 1 : -1;
  }
  EcsComponentRecord* r = ecs_component_record(w, id);
  // by_table grows only when a table containing this component is created, so it can be shorter
  // than the table id. A short array therefore means the table lacks the component.
  if (!r || (i64)t->id >= r->by_table_capacity) return -1;
  EcsTableRecord* tr = r->by_table[t->id];
  return tr ? tr->column : -1;
}

u64 ecs_current_tick(EcsWorld* w) {
  ThreadContext* ctx = tctx_lane();
  if (ctx) {
    // A nonzero lane tick overrides main_tick. Relaxed loads are enough because only the number is
    // wanted, not the ordering of other memory.
    u64 t = __atomic_load_n(&w->lane_ticks[ctx->slot], __ATOMIC_RELAXED);
    if (t) return t;
  }
  return __atomic_load_n(&w->main_tick, __ATOMIC_RELAXED);
}

void ecs_table_mark_changed(EcsWorld* w, EcsTable* t, i32 column) {
  // A negative column is accepted, so the result of ecs_table_column_index can be passed in
  // unchecked.
  if (!t->ticks || column < 0) return;
  u64 tick = ecs_current_tick(w);
  u64* slot = &t->ticks[column + 1];
  // Loading first skips the store when the column already carries this tick, so lanes marking the
  // same column again do not keep dirtying a shared cache line.
  if (__atomic_load_n(slot, __ATOMIC_RELAXED) != tick) __atomic_store_n(slot, tick, __ATOMIC_RELAXED);
}

// ---- creation and the type hash -----------------------------------------------------------

static EcsTypeBucket* type_bucket(EcsWorld* w, const u64* ids, i32 count) {
  // The hash covers the ids in order, so {3, 9} and {9, 3} would count as different types. Lists
  // must come in the ascending order that ecs_table_with keeps.
  u64 h = wyhash64(ids, 8ull * (u64)count, 0);
  return &w->type_hash[h % 64u];
}

static b32 type_equal(const EcsTypeKey* k, const u64* ids, i32 count) {
  if (k->count != count) return 0;
  for (i32 i = 0; i < count; i++)
    if (k->ids[i] != ids[i]) return 0;
  return 1;
}

EcsTable* ecs_table_for_type(EcsWorld* w, const u64* ids, i32 count) {
  // The empty type is never put in the hash, because ecs_table_create skips the insert for it. The
  // root table answers for it instead.
  if (count == 0) return w->root;
  EcsTypeBucket* b = type_bucket(w, ids, count);
  for (i32 i = 0; i < b->count; i++)
    if (type_equal(&b->keys[i], ids, count)) return b->tables[i];
  return nullptr;
}

static void type_hash_insert(EcsWorld* w, EcsTable* t) {
  EcsTypeBucket* b = type_bucket(w, t->type, t->type_count);
  for (i32 i = 0; i < b->count; i++) {
    // A type that is already listed keeps its entry and only gets the new table, so a bucket never
    // holds the same type twice.
    if (type_equal(&b->keys[i], t->type, t->type_count)) {
      b->tables[i] = t;
      return;
    }
  }
  if (b->count == b->capacity) {
    i32 cap = b->capacity ? b->capacity * 2 : 4;
    EcsTypeKey* keys = ecs_alloc_array<EcsTypeKey>(w, cap);
    EcsTable** tables = ecs_alloc_array<EcsTable*>(w, cap);
    if (b->count) {
      memcpy(keys, b->keys, sizeof(EcsTypeKey) * b->count);
      memcpy(tables, b->tables, sizeof(EcsTable*) * b->count);
    }
    b->keys = keys;
    b->tables = tables;
    b->capacity = cap;
  }
  // The key borrows the table's own type array instead of copying it, so that array must stay in
  // place and unchanged as long as the entry exists.
  b->keys[b->count].ids = t->type;
  b->keys[b->count].count = t->type_count;
  b->tables[b->count] = t;
  b->count++;
}

static void component_by_table_set(EcsWorld* w, EcsComponentRecord* r, u64 table_id, EcsTableRecord* tr) {
  if ((i64)table_id >= r->by_table_capacity) {
    i32 cap = r->by_table_capacity ? r->by_table_capacity * 2 : 16;
    // Doubling may not reach far enough: with a capacity of 16 and table id 40, doubling gives 32,
    // so 41 is used instead.
    if (cap < (i32)table_id + 1) cap = (i32)table_id + 1;
    EcsTableRecord** arr = ecs_alloc_array<EcsTableRecord*>(w, cap);
    if (r->by_table_capacity) memcpy(arr, r->by_table, sizeof(EcsTableRecord*) * r->by_table_capacity);
    r->by_table = arr;
    r->by_table_capacity = cap;
  }
  r->by_table[table_id] = tr;
}

// Makes a new table without looking for an existing one; ecs_table_find_or_create does that check
// first. The ids must be ascending and free of duplicates.
EcsTable* ecs_table_create(EcsWorld* w, const u64* ids, i32 count) {
  i32 id = w->table_count;
  EcsTable* t = ecs_chunk_slot(w, &w->table_chunks, &w->table_chunk_capacity, id, 6);
  t->id = (u64)id;
  t->world = w;
  w->table_count++;
  w->structure_version++;

  t->type = ecs_alloc_array<u64>(w, count > 0 ? count : 1);
  // The ids are copied because callers such as ecs_table_with build them in scratch memory that is
  // released right after this call.
  if (count) memcpy(t->type, ids, sizeof(u64) * count);
  t->type_count = count;
  t->low_map = ecs_alloc_array<i16>(w, ECS_LOW_IDS);
  for (i32 i = 0; i < count; i++) {
    // Ids 3 and 67 share bit 3, so a set bit only says that the id may be present, while a clear
    // bit proves it absent.
    t->bloom |= 1ull << (ids[i] & 63);
    // ~i is negative for every position, starting at -1 for 0. The loop below overwrites the mark
    // for components that get a column. Entries left alone must read 0, so the array has to start
    // zeroed.
    if (ids[i] < ECS_LOW_IDS) t->low_map[ids[i]] = (i16)~i;
  }

  i32 columns = 0;
  for (i32 i = 0; i < count; i++) {
    EcsComponentInfo* info = ecs_component_info(w, ids[i]);
    if (info && info->size) columns++;
  }
  t->columns = columns ? ecs_alloc_array<EcsColumn>(w, columns) : nullptr;
  i32 c = 0;
  for (i32 i = 0; i < count; i++) {
    EcsComponentInfo* info = ecs_component_info(w, ids[i]);
    // The same test decides the column count above and the column numbers in the records below.
    // All three passes must agree, or records would point at the wrong column.
    if (!info || !info->size) continue;
    t->columns[c].info = info;
    if (ids[i] < ECS_LOW_IDS) t->low_map[ids[i]] = (i16)(c + 1);
    // Settled once per table, so ecs_table_remove_row can skip its hook loop for tables whose
    // components have neither callback.
    if (info->dtor || info->on_remove) t->hooks = 1;
    c++;
  }
  t->column_count = (i16)columns;
  // One entry more than there are columns: ticks[0] is bumped when rows come or go, and ticks[c +
  // 1] belongs to column c.
  t->ticks = ecs_alloc_array<u64>(w, columns + 1);
  for (i32 i = 0; i <= columns; i++) t->ticks[i] = 1;

  c = 0;
  for (i32 i = 0; i < count; i++) {
    EcsComponentRecord* r = ecs_component_record(w, ids[i]);
    EcsComponentInfo* info = ecs_component_info(w, ids[i]);
    i16 column = -1;
    // The column number advances before the check for a missing record, so skipping one component
    // does not shift the columns of those after it.
    if (info && info->size) column = (i16)c++;
    if (!r) continue;
    EcsTableRecord* tr = ecs_alloc_array<EcsTableRecord>(w, 1);
    tr->table = t;
    tr->column = column;
    tr->type_index = (i16)i;
    tr->prev = r->last;
    if (r->last) r->last->next = tr;
    else r->first = tr;
    r->last = tr;
    r->table_count++;
    component_by_table_set(w, r, t->id, tr);
  }

  // Offered last, when columns, ticks and component records are all filled in, so the query code
  // is handed a complete table.
  ecs_query_offer_table(w, t);
  if (count) type_hash_insert(w, t);
  return t;
}

EcsTable* ecs_table_find_or_create(EcsWorld* w, const u64* ids, i32 count) {
  EcsTable* t = ecs_table_for_type(w, ids, count);
  return t ? t : ecs_table_create(w, ids, count);
}

EcsTable* ecs_table_with(EcsWorld* w, EcsTable* t, u64 id) {
  if (ecs_table_has(t, id)) return t;
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  u64* ids = (u64*)arena_push(scratch, sizeof(u64) * (t->type_count + 1), 8, 0);
  i32 n = 0;
  b32 placed = 0;
  for (i32 i = 0; i < t->type_count; i++) {
    // The id goes in front of the first larger one, which keeps the list sorted: {3, 9} with 5
    // becomes {3, 5, 9}. If none is larger, it is appended after the loop.
    if (!placed && t->type[i] > id) {
      ids[n++] = id;
      placed = 1;
    }
    ids[n++] = t->type[i];
  }
  if (!placed) ids[n++] = id;
  EcsTable* r = ecs_table_find_or_create(w, ids, n);
  temp_end(scope);
  return r;
}

// ---- edges --------------------------------------------------------------------------------

static EcsColumnMap* column_map_make(EcsWorld* w, EcsTable* a, EcsTable* b) {
  // A null map here means there is nothing to carry over. ecs_table_move_row accepts null and
  // looks columns up itself.
  if (a->column_count == 0) return nullptr;
  EcsColumnMap* m = ecs_alloc_array<EcsColumnMap>(w, 1);
  m->columns = ecs_alloc_array<i16>(w, a->column_count);
  m->count = a->column_count;
  // Each entry is the matching column in b, or -1 if b does not store the component. Dropping the
  // middle one of three columns gives 0, -1, 1.
  for (i32 i = 0; i < a->column_count; i++) m->columns[i] = (i16)ecs_table_column_index(w, b, a->columns[i].info->id);
  return m;
}

static inline u32 edge_hash_index(u64 id, i32 capacity) {
  // The mask only works for a power-of-two capacity, which edge_ensure keeps by starting at 8 and
  // doubling.
  return (u32)(((id * 0x9E3779B97F4A7C15ull) >> 32) & (u64)(capacity - 1));
}

static EcsEdge* edge_find(EcsEdgeMap* m, u64 id) {
  // A low slot may exist without ever having been filled, so callers also test target before using
  // the edge.
  if (id < ECS_LOW_IDS) return m->low ? &m->low[id] : nullptr;
  if (!m->capacity) return nullptr;
  for (u32 i = edge_hash_index(id, m->capacity);; i = (i + 1) & (u32)(m->capacity - 1)) {
    if (m->entries[i].id == id) return &m->entries[i];
    // Id 0 marks a free entry. The probe is sure to reach one because edge_ensure never lets the
    // map fill up.
    if (m->entries[i].id == 0) return nullptr;
  }
}

static EcsEdge* edge_ensure(EcsWorld* w, EcsEdgeMap* m, u64 id) {
  if (id < ECS_LOW_IDS) {
    if (!m->low) m->low = ecs_alloc_array<EcsEdge>(w, ECS_LOW_IDS);
    m->low[id].id = id;
    return &m->low[id];
  }
  EcsEdge* e = edge_find(m, id);
  if (e) return e;
  // Keeps the map at most three quarters full: 8 entries take 6 ids, and the seventh finds 24 < 28
  // and doubles to 16 first.
  if (m->capacity == 0 || 3 * m->capacity < 4 * m->count + 4) {
    i32 cap = m->capacity ? m->capacity * 2 : 8;
    EcsEdge* entries = ecs_alloc_array<EcsEdge>(w, cap);
    for (i32 i = 0; i < m->capacity; i++) {
      if (!m->entries[i].id) continue;
      u32 j = edge_hash_index(m->entries[i].id, cap);
      while (entries[j].id) j = (j + 1) & (u32)(cap - 1);
      entries[j] = m->entries[i];
    }
    m->entries = entries;
    m->capacity = cap;
  }
  u32 j = edge_hash_index(id, m->capacity);
  while (m->entries[j].id) j = (j + 1) & (u32)(m->capacity - 1);
  m->entries[j].id = id;
  m->count++;
  return &m->entries[j];
}

EcsEdge* ecs_table_add_edge(EcsWorld* w, EcsTable* t, u64 id) {
  EcsEdge* e = edge_find(&t->add_edges, id);
  if (e && e->target) return e;
  EcsTable* target = ecs_table_with(w, t, id);
  // The slot is fetched only now, as a new high id may have none yet. An insert can move all
  // entries, so an edge pointer for a high id holds only until the next insert.
  e = edge_ensure(w, &t->add_edges, id);
  e->target = target;
  e->map = target == t ? nullptr : column_map_make(w, t, target);
  return e;
}

// Works like the add edges, with the result cached per id. An id the table lacks is cached as an
// edge back to t, so callers compare the returned table with their own.
EcsTable* ecs_table_without(EcsWorld* w, EcsTable* t, u64 id, EcsColumnMap** out_map) {
  EcsEdge* e = edge_find(&t->remove_edges, id);
  if (e && e->target) {
    if (out_map) *out_map = e->map;
    return e->target;
  }
  EcsTable* target = t;
  if (ecs_table_has(t, id)) {
    if (t->type_count == 1) {
      target = w->root;
    } else {
      Arena* scratch = tctx_scratch_for(nullptr);
      TempScope scope = temp_begin(scratch);
      u64* ids = (u64*)arena_push(scratch, sizeof(u64) * t->type_count, 8, 0);
      i32 n = 0;
      for (i32 i = 0; i < t->type_count; i++)
        if (t->type[i] != id) ids[n++] = t->type[i];
      target = ecs_table_find_or_create(w, ids, n);
      temp_end(scope);
    }
  }
  e = edge_ensure(w, &t->remove_edges, id);
  e->target = target;
  e->map = column_map_make(w, t, target);
  if (out_map) *out_map = e->map;
  return target;
}

// ---- rows and growth ----------------------------------------------------------------------

static void* grow_block(EcsWorld* w, EcsTable* t, void* old, Arena** arena, u64 elem, i32 n) {
  u64 bytes = elem * (u64)n;
  u64 keep = elem * (u64)t->row_count;
  if (!t->big) {
    void* fresh = w->allocator.alloc(w->allocator.context, bytes ? bytes : 16, 16, 0);
    if (old && keep) memcpy(fresh, old, keep);
    return fresh;
  }
  // The column already has an arena with enough room, so the block grows there. old is null after
  // ecs_release_empty_big_tables, and then a fresh block is pushed into the emptied arena.
  if (*arena && (*arena)->reserved >= bytes) {
    if (old) return arena_realloc(*arena, old, bytes, 0);
    return arena_push(*arena, bytes, 16, 0);
  }
  // Asking for eight times the present need leaves room for later doublings without another arena
  // and another copy.
  Arena* fresh_arena = arena_create_at(8 * bytes, QN_KB(64), __FILE__, __LINE__);
  arena_set_name(fresh_arena, "ecs: table column");
  void* fresh = arena_push(fresh_arena, bytes, 16, 0);
  if (old && keep) memcpy(fresh, old, keep);
  // Destroyed only after the copy, because the old block may live in this arena.
  if (*arena) arena_destroy(*arena);
  *arena = fresh_arena;
  return fresh;
}

// n must not be below row_count, since grow_block copies all live rows into the new block.
void ecs_table_grow(EcsWorld* w, EcsTable* t, i32 n) {
  if (!t->big) {
    // With components of 12 and 16 bytes a row counts as 8 + 12 + 16 = 36 bytes, so 1000 rows are
    // compared with the threshold as 36000.
    u64 row_bytes = 8;
    for (i32 c = 0; c < t->column_count; c++) row_bytes += t->columns[c].info->size;
    if (w->big_table_threshold < (u64)n * row_bytes) {
      t->big = 1;
      ecs_list_push(w, &w->big_tables, &w->big_count, &w->big_capacity, 16, t);
    }
  }
  // Small tables that just turned big move into arenas of their own.
  t->entities = (EcsEntity*)grow_block(w, t, t->entities, &t->entity_arena, sizeof(EcsEntity), n);
  for (i32 c = 0; c < t->column_count; c++) {
    EcsColumn* col = &t->columns[c];
    col->data = (u8*)grow_block(w, t, col->data, &col->arena, col->info->size, n);
  }
  t->capacity = n;
  w->structure_version++;
}

i32 ecs_table_add_row(EcsWorld* w, EcsTable* t, EcsEntity e) {
  // Capacity runs 8, 16, 32 and so on, and starts again at 8 after an empty big table gave up its
  // memory.
  if (t->row_count == t->capacity) ecs_table_grow(w, t, t->capacity ? t->capacity * 2 : 8);
  i32 row = t->row_count;
  t->entities[row] = e;
  for (i32 c = 0; c < t->column_count; c++) {
    u32 size = t->columns[c].info->size;
    // New rows start as zero bytes, so a component that was just added reads as zero until it is
    // set. ecs_table_move_row then overwrites the columns it carries over.
    memset(t->columns[c].data + (u64)size * row, 0, size);
  }
  t->row_count++;
  t->ticks[0]++;
  w->structure_version++;
  // From here on the entity's slot names the new row. Code that still needs the old row must have
  // read it before, which is why ecs_table_move_row takes src_row as an argument.
  EcsEntitySlot* slot = ecs_entity_alive(w, e);
  if (slot) {
    slot->table = t;
    slot->row = (u32)row;
  }
  return row;
}

// The slot of the removed entity is left as it is, so the caller has to repoint it or free the
// entity.
void ecs_table_remove_row(EcsWorld* w, EcsTable* t, i32 row, b32 run_hooks) {
  EcsEntity e = t->entities[row];
  if (run_hooks && t->hooks) {
    for (i32 c = 0; c < t->column_count; c++) {
      EcsComponentInfo* info = t->columns[c].info;
      void* value = t->columns[c].data + (u64)info->size * row;
      // on_remove runs before the destructor and before the swap below, so the hook still finds
      // the value intact in its row.
      if (info->on_remove) info->on_remove(w, e, info);
      if (info->dtor) info->dtor(value, 1, info, w);
    }
  }
  i32 last = t->row_count - 1;
  // The last row fills the gap to keep rows dense: removing row 1 of 4 moves row 3 into it. Row
  // order is therefore not stable.
  if (row != last) {
    EcsEntity moved = t->entities[last];
    t->entities[row] = moved;
    for (i32 c = 0; c < t->column_count; c++) {
      u32 size = t->columns[c].info->size;
      // Values are relocated as plain bytes with no destructor call, so component types must
      // tolerate being moved in memory.
      memcpy(t->columns[c].data + (u64)size * row, t->columns[c].data + (u64)size * last, size);
    }
    EcsEntitySlot* slot = ecs_entity_alive(w, moved);
    if (slot) slot->row = (u32)row;
  }
  t->row_count--;
  t->ticks[0]++;
  w->structure_version++;
}

i32 ecs_table_move_row(EcsWorld* w, EcsEntity e, EcsTable* dst, EcsTable* src, i32 src_row, const EcsColumnMap* map,
                       b32 stamp) {
  i32 row = ecs_table_add_row(w, dst, e);
  for (i32 i = 0; i < src->column_count; i++) {
    EcsComponentInfo* info = src->columns[i].info;
    i32 d = map ? map->columns[i] : ecs_table_column_index(w, dst, info->id);
    u8* value = src->columns[i].data + (u64)info->size * src_row;
    // The destination does not store this component, so its life ends here with hook and
    // destructor.
    if (d < 0) {
      if (info->on_remove) info->on_remove(w, e, info);
      if (info->dtor) info->dtor(value, 1, info, w);
      continue;
    }
    memcpy(dst->columns[d].data + (u64)info->size * row, value, info->size);
    if (stamp && dst->ticks[d + 1] != src->ticks[i + 1]) ecs_table_mark_changed(w, dst, d);
  }
  // Hooks are off because dropped values were already destroyed above and the others now live in
  // dst. Running them here would destroy values twice.
  ecs_table_remove_row(w, src, src_row, 0);
  return row;
}

void ecs_release_empty_big_tables(EcsWorld* w) {
  for (i32 i = 0; i < w->big_count; i++) {
    EcsTable* t = w->big_tables[i];
    if (t->row_count || t->pending_rows || !t->entities) continue;
    if (t->entity_arena) {
      arena_reset(t->entity_arena);
      arena_trim(t->entity_arena);
    }
    for (i32 c = 0; c < t->column_count; c++) {
      if (t->columns[c].arena) {
        arena_reset(t->columns[c].arena);
        arena_trim(t->columns[c].arena);
      }
      t->columns[c].data = nullptr;
    }
    t->entities = nullptr;
    // With capacity 0 the next row goes through ecs_table_grow, which pushes new blocks into the
    // arenas kept here.
    t->capacity = 0;
    w->structure_version++;
  }
}

// ---- entity operations --------------------------------------------------------------------

static inline EcsTable* slot_table(EcsWorld* w, EcsEntitySlot* s) { return s->table ? s->table : w->root; }

// An entity sitting in the root table leaves its root row before it enters another table,
// so no stale root row can later be swapped over a live entity's slot.
static i32 enter_table(EcsWorld* w, EcsEntity e, EcsEntitySlot* s, EcsTable* from, EcsTable* to,
                       const EcsColumnMap* map, b32 stamp) {
  if (from != w->root && from->row_count > 0) return ecs_table_move_row(w, e, to, from, (i32)s->row, map, stamp);
  // The root row goes first because ecs_table_add_row overwrites s->row. An entity whose slot has
  // no table has no row to remove.
  if (s->table == w->root) ecs_table_remove_row(w, w->root, (i32)s->row, 0);
  return ecs_table_add_row(w, to, e);
}

i32 ecs_enter_table(EcsWorld* w, EcsEntity e, EcsEntitySlot* s, EcsTable* from, EcsTable* to, const EcsColumnMap* map,
                    b32 stamp) {
  return enter_table(w, e, s, from, to, map, stamp);
}

void* ecs_get_component(EcsWorld* w, EcsEntity e, u64 component) {
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (s && s->table) {
    i32 c = ecs_table_column_index(w, s->table, component);
    if (c >= 0) return s->table->columns[c].data + (u64)s->table->columns[c].info->size * s->row;
  }
  // The queue is consulted only if no stored column was found. It yields a value for a pending
  // set; a pending add has none and gives null.
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    EcsLane* lane = ecs_lane(w);
    i64 pos = ecs_cmd_index_find(lane, e, component);
    if (pos >= 0) {
      EcsCommand* cmd = ecs_cmd_at(lane, (u32)pos);
      if (cmd->kind == ECS_CMD_SET) return cmd->payload;
    }
  }
  return nullptr;
}

void ecs_add_component(EcsWorld* w, EcsEntity e, u64 component) {
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    ecs_cmd_queue(w, ECS_CMD_ADD, e, component, nullptr, 0);
    return;
  }
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (!s) return;
  EcsTable* from = slot_table(w, s);
  EcsEdge* edge = ecs_table_add_edge(w, from, component);
  // The edge leads back to the same table when the component is already there, so adding twice
  // does nothing.
  if (edge->target == from) return;
  enter_table(w, e, s, from, edge->target, edge->map, 1);
}

// The pointer returned goes straight into a table column, so it holds only until the table grows
// or the row moves.
void* ecs_ensure_component(EcsWorld* w, EcsEntity e, u64 component) {
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    if (s && s->table && ecs_table_has(s->table, component)) {
      i32 c = ecs_table_column_index(w, s->table, component);
      return c >= 0 ? s->table->columns[c].data + (u64)s->table->columns[c].info->size * s->row : nullptr;
    }
    EcsLane* lane = ecs_lane(w);
    i64 pos = ecs_cmd_index_find(lane, e, component);
    if (pos < 0) ecs_cmd_queue(w, ECS_CMD_ADD, e, component, nullptr, 0);
    else {
      u32 kind = ecs_cmd_at(lane, (u32)pos)->kind;
      // A queued add or set will already create the component, so another add is queued only after
      // some other kind of command.
      if (kind != ECS_CMD_ADD && kind != ECS_CMD_SET) ecs_cmd_queue(w, ECS_CMD_ADD, e, component, nullptr, 0);
    }
    return nullptr;
  }
  if (!s) return nullptr;
  EcsTable* t = slot_table(w, s);
  if (!ecs_table_has(t, component)) {
    ecs_add_component(w, e, component);
    // Adding moved the entity, so the table is read again; s->row was updated through the same
    // slot.
    t = slot_table(w, s);
  }
  i32 c = ecs_table_column_index(w, t, component);
  if (c < 0) return nullptr;
  return t->columns[c].data + (u64)t->columns[c].info->size * s->row;
}

void ecs_set_component(EcsWorld* w, EcsEntity e, u64 component, const void* value) {
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    EcsComponentInfo* info = ecs_component_info(w, component);
    void* copy = nullptr;
    u32 size = 0;
    if (info) {
      EcsLane* lane = ecs_lane(w);
      size = info->size;
      // The caller's value may be gone when the queue runs, so it is copied into the lane's arena.
      // At least one byte is pushed even for a component of size 0.
      copy = arena_push(lane->buffer_arena, size ? size : 1, 16, 0);
      if (size) memcpy(copy, value, size);
    }
    ecs_cmd_queue(w, ECS_CMD_SET, e, component, copy, size);
    return;
  }
  void* dst = ecs_ensure_component(w, e, component);
  EcsComponentInfo* info = ecs_component_info(w, component);
  if (!dst || !info) return;
  memcpy(dst, value, info->size);
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  // s->table needs no check: a non-null dst came from a column, and only an entity placed in a
  // table has one.
  ecs_table_mark_changed(w, s->table, ecs_table_column_index(w, s->table, component));
}

void ecs_mark_changed(EcsWorld* w, EcsEntity e, u64 component) {
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (!s || !s->table) return;
  i32 c = ecs_table_column_index(w, s->table, component);
  if (c >= 0) ecs_table_mark_changed(w, s->table, c);
}

void ecs_remove_component(EcsWorld* w, EcsEntity e, u64 component) {
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    ecs_cmd_queue(w, ECS_CMD_REMOVE, e, component, nullptr, 0);
    return;
  }
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (!s || !s->table) return;
  EcsColumnMap* map = nullptr;
  EcsTable* target = ecs_table_without(w, s->table, component, &map);
  if (target == s->table) return;
  // Losing the last component moves the entity into the root table, where it gets a row like in
  // any other table.
  ecs_table_move_row(w, e, target, s->table, (i32)s->row, map, 1);
}

void ecs_entity_delete(EcsWorld* w, EcsEntity e) {
  if (__atomic_load_n(&w->deferred, __ATOMIC_ACQUIRE)) {
    ecs_cmd_queue(w, ECS_CMD_DELETE, e, 0, nullptr, 0);
    return;
  }
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (!s) return;
  // The row goes before the handle is freed, so on_remove hooks still see a living entity.
  if (s->table) ecs_table_remove_row(w, s->table, (i32)s->row, 1);
  ecs_entity_free(w, e);
}

// Per-lane deferred commands with their lookup index, the apply pass on the main lane,
// and spawn blocks realised on all lanes at the spawn point.
#include <string.h>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

void ecs_dense_grow(EcsWorld* w, i32 need);

void ecs_all_lane_barrier() {
  ThreadContext* ctx = tctx_lane();
  if (ctx && ctx->lanes > 1) lane_wait_all(ctx);
}

EcsLane* ecs_lane(EcsWorld* w) {
  u32 slot = ecs_lane_slot();
  return &w->lanes[slot < w->lane_count ? slot : 0];
}

EcsCommand* ecs_cmd_at(EcsLane* l, u32 position) { return &l->pages[position / ECS_CMD_PAGE][position % ECS_CMD_PAGE]; }

// ---- the command index --------------------------------------------------------------------

static inline u32 cmd_key_slot(EcsEntity e, u64 c, u32 capacity) {
  u64 x = ((e << 32) ^ c) + 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return (u32)(x & (capacity - 1));
}

static void index_place(EcsLane* l, u32 position) {
  EcsCommand* cmd = ecs_cmd_at(l, position);
  for (u32 i = cmd_key_slot(cmd->entity, cmd->component, l->index_capacity);; i = (i + 1) & (l->index_capacity - 1)) {
    EcsCmdIndexEntry* e = &l->index[i];
    if (e->stamp != l->index_stamp) {
      e->stamp = l->index_stamp;
      e->position = position;
      l->index_used++;
      return;
    }
    EcsCommand* other = ecs_cmd_at(l, e->position);
    if (other->entity == cmd->entity && other->component == cmd->component) {
      e->position = position;  // the latest command wins
      return;
    }
  }
}

static void index_insert(EcsLane* l, u32 position) {
  if (l->index_capacity < 2 * l->index_used + 2) {
    u32 cap = l->index_capacity ? l->index_capacity : 1024;
    while (cap < 2 * l->index_used + 2) cap *= 2;
    if (cap == l->index_capacity) cap *= 2;
    EcsCmdIndexEntry* old = l->index;
    u32 old_cap = l->index_capacity;
    u32 old_stamp = l->index_stamp;
    l->index = (EcsCmdIndexEntry*)arena_push(l->index_arena, sizeof(EcsCmdIndexEntry) * cap, 16, 1);
    l->index_capacity = cap;
    if (l->index_stamp == 0) l->index_stamp = 1;
    l->index_used = 0;
    for (u32 i = 0; i < old_cap; i++)
      if (old[i].stamp == old_stamp && old_stamp != 0) index_place(l, old[i].position);
  }
  index_place(l, position);
}

i64 ecs_cmd_index_find(EcsLane* l, EcsEntity e, u64 c) {
  if (!l->index_capacity || l->index_stamp == 0) return -1;
  for (u32 i = cmd_key_slot(e, c, l->index_capacity);; i = (i + 1) & (l->index_capacity - 1)) {
    EcsCmdIndexEntry* x = &l->index[i];
    if (x->stamp != l->index_stamp) return -1;
    EcsCommand* cmd = ecs_cmd_at(l, x->position);
    if (cmd->entity == e && cmd->component == c) return x->position;
  }
}

void ecs_cmd_index_reset(EcsLane* l) {
  l->index_stamp++;
  l->index_used = 0;
}

// ---- queueing -----------------------------------------------------------------------------

static u32 cmd_append(EcsLane* l, const EcsCommand* cmd) {
  u32 position = l->command_count;
  if (position / ECS_CMD_PAGE == l->page_count) {
    if (l->page_count == l->page_capacity) {
      u32 cap = l->page_capacity ? l->page_capacity * 2 : 8;
      while (cap < l->page_count + 1) cap *= 2;
      if (l->page_limit && l->page_limit < cap) cap = l->page_limit;
      QN_ASSERT(cap >= l->page_count + 1);
      Allocator* a = &l->page_allocator;
      l->pages = (EcsCommand**)a->realloc(a->context, l->pages, sizeof(EcsCommand*) * cap, 0);
      l->page_capacity = cap;
    }
    l->pages[l->page_count++] =
        (EcsCommand*)l->buffer_allocator.alloc(l->buffer_allocator.context, sizeof(EcsCommand) * ECS_CMD_PAGE, 16, 0);
  }
  *ecs_cmd_at(l, position) = *cmd;
  l->command_count++;
  return position;
}

u32 ecs_cmd_queue(EcsWorld* w, u32 kind, EcsEntity entity, u64 component, void* payload, u32 size) {
  EcsLane* l = ecs_lane(w);
  EcsCommand cmd = {kind, entity, component, payload, size};
  u32 position = cmd_append(l, &cmd);
  index_insert(l, position);
  return position;
}

void ecs_lane_reset_commands(EcsWorld*, EcsLane* l) {
  arena_reset(l->buffer_arena);
  l->pages = nullptr;
  l->page_capacity = 0;
  l->page_count = 0;
  l->command_count = 0;
  l->spawn_blocks = nullptr;
  l->spawn_count = 0;
  l->spawn_capacity = 0;
}

void ecs_queue_set_block(EcsWorld* w, const EcsSetBlock* block) {
  EcsLane* l = ecs_lane(w);
  EcsSetBlock* copy = (EcsSetBlock*)arena_push(l->buffer_arena, sizeof(EcsSetBlock), 16, 0);
  *copy = *block;
  EcsCommand cmd = {ECS_CMD_SET_BLOCK, 0, 0, copy, (u32)sizeof(EcsSetBlock)};
  cmd_append(l, &cmd);
}

void ecs_queue_callback(EcsWorld* w, EcsCallbackFn fn, void* user) {
  EcsLane* l = ecs_lane(w);
  EcsCallbackCmd* c = (EcsCallbackCmd*)arena_push(l->buffer_arena, sizeof(EcsCallbackCmd), 16, 0);
  c->fn = fn;
  c->user = user;
  EcsCommand cmd = {ECS_CMD_CALLBACK, 0, 0, c, (u32)sizeof(EcsCallbackCmd)};
  cmd_append(l, &cmd);
}

// ---- the apply pass -----------------------------------------------------------------------

struct ApplyGroups {
  EcsApplyGroup groups[ECS_MAX_APPLY_GROUPS];
  i32 count;
  i32 last;
};

static EcsTable* source_table(EcsWorld* w, EcsEntity e) {
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  return s && s->table ? s->table : w->root;
}

static b32 group_key_equal(const EcsApplyGroup* g, EcsTable* src, const u64* ids, u32 count, u32 stride) {
  if (g->source != src || g->count != count) return 0;
  for (u32 i = 0; i < count; i++)
    if (g->ids[i * (stride ? stride : 1)] != ids[i * stride]) return 0;
  return 1;
}

// ids may be strided (component fields of consecutive commands); a new group keeps a copy.
static EcsApplyGroup* group_find(ApplyGroups* gs, EcsTable* src, const u64* ids, u32 count, u32 stride, b32 create,
                                 Arena* scratch) {
  if (gs->count) {
    EcsApplyGroup* g = &gs->groups[gs->last];
    if (group_key_equal(g, src, ids, count, stride)) return g;
  }
  for (i32 i = 0; i < gs->count; i++) {
    if (group_key_equal(&gs->groups[i], src, ids, count, stride)) {
      gs->last = i;
      return &gs->groups[i];
    }
  }
  if (!create || gs->count == ECS_MAX_APPLY_GROUPS) return nullptr;
  EcsApplyGroup* g = &gs->groups[gs->count];
  u64* copy = (u64*)arena_push(scratch, sizeof(u64) * (count ? count : 1), 8, 0);
  for (u32 i = 0; i < count; i++) copy[i] = ids[i * stride];
  g->source = src;
  g->ids = copy;
  g->count = count;
  g->entities = 0;
  g->reserved = 0;
  gs->last = gs->count++;
  return g;
}

static inline b32 is_add_or_set(u32 kind) { return kind == ECS_CMD_ADD || kind == ECS_CMD_SET; }

// Run of add/set commands [i, end) for one entity within a lane.
static u32 run_end(EcsLane* l, u32 i) {
  EcsEntity e = ecs_cmd_at(l, i)->entity;
  u32 j = i + 1;
  while (j < l->command_count) {
    EcsCommand* c = ecs_cmd_at(l, j);
    if (c->entity != e || !is_add_or_set(c->kind)) break;
    j++;
  }
  return j;
}

struct RunCmd {
  u32 kind;
  u64 component;
  const void* payload;
};

static void apply_run(EcsWorld* w, EcsEntity e, const RunCmd* cmds, u32 n, i32 reservation) {
  EcsEntitySlot* s = ecs_entity_alive(w, e);
  if (!s) return;
  EcsTable* start = s->table ? s->table : w->root;
  EcsTable* cur = start;
  for (u32 i = 0; i < n; i++) {
    if (cmds[i].kind == ECS_CMD_SET && cur != w->root && ecs_table_has(cur, cmds[i].component)) continue;
    EcsEdge* edge = ecs_table_add_edge(w, cur, cmds[i].component);
    EcsTable* next = edge->target;
    if (next == cur) continue;
    next->ticks[0]++;
    if (cur != w->root) {
      if (cur != start) cur->ticks[0]++;
      for (i32 c = 0; c < cur->column_count; c++) {
        i32 d = edge->map ? edge->map->columns[c] : ecs_table_column_index(w, next, cur->columns[c].info->id);
        if (d >= 0 && cur->ticks[c + 1] != next->ticks[d + 1]) ecs_table_mark_changed(w, next, d);
      }
    }
    cur = next;
  }
  for (u32 i = 0; i < n; i++)
    if (cmds[i].kind == ECS_CMD_SET) ecs_table_mark_changed(w, cur, ecs_table_column_index(w, cur, cmds[i].component));
  if (cur != start) {
    if (reservation > 0 && cur->pending_rows == 0 && cur->capacity < cur->row_count + reservation)
      ecs_table_grow(w, cur, cur->row_count + reservation);
    cur->ticks[0]--;
    if (start != w->root && start->row_count > 0) ecs_table_move_row(w, e, cur, start, (i32)s->row, nullptr, 0);
    else ecs_enter_table(w, e, s, w->root, cur, nullptr, 0);
  }
  for (u32 i = 0; i < n; i++) {
    if (cmds[i].kind != ECS_CMD_SET || !cmds[i].payload) continue;
    i32 c = ecs_table_column_index(w, cur, cmds[i].component);
    if (c < 0) continue;
    u32 size = cur->columns[c].info->size;
    memcpy(cur->columns[c].data + (u64)size * s->row, cmds[i].payload, size);
  }
}

static i32 group_reservation(EcsApplyGroup* g) {
  if (!g || g->reserved) return 0;
  g->reserved = 1;
  return g->entities;
}

static void apply_set_block(EcsWorld* w, const EcsSetBlock* b, ApplyGroups* pass_groups, Arena* scratch) {
  if (!b->entity_count || !b->component_count) return;
  u32* sizes = (u32*)arena_push(scratch, sizeof(u32) * b->component_count, 8, 0);
  for (u32 j = 0; j < b->component_count; j++) {
    EcsComponentInfo* info = ecs_component_info(w, b->components[j]);
    sizes[j] = info ? info->size : 0;
  }
  ApplyGroups local;
  ApplyGroups* gs = pass_groups;
  if (!gs || !gs->count) {
    local.count = 0;
    local.last = 0;
    gs = &local;
    for (u32 i = 0; i < b->entity_count; i++) {
      if (!ecs_entity_alive(w, b->entities[i])) continue;
      EcsApplyGroup* g =
          group_find(gs, source_table(w, b->entities[i]), b->components, b->component_count, 1, 1, scratch);
      if (g) g->entities++;
    }
  }
  RunCmd* cmds = (RunCmd*)arena_push(scratch, sizeof(RunCmd) * b->component_count, 8, 0);
  for (u32 i = 0; i < b->entity_count; i++) {
    EcsEntity e = b->entities[i];
    if (!ecs_entity_alive(w, e)) continue;
    for (u32 j = 0; j < b->component_count; j++) {
      cmds[j].kind = ECS_CMD_SET;
      cmds[j].component = b->components[j];
      cmds[j].payload = b->data[j] ? (const u8*)b->data[j] + (u64)i * sizes[j] : nullptr;
    }
    EcsApplyGroup* g = group_find(gs, source_table(w, e), b->components, b->component_count, 1, 0, scratch);
    apply_run(w, e, cmds, b->component_count, group_reservation(g));
  }
}

void ecs_apply_commands(EcsWorld* w) {
  ThreadContext* ctx = tctx_lane();
  Arena* scratch = ctx ? ctx->temp_arenas[1] : tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);

  ApplyGroups* gs = (ApplyGroups*)arena_push(scratch, sizeof(ApplyGroups), 16, 0);
  gs->count = 0;
  gs->last = 0;
  u64 total = 0;
  for (u32 li = 0; li < w->lane_count; li++) total += w->lanes[li].command_count;
  for (u32 li = 0; li < w->lane_count && total < 256; li++) {
    EcsLane* l = &w->lanes[li];
    for (u32 i = 0; i < l->command_count && total < 256; i++) {
      EcsCommand* c = ecs_cmd_at(l, i);
      if (c->kind == ECS_CMD_SET_BLOCK) total += ((EcsSetBlock*)c->payload)->entity_count;
    }
  }
  if (total >= 256) {
    for (u32 li = 0; li < w->lane_count; li++) {
      EcsLane* l = &w->lanes[li];
      for (u32 i = 0; i < l->command_count;) {
        EcsCommand* c = ecs_cmd_at(l, i);
        if (is_add_or_set(c->kind)) {
          u32 end = run_end(l, i);
          // A run never crosses a page boundary in its stride view, so gather its ids.
          u64* ids = (u64*)arena_push(scratch, sizeof(u64) * (end - i), 8, 0);
          for (u32 k = i; k < end; k++) ids[k - i] = ecs_cmd_at(l, k)->component;
          EcsApplyGroup* g = group_find(gs, source_table(w, c->entity), ids, end - i, 1, 1, scratch);
          if (g) g->entities++;
          i = end;
          continue;
        }
        if (c->kind == ECS_CMD_SET_BLOCK) {
          EcsSetBlock* b = (EcsSetBlock*)c->payload;
          for (u32 k = 0; k < b->entity_count; k++) {
            EcsApplyGroup* g =
                group_find(gs, source_table(w, b->entities[k]), b->components, b->component_count, 1, 1, scratch);
            if (g) g->entities++;
          }
        }
        i++;
      }
    }
  }

  for (u32 li = 0; li < w->lane_count; li++) {
    EcsLane* l = &w->lanes[li];
    for (u32 i = 0; i < l->command_count;) {
      EcsCommand* c = ecs_cmd_at(l, i);
      switch (c->kind) {
        case ECS_CMD_CREATE:
          ecs_entity_revive(w, c->entity, &w->allocator);
          break;
        case ECS_CMD_ADD:
        case ECS_CMD_SET: {
          u32 end = run_end(l, i);
          TempScope run_scope = temp_begin(scratch);
          RunCmd* cmds = (RunCmd*)arena_push(scratch, sizeof(RunCmd) * (end - i), 8, 0);
          u64* ids = (u64*)arena_push(scratch, sizeof(u64) * (end - i), 8, 0);
          for (u32 k = i; k < end; k++) {
            EcsCommand* x = ecs_cmd_at(l, k);
            cmds[k - i].kind = x->kind;
            cmds[k - i].component = x->component;
            cmds[k - i].payload = x->payload;
            ids[k - i] = x->component;
          }
          i32 reservation = 0;
          if (gs->count && ecs_entity_alive(w, c->entity)) {
            EcsApplyGroup* g = group_find(gs, source_table(w, c->entity), ids, end - i, 1, 0, scratch);
            reservation = group_reservation(g);
          }
          apply_run(w, c->entity, cmds, end - i, reservation);
          temp_end(run_scope);
          i = end;
          continue;
        }
        case ECS_CMD_REMOVE:
          ecs_remove_component(w, c->entity, c->component);
          break;
        case ECS_CMD_DELETE:
          ecs_entity_delete(w, c->entity);
          break;
        case ECS_CMD_SET_BLOCK:
          apply_set_block(w, (EcsSetBlock*)c->payload, gs, scratch);
          break;
        case ECS_CMD_CALLBACK: {
          EcsCallbackCmd* cb = (EcsCallbackCmd*)c->payload;
          cb->fn(w, cb->user);
          break;
        }
        default:
          break;
      }
      i++;
    }
    ecs_cmd_index_reset(l);
    l->command_count = 0;
  }
  ecs_release_empty_big_tables(w);
  temp_end(scope);
}

// ---- spawn blocks -------------------------------------------------------------------------

EcsSpawnBlock* ecs_spawn_block_add(EcsWorld* w, u32 count, const EcsSpawnColumn* columns, u32 column_count,
                                   EcsEntity* out_ids) {
  EcsLane* l = ecs_lane(w);
  if (l->spawn_count == l->spawn_capacity) {
    u32 cap = l->spawn_capacity ? l->spawn_capacity * 2 : 8;
    Allocator* a = &l->spawn_allocator;
    l->spawn_blocks = (EcsSpawnBlock*)a->realloc(a->context, l->spawn_blocks, sizeof(EcsSpawnBlock) * cap, 0);
    l->spawn_capacity = cap;
  }
  EcsSpawnBlock* b = &l->spawn_blocks[l->spawn_count++];
  memset(b, 0, sizeof(*b));
  b->count = count;
  b->entities = (EcsEntity*)arena_push(l->buffer_arena, sizeof(EcsEntity) * (count ? count : 1), 16, 0);
  u64 last = __atomic_add_fetch(&w->id_counter, (u64)count, __ATOMIC_SEQ_CST);
  for (u32 i = 0; i < count; i++) b->entities[i] = (u32)(last - count + 1 + i);
  if (out_ids && count) memcpy(out_ids, b->entities, sizeof(EcsEntity) * count);
  b->column_count = column_count;
  b->columns = (EcsSpawnColumn*)arena_push(l->buffer_arena, sizeof(EcsSpawnColumn) * (column_count ? column_count : 1),
                                           16, 0);
  if (column_count) memcpy(b->columns, columns, sizeof(EcsSpawnColumn) * column_count);
  __atomic_store_n(&w->spawn_pending, 1u, __ATOMIC_SEQ_CST);
  return b;
}

static void spawn_prepare(EcsWorld* w, EcsSpawnBlock* b, Arena* arena) {
  u64* ids = (u64*)arena_push(arena, sizeof(u64) * (b->column_count ? b->column_count : 1), 8, 0);
  i32 n = 0;
  for (u32 c = 0; c < b->column_count; c++) {
    u64 id = b->columns[c].component;
    QN_ASSERT_MSG(ecs_component_record(w, id) != nullptr,
                  "ecs_spawn_block: column % is not a registered component", c);
    i32 at = n;
    while (at > 0 && ids[at - 1] > id) at--;
    if (at > 0 && ids[at - 1] == id) continue;
    memmove(ids + at + 1, ids + at, sizeof(u64) * (u64)(n - at));
    ids[at] = id;
    n++;
  }
  b->table = b->column_count ? ecs_table_find_or_create(w, ids, n) : nullptr;
  b->column_index = (i16*)arena_push(arena, sizeof(i16) * (b->column_count ? b->column_count : 1), 8, 0);
  for (u32 c = 0; c < b->column_count; c++)
    b->column_index[c] = (i16)ecs_table_column_index(w, b->table, b->columns[c].component);

  i32 last_page = -1;
  for (u32 i = 0; i < b->count; i++) {
    i32 page = (i32)((u32)b->entities[i] >> 10);
    if (page != last_page) ecs_entity_slot_ensure(w, (u32)b->entities[i], &w->allocator);
    last_page = page;
  }

  i32 count = (i32)b->count;
  if (w->used + count > w->dense_capacity) {
    i32 need = w->dense_capacity * 2;
    if (need < w->used + count) need = w->used + count;
    ecs_dense_grow(w, need);
  }
  i32 first_free = w->alive + w->reserved;
  i32 freed = w->used - first_free;
  i32 move = freed < count ? freed : count;
  // Freed ids go behind the new block, so they stay reusable.
  for (i32 j = 0; j < move; j++) {
    i32 from = first_free + j;
    i32 to = w->used + count - move + j;
    EcsEntity id = w->dense[from];
    w->dense[to] = id;
    u32 index = (u32)id;
    EcsEntitySlot* s = &w->pages[index >> 10][index & 1023];
    s->dense = (u32)to;
  }
  w->reserved += count;
  w->used += count;
  b->first_dense = (u32)first_free;

  if (b->table) {
    EcsTable* t = b->table;
    i32 first_row = t->row_count + t->pending_rows;
    if (t->capacity < first_row + count) {
      i32 cap = t->capacity * 2;
      if (cap < first_row + count) cap = first_row + count;
      // Pending rows must survive the copy that growth makes.
      i32 saved = t->row_count;
      t->row_count = first_row;
      ecs_table_grow(w, t, cap);
      t->row_count = saved;
    }
    b->first_row = (u32)first_row;
    t->pending_rows += count;
  }
}

static void spawn_fill(EcsWorld* w, EcsSpawnBlock* b, u32 lane, u32 lanes) {
  u64 range = lane_range(lane, lanes, b->count);
  u32 begin = (u32)range, end = (u32)(range >> 32);
  if (begin >= end) return;
  EcsTable* t = b->table;
  for (u32 i = begin; i < end; i++) {
    u32 index = (u32)b->entities[i];
    w->dense[b->first_dense + i] = b->entities[i];
    EcsEntitySlot* s = &w->pages[index >> 10][index & 1023];
    s->table = t;
    s->row = t ? b->first_row + i : 0;
    s->dense = b->first_dense + i;
  }
  if (!t) return;
  memcpy(t->entities + b->first_row + begin, b->entities + begin, sizeof(EcsEntity) * (end - begin));
  for (u32 c = 0; c < b->column_count; c++) {
    i32 col = b->column_index[c];
    if (col < 0) continue;
    const EcsSpawnColumn* d = &b->columns[c];
    u32 size = t->columns[col].info->size;
    u8* dst = t->columns[col].data + (u64)size * (b->first_row + begin);
    if (d->fill) {
      d->fill(d->user, dst, d->data, begin, end - begin, b->entities + begin);
    } else if (d->broadcast) {
      for (u32 i = begin; i < end; i++) memcpy(dst + (u64)size * (i - begin), d->data, size);
    } else if (d->data) {
      memcpy(dst, (const u8*)d->data + (u64)size * begin, (u64)size * (end - begin));
    }
  }
}

void ecs_spawn_block(EcsWorld* w) {
  if (!__atomic_load_n(&w->spawn_pending, __ATOMIC_ACQUIRE)) return;
  ThreadContext* ctx = tctx_lane();
  u32 lane = ctx ? ctx->lane : 0;
  u32 lanes = ctx ? ctx->lanes : 1;
  if (ecs_is_main_lane()) {
    EcsLane* main = &w->lanes[0];
    u32 total = 0;
    for (u32 li = 0; li < w->lane_count; li++) total += w->lanes[li].spawn_count;
    w->spawning = (EcsSpawnBlock**)arena_push(main->buffer_arena, sizeof(EcsSpawnBlock*) * (total ? total : 1), 16, 0);
    w->spawning_count = 0;
    for (u32 li = 0; li < w->lane_count; li++) {
      EcsLane* l = &w->lanes[li];
      for (u32 i = 0; i < l->spawn_count; i++) {
        spawn_prepare(w, &l->spawn_blocks[i], main->buffer_arena);
        w->spawning[w->spawning_count++] = &l->spawn_blocks[i];
      }
    }
  }
  ecs_all_lane_barrier();
  for (u32 i = 0; i < w->spawning_count; i++) spawn_fill(w, w->spawning[i], lane, lanes);
  ecs_all_lane_barrier();
  if (ecs_is_main_lane()) {
    w->alive += w->reserved;
    w->reserved = 0;
    for (u32 i = 0; i < w->spawning_count; i++) {
      EcsTable* t = w->spawning[i]->table;
      if (!t || !t->pending_rows) continue;
      t->row_count += t->pending_rows;
      t->pending_rows = 0;
      t->ticks[0]++;
      w->structure_version++;
    }
    for (u32 li = 0; li < w->lane_count; li++) w->lanes[li].spawn_count = 0;
    w->spawning = nullptr;
    w->spawning_count = 0;
    __atomic_exchange_n(&w->spawn_pending, 0u, __ATOMIC_SEQ_CST);
  }
}

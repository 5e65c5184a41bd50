// Flushes: the task graph of the scheduled systems run on every lane through the world's
// task queue, then spawn blocks and deferred commands; regions and the iterator calls.
#include <string.h>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

// ---- regions ------------------------------------------------------------------------------

void ecs_begin(EcsWorld* w) {
  EcsLane* l = ecs_lane(w);
  l->in_region = 1;
  if (ecs_is_main_lane()) __atomic_store_n(&w->deferred, 1, __ATOMIC_RELEASE);
  ecs_all_lane_barrier();
  ecs_lane_reset_commands(w, l);
}

void ecs_end(EcsWorld* w) {
  ecs_all_lane_barrier();
  ecs_lane(w)->in_region = 0;
  ecs_spawn_block(w);
  if (ecs_is_main_lane()) {
    __atomic_store_n(&w->deferred, 0, __ATOMIC_RELEASE);
    u64 t0 = os_now_ns();
    ecs_apply_commands(w);
    w->stats[0].apply_ns += os_now_ns() - t0;
  }
  ecs_all_lane_barrier();
}

// ---- task bodies --------------------------------------------------------------------------

static void update_observed(EcsQuery* q, u64 tick) {
  for (EcsMatch* m = q->first; m; m = m->next) {
    EcsTable* t = m->table;
    m->observed[0] = t->ticks[0];
    for (i32 c = 0; c < t->column_count; c++) {
      u64 v = __atomic_load_n(&t->ticks[c + 1], __ATOMIC_RELAXED);
      if (tick >= v) m->observed[c + 1] = v;
    }
  }
}

static void iter_for_table(EcsIter* it, EcsMatch* m, u32 offset, u32 count, u32 index) {
  it->table = m->table;
  it->match = m;
  memcpy(it->map, m->map, sizeof(it->map));
  it->present = m->present;
  it->offset = offset;
  it->count = count;
  it->index = index;
  it->entities = m->table->entities + offset;
}

static void task_body(void* user) {
  EcsTaskRecord* rec = (EcsTaskRecord*)user;
  EcsWorld* w = rec->world;
  EcsSystem* s = rec->system;
  u32 slot = ecs_lane_slot();
  w->running[slot] = s;
  __atomic_store_n(&w->lane_ticks[slot], rec->tick, __ATOMIC_RELAXED);
  u64 start = os_now_ns();
  rec->start_ns = start;
  u32 L = tctx_lane() ? tctx_lane()->lanes : 1;

  EcsIter it = {};
  it.world = w;
  it.query = s->query;
  it.dt = rec->dt;
  it.lane_slice = rec->task;
  it.lane_count = (u8)L;
  it.step = rec->step;
  b32 bound = 1;
  for (i32 i = 0; i < s->resource_count; i++) {
    EcsResource* r = ecs_resource_get(w, (i32)s->resources[i].id);
    if (!r || !r->ptr) {
      bound = 0;
      break;
    }
    it.resources[i] = r->ptr;
  }
  it.resource_count = (u32)s->resource_count;

  if (bound) {
    EcsQuery* q = s->query;
    if (s->runs_once) {
      it.count = 1;
      s->body(&it);
    } else if (s->mode == ECS_MODE_SPREAD) {
      u32 total = 0;
      for (EcsMatch* m = q->first; m; m = m->next) total += (u32)m->table->row_count;
      LaneClaim claim;
      lane_claim_begin(&claim, rec->cursor, 1, total, 0);
      u32 range[2];
      while (lane_claim_next(&claim, range)) {
        u32 index = 0;
        for (EcsMatch* m = q->first; m && index < range[1]; m = m->next) {
          u32 rows = (u32)m->table->row_count;
          u32 lo = range[0] > index ? range[0] : index;
          u32 hi = range[1] < index + rows ? range[1] : index + rows;
          if (lo < hi) {
            iter_for_table(&it, m, lo - index, hi - lo, index);
            s->body(&it);
          }
          index += rows;
        }
      }
    } else {
      u32 index = 0;
      for (EcsMatch* m = q->first; m; m = m->next) {
        EcsTable* t = m->table;
        u32 rows = (u32)t->row_count;
        if (!rows) continue;
        if (s->mode == ECS_MODE_SINGLE) {
          iter_for_table(&it, m, 0, rows, index);
          s->body(&it);
          for (i32 c = 0; c <= t->column_count; c++) m->observed[c] = t->ticks[c];
          if (!w->lane_ticks[slot]) __atomic_add_fetch(&w->main_tick, 1, __ATOMIC_RELAXED);
        } else {
          u64 r = lane_range(rec->task, L, rows);
          u32 b = (u32)r, e = (u32)(r >> 32);
          if (b < e) {
            iter_for_table(&it, m, b, e - b, index);
            s->body(&it);
          }
        }
        index += rows;
      }
    }
    if (!s->runs_once && (s->mode == ECS_MODE_SLICED || s->mode == ECS_MODE_SPREAD)) {
      if ((u32)__atomic_add_fetch(rec->finished, 1, __ATOMIC_ACQ_REL) == L) update_observed(q, rec->tick);
    }
  }
  u64 end = os_now_ns();
  rec->end_ns = end;
  w->stats[slot].body_ns += end - start;
  __atomic_store_n(&w->lane_ticks[slot], 0, __ATOMIC_RELAXED);
  w->running[slot] = nullptr;
}

static void lockstep_body(void* user) {
  EcsTaskRecord* rec = (EcsTaskRecord*)user;
  EcsWorld* w = rec->world;
  EcsSystem* s = rec->system;
  ThreadContext* ctx = tctx_lane();
  u32 slot = ecs_lane_slot();
  u32 lane = ctx ? ctx->lane : 0;
  w->running[slot] = s;
  __atomic_store_n(&w->lane_ticks[slot], rec->tick, __ATOMIC_RELAXED);
  u64 start = os_now_ns();
  EcsIter it = {};
  it.world = w;
  it.query = s->query;
  it.dt = rec->dt;
  it.count = 1;
  it.lane_slice = (u8)lane;
  it.lane_count = (u8)(ctx ? ctx->lanes : 1);
  it.step = rec->step;
  b32 bound = 1;
  for (i32 i = 0; i < s->resource_count; i++) {
    EcsResource* r = ecs_resource_get(w, (i32)s->resources[i].id);
    if (!r || !r->ptr) bound = 0;
    else it.resources[i] = r->ptr;
  }
  it.resource_count = (u32)s->resource_count;
  if (bound) s->body(&it);
  u64 end = os_now_ns();
  if (lane == 0) {
    rec->start_ns = start;
    rec->end_ns = end;
  }
  w->stats[slot].body_ns += end - start;
  __atomic_store_n(&w->lane_ticks[slot], 0, __ATOMIC_RELAXED);
  w->running[slot] = nullptr;
}

static void join_body(void*) {}

// ---- the task graph -----------------------------------------------------------------------

struct FlushBatch {
  EcsTaskRecord* records;
  u32 record_count;
  u32 pairs;
  b32 solo;      // the records are not in the task queue: the main lane runs them in order
  b32 in_order;  // the main lane could run this graph alone (see graph_runs_in_order)
};

// Bodies of a flush that took less than this in all are run by the main lane alone in the next
// flush of a region: waking the parked lanes costs more than they could take off it (a lane
// that slept takes 35-40 us to run again on a busy machine, several times a flush).
#define ECS_SOLO_BODY_NS 40000ull

// True when the main lane can run the graph alone, in the order its tasks are added: no system
// is lock-step (those run on every lane) and every task depends only on tasks added before it.
static b32 graph_runs_in_order(EcsWorld* w, i32 steps, u32 TT) {
  i32 n = w->run_count;
  const u8* T = w->sched_task_counts;
  for (i32 p = 0; p < n; p++)
    if (ecs_system_get(w, w->run_chunks[p >> 6][p & 63])->mode == ECS_MODE_LOCKSTEP) return 0;
  u32 id = 0;
  for (i32 s = 0; s < steps; s++) {
    u32 li = (u32)s * TT;
    for (i32 p = 0; p < n; p++) {
      for (u32 k = 0; k < T[p]; k++, li++, id++)
        for (u32 d = 0; d < w->sched_handle_counts[li]; d++)
          if (w->sched_handles[li][d] >= id) return 0;
      if (T[p] > 1) id++;  // the join
    }
  }
  return 1;
}

static void graph_build(EcsWorld* w, i32 steps, i32 first_step, f32 dt, Arena* scratch, FlushBatch* out,
                        b32 solo_wanted) {
  out->records = nullptr;
  out->record_count = 0;
  out->pairs = 0;
  out->solo = solo_wanted;
  out->in_order = 1;
  i32 n = w->run_count;
  ecs_schedule_build(w, steps);
  if (!w->sched_task_counts) return;
  u32 L = tctx_lane() ? tctx_lane()->lanes : 1;
  const u8* T = w->sched_task_counts;
  u32 TT = 0;
  for (i32 p = 0; p < n; p++) TT += T[p];
  out->in_order = graph_runs_in_order(w, steps, TT);
  b32 solo = solo_wanted && out->in_order;
  out->solo = solo;
  u64 edges = 0;
  for (i32 s = 0; s < steps; s++) {
    for (i32 p = 0; p < n; p++) {
      if (T[p] > 1) edges += T[p];
    }
  }
  for (u64 i = 0; i < (u64)steps * TT; i++) edges += w->sched_handle_counts[i];
  u64 sys_max = (u64)w->system_count > (u64)steps * n ? (u64)w->system_count : (u64)steps * n;
  if (!solo) {
    Allocator copy = w->allocator;
    mcr_queue_create_ex(&w->queue, &copy, (u32)((L + 1) * sys_max), (u32)edges);
  }

  u32 pairs = (u32)(steps * n + 1);
  i32* finished = (i32*)arena_push(scratch, sizeof(i32) * pairs, 16, 1);
  u8* cursors = (u8*)arena_push(scratch, 64ull * pairs, 64, 1);
  EcsTaskRecord* records = (EcsTaskRecord*)arena_push(scratch, sizeof(EcsTaskRecord) * ((u64)steps * TT + 1), 16, 1);
  u64 base = __atomic_fetch_add(&w->tick, (u64)steps * n, __ATOMIC_SEQ_CST);
  u32 ri = 0;
  // A system's task count is a u8, so its joins always fit.
  MCRTaskHandle joins[256];
  static_assert(sizeof(w->sched_task_counts[0]) == 1, "a task count above 255 would overrun joins");
  for (i32 s = 0; s < steps; s++) {
    u32 li = (u32)s * TT;
    for (i32 p = 0; p < n; p++) {
      EcsSystem* sys = ecs_system_get(w, w->run_chunks[p >> 6][p & 63]);
      u32 pair = (u32)(s * n + p);
      for (u32 k = 0; k < T[p]; k++, li++) {
        EcsTaskRecord* r = &records[ri++];
        r->system = sys;
        r->dt = dt;
        r->finished = &finished[pair];
        r->cursor = (u64*)(cursors + 64ull * pair);
        r->tick = base + (u64)s * n + p + 1;
        r->step = first_step + s;
        r->task = (u8)k;
        r->world = w;
        if (solo)
          continue;
        else if (sys->mode == ECS_MODE_LOCKSTEP)
          joins[k] = mcr_task_add_lockstep(&w->queue, lockstep_body, r, w->sched_handles[li], w->sched_handle_counts[li]);
        else
          joins[k] = mcr_task_add(&w->queue, task_body, r, w->sched_handles[li], w->sched_handle_counts[li]);
      }
      if (T[p] > 1 && !solo) mcr_task_add(&w->queue, join_body, nullptr, joins, T[p]);
    }
  }
  out->records = records;
  out->record_count = ri;
  out->pairs = pairs;
  w->tasks = records;
  w->task_record_count = ri;
}

static void batch_statistics(EcsWorld* w, const FlushBatch* b) {
  u64 prev_latest_end = 0;
  for (u32 i = 0; i < b->record_count;) {
    EcsTaskRecord* r = &b->records[i];
    u32 j = i + 1;
    while (j < b->record_count && b->records[j].system == r->system && b->records[j].step == r->step &&
           b->records[j].task != 0)
      j++;
    u32 tasks = j - i;
    if (tasks > 1) {
      u64 earliest = ~0ull, latest = 0;
      for (u32 k = i; k < j; k++) {
        if (b->records[k].start_ns < earliest) earliest = b->records[k].start_ns;
        if (b->records[k].end_ns > latest) latest = b->records[k].end_ns;
      }
      u64 end_spread = 0, start_spread = 0;
      for (u32 k = i; k < j; k++) {
        end_spread += latest - b->records[k].end_ns;
        start_spread += b->records[k].start_ns - earliest;
      }
      w->end_spread_ns += end_spread;
      w->start_spread_ns += start_spread;
      r->system->end_spread_ns += end_spread;
      r->system->start_spread_ns += start_spread;
      if (prev_latest_end && earliest > prev_latest_end) w->idle_gap_ns += (earliest - prev_latest_end) * tasks;
      prev_latest_end = latest;
    } else {
      w->single_ns += r->end_ns > r->start_ns ? r->end_ns - r->start_ns : 0;
    }
    i = j;
  }
}

static u64 batch_body_ns(const FlushBatch* b) {
  u64 sum = 0;
  for (u32 i = 0; i < b->record_count; i++)
    sum += b->records[i].end_ns > b->records[i].start_ns ? b->records[i].end_ns - b->records[i].start_ns : 0;
  return sum;
}

// ---- flush --------------------------------------------------------------------------------

void ecs_flush_ex(EcsWorld* w, const EcsFlushDesc* desc) {
  ThreadContext* ctx = tctx_lane();
  QN_ASSERT_MSG(!(ctx && ctx->in_wide_scope), "ecs_flush inside lane_scope_run: flush from the default scope");
  u64 flush_start = os_now_ns();
  u32 slot = ecs_lane_slot();
  b32 main = ecs_is_main_lane();
  EcsLane* lane = ecs_lane(w);
  i32 steps = desc->steps < 0 ? 0 : desc->steps;
  b32 region = lane->in_region != 0;
  b32 per_step = desc->apply_commands_per_step != 0 && steps > 1;
  if (desc->apply_commands_per_step != 0 && region) {
    if (main)
      QN_LOG_WARN("ecs", "ecs_flush_ex: apply_commands_per_step inside ecs_begin/ecs_end; the region's ecs_end applies them");
    per_step = 0;
  }
  i32 batches = per_step ? steps : 1;
  i32 per_batch = per_step ? 1 : steps;
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  b32 scheduled = 0;
  TempScope run_scope = {};
  // A small flush inside a region runs on the main lane alone: the other lanes go straight to
  // the flush's end barrier, where they meet the main lane once it has run every task. The
  // tasks are the same (a sliced system still has one task per lane, split by lane_range over
  // every lane), so the results do not depend on who runs them.
  u32 lanes = ctx ? ctx->lanes : 1;
  // Counted over flushes of several lanes only: a lane that sat out a frame run by lane 0 alone
  // (a one-lane scope) still reads the same plan as lane 0 in the next flush of every lane.
  u32 parity = lane->flushes & 1;
  if (lanes > 1) lane->flushes++;
  b32 solo = lanes > 1 && region && batches == 1 && w->solo_plan[parity];
  b32 met = 0;  // this lane has passed the flush's end barrier already
  b32 small = 1;

  for (i32 r = 0; r < batches; r++) {
    if (!region) {
      ecs_lane_reset_commands(w, lane);
      ecs_cmd_index_reset(lane);
    }
    FlushBatch batch = {};
    if (main) {
      u64 t0 = os_now_ns();
      if (!region) __atomic_store_n(&w->deferred, 1, __ATOMIC_RELEASE);
      if (w->run_count == 0 && w->system_count > 0)
        for (i32 i = 0; i < w->system_count; i++) ecs_schedule_system(w, i);
      if (w->run_count) {
        scheduled = 1;
        run_scope = w->run_scope;
      }
      graph_build(w, per_batch, r * per_batch, desc->dt, scratch, &batch, solo);
      w->stats[slot].build_ns += os_now_ns() - t0;
    }
    u64 t1 = os_now_ns();
    if (solo && main && batch.solo) {
      for (u32 i = 0; i < batch.record_count; i++) task_body(&batch.records[i]);
    } else {
      if (solo) {
        // The main lane's graph needs every lane: it calls the others in from the end barrier
        // they went to; without that call, that barrier was the end of their flush.
        if (main) w->solo_fallback[parity] = 1;
        ecs_all_lane_barrier();
        met = !main && !w->solo_fallback[parity];
      }
      if (!met) mcr_run(&w->queue);
      if (main) w->solo_fallback[parity] = 0;
    }
    w->stats[slot].run_ns += os_now_ns() - t1;
    if (main) {
      batch_statistics(w, &batch);
      w->main_tick = __atomic_add_fetch(&w->tick, 1, __ATOMIC_SEQ_CST);
      small = small && batch.in_order && batch_body_ns(&batch) < ECS_SOLO_BODY_NS;
    }
    if (met) break;
    if (!region) {
      ecs_spawn_block(w);
      if (main) {
        __atomic_store_n(&w->deferred, 0, __ATOMIC_RELEASE);
        u64 t2 = os_now_ns();
        ecs_apply_commands(w);
        w->stats[slot].apply_ns += os_now_ns() - t2;
      }
    }
    if (r + 1 < batches) ecs_all_lane_barrier();
  }

  if (main) {
    w->solo_plan[parity ^ 1] = small;
    if (w->run_scope_open) temp_end(w->run_scope);
    w->run_scope_open = 0;
    w->flush_generation++;
    w->run_count = 0;
    w->run_chunk_count = 0;
    w->run_chunk_capacity = 0;
    w->run_chunks = nullptr;
    w->run_hash = 0;
  }
  temp_end(scope);
  // The run list's scope may have begun before this flush's scope on the same arena.
  if (main && scheduled && run_scope.arena == scratch && run_scope.position < scratch->position) temp_end(run_scope);
  if (!met) ecs_all_lane_barrier();
  w->stats[slot].flush_ns += os_now_ns() - flush_start;
  if (main) w->flush_count++;
}

// ---- iterator calls -----------------------------------------------------------------------

static inline b32 term_is_resource(const EcsTerm* t) { return t->source != EcsSourceComponent; }
static inline b32 term_is_extern(const EcsTerm* t) {
  return !term_is_resource(t) && t->access >= EcsExternRead && t->access <= EcsExternReadWrite;
}

void ecs_iter_columns(EcsIter* it, const EcsTerm* terms, i32 count, void** out) {
  u32 res = 0;
  i32 k = 0;
  EcsTable* t = it->table;
  for (i32 i = 0; i < count; i++) {
    const EcsTerm* term = &terms[i];
    out[i] = nullptr;
    if (term_is_resource(term)) {
      out[i] = res < it->resource_count ? it->resources[res] : nullptr;
      res++;
      continue;
    }
    if (term_is_extern(term)) continue;
    i32 qk = k++;
    if (!t || !it->query || qk >= it->query->term_count) continue;
    const EcsQueryTerm* qt = &it->query->terms[qk];
    i32 c = -1;
    if (term->oper == EcsAnyOf) {
      c = ecs_table_column_index(it->world, t, qt->id);
    } else {
      if (qt->slot == 0xFF) continue;
      c = it->map[qt->slot];
    }
    if (c < 0) continue;
    out[i] = t->columns[c].data + (u64)t->columns[c].info->size * it->offset;
  }
}

void ecs_iter_mark_changed(EcsIter* it, const EcsTerm* terms, i32 count, const i32* written) {
  i32 k = 0;
  for (i32 i = 0; i < count; i++) {
    const EcsTerm* term = &terms[i];
    if (term_is_resource(term) || term_is_extern(term)) continue;
    i32 qk = k++;
    if (!written[i] || !it->table || !it->query || qk >= it->query->term_count) continue;
    const EcsQueryTerm* qt = &it->query->terms[qk];
    if (qt->slot == 0xFF) continue;
    ecs_table_mark_changed(it->world, it->table, it->map[qt->slot]);
  }
}

// Systems over declared terms, cached queries, run lists, schedules (cached per run list)
// and flushes that run systems as a task graph on all lanes.
#include <string.h>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

void ecs_dense_grow(EcsWorld* w, i32 need);

// ---- definitions --------------------------------------------------------------------------

struct EcsDefinition {
  EcsSystemFn body;
  const char* name;
  i32 mode;
  i32 wait_whole;
  EcsQueryTerm* walked;
  i32 walked_count;
  EcsQueryTerm* externs;
  i32 extern_count;
};

EcsSystem* _ecs_system_redefine(EcsWorld* w, EcsSystem* sys, const EcsDefinition* def);

static inline b32 kind_reads(u32 kind) { return (ECS_READ_SET >> kind) & 1; }
static inline b32 kind_writes(u32 kind) { return (ECS_WRITE_SET >> kind) & 1; }
static inline b32 kind_extern(u32 kind) { return kind >= EcsExternRead && kind <= EcsExternReadWrite; }

EcsSystem* ecs_system_get(EcsWorld* w, i32 index) {
  if (index < 0 || index >= w->system_count) return nullptr;
  return &w->system_chunks[index >> 5][index & 31];
}

static EcsSystem* system_new(EcsWorld* w) {
  i32 n = w->system_count;
  i32 chunk = n >> 5;
  if (chunk >= w->system_chunk_capacity) {
    i32 cap = w->system_chunk_capacity ? w->system_chunk_capacity * 2 : 4;
    EcsSystem** table = ecs_alloc_array<EcsSystem*>(w, cap);
    if (w->system_chunk_capacity) memcpy(table, w->system_chunks, sizeof(EcsSystem*) * w->system_chunk_capacity);
    w->system_chunks = table;
    w->system_chunk_capacity = cap;
  }
  if (!w->system_chunks[chunk]) w->system_chunks[chunk] = ecs_alloc_array<EcsSystem>(w, 32);
  EcsSystem* s = &w->system_chunks[chunk][n & 31];
  memset(s, 0, sizeof(*s));
  return s;
}

// ---- queries ------------------------------------------------------------------------------

static void query_compile(EcsQuery* q, const EcsQueryTerm* terms, i32 count) {
  QN_ASSERT_MSG(count >= 1 && count <= ECS_QUERY_MAX_TERMS, "ecs: a query takes 1 to % terms, got %",
                ECS_QUERY_MAX_TERMS, count);
  EcsWorld* w = q->world;
  memset(q, 0, sizeof(*q));
  q->world = w;
  memcpy(q->terms, terms, sizeof(EcsQueryTerm) * count);
  q->term_count = count;
  i32 slots = 0;
  for (i32 i = 0; i < count; i++) {
    EcsQueryTerm* t = &q->terms[i];
    if (t->oper == EcsNot || kind_extern(t->access)) {
      t->slot = 0xFF;
      continue;
    }
    t->slot = (u8)slots++;
    if (t->oper == EcsWith) q->required |= 1ull << (t->id & 63);
  }
  q->slot_count = slots;
}

b32 ecs_query_match_table(EcsQuery* q, EcsTable* t, i16 map[16], u32* present) {
  if ((q->required & t->bloom) != q->required) return 0;
  for (i32 i = 0; i < 16; i++) map[i] = -1;
  *present = 0;
  EcsWorld* w = q->world;
  for (i32 i = 0; i < q->term_count; i++) {
    EcsQueryTerm* term = &q->terms[i];
    if (kind_extern(term->access)) continue;
    b32 has = ecs_table_has(t, term->id);
    switch (term->oper) {
      case EcsWith:
        if (!has) return 0;
        if (term->slot != 0xFF) {
          map[term->slot] = (i16)ecs_table_column_index(w, t, term->id);
          *present |= 1u << term->slot;
        }
        break;
      case EcsNot:
        if (has) return 0;
        break;
      case EcsMaybe:
        if (has && term->slot != 0xFF) {
          map[term->slot] = (i16)ecs_table_column_index(w, t, term->id);
          *present |= 1u << term->slot;
        }
        break;
      case EcsAnyOf: {
        i32 g = term->group;
        if (g < 1) break;  // a member reached on its own
        if (i + g > q->term_count) return 0;
        i32 found = -1;
        for (i32 j = i; j < i + g; j++) {
          if (ecs_table_has(t, q->terms[j].id)) {
            found = j;
            break;
          }
        }
        if (found < 0) return 0;
        if (term->slot != 0xFF) {
          map[term->slot] = (i16)ecs_table_column_index(w, t, q->terms[found].id);
          *present |= 1u << term->slot;
        }
        i += g - 1;
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

static void query_offer(EcsWorld* w, EcsQuery* q, EcsTable* t) {
  i16 map[16];
  u32 present;
  if (!ecs_query_match_table(q, t, map, &present)) return;
  i32 need = t->column_count + 1;
  EcsMatch* m = nullptr;
  for (EcsMatch** link = &w->free_matches; *link; link = &(*link)->next) {
    if ((*link)->observed_capacity >= need) {
      m = *link;
      *link = m->next;
      break;
    }
  }
  if (!m) {
    m = ecs_alloc_array<EcsMatch>(w, 1);
    m->observed = ecs_alloc_array<u64>(w, need);
    m->observed_capacity = need;
  }
  m->table = t;
  memcpy(m->map, map, sizeof(map));
  m->present = present;
  memcpy(m->observed, t->ticks, sizeof(u64) * need);
  if (t->row_count) m->observed[0] = 0;
  m->next = nullptr;
  if (q->last) q->last->next = m;
  else q->first = m;
  q->last = m;
  q->match_count++;
}

void ecs_query_offer_table(EcsWorld* w, EcsTable* t) {
  for (i32 i = 0; i < w->cached_count; i++) query_offer(w, w->cached_queries[i], t);
}

void ecs_query_cache(EcsQuery* q) {
  EcsWorld* w = q->world;
  q->first = q->last = nullptr;
  q->match_count = 0;
  q->cached = 1;
  if (w->cached_count == w->cached_capacity) {
    i32 cap = w->cached_capacity ? w->cached_capacity * 2 : 16;
    EcsQuery** arr = ecs_alloc_array<EcsQuery*>(w, cap);
    if (w->cached_count) memcpy(arr, w->cached_queries, sizeof(EcsQuery*) * w->cached_count);
    w->cached_queries = arr;
    w->cached_capacity = cap;
  }
  w->cached_queries[w->cached_count++] = q;
  for (i32 i = 0; i < w->table_count; i++) query_offer(w, q, ecs_table_get(w, i));
}

// ---- systems ------------------------------------------------------------------------------

static b32 system_has_extern(const EcsSystem* s, u64 id) {
  for (i32 i = 0; i < s->extern_count; i++)
    if (s->externs[i].id == id) return 1;
  return 0;
}

static void system_build(EcsWorld* w, EcsSystem* s, const EcsDefinition* d) {
  s->body = d->body;
  s->name = d->name;
  s->mode = d->mode;
  s->wait_whole = d->wait_whole;
  s->query->world = w;
  s->resource_count = 0;
  EcsQueryTerm components[ECS_QUERY_MAX_TERMS];
  i32 component_count = 0;
  for (i32 i = 0; i < d->walked_count; i++) {
    const EcsQueryTerm* t = &d->walked[i];
    if (t->resource) {
      QN_ASSERT_MSG(s->resource_count < ECS_MAX_ARRAY_TERMS, "%", "sys->array_access_count < ECS_MAX_ARRAY_TERMS");
      s->resources[s->resource_count].id = (u32)t->id;
      s->resources[s->resource_count].access = (u8)t->access;
      s->resource_count++;
    } else {
      QN_ASSERT_MSG(component_count < ECS_QUERY_MAX_TERMS, "%", "component_term_count < ECS_QUERY_MAX_TERMS");
      components[component_count++] = *t;
    }
  }
  if (d->extern_count > s->extern_capacity) {
    s->externs = ecs_alloc_array<EcsQueryTerm>(w, d->extern_count);
    s->extern_capacity = d->extern_count;
  }
  if (d->extern_count) memcpy(s->externs, d->externs, sizeof(EcsQueryTerm) * d->extern_count);
  s->extern_count = d->extern_count;

  if (component_count || s->extern_count) s->runs_once = 0;
  if (component_count) query_compile(s->query, components, component_count);
  b32 any_slot = 0;
  for (i32 i = 0; i < component_count; i++) any_slot |= s->query->terms[i].slot != 0xFF;
  if (s->resource_count && ((component_count == 0 && s->extern_count > 0) ||
                            (s->mode == ECS_MODE_LOCKSTEP && component_count > 0 && !any_slot))) {
    s->runs_once = 1;
    if (s->mode == ECS_MODE_SPREAD) s->mode = ECS_MODE_SLICED;
  } else if (component_count) {
    ecs_query_cache(s->query);
  } else if (s->extern_count) {
    query_compile(s->query, s->externs, 1);
    ecs_query_cache(s->query);
  } else if (s->resource_count) {
    s->runs_once = 1;
    if (s->mode == ECS_MODE_SPREAD) s->mode = ECS_MODE_SLICED;
  }
#ifdef QN_ECS_DEBUG_CHECKS
  if (s->query->cached && s->query->slot_count == 0)
    QN_LOG_WARN("ecs",
                "ecs: system '%' declares component terms but ITERATES nothing (only EcsNot/EcsExtern*), so its body "
                "runs once per matched table instead of once. A pure ordering system gives its extern terms a "
                "resource term (EcsRes*, the resource it writes) and runs once.",
                s->name);
#endif
  if (s->mode == ECS_MODE_LOCKSTEP)
    QN_ASSERT_MSG(s->runs_once, "ecs: lock-step system '%' must be resource/array-only", s->name);
  for (i32 i = 0; i < s->extern_count; i++)
    if (s->externs[i].access == EcsExternWrite || s->externs[i].access == EcsExternReadWrite) s->wait_whole = 1;

  i32 index = s->index;
  for (i32 i = 0; i < component_count; i++) {
    const EcsQueryTerm* t = &components[i];
    if (t->oper == EcsNot) continue;
    EcsComponentRecord* r = ecs_component_record(w, t->id);
    if (!r) continue;
    i32 entry = index | (system_has_extern(s, t->id) ? ECS_EXTERN_BIT : 0);
    if (kind_writes(t->access)) ecs_access_add(w, &r->access, 1, entry);
    if (kind_reads(t->access)) ecs_access_add(w, &r->access, 0, entry);
  }
  for (i32 i = 0; i < s->extern_count; i++) {
    const EcsQueryTerm* t = &s->externs[i];
    EcsComponentRecord* r = ecs_component_record(w, t->id);
    if (!r) continue;
    if (kind_writes(t->access)) ecs_access_add(w, &r->access, 1, index | ECS_EXTERN_BIT);
    if (kind_reads(t->access)) ecs_access_add(w, &r->access, 0, index | ECS_EXTERN_BIT);
  }
  for (i32 i = 0; i < s->resource_count; i++) {
    EcsResource* r = ecs_resource_get(w, (i32)s->resources[i].id);
    if (!r) continue;
    u32 k = s->resources[i].access;
    if (k == 0 || k == 2 || k == 3) {
      ecs_access_add(w, &r->access, 1, index);
      s->wait_whole = 1;
    }
    if (k == 0 || k == 1 || k == 3) ecs_access_add(w, &r->access, 0, index);
  }
}

EcsSystem* ecs_system_define(EcsWorld* w, EcsSystemFn body, const EcsTerm* terms, i32 term_count, i32 mode,
                             i32 wait_whole, const char* name) {
  return ecs_system_define_ex(w, body, terms, term_count, mode, wait_whole, name, 0);
}

EcsSystem* ecs_system_define_ex(EcsWorld* w, EcsSystemFn body, const EcsTerm* terms, i32 term_count, i32 mode,
                                i32 wait_whole, const char* name, i32 redefine) {
  i32 walked = 0, resources = 0;
  for (i32 i = 0; i < term_count; i++) {
    b32 res = terms[i].source != EcsSourceComponent;
    if (res || !kind_extern(terms[i].access)) walked++;
    if (res) resources++;
  }
  if (walked > ECS_QUERY_MAX_TERMS || resources > ECS_MAX_ARRAY_TERMS) {
    QN_LOG_ERROR("ecs", "ecs: system '%' has % walked terms (at most %), % of them resources or arrays (at most %): refused",
                 name, walked, ECS_QUERY_MAX_TERMS, resources, ECS_MAX_ARRAY_TERMS);
    return nullptr;
  }
  ThreadContext* ctx = tctx_lane();
  Arena* scratch = ctx ? ctx->temp_arenas[0] : tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);
  EcsDefinition def = {};
  def.body = body;
  def.name = name;
  def.mode = mode;
  def.wait_whole = wait_whole;
  def.walked = (EcsQueryTerm*)arena_push(scratch, sizeof(EcsQueryTerm) * (term_count + 1), 8, 1);
  def.externs = (EcsQueryTerm*)arena_push(scratch, sizeof(EcsQueryTerm) * (term_count + 1), 8, 1);
  for (i32 i = 0; i < term_count; i++) {
    const EcsTerm* t = &terms[i];
    EcsQueryTerm q = {};
    q.slot = 0xFF;
    if (t->source == EcsSourceComponent) {
      q.id = ecs_component_register(w, t->size, t->alignment, t->name);
      if (t->oper == EcsNot) {
        q.oper = EcsNot;
        q.access = EcsNoAccess;
      } else if (t->oper == EcsMaybe) {
        q.oper = EcsMaybe;
        q.access = EcsAccessDefault;
      } else if (t->oper == EcsAnyOf) {
        q.oper = EcsAnyOf;
        q.access = EcsAccessDefault;
        if (i == 0 || terms[i - 1].oper != EcsAnyOf) {
          i32 g = 0;
          while (i + g < term_count && terms[i + g].oper == EcsAnyOf) g++;
          q.group = (u8)g;
        }
      } else {
        q.oper = EcsWith;
        q.access = t->access;
      }
      if (kind_extern(q.access)) def.externs[def.extern_count++] = q;
      else def.walked[def.walked_count++] = q;
    } else {
      u32 hash = ecs_name_hash(t->name);
      for (i32 r = 1; r <= w->resource_count; r++) {
        if (ecs_resource_get(w, r)->name_hash == hash) {
          q.id = (u64)r;
          break;
        }
      }
      q.oper = EcsWith;
      q.access = t->access;
      q.resource = 1;
      def.walked[def.walked_count++] = q;
    }
  }
  EcsSystem* existing = nullptr;
  for (i32 i = 0; i < w->system_count && !existing; i++)
    if (ecs_system_get(w, i)->body == body) existing = ecs_system_get(w, i);
  EcsSystem* result = existing;
  if (existing && redefine) {
    result = _ecs_system_redefine(w, existing, &def);
  } else if (!existing) {
    EcsSystem* s = system_new(w);
    s->entity = ecs_entity_create(w);
    s->query = ecs_alloc_array<EcsQuery>(w, 1);
    s->index = w->system_count;
    system_build(w, s, &def);
    w->system_count++;
    result = s;
  }
  temp_end(scope);
  return result;
}

void ecs_schedule_invalidate(EcsWorld* w) {
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++) w->cache[i].valid = 0;
}

EcsSystem* _ecs_system_redefine(EcsWorld* w, EcsSystem* s, const EcsDefinition* def) {
  QN_ASSERT_MSG(ecs_is_main_lane(), "_ecs_system_redefine: main lane only");
  QN_ASSERT_MSG(s->schedule_stamp != w->flush_generation, "_ecs_system_redefine: '%' is in the schedule being built",
                s->name);
  EcsQuery* q = s->query;
  for (i32 i = 0; i < q->term_count; i++) {
    EcsComponentRecord* r = ecs_component_record(w, q->terms[i].id);
    if (r) ecs_access_remove(&r->access, s->index);
  }
  for (i32 i = 0; i < s->extern_count; i++) {
    EcsComponentRecord* r = ecs_component_record(w, s->externs[i].id);
    if (r) ecs_access_remove(&r->access, s->index);
  }
  for (i32 i = 0; i < s->resource_count; i++) {
    EcsResource* r = ecs_resource_get(w, (i32)s->resources[i].id);
    if (r) ecs_access_remove(&r->access, s->index);
  }
  if (q->cached) {
    i32 n = 0;
    for (i32 i = 0; i < w->cached_count; i++)
      if (w->cached_queries[i] != q) w->cached_queries[n++] = w->cached_queries[i];
    w->cached_count = n;
    if (q->first) {
      q->last->next = w->free_matches;
      w->free_matches = q->first;
    }
  }
  EcsWorld* qw = q->world;
  memset(q, 0, sizeof(*q));
  q->world = qw;
  s->runs_once = 0;
  s->resource_count = 0;
  s->extern_count = 0;
  system_build(w, s, def);
  ecs_schedule_invalidate(w);
  return s;
}

// ---- run lists ----------------------------------------------------------------------------

static inline i32 run_at(EcsWorld* w, i32 position) { return w->run_chunks[position >> 6][position & 63]; }

void ecs_schedule_system(EcsWorld* w, i32 index) {
  EcsSystem* s = ecs_system_get(w, index);
  if (!s || s->schedule_stamp == w->flush_generation) return;
  if (w->run_count == 0 && !w->run_scope_open) {
    ThreadContext* ctx = tctx_lane();
    Arena* a = ctx ? ctx->temp_arenas[0] : tctx_scratch(nullptr);
    w->run_scope = temp_begin(a);
    w->run_scope_open = 1;
  }
  i32 count = w->run_count;
  i32 chunk = count >> 6;
  if (chunk >= w->run_chunk_capacity) {
    i32 cap = w->run_chunk_capacity ? w->run_chunk_capacity * 2 : 4;
    i32** table = (i32**)arena_push(w->run_scope.arena, sizeof(i32*) * cap, 8, 1);
    if (w->run_chunk_count) memcpy(table, w->run_chunks, sizeof(i32*) * w->run_chunk_count);
    w->run_chunks = table;
    w->run_chunk_capacity = cap;
  }
  if (chunk >= w->run_chunk_count) {
    w->run_chunks[chunk] = (i32*)arena_push(w->run_scope.arena, sizeof(i32) * 64, 8, 1);
    w->run_chunk_count = chunk + 1;
  }
  w->run_chunks[chunk][count & 63] = index;
  s->schedule_stamp = w->flush_generation;
  s->schedule_position = count;
  w->run_hash = ((u64)(u32)((u32)index + 0x9E3779B1u) + ((u64)count << 17)) ^ w->run_hash;
  w->run_hash *= 0x100000001B3ull;
  w->run_count = count + 1;
}

// ---- schedule build -----------------------------------------------------------------------

static inline u32 current_lanes() {
  ThreadContext* ctx = tctx_lane();
  return ctx ? ctx->lanes : 1;
}

static b32 matches_share_table(const EcsQuery* a, const EcsQuery* b) {
  for (const EcsMatch* x = a->first; x; x = x->next)
    for (const EcsMatch* y = b->first; y; y = y->next)
      if (x->table == y->table) return 1;
  return 0;
}

struct DepBuild {
  i32* deps;
  u8* whole;
  i32 count;
  i32 capacity;
};

static i32 dep_find(const DepBuild* d, i32 y) {
  for (i32 i = 0; i < d->count; i++)
    if (d->deps[i] == y) return i;
  return -1;
}

static void dep_add(DepBuild* d, i32 y, u8 whole) {
  d->deps[d->count] = y;
  d->whole[d->count] = whole;
  d->count++;
}

static b32 entry_is_earlier(EcsWorld* w, i32 y, i32 x, i32 p) {
  if (y == x) return 0;
  EcsSystem* ys = ecs_system_get(w, y);
  if (!ys || ys->schedule_stamp != w->flush_generation) return 0;
  return ys->schedule_position < p;
}

static u64 round16(u64 x) { return (x + 15) & ~(u64)15; }

void ecs_schedule_build(EcsWorld* w, i32 steps) {
  i32 n = w->run_count;
  if (n == 0 || steps <= 0) {
    w->sched_deps = nullptr;
    w->sched_dep_counts = nullptr;
    w->sched_handles = nullptr;
    w->sched_handle_counts = nullptr;
    w->sched_task_counts = nullptr;
    w->sched_steps = 0;
    return;
  }
  u32 L = current_lanes();
  u64 key = ((u64)w->system_count * 0x9E3779B97F4A7C15ull) ^ ((u64)w->table_count * 0xC4CEB9FE1A85EC53ull) ^
            ((u64)L * 0xFF51AFD7ED558CCDull) ^ ((u64)steps * 0xD6E8FEB86659FD93ull) ^ w->run_hash;
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++) {
    EcsScheduleEntry* e = &w->cache[i];
    if (!e->valid || e->key != key) continue;
    e->stamp = ++w->cache_use;
    if (e->system_count == n && e->steps == steps && e->lanes == (i32)L) {
      w->sched_deps = e->deps;
      w->sched_dep_counts = e->dep_counts;
      w->sched_handles = e->handles;
      w->sched_handle_counts = e->handle_counts;
      w->sched_task_counts = e->task_counts;
      w->sched_steps = steps;
      return;
    }
    break;
  }

  Arena* a = w->run_scope.arena;
  // 4. dependencies
  DepBuild* db = (DepBuild*)arena_push(a, sizeof(DepBuild) * n, 8, 1);
  u8* T = (u8*)arena_push(a, (u64)n, 8, 1);
  EcsSystem** sys = (EcsSystem**)arena_push(a, sizeof(EcsSystem*) * n, 8, 0);
  for (i32 p = 0; p < n; p++) {
    sys[p] = ecs_system_get(w, run_at(w, p));
    T[p] = (sys[p]->mode == ECS_MODE_SINGLE || sys[p]->mode == ECS_MODE_LOCKSTEP) ? 1 : (u8)L;
  }
  for (i32 p = 0; p < n; p++) {
    EcsSystem* X = sys[p];
    DepBuild* d = &db[p];
    d->capacity = p > 0 ? p : 1;
    d->deps = (i32*)arena_push(a, sizeof(i32) * d->capacity, 8, 0);
    d->whole = (u8*)arena_push(a, (u64)d->capacity, 8, 0);
    i32 term_total = X->query->term_count + X->extern_count;
    for (i32 ti = 0; ti < term_total; ti++) {
      b32 is_extern = ti >= X->query->term_count;
      const EcsQueryTerm* t = is_extern ? &X->externs[ti - X->query->term_count] : &X->query->terms[ti];
      if (!is_extern && t->oper == EcsNot) continue;
      b32 writes = kind_writes(t->access), reads = kind_reads(t->access);
      if (!writes && !reads) continue;
      EcsComponentRecord* r = ecs_component_record(w, t->id);
      if (!r) continue;
      for (i32 list = 0; list < (writes ? 2 : 1); list++) {
        const i32* entries = list == 0 ? r->access.writers : r->access.readers;
        i32 count = list == 0 ? r->access.writer_count : r->access.reader_count;
        for (i32 ei = 0; ei < count; ei++) {
          i32 y = entries[ei] & ECS_ENTRY_MASK;
          if (!entry_is_earlier(w, y, X->index, p)) continue;
          b32 whole = is_extern || (entries[ei] & ECS_EXTERN_BIT);
          i32 at = dep_find(d, y);
          if (at >= 0) {
            if (whole) d->whole[at] = 1;
          } else if (whole) {
            dep_add(d, y, 1);
          } else {
            EcsSystem* Y = ecs_system_get(w, y);
            if (X->query->cached && Y->query->cached && matches_share_table(X->query, Y->query)) dep_add(d, y, 0);
          }
        }
      }
    }
    for (i32 ri = 0; ri < X->resource_count; ri++) {
      if (!X->resources[ri].id) continue;
      EcsResource* r = ecs_resource_get(w, (i32)X->resources[ri].id);
      if (!r) continue;
      u32 k = X->resources[ri].access;
      b32 reads = k == 0 || k == 1 || k == 3;
      b32 writes = k == 0 || k == 2 || k == 3;
      if (reads || writes) {
        for (i32 ei = 0; ei < r->access.writer_count; ei++) {
          i32 y = r->access.writers[ei] & ECS_ENTRY_MASK;
          if (!entry_is_earlier(w, y, X->index, p) || dep_find(d, y) >= 0) continue;
          EcsSystem* Y = ecs_system_get(w, y);
          if (!reads && T[p] > 1 && T[Y->schedule_position] > 1) continue;
          dep_add(d, y, 0);
        }
      }
      if (writes) {
        for (i32 ei = 0; ei < r->access.reader_count; ei++) {
          i32 y = r->access.readers[ei] & ECS_ENTRY_MASK;
          if (!entry_is_earlier(w, y, X->index, p) || dep_find(d, y) >= 0) continue;
          dep_add(d, y, 0);
        }
      }
    }
  }

  // 5. task numbering
  i32* B = (i32*)arena_push(a, sizeof(i32) * n, 8, 0);
  i32* C = (i32*)arena_push(a, sizeof(i32) * n, 8, 0);  // offset of p's tasks among the handle lists of a step
  u64 S = 0, TT = 0;
  for (i32 p = 0; p < n; p++) {
    B[p] = (i32)S;
    C[p] = (i32)TT;
    S += T[p] + (T[p] > 1 ? 1 : 0);
    TT += T[p];
  }
  QN_ASSERT_MSG((u64)steps * S <= 65535, "ecs schedule: % systems x % steps = % tasks exceeds u16 handles", n, steps,
                (u64)steps * S);

  // 6. and 7. candidate handles and their transitive reduction, in handle order. Candidates
  // lie in the task's own step or the one before, so reachability is kept over that window.
  u64 lists = (u64)steps * TT;
  u16** handles = (u16**)arena_push(a, sizeof(u16*) * lists, 8, 1);
  u16* handle_counts = (u16*)arena_push(a, sizeof(u16) * lists, 8, 1);
  u64 words = (2 * S + 63) / 64;
  u64* reach_prev = (u64*)arena_push(a, sizeof(u64) * words * S, 8, 1);
  u64* reach_cur = (u64*)arena_push(a, sizeof(u64) * words * S, 8, 1);
  u16* cand = (u16*)arena_push(a, sizeof(u16) * (n + 2 * n + 2), 8, 0);
  u64 total_edges = 0;
  (void)total_edges;
  for (i32 s = 0; s < steps; s++) {
    memset(reach_cur, 0, sizeof(u64) * words * S);
    u64 base = (u64)s * S;
    for (i32 p = 0; p < n; p++) {
      EcsSystem* X = sys[p];
      for (i32 k = 0; k < T[p]; k++) {
        i32 nc = 0;
        for (i32 di = 0; di < db[p].count; di++) {
          EcsSystem* Y = ecs_system_get(w, db[p].deps[di]);
          i32 q = Y->schedule_position;
          b32 lane_to_lane = !Y->wait_whole && !(T[p] == 1 && T[q] > 1) && X->mode != ECS_MODE_SPREAD &&
                             !db[p].whole[di] && Y->mode != ECS_MODE_SPREAD;
          u64 h;
          if (!lane_to_lane) h = base + B[q] + (T[q] > 1 ? T[q] : 0);
          else h = base + B[q] + (T[q] == 1 ? 0 : k);
          cand[nc++] = (u16)h;
        }
        if (s > 0) {
          u64 prev = base - S;
          cand[nc++] = (u16)(prev + B[p] + (T[p] > 1 ? T[p] : 0));
          for (i32 q = p + 1; q < n; q++) {
            i32 at = dep_find(&db[q], X->index);
            if (at < 0) continue;
            EcsSystem* Q = sys[q];
            b32 full = Q->wait_whole || (T[p] == 1 && T[q] > 1) || X->mode == ECS_MODE_SPREAD || db[q].whole[at] ||
                       Q->mode == ECS_MODE_SPREAD;
            u64 h;
            if (full) h = prev + B[q] + (T[q] > 1 ? T[q] : 0);
            else h = prev + B[q] + (T[q] == 1 ? 0 : k);
            cand[nc++] = (u16)h;
          }
        }
        // Descending handle order, duplicates dropped.
        for (i32 i = 1; i < nc; i++) {
          u16 v = cand[i];
          i32 j = i;
          while (j > 0 && cand[j - 1] < v) {
            cand[j] = cand[j - 1];
            j--;
          }
          cand[j] = v;
        }
        u64 t_local = (u64)B[p] + k;
        u64* row = reach_cur + words * t_local;
        u16* kept = (u16*)arena_push(a, sizeof(u16) * (nc ? nc : 1), 2, 0);
        i32 nk = 0;
        for (i32 i = 0; i < nc; i++) {
          if (i > 0 && cand[i] == cand[i - 1]) continue;
          u64 d = cand[i];
          // Window bit: [0, S) the previous step, [S, 2S) this step.
          u64 bit = d >= base ? S + (d - base) : d - (base - S);
          if (row[bit >> 6] & (1ull << (bit & 63))) continue;
          kept[nk++] = (u16)d;
          if (d >= base) {
            const u64* dr = reach_cur + words * (d - base);
            for (u64 wi = 0; wi < words; wi++) row[wi] |= dr[wi];
          } else {
            // The dependency's own step is this task's previous step: its upper half moves down.
            const u64* dr = reach_prev + words * (d - (base - S));
            for (u64 b = 0; b < S; b++) {
              u64 src = S + b;
              if (dr[src >> 6] & (1ull << (src & 63))) row[b >> 6] |= 1ull << (b & 63);
            }
          }
          row[bit >> 6] |= 1ull << (bit & 63);
        }
        u64 li = (u64)s * TT + C[p] + k;
        handles[li] = nk ? kept : nullptr;
        handle_counts[li] = (u16)nk;
      }
      if (T[p] > 1) {
        u64 join_local = (u64)B[p] + T[p];
        u64* jr = reach_cur + words * join_local;
        for (i32 k = 0; k < T[p]; k++) {
          u64 t_local = (u64)B[p] + k;
          const u64* tr = reach_cur + words * t_local;
          for (u64 wi = 0; wi < words; wi++) jr[wi] |= tr[wi];
          u64 bit = S + t_local;
          jr[bit >> 6] |= 1ull << (bit & 63);
        }
      }
    }
    u64* tmp = reach_prev;
    reach_prev = reach_cur;
    reach_cur = tmp;
  }

  // 8. store into the cache
  i32 slot = -1;
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE && slot < 0; i++)
    if (!w->cache[i].valid) slot = i;
  if (slot < 0) {
    slot = 0;
    for (i32 i = 1; i < ECS_SCHEDULE_CACHE; i++)
      if (w->cache[i].stamp < w->cache[slot].stamp) slot = i;
    w->cache[slot].valid = 0;
  }
  EcsScheduleEntry* e = &w->cache[slot];
  u64 bytes = round16(sizeof(i32*) * n) + round16(sizeof(i32) * n) + round16(sizeof(u16*) * lists) +
              round16(sizeof(u16) * lists) + round16((u64)n);
  for (i32 p = 0; p < n; p++) bytes += round16(sizeof(i32) * db[p].count);
  for (u64 i = 0; i < lists; i++) bytes += round16(sizeof(u16) * handle_counts[i]);
  if (e->arena && e->arena->reserved < bytes) {
    arena_destroy(e->arena);
    e->arena = nullptr;
  }
  if (e->arena) {
    arena_reset(e->arena);
  } else {
    e->arena = arena_create_at((2 * bytes + 0xFFFF) & ~(u64)0xFFFF, QN_KB(64), __FILE__, __LINE__);
    arena_set_name(e->arena, "ecs: sched cache");
  }
  Arena* ea = e->arena;
  e->deps = (i32**)arena_push(ea, round16(sizeof(i32*) * n), 16, 0);
  e->dep_counts = (i32*)arena_push(ea, round16(sizeof(i32) * n), 16, 0);
  e->handles = (u16**)arena_push(ea, round16(sizeof(u16*) * lists), 16, 0);
  e->handle_counts = (u16*)arena_push(ea, round16(sizeof(u16) * lists), 16, 0);
  e->task_counts = (u8*)arena_push(ea, round16((u64)n), 16, 0);
  for (i32 p = 0; p < n; p++) {
    e->dep_counts[p] = db[p].count;
    e->deps[p] = nullptr;
    if (db[p].count) {
      e->deps[p] = (i32*)arena_push(ea, round16(sizeof(i32) * db[p].count), 16, 0);
      memcpy(e->deps[p], db[p].deps, sizeof(i32) * db[p].count);
    }
    e->task_counts[p] = T[p];
  }
  for (u64 i = 0; i < lists; i++) {
    e->handle_counts[i] = handle_counts[i];
    e->handles[i] = nullptr;
    if (handle_counts[i]) {
      e->handles[i] = (u16*)arena_push(ea, round16(sizeof(u16) * handle_counts[i]), 16, 0);
      memcpy(e->handles[i], handles[i], sizeof(u16) * handle_counts[i]);
    }
  }
  e->key = key;
  e->system_count = n;
  e->steps = steps;
  e->lanes = (i32)L;
  e->stamp = ++w->cache_use;
  e->valid = 1;
  w->sched_deps = e->deps;
  w->sched_dep_counts = e->dep_counts;
  w->sched_handles = e->handles;
  w->sched_handle_counts = e->handle_counts;
  w->sched_task_counts = e->task_counts;
  w->sched_steps = steps;
}

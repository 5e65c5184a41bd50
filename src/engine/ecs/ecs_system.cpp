// Systems over declared terms, cached queries, run lists, schedules (cached per run list)
// and flushes that run systems as a task graph on all lanes.
#include <string.h>

#include "engine/ecs/ecs.h"
#include "engine/ecs/ecs_internal.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Compiles each system's declared terms into a query, a resource list and entries in per-component
// and per-resource reader and writer lists, then uses those lists to work out which scheduled
// systems must wait for which. Defining a system builds its query and offers it the existing
// tables; tables that come later are offered to the cached queries. Scheduling appends system
// indices to a run list stamped with the world's flush_generation, and the build turns that list
// into one wait list per task per step. The run list must therefore be complete, and the
// generation unchanged, when ecs_schedule_build runs.
void ecs_dense_grow(EcsWorld* w, i32 need);

// ---- definitions --------------------------------------------------------------------------

struct EcsDefinition {
  EcsSystemFn body;
  const char* name;
  i32 mode;
  i32 wait_whole;
  // Component terms without extern access plus all resource terms, in declaration order;
  // system_build separates the two again.
  EcsQueryTerm* walked;
  i32 walked_count;
  // Component terms with extern access. They take no query slot and matter for ordering, where
  // they make a dependency whole.
  EcsQueryTerm* externs;
  i32 extern_count;
};

EcsSystem* _ecs_system_redefine(EcsWorld* w, EcsSystem* sys, const EcsDefinition* def);

// ECS_READ_SET and ECS_WRITE_SET hold one bit per access kind, so a kind that reads and writes is
// in both sets.
static inline b32 kind_reads(u32 kind) { return (ECS_READ_SET >> kind) & 1; }
static inline b32 kind_writes(u32 kind) { return (ECS_WRITE_SET >> kind) & 1; }
static inline b32 kind_extern(u32 kind) { return kind >= EcsExternRead && kind <= EcsExternReadWrite; }

EcsSystem* ecs_system_get(EcsWorld* w, i32 index) {
  if (index < 0 || index >= w->system_count) return nullptr;
  // Chunks hold 32 systems: index 70 is chunk 2, slot 6. The shift must agree with the 5 passed in
  // system_new.
  return &w->system_chunks[index >> 5][index & 31];
}

// Hands out the slot at system_count without raising the count; ecs_system_define_ex raises it
// once the system is built.
static EcsSystem* system_new(EcsWorld* w) {
  return ecs_chunk_slot(w, &w->system_chunks, &w->system_chunk_capacity, w->system_count, 5);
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
    // EcsNot and extern terms deliver no column to the body, so they get the marker 0xFF and use
    // up no slot number. Terms With, Not, Maybe become slots 0, 0xFF, 1.
    if (t->oper == EcsNot || kind_extern(t->access)) {
      t->slot = 0xFF;
      continue;
    }
    t->slot = (u8)slots++;
    // Only EcsWith terms go into the mask, since an EcsMaybe or EcsAnyOf component may be absent
    // from a matching table. Ids 3 and 67 share bit 3, so the mask can reject a table but never
    // prove a match.
    if (t->oper == EcsWith) q->required |= 1ull << (t->id & 63);
  }
  q->slot_count = slots;
}

// Returns 1 when the table satisfies the terms, with map giving the column index per slot (-1 for
// none) and present one bit per filled slot. Both outputs are meaningful only after a 1: a
// rejection by the mask leaves them untouched, and a later one may leave them half filled.
b32 ecs_query_match_table(EcsQuery* q, EcsTable* t, i16 map[16], u32* present) {
  if ((q->required & t->bloom) != q->required) return 0;
  for (i32 i = 0; i < 16; i++) map[i] = -1;
  *present = 0;
  EcsWorld* w = q->world;
  for (i32 i = 0; i < q->term_count; i++) {
    EcsQueryTerm* term = &q->terms[i];
    // Extern terms never restrict the match, so a query made of nothing else matches every table.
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
        // The first member carries the group size and is handled for the whole group. The first
        // member in declaration order that the table has wins, and its column goes into the first
        // member's slot; the slots of the other members stay -1.
        i32 g = term->group;
        if (g < 1) break;  // a member reached on its own
        // A group that would run past the last term rejects the table instead of reading beyond
        // the terms.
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
        // Skips the remaining members, as the loop's own increment adds the last step: a group of
        // 3 at i = 1 continues at 4.
        i += g - 1;
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

// Appends a match record if the table fits the query. It does not look for an existing record, so
// a table must be offered to a query only once or it would be matched twice.
static void query_offer(EcsWorld* w, EcsQuery* q, EcsTable* t) {
  i16 map[16];
  u32 present;
  if (!ecs_query_match_table(q, t, map, &present)) return;
  // One observed value per column plus the one at index 0.
  i32 need = t->column_count + 1;
  EcsMatch* m = nullptr;
  // First fit over records released by redefined systems. Walking with a pointer to the link lets
  // the head and a middle record be unlinked the same way. A reused record keeps its larger
  // capacity, and every other field is overwritten below.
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
  // The record starts from the table's current ticks. If the table already has rows, entry 0
  // starts at 0 instead of the current tick.
  memcpy(m->observed, t->ticks, sizeof(u64) * need);
  if (t->row_count) m->observed[0] = 0;
  m->next = nullptr;
  if (q->last) q->last->next = m;
  else q->first = m;
  q->last = m;
  q->match_count++;
}

// Gives a table to every cached query. ecs_query_cache covers the tables that exist when a query
// is cached, so this is for tables added afterwards.
void ecs_query_offer_table(EcsWorld* w, EcsTable* t) {
  for (i32 i = 0; i < w->cached_count; i++) query_offer(w, w->cached_queries[i], t);
}

// Expects a compiled query that is not yet in the cached list. The match list is reset without
// releasing old records; _ecs_system_redefine moves those to the free list before it gets here.
void ecs_query_cache(EcsQuery* q) {
  EcsWorld* w = q->world;
  q->first = q->last = nullptr;
  q->match_count = 0;
  q->cached = 1;
  ecs_list_push(w, &w->cached_queries, &w->cached_count, &w->cached_capacity, 16, q);
  for (i32 i = 0; i < w->table_count; i++) query_offer(w, q, ecs_table_get(w, i));
}

// ---- systems ------------------------------------------------------------------------------

static b32 system_has_extern(const EcsSystem* s, u64 id) {
  for (i32 i = 0; i < s->extern_count; i++)
    if (s->externs[i].id == id) return 1;
  return 0;
}

// Fills a system from its definition, and expects its access entries and cached query to be gone
// already. Terms are copied, so the definition's arrays may be temporary, but the name is kept as
// a pointer and must outlive the system.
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
  // The array is replaced only when it is too small, so a redefinition with as many or fewer
  // extern terms reuses it.
  if (d->extern_count > s->extern_capacity) {
    s->externs = ecs_alloc_array<EcsQueryTerm>(w, d->extern_count);
    s->extern_capacity = d->extern_count;
  }
  if (d->extern_count) memcpy(s->externs, d->externs, sizeof(EcsQueryTerm) * d->extern_count);
  s->extern_count = d->extern_count;

  if (component_count || s->extern_count) s->runs_once = 0;
  if (component_count) query_compile(s->query, components, component_count);
  b32 any_slot = 0;
  // Extern terms were split off earlier, so no slot here means that all component terms are
  // EcsNot.
  for (i32 i = 0; i < component_count; i++) any_slot |= s->query->terms[i].slot != 0xFF;
  // A system with a resource runs once, rather than per matched table, when it has extern terms
  // but no component terms, or when it is lockstep and its component terms are all EcsNot. In the
  // second case the query is compiled but not cached.
  if (s->resource_count && ((component_count == 0 && s->extern_count > 0) ||
                            (s->mode == ECS_MODE_LOCKSTEP && component_count > 0 && !any_slot))) {
    s->runs_once = 1;
    if (s->mode == ECS_MODE_SPREAD) s->mode = ECS_MODE_SLICED;
  } else if (component_count) {
    ecs_query_cache(s->query);
  } else if (s->extern_count) {
    // With extern terms alone, the first one is compiled just to have a query. It sets no required
    // bit and is skipped in matching, so every table matches.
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
  // Lockstep is allowed only for systems that run once, so a component term that takes a slot, or
  // the lack of any resource, fails here.
  if (s->mode == ECS_MODE_LOCKSTEP)
    QN_ASSERT_MSG(s->runs_once, "ecs: lock-step system '%' must be resource/array-only", s->name);
  // An extern write makes later systems wait for all of this system's tasks, not just the one on
  // their own lane; wait_handle reads the flag.
  for (i32 i = 0; i < s->extern_count; i++)
    if (s->externs[i].access == EcsExternWrite || s->externs[i].access == EcsExternReadWrite) s->wait_whole = 1;

  i32 index = s->index;
  for (i32 i = 0; i < component_count; i++) {
    const EcsQueryTerm* t = &components[i];
    // An EcsNot term touches no data, so it must not create an ordering.
    if (t->oper == EcsNot) continue;
    EcsComponentRecord* r = ecs_component_record(w, t->id);
    if (!r) continue;
    // A component named both as a query term and as an extern term is tagged as extern in both
    // places. add_component_deps takes the tag to mean that the two systems must be ordered whole,
    // even if their queries share no table.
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
    // Resource access 1 only reads, 2 only writes, and 0 and 3 do both and so enter both lists.
    // add_resource_deps decodes the same numbers and must stay in step with this.
    if (k == 0 || k == 2 || k == 3) {
      ecs_access_add(w, &r->access, 1, index);
      // Anything that follows a resource writer waits for all its tasks, which is why
      // add_resource_deps can leave the whole flag at 0 for writers.
      s->wait_whole = 1;
    }
    if (k == 0 || k == 1 || k == 3) ecs_access_add(w, &r->access, 0, index);
  }
}

EcsSystem* ecs_system_define(EcsWorld* w, EcsSystemFn body, const EcsTerm* terms, i32 term_count, i32 mode,
                             i32 wait_whole, const char* name) {
  return ecs_system_define_ex(w, body, terms, term_count, mode, wait_whole, name, 0);
}

// The body function identifies a system. A second definition with the same body returns the
// existing system with its old terms unless redefine is set; otherwise a new system is created.
// Returns null when there are too many terms.
EcsSystem* ecs_system_define_ex(EcsWorld* w, EcsSystemFn body, const EcsTerm* terms, i32 term_count, i32 mode,
                                i32 wait_whole, const char* name, i32 redefine) {
  i32 walked = 0, resources = 0;
  for (i32 i = 0; i < term_count; i++) {
    b32 res = terms[i].source != EcsSourceComponent;
    if (res || !kind_extern(terms[i].access)) walked++;
    if (res) resources++;
  }
  // The limits are tested before anything is registered or allocated, so a refused definition
  // leaves the world unchanged.
  if (walked > ECS_QUERY_MAX_TERMS || resources > ECS_MAX_ARRAY_TERMS) {
    QN_LOG_ERROR("ecs", "ecs: system '%' has % walked terms (at most %), % of them resources or arrays (at most %): refused",
                 name, walked, ECS_QUERY_MAX_TERMS, resources, ECS_MAX_ARRAY_TERMS);
    return nullptr;
  }
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  EcsDefinition def = {};
  def.body = body;
  def.name = name;
  def.mode = mode;
  def.wait_whole = wait_whole;
  // The extra element keeps the array non-empty for a system without terms. Both arrays are gone
  // after temp_end, which is why system_build copies what it keeps.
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
        // Only the first of a run of EcsAnyOf terms gets the group size; the others keep 0. For
        // With, AnyOf, AnyOf, AnyOf the term at 1 gets 3. Two groups declared side by side merge
        // into one, so another term has to separate them.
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
      // Resources are found by name hash, with ids starting at 1. A name that is not registered
      // yet leaves id 0, and add_resource_deps skips that, so the term orders nothing.
      u32 hash = fnv1a32(t->name);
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
    // Counted only after the build, so ecs_system_get does not return the system while it is half
    // filled.
    w->system_count++;
    result = s;
  }
  temp_end(scope);
  return result;
}

// Only clears the valid flags. The entries keep their arenas, so schedule pointers already
// published stay readable until an entry is refilled.
void ecs_schedule_invalidate(EcsWorld* w) {
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++) w->cache[i].valid = 0;
}

// Rebuilds a system in place, so its index, entity and address stay the same for those who hold
// them.
EcsSystem* _ecs_system_redefine(EcsWorld* w, EcsSystem* s, const EcsDefinition* def) {
  QN_ASSERT_MSG(ecs_is_main_lane(), "_ecs_system_redefine: main lane only");
  // The system must not be in the current run list, as its dependencies and task count would
  // change under that list.
  QN_ASSERT_MSG(s->schedule_stamp != w->flush_generation, "_ecs_system_redefine: '%' is in the schedule being built",
                s->name);
  EcsQuery* q = s->query;
  // The access entries are found through the old terms, so they must be removed before the query
  // and the counts are cleared below.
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
    // Compacts the cached list in place and keeps the order of the other queries.
    i32 n = 0;
    for (i32 i = 0; i < w->cached_count; i++)
      if (w->cached_queries[i] != q) w->cached_queries[n++] = w->cached_queries[i];
    w->cached_count = n;
    if (q->first) {
      // Puts the whole match list in front of the free list by linking its tail, without visiting
      // each record.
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
  // The schedule key covers the run list and a few counts but not the terms, so without this an
  // old schedule with the old dependencies would still be found.
  ecs_schedule_invalidate(w);
  return s;
}

// ---- run lists ----------------------------------------------------------------------------

static inline i32 run_at(EcsWorld* w, i32 position) { return w->run_chunks[position >> 6][position & 63]; }

// Appends a system to the run list. An unknown index is ignored, and so is a system that already
// carries the current generation, so each system appears at most once and its schedule_position is
// unambiguous.
void ecs_schedule_system(EcsWorld* w, i32 index) {
  EcsSystem* s = ecs_system_get(w, index);
  if (!s || s->schedule_stamp == w->flush_generation) return;
  // The first entry opens a scratch scope that holds the run list and later the working data of
  // the schedule build.
  if (w->run_count == 0 && !w->run_scope_open) {
    w->run_scope = temp_begin(tctx_scratch_for(nullptr));
    w->run_scope_open = 1;
  }
  i32 count = w->run_count;
  i32 chunk = count >> 6;
  if (chunk >= w->run_chunk_capacity) {
    // The chunk table grows 4, 8, 16 and so on. Only the chunk pointers are copied; the chunks
    // stay where they are, and the old table remains in the arena until the scope ends.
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
  // The position is mixed in along with the index, so the same systems in another order hash
  // differently. That matters because order decides who waits for whom.
  w->run_hash = ((u64)(u32)((u32)index + 0x9E3779B1u) + ((u64)count << 17)) ^ w->run_hash;
  w->run_hash *= 0x100000001B3ull;
  w->run_count = count + 1;
}

// ---- schedule build -----------------------------------------------------------------------

static inline u32 current_lanes() {
  // Without a lane context the schedule is built for one lane.
  ThreadContext* ctx = tctx_lane();
  return ctx ? ctx->lanes : 1;
}

// Compares every pair of matches, so the cost is the product of the two list lengths.
static b32 matches_share_table(const EcsQuery* a, const EcsQuery* b) {
  for (const EcsMatch* x = a->first; x; x = x->next)
    for (const EcsMatch* y = b->first; y; y = y->next)
      if (x->table == y->table) return 1;
  return 0;
}

struct DepBuild {
  // System indices, not run positions, without duplicates. There is no bounds check in dep_add:
  // the array for position p has room for p entries, which is enough because every dependency is a
  // different earlier system.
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

// True if system y stands before position p in the current run list. The stamp is tested first
// because schedule_position is left over from an earlier list when the system is not in this one.
// A system never depends on itself.
static b32 entry_is_earlier(EcsWorld* w, i32 y, i32 x, i32 p) {
  if (y == x) return 0;
  EcsSystem* ys = ecs_system_get(w, y);
  if (!ys || ys->schedule_stamp != w->flush_generation) return 0;
  return ys->schedule_position < p;
}

static u64 round16(u64 x) { return (x + 15) & ~(u64)15; }

// Working state of one schedule build, on the run scope's arena. Per run position: the system,
// its task count (1 for single and lockstep systems, else one per lane), the earlier systems it
// waits for, its first handle within a step and its first handle list within a step. A step's
// handles are every system's tasks followed, for a system of several tasks, by its join task.
struct ScheduleBuild {
  EcsWorld* world;
  Arena* arena;
  i32 count;
  i32 steps;
  u32 lanes;
  EcsSystem** systems;
  u8* task_counts;
  DepBuild* deps;
  i32* first_handle;
  i32* first_list;
  u64 handles_per_step;
  u64 tasks_per_step;
  u64 list_count;  // steps x tasks_per_step: one handle list per task per step
  u16** handles;
  u16* handle_counts;
  // Reachability over a two-step window, one row of window bits per handle of a step.
  u64 words;
  u64* reach_prev;
  u64* reach_cur;
};

static void schedule_publish(EcsWorld* w, const EcsScheduleEntry* e, i32 steps) {
  // These pointers lead into the cache entry, so they hold only until that entry is refilled. A
  // null entry clears them all.
  w->sched_deps = e ? e->deps : nullptr;
  w->sched_dep_counts = e ? e->dep_counts : nullptr;
  w->sched_handles = e ? e->handles : nullptr;
  w->sched_handle_counts = e ? e->handle_counts : nullptr;
  w->sched_task_counts = e ? e->task_counts : nullptr;
  w->sched_steps = e ? steps : 0;
}

// table_count is part of the key because a new table can make two queries overlap that did not
// before, which adds a dependency.
static u64 schedule_key(const EcsWorld* w, u32 lanes, i32 steps) {
  return ((u64)w->system_count * 0x9E3779B97F4A7C15ull) ^ ((u64)w->table_count * 0xC4CEB9FE1A85EC53ull) ^
         ((u64)lanes * 0xFF51AFD7ED558CCDull) ^ ((u64)steps * 0xD6E8FEB86659FD93ull) ^ w->run_hash;
}

// The cached schedule for key, or null. The first entry with the key is touched even when its
// shape differs (a key collision), and the search ends there.
static EcsScheduleEntry* schedule_cache_find(EcsWorld* w, u64 key, i32 count, i32 steps, u32 lanes) {
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++) {
    EcsScheduleEntry* e = &w->cache[i];
    if (!e->valid || e->key != key) continue;
    e->stamp = ++w->cache_use;
    if (e->system_count == count && e->steps == steps && e->lanes == (i32)lanes) return e;
    return nullptr;
  }
  return nullptr;
}

static void schedule_collect_systems(ScheduleBuild* b) {
  b->deps = (DepBuild*)arena_push(b->arena, sizeof(DepBuild) * b->count, 8, 1);
  b->task_counts = (u8*)arena_push(b->arena, (u64)b->count, 8, 1);
  b->systems = (EcsSystem**)arena_push(b->arena, sizeof(EcsSystem*) * b->count, 8, 0);
  for (i32 p = 0; p < b->count; p++) {
    EcsSystem* s = ecs_system_get(b->world, run_at(b->world, p));
    b->systems[p] = s;
    b->task_counts[p] = (s->mode == ECS_MODE_SINGLE || s->mode == ECS_MODE_LOCKSTEP) ? 1 : (u8)b->lanes;
  }
}

// Earlier writers of what the system at p reads or writes, and earlier readers of what it
// writes. An extern access waits for the whole earlier system; a query access only when both
// queries are cached and share a table.
static void add_component_deps(ScheduleBuild* b, i32 p) {
  EcsWorld* w = b->world;
  EcsSystem* system = b->systems[p];
  DepBuild* d = &b->deps[p];
  const i32 query_terms = system->query->term_count;
  for (i32 ti = 0; ti < query_terms + system->extern_count; ti++) {
    const b32 is_extern = ti >= query_terms;
    const EcsQueryTerm* t = is_extern ? &system->externs[ti - query_terms] : &system->query->terms[ti];
    if (!is_extern && t->oper == EcsNot) continue;
    const b32 writes = kind_writes(t->access), reads = kind_reads(t->access);
    if (!writes && !reads) continue;
    EcsComponentRecord* r = ecs_component_record(w, t->id);
    if (!r) continue;
    // Writers are checked for any access, readers only if this system writes: two readers need no
    // order.
    for (i32 list = 0; list < (writes ? 2 : 1); list++) {
      const i32* entries = list == 0 ? r->access.writers : r->access.readers;
      const i32 entry_count = list == 0 ? r->access.writer_count : r->access.reader_count;
      for (i32 ei = 0; ei < entry_count; ei++) {
        const i32 y = entries[ei] & ECS_ENTRY_MASK;
        if (!entry_is_earlier(w, y, system->index, p)) continue;
        const b32 whole = is_extern || (entries[ei] & ECS_EXTERN_BIT);
        const i32 at = dep_find(d, y);
        if (at >= 0) {
          // A dependency found again can only be raised to whole, never lowered, so the strictest
          // access decides.
          if (whole) d->whole[at] = 1;
        } else if (whole) {
          dep_add(d, y, 1);
        } else {
          EcsSystem* earlier = ecs_system_get(w, y);
          // Two query accesses to the same component conflict only where both visit the same
          // table. Systems that walk disjoint tables can run at the same time.
          if (system->query->cached && earlier->query->cached && matches_share_table(system->query, earlier->query))
            dep_add(d, y, 0);
        }
      }
    }
  }
}

// Resources: readers wait for earlier writers, writers for earlier writers and readers. Two
// writers that both run on every lane without reading need no order between them.
static void add_resource_deps(ScheduleBuild* b, i32 p) {
  EcsWorld* w = b->world;
  EcsSystem* system = b->systems[p];
  DepBuild* d = &b->deps[p];
  for (i32 ri = 0; ri < system->resource_count; ri++) {
    if (!system->resources[ri].id) continue;
    EcsResource* r = ecs_resource_get(w, (i32)system->resources[ri].id);
    if (!r) continue;
    const u32 k = system->resources[ri].access;
    const b32 reads = k == 0 || k == 1 || k == 3;
    const b32 writes = k == 0 || k == 2 || k == 3;
    if (reads || writes) {
      for (i32 ei = 0; ei < r->access.writer_count; ei++) {
        const i32 y = r->access.writers[ei] & ECS_ENTRY_MASK;
        if (!entry_is_earlier(w, y, system->index, p) || dep_find(d, y) >= 0) continue;
        const EcsSystem* writer = ecs_system_get(w, y);
        // Only this system's own reads are tested. An earlier writer that also reads stands in the
        // reader list too, so the loop below still adds it. schedule_position is valid here
        // because entry_is_earlier has checked the stamp.
        if (!reads && b->task_counts[p] > 1 && b->task_counts[writer->schedule_position] > 1) continue;
        dep_add(d, y, 0);
      }
    }
    if (writes) {
      for (i32 ei = 0; ei < r->access.reader_count; ei++) {
        const i32 y = r->access.readers[ei] & ECS_ENTRY_MASK;
        if (!entry_is_earlier(w, y, system->index, p) || dep_find(d, y) >= 0) continue;
        dep_add(d, y, 0);
      }
    }
  }
}

static void schedule_collect_deps(ScheduleBuild* b) {
  for (i32 p = 0; p < b->count; p++) {
    DepBuild* d = &b->deps[p];
    d->capacity = p > 0 ? p : 1;
    d->deps = (i32*)arena_push(b->arena, sizeof(i32) * d->capacity, 8, 0);
    d->whole = (u8*)arena_push(b->arena, (u64)d->capacity, 8, 0);
    add_component_deps(b, p);
    add_resource_deps(b, p);
  }
}

static void schedule_number_tasks(ScheduleBuild* b) {
  b->first_handle = (i32*)arena_push(b->arena, sizeof(i32) * b->count, 8, 0);
  b->first_list = (i32*)arena_push(b->arena, sizeof(i32) * b->count, 8, 0);
  u64 handles = 0, tasks = 0;
  // With 4 lanes, a single system, a sliced one and another single one get first handles 0, 1 and
  // 6: the sliced tasks are 1 to 4 and their join is 5. That makes 7 handles per step but only 6
  // tasks, as a join has no wait list of its own, and the first lists are 0, 1 and 5.
  for (i32 p = 0; p < b->count; p++) {
    const u8 t = b->task_counts[p];
    b->first_handle[p] = (i32)handles;
    b->first_list[p] = (i32)tasks;
    handles += t + (t > 1 ? 1 : 0);
    tasks += t;
  }
  b->handles_per_step = handles;
  b->tasks_per_step = tasks;
  QN_ASSERT_MSG((u64)b->steps * handles <= 65535, "ecs schedule: % systems x % steps = % tasks exceeds u16 handles",
                b->count, b->steps, (u64)b->steps * handles);
}

// The handle that marks the system at q done in the step starting at base: its join task
// when it has several tasks, else its only task.
static u64 done_handle(const ScheduleBuild* b, u64 base, i32 q) {
  const u8 t = b->task_counts[q];
  return base + b->first_handle[q] + (t > 1 ? t : 0);
}

// What task k of the system at p waits for of the system at q in the step starting at base:
// q's task on the same lane, or all of q when either side spreads, q asks to be waited for
// whole, a single task follows a multi-task one, or the dependency is marked whole.
static u64 wait_handle(const ScheduleBuild* b, u64 base, i32 p, i32 q, i32 k, b32 whole) {
  const EcsSystem* waiter = b->systems[p];
  const EcsSystem* other = b->systems[q];
  const u8 tp = b->task_counts[p], tq = b->task_counts[q];
  const b32 full = other->wait_whole || (tp == 1 && tq > 1) || waiter->mode == ECS_MODE_SPREAD || whole ||
                   other->mode == ECS_MODE_SPREAD;
  if (full) return done_handle(b, base, q);
  // If both have several tasks they have one per lane, so k is valid for q as well. With a single
  // task on q's side there is only that one to wait for.
  return base + b->first_handle[q] + (tq == 1 ? 0 : k);
}

// Candidate handles for task k of the system at p in step s: its dependencies in this step
// and, after the first step, its own previous step and the previous step of every later
// system that depends on it.
static i32 gather_candidates(const ScheduleBuild* b, i32 s, i32 p, i32 k, u16* cand) {
  const u64 base = (u64)s * b->handles_per_step;
  const DepBuild* d = &b->deps[p];
  i32 count = 0;
  for (i32 di = 0; di < d->count; di++) {
    const i32 q = ecs_system_get(b->world, d->deps[di])->schedule_position;
    cand[count++] = (u16)wait_handle(b, base, p, q, k, d->whole[di]);
  }
  if (s > 0) {
    const u64 prev = base - b->handles_per_step;
    // Waiting for the system's own previous step also covers the earlier systems it depends on,
    // since that step had to wait for them. Later systems are not covered by it, so the loop adds
    // them.
    cand[count++] = (u16)done_handle(b, prev, p);
    for (i32 q = p + 1; q < b->count; q++) {
      const i32 at = dep_find(&b->deps[q], b->systems[p]->index);
      if (at < 0) continue;
      cand[count++] = (u16)wait_handle(b, prev, p, q, k, b->deps[q].whole[at]);
    }
  }
  return count;
}

// keep_unreached relies on this order: a task only reaches lower handles, so a candidate that
// implies others comes before them, and equal handles end up side by side.
static void sort_descending(u16* v, i32 count) {
  for (i32 i = 1; i < count; i++) {
    const u16 x = v[i];
    i32 j = i;
    while (j > 0 && v[j - 1] < x) {
      v[j] = v[j - 1];
      j--;
    }
    v[j] = x;
  }
}

static inline b32 bit_test(const u64* row, u64 bit) { return (row[bit >> 6] >> (bit & 63)) & 1; }
static inline void bit_set(u64* row, u64 bit) { row[bit >> 6] |= 1ull << (bit & 63); }

// Transitive reduction of the task's sorted candidates (duplicates dropped): a candidate that
// an already kept one reaches is implied and dropped. The task's row collects what it reaches;
// window bits [0, S) are the previous step's handles, [S, 2S) this step's.
static i32 keep_unreached(ScheduleBuild* b, u64 base, u64 task, const u16* cand, i32 count, u16* kept) {
  const u64 S = b->handles_per_step, words = b->words;
  u64* row = b->reach_cur + words * task;
  i32 kept_count = 0;
  for (i32 i = 0; i < count; i++) {
    if (i > 0 && cand[i] == cand[i - 1]) continue;
    const u64 d = cand[i];
    // With S = 7 and base = 14, handle 16 of this step is bit 9 and handle 12 of the previous step
    // is bit 5.
    const u64 bit = d >= base ? S + (d - base) : d - (base - S);
    if (bit_test(row, bit)) continue;
    kept[kept_count++] = (u16)d;
    if (d >= base) {
      // The row of a dependency in the same step is complete by now, because it belongs to an
      // earlier run position and systems are handled in run order.
      const u64* dr = b->reach_cur + words * (d - base);
      for (u64 wi = 0; wi < words; wi++) row[wi] |= dr[wi];
    } else {
      // The dependency's own step is this task's previous step: its upper half moves down.
      const u64* dr = b->reach_prev + words * (d - (base - S));
      // The lower half of that row is two steps back, where no candidate can lie, so it is
      // dropped.
      for (u64 h = 0; h < S; h++)
        if (bit_test(dr, S + h)) bit_set(row, h);
    }
    // A row does not contain its own task, so the kept candidate has to be marked separately.
    bit_set(row, bit);
  }
  return kept_count;
}

// A join task reaches what its system's tasks reach, and the tasks themselves.
static void reach_join(ScheduleBuild* b, i32 p) {
  const u64 S = b->handles_per_step, words = b->words;
  const u8 tasks = b->task_counts[p];
  u64* join_row = b->reach_cur + words * ((u64)b->first_handle[p] + tasks);
  for (i32 k = 0; k < tasks; k++) {
    const u64 task = (u64)b->first_handle[p] + k;
    const u64* task_row = b->reach_cur + words * task;
    for (u64 wi = 0; wi < words; wi++) join_row[wi] |= task_row[wi];
    bit_set(join_row, S + task);
  }
}

// Every task's handle list in every step, in descending handle order. Candidates lie in the
// task's own step or the one before, so reachability is kept over that window.
static void schedule_build_handles(ScheduleBuild* b) {
  Arena* a = b->arena;
  const u64 S = b->handles_per_step;
  b->list_count = (u64)b->steps * b->tasks_per_step;
  b->handles = (u16**)arena_push(a, sizeof(u16*) * b->list_count, 8, 1);
  b->handle_counts = (u16*)arena_push(a, sizeof(u16) * b->list_count, 8, 1);
  b->words = (2 * S + 63) / 64;
  b->reach_prev = (u64*)arena_push(a, sizeof(u64) * b->words * S, 8, 1);
  b->reach_cur = (u64*)arena_push(a, sizeof(u64) * b->words * S, 8, 1);
  // Shared by all tasks; each kept list gets its own memory because it must last until the copy
  // into the cache.
  u16* cand = (u16*)arena_push(a, sizeof(u16) * (b->count + 2 * b->count + 2), 8, 0);
  for (i32 s = 0; s < b->steps; s++) {
    memset(b->reach_cur, 0, sizeof(u64) * b->words * S);
    const u64 base = (u64)s * S;
    for (i32 p = 0; p < b->count; p++) {
      for (i32 k = 0; k < b->task_counts[p]; k++) {
        const i32 count = gather_candidates(b, s, p, k, cand);
        sort_descending(cand, count);
        u16* kept = (u16*)arena_push(a, sizeof(u16) * (count ? count : 1), 2, 0);
        const i32 kept_count = keep_unreached(b, base, (u64)b->first_handle[p] + k, cand, count, kept);
        // Lists are laid out by step, then system, then lane. With 6 tasks per step and first list
        // 1, lane 2 in step 1 has list 6 + 1 + 2 = 9.
        const u64 li = (u64)s * b->tasks_per_step + b->first_list[p] + k;
        b->handles[li] = kept_count ? kept : nullptr;
        b->handle_counts[li] = (u16)kept_count;
      }
      // Must come after all tasks of p have their rows and before the next system, which may wait
      // for this join.
      if (b->task_counts[p] > 1) reach_join(b, p);
    }
    // This step's rows become the previous ones. The other buffer is reused and is cleared at the
    // top of the loop.
    u64* tmp = b->reach_prev;
    b->reach_prev = b->reach_cur;
    b->reach_cur = tmp;
  }
}

// A free cache slot, else the least recently used one (invalidated).
static EcsScheduleEntry* schedule_cache_slot(EcsWorld* w) {
  for (i32 i = 0; i < ECS_SCHEDULE_CACHE; i++)
    if (!w->cache[i].valid) return &w->cache[i];
  i32 slot = 0;
  // Stamps come from the growing cache_use counter, so the lowest one was found or stored longest
  // ago.
  for (i32 i = 1; i < ECS_SCHEDULE_CACHE; i++)
    if (w->cache[i].stamp < w->cache[slot].stamp) slot = i;
  w->cache[slot].valid = 0;
  return &w->cache[slot];
}

// Copies the built schedule out of the run scope into a cache entry's own arena.
static EcsScheduleEntry* schedule_cache_store(const ScheduleBuild* b, u64 key) {
  EcsWorld* w = b->world;
  const i32 n = b->count;
  const u64 lists = b->list_count;
  EcsScheduleEntry* e = schedule_cache_slot(w);
  // Adds up the same sizes, rounded to 16 bytes, that are pushed below; an array added to one
  // place must be added to the other.
  u64 bytes = round16(sizeof(i32*) * n) + round16(sizeof(i32) * n) + round16(sizeof(u16*) * lists) +
              round16(sizeof(u16) * lists) + round16((u64)n);
  for (i32 p = 0; p < n; p++) bytes += round16(sizeof(i32) * b->deps[p].count);
  for (u64 i = 0; i < lists; i++) bytes += round16(sizeof(u16) * b->handle_counts[i]);
  if (e->arena && e->arena->reserved < bytes) {
    arena_destroy(e->arena);
    e->arena = nullptr;
  }
  if (e->arena) {
    arena_reset(e->arena);
  } else {
    // Reserves twice the need, rounded up to 64 KiB, so that somewhat larger schedules can reuse
    // the arena: 40000 bytes reserve 131072.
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
    const DepBuild* d = &b->deps[p];
    e->dep_counts[p] = d->count;
    e->deps[p] = nullptr;
    if (d->count) {
      e->deps[p] = (i32*)arena_push(ea, round16(sizeof(i32) * d->count), 16, 0);
      memcpy(e->deps[p], d->deps, sizeof(i32) * d->count);
    }
    e->task_counts[p] = b->task_counts[p];
  }
  for (u64 i = 0; i < lists; i++) {
    // Empty lists keep a null pointer and a count of 0, so the count must be looked at first.
    e->handle_counts[i] = b->handle_counts[i];
    e->handles[i] = nullptr;
    if (b->handle_counts[i]) {
      e->handles[i] = (u16*)arena_push(ea, round16(sizeof(u16) * b->handle_counts[i]), 16, 0);
      memcpy(e->handles[i], b->handles[i], sizeof(u16) * b->handle_counts[i]);
    }
  }
  e->key = key;
  e->system_count = n;
  e->steps = b->steps;
  e->lanes = (i32)b->lanes;
  e->stamp = ++w->cache_use;
  // Set last, when all arrays and the shape are in place.
  e->valid = 1;
  return e;
}

void ecs_schedule_build(EcsWorld* w, i32 steps) {
  const i32 n = w->run_count;
  // Nothing to run: the published schedule is cleared so that the previous one is not used again.
  if (n == 0 || steps <= 0) {
    schedule_publish(w, nullptr, 0);
    return;
  }
  const u32 lanes = current_lanes();
  const u64 key = schedule_key(w, lanes, steps);
  if (EcsScheduleEntry* hit = schedule_cache_find(w, key, n, steps, lanes)) {
    schedule_publish(w, hit, steps);
    return;
  }
  ScheduleBuild b = {};
  b.world = w;
  b.arena = w->run_scope.arena;
  b.count = n;
  b.steps = steps;
  b.lanes = lanes;
  // The order matters: resource dependencies look up the task counts of other systems, and the
  // handle lists need both the dependencies and the numbering.
  schedule_collect_systems(&b);
  schedule_collect_deps(&b);
  schedule_number_tasks(&b);
  schedule_build_handles(&b);
  schedule_publish(w, schedule_cache_store(&b, key), steps);
}

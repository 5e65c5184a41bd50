// Systems, queries, schedules and flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "ecs_test_util.h"
#include "engine/ecs/ecs.h"
#include "lib/multicore_runtime.h"
#include "dunmorvale/game/ks_run.h"

namespace {

struct Enemy {
  u8 bytes[1000];
};

const EcsTerm k_step_terms[] = {
    {0, 0, "KsRun", EcsWrite, EcsWith, EcsSourceResource},
    {0, 0, "KsCity", EcsWrite, EcsWith, EcsSourceResource},
};
const EcsTerm k_pursue_terms[] = {
    {sizeof(Enemy), 4, "KsEnemy", EcsWrite, EcsWith, EcsSourceComponent},
    {0, 0, "KsRun", EcsRead, EcsWith, EcsSourceResource},
    {0, 0, "KsCity", EcsRead, EcsWith, EcsSourceResource},
};
const EcsTerm k_encounter_terms[] = {
    {sizeof(Enemy), 4, "KsEnemy", EcsReadWrite, EcsWith, EcsSourceComponent},
    {0, 0, "KsRun", EcsReadWrite, EcsWith, EcsSourceResource},
    {0, 0, "KsCity", EcsReadWrite, EcsWith, EcsSourceResource},
};

// Every call of a recorded system, stamped on one clock that all lanes share: a task that
// started before a task it depends on had ended shows as a begin below that task's end.
struct Call {
  int system;
  i32 step;
  u32 slice, begin, end;
};

struct CallLog {
  std::mutex lock;
  std::vector<Call> calls;
  std::atomic<u32> clock{0};
  std::atomic<bool> begun[8][8] = {};
  // Runs inside a call before it ends; lets a call wait for another task to begin.
  bool (*hold)(int system, u32 slice) = nullptr;
  std::atomic<int> holds_timed_out{0};

  void reset() {
    calls.clear();
    clock = 0;
    for (auto& row : begun)
      for (auto& b : row) b = false;
    hold = nullptr;
    holds_timed_out = 0;
  }
  // First begin and last end of the calls of one task; -1 for a task that never ran.
  i64 begin_of(int system, i32 step, u32 slice) const {
    i64 v = -1;
    for (const Call& c : calls)
      if (c.system == system && c.step == step && c.slice == slice && (v < 0 || c.begin < v)) v = c.begin;
    return v;
  }
  i64 end_of(int system, i32 step, u32 slice) const {
    i64 v = -1;
    for (const Call& c : calls)
      if (c.system == system && c.step == step && c.slice == slice && (i64)c.end > v) v = c.end;
    return v;
  }
  i32 first_step() const {
    i32 s = calls.empty() ? 0 : calls[0].step;
    for (const Call& c : calls) s = std::min(s, c.step);
    return s;
  }
};
CallLog g_log;

// Spins so that a task that is started too early overlaps the one it should have waited for.
void spin_us(u64 us) {
  u64 start = os_now_ns();
  while (os_now_ns() - start < us * 1000) {
  }
}

template <int ID>
void recorded(EcsIter* it) {
  u32 begin = g_log.clock++;
  g_log.begun[ID][it->lane_slice] = true;
  if (g_log.hold && !g_log.hold(ID, it->lane_slice)) g_log.holds_timed_out++;
  spin_us(200);
  u32 end = g_log.clock++;
  std::lock_guard<std::mutex> guard(g_log.lock);
  g_log.calls.push_back({ID, it->step, it->lane_slice, begin, end});
}

// True once the given task has begun, false when it did not within 10 s.
bool wait_begun(int system, u32 slice) {
  return wait_until([&] { return g_log.begun[system][slice].load(); });
}

enum { KS_STEP, KS_PURSUE, KS_ENCOUNTER };

struct GameWorld {
  EcsWorld* w;
  int run = 0, city = 0;
  explicit GameWorld(int enemies) {
    w = ecs_world_create();
    ecs_resource_set(w, ecs_resource_register(w, "KsRun"), &run);
    ecs_resource_set(w, ecs_resource_register(w, "KsCity"), &city);
    u64 e = ecs_component_register(w, sizeof(Enemy), 4, "KsEnemy");
    for (int i = 0; i < enemies; i++) ecs_add_component(w, ecs_entity_create(w), e);
    ecs_system_define(w, recorded<KS_STEP>, k_step_terms, 2, ECS_MODE_SINGLE, 0, "ks_step");
    ecs_system_define(w, recorded<KS_PURSUE>, k_pursue_terms, 3, ECS_MODE_SLICED, 0, "ks_pursue");
    ecs_system_define(w, recorded<KS_ENCOUNTER>, k_encounter_terms, 3, ECS_MODE_SINGLE, 0, "ks_encounter");
  }
  void schedule() {
    for (i32 i = 0; i < 3; i++) ecs_schedule_system(w, i);
  }
};

}  // namespace

TEST(EcsSchedule, GameScheduleTasksAndEdges) {
  for (u32 L : {2u, 4u, 8u}) {
    EcsTestLanes lanes(L);
    GameWorld g(10);
    EcsWorld* w = g.w;
    g.schedule();
    const i32 steps = 3;
    ecs_schedule_build(w, steps);
    ASSERT_NE(w->sched_task_counts, nullptr);
    EXPECT_EQ(w->sched_task_counts[0], 1);
    EXPECT_EQ(w->sched_task_counts[1], L);
    EXPECT_EQ(w->sched_task_counts[2], 1);
    // The same run list hits the cache.
    EXPECT_EQ(w->cache_use, 1);
    ecs_schedule_build(w, steps);
    EXPECT_EQ(w->cache_use, 2);

    // Run it: within a step the pursuit slices start once the step has ended and the encounter
    // once every slice has; the next step starts once the encounter has ended.
    g_log.reset();
    EcsFlushDesc d = {1.f / 60.f, steps, 0};
    lanes.run([&](u32) { ecs_flush_ex(w, &d); });
    const i32 s0 = g_log.first_step();
    for (i32 s = s0; s < s0 + steps; s++) {
      SCOPED_TRACE(testing::Message() << "L " << L << " step " << s - s0);
      i64 step_end = g_log.end_of(KS_STEP, s, 0), encounter_begin = g_log.begin_of(KS_ENCOUNTER, s, 0);
      ASSERT_GE(step_end, 0);
      ASSERT_GE(encounter_begin, 0);
      for (u32 k = 0; k < L; k++) {
        i64 pursue_begin = g_log.begin_of(KS_PURSUE, s, k);
        ASSERT_GE(pursue_begin, 0) << "slice " << k << " never ran";
        EXPECT_GT(pursue_begin, step_end) << "slice " << k;
        EXPECT_GT(encounter_begin, g_log.end_of(KS_PURSUE, s, k)) << "slice " << k;
      }
      if (s + 1 < s0 + steps) {
        EXPECT_GT(g_log.begin_of(KS_STEP, s + 1, 0), g_log.end_of(KS_ENCOUNTER, s, 0));
      }
    }
  }
}

TEST(EcsSchedule, GameFlushRunsEveryStepOnEveryLane) {
  static std::atomic<int> pursue_rows, steps_seen, encounters;
  pursue_rows = steps_seen = encounters = 0;
  EcsTestLanes lanes(4);
  EcsWorld* w = ecs_world_create();
  int run = 0, city = 0;
  ecs_resource_set(w, ecs_resource_register(w, "KsRun"), &run);
  ecs_resource_set(w, ecs_resource_register(w, "KsCity"), &city);
  u64 E = ecs_component_register(w, sizeof(Enemy), 4, "KsEnemy");
  for (int i = 0; i < 37; i++) ecs_add_component(w, ecs_entity_create(w), E);
  auto step = [](EcsIter* it) {
    (*(int*)it->resources[0])++;
    steps_seen++;
  };
  auto pursue = [](EcsIter* it) {
    void* cols[3];
    ecs_iter_columns(it, k_pursue_terms, 3, cols);
    Enemy* e = (Enemy*)cols[0];
    for (u32 i = 0; i < it->count; i++) e[i].bytes[0] = (u8)*(int*)cols[1];
    pursue_rows += (int)it->count;
  };
  auto encounter = [](EcsIter* it) {
    void* cols[3];
    ecs_iter_columns(it, k_encounter_terms, 3, cols);
    Enemy* e = (Enemy*)cols[0];
    // Every hunter was written by this step's pursue, after this step's ks_step.
    for (u32 i = 0; i < it->count; i++)
      if (e[i].bytes[0] == (u8)*(int*)cols[1]) encounters++;
  };
  lanes.run([&](u32 lane) {
    for (int frame = 0; frame < 5; frame++) {
      ecs_begin(w);
      if (lane == 0) {
        ecs_schedule_system(w, ecs_system_define(w, step, k_step_terms, 2, ECS_MODE_SINGLE, 0, "ks_step")->index);
        ecs_schedule_system(w,
                            ecs_system_define(w, pursue, k_pursue_terms, 3, ECS_MODE_SLICED, 0, "ks_pursue")->index);
        ecs_schedule_system(
            w, ecs_system_define(w, encounter, k_encounter_terms, 3, ECS_MODE_SINGLE, 0, "ks_encounter")->index);
      }
      EcsFlushDesc d = {1.f / 60.f, 3, 0};
      ecs_flush_ex(w, &d);
      ecs_end(w);
    }
  });
  EXPECT_EQ(run, 15);
  EXPECT_EQ(steps_seen.load(), 15);
  EXPECT_EQ(pursue_rows.load(), 15 * 37);
  EXPECT_EQ(encounters.load(), 15 * 37);
}

TEST(EcsSchedule, LaneToLaneJoinAndDisjointTables) {
  EcsTestLanes lanes(4);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, 8, 4, "P");
  u64 Q = ecs_component_register(w, 8, 4, "Q");
  // Eight rows in each table, so every slice of four has rows in both.
  for (int i = 0; i < 8; i++) {
    EcsEntity a = ecs_entity_create(w), b = ecs_entity_create(w);
    ecs_add_component(w, a, P);
    ecs_add_component(w, b, P);
    ecs_add_component(w, b, Q);
  }
  enum { WRITER, READER, SINGLE, A, B, X };
  const EcsTerm writer[] = {{8, 4, "P", EcsWrite, EcsWith, 0}};
  const EcsTerm reader[] = {{8, 4, "P", EcsRead, EcsWith, 0}};
  const EcsTerm single_reader[] = {{8, 4, "P", EcsRead, EcsWith, 0}, {8, 4, "Q", EcsRead, EcsWith, 0}};
  const EcsTerm w_not_q[] = {{8, 4, "P", EcsWrite, EcsWith, 0}, {8, 4, "Q", 0, EcsNot, 0}};
  const EcsTerm w_q[] = {{8, 4, "P", EcsWrite, EcsWith, 0}, {8, 4, "Q", EcsRead, EcsWith, 0}};
  const EcsTerm extern_p[] = {{8, 4, "Q", EcsRead, EcsWith, 0}, {8, 4, "P", EcsExternWrite, EcsWith, 0}};
  i32 s_w = ecs_system_define(w, recorded<WRITER>, writer, 1, ECS_MODE_SLICED, 0, "writer")->index;
  i32 s_r = ecs_system_define(w, recorded<READER>, reader, 1, ECS_MODE_SLICED, 0, "reader")->index;
  i32 s_1 = ecs_system_define(w, recorded<SINGLE>, single_reader, 2, ECS_MODE_SINGLE, 0, "single")->index;
  i32 s_a = ecs_system_define(w, recorded<A>, w_not_q, 2, ECS_MODE_SLICED, 0, "a")->index;
  i32 s_b = ecs_system_define(w, recorded<B>, w_q, 2, ECS_MODE_SLICED, 0, "b")->index;
  i32 s_x = ecs_system_define(w, recorded<X>, extern_p, 2, ECS_MODE_SLICED, 0, "x")->index;

  ecs_schedule_system(w, s_w);
  ecs_schedule_system(w, s_r);
  ecs_schedule_system(w, s_r);  // once only
  ecs_schedule_system(w, s_1);
  EXPECT_EQ(w->run_count, 3);
  // Reader slice k waits for writer slice k alone: writer slice 3 can wait for reader slice 0
  // to begin. The single reader waits for every writer slice but not for the reader, which
  // reads too: reader slice 1 can wait for it to begin. A wait that runs out is an edge too many.
  g_log.reset();
  g_log.hold = [](int system, u32 slice) {
    if (system == WRITER && slice == 3) return wait_begun(READER, 0);
    if (system == READER && slice == 1) return wait_begun(SINGLE, 0);
    return true;
  };
  EcsFlushDesc one = {0, 1, 0};
  lanes.run([&](u32) { ecs_flush_ex(w, &one); });
  EXPECT_EQ(g_log.holds_timed_out.load(), 0);
  i32 s = g_log.first_step();
  for (u32 k = 0; k < 4; k++) {
    ASSERT_GE(g_log.begin_of(READER, s, k), 0) << k;
    EXPECT_GT(g_log.begin_of(READER, s, k), g_log.end_of(WRITER, s, k)) << "reader slice " << k;
    EXPECT_GT(g_log.begin_of(SINGLE, s, 0), g_log.end_of(WRITER, s, k)) << "writer slice " << k;
  }

  // a and b write P in disjoint tables: no edge, so a slice of a can wait for b to begin.
  // x reaches P through an extern term: it waits for every slice of both.
  ecs_schedule_system(w, s_a);
  ecs_schedule_system(w, s_b);
  ecs_schedule_system(w, s_x);
  g_log.reset();
  g_log.hold = [](int system, u32 slice) { return system == A && slice == 0 ? wait_begun(B, 0) : true; };
  lanes.run([&](u32) { ecs_flush_ex(w, &one); });
  EXPECT_EQ(g_log.holds_timed_out.load(), 0);
  s = g_log.first_step();
  for (u32 k = 0; k < 4; k++) {
    ASSERT_GE(g_log.begin_of(X, s, k), 0) << k;
    for (u32 j = 0; j < 4; j++) {
      EXPECT_GT(g_log.begin_of(X, s, k), g_log.end_of(A, s, j)) << "x slice " << k << ", a slice " << j;
      EXPECT_GT(g_log.begin_of(X, s, k), g_log.end_of(B, s, j)) << "x slice " << k << ", b slice " << j;
    }
  }
  g_log.reset();
}

TEST(EcsSchedule, CacheEvictsLeastRecentlyUsedAndRedefineClears) {
  EcsTestLanes lanes(1);
  EcsWorld* w = ecs_world_create();
  ecs_resource_set(w, ecs_resource_register(w, "R"), w);
  const EcsTerm t[] = {{0, 0, "R", EcsWrite, EcsWith, EcsSourceResource}};
  static EcsSystemFn fns[17] = {
      [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {},
      [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {},
      [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}, [](EcsIter*) {}};
  for (int i = 0; i < 17; i++) ecs_system_define(w, fns[i], t, 1, ECS_MODE_SINGLE, 0, "s");
  EcsFlushDesc one = {0, 1, 0};
  u64 first_key = 0;
  for (int i = 0; i < 17; i++) {
    ecs_schedule_system(w, i);
    ecs_flush_ex(w, &one);
    if (i == 0) first_key = w->cache[0].key;
    int valid = 0;
    bool has_first = false;
    for (auto& e : w->cache) {
      valid += e.valid;
      has_first |= e.valid && e.key == first_key;
    }
    EXPECT_EQ(valid, i < 16 ? i + 1 : 16);
    EXPECT_EQ(has_first, i < 16) << i;
  }
  ecs_system_define_ex(w, fns[3], t, 1, ECS_MODE_SINGLE, 0, "s", 1);
  for (auto& e : w->cache) EXPECT_FALSE(e.valid);
}

TEST(EcsScheduleDeathTest, StepLimitOfTheSlicedSchedule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto build = [](i32 steps) {
    EcsTestLanes lanes(8);
    EcsWorld* w = ecs_world_create();
    const EcsTerm t[] = {{8, 4, "P", EcsWrite, EcsWith, 0}};
    ecs_system_define(w, [](EcsIter*) {}, t, 1, ECS_MODE_SLICED, 0, "sliced");
    ecs_schedule_system(w, 0);
    ecs_schedule_build(w, steps);
    return w->sched_steps;
  };
  EXPECT_EQ(build(7281), 7281);
  EXPECT_DEATH(build(7282), "ecs schedule: 1 systems x 7282 steps = 65538 tasks exceeds u16 handles");
}

TEST(EcsSystems, DefinitionLimitsAndMatching) {
  EcsTestLanes lanes(1);
  EcsWorld* w = ecs_world_create();
  EcsTerm many[17];
  static char names[17][8];
  for (int i = 0; i < 17; i++) {
    snprintf(names[i], sizeof(names[i]), "c%d", i);
    many[i] = {4, 4, names[i], EcsRead, EcsWith, i < 8 ? (u32)EcsSourceResource : (u32)EcsSourceComponent};
  }
  EXPECT_NE(ecs_system_define(w, [](EcsIter*) {}, many, 16, ECS_MODE_SINGLE, 0, "sixteen"), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ecs_system_define(w, [](EcsIter*) {}, many, 17, ECS_MODE_SINGLE, 0, "seventeen"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ecs: system 'seventeen' has 17 walked terms (at most 16), 8 of "
                                                        "them resources or arrays (at most 8): refused"),
            std::string::npos);
  many[8].source = EcsSourceResource;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ecs_system_define(w, [](EcsIter*) {}, many, 9, ECS_MODE_SINGLE, 0, "nine"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("9 of them"), std::string::npos);

  u64 P = ecs_component_register(w, 4, 4, "P"), Q = ecs_component_register(w, 4, 4, "Q");
  const EcsTerm not_q[] = {{4, 4, "P", EcsRead, EcsWith, 0}, {4, 4, "Q", 0, EcsNot, 0}};
  const EcsTerm maybe_q[] = {{4, 4, "P", EcsRead, EcsWith, 0}, {4, 4, "Q", 0, EcsMaybe, 0}};
  const EcsTerm any[] = {{4, 4, "Q", 0, EcsAnyOf, 0}, {4, 4, "P", 0, EcsAnyOf, 0}};
  EcsSystem* sn = ecs_system_define(w, [](EcsIter*) {}, not_q, 2, ECS_MODE_SINGLE, 0, "n");
  EcsSystem* sm = ecs_system_define(w, [](EcsIter*) {}, maybe_q, 2, ECS_MODE_SINGLE, 0, "m");
  EcsSystem* sa = ecs_system_define(w, [](EcsIter*) {}, any, 2, ECS_MODE_SINGLE, 0, "a");
  EXPECT_EQ(ecs_system_define(w, sa->body, not_q, 2, ECS_MODE_SLICED, 0, "again"), sa);
  // Tables made after the definitions still enter the match lists.
  EcsEntity p = ecs_entity_create(w), q = ecs_entity_create(w), pq = ecs_entity_create(w);
  ecs_add_component(w, p, P);
  ecs_add_component(w, q, Q);
  ecs_add_component(w, pq, P);
  ecs_add_component(w, pq, Q);
  EcsTable* tp = ecs_entity_alive(w, p)->table;
  EcsTable* tq = ecs_entity_alive(w, q)->table;
  EcsTable* tpq = ecs_entity_alive(w, pq)->table;
  auto tables = [](EcsSystem* s) {
    std::vector<EcsTable*> v;
    for (EcsMatch* m = s->query->first; m; m = m->next) v.push_back(m->table);
    return v;
  };
  EXPECT_EQ(tables(sn), (std::vector<EcsTable*>{tp}));
  EXPECT_EQ(tables(sm), (std::vector<EcsTable*>{tp, tpq}));
  EXPECT_EQ(sm->query->first->map[1], -1);
  EXPECT_EQ(sm->query->first->next->map[1], ecs_table_column_index(w, tpq, Q));
  // P and Q each alone in tq/tp, the first member present in term order binds in tpq (Q).
  std::vector<EcsTable*> at = tables(sa);
  std::sort(at.begin(), at.end());
  std::vector<EcsTable*> want{tp, tq, tpq};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(at, want);
  for (EcsMatch* m = sa->query->first; m; m = m->next)
    if (m->table == tpq) {
      EXPECT_EQ(m->map[0], ecs_table_column_index(w, tpq, Q));
    }
}

TEST(EcsRun, SlicesSpreadAndEmptyTables) {
  static std::mutex mu;
  static std::vector<std::pair<u32, u32>> slices;
  static std::atomic<u32> spread_rows;
  slices.clear();
  spread_rows = 0;
  EcsTestLanes lanes(4);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, 4, 4, "P");
  u64 Q = ecs_component_register(w, 4, 4, "Q");
  for (int i = 0; i < 5; i++) ecs_add_component(w, ecs_entity_create(w), P);
  EcsEntity gone = ecs_entity_create(w);
  ecs_add_component(w, gone, P);
  ecs_add_component(w, gone, Q);
  ecs_entity_delete(w, gone);  // leaves an empty {P, Q} table
  for (int i = 0; i < 300; i++) {
    EcsEntity e = ecs_entity_create(w);
    ecs_add_component(w, e, Q);
  }
  const EcsTerm tp[] = {{4, 4, "P", EcsWrite, EcsWith, 0}};
  const EcsTerm tq[] = {{4, 4, "Q", EcsWrite, EcsWith, 0}};
  ecs_system_define(
      w,
      [](EcsIter* it) {
        ASSERT_GT(it->count, 0u);
        std::lock_guard<std::mutex> g(mu);
        slices.push_back({it->lane_slice, it->count});
      },
      tp, 1, ECS_MODE_SLICED, 0, "sliced");
  ecs_system_define(w, [](EcsIter* it) { spread_rows += it->count; }, tq, 1, ECS_MODE_SPREAD, 0, "spread");
  lanes.run([&](u32) {
    EcsFlushDesc d = {0, 1, 0};
    ecs_flush_ex(w, &d);
  });
  std::sort(slices.begin(), slices.end());
  EXPECT_EQ(slices, (std::vector<std::pair<u32, u32>>{{0, 2}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(spread_rows.load(), 300u);
}

TEST(EcsRun, ZeroStepsStillRunsTheApplyPassAndPerStepApply) {
  EcsTestLanes lanes(2);
  EcsWorld* w = ecs_world_create();
  u64 B = ecs_component_register(w, 1000, 4, "Big");
  std::vector<EcsEntity> es;
  for (int i = 0; i < 100; i++) {
    es.push_back(ecs_entity_create(w));
    ecs_add_component(w, es.back(), B);
  }
  EcsTable* t = ecs_entity_alive(w, es[0])->table;
  for (auto e : es) ecs_entity_delete(w, e);
  EXPECT_NE(t->columns[0].data, nullptr);
  lanes.run([&](u32) {
    EcsFlushDesc d = {0, 0, 0};
    ecs_flush_ex(w, &d);
  });
  EXPECT_EQ(t->columns[0].data, nullptr);  // released by the apply pass

  // Commands queued inside a region wait for ecs_end, also across a flush of 0 steps.
  static std::vector<i32> alive_seen;
  alive_seen.clear();
  ecs_resource_set(w, ecs_resource_register(w, "R"), w);
  const EcsTerm r[] = {{0, 0, "R", EcsWrite, EcsWith, EcsSourceResource}};
  ecs_system_define(
      w,
      [](EcsIter* it) {
        alive_seen.push_back(it->world->alive);
        ecs_entity_create(it->world);
      },
      r, 1, ECS_MODE_SINGLE, 0, "spawner");
  i32 alive0 = w->alive;
  lanes.run([&](u32) {
    EcsFlushDesc d = {0, 3, 1};
    ecs_flush_ex(w, &d);
  });
  EXPECT_EQ(alive_seen, (std::vector<i32>{alive0, alive0 + 1, alive0 + 2}));
  EXPECT_EQ(w->alive, alive0 + 3);
  alive_seen.clear();
  lanes.run([&](u32) {
    ecs_begin(w);
    EcsFlushDesc d = {0, 2, 0};
    ecs_flush_ex(w, &d);
    ecs_flush_ex(w, &d);
    ecs_end(w);
  });
  EXPECT_EQ(alive_seen, (std::vector<i32>{alive0 + 3, alive0 + 3, alive0 + 3, alive0 + 3}));
  EXPECT_EQ(w->alive, alive0 + 7);
}

TEST(EcsRun, MarkedColumnsCarryTheirPairTick) {
  EcsTestLanes lanes(1);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, 4, 4, "P");
  EcsEntity e = ecs_entity_create(w);
  ecs_add_component(w, e, P);
  static const EcsTerm tp[] = {{4, 4, "P", EcsWrite, EcsWith, 0}};
  auto mark = [](EcsIter* it) {
    i32 written = 1;
    ecs_iter_mark_changed(it, tp, 1, &written);
  };
  ecs_system_define(w, mark, tp, 1, ECS_MODE_SINGLE, 0, "mark");
  EcsTable* t = ecs_entity_alive(w, e)->table;
  u64 before = w->tick;
  EcsFlushDesc d = {0, 2, 0};
  ecs_flush_ex(w, &d);
  EXPECT_EQ(t->ticks[1], before + 2);  // the second pair of the flush
  EXPECT_GT(w->main_tick, t->ticks[1]);
}

// Inside a region, a flush after one whose bodies were short runs on the main lane alone, with
// the same tasks as on every lane; a lock-step system still runs on every lane; a flush after
// one with long bodies spreads its tasks over the lanes again.
namespace solo_flush {

struct Slice {
  u32 slot, slice, lanes, offset, count;
  bool operator<(const Slice& o) const {
    return std::tie(slot, slice, lanes, offset, count) < std::tie(o.slot, o.slice, o.lanes, o.offset, o.count);
  }
  bool operator==(const Slice& o) const {
    return std::tie(slot, slice, lanes, offset, count) == std::tie(o.slot, o.slice, o.lanes, o.offset, o.count);
  }
};
std::mutex g_mu;
std::vector<Slice> g_slices;
std::set<u32> g_lockstep_lanes;
std::atomic<u32> g_spin_us{0};
std::atomic<bool> g_hold{false};
std::atomic<bool> g_slice1_begun{false};
std::atomic<int> g_hold_timeouts{0};

void sliced(EcsIter* it) {
  if (it->lane_slice == 1) g_slice1_begun = true;
  if (g_hold && it->lane_slice == 0 && !wait_until([] { return g_slice1_begun.load(); })) g_hold_timeouts++;
  spin_us(g_spin_us);
  std::lock_guard<std::mutex> g(g_mu);
  g_slices.push_back({tctx_lane()->slot, it->lane_slice, it->lane_count, it->offset, it->count});
}
void lockstep(EcsIter* it) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lockstep_lanes.insert(it->lane_slice);
}

}  // namespace solo_flush

TEST(EcsRun, SmallFlushesRunOnTheMainLaneWithTheSameTasks) {
  using namespace solo_flush;
  EcsTestLanes lanes(4);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, 4, 4, "P");
  for (int i = 0; i < 10; i++) ecs_add_component(w, ecs_entity_create(w), P);
  int r = 0;
  ecs_resource_set(w, ecs_resource_register(w, "R"), &r);
  const EcsTerm tp[] = {{4, 4, "P", EcsWrite, EcsWith, 0}};
  const EcsTerm tr[] = {{0, 0, "R", EcsRead, EcsWith, EcsSourceResource}};
  i32 s = ecs_system_define(w, sliced, tp, 1, ECS_MODE_SLICED, 0, "sliced")->index;
  i32 ls = ecs_system_define(w, lockstep, tr, 1, ECS_MODE_LOCKSTEP, 0, "lockstep")->index;
  // One region per frame; the lock-step system joins the schedule in the frames asked for.
  auto frame = [&](bool with_lockstep) {
    g_slices.clear();
    g_lockstep_lanes.clear();
    lanes.run([&](u32 lane) {
      ecs_begin(w);
      if (lane == 0) {
        ecs_schedule_system(w, s);
        if (with_lockstep) ecs_schedule_system(w, ls);
      }
      EcsFlushDesc d = {0, 1, 0};
      ecs_flush_ex(w, &d);
      ecs_end(w);
    });
    std::sort(g_slices.begin(), g_slices.end());
  };
  // 10 rows on 4 lanes: 3, 3, 2, 2, whoever runs them.
  auto on_main = [](u32 slot) {
    return std::vector<Slice>{{slot, 0, 4, 0, 3}, {slot, 1, 4, 3, 3}, {slot, 2, 4, 6, 2}, {slot, 3, 4, 8, 2}};
  };
  // Whether a flush was short is measured, and a busy machine can stretch any flush: a few
  // frames in a row reach one that runs alone.
  auto settles_alone = [&] {
    for (int i = 0; i < 50; i++) {
      frame(false);
      if (g_slices == on_main(0)) return true;
      EXPECT_EQ(g_slices.size(), 4u);
    }
    return false;
  };
  EXPECT_TRUE(settles_alone());
  // The plan said alone, but a lock-step system needs every lane.
  frame(true);
  EXPECT_EQ(g_lockstep_lanes, (std::set<u32>{0, 1, 2, 3}));
  EXPECT_EQ(g_slices.size(), 4u);
  EXPECT_TRUE(settles_alone());
  // Long bodies: the next flush spreads again. Slice 0 waits for slice 1 to begin, which only
  // another lane can do while slice 0 runs.
  g_spin_us = 100;
  frame(false);
  g_spin_us = 0;
  g_slice1_begun = false;
  g_hold = true;
  frame(false);
  g_hold = false;
  EXPECT_EQ(g_hold_timeouts.load(), 0);
  ASSERT_EQ(g_slices.size(), 4u);
  u32 slot_of[4];
  for (const Slice& x : g_slices) slot_of[x.slice] = x.slot;
  EXPECT_NE(slot_of[0], slot_of[1]);
}

TEST(EcsRun, AFlushOfLaneZeroAloneKeepsTheLanesOnOnePlan) {
  using namespace solo_flush;
  EcsTestLanes lanes(4);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, 4, 4, "P");
  for (int i = 0; i < 10; i++) ecs_add_component(w, ecs_entity_create(w), P);
  const EcsTerm tp[] = {{4, 4, "P", EcsWrite, EcsWith, 0}};
  i32 s = ecs_system_define(w, sliced, tp, 1, ECS_MODE_SLICED, 0, "sliced")->index;
  static LaneFramePlan plan;
  auto frame = [&](u64 index) {
    g_slices.clear();
    lanes.run([&](u32 lane) {
      if (!lane_frame_begin(&plan, index)) return;
      ecs_begin(w);
      if (lane == 0) ecs_schedule_system(w, s);
      EcsFlushDesc d = {0, 1, 0};
      ecs_flush_ex(w, &d);
      ecs_end(w);
      if (lane == 0) lane_frame_end(&plan, index);
    });
  };
  for (u32 narrow_frames : {1u, 2u, 3u}) {
    // Short flushes of every lane until the plan says alone on both parities.
    lane_frame_plan_reset(&plan);
    // The plan follows the flushes' measured length: a loaded machine takes more frames.
    step_until([&] { return g_slices.size() == 4u; }, [&] { frame(0); }, "a flush sliced over every lane");
    bool alone = false;
    step_until([&] { return alone; },
               [&] {
                 frame(0);
                 frame(0);
                 std::sort(g_slices.begin(), g_slices.end());
                 alone = g_slices.size() == 4u && g_slices[0].slot == 0 && g_slices[3].slot == 0;
               },
               "a plan of the main lane alone on both parities");
    // Lane 0 alone runs long flushes, which plan the next flush of every lane to spread. The
    // lanes then agree on the plan (a disagreement leaves lane 0 in the task queue and the
    // others at the flush's end, and the frame never ends).
    g_spin_us = 100;
    for (u32 k = 0; k < narrow_frames; k++) {
      plan.narrow[1] = 1;
      frame(1);
      ASSERT_EQ(g_slices.size(), 1u);
      EXPECT_EQ(g_slices[0].lanes, 1u);
      EXPECT_EQ(g_slices[0].count, 10u);
    }
    g_spin_us = 0;
    plan.narrow[0] = 0;
    frame(0);
    EXPECT_EQ(g_slices.size(), 4u) << narrow_frames;
  }
}

// Systems, queries, schedules and flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "ecs_test_util.h"
#include "engine/ecs/ecs.h"

namespace {

struct Enemy {
  u8 bytes[1000];
};

void ks_step(EcsIter*) {}
void ks_pursue(EcsIter*) {}
void ks_encounter(EcsIter*) {}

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

std::set<u16> handles_of(EcsWorld* w, u64 list) {
  std::set<u16> s;
  for (u16 i = 0; i < w->sched_handle_counts[list]; i++) s.insert(w->sched_handles[list][i]);
  return s;
}

struct GameWorld {
  EcsWorld* w;
  int run = 0, city = 0;
  explicit GameWorld(int enemies) {
    w = ecs_world_create();
    ecs_resource_set(w, ecs_resource_register(w, "KsRun"), &run);
    ecs_resource_set(w, ecs_resource_register(w, "KsCity"), &city);
    u64 e = ecs_component_register(w, sizeof(Enemy), 4, "KsEnemy");
    for (int i = 0; i < enemies; i++) ecs_add_component(w, ecs_entity_create(w), e);
    ecs_system_define(w, ks_step, k_step_terms, 2, ECS_MODE_SINGLE, 0, "ks_step");
    ecs_system_define(w, ks_pursue, k_pursue_terms, 3, ECS_MODE_SLICED, 0, "ks_pursue");
    ecs_system_define(w, ks_encounter, k_encounter_terms, 3, ECS_MODE_SINGLE, 0, "ks_encounter");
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
    const u32 S = L + 3, TT = L + 2;
    for (u32 s = 0; s < (u32)steps; s++) {
      u16 step = (u16)(s * S), join = (u16)(s * S + 1 + L), enc = (u16)(s * S + L + 2);
      u64 li = (u64)s * TT;
      if (s == 0) EXPECT_TRUE(handles_of(w, li).empty());
      else EXPECT_EQ(handles_of(w, li), std::set<u16>{(u16)(enc - S)}) << "L " << L << " step " << s;
      for (u32 k = 0; k < L; k++) EXPECT_EQ(handles_of(w, li + 1 + k), std::set<u16>{step}) << "pursue " << k;
      EXPECT_EQ(handles_of(w, li + 1 + L), std::set<u16>{join}) << "encounter, L " << L << " step " << s;
    }
    // The same run list hits the cache.
    EXPECT_EQ(w->cache_use, 1);
    ecs_schedule_build(w, steps);
    EXPECT_EQ(w->cache_use, 2);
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
  EcsEntity a = ecs_entity_create(w), b = ecs_entity_create(w);
  ecs_add_component(w, a, P);
  ecs_add_component(w, b, P);
  ecs_add_component(w, b, Q);
  auto body = [](EcsIter*) {};
  const EcsTerm writer[] = {{8, 4, "P", EcsWrite, EcsWith, 0}};
  const EcsTerm reader[] = {{8, 4, "P", EcsRead, EcsWith, 0}};
  const EcsTerm single_reader[] = {{8, 4, "P", EcsRead, EcsWith, 0}, {8, 4, "Q", EcsRead, EcsWith, 0}};
  const EcsTerm w_not_q[] = {{8, 4, "P", EcsWrite, EcsWith, 0}, {8, 4, "Q", 0, EcsNot, 0}};
  const EcsTerm w_q[] = {{8, 4, "P", EcsWrite, EcsWith, 0}, {8, 4, "Q", EcsRead, EcsWith, 0}};
  const EcsTerm extern_p[] = {{8, 4, "Q", EcsRead, EcsWith, 0}, {8, 4, "P", EcsExternWrite, EcsWith, 0}};
  i32 s_w = ecs_system_define(w, [](EcsIter*) {}, writer, 1, ECS_MODE_SLICED, 0, "writer")->index;
  i32 s_r = ecs_system_define(w, [](EcsIter*) {}, reader, 1, ECS_MODE_SLICED, 0, "reader")->index;
  i32 s_1 = ecs_system_define(w, [](EcsIter*) {}, single_reader, 2, ECS_MODE_SINGLE, 0, "single")->index;
  i32 s_a = ecs_system_define(w, [](EcsIter*) {}, w_not_q, 2, ECS_MODE_SLICED, 0, "a")->index;
  i32 s_b = ecs_system_define(w, body, w_q, 2, ECS_MODE_SLICED, 0, "b")->index;
  i32 s_x = ecs_system_define(w, [](EcsIter*) {}, extern_p, 2, ECS_MODE_SLICED, 0, "x")->index;

  // writer (0..3, join 4), reader (5..8, join 9), single (10)
  ecs_schedule_system(w, s_w);
  ecs_schedule_system(w, s_r);
  ecs_schedule_system(w, s_r);  // once only
  ecs_schedule_system(w, s_1);
  EXPECT_EQ(w->run_count, 3);
  ecs_schedule_build(w, 1);
  for (u16 k = 0; k < 4; k++) EXPECT_EQ(handles_of(w, 4 + k), std::set<u16>{k});
  EXPECT_EQ(handles_of(w, 8), (std::set<u16>{4}));  // a single task waits for the sliced writer's join
  EcsFlushDesc none = {0, 0, 0};
  lanes.run([&](u32) { ecs_flush_ex(w, &none); });

  // a and b write P in disjoint tables: no edge; x reaches P through an extern term: join.
  ecs_schedule_system(w, s_a);
  ecs_schedule_system(w, s_b);
  ecs_schedule_system(w, s_x);
  ecs_schedule_build(w, 1);
  for (u16 k = 0; k < 4; k++) EXPECT_TRUE(handles_of(w, 4 + k).empty()) << k;
  for (u16 k = 0; k < 4; k++) EXPECT_EQ(handles_of(w, 8 + k), (std::set<u16>{4, 9})) << k;
  lanes.run([&](u32) { ecs_flush_ex(w, &none); });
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

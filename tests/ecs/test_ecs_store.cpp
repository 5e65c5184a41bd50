// Entity ids, components, resources, tables and deferred commands.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unordered_map>

#include "ecs_test_util.h"
#include "engine/ecs/ecs.h"
#include "lib/checksum.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Pins down how the store hands out ids, groups entities into tables, tracks changes and applies
// queued commands. Tests on the fixture get a fresh world with one lane; those that need more
// lanes, or count what a world allocates, build their own. Outside a region a change reaches the
// store at once. Between ecs_begin and ecs_end it is queued on the calling lane, and the outcome
// is checked after ecs_end, when lane 0's commands have been applied before lane 1's and so on.
struct Pos {
  float x, y;
};
struct Vel {
  float dx, dy;
};

// Members are built in declaration order, so the lanes exist before the world is created.
class EcsStore : public ::testing::Test {
 protected:
  EcsTestLanes lanes{1};
  EcsWorld* w = ecs_world_create();
};

}  // namespace

TEST_F(EcsStore, FirstIdsAndGenerationalReuse) {
  // Small ids from 8 go to components, while entities count up from 385.
  EXPECT_EQ(ecs_component_register(w, sizeof(Pos), 4, "Pos"), 8u);
  EcsEntity a = ecs_entity_create(w);
  EXPECT_EQ(a, 385u);
  ecs_entity_delete(w, a);
  EXPECT_EQ(ecs_entity_alive(w, a), nullptr);
  EcsEntity b = ecs_entity_create(w);
  // The low 32 bits name the slot and the high 32 bits its generation, so the reused slot 385
  // yields a new id and the old one stays dead.
  EXPECT_EQ(b, (1ull << 32) + 385);
  EXPECT_NE(ecs_entity_alive(w, b), nullptr);
  // Operations on the stale id do nothing.
  ecs_add_component(w, a, 8);
  EXPECT_EQ(ecs_get_component(w, a, 8), nullptr);
  // a and b share a slot, so a stale add that skipped the generation check would show up on b.
  EXPECT_EQ(ecs_get_component(w, b, 8), nullptr);

  EcsEntity c = ecs_entity_create(w), d = ecs_entity_create(w);
  ecs_entity_free(w, c);
  ecs_entity_free(w, d);
  EXPECT_EQ(ecs_entity_create(w), d + (1ull << 32));
  EXPECT_EQ(ecs_entity_create(w), c + (1ull << 32));
  // Reviving an alive id changes nothing.
  i32 alive = w->alive;
  ecs_entity_revive(w, b, &w->allocator);
  EXPECT_EQ(w->alive, alive);
}

TEST_F(EcsStore, WorldsTakeIncreasingGenerationsAndZeroDescIsDefault) {
  EcsWorldDesc zero = {};
  EcsWorld* w2 = ecs_world_create_ex(&zero);
  // The generation counter runs across worlds, while entity ids start over at 385 in the new one.
  EXPECT_EQ(w2->generation, w->generation + 1);
  EXPECT_EQ(w2->big_table_threshold, QN_KB(64));
  EXPECT_EQ(ecs_entity_create(w2), 385u);
}

TEST_F(EcsStore, ComponentIdsLowRangeThenCounter) {
  EXPECT_EQ(ecs_component_register(w, 4, 4, "same"), 8u);
  EXPECT_EQ(ecs_component_register(w, 64, 4, "same"), 8u);  // second size ignored
  EXPECT_EQ(ecs_component_info(w, 8)->size, 4u);
  std::vector<std::string> names;
  // All names are built before any c_str() is taken, since a growing vector moves its strings.
  for (int i = 0; i < 248; i++) names.push_back("comp_" + std::to_string(i));
  // "same" already holds 8, so these 247 names take 9 to 255 and fill the low range. The next
  // component draws from the entity counter, which is why 385, 386 and 387 go to a component, an
  // entity and a component.
  for (int i = 1; i < 248; i++) EXPECT_EQ(ecs_component_register(w, 4, 4, names[i].c_str()), 8u + i);
  EXPECT_EQ(ecs_component_register(w, 4, 4, "the 249th"), 385u);
  EXPECT_EQ(ecs_entity_create(w), 386u);
  EXPECT_NE(ecs_entity_alive(w, 385), nullptr);
  EXPECT_EQ(ecs_component_register(w, 0, 0, "a tag"), 387u);
}

TEST_F(EcsStore, CollidingNamesOfDifferentSizesAreRefused) {
  // Find two names with one FNV-1a hash.
  std::unordered_map<u32, std::string> seen;
  std::string first, second;
  static std::vector<std::string> keep;
  for (u32 i = 0;; i++) {
    std::string n = "n" + std::to_string(i);
    auto [it, fresh] = seen.emplace(fnv1a32(n.c_str()), n);
    if (!fresh) {
      first = it->second;
      second = n;
      break;
    }
  }
  keep.push_back(first);
  keep.push_back(second);
  // Taken after both pushes, as the second may move the first string. The static vector keeps the
  // text valid after the test body returns.
  const char* a = keep[keep.size() - 2].c_str();
  const char* b = keep[keep.size() - 1].c_str();
  u64 id = ecs_component_register(w, 8, 8, a);
  EXPECT_EQ(id, 8u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ecs_component_register(w, 1000, 4, b), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("has the name hash of"), std::string::npos);
  EXPECT_EQ(ecs_component_register(w, 8, 8, b), id);  // same size: one component, as before
}

TEST_F(EcsStore, Resources) {
  EXPECT_EQ(ecs_resource_find(w, "KsRun"), 0);
  EXPECT_EQ(ecs_resource_register(w, "KsRun"), 1);
  EXPECT_EQ(ecs_resource_register(w, "KsCity"), 2);
  EXPECT_EQ(ecs_resource_register(w, "KsRun"), 1);
  int x = 0, y = 0;
  u64 v = w->structure_version;
  ecs_resource_set(w, 1, &x);
  // A new pointer counts as a structural change; setting the same pointer again does not.
  EXPECT_EQ(w->structure_version, v + 1);
  ecs_resource_set(w, 1, &x);
  EXPECT_EQ(w->structure_version, v + 1);
  ecs_resource_set(w, 7, &y);  // unknown id
  EXPECT_EQ(ecs_resource_get(w, 1)->ptr, &x);
}

TEST_F(EcsStore, TablesEdgesAndRows) {
  u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  u64 V = ecs_component_register(w, sizeof(Vel), 4, "Vel");
  u64 TAG = ecs_component_register(w, 0, 0, "Tag");
  EcsEntity a = ecs_entity_create(w), b = ecs_entity_create(w), c = ecs_entity_create(w);
  ecs_add_component(w, a, P);
  ecs_add_component(w, a, V);
  ecs_add_component(w, b, V);
  ecs_add_component(w, b, P);
  // The set of components picks the table, whatever order they were added in.
  EXPECT_EQ(ecs_entity_alive(w, a)->table, ecs_entity_alive(w, b)->table);
  EcsTable* pv = ecs_entity_alive(w, a)->table;
  u64 t0 = pv->ticks[0];
  ecs_add_component(w, a, P);  // already there: no change
  EXPECT_EQ(pv->ticks[0], t0);

  Pos p = {1, 2};
  ecs_set_component(w, a, P, &p);
  Pos q = {3, 4};
  ecs_set_component(w, b, P, &q);
  ecs_add_component(w, c, P);
  ecs_add_component(w, c, V);
  ASSERT_EQ(pv->row_count, 3);
  // Removing a middle row moves the last one into it.
  ecs_entity_delete(w, b);
  EXPECT_EQ(pv->row_count, 2);
  // Rows were a, b, c at 0, 1, 2; with b gone, c moves from 2 to 1 and its slot must follow.
  EXPECT_EQ(ecs_entity_alive(w, c)->row, 1u);
  EXPECT_EQ(((Pos*)ecs_get_component(w, a, P))->y, 2.f);

  ecs_add_component(w, a, TAG);
  // A tag has no data to point to, so null here does not mean absent; ecs_table_has answers that.
  EXPECT_EQ(ecs_get_component(w, a, TAG), nullptr);
  EXPECT_TRUE(ecs_table_has(ecs_entity_alive(w, a)->table, TAG));
  EXPECT_EQ(((Pos*)ecs_get_component(w, a, P))->x, 1.f);

  ecs_remove_component(w, c, V);
  ecs_remove_component(w, c, P);
  EXPECT_EQ(ecs_entity_alive(w, c)->table, w->root);
  ecs_expect_index_consistent(w);
}

// Entities whose last component was removed sit in the root table; adding to them again
// must not leave a stale root row that a later swap-remove writes over a live slot.
TEST_F(EcsStore, RootRowsNeverCorruptTheIndex) {
  u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  u64 V = ecs_component_register(w, sizeof(Vel), 4, "Vel");
  EcsEntity e[4];
  for (auto& x : e) {
    x = ecs_entity_create(w);
    // Losing the only component is what gives an entity a root row, so all four get one.
    ecs_add_component(w, x, P);
    ecs_remove_component(w, x, P);
  }
  EXPECT_EQ(w->root->row_count, 4);
  ecs_add_component(w, e[0], V);
  EXPECT_EQ(w->root->row_count, 3);
  ecs_expect_index_consistent(w);
  ecs_remove_component(w, e[0], V);  // back into the root
  // With swap-removal the root now holds e[3], e[1], e[2], e[0]. Deleting e[1] moves e[0] to row
  // 1, then deleting e[3] moves e[2] to row 0, so both survivors have changed rows.
  ecs_entity_delete(w, e[1]);
  ecs_entity_delete(w, e[3]);
  ecs_expect_index_consistent(w);
  ecs_add_component(w, e[2], P);
  ecs_add_component(w, e[0], P);
  EXPECT_EQ(w->root->row_count, 0);
  ecs_expect_index_consistent(w);
}

TEST_F(EcsStore, BigTablesGetArenasAndGiveThemBackWhenEmptied) {
  u64 B = ecs_component_register(w, 1000, 4, "KsEnemy");
  std::vector<EcsEntity> es;
  // 200 rows of 1000 bytes are 200,000 bytes, well past the 64 KB default threshold for big
  // tables.
  for (int i = 0; i < 200; i++) {
    es.push_back(ecs_entity_create(w));
    ecs_add_component(w, es.back(), B);
  }
  EcsTable* t = ecs_entity_alive(w, es[0])->table;
  ASSERT_TRUE(t->big);
  ASSERT_NE(t->columns[0].arena, nullptr);
  ((u8*)ecs_get_component(w, es[150], B))[999] = 7;
  EXPECT_EQ(((u8*)ecs_get_component(w, es[150], B))[999], 7);
  ecs_begin(w);
  // Deleting inside a region empties the table in one apply pass, after which its memory is given
  // back; the table itself stays and is filled again below.
  for (auto e : es) ecs_entity_delete(w, e);
  ecs_end(w);
  EXPECT_EQ(t->row_count, 0);
  EXPECT_EQ(t->capacity, 0);
  EXPECT_EQ(t->columns[0].data, nullptr);
  EcsEntity again = ecs_entity_create(w);
  ecs_add_component(w, again, B);
  EXPECT_EQ(t->row_count, 1);
  EXPECT_GE(t->capacity, 1);
  ecs_expect_index_consistent(w);
}

// A world's end: each live component's destructor runs once per row, and every arena the world
// made, a big table's own among them, is given back.
TEST(EcsWorldEnd, DestroyRunsDestructorsAndGivesBackEveryArena) {
  EcsTestLanes lanes{2};
  // Measured after the lanes exist and before the world does, so the difference is the world's
  // alone.
  const MemLiveTotals before = mem_live_totals();
  EcsWorld* w = ecs_world_create();
  static u64 destroyed;
  destroyed = 0;
  const u64 big = ecs_component_register(w, 1000, 4, "KsEnemy");
  const u64 pos = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  // A static needs no capture, so the lambda can convert to a plain function pointer. One call may
  // cover many rows, which is why it adds count instead of 1.
  ecs_component_info(w, pos)->dtor = [](void*, u64 count, const EcsComponentInfo*, EcsWorld*) { destroyed += count; };
  EcsEntity first = 0;
  for (int i = 0; i < 200; i++) {
    EcsEntity e = ecs_entity_create(w);
    ecs_add_component(w, e, big);
    if (!first) first = e;
  }
  for (int i = 0; i < 30; i++) ecs_add_component(w, ecs_entity_create(w), pos);
  ASSERT_TRUE(ecs_entity_alive(w, first)->table->big);
  EXPECT_GT(mem_live_totals().arenas, before.arenas + 6);
  ecs_world_destroy(w);
  EXPECT_EQ(destroyed, 30u);
  const MemLiveTotals after = mem_live_totals();
  EXPECT_EQ(after.arenas, before.arenas);
  EXPECT_EQ(after.arena_reserved, before.arena_reserved);
  ecs_world_destroy(nullptr);
}

// ---- deferred commands -------------------------------------------------------------------

TEST(EcsDeferred, SetThenGetSeesOwnLaneCopyOnly) {
  EcsTestLanes lanes(2);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  EcsEntity e = ecs_entity_create(w);
  std::atomic<int> step{0};
  void* seen[2] = {};
  Pos got_other = {};
  lanes.run([&](u32 lane) {
    ecs_begin(w);
    if (lane == 0) {
      Pos p = {5, 6};
      ecs_set_component(w, e, P, &p);
      seen[0] = ecs_get_component(w, e, P);
      step.store(1);
    } else {
      while (step.load() == 0) std::this_thread::yield();
      seen[1] = ecs_get_component(w, e, P);
    }
    ecs_end(w);
    // Past ecs_end the commands of both lanes are applied, so lane 1 now sees the value.
    if (lane == 1) got_other = *(Pos*)ecs_get_component(w, e, P);
  });
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(((Pos*)seen[0])->x, 5.f);
  EXPECT_EQ(seen[1], nullptr);
  EXPECT_EQ(got_other.y, 6.f);
  EXPECT_NE(seen[0], ecs_get_component(w, e, P));  // the stored value, not the copy
}

TEST(EcsDeferred, LaneOrderAndCommandOrder) {
  EcsTestLanes lanes(3);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  u64 V = ecs_component_register(w, sizeof(Vel), 4, "Vel");
  EcsEntity e = ecs_entity_create(w), gone = ecs_entity_create(w);
  std::atomic<int> lane2_done{0};
  EcsEntity created = 0;
  lanes.run([&](u32 lane) {
    ecs_begin(w);
    if (lane == 2) {
      Pos p = {2, 2};
      ecs_set_component(w, e, P, &p);
      // Holding lane 1 back until here makes queue time and lane order disagree, so the result
      // shows which one counts.
      lane2_done.store(1);
    } else if (lane == 1) {
      while (!lane2_done.load()) std::this_thread::yield();
      Pos p = {1, 1};
      ecs_set_component(w, e, P, &p);  // queued later in time, applied earlier (lane 1 < lane 2)
    } else {
      created = ecs_entity_create(w);
      // The id is handed out at once, but the entity is alive only after the apply pass; commands
      // may already name it.
      EXPECT_EQ(ecs_entity_alive(w, created), nullptr);
      ecs_add_component(w, created, V);
      Vel v1 = {1, 0}, v2 = {2, 0};
      ecs_set_component(w, created, V, &v1);
      ecs_set_component(w, created, V, &v2);
      ecs_add_component(w, gone, P);
      ecs_entity_delete(w, gone);
    }
    ecs_end(w);
  });
  EXPECT_EQ(((Pos*)ecs_get_component(w, e, P))->x, 2.f);
  ASSERT_NE(ecs_entity_alive(w, created), nullptr);
  EXPECT_EQ(created >> 32, 0u);
  EXPECT_EQ(((Vel*)ecs_get_component(w, created, V))->dx, 2.f);
  EXPECT_EQ(ecs_entity_alive(w, gone), nullptr);
  ecs_expect_index_consistent(w);
}

TEST(EcsDeferred, AddThenSetMovesOnceAndEnsureQueuesOnce) {
  EcsTestLanes lanes(1);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  u64 V = ecs_component_register(w, sizeof(Vel), 4, "Vel");
  EcsEntity e = ecs_entity_create(w);
  ecs_add_component(w, e, V);
  EcsTable* vt = ecs_entity_alive(w, e)->table;
  ecs_begin(w);
  ecs_add_component(w, e, P);
  Pos p = {9, 9};
  ecs_set_component(w, e, P, &p);
  EXPECT_EQ(ecs_ensure_component(w, e, P), nullptr);
  EXPECT_NE(ecs_ensure_component(w, e, V), nullptr);  // already stored
  // Just the add and the set: neither ensure queued anything, as P was already pending and V
  // already stored.
  EXPECT_EQ(ecs_lane(w)->command_count, 2u);
  u64 vt_ticks = vt->ticks[0];
  ecs_end(w);
  // One move: the source table changes once (the row left it).
  EXPECT_EQ(vt->ticks[0], vt_ticks + 1);
  EXPECT_EQ(((Pos*)ecs_get_component(w, e, P))->x, 9.f);
  ecs_expect_index_consistent(w);
}

TEST(EcsDeferred, LargePassesGroupRunsSoTablesGrowOnce) {
  // One size on each side of the 256-command limit: 255 grows by doubling to 256, while 257 gets
  // room for exactly 257 rows instead of 512.
  for (int n : {255, 257}) {
    EcsTestLanes lanes(1);
    EcsWorld* w = ecs_world_create();
    u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
    std::vector<EcsEntity> es;
    for (int i = 0; i < n; i++) es.push_back(ecs_entity_create(w));
    ecs_begin(w);
    for (auto e : es) ecs_add_component(w, e, P);
    ecs_end(w);
    EcsTable* t = ecs_entity_alive(w, es[0])->table;
    EXPECT_EQ(t->row_count, n);
    // Below 256 commands the table doubles (8, 16, ... 256); from 256 on it grows once to n.
    EXPECT_EQ(t->capacity, n < 256 ? 256 : n);
  }
}

TEST(EcsDeferred, SetBlocksAndCallbacksApplyInOrder) {
  EcsTestLanes lanes(1);
  EcsWorld* w = ecs_world_create();
  u64 P = ecs_component_register(w, sizeof(Pos), 4, "Pos");
  u64 V = ecs_component_register(w, sizeof(Vel), 4, "Vel");
  EcsEntity es[3];
  for (auto& e : es) e = ecs_entity_create(w);
  Pos ps[3] = {{1, 0}, {2, 0}, {3, 0}};
  u64 ids[2] = {P, V};
  // A null data pointer leaves the column zeroed, which the Vel check at the end relies on.
  void* data[2] = {ps, nullptr};
  EcsSetBlock block = {es, 3, ids, data, 2};
  static int calls;
  calls = 0;
  ecs_begin(w);
  ecs_queue_set_block(w, &block);
  // 9 is V's id, as P took 8. The callback adds 1 if es[2] already has V and 100 if not, so calls
  // == 1 proves that it ran once and after the block.
  ecs_queue_callback(
      w, [](EcsWorld* w2, void* user) { calls += ecs_get_component(w2, *(EcsEntity*)user, 9) != nullptr ? 1 : 100; },
      &es[2]);
  ecs_end(w);
  EXPECT_EQ(calls, 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(((Pos*)ecs_get_component(w, es[i], P))->x, (float)(i + 1));
    EXPECT_EQ(((Vel*)ecs_get_component(w, es[i], V))->dx, 0.f);
  }
}

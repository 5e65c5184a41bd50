// Spawn blocks, and random operations on the store checked against a naive model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "ecs_test_util.h"
#include "engine/ecs/ecs.h"

namespace {

// Checks that rows spawned in blocks get the right values and table when several lanes share the
// filling, and that a long random mix of operations leaves the store in the same state as plain
// maps. The spawn test logs each slice handed to the fill callback in a global list, read once the
// lanes have finished. The model test sends an operation to the store first and to the model
// second, since a create learns its id from the store. After each round the two are compared
// entity by entity, deleted ids included.
struct FillCall {
  u32 first, count;
};
std::mutex g_fill_mu;
std::vector<FillCall> g_fill_calls;

// Lanes may call this at the same time, so the shared log needs the lock; the output does not, as
// each call writes its own slice. ids starts at the slice while first is its offset in the block:
// for the slice {3, 3}, i = 1 writes the id of block row 4 times 10, plus 4.
void fill_index(void*, void* dst, const void*, u32 first, u32 count, const EcsEntity* ids) {
  {
    std::lock_guard<std::mutex> g(g_fill_mu);
    g_fill_calls.push_back({first, count});
  }
  u64* out = (u64*)dst;
  for (u32 i = 0; i < count; i++) out[i] = ids[i] * 10 + first + i;
}

}  // namespace

TEST(EcsSpawn, BlocksSplitOverLanesAndShareTables) {
  g_fill_calls.clear();
  EcsTestLanes lanes(4);
  EcsWorld* w = ecs_world_create();
  u64 A = ecs_component_register(w, 8, 8, "A");
  u64 B = ecs_component_register(w, 4, 4, "B");
  // Freed ids wait for reuse across the spawn point.
  EcsEntity f1 = ecs_entity_create(w), f2 = ecs_entity_create(w);
  ecs_entity_free(w, f1);
  ecs_entity_free(w, f2);
  u32 broadcast = 77;
  u32 values[3] = {5, 6, 7};
  EcsEntity ids1[10], ids2[3];
  lanes.run([&](u32 lane) {
    ecs_begin(w);
    if (lane == 2) {
      // A is computed per row by the callback, while B repeats the single value 77 over all ten
      // rows. cols goes out of scope before ecs_end, but broadcast and the id array outlive the
      // run.
      EcsSpawnColumn cols[2] = {{A, nullptr, 0, fill_index, nullptr}, {B, &broadcast, 1, nullptr, nullptr}};
      ecs_spawn_block_add(w, 10, cols, 2, ids1);
    }
    if (lane == 3) {
      EcsSpawnColumn cols[2] = {{B, values, 0, nullptr, nullptr}, {A, nullptr, 0, fill_index, nullptr}};
      ecs_spawn_block_add(w, 3, cols, 2, ids2);
    }
    ecs_end(w);
  });
  std::vector<std::pair<u32, u32>> calls;
  for (auto& c : g_fill_calls) calls.push_back({c.first, c.count});
  // Lanes log in no fixed order; sorting makes the comparison independent of timing.
  std::sort(calls.begin(), calls.end());
  // 10 on 4 lanes: 3, 3, 2, 2; 3 on 4 lanes: 1, 1, 1 and an empty slice.
  EXPECT_EQ(calls, (std::vector<std::pair<u32, u32>>{{0, 1}, {0, 3}, {1, 1}, {2, 1}, {3, 3}, {6, 2}, {8, 2}}));
  EcsTable* t = ecs_entity_alive(w, ids1[0])->table;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->row_count, 13);
  EXPECT_EQ(ecs_entity_alive(w, ids2[0])->table, t);
  EXPECT_EQ(ecs_entity_alive(w, ids2[0])->row, 10u);  // lane 3's block follows lane 2's
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(*(u64*)ecs_get_component(w, ids1[i], A), ids1[i] * 10 + i);
    EXPECT_EQ(*(u32*)ecs_get_component(w, ids1[i], B), 77u);
  }
  for (int i = 0; i < 3; i++) EXPECT_EQ(*(u32*)ecs_get_component(w, ids2[i], B), values[i]);
  ecs_expect_index_consistent(w);
  // The spawn took neither freed id: both still wait, last freed first, each with the generation
  // in its upper 32 bits raised by one.
  EXPECT_EQ(ecs_entity_create(w), f2 + (1ull << 32));
  EXPECT_EQ(ecs_entity_create(w), f1 + (1ull << 32));
  ecs_expect_index_consistent(w);
}

TEST(EcsSpawn, NoPendingBlocksMeansNoBarrier) {
  EcsTestLanes lanes(2);  // only the main thread runs: a barrier would never return
  EcsWorld* w = ecs_world_create();
  ecs_spawn_block(w);
  EXPECT_EQ(w->spawn_pending, 0u);
}

static void spawn_unregistered() {
  EcsTestLanes lanes(1);
  EcsWorld* w = ecs_world_create();
  ecs_begin(w);
  EcsSpawnColumn cols[2] = {{ecs_component_register(w, 4, 4, "ok"), nullptr, 0, nullptr, nullptr},
                            {999, nullptr, 0, nullptr, nullptr}};
  ecs_spawn_block_add(w, 2, cols, 2, nullptr);
  ecs_end(w);
}

TEST(EcsSpawnDeathTest, UnregisteredColumnAsserts) {
  // This style runs the test binary again for the death check, which avoids carrying on in a fork
  // of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(spawn_unregistered(), "ecs_spawn_block: column 1 is not a registered component");
}

// ---- randomized model --------------------------------------------------------------------

namespace {

constexpr int kComps = 5;
const u32 kSizes[kComps] = {4, 8, 0, 24, 1000};

struct Model {
  std::map<EcsEntity, std::map<int, std::vector<u8>>> entities;
};

struct LaneOp {
  int kind;  // 0 create, 1 add, 2 set, 3 remove, 4 delete
  EcsEntity e;
  int c;
  std::vector<u8> value;
};

void model_apply(Model& m, const LaneOp& op) {
  auto it = m.entities.find(op.e);
  if (op.kind == 0) {
    m.entities[op.e];
    return;
  }
  if (it == m.entities.end()) return;
  switch (op.kind) {
    case 1:
      if (!it->second.count(op.c)) it->second[op.c] = std::vector<u8>(kSizes[op.c], 0);
      break;
    case 2:
      it->second[op.c] = op.value;
      break;
    case 3:
      it->second.erase(op.c);
      break;
    case 4:
      m.entities.erase(it);
      break;
  }
}

void store_apply(EcsWorld* w, const u64* ids, LaneOp& op) {
  switch (op.kind) {
    case 0:
      op.e = ecs_entity_create(w);
      break;
    case 1:
      ecs_add_component(w, op.e, ids[op.c]);
      break;
    case 2:
      ecs_set_component(w, op.e, ids[op.c], op.value.data());
      break;
    case 3:
      ecs_remove_component(w, op.e, ids[op.c]);
      break;
    case 4:
      ecs_entity_delete(w, op.e);
      break;
  }
}

LaneOp random_op(std::mt19937& rng, const std::vector<EcsEntity>& pool) {
  LaneOp op;
  int r = rng() % 100;
  // An empty pool forces a create. Otherwise the shares are 15% create, 25% add, 30% set, 20%
  // remove and 10% delete: r = 69 is a set, r = 70 a remove.
  op.kind = pool.empty() || r < 15 ? 0 : r < 40 ? 1 : r < 70 ? 2 : r < 90 ? 3 : 4;
  op.e = pool.empty() ? 0 : pool[rng() % pool.size()];
  op.c = rng() % kComps;
  // A tag has no bytes to set, so the operation becomes an add.
  if (op.kind == 2 && kSizes[op.c] == 0) op.kind = 1;
  if (op.kind == 2) {
    op.value.resize(kSizes[op.c]);
    for (auto& b : op.value) b = (u8)rng();
  }
  return op;
}

void expect_equal(EcsWorld* w, const u64* ids, const Model& m, const std::vector<EcsEntity>& all) {
  for (EcsEntity e : all) {
    auto it = m.entities.find(e);
    EcsEntitySlot* s = ecs_entity_alive(w, e);
    ASSERT_EQ(s != nullptr, it != m.entities.end()) << "entity " << e;
    if (!s) continue;
    for (int c = 0; c < kComps; c++) {
      bool has = it->second.count(c);
      // An alive entity may have no table yet; it is then checked as if it were in the root.
      EcsTable* t = s->table ? s->table : w->root;
      ASSERT_EQ((bool)ecs_table_has(t, ids[c]), has) << "entity " << e << " comp " << c;
      void* v = ecs_get_component(w, e, ids[c]);
      if (!has || kSizes[c] == 0) {
        ASSERT_EQ(v, nullptr);
        continue;
      }
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(memcmp(v, it->second.at(c).data(), kSizes[c]), 0) << "entity " << e << " comp " << c;
    }
  }
  // alive also counts the registered components and one more: 100 model entities mean 106.
  ASSERT_EQ((size_t)(w->alive - 1 - kComps), m.entities.size());
  ecs_expect_index_consistent(w);
}

}  // namespace

TEST(EcsModel, RandomOperationsMatchANaiveStore) {
  const u32 L = 4;
  EcsTestLanes lanes(L);
  EcsWorld* w = ecs_world_create();
  u64 ids[kComps];
  const char* names[kComps] = {"m0", "m1", "mtag", "m3", "mbig"};
  for (int c = 0; c < kComps; c++) ids[c] = ecs_component_register(w, kSizes[c], 4, names[c]);
  Model model;
  std::vector<EcsEntity> all;
  std::mt19937 rng(20261216);
  for (int round = 0; round < 60; round++) {
    std::vector<EcsEntity> pool;
    // Rebuilt from the model, so a round starts with living ids only; ids deleted during the round
    // stay in the pool and exercise stale operations.
    for (auto& kv : model.entities) pool.push_back(kv.first);
    if (round % 3 == 0) {
      // Immediate operations on the main lane.
      for (int i = 0; i < 200; i++) {
        LaneOp op = random_op(rng, pool);
        store_apply(w, ids, op);
        model_apply(model, op);
        if (op.kind == 0) {
          pool.push_back(op.e);
          all.push_back(op.e);
        }
      }
    } else {
      // A deferred region: each lane works on its own share of the entities; the apply pass
      // replays lane 0's commands, then lane 1's, and so on.
      std::vector<std::vector<LaneOp>> ops(L);
      for (u32 l = 0; l < L; l++) {
        std::vector<EcsEntity> mine;
        // Stride L keeps the shares disjoint: lane 1 gets pool entries 1, 5, 9 and so on, so no
        // pooled entity gets commands from two lanes.
        for (size_t i = l; i < pool.size(); i += L) mine.push_back(pool[i]);
        int n = 20 + rng() % 120;
        for (int i = 0; i < n; i++) ops[l].push_back(random_op(rng, mine));
      }
      std::vector<std::vector<EcsEntity>> created(L);
      lanes.run([&](u32 lane) {
        ecs_begin(w);
        for (auto& op : ops[lane]) {
          store_apply(w, ids, op);
          if (op.kind == 0) {
            created[lane].push_back(op.e);
            // Work on a fresh entity right away: its commands follow its create.
            LaneOp add{1, op.e, (int)(op.e % kComps), {}};
            store_apply(w, ids, add);
          }
        }
        ecs_end(w);
      });
      for (u32 l = 0; l < L; l++) {
        for (auto& op : ops[l]) {
          model_apply(model, op);
          if (op.kind == 0) {
            // Repeats the add that the lane queued right after its create; without it the model
            // would lack that component. Id 386 gets component 386 % 5 = 1.
            model_apply(model, LaneOp{1, op.e, (int)(op.e % kComps), {}});
            all.push_back(op.e);
          }
        }
      }
    }
    expect_equal(w, ids, model, all);
    // An ASSERT in expect_equal leaves only that function, so the test has to stop itself.
    if (HasFatalFailure()) return;
  }
}

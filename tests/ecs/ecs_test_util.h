// Lanes for store tests: plain threads bound to their own contexts sharing one barrier, and
// an index consistency check over every table.
#pragma once

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/ecs/ecs.h"
#include "lib/thread_context.h"
#include "support/qn_test_support.h"

// Store tests run with large temp arenas; the world is created on the main lane.
struct EcsTestLanes : TestLanes {
  explicit EcsTestLanes(u32 n) : TestLanes(n, QN_MB(64)) { tctx_bind_lane(&ctx[0]); }
};

// Every row's entity is alive and its slot points back at that row; no entity sits in two rows.
inline void ecs_expect_index_consistent(EcsWorld* w) {
  i64 rows = 0;
  for (i32 i = 0; i < w->table_count; i++) {
    EcsTable* t = ecs_table_get(w, i);
    for (i32 r = 0; r < t->row_count; r++) {
      EcsEntity e = t->entities[r];
      EcsEntitySlot* s = ecs_entity_alive(w, e);
      ASSERT_NE(s, nullptr) << "dead entity " << e << " in table " << i << " row " << r;
      ASSERT_EQ(s->table, t) << "entity " << e << " table " << i;
      ASSERT_EQ((i32)s->row, r) << "entity " << e << " table " << i;
      rows++;
    }
  }
  i64 with_table = 0;
  for (i32 d = 1; d < w->alive; d++) {
    EcsEntitySlot* s = ecs_entity_alive(w, w->dense[d]);
    ASSERT_NE(s, nullptr);
    if (s->table) with_table++;
  }
  EXPECT_EQ(rows, with_table);
}

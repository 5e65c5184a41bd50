// Task queue: dependency order on 1 to 16 lanes, lock-step tasks, overflows and reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "lib/task_queue.h"
#include "lib/thread_context.h"
#include "support/qn_test_support.h"
#include "os/os.h"

namespace {

// Runs task graphs through MCRTaskQueue on several lanes and checks order and run counts. Lane 0
// adds the tasks, then every lane calls mcr_run on the shared queue. In the ordering tests tasks
// stamp their node from one shared atomic clock, and once the lanes are done the main thread
// compares the stamps: a dependency must finish on a lower tick than its dependent starts. Other
// tests only count runs, and the last one expects the process to die when a limit is passed.
struct TqLanes : TestLanes {
  explicit TqLanes(u32 n) : TestLanes(n, QN_MB(8)) {}
};

// A node holds atomics, so it can't be moved or copied; its address goes to the queue as the
// task's user pointer and must stay valid until the run ends.
struct TqNode {
  // 0 means not started, which works because ticks begin at 1.
  std::atomic<u64> started{0};
  std::atomic<u64> finished{0};
  std::atomic<u32> runs{0};
  std::vector<u32> deps;
  bool lockstep = false;
  std::atomic<u64>* clock;
};

void tq_node_run(void* user) {
  TqNode* n = (TqNode*)user;
  // fetch_add returns the old value, so the first tick is 1. On a fresh clock a plain task gets
  // started 1 and finished 2, and a dependent run next starts at 3.
  u64 t = n->clock->fetch_add(1) + 1;
  u64 expected = 0;
  // In a lock-step task several lanes come through here; the exchange succeeds only while started
  // is 0, so one lane's stamp stays. finished below is overwritten by each lane instead.
  n->started.compare_exchange_strong(expected, t);
  n->runs.fetch_add(1);
  n->finished.store(n->clock->fetch_add(1) + 1);
}

// The arena comes back through the pointer because the allocator draws on it and the caller has to
// destroy it after the last use of the queue.
Allocator tq_heap_allocator(Arena** arena) {
  *arena = ARENA_CREATE(QN_MB(64), QN_KB(64));
  Allocator a;
  arena_allocator(&a, *arena);
  return a;
}

}  // namespace

TEST(TaskQueue, RandomGraphsKeepDependencyOrderOnManyLanes) {
  // Lane counts, and the processor count fed to the lanes (0 = the one they read when they
  // bound): fed one, every wait takes the path of lanes that outnumber their processors.
  const u32 cases[][2] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {2, 1}, {4, 1}, {8, 1}};
  for (const auto& c : cases) {
    const u32 lanes = c[0], fed = c[1];
    Arena* arena;
    Allocator alloc = tq_heap_allocator(&arena);
    MCRTaskQueue q;
    // 600 tasks are enough for the largest graph, 150 + 299 = 449 nodes.
    mcr_queue_create(&q, alloc, 600);
    TqLanes ln(lanes);
    // The seed depends on the lane count alone, so {2, 0} and {2, 1} run the same graphs and
    // differ only in the processor count.
    std::mt19937 rng(1234 + lanes);
    for (int round = 0; round < 3; round++) {
      std::atomic<u64> clock{0};
      u32 n = 150 + rng() % 300;
      // Held by pointer so that nodes stay in place while the vector grows.
      std::vector<std::unique_ptr<TqNode>> nodes;
      for (u32 i = 0; i < n; i++) {
        auto node = std::make_unique<TqNode>();
        node->clock = &clock;
        node->lockstep = (rng() % 17) == 0;
        u32 nd = i ? rng() % 4 : 0;
        // Dependencies point only to lower indexes, so no cycle can form; node 0 gets none, which
        // also avoids a modulo by zero. Duplicates are possible: node 1 may list 0 three times.
        for (u32 d = 0; d < nd; d++) node->deps.push_back(rng() % i);
        nodes.push_back(std::move(node));
      }
      ln.run([&](u32 lane) {
        if (fed) tctx_lane()->processors = fed;
        if (lane == 0) {
          // Tasks go in before the lanes enter; the others wait at the queue's entry barrier.
          for (u32 i = 0; i < n; i++) {
            std::vector<MCRTaskHandle> d(nodes[i]->deps.begin(), nodes[i]->deps.end());
            MCRTaskHandle h = nodes[i]->lockstep
                                  ? mcr_task_add_lockstep(&q, tq_node_run, nodes[i].get(), d.data(), (u32)d.size())
                                  : mcr_task_add(&q, tq_node_run, nodes[i].get(), d.data(), (u32)d.size());
            // The deps are plain node indexes used as handles, so handles must count up from 0 in
            // each round.
            EXPECT_EQ(h, i);
          }
        }
        mcr_run(&q);
      });
      for (u32 i = 0; i < n; i++) {
        TqNode* node = nodes[i].get();
        // A lock-step task runs once on every lane, any other task once in total.
        ASSERT_EQ(node->runs.load(), node->lockstep ? lanes : 1u)
            << "task " << i << " lanes " << lanes << " fed " << fed;
        for (u32 d : node->deps)
          EXPECT_LT(nodes[d]->finished.load(), node->started.load()) << "task " << i << " ran before " << d;
      }
      // The next round adds to the same queue and expects handles from 0 again.
      EXPECT_EQ(q.task_count, 0u);
      EXPECT_EQ(q.edge_count, 0u);
    }
    arena_destroy(arena);
  }
}

// Runs back to back with nothing between them but slot 0 adding the next graph: the other lanes
// leave each run as soon as the work is done and wait at the next run's entry, while slot 0
// clears the queue once they have left.
TEST(TaskQueue, BackToBackRunsOnOneQueue) {
  constexpr u32 kRounds = 300, kTasks = 6, kLanes = 4;
  Arena* arena;
  Allocator alloc = tq_heap_allocator(&arena);
  MCRTaskQueue q;
  // The capacity is exactly one graph, so each round depends on the previous one having been
  // cleared.
  mcr_queue_create(&q, alloc, kTasks);
  std::vector<std::atomic<u32>> runs(kRounds * kTasks);
  TqLanes ln(kLanes);
  ln.run([&](u32 lane) {
    for (u32 r = 0; r < kRounds; r++) {
      if (lane == 0) {
        // Two independent tasks, a lock-step task after both, then a chain of three.
        auto bump = [](void* user) { ((std::atomic<u32>*)user)->fetch_add(1); };
        // Each round has its own six counters (round 2, task 3 uses index 15), so a task that is
        // lost or run twice shows up in its own round.
        std::atomic<u32>* c = &runs[r * kTasks];
        MCRTaskHandle a = mcr_task_add(&q, bump, &c[0], nullptr, 0);
        MCRTaskHandle b = mcr_task_add(&q, bump, &c[1], nullptr, 0);
        MCRTaskHandle ab[2] = {a, b};
        MCRTaskHandle l = mcr_task_add_lockstep(&q, bump, &c[2], ab, 2);
        MCRTaskHandle x = mcr_task_add(&q, bump, &c[3], &l, 1);
        MCRTaskHandle y = mcr_task_add(&q, bump, &c[4], &x, 1);
        mcr_task_add(&q, bump, &c[5], &y, 1);
      }
      mcr_run(&q);
    }
  });
  for (u32 r = 0; r < kRounds; r++)
    for (u32 t = 0; t < kTasks; t++)
      ASSERT_EQ(runs[r * kTasks + t].load(), t == 2 ? kLanes : 1u) << "round " << r << " task " << t;
  EXPECT_EQ(q.task_count, 0u);
  EXPECT_EQ(q.edge_count, 0u);
  arena_destroy(arena);
}

TEST(TaskQueue, EmptyRunPassesBothBarriers) {
  Arena* arena;
  Allocator alloc = tq_heap_allocator(&arena);
  MCRTaskQueue q;
  mcr_queue_create(&q, alloc, 4);
  TqLanes ln(4);
  std::atomic<int> out{0};
  // No lane adds a task, so out reaches 4 only if every lane comes back from mcr_run.
  ln.run([&](u32) {
    mcr_run(&q);
    out.fetch_add(1);
  });
  EXPECT_EQ(out.load(), 4);
  arena_destroy(arena);
}

TEST(TaskQueue, LockstepDependentsWaitForTheLastLane) {
  Arena* arena;
  Allocator alloc = tq_heap_allocator(&arena);
  MCRTaskQueue q;
  mcr_queue_create(&q, alloc, 8);
  TqLanes ln(4);
  std::atomic<u64> clock{0};
  TqNode a, b;
  // Stamps of a and b can be compared only because both come from one clock.
  a.clock = b.clock = &clock;
  std::atomic<u64> a_last_end{0};
  ln.run([&](u32 lane) {
    if (lane == 0) {
      MCRTaskHandle ha = mcr_task_add_lockstep(&q, tq_node_run, &a, nullptr, 0);
      mcr_task_add(&q, tq_node_run, &b, &ha, 1);
    }
    mcr_run(&q);
    a_last_end.store(a.finished.load());
  });
  EXPECT_EQ(a.runs.load(), 4u);
  EXPECT_EQ(b.runs.load(), 1u);
  // The four runs of a use ticks 1 to 8, so b, released after the last of them, starts at 9.
  EXPECT_GT(b.started.load(), a.finished.load());
  arena_destroy(arena);
}

TEST(TaskQueue, ThreeDependenciesAndReuse) {
  Arena* arena;
  Allocator alloc = tq_heap_allocator(&arena);
  MCRTaskQueue q;
  mcr_queue_create(&q, alloc, 16);
  TqLanes ln(3);
  for (int round = 0; round < 3; round++) {
    std::atomic<u64> clock{0};
    // Fresh nodes each round: started is only set while it is 0, so a reused node would keep its
    // old stamp.
    TqNode n[4];
    for (auto& x : n) x.clock = &clock;
    ln.run([&](u32 lane) {
      if (lane == 0) {
        MCRTaskHandle h[3];
        for (int i = 0; i < 3; i++) h[i] = mcr_task_add(&q, tq_node_run, &n[i], nullptr, 0);
        mcr_task_add(&q, tq_node_run, &n[3], h, 3);
      }
      mcr_run(&q);
    });
    for (int i = 0; i < 3; i++) EXPECT_LT(n[i].finished.load(), n[3].started.load());
    EXPECT_EQ(n[3].runs.load(), 1u);
  }
  arena_destroy(arena);
}

TEST(TaskQueueDeathTest, EdgeOverflowAndHandleOverflow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first add of 3200 edges fills the queue exactly, repeats of one handle counting singly,
  // and must pass; the bare abort would end the process without the expected message. One more
  // edge then gives 3201. Nothing is run, so null task functions do.
  EXPECT_DEATH(
      {
        Arena* arena;
        Allocator alloc = tq_heap_allocator(&arena);
        MCRTaskQueue q;
        mcr_queue_create(&q, alloc, 100);
        MCRTaskHandle zero = mcr_task_add(&q, nullptr, nullptr, nullptr, 0);
        std::vector<MCRTaskHandle> deps(3200, zero);
        mcr_task_add(&q, nullptr, nullptr, deps.data(), 3200);
        if (q.edge_count != 3200) abort();
        mcr_task_add(&q, nullptr, nullptr, deps.data(), 1);
      },
      "MCRTaskQueue edge overflow: 3201 edges \\(capacity 3200\\); size the queue with "
      "mcr_queue_create_ex");
  // Room for 70000 tasks keeps the task capacity from being reached first. The loop uses up ids 0
  // to 65535, and the next add needs 65536, which a u16 can't hold.
  EXPECT_DEATH(
      {
        Arena* arena;
        Allocator alloc = tq_heap_allocator(&arena);
        MCRTaskQueue q = {};
        mcr_queue_create_ex(&q, &alloc, 70000, 1);
        for (u32 i = 0; i < 65536; i++) mcr_task_add(&q, nullptr, nullptr, nullptr, 0);
        mcr_task_add(&q, nullptr, nullptr, nullptr, 0);
      },
      "MCRTaskHandle overflow: task_id=65536 exceeds u16 max");
}

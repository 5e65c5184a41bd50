// Thread contexts, lane barriers, the lane plan, wide scopes, claims and the lane watchdog.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/lane_plan.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Contexts live for the process (their arenas are never freed), so each slot's is made once and
// re-pointed for every scenario.
ThreadContext* lane_context(u8 slot, u8 lanes, u8 lanes_all, LaneBarrier* barrier, LaneRuntime* runtime) {
  static ThreadContext contexts[QN_MAX_LANES];
  static bool made[QN_MAX_LANES];
  ThreadContext* c = &contexts[slot];
  if (!made[slot]) {
    tctx_create(c, slot, slot + 1, nullptr, nullptr, QN_MB(1), QN_KB(64));
    made[slot] = true;
  }
  c->lane = slot;
  c->slot = slot;
  c->lanes = lanes;
  c->lanes_all = lanes_all;
  c->barrier = barrier;
  c->runtime = runtime;
  c->in_wide_scope = 0;
  c->spin_budget = 0;
  c->frame_start_sleeps = 0;
  return c;
}

// Runs body(slot) on `count` threads, slot 0 included, each bound to its lane context.
struct LaneGroup {
  struct Arg {
    LaneGroup* group;
    u8 slot;
  };
  std::vector<OsThread*> threads;
  std::vector<Arg> args;
  void (*body)(u8 slot, void* user) = nullptr;
  void* user = nullptr;
  std::vector<ThreadContext*> contexts;

  void run(u32 count, void (*fn)(u8, void*), void* u) {
    body = fn;
    user = u;
    args.resize(count);
    threads.assign(count, nullptr);
    for (u32 i = 0; i < count; i++) {
      args[i] = {this, (u8)i};
      threads[i] = os_thread_create(
          [](void* p) {
            Arg* a = (Arg*)p;
            tctx_bind_lane(a->group->contexts[a->slot]);
            a->group->body(a->slot, a->group->user);
            tctx_bind_lane(nullptr);
          },
          &args[i]);
    }
    for (OsThread* t : threads) EXPECT_EQ(os_thread_join(t, 0), 1);
  }
};

}  // namespace

// ---- thread contexts ------------------------------------------------------------------------

TEST(ThreadContext, CreateRejectsBadCounts) {
  static ThreadContext c;
  EXPECT_DEATH(tctx_create(&c, 0, 0, nullptr, nullptr, QN_MB(1), QN_KB(64)),
               "assert triggered: tctx_create: lane 0 of 0 \\(QN_MAX_LANES 128\\)");
  EXPECT_DEATH(tctx_create(&c, 0, 129, nullptr, nullptr, QN_MB(1), QN_KB(64)),
               "assert triggered: tctx_create: lane 0 of 129");
  EXPECT_DEATH(tctx_create(&c, 3, 3, nullptr, nullptr, QN_MB(1), QN_KB(64)),
               "assert triggered: tctx_create: lane 3 of 3");
  EXPECT_DEATH(lane_native_thread_id(128), "assert triggered: lane_native_thread_id: slot 128 is past QN_MAX_LANES \\(128\\)");
}

TEST(ThreadContext, BindRecordsTheThreadAndScratchAvoidsTheCallersArena) {
  static LaneBarrier barrier;
  ThreadContext* c = lane_context(5, 1, 1, &barrier, nullptr);
  struct Out {
    ThreadContext* c;
    u64 recorded;
    u32 tid;
    Arena *none, *avoid0, *avoid1, *table;
    bool main;
    u32 all;
  } out{};
  out.c = c;
  OsThread* t = os_thread_create(
      [](void* p) {
        Out* o = (Out*)p;
        tctx_bind_lane(o->c);
        o->tid = os_thread_id();
        o->recorded = lane_native_thread_id(5);
        o->none = tctx_scratch_for(nullptr);
        Allocator a0, a1;
        arena_allocator(&a0, o->c->temp_arenas[0]);
        arena_allocator(&a1, o->c->temp_arenas[1]);
        o->avoid0 = tctx_scratch_for(&a0);
        o->avoid1 = tctx_scratch_for(&a1);
        o->table = lane_table_get(5) == o->c ? o->c->temp_arenas[0] : nullptr;
        o->main = is_main_thread();
        o->all = lane_count_all();
        tctx_bind_lane(nullptr);
      },
      &out);
  os_thread_join(t, 0);
  EXPECT_EQ(out.recorded, (u64)out.tid);
  EXPECT_EQ(out.none, c->temp_arenas[0]);
  EXPECT_EQ(out.avoid0, c->temp_arenas[1]);
  EXPECT_EQ(out.avoid1, c->temp_arenas[0]);
  EXPECT_EQ(out.table, c->temp_arenas[0]);
  EXPECT_FALSE(out.main);
  EXPECT_EQ(out.all, 1u);
}

TEST(LaneRange, SplitsContiguously) {
  struct Case {
    u32 lane, lanes, count, begin, end;
  } cases[] = {
      {3, 4, 10, 8, 10}, {0, 4, 10, 0, 3}, {1, 4, 10, 3, 6}, {2, 4, 10, 6, 8},
      {0, 4, 2, 0, 1},   {1, 4, 2, 1, 2},  {2, 4, 2, 2, 2},  {3, 4, 2, 2, 2},
      {0, 1, 0, 0, 0},   {6, 7, 0xFFFFFFFFu, 6 * 613566756u + 3, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    u64 r = lane_range(c.lane, c.lanes, c.count);
    EXPECT_EQ((u32)r, c.begin) << c.lane << "/" << c.lanes << " of " << c.count;
    EXPECT_EQ((u32)(r >> 32), c.end) << c.lane << "/" << c.lanes << " of " << c.count;
  }
}

// ---- barriers -------------------------------------------------------------------------------

TEST(LaneBarrier, CountOfOneReturnsAtOnceAndAdvances) {
  static LaneBarrier b;
  i32 g = b.generation;
  lane_barrier_wait_all(&b, 1);
  lane_barrier_wait_all(&b, 1);
  EXPECT_EQ(b.generation, g + 2);
  EXPECT_EQ(b.arrivals[b.generation & 1], 0);
}

TEST(LaneBarrier, ManyThreadsManyCycles) {
  // Each cycle every lane writes its own cell, meets the others, reads every cell, lane 0 writes
  // the cycle's second cell, and all meet again before the next write: a barrier that lets
  // anyone through early shows up as a wrong value here and as a race under ThreadSanitizer.
  // With `ahead` the other lanes arrive at both meetings in one wait on every other cycle (they
  // read only the second cell then).
  // Lanes that outnumber the free processors make waiters spin while late lanes wait for a
  // core, so those runs take far longer per cycle and get fewer cycles.
  // The processors this process may run on (a CI job pinned to two cores sees two).
  cpu_set_t allowed;
  long processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
#ifdef QN_TSAN
  const u32 full_cycles = 10000;
#else
  const u32 full_cycles = 100000;
#endif
  // A processor count fed to the lanes (0 = the one they read when they bound) runs four lanes
  // through the waits of lanes that outnumber their processors as well.
  struct Case {
    u32 count, fed;
  } cases[] = {{2, 0}, {3, 0}, {4, 0}, {8, 0}, {16, 0}, {4, 2}};
  for (bool ahead : {false, true})
    for (const Case& c : cases) {
      const u32 count = c.count;
      const u32 cycles = 2 * (long)count <= processors && !c.fed ? full_cycles : 2000;
      static LaneBarrier barrier;
      barrier = {};
      struct Shared {
        u32 count, cycles, fed;
        bool ahead;
        LaneBarrier* barrier;
        u32 cells[16];
        u32 between;
        std::atomic<u32> errors;
      } shared{count, cycles, c.fed, ahead, &barrier, {}, 0, {0}};
      LaneGroup group;
      for (u32 i = 0; i < count; i++)
        group.contexts.push_back(lane_context((u8)i, (u8)count, (u8)count, &barrier, nullptr));
      group.run(
          count,
          [](u8 slot, void* p) {
            Shared* s = (Shared*)p;
            if (s->fed) tctx_lane()->processors = s->fed;
            for (u32 cycle = 1; cycle <= s->cycles; cycle++) {
              s->cells[slot] = cycle;
              if (slot != 0 && s->ahead && (cycle & 1)) {
                lane_barrier_wait_next(s->barrier, s->count, "the test's second meeting", nullptr, 0);
              } else {
                lane_wait_all(tctx_lane());
                for (u32 j = 0; j < s->count; j++)
                  if (s->cells[j] != cycle) s->errors++;
                if (slot == 0) s->between = cycle;
                lane_barrier_wait_all(s->barrier, s->count);
              }
              if (s->between != cycle) s->errors++;
            }
          },
          &shared);
      EXPECT_EQ(shared.errors.load(), 0u)
          << count << " threads on " << c.fed << " processors" << (ahead ? ", arriving ahead" : "");
      EXPECT_EQ(barrier.generation, (i32)(2 * cycles)) << count << " threads";
      EXPECT_EQ(barrier.sleepers + barrier.next_sleepers[0] + barrier.next_sleepers[1], 0);
    }
}

TEST(LaneBarrier, ALaneArrivedAtTwoMeetingsSleepsThroughTheFirst) {
  static LaneBarrier barrier;
  barrier = {};
  ThreadContext* waiter_ctx = lane_context(1, 2, 2, &barrier, nullptr);
  ThreadContext* main_ctx = lane_context(0, 2, 2, &barrier, nullptr);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    tctx_bind_lane(waiter_ctx);
    lane_barrier_wait_frame_end_and_start(&barrier, 2, nullptr, 0);
    returned = true;
    tctx_bind_lane(nullptr);
  });
  tctx_bind_lane(main_ctx);
  EXPECT_TRUE(wait_until([] { return __atomic_load_n(&barrier.next_sleepers[1], __ATOMIC_SEQ_CST) == 1; }));
  // The waiter counts at the first meeting, so lane 0 passes it alone and the waiter sleeps on.
  lane_wait_all(main_ctx);
  EXPECT_EQ(barrier.generation, 1);
  EXPECT_EQ(__atomic_load_n(&barrier.next_sleepers[1], __ATOMIC_SEQ_CST), 1);
  EXPECT_FALSE(returned.load());
  lane_wait_all(main_ctx);
  waiter.join();
  tctx_bind_lane(nullptr);
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(barrier.generation, 2);
}

TEST(LaneFramePlan, TheWidthFollowsTheLaneZeroTimesAndProbesTheOtherWidth) {
  struct Case {
    u64 wide, narrow;
    u32 probe, narrow_next;
  } cases[] = {
      {0, 0, 0, 0},      // nothing measured: wide
      {0, 0, 1, 0},      // nor is a probe of what was never measured
      {100, 0, 0, 1},    // only wide measured: narrow next
      {100, 200, 0, 0},  // wide takes half the time
      {150, 200, 0, 0},  // three quarters still pays
      {160, 200, 0, 1},  // wide saves too little
      {400, 200, 0, 1},  // wide is slower
      {160, 200, 1, 0},  // the probe frame runs the other width
      {100, 200, 1, 1},
  };
  for (const Case& c : cases) {
    const u64 times[2] = {c.wide, c.narrow};
    EXPECT_EQ(lane_frame_plan_width(times, c.probe), c.narrow_next) << c.wide << " " << c.narrow << " " << c.probe;
  }
}

TEST(LaneFramePlan, ANarrowFrameRunsOnLaneZeroAloneInAScopeOfItsOwn) {
  static LaneBarrier barrier;
  barrier = {};
  static LaneFramePlan plan;
  lane_frame_plan_reset(&plan);
  ThreadContext* lanes[3];
  for (u8 i = 0; i < 3; i++) lanes[i] = lane_context(i, 3, 5, &barrier, nullptr);
  auto wide_frame = [&](u64 frame) {
    for (u8 i = 1; i < 3; i++) {
      tctx_bind_lane(lanes[i]);
      EXPECT_TRUE(lane_frame_begin(&plan, frame));
    }
    tctx_bind_lane(lanes[0]);
    EXPECT_TRUE(lane_frame_begin(&plan, frame));
    EXPECT_EQ(lanes[0]->lanes, 3);
    lane_frame_end(&plan, frame);
  };
  // Each frame plans the next one's width at its start: frame 0 knows no times and plans frame 1
  // wide; frame 1 knows only the wide time and plans frame 2 narrow.
  wide_frame(0);
  EXPECT_EQ(plan.narrow[1], 0);
  EXPECT_NE(plan.time_ns[0], 0u);
  wide_frame(1);
  EXPECT_EQ(plan.narrow[0], 1) << "a measured wide frame is followed by a narrow one";
  // Frame 2 is narrow: the other lanes sit it out; lane 0 meets only itself.
  for (u8 i = 1; i < 3; i++) {
    tctx_bind_lane(lanes[i]);
    EXPECT_FALSE(lane_frame_begin(&plan, 2));
  }
  tctx_bind_lane(lanes[0]);
  EXPECT_TRUE(lane_frame_begin(&plan, 2));
  EXPECT_EQ(lanes[0]->lanes, 1);
  EXPECT_EQ(lanes[0]->lanes_all, 1);
  i32 generation = barrier.generation;
  lane_wait_all(lanes[0]);
  EXPECT_EQ(barrier.generation, generation) << "the narrow frame met at the lanes' barrier";
  lane_frame_end(&plan, 2);
  EXPECT_EQ(lanes[0]->lanes, 3);
  EXPECT_EQ(lanes[0]->lanes_all, 5);
  EXPECT_EQ(lanes[0]->barrier, &barrier);
  EXPECT_NE(plan.time_ns[1], 0u);
  EXPECT_EQ(plan.frames, 3u);
  EXPECT_EQ(barrier.absent, 0) << "without park every lane meets at the frame barrier";
  tctx_bind_lane(nullptr);
}

// Lanes in a host frame loop as the engine runs it (lane 0 begins each frame and meets the others
// at the frame start and end; they meet both in one wait) with a plan that parks them. Wide
// frames are made to look ruinous, so every frame runs narrow but the first two and the probes.
namespace park_frames {
constexpr u32 kFrames = 100, kLanes = 3;
LaneBarrier barrier;
LaneFramePlan plan;
i32 frames_begun;
std::atomic<bool> stop;
u8 width[kFrames];           // lane 0: 1 = narrow
std::atomic<u32> ran[kFrames];  // bit per slot that ran the frame's body
std::atomic<u32> loops[kLanes];  // frame-loop turns of each other lane
bool slept;  // lane 0 saw both other lanes asleep in their park during a narrow frame

void body(u8 slot, u64 frame) {
  if (!lane_frame_begin(&plan, frame)) return;
  ThreadContext* c = tctx_lane();
  if (slot == 0) width[frame] = c->lanes == 1;
  ran[frame] |= 1u << slot;
  lane_wait_all(c);  // a meeting inside the frame, narrow or wide
  if (slot == 0 && frame == 10)
    slept = wait_until([] { return __atomic_load_n(&plan.park_sleepers, __ATOMIC_SEQ_CST) == 2; });
  lane_frame_end(&plan, frame);
}

void lane(u8 slot, void*) {
  if (slot == 0) {
    lane_barrier_wait_all(&barrier, kLanes);  // the end of start-up
    for (u64 f = 0; f < kFrames; f++) {
      if (f == 2) plan.time_ns[0] = 1ull << 60;  // the wide frames' time, once measured
      __atomic_add_fetch(&frames_begun, 1, __ATOMIC_ACQ_REL);
      lane_barrier_wait_frame_start(&barrier, kLanes, nullptr, 0);
      body(0, f);
      lane_barrier_wait_all(&barrier, kLanes);
    }
    lane_frame_plan_release(&plan);
    stop = true;
    __atomic_add_fetch(&frames_begun, 1, __ATOMIC_ACQ_REL);
    lane_barrier_wait_all(&barrier, kLanes);
    return;
  }
  for (i32 begun = 0;;) {
    lane_barrier_wait_frame_end_and_start(&barrier, kLanes, &frames_begun, begun);
    if (stop) return;
    loops[slot]++;
    body(slot, (u64)__atomic_load_n(&frames_begun, __ATOMIC_ACQUIRE) - 1);
    begun = __atomic_load_n(&frames_begun, __ATOMIC_ACQUIRE);
  }
}
}  // namespace park_frames

TEST(LaneFramePlan, ParkedLanesMissTheNarrowFramesMeetingsAndComeBackForWideOnes) {
  using namespace park_frames;
  barrier = {};
  lane_frame_plan_reset(&plan);
  plan.park = 1;
  frames_begun = 0;
  stop = false;
  for (auto& r : ran) r = 0;
  for (auto& l : loops) l = 0;
  slept = false;
  LaneGroup group;
  for (u8 i = 0; i < kLanes; i++) group.contexts.push_back(lane_context(i, kLanes, kLanes, &barrier, nullptr));
  group.run(kLanes, lane, nullptr);  // returns only when the release let every lane leave
  std::vector<u32> wide_frames;
  for (u32 f = 0; f < kFrames; f++) {
    const u32 all = (1u << kLanes) - 1;
    EXPECT_EQ(ran[f].load(), width[f] ? 1u : all) << "frame " << f;
    if (!width[f]) wide_frames.push_back(f);
  }
  // The first two frames measure the wide time; the first probe comes 32 frames after the first
  // narrow time, and since it left the choice as it was, the next one twice as late.
  EXPECT_EQ(wide_frames, (std::vector<u32>{0, 1, 35, 99}));
  const u32 wide = (u32)wide_frames.size();
  // One turn of the frame loop per wide frame: the narrow frames did not wake the other lanes.
  for (u8 i = 1; i < kLanes; i++) EXPECT_EQ(loops[i].load(), wide) << "lane " << (int)i;
  EXPECT_TRUE(slept) << "frame 10 is narrow and its lanes parked";
  EXPECT_EQ(barrier.absent, 0);
}

TEST(LaneBarrier, OnlyTheScopeBarrierIsRecordedInTheLaneSlot) {
  static LaneBarrier scope_barrier, other;
  ThreadContext* c = lane_context(9, 1, 1, &scope_barrier, nullptr);
  struct Out {
    ThreadContext* c;
    i32* after_other;
    i32* after_scope;
    i32 generation;
  } out{c, nullptr, nullptr, 0};
  OsThread* t = os_thread_create(
      [](void* p) {
        Out* o = (Out*)p;
        tctx_bind_lane(o->c);
        LaneSlot* s = lane_slot(9);
        __atomic_store_n(&s->wait_word, (i32*)nullptr, __ATOMIC_RELAXED);
        lane_barrier_wait_all(&other, 1);
        o->after_other = __atomic_load_n(&s->wait_word, __ATOMIC_RELAXED);
        lane_barrier_wait_all(&scope_barrier, 1);
        o->after_scope = __atomic_load_n(&s->wait_word, __ATOMIC_RELAXED);
        o->generation = s->wait_generation;
        tctx_bind_lane(nullptr);
      },
      &out);
  os_thread_join(t, 0);
  EXPECT_EQ(out.after_other, nullptr);
  EXPECT_EQ(out.after_scope, &scope_barrier.generation);
  EXPECT_EQ(out.generation, scope_barrier.generation - 1);
}

TEST(LaneBarrier, SleepersAreWoken) {
  // The late lane arrives only once both others sleep on the barrier.
  static LaneBarrier barrier;
  barrier = {};
  LaneGroup group;
  for (u32 i = 0; i < 3; i++) group.contexts.push_back(lane_context((u8)i, 3, 3, &barrier, nullptr));
  group.run(
      3,
      [](u8 slot, void*) {
        for (int round = 0; round < 5; round++) {
          if (slot == 2) {
            bool slept = wait_until([] { return __atomic_load_n(&barrier.sleepers, __ATOMIC_SEQ_CST) == 2; });
            EXPECT_TRUE(slept) << "round " << round;
          }
          lane_wait_all(tctx_lane());
        }
      },
      nullptr);
  EXPECT_EQ(barrier.sleepers, 0);
  EXPECT_EQ(barrier.generation, 5);
}

TEST(LaneBarrier, SpinBudgetFollowsTheWakeLatencyWithinItsBounds) {
  struct Case {
    u32 budget;
    u64 latency;
    u32 next;
  } cases[] = {
      {0, 0, LANE_SPIN_BUDGET_MIN_NS},                        // unset budget counts as the shortest
      {2000, 10000, 4000},                                    // a quarter of the way to the latency
      {100000, 100000, 100000},                               // steady
      {250000, 0, 187500},                                    // falls back a quarter at a time
      {2500, 0, LANE_SPIN_BUDGET_MIN_NS},                     // never below the shortest
      {200000, 50000000000ull, LANE_SPIN_BUDGET_MAX_NS},      // never above the longest
      {0xFFFFFFFFu, 0xFFFFFFFFFFFFull, LANE_SPIN_BUDGET_MAX_NS},  // no overflow
  };
  for (const Case& c : cases) EXPECT_EQ(lane_spin_retune(c.budget, c.latency), c.next) << c.budget << " " << c.latency;
}

TEST(LaneBarrier, ALaneSpinsItsBudgetOnlyWhileItsWaitsMostlyEndWithinIt) {
  EXPECT_EQ(lane_spin_budget(nullptr), LANE_SPIN_BUDGET_MIN_NS);
  ThreadContext ctx = {};
  ctx.spin_budget = 9000;
  EXPECT_EQ(lane_spin_budget(&ctx), LANE_SPIN_BUDGET_MIN_NS) << "no wait has paid yet";
  for (int i = 0; i < 200; i++) lane_spin_note(&ctx, true);
  EXPECT_EQ(ctx.spin_pays, LANE_SPIN_PAYS_ONE) << "the average settles on every wait paying";
  EXPECT_EQ(lane_spin_budget(&ctx), 9000u);
  ctx.spin_budget = 0;
  EXPECT_EQ(lane_spin_budget(&ctx), LANE_SPIN_BUDGET_MIN_NS) << "an unset budget is the shortest";
  // One wait in four outlasting the spin: a 9 us budget still saves more sleeps than it loses,
  // the longest does not.
  struct Case {
    u32 budget;
    bool spins;
  } cases[] = {{9000, true}, {20000, true}, {LANE_SPIN_BUDGET_MAX_NS, false}};
  for (const Case& c : cases) {
    ThreadContext mixed = {};
    mixed.spin_budget = c.budget;
    for (int i = 0; i < 400; i++) lane_spin_note(&mixed, i % 4 != 0);
    EXPECT_EQ(lane_spin_budget(&mixed), c.spins ? c.budget : LANE_SPIN_BUDGET_MIN_NS) << c.budget;
  }
}

TEST(LaneBarrier, LanesThatOutnumberTheirProcessorsSpinTheShortestBudget) {
  struct Case {
    u32 budget, lanes, processors, spun;
  } cases[] = {
      {120000, 8, 4, LANE_SPIN_BUDGET_MIN_NS},  // twice the processors
      {120000, 5, 4, LANE_SPIN_BUDGET_MIN_NS},  // one lane too many
      {120000, 4, 4, 120000},                   // one lane a processor: the lane's own budget
      {120000, 2, 8, 120000},
      {120000, 8, 0, 120000},                   // processors not known
      {LANE_SPIN_BUDGET_MAX_NS, 128, 1, LANE_SPIN_BUDGET_MIN_NS},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lane_spin_budget_among(c.budget, c.lanes, c.processors), c.spun)
        << c.lanes << " lanes on " << c.processors << " processors";

  // A lane whose waits pay spins its learnt budget at meetings of as many lanes as it has
  // processors, the shortest at larger ones; off lanes the shortest always.
  ThreadContext ctx = {};
  ctx.spin_budget = 50000;
  for (int i = 0; i < 200; i++) lane_spin_note(&ctx, true);
  ctx.processors = 3;
  EXPECT_EQ(lane_wait_spin_budget(&ctx, 3), 50000u);
  EXPECT_EQ(lane_wait_spin_budget(&ctx, 4), LANE_SPIN_BUDGET_MIN_NS);
  EXPECT_TRUE(lane_outnumbers_processors(&ctx, 4));
  EXPECT_FALSE(lane_outnumbers_processors(&ctx, 3));
  EXPECT_EQ(lane_wait_spin_budget(nullptr, 1), LANE_SPIN_BUDGET_MIN_NS);
  EXPECT_FALSE(lane_outnumbers_processors(nullptr, 100));

  // Binding reads the processors this process may run on.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  ThreadContext* bound = lane_context(0, 1, 1, nullptr, nullptr);
  bound->processors = 0;
  tctx_bind_lane(bound);
  EXPECT_EQ(bound->processors, (u32)CPU_COUNT(&allowed));
  tctx_bind_lane(nullptr);
}

TEST(LaneBarrier, ALaneWaitingForTheHostToBeginAFrameSleepsOnceSpinningDoesNotPay) {
  static LaneBarrier barrier;
  barrier = {};
  static i32 host_frame;
  ThreadContext* waiter_ctx = lane_context(1, 2, 2, &barrier, nullptr);
  auto frame_start_wait = [&](i32 host_now) {
    host_frame = host_now;
    std::thread waiter([&] {
      tctx_bind_lane(waiter_ctx);
      lane_barrier_wait_frame_start(&barrier, 2, &host_frame, 5);
      tctx_bind_lane(nullptr);
    });
    // Released only once the waiter sleeps.
    bool slept = wait_until([] { return __atomic_load_n(&barrier.sleepers, __ATOMIC_SEQ_CST) == 1; });
    lane_barrier_wait_all(&barrier, 2);
    waiter.join();
    return slept;
  };
  // The host has not begun the frame and releases long after the lane's short spin: the lane
  // learns to sleep at once and retunes its budget to the wake-up it saw.
  EXPECT_TRUE(frame_start_wait(5));
  EXPECT_EQ(waiter_ctx->spun_waits, 1u);
  EXPECT_EQ(waiter_ctx->frame_start_sleeps, 1u);
  EXPECT_GE(waiter_ctx->spin_budget, LANE_SPIN_BUDGET_MIN_NS);
  EXPECT_LE(waiter_ctx->spin_budget, LANE_SPIN_BUDGET_MAX_NS);
  // With a budget that would spin for seconds, the next such wait sleeps at once; its release
  // came within that budget, so the wait after it spins again.
  waiter_ctx->spin_budget = 0xF0000000u;
  EXPECT_TRUE(frame_start_wait(5));
  EXPECT_EQ(waiter_ctx->spun_waits, 1u) << "the lane spun instead of sleeping";
  EXPECT_EQ(waiter_ctx->frame_start_sleeps, 0u);
  EXPECT_LE(waiter_ctx->spin_budget, LANE_SPIN_BUDGET_MAX_NS);
  // Once the host has begun the frame (its counter moved on) the lane spins whatever it learnt.
  waiter_ctx->frame_start_sleeps = 1;
  waiter_ctx->spin_budget = 0xF0000000u;
  waiter_ctx->spin_pays = LANE_SPIN_PAYS_ONE;
  host_frame = 6;
  std::thread waiter([&] {
    tctx_bind_lane(waiter_ctx);
    lane_barrier_wait_frame_start(&barrier, 2, &host_frame, 5);
    tctx_bind_lane(nullptr);
  });
  EXPECT_TRUE(wait_until([] { return __atomic_load_n(&barrier.arrivals[barrier.generation & 1], __ATOMIC_SEQ_CST) == 1; }));
  EXPECT_EQ(__atomic_load_n(&barrier.sleepers, __ATOMIC_SEQ_CST), 0);
  lane_barrier_wait_all(&barrier, 2);
  waiter.join();
  EXPECT_EQ(waiter_ctx->spun_waits, 2u);
  EXPECT_EQ(waiter_ctx->frame_start_sleeps, 1u) << "a wait for a begun frame changed what the lane learnt";
}

// ---- claims ---------------------------------------------------------------------------------

TEST(LaneClaim, ThousandItemsOnFourLanesComeInOrder) {
  static LaneBarrier barrier;
  ThreadContext* c = lane_context(0, 4, 4, &barrier, nullptr);
  struct Out {
    ThreadContext* c;
    std::vector<std::pair<u32, u32>> chunks;
    u32 chunk;
  } out{c, {}, 0};
  OsThread* t = os_thread_create(
      [](void* p) {
        Out* o = (Out*)p;
        tctx_bind_lane(o->c);
        u64 cursor = 0;
        LaneClaim claim;
        lane_claim_begin(&claim, &cursor, 1, 1000, 0);
        o->chunk = claim.chunk;
        u32 range[2];
        while (lane_claim_next(&claim, range)) o->chunks.push_back({range[0], range[1]});
        tctx_bind_lane(nullptr);
      },
      &out);
  os_thread_join(t, 0);
  EXPECT_EQ(out.chunk, 64u);
  ASSERT_EQ(out.chunks.size(), 16u);
  for (u32 i = 0; i < 15; i++) EXPECT_EQ(out.chunks[i], std::make_pair(i * 64, i * 64 + 64));
  EXPECT_EQ(out.chunks[15], std::make_pair(960u, 1000u));
}

TEST(LaneClaim, DefaultChunkAndEmptyPasses) {
  u64 cursor = 0;
  LaneClaim claim;
  // Off lanes the scope has one lane: 100,000 / 8.
  EXPECT_EQ(lane_claim_begin(&claim, &cursor, 1, 100000, 0)->chunk, 12500u);
  EXPECT_EQ(lane_claim_begin(&claim, &cursor, 1, 10, 0)->chunk, 64u);
  u32 range[2];
  lane_claim_begin(&claim, &cursor, 1, 0, 0);
  EXPECT_FALSE(lane_claim_next(&claim, range));  // the opener of an empty pass
  EXPECT_FALSE(lane_claim_next(&claim, range));  // and everyone after it
  EXPECT_EQ(cursor >> 32, 1u);

  // A stale cursor: the first claim of the new pass opens it and owns [0, chunk).
  lane_claim_begin(&claim, &cursor, 2, 10, 4);
  ASSERT_TRUE(lane_claim_next(&claim, range));
  EXPECT_EQ(range[0], 0u);
  EXPECT_EQ(range[1], 4u);
  ASSERT_TRUE(lane_claim_next(&claim, range));
  EXPECT_EQ(range[0], 4u);
  ASSERT_TRUE(lane_claim_next(&claim, range));
  EXPECT_EQ(range[1], 10u);
  EXPECT_FALSE(lane_claim_next(&claim, range));
}

TEST(LaneClaim, PassRulesAreAsserted) {
  u64 cursor = 0;
  LaneClaim claim;
  EXPECT_DEATH(lane_claim_begin(&claim, &cursor, 0, 10, 0), "assert triggered: lane_claim_begin: pass 0 is the never-used state");
  cursor = (u64)7 << 32;
  lane_claim_begin(&claim, &cursor, 5, 10, 0);
  u32 range[2];
  EXPECT_DEATH(lane_claim_next(&claim, range),
               "assert triggered: lane_claim_next: cursor already at pass 7, claiming pass 5; passes must grow");
}

TEST(LaneClaim, ConcurrentLanesCoverEveryItemOnce) {
  static LaneBarrier barrier;
  barrier = {};
  const u32 lanes = 8, total = 100003, passes = 200;
  struct Shared {
    u64 cursor;
    std::atomic<u32> hits[100003];
    std::atomic<u32> openers;
  };
  static Shared shared;
  for (auto& h : shared.hits) h = 0;
  shared.cursor = 0;
  LaneGroup group;
  for (u32 i = 0; i < lanes; i++) group.contexts.push_back(lane_context((u8)i, lanes, lanes, &barrier, nullptr));
  group.run(
      lanes,
      [](u8, void* p) {
        Shared* s = (Shared*)p;
        for (i32 pass = 1; pass <= (i32)passes; pass++) {
          LaneClaim claim;
          lane_claim_begin(&claim, &s->cursor, pass, total, pass % 3 == 0 ? 0 : (u32)(pass % 97) + 1);
          u32 range[2];
          while (lane_claim_next(&claim, range))
            for (u32 i = range[0]; i < range[1]; i++) s->hits[i].fetch_add(1, std::memory_order_relaxed);
          lane_wait_all(tctx_lane());
        }
      },
      &shared);
  u32 wrong = 0;
  for (auto& h : shared.hits) wrong += h.load() != passes;
  EXPECT_EQ(wrong, 0u);
}

// ---- wide scopes ----------------------------------------------------------------------------

namespace {
std::atomic<u32> g_wide_runs;
std::atomic<u64> g_wide_slots;
void wide_fn(u64 user) {
  g_wide_runs++;
  g_wide_slots |= 1ull << tctx_lane()->slot;
  // Scratch data left by the serving lanes, reset afterwards by slot 0.
  arena_push(tctx_lane()->temp_arenas[0], user, 8, 0);
}
}  // namespace

TEST(LaneWideScope, RunsOnEveryLaneThreadIncludingServingOnes) {
  // Slots 0 and 1 run the app in the default scope; slots 2 and 3 serve. The
  // serving threads stay parked for the rest of the process, as in the engine.
  static LaneBarrier barrier;
  static LaneRuntime runtime;
  const u32 lanes = 2, threads = 4;
  std::vector<ThreadContext*> ctx;
  for (u32 i = 0; i < threads; i++) {
    bool serving = i >= lanes;
    ctx.push_back(lane_context((u8)i, serving ? threads : lanes, threads, serving ? &runtime.wide_barrier : &barrier,
                               &runtime));
  }
  static std::vector<ThreadContext*> s_ctx;
  s_ctx = ctx;
  // The serving threads start only after the app lanes have published their first scope: they
  // must still serve it.
  OsThread* starter = os_thread_create(
      [](void*) {
        // The scope cannot end without the serving threads, so the publication stays at 1.
        EXPECT_TRUE(wait_until([] { return __atomic_load_n(&runtime.publication, __ATOMIC_SEQ_CST) >= 1; }));
        for (u32 i = 2; i < 4; i++) {
          os_thread_create(
              [](void* p) {
                tctx_bind_lane((ThreadContext*)p);
                lane_serve_wide_scopes();
              },
              s_ctx[i]);
        }
      },
      nullptr);
  g_wide_runs = 0;
  g_wide_slots = 0;
  LaneGroup group;
  group.contexts = {ctx[0], ctx[1]};
  static struct Out {
    u64 used_after[4];
    std::atomic<u32> restored;
  } out;
  out.restored = 0;
  group.run(
      lanes,
      [](u8 slot, void*) {
        ThreadContext* c = tctx_lane();
        LaneBarrier* before = c->barrier;
        for (int round = 0; round < 50; round++) {
          lane_scope_run(wide_fn, 256);
          if (c->barrier == before && c->lanes == 2) out.restored++;
        }
        if (slot == 0) {
          lane_wide_reset_temp_arenas();
          for (u32 i = 0; i < 4; i++) out.used_after[i] = arena_used(s_ctx[i]->temp_arenas[0]);
        }
      },
      nullptr);
  os_thread_join(starter, 0);
  EXPECT_EQ(g_wide_runs.load(), 50u * threads);
  EXPECT_EQ(g_wide_slots.load(), 0xFull);
  EXPECT_EQ(out.restored.load(), 100u);
  EXPECT_EQ(out.used_after[2], 0u);
  EXPECT_EQ(out.used_after[3], 0u);
  EXPECT_GT(out.used_after[0], 0u);  // default-scope lanes reset their own arenas
  EXPECT_EQ(runtime.publication, 50);
}

TEST(LaneWideScope, WithoutServingThreadsNothingIsPublished) {
  static LaneBarrier barrier;
  static LaneRuntime runtime;
  LaneGroup group;
  for (u32 i = 0; i < 3; i++) group.contexts.push_back(lane_context((u8)(30 + i), 3, 3, &barrier, &runtime));
  for (u32 i = 0; i < 3; i++) group.contexts[i]->lane = (u8)i;
  g_wide_runs = 0;
  group.run(
      3, [](u8, void*) { lane_scope_run(wide_fn, 8); }, nullptr);
  EXPECT_EQ(g_wide_runs.load(), 3u);
  EXPECT_EQ(runtime.publication, 0);
  EXPECT_EQ(runtime.wide_barrier.generation, 0);
}

TEST(LaneWideScope, MisuseIsAsserted) {
  static LaneBarrier barrier;
  EXPECT_DEATH(
      {
        ThreadContext* c = lane_context(0, 1, 1, &barrier, nullptr);
        tctx_bind_lane(c);
        c->in_wide_scope = 1;
        lane_scope_run(wide_fn, 0);
      },
      "assert triggered: lane_scope_run: wide scopes start from the default scope and do not nest");
  EXPECT_DEATH(
      {
        tctx_bind_lane(lane_context(1, 1, 1, &barrier, nullptr));
        lane_wide_reset_temp_arenas();
      },
      "assert triggered: lane_wide_reset_temp_arenas: slot 0, outside a wide scope");
}

// ---- lane plan ------------------------------------------------------------------------------

namespace {

struct TopologyFixture {
  std::vector<OsCpuCore> cores;
  OsCpuTopology topo{};
  // Hybrid: 8 performance cores with two threads each, then 16 efficiency cores.
  static TopologyFixture hybrid() {
    TopologyFixture f;
    for (u32 i = 0; i < 16; i++) f.cores.push_back({i / 2, i, i + 1, 0, 0, (u8)(i % 2)});
    for (u32 i = 0; i < 16; i++) f.cores.push_back({8 + i, 16 + i, 17 + i, 1, 1, 0});
    f.topo.logical_count = 32;
    f.topo.core_count = 24;
    f.topo.cache_domain_count = 2;
    f.topo.class_count = 2;
    f.topo.cores_per_class[0] = 8;
    f.topo.cores_per_class[1] = 16;
    f.topo.classes_known = 1;
    f.topo.cores = f.cores.data();
    return f;
  }
  static TopologyFixture plain(u32 n) {
    TopologyFixture f;
    for (u32 i = 0; i < n; i++) f.cores.push_back({i, i, 0, 0, 0, 0});
    f.topo.logical_count = n;
    f.topo.core_count = n;
    f.topo.cache_domain_count = 1;
    f.topo.class_count = 1;
    f.topo.cores_per_class[0] = n;
    f.topo.cores = f.cores.data();
    return f;
  }
};

}  // namespace

TEST(LanePlan, ParseLaneCount) {
  struct Case {
    const char* text;
    bool ok;
    u32 value;
  } cases[] = {
      {"auto", true, 0}, {"1", true, 1},       {"128", true, 128}, {"999999999", true, 999999999},
      {"0", false, 0},   {"", false, 0},       {"4x", false, 0},   {"1234567890", false, 0},
      {" 4", false, 0},  {"AUTO", false, 0},   {"-1", false, 0},   {"000000007", true, 7},
  };
  for (const Case& c : cases) {
    u32 v = 12345;
    EXPECT_EQ(parse_lane_count(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(LanePlan, ClampArithmeticAndLogLines) {
  TopologyFixture hybrid = TopologyFixture::hybrid();
  LaneLayout l;

  LogMark mark;
  lane_plan_clamp(&l, &hybrid.topo, 0, LANE_SOURCE_AUTO, 0xFFFFFFFFu);
  EXPECT_EQ(l.threads, 32u);
  EXPECT_EQ(l.lanes, 8u);
  lane_plan_log(&l, &hybrid.topo);
  EXPECT_TRUE(contains(mark.since(), "lanes: 8 (auto) of 32 threads, 8 on class-0 cores, placement off\n"))
      << mark.since();
  // Whole cores first (8 P, 16 E), then the 8 SMT siblings of the P cores.
  EXPECT_EQ(l.cores[0], 0u);
  EXPECT_EQ(l.cores[7], 14u);
  EXPECT_EQ(l.cores[8], 16u);
  EXPECT_EQ(l.cores[23], 31u);
  EXPECT_EQ(l.cores[24], 1u);
  EXPECT_EQ(l.cores[31], 15u);

  mark = LogMark();
  lane_plan_clamp(&l, &hybrid.topo, 200, LANE_SOURCE_ARG, 0xFFFFFFFFu);
  EXPECT_EQ(l.threads, 128u);
  EXPECT_EQ(l.lanes, 128u);
  EXPECT_EQ(l.cores[32], l.cores[0]);  // 32 entries repeat over 128 slots
  EXPECT_EQ(l.cores[127], l.cores[31]);
  l.placement = 1;
  lane_plan_log(&l, &hybrid.topo);
  std::string logged = mark.since();
  EXPECT_TRUE(contains(logged, "200 lanes requested, running 128 (QN_MAX_LANES)\n")) << logged;
  EXPECT_TRUE(contains(logged,
                       "lanes: 128 (--lanes) of 128 threads, 32 on class-0 cores, 64 on class-1 cores, "
                       "32 on SMT siblings, placement on\n"))
      << logged;

  mark = LogMark();
  lane_plan_clamp(&l, &hybrid.topo, 40, LANE_SOURCE_ENV, 24);
  EXPECT_EQ(l.threads, 24u);
  EXPECT_EQ(l.lanes, 24u);
  EXPECT_TRUE(contains(mark.since(), "40 lanes requested, running 24 (the most this platform can start)\n"));

  TopologyFixture sixteen = TopologyFixture::plain(16);
  lane_plan_clamp(&l, &sixteen.topo, 4, LANE_SOURCE_ARG, 0xFFFFFFFFu);
  EXPECT_EQ(l.threads, 16u);
  EXPECT_EQ(l.lanes, 4u);

  // Four entries over eight threads: the entries twice.
  TopologyFixture four = TopologyFixture::plain(4);
  lane_plan_clamp(&l, &four.topo, 8, LANE_SOURCE_APP_CONFIG, 0xFFFFFFFFu);
  EXPECT_EQ(l.threads, 8u);
  EXPECT_EQ(std::vector<u32>(l.cores, l.cores + 8), (std::vector<u32>{0, 1, 2, 3, 0, 1, 2, 3}));

  // No topology at all: one thread, one lane.
  OsCpuTopology empty{};
  lane_plan_clamp(&l, &empty, 0, LANE_SOURCE_AUTO, 0xFFFFFFFFu);
  EXPECT_EQ(l.threads, 1u);
  EXPECT_EQ(l.lanes, 1u);
}

TEST(LanePlan, SourcesAndTheirWarnings) {
  os_cpu_topology_build();
  u32 logical = std::max(1u, os_cpu_topology()->logical_count);
  struct Case {
    const char* arg;
    const char* env;
    const char* placement;
    u32 app;
    u32 source;
    u32 lanes;  // 0: the automatic count
    const char* warning;
  } cases[] = {
      {"3", "6", nullptr, 0, LANE_SOURCE_ARG, 3, nullptr},
      {"auto", "6", nullptr, 0, LANE_SOURCE_ARG, 0, nullptr},
      {nullptr, "6", nullptr, 5, LANE_SOURCE_ENV, 6, nullptr},
      {nullptr, nullptr, nullptr, 5, LANE_SOURCE_APP_CONFIG, 5, nullptr},
      {nullptr, nullptr, nullptr, 0, LANE_SOURCE_AUTO, 0, nullptr},
      {"", nullptr, nullptr, 0, LANE_SOURCE_AUTO, 0, "--lanes \"\" is neither a positive count nor \"auto\"; ignoring it"},
      {"x", "2", nullptr, 0, LANE_SOURCE_ENV, 2, "--lanes \"x\" is neither a positive count nor \"auto\"; ignoring it"},
      {nullptr, "0", nullptr, 3, LANE_SOURCE_APP_CONFIG, 3, "QN_LANES=\"0\" is neither a positive count nor \"auto\"; ignoring it"},
      {nullptr, "abc", nullptr, 0, LANE_SOURCE_AUTO, 0, "QN_LANES=\"abc\" is neither a positive count nor \"auto\"; ignoring it"},
      {nullptr, "1234567890", nullptr, 0, LANE_SOURCE_AUTO, 0,
       "QN_LANES=\"1234567890\" is neither a positive count nor \"auto\"; ignoring it"},
      {nullptr, "auto", nullptr, 7, LANE_SOURCE_ENV, 0, nullptr},
      {"2", nullptr, "maybe", 0, LANE_SOURCE_ARG, 2, "QN_LANE_PLACEMENT=\"maybe\" is neither \"on\" nor \"off\"; keeping off"},
  };
  LaneLayout automatic;
  {
    EnvGuard a("QN_LANES", nullptr), b("QN_LANE_PLACEMENT", nullptr);
    lane_plan_make(&automatic, nullptr, 0, os_cpu_topology(), os_thread_limit());
  }
  for (const Case& c : cases) {
    EnvGuard a("QN_LANES", c.env), b("QN_LANE_PLACEMENT", c.placement);
    LogMark mark;
    LaneLayout l;
    lane_plan_make(&l, c.arg, c.app, os_cpu_topology(), os_thread_limit());
    std::string logged = mark.since();
    std::string what = std::string(c.arg ? c.arg : "(none)") + " / " + (c.env ? c.env : "(unset)");
    EXPECT_EQ(l.source, c.source) << what;
    EXPECT_EQ(l.lanes, c.lanes ? c.lanes : automatic.lanes) << what;
    EXPECT_EQ(l.threads, std::max(logical, l.lanes)) << what;
    EXPECT_EQ(l.placement, 0u) << what;
    if (c.warning) {
      EXPECT_TRUE(contains(logged, std::string(c.warning) + "\n")) << what << "\n" << logged;
    } else {
      EXPECT_FALSE(contains(logged, "WARN")) << what << "\n" << logged;
    }
  }
  {
    EnvGuard a("QN_LANES", "200"), b("QN_LANE_PLACEMENT", "on");
    LogMark mark;
    LaneLayout l;
    lane_plan_make(&l, nullptr, 0, os_cpu_topology(), os_thread_limit());
    EXPECT_EQ(l.threads, 128u);
    EXPECT_EQ(l.lanes, 128u);
    EXPECT_EQ(l.placement, 1u);
    EXPECT_TRUE(contains(mark.since(), "200 lanes requested, running 128 (QN_MAX_LANES)\n"));
  }
}

TEST(LanePlan, PlacementPinsToTheLayoutsProcessors) {
  os_cpu_topology_build();
  const OsCpuTopology* topo = os_cpu_topology();
  if (topo->logical_count < 2 || topo->cores[0].cpu_set_id == 0) GTEST_SKIP() << "no pinnable processors here";
  LaneLayout l;
  lane_plan_clamp(&l, topo, 2, LANE_SOURCE_ARG, 0xFFFFFFFFu);
  l.threads = 2;  // the set is the entries of these two slots
  l.placement = 1;
  static LaneLayout s_layout;
  s_layout = l;
  static struct Out {
    int count;
    bool has0, has1;
  } out;
  OsThread* t = os_thread_create(
      [](void*) {
        u32 entries[QN_MAX_LANES], ideal = 0;
        u32 n = lane_plan_placement(&s_layout, 1, entries, &ideal);
        os_thread_set_placement(entries, n, ideal);
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        const OsCpuTopology* tp = os_cpu_topology();
        out.count = CPU_COUNT(&set);
        out.has0 = CPU_ISSET(tp->cores[s_layout.cores[0]].logical, &set);
        out.has1 = CPU_ISSET(tp->cores[s_layout.cores[1]].logical, &set);
      },
      nullptr);
  os_thread_join(t, 0);
  EXPECT_EQ(out.count, 2);
  EXPECT_TRUE(out.has0);
  EXPECT_TRUE(out.has1);
}

// ---- watchdog -------------------------------------------------------------------------------

TEST(LaneWatchdog, PeriodFromTheEnvironment) {
  struct Case {
    const char* value;
    u32 period;
    bool warns;
  } cases[] = {
      {nullptr, 10, false}, {" 30x", 30, false}, {"off", 0, false}, {"0", 0, false},
      {"\t\n7", 7, false},  {"abc", 10, true},   {"OFF", 10, true}, {"99999999999", 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    EnvGuard env("QN_WATCHDOG_S", c.value);
    LogMark mark;
    lane_watchdog_configure(10, 1);
    EXPECT_EQ(lane_watchdog_period(), c.period) << (c.value ? c.value : "(unset)");
    std::string expected = std::string("QN_WATCHDOG_S=\"") + (c.value ? c.value : "") +
                           "\" is neither seconds nor \"off\"; keeping 10 s\n";
    EXPECT_EQ(contains(mark.since(), expected), c.warns) << mark.since();
  }
  lane_watchdog_configure(600, 0);
}

namespace {

struct HeldLane {
  LaneBarrier barrier;
  i32 host_frame;
  std::atomic<u32> tid{0};
  u64 hold_us;
};

// Lane 1 of two: binds, then arrives only after hold_us.
void held_lane_main(void* p) {
  HeldLane* h = (HeldLane*)p;
  tctx_bind_lane(lane_context(1, 2, 2, &h->barrier, nullptr));
  h->tid = os_thread_id();
  os_sleep_us(h->hold_us);
  lane_barrier_wait_all(&h->barrier, 2);
  tctx_bind_lane(nullptr);
}

// The watchdog's clock, driven by the test: every sleep slice passes the whole slice at once (and
// yields a little real time so the other lane can see it).
std::atomic<u64> g_fake_ns{1000000000000ull};
u64 fake_now() { return g_fake_ns.load(); }
void fake_slice(i32* word, i32 seen, u64 timeout_us) {
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != seen) return;
  g_fake_ns += timeout_us * 1000ull;
  os_sleep_us(1000);
}
// Sleeps until the watchdog's clock has passed `us` beyond `from`.
void sleep_on_fake_clock(u64 from, u64 us) {
  while (g_fake_ns.load() - from < us * 1000ull) os_sleep_us(100);
}

// Installs the fake clock (without thread probes) for one test.
struct FakeWatchdogClock {
  FakeWatchdogClock() {
    LaneWatchdogProbes probes = {};
    probes.now_ns = fake_now;
    probes.wait_slice = fake_slice;
    lane_watchdog_set_probes(&probes);
  }
  ~FakeWatchdogClock() { lane_watchdog_set_probes(nullptr); }
};

}  // namespace

TEST(LaneWatchdog, ReportsALateLaneAndKeepsWaitingWhenNotFatal) {
  EnvGuard env("QN_WATCHDOG_S", nullptr);
  FakeWatchdogClock clock;
  lane_watchdog_configure(1, 0);
  static HeldLane held;
  static u64 start;
  held.barrier = {};
  start = fake_now();
  LogMark mark;
  OsThread* t = os_thread_create(
      [](void*) {
        tctx_bind_lane(lane_context(1, 2, 2, &held.barrier, nullptr));
        sleep_on_fake_clock(start, 2600000);
        lane_barrier_wait_all(&held.barrier, 2);
        tctx_bind_lane(nullptr);
      },
      nullptr);
  OsThread* waiter = os_thread_create(
      [](void*) {
        tctx_bind_lane(lane_context(0, 2, 2, &held.barrier, nullptr));
        lane_barrier_wait_all(&held.barrier, 2);
        tctx_bind_lane(nullptr);
      },
      nullptr);
  EXPECT_EQ(os_thread_join(waiter, 0), 1);
  os_thread_join(t, 0);
  lane_watchdog_configure(600, 0);
  std::string logged = mark.since();
  EXPECT_TRUE(contains(logged, "lane watchdog: the waiter (lane 0) discounted ")) << logged;
  EXPECT_TRUE(contains(logged,
                       "lane watchdog: lane 1 has not arrived after 1 s waiting on the all-lane barrier -- the frame "
                       "is stuck in that lane's code\n"))
      << logged;
  EXPECT_TRUE(contains(logged, "lane watchdog: lane 1 has not arrived after 2 s waiting on the all-lane barrier"))
      << logged;
  EXPECT_TRUE(contains(logged, "lane watchdog: lane 1 cpu: not measured\n")) << logged;
  EXPECT_TRUE(contains(logged, "lane watchdog: lane 1 stack at the sample: not captured\n")) << logged;
  EXPECT_TRUE(contains(logged, "[T0: WARN")) << logged;
}

TEST(LaneWatchdog, FrameStartWaitIsUnwatchedUntilTheHostBegins) {
  EnvGuard env("QN_WATCHDOG_S", nullptr);
  FakeWatchdogClock clock;
  lane_watchdog_configure(1, 0);
  static LaneBarrier barrier;
  static i32 host_frame;
  static u64 start;
  barrier = {};
  host_frame = 5;
  start = fake_now();
  LogMark mark;
  OsThread* t = os_thread_create(
      [](void*) {
        tctx_bind_lane(lane_context(43, 2, 2, &barrier, nullptr));
        sleep_on_fake_clock(start, 2300000);
        lane_barrier_wait_frame_start(&barrier, 2, &host_frame, 5);
        tctx_bind_lane(nullptr);
      },
      nullptr);
  tctx_bind_lane(lane_context(42, 2, 2, &barrier, nullptr));
  lane_barrier_wait_frame_start(&barrier, 2, &host_frame, 5);  // the host has not begun: no watching
  tctx_bind_lane(nullptr);
  os_thread_join(t, 0);
  lane_watchdog_configure(600, 0);
  EXPECT_FALSE(contains(mark.since(), "lane watchdog")) << mark.since();
}

TEST(LaneWatchdog, FatalReportEndsTheProcessThroughCrashCapture) {
  // The scenario runs in a fresh copy of this program (started with the variable below) whose
  // log we read: the report must name the held lane, and crash capture must be asked to end
  // the process for that very thread.
  if (getenv("QN_TEST_WATCHDOG_CHILD")) {
    unsetenv("QN_WATCHDOG_S");
    lane_watchdog_configure(1, 1);
    static HeldLane held;
    held.hold_us = 60000000;
    os_thread_create(held_lane_main, &held);
    while (!held.tid) os_sleep_us(1000);
    dprintf(2, "held lane thread id %u\n", held.tid.load());
    tctx_bind_lane(lane_context(0, 2, 2, &held.barrier, nullptr));
    lane_barrier_wait_all(&held.barrier, 2);
    _exit(3);  // not reached
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string filter = std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_suite()->name() +
                       "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  char* argv[] = {(char*)"/proc/self/exe", filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; e++) envp.push_back(*e);
  std::string flag = "QN_TEST_WATCHDOG_CHILD=1";
  envp.push_back(flag.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << out;
  size_t at = out.find("held lane thread id ");
  ASSERT_NE(at, std::string::npos) << out;
  std::string tid = out.substr(at + 20, out.find('\n', at) - at - 20);
  EXPECT_TRUE(contains(out, "lane 1 has not arrived after 1 s waiting on the all-lane barrier -- the frame is stuck "
                            "in that lane's code"))
      << out;
  EXPECT_TRUE(contains(out, "ERROR")) << out;
  EXPECT_TRUE(contains(out, "lane watchdog: thread " + tid + " state ")) << out;
}

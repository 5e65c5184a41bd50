// Lane workers for benchmarks that run one step per frame on every lane: the calling thread is
// lane 0, lanes 1.. are threads waiting on a frame counter. run_frame() releases them, runs the
// step on lane 0 and returns once every lane has finished its step.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "bench_lanes.h"

struct LaneWorkers {
  using Step = void (*)(void* user);

  LaneSet lanes;
  Step step;
  void* user;
  ThreadContext* home;  // bound again on the calling thread when the workers end
  std::vector<std::thread> threads;
  std::atomic<u32> go{0}, done{0};
  std::atomic<bool> stop{false};

  LaneWorkers(u32 n, u64 temp_bytes, Step step_fn, void* step_user, ThreadContext* home_ctx)
      : lanes(n, temp_bytes), step(step_fn), user(step_user), home(home_ctx) {
    for (u32 i = 1; i < n; i++)
      threads.emplace_back([this, i] {
        tctx_bind_lane(&lanes.ctx[i]);
        u32 seen = 0;
        for (;;) {
          u32 g;
          while ((g = go.load(std::memory_order_acquire)) == seen && !stop.load()) std::this_thread::yield();
          if (stop.load()) return;
          seen = g;
          step(user);
          done.fetch_add(1);
        }
      });
  }
  ~LaneWorkers() {
    stop = true;
    for (auto& t : threads) t.join();
    tctx_bind_lane(home);
  }
  LaneWorkers(const LaneWorkers&) = delete;
  LaneWorkers& operator=(const LaneWorkers&) = delete;

  void run_frame() {
    done = 0;
    go.fetch_add(1, std::memory_order_release);
    tctx_bind_lane(&lanes.ctx[0]);
    step(user);
    while (done.load() != lanes.count - 1) std::this_thread::yield();
  }
};

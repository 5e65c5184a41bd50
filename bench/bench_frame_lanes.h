// The frame's lanes of a game bench, as the engine's frame loop runs them: lane 0 (the calling
// thread) meets the app lanes at the frame-start barrier, every lane runs app_frame, and all meet
// at the end-of-frame barrier; between frames each app lane waits at both in one wait. Lanes that
// the game lets sit out a run of narrow frames wait inside app_frame, where the frame barriers
// count them absent, so lane 0 never waits for them between frames.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "bench_lanes.h"
#include "lib/thread_context.h"
#include "shell/qn_engine.h"

void app_frame(QnContext* ctx);

struct FrameLanes {
  LaneSet set;
  QnContext* ctx;
  ThreadContext* home;  // bound again on the calling thread when the lanes end
  alignas(64) i32 frames_begun = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  FrameLanes(u32 n, QnContext* context, ThreadContext* home_ctx) : set(n, QN_MB(64)), ctx(context), home(home_ctx) {
    for (u32 i = 1; i < n; i++)
      threads.emplace_back([this, i] {
        tctx_bind_lane(&set.ctx[i]);
        for (i32 begun = 0;;) {
          lane_barrier_wait_frame_end_and_start(&set.barrier, set.count, &frames_begun, begun);
          if (stop.load()) return;
          app_frame(ctx);
          tctx_reset_temp_arenas();
          begun = __atomic_load_n(&frames_begun, __ATOMIC_ACQUIRE);
        }
      });
    tctx_bind_lane(&set.ctx[0]);
    lane_barrier_wait_all(&set.barrier, set.count);  // the end of start-up
  }
  ~FrameLanes() {
    stop = true;
    __atomic_add_fetch(&frames_begun, 1, __ATOMIC_ACQ_REL);
    lane_barrier_wait_all(&set.barrier, set.count);  // the app lanes leave at the frame start
    for (auto& t : threads) t.join();
    tctx_bind_lane(home);
  }
  FrameLanes(const FrameLanes&) = delete;
  FrameLanes& operator=(const FrameLanes&) = delete;

  void run_frame() {
    __atomic_add_fetch(&frames_begun, 1, __ATOMIC_ACQ_REL);
    lane_barrier_wait_all(&set.barrier, set.count);
    app_frame(ctx);
    tctx_reset_temp_arenas();
    lane_barrier_wait_all(&set.barrier, set.count);
  }
};

// The game's sortie frame on lavapipe, offscreen, at 320 x 180, 640 x 360 and 1280 x 720, at LOW
// and HIGH: the wall time of a whole frame in the steady state (the device's wait for the frame
// three frames back included, so the rate is the frames per second a player would see), the
// GPU time of the frame, and each pass's GPU time from the GPU timers the passes are recorded
// in. The timed frames run without the pass timers, as a player's do; the pass table comes from
// as many frames after them with the timers on (passes_frame_ms: their mean wall time). Run it
// with LP_NUM_THREADS and taskset to fix the software device's threads. Each row starts the game
// afresh and shuts it down; the row's last figure is the second of the sortie its timed frames
// start at (0: its first tick), the same tick whatever the loading took. QN_BENCH_PROFILE2=1 times the shadow and lit passes, the clouds and
// the split ambient occlusion in their steps, and each overlay feature apart. Beside the GPU
// timers each row gives the processor time a frame costs the whole process (cpu_ms), and the
// geometry the passes draw: the opaque draws, instances and triangles that the pre-pass, the lit
// pass and the motion pass each draw (view_*), and the shadow casts and triangles. No Debian
// library does this job; the LOW rows are the baseline of the HIGH rows.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_frame_lanes.h"
#include "bench_lavapipe.h"
#include "dunmorvale/game/frame_trace.h"
#include "dunmorvale/game/ks_game.h"
#include "engine/core/perf_stats.h"
#include "engine/gpu/gpu.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "shell/qn_engine.h"

// The engine's configuration that the shell library reads; the bench runs no shell.
extern const QnAppConfig qn_app_config = {};
void app_shutdown(QnContext* ctx);

namespace {

ThreadContext g_main{};

// The GPU scopes time through the GPU layer's timers, as the shell binds them in the game.
u64 timer_make(const char* name) {
  GpuTimer t = gpu_make_timer(name);
  return (u64)t.gen << 32 | t.idx;
}
GpuTimer timer_of(u64 h) { return GpuTimer{(u32)h, (u32)(h >> 32)}; }
void timer_destroy(u64 h) { gpu_destroy_timer(timer_of(h)); }
void timer_begin(u64 h) { gpu_timer_begin(timer_of(h)); }
void timer_end(u64 h) { gpu_timer_end(timer_of(h)); }
PerfGpuTimerResult timer_result(u64 h) {
  GpuTimerResult r = gpu_timer_result(timer_of(h));
  return PerfGpuTimerResult{r.start_ms, r.second_ms, r.end_ms, r.valid};
}

// The GPU timers' level for the pass table: 2 with QN_BENCH_PROFILE2 set, else 1.
u32 pass_table_profile() { return getenv("QN_BENCH_PROFILE2") ? 2 : 1; }

bool device() {
  static bool ready = [] {
    // The game's cooked content lies beside its executable, which runs from its own folder;
    // QN_BENCH_GAME_DIR names another (a copy kept to run an older build beside a newer one).
    const char* dir = getenv("QN_BENCH_GAME_DIR");
    if (chdir(dir && *dir ? dir : QN_BENCH_GAME_DIR) != 0) return false;
    if (!bench_lavapipe_device(&g_main, 1280, 720, true)) return false;
    static const PerfGpuTimerFns fns = {timer_make, timer_destroy, timer_begin, timer_end, timer_result};
    perf_gpu_timers_bind(&fns);
    perf_gpu_profile_set(pass_table_profile());
    return true;
  }();
  return ready;
}

// The row's size stands for the window's: without a running shell its metrics read 0 x 0, and the
// renderer would draw the scene at 1 x 1.
u32 g_width = 1280, g_height = 720;
void window_metrics(u32* width, u32* height, f32* scale) {
  *width = g_width;
  *height = g_height;
  *scale = 1.0f;
}

void BM_FramePasses(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no lavapipe device or no cooked content");
    return;
  }
  const u32 w = (u32)state.range(0), h = (u32)state.range(1);
  const bool low = state.range(2) == 0;
  // The render scale in percent: 100 is the whole output; 50 is the floor the quality controller
  // holds a software device at in a window, where the offscreen start keeps the controller off.
  const u32 scale_percent = (u32)state.range(3);
  // The fifth argument: the second of the sortie at which the timed frames start (0: its opening view). The hunters
  // close in and fight, so a later frame carries their sparks, smoke, lights and shadows. Nobody flies the frame: its
  // hull runs out about 41 s in and the sortie stops, so the 20 s row times the fight a window run shows, and the
  // 40 s row the frame's last second.
  const u32 fight_seconds = (u32)state.range(4);
  gpu_set_swapchain_size(w, h);
  g_width = w;
  g_height = h;
  renderer_set_window_metrics_callback(window_metrics);
  // A sortie with the default 32 hunters; the test-profile guard lets --ks-low pick LOW.
  static std::vector<std::string> args;
  args = {"dunmorvale", "--offscreen", "--ks-deploy", "--ks-test-profile"};
  if (low) args.push_back("--ks-low");
  static std::vector<char*> argv;
  argv.clear();
  for (auto& a : args) argv.push_back(a.data());
  qn_set_command_line((int)argv.size(), argv.data());
  KsGame* g = (KsGame*)calloc(1, sizeof(KsGame));
  QnContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.app_state = g;
  ctx.width = w;
  ctx.height = h;
  ctx.dt = 1.0f / 60.0f;
  ctx.graphics_mode = QN_GRAPHICS_OFFSCREEN;
  FrameLanes group(4, &ctx, &g_main);
  ks_game_setup(g, h, 0, KS_SERVICE_ASSETS | KS_SERVICE_RENDERER);
  auto frame = [&] {
    auto t0 = std::chrono::steady_clock::now();
    gpu_begin_frame();
    group.run_frame();
    gpu_end_frame();
    auto t1 = std::chrono::steady_clock::now();
    perf_frame_record(ctx.dt * 1000.0f, 0.0f, (f32)gpu_frame_gpu_ms());
    ctx.time += ctx.dt;
    ctx.frame_index++;
    return std::chrono::duration<double>(t1 - t0).count();
  };
  // Loading, then frames for the background pipeline compiles and the first-frame tables. The
  // game's time is held at 0 through every wait, as --fixed-dt holds it for loads, so that a row
  // starts on the same tick of the sortie however long the machine took to load and compile.
  ctx.dt = 0.0f;
  for (u32 i = 0; i < 2400 && !g->assets_ready; i++) frame();
  for (u32 i = 0; i < 24; i++) frame();
  // No timed frame may draw while a pipeline still compiles in the background (its draws would be
  // missing, and a loaded machine compiles slowly): eight frames in a row with none pending.
  for (u32 i = 0, quiet = 0; i < 2400 && quiet < 8; i++) {
    frame();
    quiet = gpu_poll_pending_pipelines() == 0 ? quiet + 1 : 0;
  }
  if (!g->assets_ready || !g->renderer) state.SkipWithError("the game did not reach its first ready frame");
  if (g->renderer && scale_percent != 100) {
    renderer_set_render_scale(g->renderer, (f32)scale_percent * 0.01f);
    for (u32 i = 0; i < 8; i++) frame();
  }
  if (fight_seconds > 0) {
    // Frames of a tenth of a second (the game's tick cap) play the sortie on to that second by its
    // own ticks, then the quiet wait again for the pipelines the fight brought in.
    ctx.dt = 0.1f;
    const u32 until = (u32)(kTicksPerSecond * (f32)fight_seconds);
    for (u32 i = 0; i < fight_seconds * 20 && g->run.tick < until; i++) frame();
    ctx.dt = 0.0f;
    for (u32 i = 0, quiet = 0; i < 2400 && quiet < 8; i++) {
      frame();
      quiet = gpu_poll_pending_pipelines() == 0 ? quiet + 1 : 0;
    }
  }
  KsPassTable* table = (KsPassTable*)calloc(1, sizeof(KsPassTable));
  double gpu_ms = 0, shadow_cached = 0, shadow_other = 0;
  // The geometry the depth pre-pass, the lit pass and the motion pass each draw: the frame's
  // opaque buckets (draws), their instances and their triangles.
  double view_draws = 0, view_instances = 0, view_tris = 0, shadow_casts = 0;
  // The processor time of the whole process (the software device's threads included): the work a
  // frame costs, which another load on the machine stretches far less than the GPU timers.
  auto cpu_seconds = [] {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec + 1e-6 * (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  // The timed frames are a player's: no pass timers (each timer's stamp makes the software device
  // finish the work before it). The pass table comes from as many frames after them with the
  // timers on, whose own mean time shows what the stamps cost.
  perf_gpu_profile_set(0);
  ctx.dt = 1.0f / 60.0f;
  const double cpu_start = cpu_seconds();
  const u32 first_tick = g->run.tick;
  for (auto _ : state) {
    state.SetIterationTime(frame());
    gpu_ms += gpu_frame_gpu_ms();
    const RendererFrameStats* rs = renderer_get_stats(g->renderer);
    shadow_cached += (double)rs->shadow_triangles_cached;
    shadow_other += (double)rs->shadow_triangles_other;
    shadow_casts += (double)rs->shadow_indices;
    const RendererState* r = g->renderer;
    view_draws += (double)r->buckets.count;
    for (u32 i = 0; i < r->buckets.count; i++) {
      const DrawBucket* b = &r->buckets.items[i];
      view_instances += (double)b->instance_count;
      view_tris += (double)b->instance_count * (double)(b->index_count / 3);
    }
  }
  const double cpu_end = cpu_seconds();
  perf_gpu_profile_set(pass_table_profile());
  for (u32 i = 0; i < 8; i++) frame();
  double timed_seconds = 0;
  for (u32 i = 0; i < (u32)state.iterations(); i++) {
    timed_seconds += frame();
    pass_table_take(table);
  }
  state.counters["passes_frame_ms"] = timed_seconds * 1000.0 / (double)state.iterations();
  // The shadow casters' triangles a frame: redrawn into the static cache, and drawn into the atlas.
  state.counters["shadow_tris_cache"] = shadow_cached / (double)state.iterations();
  state.counters["shadow_tris_atlas"] = shadow_other / (double)state.iterations();
  state.counters["view_draws"] = view_draws / (double)state.iterations();
  state.counters["view_instances"] = view_instances / (double)state.iterations();
  state.counters["view_tris"] = view_tris / (double)state.iterations();
  state.counters["shadow_casts"] = shadow_casts / (double)state.iterations();
  state.counters["cpu_ms"] = (cpu_end - cpu_start) * 1000.0 / (double)state.iterations();
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["gpu_ms"] = gpu_ms / (double)state.iterations();
  for (u32 i = 0; i < table->count; i++) state.counters[table->names[i]] = pass_table_mean_ms(table, i);
  static char text[KS_PASS_NAMES * 128];
  u32 rw = 0, rh = 0;
  renderer_get_render_size(g->renderer, &rw, &rh);
  if (pass_table_format(table, text, sizeof text))
    fprintf(stderr, "%ux%u %s (render size %ux%u, %u percent, %u s in: sortie ticks %u to %u, hull %.0f)\n%s", w, h,
            low ? "LOW" : "HIGH", rw, rh, scale_percent, fight_seconds, first_tick, (u32)g->run.tick, (double)g->run.hull,
            text);
  free(table);
  // The shutdown gives the device back what the row made and brings back the lanes that sit out
  // narrow frames inside the frame hook, so the next row starts where this one did.
  gpu_wait_idle();
  app_shutdown(&ctx);
  gpu_wait_idle();
  free(g);
  qn_set_command_line(0, nullptr);
}

// The frame counts keep a row within a minute or two on four software threads. The opening rows
// start wherever the loading left the sortie (a slower machine loads later into it, with more of
// the fight's sparks and smoke); the 20 s rows time the same fight on any machine: at 640 x 360 at
// full scale (the offscreen sortie) and at 1280 x 720 at the 50 % floor (the window's).
BENCHMARK(BM_FramePasses)->Args({320, 180, 0, 100, 0})->Args({320, 180, 2, 100, 0})->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePasses)->Args({640, 360, 0, 100, 0})->Args({640, 360, 2, 100, 0})->Args({640, 360, 0, 50, 0})->Args({640, 360, 0, 50, 20})->Args({640, 360, 0, 50, 40})->Args({640, 360, 0, 100, 20})->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePasses)->Args({1280, 720, 0, 100, 0})->Args({1280, 720, 2, 100, 0})->Args({1280, 720, 0, 50, 0})->Args({1280, 720, 0, 50, 20})->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

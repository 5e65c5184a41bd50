// Timers, frame statistics and the shutdown's leak report on lavapipe.
#include <string.h>

#include <vector>

#include "gpu_test_util.h"
#include "engine/gpu/gpu_pipeline_internal.h"

namespace {

// Checks GPU timers, the frame statistics and the leak report of gpu_shutdown(). Timer results and
// statistics both lag behind: a timer's result is read when its frame slot comes round again, and
// the statistics are rotated when a frame begins. The tests therefore run empty frames between
// recording and asking. The shutdown tests compare log text with the handles they left open.
struct GpuTimerTest : GpuTest {
  void frame() {
    gpu_begin_frame();
    gpu_end_frame();
  }
};

TEST_F(GpuTimerTest, IndicesAreReusedAndRunsResolveTogether) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuTimer a = gpu_make_timer("a"), b = gpu_make_timer("b"), c = gpu_make_timer("c");
  // Indices are handed out in order, so destroying b leaves a hole at 1 that the next timer must
  // fill before 3 is used.
  EXPECT_EQ(gpu_timer_index(b), 1u);
  gpu_destroy_timer(b);
  GpuTimer d = gpu_make_timer("d");
  EXPECT_EQ(gpu_timer_index(d), 1u);  // the destroyed timer's index
  GpuTimer e = gpu_make_timer("e"), f = gpu_make_timer("f"), h = gpu_make_timer("h");
  EXPECT_EQ(gpu_timer_index(h), 5u);
  gpu_begin_frame();
  // Results are resolved in one call per run of neighbouring indices: 0..2 make one run and 5
  // another, hence two calls.
  GpuTimer used[4] = {a, d, c, h};  // indices 0, 1, 2 and 5
  for (GpuTimer t : used) gpu_timer_begin(t);
  for (GpuTimer t : used) gpu_timer_end(t);
  // Every begin allows a single end. The trap happens in the child process of the death test, so
  // this frame goes on.
  EXPECT_DEATH(gpu_timer_end(a), "was not begun this frame");
  gpu_end_frame();
  EXPECT_EQ(gpu_timer_resolve_calls(), 2u);
  frame();
  frame();
  EXPECT_FALSE(gpu_timer_result(a).valid);  // three frames old: not read yet
  gpu_begin_frame();                        // the same slot again: results read
  gpu_end_frame();
  for (GpuTimer t : used) {
    GpuTimerResult r = gpu_timer_result(t);
    EXPECT_EQ(r.valid, 1u) << gpu_timer_name(t);
    EXPECT_LE(r.start_ms, r.end_ms);
    EXPECT_EQ(r.second_ms, 0.0f);
  }
  // This timer was never begun, so it has no result even though the others in that slot were read.
  EXPECT_FALSE(gpu_timer_result(e).valid);
  EXPECT_GE(gpu_frame_gpu_ms(), 0.0);
  (void)f;
  std::string log = logged([&] { gpu_timer_begin(a); });
  EXPECT_NE(log.find("gpu_timer_begin must be called inside a frame"), std::string::npos);
}

// Mended: at most 64 live timers; a 65th is refused with an ERROR.
TEST_F(GpuTimerTest, TheSixtyFifthTimerIsRefused) {
  ASSERT_NE(init(), nullptr) << error_text;
  for (int i = 0; i < 64; i++) ASSERT_NE(gpu_make_timer("t").gen, 0u);
  std::string log = logged([&] { EXPECT_EQ(gpu_make_timer("one too many").gen, 0u); });
  EXPECT_NE(log.find("gpu_make_timer: 'one too many': all 64 timers are in use"), std::string::npos);
  EXPECT_EQ(gpu_timer_count(), 64u);
  // Destroying a timer closes the gap in the live list, so position 0 names a live timer on each
  // of the 64 turns.
  for (u32 i = 0; i < 64; i++) gpu_destroy_timer(gpu_timer_at(0));
}

TEST_F(GpuTimerTest, FrameStatisticsRotateAtFrameBegin) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuFrameStats s = gpu_frame_stats_get();
  EXPECT_EQ(s.draws, 0u);
  GpuComputePipelineDesc cd = {};
  cd.name = "fill";
  cd.cs_code = gpu_shader_blob("fill.comp")->code;
  cd.cs_code_len = gpu_shader_blob("fill.comp")->size;
  cd.uav_buffers.count = 1;
  cd.push_constants_size = 12;
  GpuComputePipeline c = gpu_make_compute_pipeline(&cd);
  gpu_begin_frame();
  // The pipeline was made before the frame, and its count becomes visible once the begin has
  // rotated the statistics.
  EXPECT_EQ(gpu_frame_stats_get().pipelines, 1u);
  gpu_end_frame();
  gpu_destroy_compute_pipeline(c);
}

TEST_F(GpuTimerTest, ShutdownReportsEachLeakOnce) {
  ASSERT_NE(init(), nullptr) << error_text;
  GpuTextureDesc td = {nullptr, 0, 1, 4, 4, 0, 0};
  GpuTexture t = gpu_make_texture(&td);
  GpuBufferDesc bd = {};
  bd.kind = GPU_BUFFER_STORAGE;
  bd.size = 64;
  GpuBuffer b = gpu_make_buffer(&bd);  // no label
  GpuRenderTargetDesc rd = {};
  rd.name = "forgotten";
  rd.width = rd.height = 4;
  GpuRenderTarget rt = gpu_make_render_target(&rd);
  GpuTimer tm = gpu_make_timer("frame");
  std::string log = logged([&] { gpu_shutdown(); });
  // The expected lines are built from the handles themselves, so the test doesn't depend on which
  // slots were given out.
  char line[160];
  snprintf(line, sizeof line, "gpu_shutdown: leaked texture 'texture' (handle %u:%u)", t.idx, t.gen);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  snprintf(line, sizeof line, "gpu_shutdown: leaked buffer 'unlabeled' (handle %u:%u)", b.idx, b.gen);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  snprintf(line, sizeof line, "gpu_shutdown: leaked render target 'forgotten' (handle %u:%u)", rt.idx, rt.gen);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  snprintf(line, sizeof line, "gpu_shutdown: leaked timer 'frame' (handle %u:%u)", tm.idx, tm.gen);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The render target's own textures go with it, not as leaks of their own.
  size_t count = 0;
  // Counts every occurrence by searching on from one past the last hit; a single hit means the
  // target's colour texture wasn't reported as well.
  for (size_t at = log.find("leaked texture"); at != std::string::npos; at = log.find("leaked texture", at + 1)) count++;
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(gpu_has_device());
  gpu_shutdown();  // a second call does nothing
}

TEST_F(GpuTimerTest, AFailedInitLogsNoLeaksAndShutdownInsideAFrameTraps) {
  // Makes init() fail part way. Whatever it had made by then belongs to the device itself and must
  // not be reported as the caller's leaks.
  gpu_fault_seam()->fail_step = 16;
  std::string log = logged([&] { EXPECT_EQ(init(), nullptr); });
  EXPECT_EQ(log.find("leaked"), std::string::npos) << log;
  // The fault stays armed until cleared, so it is reset before the init() that has to succeed.
  gpu_fault_seam()->fail_step = 0;
  ASSERT_NE(init(), nullptr) << error_text;
  gpu_begin_frame();
  // The child process dies, but here the frame is still open and has to be ended.
  EXPECT_DEATH(gpu_shutdown(), "gpu_shutdown: called inside a frame");
  gpu_end_frame();
}

}  // namespace

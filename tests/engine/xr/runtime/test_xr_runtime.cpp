// The OpenXR path end to end: Debian's loader opens the test runtime (tests/xr) named by
// XR_RUNTIME_JSON, and the GPU device on lavapipe is made through the runtime's Vulkan binding.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/gpu/gpu_pipeline.h"
#include "engine/gpu/splash.h"
#include "engine/xr/xr.h"
#include "engine/xr/xr_internal.h"
#include "engine/xr/xr_openxr_registry.h"
#include "base/os_clock.h"
#include "gpu/gpu_test_util.h"
#include "../xr_test_util.h"
#include "support/test_files.h"

namespace {

struct XrRuntimeTest : GpuTest {
  xrtest::CaptureLog log;
  TempDir dir{"qn_xr_runtime"};
  std::string calls_path;
  XrContext* xr = nullptr;
  i32 reason = 0;

  void SetUp() override {
    GpuTest::SetUp();
    setenv("XR_RUNTIME_JSON", QN_TEST_XR_RUNTIME_JSON, 1);
    calls_path = std::string(dir.c_str()) + "/calls.txt";
    setenv("QN_TEST_XR_LOG", calls_path.c_str(), 1);
    setenv("QN_TEST_XR", "", 1);
  }
  void TearDown() override {
    if (xr) {
      xr_session_destroy(xr);
      xr_destroy(xr);
    }
    unsetenv("QN_TEST_XR");
    // Validation lines land in the captured log: show them with the failure.
    for (const std::string& l : xrtest::lines())
      if (l.find("VUID") != std::string::npos || l.find("alidation") != std::string::npos) ADD_FAILURE() << l;
    GpuTest::TearDown();
  }
  // The runtime's record of calls.
  std::string calls() { return read_whole_file(calls_path); }
  size_t calls_count(const std::string& text) {
    std::ifstream f(calls_path);
    size_t n = 0;
    for (std::string l; std::getline(f, l);) n += l == text;
    return n;
  }
  XrContext* create(b32 headless_xr = 0) {
    XrCreateDesc d = {};
    d.headless = headless_xr;
    d.out_reason = &reason;
    xr = xr_create(&d);
    return xr;
  }
  // An XR instance, then the device through its binding, then the session.
  void start() {
    ASSERT_NE(create(), nullptr);
    const XrGpuBinding* b = xr_gpu_binding(xr);
    ASSERT_NE(b, nullptr);
    GpuInitDesc d = headless(64, 64);
    d.xr_binding = b;
    ASSERT_NE(gpu_init(&d), nullptr) << error_text;
    ASSERT_TRUE(xr_session_create(xr));
  }
  // One engine frame: poll, wait, begin, the caller's XR work, the GPU frame, end.
  template <typename F>
  void frame(F&& work) {
    xr_poll_events(xr);
    if (xr_session_ended(xr)) return;
    gpu_begin_frame();
    b32 waited = xr_wait_frame(xr, nullptr);
    if (waited) xr_begin_frame(xr);
    work();
    gpu_end_frame();
    if (waited) xr_end_frame(xr);
  }
  void frames(u32 n) {
    for (u32 i = 0; i < n; i++) frame([] {});
  }
  void until_focused() {
    for (u32 i = 0; i < 8 && !log.has("xr: session state FOCUSED"); i++) frames(1);
    ASSERT_TRUE(log.has("xr: session state FOCUSED"));
  }
  // Render the quad's image (an empty pass) and submit it.
  void quad_draw(i32 q) {
    u64 t = xr_quad_acquire(xr, q);
    ASSERT_NE(t, 0u);
    GpuPassDesc p = {};
    p.render_target = GpuRenderTarget{(u32)t, (u32)(t >> 32)};
    gpu_begin_pass(&p);
    gpu_end_pass();
    static const f32 pose[7] = {0, 0, 0, 1, 0, 0, -1.5f};
    static const f32 size[2] = {1, 0.5f};
    xr_quad_submit(xr, q, pose, size, 0);
  }
};

TEST_F(XrRuntimeTest, InstanceSystemAndTheOneRetryWith10) {
  start();
  // Debian's 1.0 loader refuses 1.1 itself; the retry asks for XR_EXT_local_floor.
  EXPECT_TRUE(log.has("xr: runtime refuses OpenXR 1.1; retrying 1.0"));
  EXPECT_TRUE(log.has("xr: runtime qn test runtime 0.1.2, OpenXR 1.0"));
  EXPECT_TRUE(log.has("xr: system 'qn test headset' (vendor 20823), max swapchain 4096 x 4096, 16 layers"));
  EXPECT_TRUE(log.has("xr: recommended per-eye 256 x 256 (1 samples)"));
  EXPECT_TRUE(log.has("xr: input bindings suggested for 7 interaction profiles"));
  EXPECT_NE(calls().find("extension XR_EXT_local_floor"), std::string::npos);
  EXPECT_NE(calls().find("xrCreateVulkanDeviceKHR"), std::string::npos);
  EXPECT_TRUE(log.has("xr: swapchain 256x256 x2 views, 3 images, depth D32F"));
  EXPECT_TRUE(log.has("xr: session created (origin 3, hand tracking on)"));
}

TEST_F(XrRuntimeTest, MoreThan16RefreshRatesKeepTheFirst16) {
  start();
  EXPECT_TRUE(log.has("xr: the display offers more than 16 refresh rates; the first 16 kept"));
  EXPECT_TRUE(log.has("xr: display at 72 Hz, 16 rates offered"));
  EXPECT_EQ(xr->refresh_rate_count, 16u);
  for (u32 i = 0; i < 16; i++) EXPECT_FLOAT_EQ(xr->refresh_rates[i], 60.0f + 4.0f * (f32)i) << i;
}

TEST_F(XrRuntimeTest, HandJoints) {
  start();
  for (u32 i = 0; i < 6; i++) frames(1);
  const XrHandJoints* left = xr_rt_hand_joints(xr, 0);
  const XrHandJoints* right = xr_rt_hand_joints(xr, 1);
  ASSERT_NE(left, nullptr);
  // The palm is valid but the index tip is not: the hand is not tracked.
  EXPECT_TRUE(left->valid_mask & 1u);
  EXPECT_FALSE(left->valid_mask & (1u << 10));
  EXPECT_FALSE(left->tracked);
  // A joint with valid flags and a zero orientation is not valid.
  EXPECT_FALSE(right->valid_mask & (1u << 5));
  EXPECT_TRUE(right->tracked);
  EXPECT_FLOAT_EQ(right->joints[3][6], -0.03f);
  EXPECT_FALSE(right->controller_driven);  // no data-source extension
}

TEST_F(XrRuntimeTest, MissingRuntimeAndMissingHeadset) {
  setenv("XR_RUNTIME_JSON", (std::string(dir.c_str()) + "/none.json").c_str(), 1);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(reason, XR_FAIL_NO_RUNTIME);
  EXPECT_TRUE(log.has("xr: no OpenXR runtime is installed or active"));
  setenv("XR_RUNTIME_JSON", QN_TEST_XR_RUNTIME_JSON, 1);
  setenv("QN_TEST_XR", "no_hmd", 1);
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(reason, XR_FAIL_NO_HEADSET);
  EXPECT_TRUE(log.has("xr: qn test runtime has no headset available (asleep, unplugged or Link not started); running flat"));
}

TEST_F(XrRuntimeTest, AGpuDeviceMadeWithoutTheRuntimeHasNoBinding) {
  ASSERT_NE(create(), nullptr);
  ASSERT_NE(init(64, 64), nullptr);
  EXPECT_EQ(gpu_xr_graphics_binding().type, 0u);
  EXPECT_FALSE(xr_session_create(xr));
  EXPECT_TRUE(log.has("xr: the GPU device was not created through the XR runtime (xr_gpu_binding passed to gpu_init)"));
}

TEST_F(XrRuntimeTest, StatesFramesQuadAndExit) {
  start();
  EXPECT_EQ(gpu_xr_graphics_binding().type, 3u);
  until_focused();
  EXPECT_TRUE(log.has("xr: /user/hand/left uses /interaction_profiles/oculus/touch_controller"));
  XrQuadDesc qd = {128, 64, 1, 0};
  i32 q = xr_quad_create(xr, &qd);
  ASSERT_EQ(q, 0);
  for (u32 i = 0; i < 3; i++) frame([&] { quad_draw(q); });
  // The quad is a layer of the frames after its first image was released.
  EXPECT_NE(calls().find("xrEndFrame quad  128"), std::string::npos);
  frame([&] { xr_quad_destroy(xr, q); });
  xr_request_exit(xr);
  for (u32 i = 0; i < 6 && !xr_session_ended(xr); i++) frames(1);
  EXPECT_TRUE(xr_session_ended(xr));
  for (const char* s : {"STOPPING", "IDLE", "EXITING"}) EXPECT_TRUE(log.has(std::string("xr: session state ") + s)) << s;
}

TEST_F(XrRuntimeTest, TheSplashIsAHeadLockedQuadWhileTheSessionRuns) {
  start();
  for (u32 i = 0; i < 8 && !xr_session_running(xr); i++) frames(1);
  QnSplash s;
  splash_init(&s, 1, embed_ostrel_splash());
  for (u32 i = 0; i < 6; i++) frame([&] { splash_frame(&s, 0.1f, 0, xr, 64, 64); });
  EXPECT_NE(calls().find("xrCreateSwapchain  1024"), std::string::npos);
  EXPECT_NE(calls().find("xrEndFrame quad  1024"), std::string::npos);
  // Done after 2 s and the fade: the quad goes with it.
  for (u32 i = 0; i < 40 && s.active; i++) frame([&] { splash_frame(&s, 0.1f, 0, xr, 64, 64); });
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(xr->quads[0].in_use);
  splash_shutdown(&s, xr);
}

// With every quad taken the panel is refused once: one ERROR, no further asks, and the splash
// still times out and finishes.
TEST_F(XrRuntimeTest, ARefusedSplashQuadLogsOnceAndTheSplashStillEnds) {
  start();
  for (u32 i = 0; i < 8 && !xr_session_running(xr); i++) frames(1);
  XrQuadDesc qd = {16, 16, 1, 0};
  for (u32 i = 0; i < XR_QUAD_COUNT; i++) ASSERT_EQ(xr_quad_create(xr, &qd), (i32)i);
  QnSplash s;
  splash_init(&s, 1, embed_ostrel_splash());
  for (u32 i = 0; i < 40 && s.active; i++) frame([&] { splash_frame(&s, 0.1f, 0, xr, 64, 64); });
  EXPECT_FALSE(s.active);
  EXPECT_EQ(log.count("splash: the XR runtime refused the splash panel's quad layer"), 1u);
  EXPECT_EQ(log.count("xr_quad_create: all 8 quads in use; refused"), 1u);
  EXPECT_EQ(calls().find("xrCreateSwapchain  1024"), std::string::npos);
  splash_shutdown(&s, xr);
  for (u32 i = 0; i < XR_QUAD_COUNT; i++) xr_quad_destroy(xr, (i32)i);
}

TEST_F(XrRuntimeTest, LossIsRecoveredAtTheNextPoll) {
  setenv("QN_TEST_XR", "lose_at=2", 1);
  start();
  for (u32 i = 0; i < 12 && !log.has("xr: session recreated after the loss"); i++) frames(1);
  EXPECT_TRUE(log.has("xr: session lost; destroying it and recreating it once the system is back"));
  EXPECT_TRUE(log.has("xr: session recreated after the loss"));
  EXPECT_EQ(log.count("xr: session created (origin"), 2u);
}

TEST_F(XrRuntimeTest, TooManyImagesAndNoSrgb) {
  setenv("QN_TEST_XR", "images=9", 1);
  start();
  EXPECT_TRUE(log.has("xr: the swapchain has 9 images (supported 1..8)"));
  EXPECT_TRUE(log.has("xr: the swapchain images could not be imported; frames end without layers"));
  xr_session_destroy(xr);
  setenv("QN_TEST_XR", "no_srgb", 1);
  // The runtime reads its options per instance: a fresh context.
  xr_destroy(xr);
  xr = nullptr;
  ASSERT_NE(create(), nullptr);
  EXPECT_TRUE(xr_session_create(xr));  // the session runs without a view target
  EXPECT_TRUE(log.has("xr: the runtime offers no sRGB 8-bit swapchain format; frames end without layers"));
}

TEST_F(XrRuntimeTest, ASessionLostAfterAnExitRequestEndsInsteadOfComingBack) {
  start();
  until_focused();
  xr_request_exit(xr);
  EXPECT_TRUE(xr_debug_inject_event(xr, XR_EVENT_LOSS_PENDING));
  xr->next_retry_ns = 0;
  frames(3);
  EXPECT_EQ(calls_count("xrCreateSession"), 1u);
  EXPECT_FALSE(xr_rt_has_session(xr));
  EXPECT_TRUE(xr_session_ended(xr));  // the shell's quit waits for this
}

TEST_F(XrRuntimeTest, ASystemBackOnAnotherGpuStopsTheRetries) {
  setenv("QN_TEST_XR", "lose_at=2,other_gpu", 1);
  start();
  for (u32 i = 0; i < 12 && !log.has("(D11)"); i++) frames(1);
  EXPECT_TRUE(log.has("xr: the system came back on another GPU; XR is unavailable until restart (D11)"));
  EXPECT_FALSE(xr_rt_has_session(xr));
  EXPECT_EQ(calls_count("xrGetVulkanGraphicsDevice2KHR"), 2u);  // the device, then the one check
  // No more tries, even once the retry time has come.
  xr->next_retry_ns = 0;
  frames(3);
  EXPECT_EQ(calls_count("xrGetVulkanGraphicsDevice2KHR"), 2u);
  EXPECT_EQ(calls_count("xrCreateSession"), 1u);
  EXPECT_FALSE(log.has("xr: session recreated after the loss"));
}

TEST_F(XrRuntimeTest, PerformanceLevelsFollowTheRuntimesNotifications) {
  setenv("QN_TEST_XR", "perf_notify", 1);
  start();
  until_focused();
  frames(2);
  // Sustained high from READY on; a GPU warning drops the GPU to sustained low, once.
  EXPECT_TRUE(log.has("xr: cpu performance level sustained high"));
  EXPECT_TRUE(log.has("xr: gpu performance level sustained high"));
  EXPECT_TRUE(log.has("xr: gpu 2 notification 0 -> 25"));
  EXPECT_TRUE(log.has("xr: gpu performance level sustained low"));
  EXPECT_EQ(calls_count("xrPerfSettingsSetPerformanceLevelEXT cpu 50"), 1u);
  EXPECT_EQ(calls_count("xrPerfSettingsSetPerformanceLevelEXT gpu 50"), 1u);
  EXPECT_EQ(calls_count("xrPerfSettingsSetPerformanceLevelEXT gpu 25"), 1u);
}

TEST_F(XrRuntimeTest, ColourSpaceRec709WhenOffered) {
  struct Case {
    const char* options;
    const char* line;
    size_t set_calls;
  } cases[] = {{"", "xr: colour space Rec.709", 1},
               {"no_rec709", "xr: the runtime offers no Rec.709 colour space; its default stays", 0}};
  for (const Case& c : cases) {
    setenv("QN_TEST_XR", c.options, 1);
    remove(calls_path.c_str());
    ASSERT_NE(create(1), nullptr);  // headless: the session needs no device
    ASSERT_TRUE(xr_session_create(xr));
    EXPECT_TRUE(log.has(c.line)) << c.options;
    EXPECT_EQ(calls_count("xrSetColorSpaceFB 2"), c.set_calls) << c.options;
    xr_session_destroy(xr);
    xr_destroy(xr);
    xr = nullptr;
  }
}

TEST_F(XrRuntimeTest, HeadlessFramesUseTheConvertedClockAndNoRuntimeFrameCalls) {
  ASSERT_NE(create(1), nullptr);
  EXPECT_EQ(xr_gpu_binding(xr), nullptr);
  for (const char* e : {"XR_MND_headless", "XR_KHR_convert_timespec_time"})
    EXPECT_EQ(calls_count(std::string("extension ") + e), 1u) << e;
  for (const char* e : {"XR_KHR_vulkan_enable2", "XR_EXT_frame_synthesis", "XR_FB_passthrough"})
    EXPECT_EQ(calls_count(std::string("extension ") + e), 0u) << e;
  ASSERT_TRUE(xr_session_create(xr));
  for (u32 i = 0; i < 8 && !xr_session_running(xr); i++) xr_poll_events(xr);
  ASSERT_TRUE(xr_session_running(xr));
  XrFrameState first = {}, second = {};
  ASSERT_TRUE(xr_wait_frame(xr, &first));
  xr_begin_frame(xr);
  EXPECT_TRUE(xr_frame_begun(xr));
  xr_end_frame(xr);
  os_sleep_us(2000);
  ASSERT_TRUE(xr_wait_frame(xr, &second));
  xr_end_frame(xr);  // logged, begun, ended
  // The first frame of the session has no delta; the next one the time between the two.
  EXPECT_NE(first.predicted_display_time, 0);
  EXPECT_EQ(first.frame_delta, 0.0f);
  EXPECT_EQ(first.should_render, 0u);
  EXPECT_GT(second.predicted_display_time, first.predicted_display_time);
  EXPECT_FLOAT_EQ(second.frame_delta, (f32)((f64)(second.predicted_display_time - first.predicted_display_time) * 1e-9));
  EXPECT_GE(second.frame_delta, 0.002f);
  for (const char* c : {"xrWaitFrame", "xrBeginFrame", "xrEndFrame"}) EXPECT_EQ(calls_count(c), 0u) << c;
}

TEST_F(XrRuntimeTest, ReplacedApplicationSpacesLiveUntilTheOpenFrameEnds) {
  start();
  until_focused();
  XrQuadDesc qd = {32, 32, 0, 0};  // placed in the application space
  i32 q = xr_quad_create(xr, &qd);
  ASSERT_GE(q, 0);
  frame([&] { quad_draw(q); });
  size_t destroyed = calls_count("xrDestroySpace");
  size_t recentred = 0;
  frame([&] {
    quad_draw(q);
    // Eight replaced spaces wait for the frame; the ninth recenter is refused.
    for (u32 i = 0; i < 9; i++) recentred += xr_recenter_space(xr);
    EXPECT_EQ(calls_count("xrDestroySpace"), destroyed);
  });
  EXPECT_EQ(recentred, 8u);
  EXPECT_TRUE(log.has("xr: 8 application spaces already wait for the open frame to end; origin change refused"));
  EXPECT_EQ(calls_count("xrEndFrame quad  32"), 2u);
  EXPECT_EQ(calls_count("xrEndFrame quad in a destroyed space"), 0u);
  EXPECT_EQ(calls_count("xrDestroySpace"), destroyed + 8);
  // Outside a frame the old space goes at once.
  EXPECT_TRUE(xr_recenter_space(xr));
  EXPECT_EQ(calls_count("xrDestroySpace"), destroyed + 9);
  frame([&] { xr_quad_destroy(xr, q); });
}

TEST_F(XrRuntimeTest, FrameSynthesisAndPassthroughAsTheSystemReportsThem) {
  ASSERT_NE(create(), nullptr);
  // The widest and the tallest motion-vector size over the two views.
  EXPECT_TRUE(log.has("xr: frame synthesis motion vectors 80 x 72"));
  EXPECT_EQ(calls_count("extension XR_EXT_frame_synthesis"), 1u);
  EXPECT_EQ(calls_count("xrGetSystemProperties hand_tracking passthrough2"), 1u);
  EXPECT_TRUE(xr_rt_extension_on(xr, XR_EXT_PASSTHROUGH));
  EXPECT_EQ(xr_rt_passthrough_capabilities(xr), qn_xr::k_passthrough_capability | qn_xr::k_passthrough_capability_color);
  xr_destroy(xr);
  // One passthrough function missing turns passthrough off without a word.
  setenv("QN_TEST_XR", "no_passthrough_layer", 1);
  remove(calls_path.c_str());
  xrtest::lines().clear();
  ASSERT_NE(create(), nullptr);
  EXPECT_FALSE(xr_rt_extension_on(xr, XR_EXT_PASSTHROUGH));
  EXPECT_EQ(xr_rt_passthrough_capabilities(xr), 0u);
  EXPECT_EQ(calls_count("xrGetSystemProperties hand_tracking"), 1u);
  EXPECT_FALSE(log.has("did not resolve"));
}

}  // namespace

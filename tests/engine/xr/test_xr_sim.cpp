// The desktop simulator through the public XR calls: its session's states, motion, eyes, hands,
// injected events, the frame loop's guards and quad slots. GPU services are a recording fake.
#include <gtest/gtest.h>

#include <cmath>

#include "support/qn_test_support.h"
#include "xr_test_util.h"

namespace {

struct FakeGpu {
  u32 views = 2;
  u32 next = 1;
  std::vector<std::string> made;
  u32 destroyed = 0;
};
FakeGpu* g_fake;

u64 fake_make(const char* name, u32, u32, u32, b32) {
  g_fake->made.push_back(name);
  return (u64)1 << 32 | g_fake->next++;
}
u64 fake_make_xr(const XrGpuImage*, u32, const XrGpuImage*, u32) { return 0; }
void fake_destroy(u64) { g_fake->destroyed++; }
void fake_idle() {}
u32 fake_views() { return g_fake->views; }
void fake_acquired(u64, u32, u32) {}
b32 fake_pending() { return 0; }
void fake_bracket(u32) {}
b32 fake_binding(u64*, u64*, u64*, u32*, u32*) { return 0; }
u32 fake_format() { return 0; }
b32 fake_uuid(u64, u8*) { return 0; }

const XrGpuServices k_fake = {fake_make, fake_make_xr, fake_destroy, fake_idle,    fake_views, fake_acquired,
                              fake_pending, fake_bracket, fake_binding, fake_format, fake_format, fake_uuid};

u64 g_now;
u64 test_clock() { return g_now; }

struct Sim : OneLaneTest {
  FakeGpu gpu;
  xrtest::CaptureLog log;
  XrContext* xr = nullptr;
  void SetUp() override {
    OneLaneTest::SetUp();
    g_fake = &gpu;
    xr_gpu_services_set(&k_fake);
    g_xr_sim_clock = test_clock;
    g_now = 5000000000ull;
    XrCreateDesc d = {};
    d.simulator = 1;
    xr = xr_create(&d);
    ASSERT_NE(xr, nullptr);
  }
  void TearDown() override {
    xr_destroy(xr);
    xr_gpu_services_set(nullptr);
    OneLaneTest::TearDown();
  }
  void polls(u32 n) {
    for (u32 i = 0; i < n; i++) xr_poll_events(xr);
  }
  void frame(const XrSimInput& in, u64 advance_ns) {
    xr_sim_input(xr, &in);
    g_now += advance_ns;
    ASSERT_TRUE(xr_wait_frame(xr, nullptr));
    xr_begin_frame(xr);
    xr_end_frame(xr);
  }
};

TEST_F(Sim, SessionStepsOneStatePerPollAndExits) {
  EXPECT_TRUE(log.has("xr: simulator, 1680 x 1760 per eye (Shift+WASD/QE move, right mouse looks, the cursor is the right hand)"));
  ASSERT_TRUE(xr_session_create(xr));
  EXPECT_TRUE(log.has("xr: session created (simulator)"));
  EXPECT_EQ(gpu.made, std::vector<std::string>{"xr_sim_view"});
  const char* steps[] = {"READY", "SYNCHRONIZED", "VISIBLE", "FOCUSED"};
  for (const char* s : steps) {
    xr_poll_events(xr);
    EXPECT_EQ(xrtest::lines().back(), std::string("xr: session state ") + s);
  }
  EXPECT_TRUE(xr_session_running(xr));
  EXPECT_EQ(xr_hand_state(xr, 1)->profile_row, 5);  // the Touch controller on reaching FOCUSED
  xr_request_exit(xr);
  for (const char* s : {"STOPPING", "IDLE", "EXITING"}) {
    EXPECT_FALSE(xr_session_ended(xr));
    xr_poll_events(xr);
    EXPECT_EQ(xrtest::lines().back(), std::string("xr: session state ") + s);
  }
  EXPECT_TRUE(xr_session_ended(xr));
  EXPECT_FALSE(xr_session_running(xr));
  EXPECT_EQ(gpu.destroyed, 1u);
}

TEST_F(Sim, WithoutMultiviewTheSessionFails) {
  gpu.views = 1;
  EXPECT_FALSE(xr_session_create(xr));
  EXPECT_TRUE(log.has("xr: the simulator renders both eyes with multiview; this device has 1 view(s)"));
}

TEST_F(Sim, HeadsetOffHoldsSynchronizedAndFocusLostVisible) {
  ASSERT_TRUE(xr_session_create(xr));
  ASSERT_TRUE(xr_debug_inject_event(xr, XR_EVENT_HEADSET_OFF));
  polls(6);
  EXPECT_EQ(xrtest::lines().back(), "xr: session state SYNCHRONIZED");
  xr_debug_inject_event(xr, XR_EVENT_HEADSET_ON);
  xr_debug_inject_event(xr, XR_EVENT_FOCUS_LOST);
  polls(3);
  EXPECT_EQ(xrtest::lines().back(), "xr: session state VISIBLE");
  xr_debug_inject_event(xr, XR_EVENT_FOCUS_GAINED);
  xr_poll_events(xr);
  EXPECT_EQ(xrtest::lines().back(), "xr: session state FOCUSED");
}

TEST_F(Sim, MotionPitchAndPeriod) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(4);
  XrSimInput still = {};
  frame(still, 0);
  const XrFrameState* f = xr_frame_state(xr);
  EXPECT_EQ(f->predicted_display_period, 13888888);
  EXPECT_EQ(f->frame_delta, 0.0f);  // the first frame of a session
  // Shift+W for one second.
  XrSimInput w = {};
  w.move_z = -1;
  frame(w, 1000000000ull);
  EXPECT_NEAR(xr->sim.head_p[0], 0, 1e-5);
  EXPECT_NEAR(xr->sim.head_p[1], 1.6f, 1e-5);
  EXPECT_NEAR(xr->sim.head_p[2], -1, 1e-5);
  // The eyes sit 64 mm apart about the head.
  EXPECT_NEAR(f->views[1].position[0] - f->views[0].position[0], 0.064f, 1e-5);
  // Turn 90 degrees to the left, then W moves along -X.
  XrSimInput turn = {};
  turn.look_yaw = 1.5707963f;
  frame(turn, 0);
  frame(w, 1000000000ull);
  EXPECT_NEAR(xr->sim.head_p[0], -1, 1e-5);
  EXPECT_NEAR(xr->sim.head_p[2], -1, 1e-5);
  // Pitch is held within +-1.5 however far the mouse goes.
  XrSimInput up = {};
  up.look_pitch = 10;
  frame(up, 0);
  EXPECT_FLOAT_EQ(xr->sim.pitch, 1.5f);
  up.look_pitch = -30;
  frame(up, 0);
  EXPECT_FLOAT_EQ(xr->sim.pitch, -1.5f);
  // Looking down never lowers the head while moving.
  frame(w, 1000000000ull);
  EXPECT_NEAR(xr->sim.head_p[1], 1.6f, 1e-5);
}

TEST_F(Sim, RightHandFollowsTheCursorAndTriggerNeedsFocus) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(3);  // VISIBLE: no input yet
  XrSimInput in = {};
  in.trigger = 1;
  in.pointer_in_view = 1;
  frame(in, 1000);
  EXPECT_EQ(xr_hand_state(xr, 1)->buttons, 0u);
  xr_poll_events(xr);  // FOCUSED, Touch profile
  frame(in, 1000);
  const XrHandState* r = xr_hand_state(xr, 1);
  EXPECT_EQ(r->buttons & XR_BUTTON_TRIGGER, (u32)XR_BUTTON_TRIGGER);
  EXPECT_EQ(r->pressed & XR_BUTTON_TRIGGER, (u32)XR_BUTTON_TRIGGER);
  ASSERT_TRUE(r->aim_valid);
  // The cursor at the view's centre of angles, 0.5 m ahead of the left eye, pointing along -Z's side.
  f32 dx = r->aim_pose[4] - xr_frame_state(xr)->views[0].position[0];
  f32 dy = r->aim_pose[5] - xr_frame_state(xr)->views[0].position[1];
  f32 dz = r->aim_pose[6] - xr_frame_state(xr)->views[0].position[2];
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.5f, 1e-4);
  EXPECT_LT(dz, 0);
  // The wheel keeps the hand within 0.15 and 3 m.
  XrSimInput far = in;
  far.scroll = 100;
  frame(far, 1000);
  EXPECT_FLOAT_EQ(xr->sim.hand_distance, 3.0f);
  far.scroll = -100;
  frame(far, 1000);
  EXPECT_FLOAT_EQ(xr->sim.hand_distance, 0.15f);
  // Two profile changes go to none and back.
  xr_debug_inject_event(xr, XR_EVENT_PROFILE_CHANGED);
  EXPECT_EQ(xr_hand_state(xr, 1)->profile_row, -1);
  EXPECT_TRUE(log.has("xr: interaction profile changed (simulator): none"));
  xr_debug_inject_event(xr, XR_EVENT_PROFILE_CHANGED);
  EXPECT_EQ(xr_hand_state(xr, 1)->profile_row, 5);
}

TEST_F(Sim, FrameLoopGuards) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(4);
  ASSERT_TRUE(xr_wait_frame(xr, nullptr));
  XrFrameState before = *xr_frame_state(xr);
  g_now += 777;
  EXPECT_FALSE(xr_wait_frame(xr, nullptr));
  EXPECT_TRUE(log.has("xr: xr_wait_frame before the previous frame ended (one end per begin); refused"));
  EXPECT_EQ(xr_frame_state(xr)->predicted_display_time, before.predicted_display_time);
  // End right after wait: logged, begun, ended.
  xr_end_frame(xr);
  EXPECT_TRUE(log.has("xr: xr_end_frame without xr_begin_frame (one end per begin); the waited frame ends empty"));
  EXPECT_FALSE(xr_frame_begun(xr));
  xr_begin_frame(xr);
  EXPECT_TRUE(log.has("xr: xr_begin_frame without xr_wait_frame (one begin per wait); refused"));
  ASSERT_TRUE(xr_wait_frame(xr, nullptr));
  xr_begin_frame(xr);
  xr_begin_frame(xr);
  EXPECT_TRUE(log.has("xr: xr_begin_frame on a frame already begun (one begin per wait); refused"));
  xr_end_frame(xr);
}

TEST_F(Sim, QuadSlots) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(4);
  XrQuadDesc d = {64, 32, 1, 0};
  for (i32 i = 0; i < 8; i++) EXPECT_EQ(xr_quad_create(xr, &d), i);
  EXPECT_EQ(xr_quad_create(xr, &d), -1);
  EXPECT_TRUE(log.has("xr_quad_create: all 8 quads in use; refused"));
  xr_quad_destroy(xr, 3);
  XrQuadDesc st = {64, 32, 0, 1};
  EXPECT_EQ(xr_quad_create(xr, &st), 3);  // the freed slot first
  xr_quad_acquire(xr, 8);
  EXPECT_TRUE(log.has("xr_quad_acquire: quad 8 does not exist"));
  // Acquire between wait and begin is refused; submit there is accepted.
  ASSERT_TRUE(xr_wait_frame(xr, nullptr));
  const f32 pose[7] = {0, 0, 0, 1, 0, 0, -1};
  const f32 size[2] = {1, 1};
  EXPECT_EQ(xr_quad_acquire(xr, 3), 0u);
  EXPECT_TRUE(log.has("xr: xr_quad_acquire outside xr_begin_frame / xr_end_frame; refused"));
  xr_begin_frame(xr);
  u64 t = xr_quad_acquire(xr, 3);
  EXPECT_NE(t, 0u);
  EXPECT_EQ(xr_quad_acquire(xr, 3), t);  // twice in a frame: the same target
  xr_quad_submit(xr, 3, pose, size, 0);
  xr_end_frame(xr);
  EXPECT_TRUE(xr->quads[3].shown);
  // The static quad's second acquire is refused; submitting keeps it shown.
  ASSERT_TRUE(xr_wait_frame(xr, nullptr));
  xr_begin_frame(xr);
  EXPECT_EQ(xr_quad_acquire(xr, 3), 0u);
  EXPECT_TRUE(log.has("xr_quad_acquire: quad 3 is static and was already rendered; refused"));
  xr_quad_submit(xr, 3, pose, size, 0);
  xr_end_frame(xr);
  EXPECT_TRUE(xr->quads[3].shown);
  xr_quad_submit(xr, 3, pose, size, 0);
  EXPECT_TRUE(log.has("xr: xr_quad_submit outside a frame; refused"));
  for (i32 i = 0; i < 8; i++) xr_quad_destroy(xr, i);
}

TEST_F(Sim, LossRecreatesUnlessExitWasRequested) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(4);
  ASSERT_TRUE(xr_debug_inject_event(xr, XR_EVENT_LOSS_PENDING));
  EXPECT_TRUE(log.has("xr: session lost (simulator); recreating it on the next poll"));
  EXPECT_FALSE(xr_session_running(xr));
  xr_poll_events(xr);
  EXPECT_EQ(log.count("xr: session created (simulator)"), 2u);
  // After an exit request a loss is not recovered.
  xr_request_exit(xr);  // not running: ends at once
  EXPECT_TRUE(xr_session_ended(xr));
  xr_poll_events(xr);
  EXPECT_EQ(log.count("xr: session created (simulator)"), 2u);
  // Headset events on a runtime that is gone are refused.
  EXPECT_FALSE(xr_debug_inject_event(xr, XR_EVENT_HEADSET_OFF));
}

TEST_F(Sim, RecenterKeepsHeightAndPitch) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(4);
  XrSimInput in = {};
  in.move_x = 1;
  in.look_yaw = 1;
  in.look_pitch = 0.5f;
  frame(in, 1000000000ull);
  ASSERT_TRUE(xr_recenter_space(xr));
  EXPECT_EQ(xr->sim.head_p[0], 0);
  EXPECT_EQ(xr->sim.head_p[2], 0);
  EXPECT_FLOAT_EQ(xr->sim.head_p[1], 1.6f);
  EXPECT_EQ(xr->sim.yaw, 0);
  EXPECT_FLOAT_EQ(xr->sim.pitch, 0.5f);
  frame(XrSimInput{}, 0);
  EXPECT_EQ(xr_frame_state(xr)->recentered, 1u);
  frame(XrSimInput{}, 0);
  EXPECT_EQ(xr_frame_state(xr)->recentered, 0u);
}

TEST_F(Sim, DebugPoseReplacesTheViews) {
  ASSERT_TRUE(xr_session_create(xr));
  polls(4);
  XrDebugPose p;
  ASSERT_TRUE(xr_parse_pose("1,2,3,90", 8, &p));
  xr_debug_set_pose(xr, &p);
  frame(XrSimInput{}, 0);
  const XrFrameState* f = xr_frame_state(xr);
  // Turned left: the eyes lie along Z, 64 mm apart, about (1, 2, 3).
  EXPECT_NEAR(f->views[0].position[2], 3.032f, 1e-5);
  EXPECT_NEAR(f->views[1].position[2], 2.968f, 1e-5);
  EXPECT_NEAR(f->views[0].position[0], 1, 1e-5);
  xr_debug_set_pose(xr, nullptr);
  frame(XrSimInput{}, 0);
  EXPECT_NEAR(f->views[0].position[1], 1.6f, 1e-5);
}

}  // namespace

// Scene slots without a renderer: the slot table, render interpolation and its snaps, kind
// changes, the end-of-frame hide, segment and beam placement, the sword pose smoothing and
// the fade level of a slot.
#include <gtest/gtest.h>

#include <cmath>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/scene/ks_scene.h"
#include "shell_fixture.h"
#include "scene_fixture.h"

namespace {

constexpr u32 kFrame = 0;    // an interpolating kind
constexpr u32 kTracer = KS_MODEL_TRACER;  // placed exactly as submitted
const quat kIdentity{0, 0, 0, 1};

void expect_vec(vec3 a, vec3 b, f32 tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void expect_quat(quat a, quat b, f32 tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

// One frame: the steps it ran, its alpha, then what the drawing submits, then the frame's end.
template <class F>
void frame(KsGame* g, u32 steps, f32 alpha, F draw) {
  g->frame_steps = steps;
  g->step_alpha = alpha;
  draw();
  occlusion_fade_update(SceneView(g), &g->scene, occlusion_reads(g));
}

void put(KsGame* g, u32 slot, u32 kind, vec3 p) { model_slot_submit(SceneView(g), slot, kind, p, kIdentity, vec3{1, 1, 1}); }

}  // namespace

TEST(ModelSlots, SlotTableIsKeptWithoutARenderer) {
  GamePtr g = blank_game();
  g->scene_slot_count = 1397;
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 7, kFrame, vec3{1, 2, 3}); });
  const ModelSlot& s = g->model_slots[7];
  EXPECT_EQ(s.instance, 0u);
  EXPECT_EQ(s.kind, kFrame);
  EXPECT_EQ(s.live, 1u);
  EXPECT_EQ(s.visible, 1u);
  EXPECT_EQ(s.seen, 0u);  // cleared by the end of the frame
  expect_vec(s.interp.cur.position, vec3{1, 2, 3});

  // Unsubmitted for a frame: hidden, kept live.
  frame(g.get(), 1, 0.5f, [] {});
  EXPECT_EQ(s.visible, 0u);
  EXPECT_EQ(s.live, 1u);

  // A bad slot or kind changes nothing.
  put(g.get(), KS_SCENE_SLOTS, kFrame, vec3{});
  put(g.get(), 8, 201, vec3{});
  EXPECT_EQ(g->model_slots[8].live, 0u);
}

TEST(ModelSlots, InterpolationMovesFromThePreviousTick) {
  GamePtr g = blank_game();
  frame(g.get(), 1, 0.0f, [&] { put(g.get(), 1, kFrame, vec3{0, 0, 0}); });
  // The next tick is 2 m further: a frame at alpha 0.25 shows a quarter of the way.
  frame(g.get(), 1, 0.25f, [&] { put(g.get(), 1, kFrame, vec3{2, 0, 0}); });
  const ModelSlot& s = g->model_slots[1];
  expect_vec(s.interp.prev.position, vec3{0, 0, 0});
  expect_vec(s.interp.cur.position, vec3{2, 0, 0});
  // A frame without a step and a growing alpha keeps moving toward the current tick.
  SlotTransform out;
  SlotInterpState st = s.interp;
  const SlotTransform sub{vec3{2, 0, 0}, kIdentity, vec3{1, 1, 1}};
  slot_interpolate(&out, &st, &sub, 0.75f, 0, 0);
  expect_vec(out.position, vec3{1.5f, 0, 0});
  expect_vec(st.prev.position, vec3{0, 0, 0});
  // Alpha exactly 1 gives the submitted transform bit for bit.
  const SlotTransform odd{vec3{2.1f, 0.3f, -0.7f}, qnormalize(quat{0.1f, 0.2f, 0.3f, 0.9f}), vec3{1.1f, 0.9f, 1.3f}};
  slot_interpolate(&out, &st, &odd, 1.0f, 1, 0);
  EXPECT_EQ(0, memcmp(&out, &odd, sizeof out));
}

TEST(ModelSlots, SnapsInsteadOfSliding) {
  struct Case {
    const char* what;
    u32 hide_a_frame;
    u32 snap_flag;
    vec3 next;
  };
  const Case cases[] = {
      {"a jump of more than 10 m", 0, 0, vec3{10.01f, 0, 0}},
      {"a slot hidden for a frame", 1, 0, vec3{3, 0, 0}},
      {"the frame's snap flag", 0, 1, vec3{3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GamePtr g = blank_game();
    frame(g.get(), 1, 0.5f, [&] { put(g.get(), 2, kFrame, vec3{0, 0, 0}); });
    if (c.hide_a_frame) frame(g.get(), 1, 0.5f, [] {});
    g->scene_view.slot_snap = c.snap_flag;
    frame(g.get(), 1, 0.5f, [&] { put(g.get(), 2, kFrame, c.next); });
    const SlotInterpState& st = g->model_slots[2].interp;
    expect_vec(st.prev.position, c.next);
    expect_vec(st.cur.position, c.next);
  }
  // Exactly 10 m still slides.
  SlotInterpState st{};
  SlotTransform out;
  const SlotTransform ten{vec3{0, 10, 0}, kIdentity, vec3{1, 1, 1}};
  slot_interpolate(&out, &st, &ten, 0.5f, 1, 0);
  expect_vec(out.position, vec3{0, 5, 0});
}

TEST(ModelSlots, KindChangeReplacesTheModelWithoutASlide) {
  GamePtr g = blank_game();
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 3, kFrame, vec3{0, 0, 0}); });
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 3, kFrame, vec3{1, 0, 0}); });
  g->model_slots[3].fade_level = 5;
  // Another interpolating kind, 4 m away: it appears at its place, its fade cleared.
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 3, 1, vec3{5, 0, 0}); });
  const ModelSlot& s = g->model_slots[3];
  EXPECT_EQ(s.kind, 1u);
  EXPECT_EQ(s.fade_level, 0u);
  expect_vec(s.interp.prev.position, vec3{5, 0, 0});
  // The next frame moves it from there, not from the origin.
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 3, 1, vec3{6, 0, 0}); });
  expect_vec(s.interp.prev.position, vec3{5, 0, 0});
  expect_vec(s.interp.cur.position, vec3{6, 0, 0});
}

TEST(ModelSlots, EffectKindsArePlacedExactly) {
  GamePtr g = blank_game();
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 4, kTracer, vec3{0, 0, 0}); });
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 4, kTracer, vec3{1, 0, 0}); });
  // Not half way at alpha 0.5: exactly where it was submitted.
  expect_vec(g->model_slots[4].interp.prev.position, vec3{1, 0, 0});
  expect_vec(g->model_slots[4].interp.cur.position, vec3{1, 0, 0});
}

TEST(ModelSlots, OppositeQuaternionsDoNotSpin) {
  SlotInterpState st{};
  SlotTransform out;
  const quat a = qy(0.2f);
  const SlotTransform t0{vec3{}, a, vec3{1, 1, 1}};
  slot_interpolate(&out, &st, &t0, 0.0f, 1, 1);
  // The same rotation with every sign flipped: the blend stays on it instead of turning through
  // a full circle (a naive sum would cancel to a zero quaternion at alpha 0.5).
  const SlotTransform t1{vec3{}, qscale(a, -1.0f), vec3{1, 1, 1}};
  slot_interpolate(&out, &st, &t1, 0.5f, 1, 0);
  EXPECT_NEAR(std::fabs(qdot(out.rotation, a)), 1.0f, 1e-6f);
}

TEST(ModelSlots, SegmentsAndBeams) {
  GamePtr g = blank_game();
  const f32 c45 = std::sqrt(0.5f);
  struct Case {
    const char* what;
    u32 beam;
    vec3 a, b;
    u32 drawn;
    vec3 position;
    quat rotation;
    f32 length;
  };
  const Case cases[] = {
      {"segment along +x", 0, vec3{1, 0, 0}, vec3{3, 0, 0}, 1, vec3{2, 0, 0}, quat{0, c45, 0, c45}, 2.0f},
      {"segment shorter than 3 cm", 0, vec3{0, 0, 0}, vec3{0.03f, 0, 0}, 0, {}, {}, 0},
      {"segment just over 3 cm", 0, vec3{0, 0, 0}, vec3{0.032f, 0, 0}, 1, vec3{0.016f, 0, 0}, quat{0, c45, 0, c45},
       0.032f},
      {"segment along -z", 0, vec3{0, 0, 0}, vec3{0, 0, -2}, 1, vec3{0, 0, -1}, quat{0, -1, 0, -4.371139e-8f}, 2.0f},
      {"beam of equal points", 1, vec3{4, 5, 6}, vec3{4, 5, 6}, 1, vec3{4, 5, 6}, kIdentity, 0.0f},
      {"beam along -z", 1, vec3{1, 1, 1}, vec3{1, 1, -2}, 1, vec3{1, 1, 1}, quat{0, -1, 0, -4.371139e-8f}, 3.0f},
      {"beam straight down", 1, vec3{0, 2, 0}, vec3{0, 0, 0}, 1, vec3{0, 2, 0}, quat{c45, 0, 0, c45}, 2.0f},
      {"beam along +z", 1, vec3{0, 0, 0}, vec3{0, 0, 5}, 1, vec3{0, 0, 0}, kIdentity, 5.0f},
  };
  u32 slot = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++slot;
    if (c.beam)
      beam_between(SceneView(g.get()), slot, kTracer, c.a, c.b, 0.3f);
    else
      segment_draw(SceneView(g.get()), slot, kTracer, c.a, c.b, 0.3f);
    const ModelSlot& s = g->model_slots[slot];
    ASSERT_EQ(s.seen, c.drawn);
    if (!c.drawn) continue;
    const SlotTransform& t = s.interp.cur;
    expect_vec(t.position, c.position);
    expect_quat(t.rotation, c.rotation);
    expect_vec(t.scale, vec3{0.3f, 0.3f, c.length});
    // The model's +z lands on the direction.
    if (c.length > 0.0f) expect_vec(qrot(t.rotation, vec3{0, 0, 1}), (c.b - c.a) * (1.0f / length(c.b - c.a)), 1e-5f);
  }
}

TEST(ModelSlots, FadeLevelRoundsHalvesUpAndNeedsMaterials) {
  GamePtr g = blank_game();
  ModelSlot s{};
  occlusion_fade_apply(SceneView(g.get()), &s, 1.0f);
  EXPECT_EQ(s.fade_level, 0u);  // no fade materials yet
  g->occlusion_count = 12;
  const struct {
    f32 fade;
    u32 level;
  } cases[] = {{0.5f / 12.0f, 1}, {0.49f / 12.0f, 0}, {2.5f / 12.0f, 3}, {0.5f, 6}, {1.0f, 12}, {7.0f, 12},
               {-1.0f, 0}, {NAN, 0}};
  for (const auto& c : cases) {
    occlusion_fade_apply(SceneView(g.get()), &s, c.fade);
    EXPECT_EQ(s.fade_level, c.level) << c.fade;
  }
}

TEST(ModelSlots, SwordPoseSmoothingKeepsTheGripsApart) {
  BladePose a{};
  a.grip_rot = kIdentity;
  a.blade_rot = kIdentity;
  a.right_grip = vec3{0, 1, 0};
  a.left_grip = vec3{0, 1, 2};
  a.rest_weight = 1.0f;
  a.length = 8.0f;
  SlotInterpState sa{}, sb{};
  BladePose p = a;
  blade_pose_interpolate(&p, &sa, &sb, 0.5f, 1, 1);
  expect_vec(p.right_grip, a.right_grip);
  expect_vec(p.left_grip, a.left_grip);
  expect_vec(p.dir, vec3{0, 0, 1});
  EXPECT_FLOAT_EQ(p.length, 8.0f);

  // The next tick turns the grip a quarter about y and brings the left hand within 0.5 m: half
  // way, the grip is turned by an eighth and the left hand is pushed back out to 1.05 m.
  BladePose b = a;
  b.grip_rot = qy(0.5f * KS_PI);
  b.right_grip = vec3{0, 1, 0};
  b.left_grip = vec3{0.5f, 1, 0};
  b.length = 6.0f;
  p = b;
  blade_pose_interpolate(&p, &sa, &sb, 0.5f, 1, 0);
  expect_quat(p.grip_rot, qy(0.25f * KS_PI), 1e-5f);
  expect_vec(p.dir, vec3{std::sin(0.25f * KS_PI), 0, std::cos(0.25f * KS_PI)}, 1e-5f);
  EXPECT_FLOAT_EQ(p.length, 7.0f);
  EXPECT_NEAR(length(p.left_grip - p.right_grip), 1.05f, 1e-5f);
}

TEST(ModelSlots, FramePacingCountsMovingFramesOfSlotZero) {
  GamePtr g = blank_game();
  KsTraceSample samples[1];
  const u32* c = g->pacing.counts;
  g->run.pilot_velocity = vec3{3, 9, 4};  // 5 m/s across the ground: not moving
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 0, kFrame, vec3{0, 0, 0}); });
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 0, kFrame, vec3{1, 0, 0}); });
  EXPECT_EQ(c[0], 0u);  // no trace running

  g->trace_samples = samples;
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 0, kFrame, vec3{2, 0, 0}); });
  EXPECT_EQ(c[0], 0u);  // too slow
  g->run.pilot_velocity = vec3{3, 0, 4.1f};
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 0, kFrame, vec3{3, 0, 0}); });
  EXPECT_EQ(c[0], 0u);  // the previous frame did not count
  // Counted frames: a step each (the hip moves, the eye stays), no step (the hip still moves
  // toward the tick with alpha), then two steps with the same hip and a moved eye.
  frame(g.get(), 1, 0.5f, [&] { put(g.get(), 0, kFrame, vec3{4, 0, 0}); });
  frame(g.get(), 0, 0.9f, [&] { put(g.get(), 0, kFrame, vec3{4, 0, 0}); });
  g->step_alpha = 0.9f;
  g->scene_view.camera.pos[0] = 1.0f;
  frame(g.get(), 2, 0.9f, [&] { put(g.get(), 0, kFrame, vec3{4, 0, 0}); });
  EXPECT_EQ(c[0], 3u);  // moving frames
  EXPECT_EQ(c[1], 2u);  // repeated eye
  EXPECT_EQ(c[2], 0u);  // repeated hip
  EXPECT_EQ(c[3], 1u);  // no tick
  EXPECT_EQ(c[4], 1u);  // multi tick
  frame(g.get(), 1, 0.9f, [&] { put(g.get(), 0, kFrame, vec3{4, 0, 0}); });
  EXPECT_EQ(c[2], 1u);  // the hip stood still
  // Off the live screen nothing counts.
  g->run.screen = SCREEN_BOSS_DOWN;
  frame(g.get(), 1, 0.9f, [&] { put(g.get(), 0, kFrame, vec3{5, 0, 0}); });
  EXPECT_EQ(c[0], 4u);
  g->trace_samples = nullptr;
}

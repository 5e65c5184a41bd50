// Study captures: the camera each study places and the flags that change it, the grip audit
// and its mesh lines, the gait pass of the enemy review, the study hunter's scripted pounce and
// the tell light that follows the studied hunter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "dunmorvale/game/harness.h"
#include "dunmorvale/poses/poses.h"
#include "engine/rendering/features/clustered_lights_params.h"
#include "lib/format.h"
#include "lib/log.h"
#include "shell_fixture.h"
#include "scene_fixture.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

// The sink is a plain function with no user pointer, so the lines it collects live in one static
// vector. The capture, LogCapture and the tests all reach it here, which means two captures alive
// at once would share it.
std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Keeps the text alone, without level or source name, since the tests compare whole lines or
// prefixes. It does no filtering of its own; the minimum level set by LogCapture decides what is
// meant to arrive.
void capture(i32, const char*, const char* fmt, FormatArgs args, const char*, i32) {
  char text[256];
  format_buffer(text, sizeof text, fmt, &args);
  log_lines().push_back(text);
}

// Keeps the INFO lines logged while it lives.
struct LogCapture {
  // Both saved values are member initialisers, so they are read before the constructor body
  // installs the new level and sink. Moving them below those calls would save the test's own
  // settings and the destructor would restore nothing.
  i32 saved_level = log_min_level();
  LogSinkFn saved_sink = log_sink();
  LogCapture() {
    // The destructor leaves the collected lines in place, so each capture starts by dropping those
    // of the one before. Without this, the size checks would count lines from an earlier case of
    // the same loop.
    log_lines().clear();
    log_set_min_level(LOG_INFO);
    log_set_sink(capture);
  }
  ~LogCapture() {
    log_set_sink(saved_sink);
    log_set_min_level(saved_level);
  }
  // Returns matching lines in the order they were logged, so a test can check the sequence and
  // ignore unrelated output. The prefix must match at position 0; text found further along a line
  // does not count.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log_lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

// A command line built at run time; restored to empty when it goes.
struct FlagLine {
  // The first entry stands for the program name, as argv[0] does, so the flags begin at index 1.
  std::vector<std::string> args{"dunmorvale"};
  std::vector<char*> argv;
  explicit FlagLine(const std::vector<const char*>& flags) {
    for (const char* f : flags) args.push_back(f);
    // The pointers are collected only after every string has been added. Taking them in the first
    // loop would leave them dangling when the vector grows and moves its strings. Both vectors are
    // members, so the pointers hold for the object's lifetime.
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
  }
  ~FlagLine() { qn_set_command_line(0, nullptr); }
};

vec3 cam_pos(const KsGame* g) { return vec3{g->scene_view.camera.pos[0], g->scene_view.camera.pos[1], g->scene_view.camera.pos[2]}; }

// The tolerance applies to each component on its own, not to the distance between the points.
void expect_near3(vec3 got, vec3 want, f32 tol = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// The camera looks down its local -z.
vec3 cam_forward(const KsGame* g) {
  const quat q{g->scene_view.camera.rot[0], g->scene_view.camera.rot[1], g->scene_view.camera.rot[2], g->scene_view.camera.rot[3]};
  return qrot(q, vec3{0.0f, 0.0f, -1.0f});
}

// A sentinel camera, so that "left alone" can be told from "placed".
void mark_camera(KsGame* g) {
  // Any position and field of view no expected view uses will do here.
  // WideLeavesBossHeadAndModelStudiesAlone compares these exact values, so change them in both
  // places.
  g->scene_view.camera.pos[0] = 111.0f;
  g->scene_view.camera.pos[1] = 222.0f;
  g->scene_view.camera.pos[2] = 333.0f;
  g->scene_view.camera.fov = 17.0f;
  g->scene_view.camera.rot[3] = 1.0f;
}

// Gives the pilot, the boss and the storm head different places, so a camera framing the wrong
// subject misses its expected eye. The quarter turn on the head sends a local offset (x, y, z) to
// (z, y, -x): (24, 6, 42) becomes (42, 6, -24), which added to (5, 30, 0) gives the eye (47, 36,
// -24) in the camera table.
GamePtr study_game(u32 kind) {
  GamePtr g = blank_game();
  g->study_kind = kind;
  g->run.pilot_position = vec3{1.0f, 0.0f, 2.0f};
  g->run.boss_position = vec3{10.0f, 0.0f, 20.0f};
  g->run.boss_fronts.storm_parts[0].position = vec3{5.0f, 30.0f, 0.0f};
  g->run.boss_fronts.storm_parts[0].rotation = quat{0.0f, 0.70710678f, 0.0f, 0.70710678f};  // +90° about y
  mark_camera(g.get());
  return g;
}

// The pilot frame turned away from the world axes, so the yaw-relative views show.
GamePtr pilot_study_game() {
  // GripViewsFollowThePilotFrameYaw and OrbitAroundThePelvis build their expected views from this
  // same state, so the pose they compute matches the one behind the camera.
  GamePtr g = study_game(STUDY_PILOT);
  g->run.pilot_position = vec3{4.0f, 0.0f, -6.0f};
  g->run.pilot_yaw = 0.6f;
  return g;
}

}  // namespace

// Checks the eye, the field of view and the view direction. The target is never read back from the
// game; it is checked through the direction from eye to target, so a wrong target on the same line
// of sight would pass.
TEST(StudyCamera, EachKindFramesItsSubject) {
  struct Case {
    u32 kind;
    std::vector<const char*> flags;
    vec3 target, eye;
    f32 fov;
  };
  // Eye minus target is a base offset scaled by the hunter's kind. The ripper has (7, 2, 10), the
  // stalker 1.24 times that, (8.68, 2.48, 12.4), and the shrieker 1.39 times, (9.73, 2.78, 13.9).
  // Wide ripper: 7 × 1.75 - 3 = 9.25, 2.1 + 2 × 1.75 + 3 = 8.6 and 10 × 1.75 - 143 = -125.5. In
  // the pounce view the stalker's factor is 1.23 instead: 14 × 1.23 - 3 = 14.22.
  const Case cases[] = {
      {1, {}, {1, 6.1f, 2}, {13, 8.2f, 19}, 40},
      {STUDY_RIPPER, {}, {-3, 2.1f, -143}, {4, 4.1f, -133}, 40},
      {STUDY_STALKER, {}, {-3, 2.1f, -143}, {5.68f, 4.58f, -130.6f}, 40},
      {STUDY_MIRE, {}, {-3, 3.2f, -143}, {5.68f, 5.68f, -130.6f}, 40},
      {STUDY_SHRIEKER, {}, {-3, 9.1f, -143}, {6.73f, 11.88f, -129.1f}, 40},  // the shrieker hovers at 7 m
      {STUDY_CHAMPION, {}, {-3, 2.8f, -143}, {6.73f, 5.58f, -129.1f}, 40},
      {STUDY_GUARD, {}, {-3, 3.7f, -143}, {6.73f, 6.48f, -129.1f}, 40},
      {STUDY_BOSS, {}, {10, 11, 20}, {-9, 21, -32}, 40},
      {STUDY_STORM_HEAD, {}, {5, 30, 0}, {47, 36, -24}, 40},  // the head's quarter turn applied to the offset
      {STUDY_BOSS_HIGH, {}, {10, 14, 20}, {-9, 24, -32}, 40},
      {STUDY_AUTOCANNON, {}, {-4, 5, -138.5f}, {1, 7.1f, -135.1f}, 40},
      {STUDY_POD, {}, {-4, 5, -141}, {-1, 6.9f, -137.1f}, 40},
      {STUDY_SWORD, {}, {-4, 5, -137.9f}, {-2, 16, -135.9f}, 40},
      // Wide shots: offset x and z × 1.75, y × 1.75 + 3 (− 6 for the shrieker).
      {STUDY_PILOT, {"--ks-study-wide"}, {1, 6.1f, 2}, {22, 12.775f, 31.75f}, 68},
      {STUDY_RIPPER, {"--ks-study-wide"}, {-3, 2.1f, -143}, {9.25f, 8.6f, -125.5f}, 68},
      {STUDY_SHRIEKER, {"--ks-study-wide"}, {-3, 9.1f, -143}, {14.0275f, 7.965f, -118.675f}, 68},
      // The pounce frames hunter kinds 0 and 1 from a fixed place; other kinds as without it.
      {STUDY_RIPPER, {"--ks-study-pounce"}, {-3, 3, -109.5f}, {11, 6.1f, -103.1f}, 43},
      {STUDY_STALKER, {"--ks-study-pounce"}, {-3, 3, -109.5f}, {14.22f, 6.813f, -101.628f}, 43},
      {STUDY_MIRE, {"--ks-study-pounce"}, {-3, 3.2f, -143}, {5.68f, 5.68f, -130.6f}, 40},
      {STUDY_SHRIEKER, {"--ks-study-pounce"}, {-3, 9.1f, -143}, {6.73f, 11.88f, -129.1f}, 40},
      {STUDY_GUARD, {"--ks-study-pounce"}, {-3, 3.7f, -143}, {6.73f, 6.48f, -129.1f}, 40},
      // The pilot views take no notice of the hunter and boss flags.
      {STUDY_BOSS, {"--ks-study-grip", "--ks-study-orbit", "30"}, {10, 11, 20}, {-9, 21, -32}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " flags " << c.flags.size());
    // The flags must be in place before study_driver runs, and they go back to empty at the end of
    // each pass, so no case sees those of the one before.
    FlagLine f(c.flags);
    GamePtr g = study_game(c.kind);
    study_driver(g.get());
    expect_near3(cam_pos(g.get()), c.eye);
    EXPECT_FLOAT_EQ(g->scene_view.camera.fov, c.fov);
    const vec3 to_target = normalize_or_zero(c.target - c.eye);
    expect_near3(cam_forward(g.get()), to_target, 1e-4f);
  }
}

// The loop counts through the study kinds, so it relies on their values being consecutive from
// STUDY_GUARD to STUDY_SWORD, with those from STUDY_BOSS on being the ones that ignore the wide
// flag.
TEST(StudyCamera, WideLeavesBossHeadAndModelStudiesAlone) {
  for (u32 kind = STUDY_GUARD; kind <= STUDY_SWORD; kind++) {
    SCOPED_TRACE(kind);
    ShellFlags f({"--ks-study-wide"});
    GamePtr g = study_game(kind);
    study_driver(g.get());
    // Exact float comparison is right here: an untouched camera still holds the very values
    // mark_camera wrote, and one changed field is enough to count as placed.
    const bool left_alone = g->scene_view.camera.pos[0] == 111.0f && g->scene_view.camera.pos[1] == 222.0f &&
                            g->scene_view.camera.pos[2] == 333.0f && g->scene_view.camera.fov == 17.0f && g->scene_view.camera.rot[3] == 1.0f;
    // An equality rather than a plain expectation, so the kinds below STUDY_BOSS must also lose
    // the marked camera. Without that half, a wide flag that did nothing at all would pass.
    EXPECT_EQ(left_alone, kind >= STUDY_BOSS);
    // Nothing is submitted either.
    EXPECT_EQ(g->model_slots[17].visible, 0u);
  }
}

// A head whose rotation is all zeros turns the camera offset into a zero vector, so the eye lands
// on the head itself at (5, 30, 0) instead of at an undefined place.
TEST(StudyCamera, HeadWithoutRotationLooksFromTheHead) {
  ShellFlags f({});
  GamePtr g = study_game(STUDY_STORM_HEAD);
  g->run.boss_fronts.storm_parts[0].rotation = quat{0, 0, 0, 0};
  study_driver(g.get());
  expect_near3(cam_pos(g.get()), vec3{5, 30, 0});
}

TEST(StudyCamera, HunterStudyDrawsItsSubject) {
  // The subject stands in the first enemy's body slot with its kind's body model.
  const u32 bodies[] = {30, 31, 143, 17, 38, 39};
  // Runs with the pounce flag set, so it covers a kind the pounce poses as well as kinds that
  // ignore it. The bodies table is indexed by hunter kind, not by study kind.
  for (u32 kind : {STUDY_RIPPER, STUDY_MIRE, STUDY_SHRIEKER, STUDY_GUARD}) {
    SCOPED_TRACE(kind);
    ShellFlags f({"--ks-study-pounce"});
    GamePtr g = study_game(kind);
    g->hunter_count = 32;  // the game's pool: the part blocks start after the body slots
    g->scene_slot_count = 1365 + 32;
    study_driver(g.get());
    const ModelSlot& body = g->model_slots[128];
    ASSERT_TRUE(body.visible);
    // The subject is asked for again from the same game, so the expected model follows the kind
    // the study really chose rather than a second mapping kept in the test.
    KsEnemy subject;
    study_hunter_subject(&subject, g.get());
    EXPECT_EQ(body.kind, bodies[subject.kind]);
  }
  // The counterpart: a boss study has no hunter subject, so the first body slot must stay hidden.
  ShellFlags f({});
  GamePtr g = study_game(STUDY_BOSS);
  study_driver(g.get());
  EXPECT_FALSE(g->model_slots[128].visible);
}

TEST(StudyCamera, ModelStudiesSubmitTheirModels) {
  struct Case {
    u32 kind, model17, model18;
  };
  // A model18 of 0 means the study has no second model. The sword is the one case that fills slot
  // 18 too, so the others also prove that slot is left hidden.
  for (const Case& c : {Case{STUDY_AUTOCANNON, 13, 0}, Case{STUDY_POD, 102, 0}, Case{STUDY_SWORD, 100, 101}}) {
    SCOPED_TRACE(c.kind);
    ShellFlags f({});
    GamePtr g = study_game(c.kind);
    study_driver(g.get());
    const ModelSlot& s17 = g->model_slots[17];
    EXPECT_EQ(s17.visible, 1u);
    EXPECT_EQ(s17.kind, c.model17);
    EXPECT_EQ(g->model_slots[18].visible, c.model18 ? 1u : 0u);
    if (c.model18) {
      EXPECT_EQ(g->model_slots[18].kind, c.model18);
    }
  }
}

// The expected views are built in the pilot's body frame: the pelvis plus the local target, then
// the local offset, each turned by the normalised body rotation. The pose comes from a separate
// game with the same state, so study_driver cannot affect the reference.
TEST(StudyCamera, GripViewsFollowThePilotFrameYaw) {
  GamePtr ref = pilot_study_game();
  MechPose pose;
  mech_base_pose_now(&pose, pilot_pose_reads(ref->run));
  const quat r = qnormalize(pose.body_rot);
  const vec3 p = pose.pelvis;
  struct Case {
    std::vector<const char*> flags;
    vec3 target_local, offset_local;
    f32 fov;
  };
  const Case cases[] = {
      {{"--ks-study-grip"}, {0.1f, 1.53f, 1.32f}, {3.88f, 0.82f, 4.96f}, 44},
      {{"--ks-study-grip", "--ks-study-knuckles"}, {0.24f, 1.42f, 1.75f}, {-2.25f, -1.05f, 3.76f}, 41},
      // Wide with the grip is the grip's own wide view at 44°, not the widened shot.
      {{"--ks-study-grip", "--ks-study-wide"}, {0, 1.2f, 0.46f}, {-7.4f, 2.4f, 7.8f}, 44},
      {{"--ks-study-grip", "--ks-study-wide", "--ks-study-knuckles"}, {0, 1.2f, 0.46f}, {-7.4f, 2.4f, 7.8f}, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.size());
    FlagLine f(c.flags);
    GamePtr g = pilot_study_game();
    study_driver(g.get());
    const vec3 target = p + qrot(r, c.target_local);
    expect_near3(cam_pos(g.get()), target + qrot(r, c.offset_local));
    EXPECT_FLOAT_EQ(g->scene_view.camera.fov, c.fov);
    // The target cancels out of the view direction, leaving the turned offset reversed. This
    // catches a camera that stands in the right place but looks along the unturned axes.
    expect_near3(cam_forward(g.get()), normalize_or_zero(qrot(r, c.offset_local) * -1.0f), 1e-4f);
  }
}

TEST(StudyCamera, OrbitAroundThePelvis) {
  const f32 deg = KS_PI / 180.0f;
  struct Case {
    std::vector<const char*> flags;
    f32 mission_time;
    f32 degrees;  // < 0: no orbit, the plain pilot view
  };
  // The angle is the start plus the step times the whole seconds of mission time. At 5.7 s, 90 +
  // 10 × 5 = 140; at 2.99 s, 350 + 25 × 2 = 400, the same place as 40. Rounding the time instead
  // of cutting it would give 150 and 65.
  const Case cases[] = {
      {{"--ks-study-orbit", "90"}, 5.7f, 90},
      {{"--ks-study-orbit", "90", "--ks-study-step"}, 5.7f, 90},          // a step without value: still
      {{"--ks-study-orbit", "90", "--ks-study-step", "x"}, 5.7f, 90},     // an unparsable step: still
      {{"--ks-study-orbit", "90", "--ks-study-step", "10"}, 5.7f, 140},   // whole seconds only
      {{"--ks-study-orbit", "350", "--ks-study-step", "25"}, 2.99f, 40},  // 400° is a full turn on
      {{"--ks-study-orbit", "0", "--ks-study-wide", "--ks-study-grip"}, 0.0f, 0},  // over grip and wide
      {{"--ks-study-orbit", "abc"}, 5.7f, -1},  // a bad value is as if absent
      {{"--ks-study-orbit"}, 5.7f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags.size() << " flags, " << c.degrees);
    FlagLine f(c.flags);
    GamePtr g = pilot_study_game();
    g->run.mission_time = c.mission_time;
    study_driver(g.get());
    if (c.degrees < 0) {
      // The plain pilot view is the pilot's position plus (12, 8.2, 17) in world axes: 4 + 12 = 16
      // and -6 + 17 = 11. It does not turn with the yaw of 0.6, unlike the orbit and grip views.
      expect_near3(cam_pos(g.get()), vec3{16, 8.2f, 11});
      EXPECT_FLOAT_EQ(g->scene_view.camera.fov, 40.0f);
      continue;
    }
    MechPose pose;
    mech_base_pose_now(&pose, pilot_pose_reads(g->run));
    const quat r = qnormalize(pose.body_rot);
    const vec3 centre = pose.pelvis - vec3{0, 0.8f, 0};
    const f32 th = c.degrees * deg;
    // The eye circles at a radius of 40, held 2.4 above the centre. Zero degrees lies on the
    // body's local +z and 90 on its local +x, so swapping the sine and cosine would pass at 45
    // degrees but fail here.
    expect_near3(cam_pos(g.get()), centre + qrot(r, vec3{40 * sinf(th), 2.4f, 40 * cosf(th)}));
    EXPECT_FLOAT_EQ(g->scene_view.camera.fov, 36.0f);
  }
}

TEST(MeshStudyLog, PointsAndRotationsInTheHipFrame) {
  struct Case {
    const char* name;
    quat hip;
    vec3 offset;  // from the pelvis
    quat rotation;
    const char* line;
  };
  // After the tick and index come three numbers for the point and four for the rotation, each
  // multiplied by 10000 with the fraction dropped: -0.00015 gives -1.5 and is logged as -1. With
  // hip w = 2, a rotation part of 0.1 is logged as 2000 while the point keeps its length. A zero
  // hip must give zeros, not invalid numbers.
  const Case cases[] = {
      {"a point at the pelvis", {0, 0.6f, 0, 0.8f}, {0, 0, 0}, {0, 0, 0, 1}, "KS mesh 77 3 0 0 0 0 -6000 0 8000"},
      // The point is turned by the normalised hip, the rotation by the hip as it is.
      {"unnormalised hip", {0, 0, 0, 2}, {0.5f, -0.00015f, 1.5f}, {0.1f, 0.2f, 0.3f, 0.4f},
       "KS mesh 77 3 5000 -1 15000 2000 4000 6000 8000"},
      {"half turn", {0, 1, 0, 0}, {1, 0, 2}, {0, 1, 0, 0}, "KS mesh 77 3 -10000 0 -20000 0 0 0 10000"},
      {"zero hip", {0, 0, 0, 0}, {3, 4, 5}, {0, 0, 0, 1}, "KS mesh 77 3 0 0 0 0 0 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MechPose pose{};
    // With the pelvis at the origin, adding the offset and subtracting the pelvis again loses
    // nothing to rounding, so the whole line can be compared as text.
    pose.pelvis = vec3{0.0f, 0.0f, 0.0f};
    pose.hip_rot = c.hip;
    LogCapture log;
    mesh_study_log(&pose, 77, 3, pose.pelvis + c.offset, c.rotation);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0], c.line);
  }
  // Away from the origin the pelvis still maps to zero.
  MechPose pose{};
  pose.pelvis = vec3{12.5f, 3.25f, -40.75f};
  pose.hip_rot = qy(0.7f);
  LogCapture log;
  mesh_study_log(&pose, 5, 0, pose.pelvis, pose.hip_rot);
  ASSERT_EQ(log_lines().size(), 1u);
  // Compares the text as far as the three point numbers. The rotation is left out because rounding
  // can put its parts just short of the exact value, and a dropped fraction would then log 9999 in
  // place of 10000.
  EXPECT_EQ(log_lines()[0].substr(0, 18), "KS mesh 5 0 0 0 0 ");
}

TEST(GripAudit, SevenLinesOnlyForAHeldSwordOnStepFrames) {
  struct Case {
    const char* name;
    f32 sword_blend;
    u32 frame_steps;
    u32 kind;
    bool audit_flag;
    u32 lines;
  };
  // Each case after the first two breaks a single condition, so a failure names the check that
  // went wrong. The second case has two steps in its frame and still expects seven lines: the
  // audit runs once per frame, not once per step.
  const Case cases[] = {
      {"held sword", 1.0f, 1, 1, true, 7},
      {"weight just above 0.46", 0.475f, 2, 1, true, 7},
      {"weight just below 0.46", 0.465f, 1, 1, true, 0},
      {"sword away", 0.0f, 1, 1, true, 0},
      {"no step this frame", 1.0f, 0, 1, true, 0},
      {"no audit flag", 1.0f, 1, 1, false, 0},
      {"not the pilot study", 1.0f, 1, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlagLine f(c.audit_flag ? std::vector<const char*>{"--ks-audit-armor"} : std::vector<const char*>{});
    GamePtr g = pilot_study_game();
    g->study_kind = c.kind;
    g->frame_steps = c.frame_steps;
    g->run.motion.sword_blend = c.sword_blend;
    g->run.tick = 4321;
    LogCapture log;
    study_driver(g.get());
    const auto lines = log.starting("KS mesh ");
    ASSERT_EQ(lines.size(), c.lines);
    // The index order in which the lines are written, with 3 before 2. Whatever reads the log by
    // position depends on it, so a reordering should be deliberate.
    const char* order[] = {"0", "1", "3", "2", "4", "5", "6"};
    for (u32 i = 0; i < c.lines; i++) {
      EXPECT_EQ(lines[i].rfind(std::string("KS mesh 4321 ") + order[i] + " ", 0), 0u) << lines[i];
    }
  }
}

TEST(GripAudit, ChestLineIsTheChestInTheHipFrame) {
  GamePtr g = pilot_study_game();
  g->run.motion.sword_blend = 1.0f;
  g->run.tick = 9;
  MechPose pose;
  mech_base_pose_now(&pose, pilot_pose_reads(g->run));
  LogCapture log;
  // Called directly with the run alone, so neither the study kind nor the frame's step count,
  // which live in the game, can play a part. SevenLinesOnlyForAHeldSwordOnStepFrames covers those
  // through study_driver.
  grip_audit(&g->run);
  ASSERT_EQ(log_lines().size(), 7u);
  // The chest sits above the pelvis: a positive local height, and the same words as logging
  // the chest point directly.
  const std::string chest = log_lines()[0];
  // The chest line above is a copy, not a reference, so it survives this clearing. The log is
  // emptied so that the line written next is again at index 0.
  log_lines().clear();
  mesh_study_log(&pose, 9, 0, mech_chest_point(&pose), pose.chest_rot);
  EXPECT_EQ(chest, log_lines()[0]);
  int tick, index, x, y, z;
  ASSERT_EQ(sscanf(chest.c_str(), "KS mesh %d %d %d %d %d", &tick, &index, &x, &y, &z), 5);
  // The logged height is in ten-thousandths, so this asks for a chest more than 0.5 above the
  // pelvis in the hip's frame.
  EXPECT_GT(y, 5000);
}

TEST(GaitReview, SpeedLinesEveryTwelveSteps) {
  // Samples hunter passes as well as boss passes, since both must log at the same rate.
  for (u32 r : {1u, 3u, 7u, 11u, 14u}) {
    SCOPED_TRACE(r);
    ShellFlags f({});
    GamePtr g = blank_game();
    g->run.max_hull = 1000.0f;
    LogCapture log;
    // Steps count from 1 and mission time advances with them at 60 a second. Ending at 25 rather
    // than 24 shows that no extra line follows the second one.
    for (u32 n = 1; n <= 25; n++) {
      g->run.tick = n;
      g->run.mission_time = (f32)n / 60.0f;
      gait_review_step(g.get(), r, n);
    }
    const auto lines = log.starting("Gait ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Gait " + std::to_string(r) + " tick 12 speed ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Gait " + std::to_string(r) + " tick 24 speed ", 0), 0u) << lines[1];
  }
}

TEST(GaitReview, HunterPassStagesTheHunterAndBacksThePilotAway) {
  struct Case {
    u32 r;
    std::vector<const char*> flags;
    f32 y, stand;
    u32 runner;
  };
  const Case cases[] = {
      {1, {}, 0, 6.78f, 0}, {1, {"--ks-runt"}, 0, 6.78f, 1}, {2, {"--ks-runt"}, 0, 6.78f, 0},
      {3, {}, 0, 33, 0},    {4, {}, 15, 21, 0},                {6, {}, 0, 34.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "review " << c.r << " runt " << c.flags.size());
    FlagLine f(c.flags);
    GamePtr g = blank_game();
    // Filling the record with a non-zero pattern makes any field the staging forgets stand out.
    // The checks for a zero champion mark and a zero spawn point would prove little on a cleared
    // record.
    memset(&g->review_hunter, 0xAB, sizeof(KsEnemy));  // left over from an earlier pass
    g->run.mission_time = 1.0f / 60.0f;
    gait_review_step(g.get(), c.r, 1);
    const KsEnemy& h = g->review_hunter;
    EXPECT_EQ(h.kind, c.r - 1);
    EXPECT_EQ(h.runner, c.runner);
    EXPECT_EQ(h.slot, 1u);
    EXPECT_EQ(h.variant, 2u);
    EXPECT_EQ(h.champion_marked, 0u);
    EXPECT_FLOAT_EQ(h.spawn_point.z, 0.0f);
    // The pilot stood c metres ahead of where the hunter was staged.
    expect_near3(g->run.pilot_position, vec3{0, 0, -92 + c.stand});
    // From 2.77 s on the pilot stands 66 m ahead of the hunter's place before the step.
    const vec3 before = h.position;
    // The time jumps from the first step to 3 s, past the 2.77 s mark. The hunter's place is
    // copied first because the step may move the hunter, and the pilot is placed from where it
    // stood before: z + 66.
    g->run.mission_time = 3.0f;
    gait_review_step(g.get(), c.r, 2);
    expect_near3(g->run.pilot_position, vec3{before.x, 0, before.z + 66});
  }
}

TEST(GaitReview, BossPassesStageTheBossOnce) {
  struct Case {
    u32 r, boss_kind, phase, attack_count;
    f32 boss_hull;
  };
  // Passes 7 and 10 expect the same boss kind and hull, so the pass number alone does not tell
  // them apart here. Pass 16 is the one case that starts beyond phase 1.
  const Case cases[] = {{7, 0, 1, 0, 12600}, {10, 0, 1, 0, 12600}, {11, 2, 1, 1, 19000}, {16, 4, 3, 1, 4620}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    ShellFlags f({});
    GamePtr g = blank_game();
    g->run.max_hull = 800.0f;
    g->run.mission_time = 1.0f / 60.0f;
    gait_review_step(g.get(), c.r, 1);
    EXPECT_EQ(g->run.boss_kind, c.boss_kind);
    EXPECT_EQ(g->run.boss_phase, c.phase);
    EXPECT_EQ(g->run.attack.attack_count, c.attack_count);
    EXPECT_NEAR(g->run.attack.boss_hull, c.boss_hull, 1.0f);
    EXPECT_FLOAT_EQ(g->run.hull, 800.0f);
    // The staging is done once: a later step does not restore the hull.
    g->run.attack.boss_hull = 1.0f;
    g->run.mission_time = 2.0f / 60.0f;
    gait_review_step(g.get(), c.r, 2);
    // The hull was set to 1 by hand, so a second staging would lift it back into the thousands. A
    // bound rather than equality leaves room for a small change during the step.
    EXPECT_LT(g->run.attack.boss_hull, 2.0f);
  }
}

TEST(GaitReview, EmpressPassCirclesThePilotAt53Metres) {
  ShellFlags f({});
  GamePtr g = blank_game();
  g->run.max_hull = 800.0f;
  for (u32 n = 1; n <= 200; n++) {
    g->run.mission_time = (f32)n / 60.0f;
    gait_review_step(g.get(), 15, n);
    // The distance is measured from the world origin in the ground plane; height plays no part. It
    // must hold from the first step, so the circling may change the pilot's angle but never the
    // radius.
    const vec3 p = g->run.pilot_position;
    ASSERT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 53.0f, 1e-3f);
  }
  // At t = 200/60 s the circling runs at full rate: c = 1, a = (5.85 − 3.9c)c² + 0.46t.
  const f32 t = 200.0f / 60.0f, c = std::min((t - 1.92f) * 0.74626863f, 1.0f), a = (5.85f - 3.9f * c) * c * c + 0.46f * t;
  // The ramp (3.333 - 1.92) × 0.7463 is about 1.055 and is capped at 1, so a = 1.95 + 1.533 =
  // 3.483. That puts the pilot near (17.8, 0, 49.9).
  expect_near3(g->run.pilot_position, vec3{-53 * sinf(a), 0, -53 * cosf(a)});
}

TEST(PounceTiming, StrikeLandsAtOneAndAHalfSeconds) {
  struct Case {
    u32 kind, variant;
    f32 t;
    f32 windup, attack_time, travel;  // travel: fraction of the lunge covered
  };
  // Recognisable values given to the record beforehand. A case that expects them back asserts that
  // pounce_timing left the field alone, not that it computed this number.
  const f32 kWindup = 0.123f, kAttack = 7.0f;  // untouched values
  // The strike is at t = 1.5. Before it the wind-up is the time left, once that fits the hunter's
  // wind-up length: at 1.2 it is 0.3, while at 0.7 the 0.8 left exceeds a ripper's 0.69 and
  // nothing is written. From the strike on, the attack time is 4 - t: 2.5 at 1.5 and 1.6 at 2.4.
  const Case cases[] = {
      {0, 0, 0.0f, kWindup, kAttack, 0},
      {0, 0, 1.5f, kWindup, 2.5f, 0},
      {0, 0, 1.99f, kWindup, 2.01f, 0.82f},
      {1, 0, 2.4f, kWindup, 1.6f, 0.82f},
      {0, 0, 0.7f, kWindup, kAttack, 0},  // 0.8 s before the strike: longer than the 0.69 s wind-up
      {0, 3, 0.7f, 0.8f, kAttack, 0},     // variant 3 winds up for 0.807 s
      {1, 0, 0.7f, 0.8f, kAttack, 0},     // kind 1 for 0.87 s
      {0, 0, 1.2f, 0.3f, kAttack, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " variant " << c.variant << " t " << c.t);
    KsEnemy h;
    // Study numbers for hunters run two ahead of the hunter kinds, so kind 0 is made with 2.
    study_hunter_make(&h, c.kind + 2);
    h.variant = c.variant;
    h.windup = kWindup;
    h.attack_time = kAttack;
    KsEnemy out;
    memset(&out, 0, sizeof out);
    pounce_timing(&out, &h, c.t);
    const f32 lunge = c.kind == HUNTER_STALKER ? 4.6f : 5.55f;
    // Compares every byte of the two records, so the output must end as a full copy of the posed
    // hunter, including fields this test never names.
    EXPECT_EQ(memcmp(&out, &h, sizeof h), 0);  // the hunter is posed as well
    expect_near3(h.lunge, vec3{0, 0, lunge}, 1e-5f);
    expect_near3(h.target_point, vec3{-3, 0, -103}, 1e-5f);
    // The hunter starts at z = -113 and covers 0.82 of its lunge: a ripper ends at -113 + 0.82 ×
    // 5.55 = -108.449, a stalker at -113 + 0.82 × 4.6 = -109.228.
    EXPECT_NEAR(h.position.z, -113.0f + c.travel * lunge, 1e-3f);
    EXPECT_FLOAT_EQ(h.position.x, -3.0f);
    EXPECT_NEAR(h.windup, c.windup, 1e-5f);
    EXPECT_NEAR(h.attack_time, c.attack_time, 1e-5f);
    EXPECT_NEAR(h.age, 2.0f + c.t, 1e-5f);
  }
}

TEST(PounceTiming, StudyHunterRecords) {
  for (u32 q = 2; q <= 7; q++) {
    KsEnemy h;
    // The non-zero fill shows that study_hunter_make writes the fields it is expected to leave at
    // zero, rather than relying on a cleared record from the caller.
    memset(&h, 0xCD, sizeof h);
    study_hunter_make(&h, q);
    EXPECT_EQ(h.kind, q - 2);
    expect_near3(h.position, vec3{-3, q == 5 ? 7.0f : 0.0f, -143});
    EXPECT_FLOAT_EQ(h.hit_points, 1.0f);
    EXPECT_FLOAT_EQ(h.age, 2.0f);
    EXPECT_EQ(h.variant, 0u);
    EXPECT_FLOAT_EQ(h.windup, 0.0f);
  }
}

namespace {

// The light callbacks are plain functions, so they find their maps through these globals. The
// latest StudyLights constructed owns both maps, and the pointers are good only while it lives;
// keep one alive at a time.
std::map<u64, RendererLocalLightDesc>* g_light_updates;
std::map<u64, u32>* g_light_enabled;
void light_enable(void*, u64 light, u32 on) { (*g_light_enabled)[light] = on; }
void light_update(void*, u64 light, const RendererLocalLightDesc* d) { (*g_light_updates)[light] = *d; }

// Lights 0 and 1 over a two-hunter pool; returns light 0's description (intensity 0 when off).
struct StudyLights {
  std::map<u64, RendererLocalLightDesc> updates;
  std::map<u64, u32> enabled;
  GamePtr g = blank_game();
  KsEnemy pool[2];
  StudyLights() {
    g_light_updates = &updates;
    g_light_enabled = &enabled;
    KsTellLights& tl = g->tell_lights;
    tl.count = 2;
    // The handles 10 and 11 differ from the light indices 0 and 1, so passing an index where a
    // handle belongs shows up as a missing update.
    tl.lights[0] = 10;
    tl.lights[1] = 11;
    tl.set_enabled = light_enable;
    tl.update = light_update;
    g->run.mode = RUN_SIMULATION_1;
    g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
    g->scene_view.camera.pos[0] = -3.0f;
    g->scene_view.camera.pos[2] = -125.0f;
    for (u32 i = 0; i < 2; i++) {
      memset(&pool[i], 0, sizeof(KsEnemy));
      pool[i].hit_points = 40.0f;
      pool[i].kind = HUNTER_CHAMPION;
      // The pool hunters stand well away from the study's place at z = -143 and from the review
      // hunter at z = -120, so a light that changes its subject moves measurably.
      pool[i].position = vec3{2.0f + 3.0f * (f32)i, 0.0f, -130.0f};
    }
  }
  // Clears both maps first, so the answer comes from this one step and never from an earlier call.
  // The subject record is declared here because the step may read it through the returned pointer,
  // so it has to outlive the call.
  RendererLocalLightDesc light(const KsEnemy* first, u32 i = 0) {
    updates.clear();
    enabled.clear();
    const KsEnemy* list[2] = {first, &pool[1]};
    KsEnemy subject;
    tell_lights_step_hunters(g->tell_lights, tell_light_reads(g.get()), list, 2, study_light_subject(g.get(), &subject));
    return updates.count(10 + i) ? updates[10 + i] : RendererLocalLightDesc{};
  }
};

void expect_same_light(const RendererLocalLightDesc& a, const RendererLocalLightDesc& b) {
  auto v = [](const f32 p[3]) { return vec3{p[0], p[1], p[2]}; };
  expect_near3(v(a.position), v(b.position), 1e-4f);
  EXPECT_FLOAT_EQ(a.radius, b.radius);
  EXPECT_NEAR(a.intensity, b.intensity, 1e-2f);
  expect_near3(v(a.color), v(b.color), 1e-6f);
}

}  // namespace

TEST(StudyTellLight, LightZeroFollowsTheStudiedHunter) {
  struct Case {
    const char* name;
    u32 study_kind, review_index;
    bool pounce;
    f32 mission_time;
    u32 review_kind;
  };
  const Case cases[] = {
      {"guard study", 6, 0, false, 1.2f, 0},
      {"hunter study", 2, 0, false, 1.2f, 0},
      {"pounce, wind-up showing", 2, 0, true, 1.2f, 0},
      {"pounce of a kind-1 hunter", 3, 0, true, 1.0f, 0},
      {"pounce ignored for a mire", 4, 0, true, 1.2f, 0},
      {"review running: its hunter", 2, 1, false, 1.2f, 4},
      {"review running, pounce of its hunter", 3, 1, true, 1.2f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlagLine f(c.pounce ? std::vector<const char*>{"--ks-study-pounce"} : std::vector<const char*>{});
    StudyLights l;
    l.g->run.mission_time = c.mission_time;
    l.g->review_index = c.review_index;
    if (c.review_index) {
      KsEnemy& r = l.g->review_hunter;
      memset(&r, 0, sizeof r);
      r.kind = c.review_kind;
      r.hit_points = 500.0f;
      r.position = vec3{1.0f, 0.0f, -120.0f};
      r.call_time = 0.2f;
    }
    // The record light 0 should show, built by hand.
    KsEnemy want;
    // With a review running, its hunter takes precedence over the study's own record. In the
    // review case without a pounce the kind is 4 although the study kind is 2, so taking the wrong
    // source would show.
    if (c.review_index) {
      want = l.g->review_hunter;
    } else {
      study_hunter_make(&want, c.study_kind);
    }
    // The same record is both input and output, so pounce_timing must cope with the two being one.
    // The kind tested is that of the final subject, not the study number, which is why a mire
    // ignores the flag.
    if (c.pounce && want.kind <= HUNTER_STALKER) pounce_timing(&want, &want, c.mission_time);
    // These three readings must come before study_kind is set. With no study active, light 0
    // follows whatever hunter heads the list, so passing the hand-built record there yields the
    // light the study should later produce.
    const RendererLocalLightDesc expected = l.light(&want);
    const RendererLocalLightDesc pool_light = l.light(&l.pool[0]);
    const RendererLocalLightDesc other = l.light(&l.pool[0], 1);

    l.g->study_kind = c.study_kind;
    const RendererLocalLightDesc got = l.light(&l.pool[0]);
    expect_same_light(got, expected);
    EXPECT_GT(got.intensity, 0.0f);
    // Guards against a hollow pass: if the study had no effect and the expected light happened to
    // match the pool hunter's, the comparison above would hold anyway. The light must have moved
    // more than 1 from the pool hunter's.
    const vec3 moved{got.position[0] - pool_light.position[0], got.position[1] - pool_light.position[1],
                     got.position[2] - pool_light.position[2]};
    EXPECT_GT(length(moved), 1.0f);
    // Only light 0 is taken over.
    expect_same_light(l.light(&l.pool[0], 1), other);
  }
}

TEST(StudyTellLight, PounceWindUpShowsAsATell) {
  ShellFlags f({"--ks-study-pounce"});
  StudyLights l;
  l.g->study_kind = STUDY_RIPPER;
  l.g->run.mission_time = 1.25f;  // 0.25 s before the strike: the full tell
  const RendererLocalLightDesc tell = l.light(&l.pool[0]);
  l.g->run.mission_time = 0.2f;  // long before the wind-up
  const RendererLocalLightDesc rest = l.light(&l.pool[0]);
  // w = 1 for kind 0: the tell adds 57500 × 20 × T.
  EXPECT_NEAR(tell.intensity, 245000.0f + 57500.0f * 20.0f, 1.0f);
  // At 0.2 s the strike is still 1.3 s off, longer than a ripper's 0.69 s wind-up, so only the
  // base intensity remains.
  EXPECT_NEAR(rest.intensity, 245000.0f, 1.0f);
}

TEST(StudyTellLight, OtherStudiesAndNoPoolLeaveLightZeroAlone) {
  ShellFlags f({});
  // Values on both sides of the hunter studies, which run from 2 to 7, so an off-by-one at either
  // end of that range would take over the light and fail.
  for (u32 kind : {0u, 1u, 8u, 13u}) {
    SCOPED_TRACE(kind);
    StudyLights l;
    const RendererLocalLightDesc pool_light = l.light(&l.pool[0]);
    l.g->study_kind = kind;
    expect_same_light(l.light(&l.pool[0]), pool_light);
  }
  // Light 0 is a hunter light only while the pool has a first hunter.
  StudyLights l;
  l.g->study_kind = STUDY_RIPPER;
  l.updates.clear();
  l.enabled.clear();
  KsEnemy subject;
  // The study is set and has a subject, yet the hunter list is null with a count of 0. Light 0
  // must then be switched off and receive no update, so the subject alone cannot keep it lit.
  tell_lights_step_hunters(l.g->tell_lights, tell_light_reads(l.g.get()), nullptr, 0, study_light_subject(l.g.get(), &subject));
  EXPECT_EQ(l.enabled[10], 0u);
  EXPECT_TRUE(l.updates.empty());
}

// Input mapping: actions from keys and pads, the menu-held button latch, the aim toggle,
// dead zones, look scales and inversion, hangar targets and the stress harness.
#include <cmath>
#include <gtest/gtest.h>

#include "dunmorvale/saves/controls_record.h"
#include "shell_fixture.h"

namespace {

struct InputRig {
  MainLane lane;  // pointer capture is main-thread work
  GamePtr g = blank_game();
  std::unique_ptr<QnContext> ctx;
  InputRig(u32 screen) {
    controls_defaults(&g->controls);
    g->run.screen = screen;
    ctx = frame_context(g.get(), 1.0f / 60.0f);
  }
  void key(u32 k, bool down, bool pressed = false) {
    g->input.keys[k].down = down;
    g->input.keys[k].pressed = pressed;
  }
  void pad(u32 b, bool down, bool pressed = false) {
    g->input.pads[0].buttons[b].down = down;
    g->input.pads[0].buttons[b].pressed = pressed;
  }
  void release_edges() {
    for (auto& k : g->input.keys) k.pressed = 0;
    for (auto& b : g->input.pads[0].buttons) b.pressed = 0;
  }
  KsControls& c() { return g->run.controls; }
  void frame() { input_update(g.get(), ctx.get()); }
};

// A key event appended to a frame's snapshot as the window would.
void push_key(QnInputSnapshot* snap, i32 key, bool down) {
  QnInputEvent e = {};
  e.kind = down ? QN_INPUT_KEY_DOWN : QN_INPUT_KEY_UP;
  e.key = key;
  input_push_event(snap, &e);
}

}  // namespace

TEST(InputMap, DefaultBindingsDriveTheActions) {
  InputRig r(0);
  r.key(QN_KEY_W, true);
  r.key(QN_KEY_A, true);
  r.key(QN_KEY_SPACE, true, true);
  r.key(QN_KEY_LEFT_SHIFT, true, true);
  r.key(QN_KEY_X, true, true);
  r.pad(QN_PAD_RIGHT_TRIGGER, true, true);
  r.frame();
  EXPECT_EQ(r.c().move_y, 1.0f);
  EXPECT_EQ(r.c().move_x, -1.0f);
  EXPECT_EQ(r.c().lift_held, 1u);
  EXPECT_EQ(r.c().lift_pressed, 1u);
  EXPECT_EQ(r.c().dash_held, 1u);
  EXPECT_EQ(r.c().dash_pressed, 1u);
  EXPECT_EQ(r.c().kick_pressed, 1u);
  EXPECT_EQ(r.c().fire_held, 1u);
  EXPECT_EQ(r.c().fire_pressed, 1u);
  // Presses stay set until consumed; holds follow the keys; movement is rebuilt each frame.
  r.release_edges();
  r.key(QN_KEY_SPACE, false);
  r.key(QN_KEY_W, false);
  r.frame();
  EXPECT_EQ(r.c().lift_pressed, 1u);
  EXPECT_EQ(r.c().lift_held, 0u);
  EXPECT_EQ(r.c().move_y, 0.0f);
}

TEST(InputMap, ButtonHeldFromAMenuIsIgnoredUntilReleased) {
  InputRig r(5);
  r.key(QN_KEY_MOUSE_LEFT, true, true);
  r.pad(QN_PAD_A, true, true);
  r.frame();
  EXPECT_EQ(r.g->confirm_latch, 3u);
  // The run goes live with both still held: neither fires nor lifts.
  r.g->run.screen = SCREEN_LIVE;
  r.release_edges();
  r.frame();
  EXPECT_EQ(r.c().fire_held, 0u);
  EXPECT_EQ(r.c().lift_held, 0u);
  // Released, then pressed again in live play: now they count.
  r.key(QN_KEY_MOUSE_LEFT, false);
  r.pad(QN_PAD_A, false);
  r.frame();
  EXPECT_EQ(r.g->confirm_latch, 0u);
  r.key(QN_KEY_MOUSE_LEFT, true, true);
  r.pad(QN_PAD_A, true, true);
  r.frame();
  EXPECT_EQ(r.c().fire_held, 1u);
  EXPECT_EQ(r.c().lift_held, 1u);
  EXPECT_EQ(r.g->confirm_latch, 0u);
}

TEST(InputMap, AimToggleAndItsForgetting) {
  InputRig r(0);
  r.g->controls.settings[SETTING_AIM_MODE] = 1;
  r.key(QN_KEY_MOUSE_RIGHT, true, true);
  r.frame();
  EXPECT_EQ(r.c().aim, 1u);
  r.release_edges();
  r.key(QN_KEY_MOUSE_RIGHT, false);
  r.frame();
  EXPECT_EQ(r.c().aim, 1u);
  r.key(QN_KEY_MOUSE_RIGHT, true, true);
  r.frame();
  EXPECT_EQ(r.c().aim, 0u);
  r.key(QN_KEY_MOUSE_RIGHT, true, true);
  r.frame();
  EXPECT_EQ(r.c().aim, 1u);
  // Screens 4 to 6 forget the toggle; the paused screen keeps it.
  for (u32 screen : {1u, 4u, 5u, 6u}) {
    r.g->aim_latch = 1;
    r.g->run.screen = screen;
    r.release_edges();
    r.frame();
    EXPECT_EQ(r.g->aim_latch, screen == SCREEN_PAUSED ? 1u : 0u) << screen;
  }
  // HOLD mode clears it at once and follows the button.
  r.g->run.screen = SCREEN_LIVE;
  r.g->aim_latch = 1;
  r.g->controls.settings[SETTING_AIM_MODE] = 0;
  r.key(QN_KEY_MOUSE_RIGHT, false);
  r.frame();
  EXPECT_EQ(r.g->aim_latch, 0u);
  EXPECT_EQ(r.c().aim, 0u);
}

TEST(InputMap, DeadZoneOfTheSticks) {
  struct Row {
    i32 setting;
    f32 stick, want;
  };
  // Setting 15 is a radial dead zone of 0.3; setting 0 passes the stick through.
  const Row rows[] = {{15, 0.29f, 0.0f}, {15, 0.3f, 0.0f}, {15, 0.65f, 0.5f}, {15, 1.0f, 1.0f}, {0, 0.2f, 0.2f}};
  for (const Row& row : rows) {
    InputRig r(0);
    r.g->controls.settings[SETTING_DEAD_ZONE] = row.setting;
    r.g->input.pads[0].left_y = row.stick;
    r.frame();
    EXPECT_NEAR(r.c().move_y, row.want, 1e-5f) << row.setting << " " << row.stick;
  }
  // Off live play the left stick's dead zone is 0.13.
  InputRig r(6);
  r.g->input.pads[0].left_x = 0.12f;
  r.frame();
  EXPECT_EQ(r.c().move_x, 0.0f);
}

TEST(InputMap, LookScalesAndInversion) {
  for (u32 screen : {0u, 6u}) {
    InputRig r(screen);
    r.g->controls.settings[SETTING_INVERT_LOOK] = 1;
    r.key(QN_KEY_UP, true);
    r.key(QN_KEY_RIGHT, true);
    r.frame();
    const f32 dt = 1.0f / 60.0f;
    // Inversion applies to live play only.
    EXPECT_NEAR(r.c().look_pitch, screen == SCREEN_LIVE ? -1.8f * dt : 1.8f * dt, 1e-7f) << screen;
    // The hangar ignores the arrow yaw.
    EXPECT_NEAR(r.c().look_yaw, screen == SCREEN_LIVE ? 2.6f * dt : 0.0f, 1e-7f) << screen;
  }
  // Stick look in live play: setting 15 gives a scale of 1.0.
  InputRig r(0);
  r.g->input.pads[0].right_x = 1.0f;
  r.frame();
  EXPECT_NEAR(r.c().look_yaw, 1.0f * 2.6f / 60.0f, 1e-6f);
}

TEST(InputMap, StressFiresAndVentsWhenHot) {
  InputRig r(0);
  r.g->run.stress = 1;
  r.key(QN_KEY_W, true);
  r.key(QN_KEY_SPACE, true, true);
  r.g->run.heat = 89.0f;
  r.frame();
  EXPECT_EQ(r.c().fire_held, 1u);
  EXPECT_EQ(r.c().vent_pressed, 0u);
  EXPECT_EQ(r.c().move_y, 0.0f);
  EXPECT_EQ(r.c().lift_pressed, 0u);
  r.g->run.heat = 89.5f;
  r.frame();
  EXPECT_EQ(r.c().vent_pressed, 1u);
}

TEST(InputMap, PauseConfirmAndMenuScreens) {
  InputRig r(0);
  r.key(QN_KEY_ESCAPE, true, true);
  r.frame();
  EXPECT_EQ(r.c().pause_request, 1u);
  // Focus lost in live play asks for the pause too.
  InputRig lost(0);
  lost.ctx->input.clear_all = 1;
  lost.frame();
  EXPECT_EQ(lost.c().pause_request, 1u);
  // Menu screens take the menu path only: no movement or look is mapped.
  InputRig menu(4);
  menu.key(QN_KEY_W, true);
  menu.key(QN_KEY_ENTER, true, true);
  menu.key(QN_KEY_M, true, true);
  menu.frame();
  EXPECT_EQ(menu.c().move_y, 0.0f);
  EXPECT_EQ(menu.c().confirm_pressed, 0u);
  EXPECT_EQ(menu.g->menu_input.screen, SCREEN_DEFEAT);  // the run-screen menu took the frame
  EXPECT_EQ(menu.g->settings.open, 0u);  // the settings screen does not open over a run screen
}

TEST(InputMap, HangarKeysAndPointerTargets) {
  InputRig r(6);
  r.key(QN_KEY_K, true, true);
  r.key(QN_KEY_Z, true, true);
  r.key(QN_KEY_TAB, true, true);
  r.key(QN_KEY_D, true);
  r.frame();
  EXPECT_EQ(r.c().directives_request, 1u);
  EXPECT_EQ(r.c().frame_request, 1u);
  EXPECT_EQ(r.c().secondary_pressed, 1u);
  EXPECT_EQ(r.c().move_x, 1.0f);
  // The directives board at 1280 x 720 (scale 1): the third card and the fifth set cell.
  InputRig b(6);
  b.g->run.overlays.directives_open = 1;
  b.g->input.pointer_x = 640.0f + 190.0f + 10.0f;
  b.g->input.pointer_y = 360.0f - 207.0f + 5.0f;
  b.key(QN_KEY_MOUSE_LEFT, true, true);
  b.frame();
  EXPECT_EQ(b.c().option_pick, 3u);
  b.c().option_pick = 0;
  b.g->input.pointer_x = 640.0f + 291.0f + 33.0f * 4.0f;  // left edge is inside
  b.g->input.pointer_y = 360.0f - 277.0f;
  b.frame();
  EXPECT_EQ(b.c().set_pick, 5u);
  EXPECT_EQ(b.c().option_pick, 0u);
  // Twice the window: the reference space scales with it.
  b.ctx->width = 2560;
  b.ctx->height = 1440;
  b.c().set_pick = 0;
  b.g->input.pointer_x *= 2.0f;
  b.g->input.pointer_y *= 2.0f;
  b.frame();
  EXPECT_EQ(b.c().set_pick, 5u);
}

TEST(InputMap, PointerTestsNeedAViewport) {
  GamePtr g = blank_game();
  g->input.pointer_x = 10.0f;
  g->input.pointer_y = 10.0f;
  g->viewport_width = 1280;
  g->viewport_height = 720;
  EXPECT_EQ(input_pointer_in_rect(g.get(), 0, 0, 20, 20), 1u);
  EXPECT_EQ(input_pointer_in_rect(g.get(), 10, 10, 1, 1), 1u);
  EXPECT_EQ(input_pointer_in_rect(g.get(), 0, 0, 10, 10), 0u);
  g->viewport_width = 0;
  EXPECT_EQ(input_pointer_in_rect(g.get(), 0, 0, 20, 20), 0u);
  EXPECT_EQ(point_in_rect(5, 5, 0, 0, 5, 6), 0u);
  EXPECT_EQ(point_in_rect(4.99f, 5, 0, 0, 5, 6), 1u);
}

// A tap that goes down and up between two frames, late in a slow frame whose snapshot typing
// has already filled, reaches the pilot's controls as a press.
TEST(InputMap, ATapBetweenTwoFramesIsAPress) {
  InputRig r(0);
  QnInputSnapshot snap = {};
  for (u32 i = 0; i < QN_INPUT_MAX_EVENTS; i++) {
    QnInputEvent c = {};
    c.kind = QN_INPUT_CHAR;
    c.codepoint = 'w';
    input_push_event(&snap, &c);
  }
  push_key(&snap, QN_KEY_SPACE, true);
  push_key(&snap, QN_KEY_SPACE, false);
  input_apply_events(&r.g->input, &snap, 1.0f);
  r.frame();
  EXPECT_EQ(r.c().lift_pressed, 1u);
  QnInputSnapshot empty = {};
  input_apply_events(&r.g->input, &empty, 2.0f);
  r.frame();
  EXPECT_EQ(r.c().lift_held, 0u) << "the key is up by the next frame";
}

// The refit opens while the fire button is held with the cursor captured, and the button's
// release never reaches the window once the cursor is let go: the refit still arms and takes
// a choice.
TEST(InputMap, TheRefitArmsAfterTheCaptureEndsWithAButtonHeld) {
  InputRig r(SCREEN_LIVE);
  r.g->frame_dt = 1.0f / 60.0f;
  auto feed = [&](i32 key, bool down) {
    QnInputSnapshot snap = {};
    if (key >= 0) push_key(&snap, key, down);
    input_apply_events(&r.g->input, &snap, 0.0f);
    r.frame();
  };
  feed(QN_KEY_MOUSE_RIGHT, true);
  feed(QN_KEY_MOUSE_LEFT, true);
  r.g->pointer_capture.captured = 1;  // live play holds the cursor
  feed(-1, false);
  r.g->run.screen = SCREEN_RANK_UP;
  feed(-1, false);
  EXPECT_EQ(r.g->pointer_capture.ended, 1u);
  EXPECT_EQ(r.g->menu_input.needs_release, 1u);
  for (int i = 0; i < 40; i++) feed(-1, false);
  EXPECT_EQ(r.g->menu_input.needs_release, 0u) << "the menu still waits for a release";
  EXPECT_EQ(r.g->menu_input.armed, 1u);
  EXPECT_EQ(r.g->input.keys[QN_KEY_MOUSE_LEFT].down, 0u);
  feed(QN_KEY_2, true);
  EXPECT_EQ(r.c().option_pick, 2u) << "the refit takes a choice";
}

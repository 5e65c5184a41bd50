// The settings screen: its table of values, the input as frames of key edges, the graphics
// apply against a recording target, and the controls file left alone until something changes.
#include <gtest/gtest.h>

#include "dunmorvale/hud/settings.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "dunmorvale/saves/controls_record.h"
#include "test_records_fixture.h"
#include "game_views.h"

namespace {

// A game on the hangar at 1280 x 720 with default controls; one call of frame() is one frame of
// the settings input with the key edges set before it.
struct SettingsRig {
  GamePtr g = blank_game();
  explicit SettingsRig(u32 screen = SCREEN_HANGAR) {
    controls_default_record(&g->controls);
    for (u32 i = 0; i < 5; i++) g->pending_video[i] = g->controls.settings[13 + i];
    mix_record_defaults(&g->director.mix);
    g->run.screen = screen;
    g->viewport_width = 1280;
    g->viewport_height = 720;
  }
  QnPadInput* pad() { return &g->input.pads[0]; }
  void hold(u32 k, bool down) { g->input.keys[k].down = down; }
  // A tap: pressed this frame, up again after it.
  void press(u32 k) {
    g->input.keys[k].down = 1;
    g->input.keys[k].pressed = 1;
    taps.push_back(k);
  }
  std::vector<u32> taps;
  void release(u32 k) {
    g->input.keys[k].down = 0;
    g->input.keys[k].released = 1;
  }
  void pad_press(u32 b) {
    pad()->buttons[b].down = 1;
    pad()->buttons[b].pressed = 1;
  }
  void pointer(f32 x, f32 y) {
    g->input.pointer_dx = x - g->input.pointer_x;
    g->input.pointer_dy = y - g->input.pointer_y;
    g->input.pointer_x = x;
    g->input.pointer_y = y;
  }
  void click(f32 x, f32 y) {
    pointer(x, y);
    press(QN_KEY_MOUSE_LEFT);
  }
  u32 frame(f32 dt = 1.0f / 60.0f) {
    const u32 r = settings_input_step(settings_input_reads(g.get()), settings_writes(g.get()), pad(), dt, 0);
    for (auto& k : g->input.keys) k.pressed = k.released = 0;
    for (u32 k : taps) g->input.keys[k].down = 0;
    taps.clear();
    for (auto& b : pad()->buttons) {
      b.pressed = b.released = 0;
      b.down = 0;
    }
    g->input.keys[QN_KEY_MOUSE_LEFT].down = 0;
    g->input.pointer_dx = g->input.pointer_dy = 0.0f;
    g->input.scroll_y = 0.0f;
    return r;
  }
  // Opens the screen with M and moves to a tab with Tab presses.
  void open(u32 tab = 0) {
    press(QN_KEY_M);
    frame();
    release(QN_KEY_M);
    frame();
    for (u32 i = 0; i < tab; i++) {
      press(QN_KEY_TAB);
      frame();
    }
  }
  SettingsState& s() { return g->settings; }
  i32* set() { return g->controls.settings; }
  // The panel's left edge on the hangar and its vertical centre.
  f32 X() const { return 0.055f * 1280.0f; }
  f32 Y() const { return 360.0f; }
};

std::string value_text(u32 tab, u32 row, i32 v) {
  char buffer[64];
  const u64 n = settings_value_text(buffer, sizeof buffer, tab, row, v);
  return std::string(buffer, n);
}

// The cell a row of the game's current tab edits, and the status line, as the screen takes them.
i32* row_value(KsGame* g, u32 row) {
  return settings_row_value(g->settings.tab, row, &g->director.mix, g->controls.settings, g->pending_video);
}

// The graphics apply against a target with the game's keys.
void apply_quality(KsGame* g, const QualityTarget* t) {
  quality_apply_to(g->controls, g->fixed_144, &g->video_key, &g->display_key, &g->limiter_deadline, t);
}

SettingsStatus status(KsGame* g, u32 pad) {
  return settings_status(g->settings, g->controls_save_failed || g->director.mix_save_failed,
                         video_settings_pending(g->controls, g->pending_video), pad);
}

}  // namespace

TEST(SettingsModel, ValueTextsNamesAndTheRowMap) {
  struct Case {
    u32 tab, row;
    i32 value;
    const char* text;
  };
  const Case cases[] = {
      {SETTINGS_TAB_PILOT, 0, 0, "25%"},      {SETTINGS_TAB_PILOT, 0, 35, "200%"},
      {SETTINGS_TAB_PILOT, 4, 15, "30%"},     {SETTINGS_TAB_DISPLAY, 5, 40, "95 DEG"},
      {SETTINGS_TAB_DISPLAY, 1, 0, "50%"},    {SETTINGS_TAB_DISPLAY, 1, 50, "100%"},
      {SETTINGS_TAB_PILOT, 6, 0, "NORMAL"},   {SETTINGS_TAB_PILOT, 6, 2, "STORY"},
      {SETTINGS_TAB_PILOT, 3, 1, "TOGGLE"},   {SETTINGS_TAB_PILOT, 3, 0, "HOLD"},
      {SETTINGS_TAB_DISPLAY, 0, 1, "MEDIUM"}, {SETTINGS_TAB_DISPLAY, 4, 4, "UNLIMITED"},
      {SETTINGS_TAB_SOUND, 0, 16, "80%"},     {SETTINGS_TAB_SOUND, 3, 1, "ON"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.tab, c.row, c.value), c.text) << c.tab << "/" << c.row;

  EXPECT_STREQ(setting_name(12), "Minimal HUD");
  EXPECT_STREQ(setting_name(18), "Minimal HUD");
  EXPECT_STREQ(setting_name(19), "Campaign difficulty");
  EXPECT_STREQ(setting_value_name(13, 3), "ULTRA");
  EXPECT_STREQ(setting_value_name(13, 7), "ULTRA");
  EXPECT_STREQ(setting_value_name(15, 1), "BORDERLESS");
  EXPECT_STREQ(setting_value_name(16, 0), "OFF");
  EXPECT_STREQ(setting_value_name(17, 2), "144 FPS");
  EXPECT_STREQ(setting_value_name(3, 0), "60 FPS");  // any other setting: the frame-limit names

  // (tab, row) -> setting, and the cell a row edits.
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_SOUND, 0), -1);
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_PILOT, 6), 19);
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_PILOT, 5), 5);
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_DISPLAY, 4), 17);
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_DISPLAY, 5), 6);
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_DISPLAY, 11), 12);
  EXPECT_EQ(settings_row_setting(SETTINGS_TAB_GAMEPAD, 0), 4);
  SettingsRig r;
  KsGame* g = r.g.get();
  g->settings.tab = SETTINGS_TAB_SOUND;
  EXPECT_EQ((void*)row_value(g, 1), (void*)&g->director.mix.effects);
  EXPECT_EQ((void*)row_value(g, 3), (void*)&g->director.mix.night);
  EXPECT_EQ((void*)row_value(g, 9), (void*)&g->director.mix.music);
  g->settings.tab = SETTINGS_TAB_PILOT;
  EXPECT_EQ(row_value(g, 6), &g->controls.settings[19]);
  g->settings.tab = SETTINGS_TAB_DISPLAY;
  EXPECT_EQ(row_value(g, 2), &g->pending_video[2]);
  EXPECT_EQ(row_value(g, 5), &g->controls.settings[6]);
  g->settings.tab = SETTINGS_TAB_GAMEPAD;
  EXPECT_EQ(row_value(g, 1), &g->controls.settings[5]);
}

TEST(SettingsModel, ScrollThumbsAndStatusOrder) {
  const struct {
    u32 tab;
    f32 thumb, step;
  } thumbs[] = {{SETTINGS_TAB_DISPLAY, 205.91667f, 29.416668f},
                {SETTINGS_TAB_KEYS, 145.35294f, 20.764706f},
                {SETTINGS_TAB_GAMEPAD, 190.07693f, 27.153847f}};
  for (auto& t : thumbs) {
    const SettingsScroll s = settings_scroll(settings_tab_rows(t.tab));
    EXPECT_FLOAT_EQ(s.thumb, t.thumb) << t.tab;
    EXPECT_FLOAT_EQ(s.step, t.step) << t.tab;
  }
  EXPECT_EQ(settings_scroll(settings_tab_rows(SETTINGS_TAB_PILOT)).thumb, 0.0f);

  // Every status condition at once, then each taken away in turn: the order is fixed.
  SettingsRig r;
  KsGame* g = r.g.get();
  g->settings.tab = SETTINGS_TAB_DISPLAY;
  g->controls_save_failed = 1;
  g->settings.awaiting_binding = 1;
  g->settings.reserved_input = 1;
  g->settings.reset_armed = 1;
  g->pending_video[0] = 0;
  g->settings.applied_notice = 0.5f;
  EXPECT_STREQ(status(g, 0).text, "Save failed. Changes apply to this session only.");
  g->controls_save_failed = 0;
  g->director.mix_save_failed = 1;
  EXPECT_STREQ(status(g, 0).text, "Save failed. Changes apply to this session only.");
  g->director.mix_save_failed = 0;
  EXPECT_STREQ(status(g, 0).text, "Reserved input. Try another button, or cancel.");
  g->settings.reserved_input = 0;
  EXPECT_STREQ(status(g, 0).text, "Esc or Start cancels. A shared button swaps both actions.");
  g->settings.awaiting_binding = 0;
  EXPECT_STREQ(status(g, 0).text, "Press reset again to restore this tab only.");
  g->settings.reset_armed = 0;
  EXPECT_STREQ(status(g, 0).text, "Video changes pending. Apply in Display or go back to discard.");
  g->pending_video[0] = g->controls.settings[13];
  EXPECT_STREQ(status(g, 0).text, "Changes applied.");
  g->settings.applied_notice = 0.0f;
  g->settings.row = 1;
  EXPECT_STREQ(status(g, 0).text, "3D resolution relative to the window. HUD stays native.");
  g->settings.tab = SETTINGS_TAB_KEYS;
  EXPECT_STREQ(status(g, 1).text, "D-pad selects. A changes a binding. Shared buttons swap.");
}

TEST(SettingsInput, RebindingSwapsRefusesReservedKeysAndCancels) {
  SettingsRig r;
  r.open(SETTINGS_TAB_KEYS);
  ASSERT_EQ(r.s().tab, (u32)SETTINGS_TAB_KEYS);
  const u32 fire_key = r.g->controls.keys[ACTION_FIRE], dash_key = r.g->controls.keys[ACTION_DASH];
  // Down to FIRE (row 4) and Enter.
  for (u32 i = 0; i < 4; i++) {
    r.press(QN_KEY_DOWN);
    r.frame();
    r.release(QN_KEY_DOWN);
    r.frame();
  }
  ASSERT_EQ(r.s().row, (u32)ACTION_FIRE);
  r.press(QN_KEY_ENTER);
  r.frame();
  ASSERT_EQ(r.s().awaiting_binding, 1u);
  // An arrow cannot be bound: refused, and the wait goes on.
  r.press(QN_KEY_UP);
  r.frame();
  EXPECT_EQ(r.s().reserved_input, 1u);
  EXPECT_EQ(r.s().awaiting_binding, 1u);
  EXPECT_STREQ(status(r.g.get(), 0).text, "Reserved input. Try another button, or cancel.");
  EXPECT_EQ(r.g->controls.keys[ACTION_FIRE], fire_key);
  // Escape cancels without a change.
  r.press(QN_KEY_ESCAPE);
  r.frame();
  EXPECT_EQ(r.s().awaiting_binding, 0u);
  EXPECT_EQ(r.s().open, 1u);
  EXPECT_EQ(r.g->controls.keys[ACTION_FIRE], fire_key);
  // DASH's key for FIRE: the two swap.
  r.press(QN_KEY_ENTER);
  r.frame();
  r.press(dash_key);
  r.frame();
  EXPECT_EQ(r.s().awaiting_binding, 0u);
  EXPECT_EQ(r.g->controls.keys[ACTION_FIRE], dash_key);
  EXPECT_EQ(r.g->controls.keys[ACTION_DASH], fire_key);
  EXPECT_EQ(controls_bindings_valid(&r.g->controls.key_count), 1u);
}

// A step on a SOUND row sets that row's channel of the live mix record and leaves the others.
TEST(SettingsInput, SoundRowsSetTheirOwnMixChannel) {
  MixRecord defaults{};
  mix_record_defaults(&defaults);
  struct Case {
    u32 row;
    u32 channel;
    u32 level;  // after one LEFT (the night compressor toggles)
  } cases[] = {{0, MIX_CHANNEL_MUSIC, 15}, {1, MIX_CHANNEL_EFFECTS, 19}, {2, MIX_CHANNEL_VOICES, 17},
               {3, MIX_CHANNEL_NIGHT, 1}};
  for (const Case& k : cases) {
    SettingsRig r;
    r.open();
    for (u32 i = 0; i < k.row; i++) {
      r.press(QN_KEY_DOWN);
      r.frame();
      r.frame();
    }
    ASSERT_EQ(r.s().row, k.row);
    r.press(QN_KEY_LEFT);
    r.frame();
    for (u32 c = 0; c < MIX_CHANNEL_COUNT; c++)
      EXPECT_EQ(mix_level(&r.g->director.mix, c), c == k.channel ? k.level : mix_level(&defaults, c))
          << "row " << k.row << " channel " << c;
    EXPECT_EQ(r.g->save_request, 1u) << "row " << k.row;
  }
}

TEST(SettingsInput, HeldDownRepeatsAtTheRepeatTimesAndWraps) {
  SettingsRig r;
  r.open(SETTINGS_TAB_KEYS);
  r.hold(QN_KEY_DOWN, true);
  std::vector<f32> steps;
  u32 row = r.s().row;
  const f32 dt = 1.0f / 60.0f;
  for (u32 f = 0; f < 180; f++) {
    r.hold(QN_KEY_DOWN, true);
    r.frame(dt);
    if (r.s().row != row) steps.push_back((f32)f * dt);
    row = r.s().row;
  }
  ASSERT_GE(steps.size(), 4u);
  EXPECT_FLOAT_EQ(steps[0], 0.0f);
  // 0.36 s and then every 0.088 s, each rounded up to the next frame of 1/60 s.
  EXPECT_NEAR(steps[1], 0.36f, dt + 1e-4f);
  for (size_t i = 2; i < steps.size(); i++) EXPECT_NEAR(steps[i] - steps[i - 1], 0.088f, dt) << i;
  // 17 rows: the 18th step is back on row 0, with the scroll following the row.
  ASSERT_GE(steps.size(), 18u);
  EXPECT_EQ(r.s().row, (u32)(steps.size() % 17));
  EXPECT_LE(r.s().scroll, r.s().row);
  EXPECT_LT(r.s().row, r.s().scroll + 7);
}

TEST(SettingsInput, TabsResetDifficultyAndPendingVideo) {
  SettingsRig r;
  r.open(SETTINGS_TAB_GAMEPAD);
  ASSERT_EQ(r.s().tab, (u32)SETTINGS_TAB_GAMEPAD);
  r.pad_press(QN_PAD_RIGHT_SHOULDER);
  r.frame();
  EXPECT_EQ(r.s().tab, (u32)SETTINGS_TAB_SOUND);
  r.pad_press(QN_PAD_LEFT_SHOULDER);
  r.frame();
  EXPECT_EQ(r.s().tab, (u32)SETTINGS_TAB_GAMEPAD);
  r.hold(QN_KEY_LEFT_SHIFT, true);
  r.press(QN_KEY_TAB);
  r.frame();
  r.hold(QN_KEY_LEFT_SHIFT, false);
  EXPECT_EQ(r.s().tab, (u32)SETTINGS_TAB_KEYS);

  // PILOT: the reset needs two presses, and a row move between them disarms it.
  r.s().tab = SETTINGS_TAB_PILOT;
  r.set()[0] = 30;
  r.press(QN_KEY_BACKSPACE);
  r.frame();
  EXPECT_EQ(r.s().reset_armed, 1u);
  r.press(QN_KEY_DOWN);
  r.frame();
  r.release(QN_KEY_DOWN);
  r.frame();
  EXPECT_EQ(r.s().reset_armed, 0u);
  r.press(QN_KEY_BACKSPACE);
  r.frame();
  EXPECT_EQ(r.set()[0], 30);
  r.press(QN_KEY_BACKSPACE);
  r.frame();
  EXPECT_EQ(r.set()[0], 15);
  EXPECT_EQ(r.s().reset_armed, 0u);

  // Difficulty (PILOT row 6) wraps both ways: Right from 2, a click left of X + 360 from 0.
  r.s().row = 6;
  r.s().scroll = 0;
  r.set()[19] = 2;
  r.press(QN_KEY_RIGHT);
  r.frame();
  r.release(QN_KEY_RIGHT);
  r.frame();
  EXPECT_EQ(r.set()[19], 0);
  r.click(r.X() + 300, r.Y() - 169 + 51 * 6 + 20);
  r.frame();
  EXPECT_EQ(r.set()[19], 2);
  EXPECT_EQ(r.g->run.difficulty, 0u);  // copied every frame, before the change
  r.frame();
  EXPECT_EQ(r.g->run.difficulty, 2u);

  // DISPLAY on a tall display: the reset's pending render scale is 25.
  r.g->hi_res_display = 1;
  r.s().tab = SETTINGS_TAB_DISPLAY;
  r.s().row = 0;
  r.press(QN_KEY_BACKSPACE);
  r.frame();
  r.press(QN_KEY_BACKSPACE);
  r.frame();
  EXPECT_EQ(r.g->pending_video[1], 25);
  EXPECT_EQ(r.set()[14], 50);  // the live value waits for the apply

  // Closing throws the pending values away.
  r.press(QN_KEY_ESCAPE);
  r.frame();
  EXPECT_EQ(r.s().open, 0u);
  EXPECT_EQ(r.g->pending_video[1], 50);
}

TEST(SettingsInput, ApplyVideoOnlyWhenPendingBehindTheVeil) {
  ShellFlags flags({"--offscreen"});
  SettingsRig r;
  r.open(SETTINGS_TAB_DISPLAY);
  // Nothing pending: F does nothing.
  r.press(QN_KEY_F);
  r.frame();
  EXPECT_EQ(r.s().apply_pending, 0u);
  EXPECT_EQ(r.g->video_key, 0u);
  // Graphics quality HIGH -> ULTRA on the pending copy; the live value waits.
  r.press(QN_KEY_RIGHT);
  r.frame();
  r.release(QN_KEY_RIGHT);
  r.frame();
  EXPECT_EQ(r.g->pending_video[0], 3);
  EXPECT_EQ(r.set()[13], 2);
  EXPECT_EQ(video_settings_pending(r.g->controls, r.g->pending_video), 1u);
  r.press(QN_KEY_F);
  r.frame();
  ASSERT_EQ(r.s().apply_pending, 1u);
  // The veil darkens in 0.12 s; the apply happens in the first frame that starts fully dark.
  u32 frames = 0;
  while (r.s().apply_pending && frames < 30) {
    r.frame(1.0f / 60.0f);
    frames++;
  }
  EXPECT_EQ(frames, 9u);  // 8 frames of 1/60 s to reach 1, then the apply
  EXPECT_EQ(r.set()[13], 3);
  EXPECT_EQ(r.g->video_key, 50u * 4u + 3u + 1u);
  EXPECT_FLOAT_EQ(r.s().apply_progress, 1.6f);
  EXPECT_FLOAT_EQ(r.s().applied_notice, 1.2f);
  // The veil lifts in 1.6 / 6.25 s with dt capped at 0.04 s.
  frames = 0;
  while (r.s().apply_progress > 0.0f && frames < 30) {
    EXPECT_EQ(r.frame(0.1f), 1u);
    frames++;
  }
  EXPECT_EQ(frames, 7u);
}

TEST(SettingsInput, QuitDialogStayAndQuit) {
  // The child runs the test again from the start: threads that earlier tests of the process left
  // behind do not exist in a forked child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SettingsRig r;
  r.s().quit_open = 1;
  const f32 M = 640, N = 360;
  r.press(QN_KEY_RIGHT);
  EXPECT_EQ(r.frame(), 1u);
  EXPECT_EQ(r.s().quit_choice, 1u);
  r.press(QN_KEY_UP);
  r.frame();
  EXPECT_EQ(r.s().quit_choice, 0u);
  // A click over STAY closes the dialog.
  r.click(M - 200, N + 50);
  r.frame();
  EXPECT_EQ(r.s().quit_open, 0u);
  EXPECT_EQ(qn_quit_requested(), 0u);
  // Enter on QUIT ends the program (in a child process: the quit request cannot be taken back).
  r.s().quit_open = 1;
  r.press(QN_KEY_DOWN);
  r.frame();
  r.press(QN_KEY_ENTER);
  EXPECT_EXIT(
      {
        r.frame();
        std::exit(qn_quit_requested() ? 3 : 0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(SettingsInput, OnlyTheHangarMenusAndThePauseScreenOpenIt) {
  for (u32 screen : {0u, 1u, 6u}) {
    SettingsRig r(screen);
    r.press(QN_KEY_M);
    EXPECT_EQ(r.frame(), screen != SCREEN_LIVE ? 1u : 0u) << screen;
    EXPECT_EQ(r.s().open, screen != SCREEN_LIVE ? 1u : 0u) << screen;
  }
  SettingsRig bay;
  bay.g->run.overlays.mech_bay_open = 1;
  bay.press(QN_KEY_M);
  EXPECT_EQ(bay.frame(), 0u);
}

namespace {

// A target that records every call; the renderer starts at HIGH, atlas 2048, scale 1.
struct Recorder {
  u32 quality = 2, atlas = 2048, fullscreen = 0, ssr = 1, vsync = 0, samples = 1, refuse_samples = 0;
  f32 scale = 1.0f, rate = -1.0f;
  std::vector<std::string> calls;
  QualityTarget target() {
    QualityTarget t{};
    t.user = this;
    t.get_quality = [](void* u) { return ((Recorder*)u)->quality; };
    t.set_quality = [](void* u, u32 q) {
      ((Recorder*)u)->quality = q;
      ((Recorder*)u)->calls.push_back("quality " + std::to_string(q));
    };
    t.get_atlas_size = [](void* u) { return ((Recorder*)u)->atlas; };
    t.set_atlas_size = [](void* u, u32 a) {
      ((Recorder*)u)->atlas = a;
      ((Recorder*)u)->calls.push_back("atlas " + std::to_string(a));
    };
    t.set_cached_cascades = [](void* u, u32 m) { ((Recorder*)u)->calls.push_back("cascades " + std::to_string(m)); };
    t.set_ssr = [](void* u, u32 on) {
      ((Recorder*)u)->ssr = on;
      ((Recorder*)u)->calls.push_back("ssr " + std::to_string(on));
    };
    t.get_render_scale = [](void* u) { return ((Recorder*)u)->scale; };
    t.set_render_scale = [](void* u, f32 s) {
      ((Recorder*)u)->scale = s;
      ((Recorder*)u)->calls.push_back("scale " + std::to_string((int)std::lround(s * 100)));
    };
    t.is_fullscreen = [](void* u) { return ((Recorder*)u)->fullscreen; };
    t.set_fullscreen = [](void* u, u32 on) {
      ((Recorder*)u)->fullscreen = on;
      ((Recorder*)u)->calls.push_back("fullscreen " + std::to_string(on));
    };
    t.set_vsync = [](void* u, u32 on) { ((Recorder*)u)->calls.push_back("vsync " + std::to_string(on)); };
    t.set_frame_rate = [](void* u, f32 r) {
      ((Recorder*)u)->rate = r;
      ((Recorder*)u)->calls.push_back("rate " + std::to_string((int)r));
    };
    t.get_sample_count = [](void* u) { return ((Recorder*)u)->samples; };
    t.set_sample_count = [](void* u, u32 n) {
      Recorder* rec = (Recorder*)u;
      rec->calls.push_back("samples " + std::to_string(n));
      if (rec->refuse_samples) return 0u;
      rec->samples = n;
      return 1u;
    };
    return t;
  }
  std::string take() {
    std::string s;
    for (auto& c : calls) s += c + ";";
    calls.clear();
    return s;
  }
};

}  // namespace

TEST(QualityApply, FirstCallAppliesEverythingOnceAndThenOnlyWhatChanged) {
  ShellFlags flags({});
  SettingsRig r;
  Recorder rec;
  const QualityTarget t = rec.target();
  r.set()[15] = 1;
  r.g->limiter_deadline = 77;
  const std::string log = logged([&] { apply_quality(r.g.get(), &t); });
  EXPECT_EQ(rec.take(), "cascades 15;ssr 1;fullscreen 1;vsync 0;rate 0;");
  EXPECT_EQ(r.g->limiter_deadline, 0u);
  EXPECT_NE(log.find("KS video HIGH shadow 2048 render 100 percent"), std::string::npos) << log;
  // A repeat does nothing and logs nothing.
  EXPECT_EQ(logged([&] { apply_quality(r.g.get(), &t); }).find("KS video"), std::string::npos);
  EXPECT_EQ(rec.take(), "");

  // MEDIUM, then LOW: the atlas goes to 768 and the reflections off.
  r.set()[13] = 1;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "quality 1;atlas 1024;cascades 15;ssr 1;");
  r.set()[13] = 0;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "quality 0;atlas 768;cascades 15;ssr 0;");
  // HIGH -> ULTRA: only the quality level (the atlas stays 2048).
  r.set()[13] = 2;
  apply_quality(r.g.get(), &t);
  rec.take();
  r.set()[13] = 3;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "quality 3;cascades 15;ssr 1;");
  // Render scale 0 -> 0.5; a renderer already within 0.001 of the target is left alone.
  r.set()[14] = 0;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "cascades 15;ssr 1;scale 50;");
  r.set()[14] = 25;
  rec.scale = 0.7505f;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "cascades 15;ssr 1;");
  // Frame limit 2 passes 144; only the display group runs.
  r.set()[17] = 2;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "vsync 0;rate 144;");
}

// With --ks-msaa the apply asks the renderer's switch for the look's 4 samples; a refusal keeps
// the count in use and says so.
TEST(QualityApply, TheLooksSampleCountGoesThroughTheSwitch) {
  ShellFlags flags({"--ks-msaa"});
  for (u32 refuse : {0u, 1u}) {
    SettingsRig r;
    Recorder rec;
    rec.refuse_samples = refuse;
    const QualityTarget t = rec.target();
    const std::string log = logged([&] { apply_quality(r.g.get(), &t); });
    EXPECT_NE(rec.take().find("samples 4;"), std::string::npos) << refuse;
    EXPECT_EQ(rec.samples, refuse ? 1u : 4u);
    EXPECT_EQ(log.find("KS video: 4 samples refused, staying at 1") != std::string::npos, refuse != 0) << log;
    apply_quality(r.g.get(), &t);
    EXPECT_EQ(rec.take(), "");  // only a video change asks again
  }
}

TEST(QualityApply, OffscreenRunsNeverTouchTheDisplayUnlessTheFixedRateTest) {
  ShellFlags flags({"--offscreen"});
  SettingsRig r;
  Recorder rec;
  const QualityTarget t = rec.target();
  r.set()[15] = 1;
  apply_quality(r.g.get(), &t);
  EXPECT_EQ(rec.take(), "cascades 15;ssr 1;");
  EXPECT_EQ(r.g->display_key, 0u);
  SettingsRig fixed;
  fixed.g->fixed_144 = 1;
  fixed.set()[15] = 1;
  fixed.set()[17] = 2;
  apply_quality(fixed.g.get(), &t);
  EXPECT_EQ(rec.take(), "cascades 15;ssr 1;vsync 0;rate 144;");  // never the fullscreen switch
}

TEST(QualityApply, WithoutARendererOnlyTheKeyIsKept) {
  ShellFlags flags({"--offscreen"});
  SettingsRig r;
  QualityTarget none{};
  const std::string log = logged([&] { apply_quality(r.g.get(), &none); });
  EXPECT_EQ(log.find("KS video"), std::string::npos);
  EXPECT_EQ(r.g->video_key, 50u * 4u + 2u + 1u);
}

TEST(SettingsFile, DamagedControlsStayUntouchedUntilAChange) {
  RecordsGame g;
  ControlsRecord bad;
  controls_default_record(&bad);
  bad.check ^= 0x5a5a5a5au;
  write_bytes(g.profile + ".controls", &bad, sizeof bad);
  const std::vector<u8> before = read_bytes(g.profile + ".controls");
  const std::string log = logged([&] { game_controls_load(g.get(), 0); });
  size_t warns = 0;
  for (size_t at = log.find("KS invalid controls, using defaults"); at != std::string::npos;
       at = log.find("KS invalid controls, using defaults", at + 1))
    warns++;
  EXPECT_EQ(warns, 1u) << log;
  g->run.screen = SCREEN_HANGAR;
  g->viewport_width = 1280;
  g->viewport_height = 720;
  QnPadInput pad{};
  auto frame = [&](u32 key) {
    g->input.keys[key].down = g->input.keys[key].pressed = 1;
    settings_input_step(settings_input_reads(g.get()), settings_writes(g.get()), &pad, 1.0f / 60.0f, 0);
    g->input.keys[key].down = g->input.keys[key].pressed = 0;
    settings_input_step(settings_input_reads(g.get()), settings_writes(g.get()), &pad, 1.0f / 60.0f, 0);
  };
  // Open, move between tabs, close: no write.
  frame(QN_KEY_M);
  ASSERT_EQ(g->settings.open, 1u);
  frame(QN_KEY_TAB);
  frame(QN_KEY_ESCAPE);
  ASSERT_EQ(g->settings.open, 0u);
  EXPECT_EQ(read_bytes(g.profile + ".controls"), before);
  // Tab, then Right raises Mouse sensitivity: written once, with a valid check word.
  frame(QN_KEY_M);
  frame(QN_KEY_TAB);
  frame(QN_KEY_RIGHT);
  const std::vector<u8> after = read_bytes(g.profile + ".controls");
  ASSERT_EQ(after.size(), 240u);
  ControlsRecord written;
  std::memcpy(&written, after.data(), sizeof written);
  EXPECT_EQ(written.settings[0], 16);
  EXPECT_EQ(controls_record_valid(&written), 1u);
}

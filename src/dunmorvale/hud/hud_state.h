// What the menus and the settings screen keep between frames.
#pragma once

#include "base/base.h"

// The press gate and state of the run-screen menus.
struct KsMenuInput {
  u32 screen;
  u32 screen_key;
  u32 sub_mode;
  u32 hold_kind;  // 0 none, 1 LSHIFT, 2 pad B, 3 left mouse button over the continue area
  f32 cooldown;
  f32 hold_time;
  u32 armed;
  u32 consumed;
  u32 stick_latched;
  u32 drag_rotate;
  u32 needs_release;
};

// The settings screen and the quit dialog (the dirty flag is the game's save request).
struct SettingsState {
  f32 apply_progress;  // the apply veil's opacity, 0..1.6 (above 1: fully black)
  u32 apply_pending;
  u32 tab;
  u32 row;
  u32 scroll;
  u32 open;
  u32 awaiting_binding;
  u32 reserved_input;
  u32 reset_armed;
  u32 dragging;
  u32 quit_open;
  f32 repeat_timer;
  f32 applied_notice;  // seconds "Changes applied." still shows
  i32 last_direction;  // +-2 vertical, +-1 horizontal, 0 none
  u32 quit_choice;     // 0 STAY, 1 QUIT
};

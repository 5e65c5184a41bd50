// What the menus and the settings screen keep between frames.
#pragma once

#include "base/base.h"

// KsMenuInput::hold_kind: what holds the continue button of a result screen.
enum MenuHold : u32 {
  HOLD_NONE = 0,
  HOLD_SHIFT = 1,  // LSHIFT
  HOLD_PAD_B = 2,
  HOLD_MOUSE = 3,  // the left mouse button over the continue area
};

// KsMenuInput::sub_mode: the result screen's own layout.
enum ResultLayout : u32 {
  RESULT_COMMON = 0,
  RESULT_HOMECOMING = 1,       // the campaign's homecoming, before its continue button shows
  RESULT_HOMECOMING_DONE = 2,  // and after
  RESULT_REGENT_CAMPAIGN = 3,
  RESULT_RAID_CINEMATIC = 4,
};

// The list menu shown (menu_type, list_menu_kind).
enum ListMenu : u32 {
  LIST_MENU_NONE = 0,
  LIST_MENU_HANGAR = 1,  // the hangar's main menu
  LIST_MENU_SPECIAL_OPERATIONS = 2,
  LIST_MENU_LOADOUT = 3,
  LIST_MENU_PAUSE = 4,
};

// The press gate and state of the run-screen menus.
struct KsMenuInput {
  u32 screen;
  u32 screen_key;
  u32 sub_mode;  // ResultLayout
  u32 hold_kind;  // MenuHold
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

// Menu input: the press gate of the run-screen menus, their choices, and the hangar and pause
// list menus.
#pragma once

#include "dunmorvale/hud/hud_state.h"

#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/hud_records.h"
#include "dunmorvale/modes/modes_records.h"

struct MenuLayout {
  f32 x, y, w, h;
  u32 count;
};

// Clears the menu state off the menu screens and re-arms the gate when the screen, its
// sub-mode or the pilot rank changes.
// controls: the run's controls record, cleared when the gate re-arms.
void menu_input_reset(KsMenuInput* menu, KsControls* controls, u32 screen, u32 mode, u32 rank,
                      const KsModeFlow& modes);
// 1 when the menu may act this frame. bindings: the controls record's binding block.
u32 menu_input_gate(KsMenuInput* menu, const u32* bindings, const QnInputState* in, const QnPadInput* pad, f32 dt,
                    u32 force, u32 over_continue);
// What the run-screen and list menus read: the frame's keys and pointer over the viewport, the
// controls record's binding block, and the run's screen, mode, rank and the groups the screens
// ask about.
struct MenuReads {
  const QnInputState& input;
  u32 viewport_width;
  u32 viewport_height;
  const u32* bindings;
  u32 screen;
  u32 mode;
  u32 rank;
  u32 xp;
  u32 boss_kind;
  const KsProgress& progress;
  const KsModeFlow& modes;
  const KsOverlays& overlays;
  const ProfileRecord& profile;
};
// What the menus write: their press gate, the run's controls, the list menus' selection and
// state, the settings screen and quit dialog they open, and the interface cues they play.
struct MenuWrites {
  KsMenuInput& menu_input;
  KsControls& controls;
  KsListMenus& lists;
  SettingsState& settings;
  KsSound& sound;
};
// The run screens' menu input of one frame (pad: the active pad; force: every press is dropped
// and the gate re-arms).
void menu_screen_input(const MenuReads& in, const QnPadInput* pad, f32 dt, u32 force, const MenuWrites& out);
// The hangar and pause list menus' input of one frame: 1 when the special operations row toggles
// Survival's fire mode, which the caller then flips.
u32 menu_list_input(const MenuReads& in, const QnPadInput* pad, f32 dt, const MenuWrites& out);
// The pad the last pad input came from.
const QnPadInput* menu_active_pad(const QnInputState& input);
// The list menu shown: 0 none, 1 hangar main menu, 2 special operations, 3 loadout, 4 pause.
u32 menu_type(u32 screen, const KsOverlays& overlays, u32 submenu_open);
// The list menus' rows in reference units: left, top, row width, row height and item count.
MenuLayout menu_button_rect(u32 kind, const ProfileRecord& profile, u32 mode, f32 width, f32 height);


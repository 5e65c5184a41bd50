// Menu input: the press gate of the run-screen menus, their choices, and the hangar and pause
// list menus.
#pragma once

#include "dunmorvale/hud/hud_state.h"

#include "dunmorvale/hud/hud_game.h"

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
void menu_screen_input(HudGame* game, const QnPadInput* pad, f32 dt, u32 force);
void menu_list_input(HudGame* game, const QnPadInput* pad, f32 dt);
// The same with the frame's active pad and dt, as the frame driver calls them.
void menu_screen_input(HudGame* game, u32 force);
void menu_list_input(HudGame* game, f32 dt);
// The list menu shown: 0 none, 1 hangar main menu, 2 special operations, 3 loadout, 4 pause.
u32 menu_type(u32 screen, const KsOverlays& overlays, u32 submenu_open);
// The list menus' rows in reference units: left, top, row width, row height and item count.
MenuLayout menu_button_rect(u32 kind, const ProfileRecord& profile, u32 mode, f32 width, f32 height);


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
void menu_input_reset(KsMenuInput* menu, KsRun* run);
// 1 when the menu may act this frame. bindings: the controls record's binding block.
u32 menu_input_gate(KsMenuInput* menu, const u32* bindings, const QnInputState* in, const QnPadInput* pad, f32 dt,
                    u32 force, u32 over_continue);
void menu_screen_input(HudGame* game, const QnPadInput* pad, f32 dt, u32 force);
void menu_list_input(HudGame* game, const QnPadInput* pad, f32 dt);
// The same with the frame's active pad and dt, as the frame driver calls them.
void menu_input_reset(HudGame* game);
void menu_screen_input(HudGame* game, u32 force);
void menu_list_input(HudGame* game, f32 dt);
// The list menu shown: 0 none, 1 hangar main menu, 2 special operations, 3 loadout, 4 pause.
u32 menu_type(const HudGame* game);
// The list menus' rows in reference units: left, top, row width, row height and item count.
MenuLayout menu_button_rect(u32 kind, const KsRun* run, f32 width, f32 height);

u32 menu_selection(const HudGame* game);
u32 menu_consumed(const HudGame* game);


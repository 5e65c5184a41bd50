// What the HUD and its menus keep between frames in the driver's record: the list menus'
// selection and latches, the debrief and homecoming screens' intro clock and the location name's
// state. The HUD writes it; the driver holds it in its own record and hands it on to the readers.
#pragma once

#include "base/base.h"

// The hangar and pause list menus (ListMenu names the list).
struct KsListMenus {
  u32 menu_selection;    // the row selected
  u32 list_menu_kind;    // the list the selection was made on: another one starts at its first row
  u32 submenu_open;      // the hangar shows the special operations
  u32 list_stick_latch;  // the pad's stick has stepped once and waits to come back
  u32 pointer_active;    // the pointer moved or clicked last: the hints name the click
  f32 selection_age;     // seconds since the selection last changed
};

// The debrief and homecoming screens' intro clock: a marker other than -1 restarts the tick count
// at the next draw; key is the screen it was last restarted for.
struct KsScreenIntro {
  i32 marker;
  u32 ticks;
  u32 key;
};

struct KsHudRecord {
  KsListMenus lists;
  KsScreenIntro intro;
  // The location name's shown id, last tick seen and change tick.
  u32 location[3];
};

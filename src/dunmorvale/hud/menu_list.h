// The hangar's title block, the list menus and the hangar views that carry them.
#pragma once

#include "dunmorvale/hud/hud.h"

struct HudScreenReads;
struct HudScreenWrites;

// The names the menus show, computed once per frame from the frame's view.
struct MenuNames {
  const char* frame;      // mech name
  const char* call_sign;
  const char* kit;        // the kit's weapon name
  const char* primary;
  const char* system;
  const char* simulation;  // the mode label
  u32 lance;               // the Beam Rifle with both beam upgrades
  u32 barrage;             // missiles above level 1 with the barrage upgrade
};

MenuNames menu_names(const HudView& v);
// The title block with its top-left near (x, y); t: the animation time in seconds.
void hangar_title(HudContext* c, f32 x, f32 y, f32 t);
// The rows of the menu shown; returns the row pitch (the rows' pitch of menu type 0 without rows).
f32 menu_list(const HudScreenReads& in, HudContext* c, u32 pad, const MenuNames& names);
// The command deck or the mech bay over the hangar scene; the deck clears the location name and
// answers the update prompt.
void hangar_view(const HudScreenReads& in, const HudScreenWrites& out, HudContext* c, u32 pad, const MenuNames& names);

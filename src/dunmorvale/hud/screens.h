// The hangar and end-of-sortie screens drawn over the game: the directives board, the field
// refit, the research board, the route and reward screen, the debrief and the homecoming, and the
// atlas widgets that show one cell of an interface sheet.
#pragma once

#include "dunmorvale/hud/hud.h"

struct HudScreenReads;
struct TextureSlot;

// ---- atlas widgets ------------------------------------------------------------------------------
// Each takes the game's four interface sheets (null: none) and draws nothing while its sheet has
// no texture. directive_card, route_card and crew_portrait advance the counter when they draw;
// module_icon takes its index from the caller.

// Card art c (0..2) in the box (x, y, 330, 200), reference units.
void directive_card(const TextureSlot* sheets, HudContext* c, f32 x, f32 y, u32 card);
// Module d's art in the box (x, y, w, h) in pixels; refuses d >= 22 and empty boxes.
void module_icon(const TextureSlot* sheets, HudContext* c, f32 x, f32 y, f32 w, f32 h, u32 module, u32 index);
// Boss picture d (0..2) in the box (x, y, width, 0.5625 width), reference units.
void route_card(const TextureSlot* sheets, HudContext* c, f32 x, f32 y, f32 width, u32 picture);
// Crew member m's face in the square (x, y, size), reference units, at the given opacity;
// 1 when it drew.
u32 crew_portrait(const TextureSlot* sheets, HudContext* c, u32 member, f32 x, f32 y, f32 size, f32 opacity);

// ---- texts ----------------------------------------------------------------------------------------

// A directive set's name; "Standard campaign" for 0 and anything above 7.
const char* modifier_set_name(u32 mask);

struct ModuleText {
  const char* name;
  const char* line1;
  const char* line2;
};
// What a module's texts read of the run: the mode, the kit, the storm and swarm cores and the
// module levels.
struct ModuleReads {
  u32 mode;
  u32 kit;
  u32 storm_core;
  u32 swarm_core;
  const u32* module_levels;  // MODULE_COUNT of them
};
ModuleText module_description(const ModuleReads& run, u32 module);
// The highest level a refit card shows pips for.
u32 module_pips(u32 module);
// The salvage a refit skip pays: 15 with the salvage amplifier's share (its level) and the
// carried tenths.
u32 refit_skip_salvage(u32 salvage_level, u32 research_carry);
// The research an extraction banks after `boss` with `run_research` collected this sortie.
u32 route_extract_research(u32 boss, u32 run_research);
// n x total rounded half away from zero (totals are never negative).
u32 counted(u32 total, f32 n);

// ---- screens ----------------------------------------------------------------------------------------

void directives_screen(const HudScreenReads& in, HudContext* c, u32 pad);
void refit_screen(const HudScreenReads& in, HudContext* c, u32 pad);
void research_board(const HudScreenReads& in, HudContext* c, u32 pad);
void route_reward_screen(const HudScreenReads& in, HudContext* c, u32 pad);
// The debrief and homecoming intro clock: restarted when the marker is set, then advanced by the
// frame's simulation ticks while below 90. Returns the count.
u32 screen_intro_clock(i32* marker, u32* ticks, u32 steps);
// What the debrief shows of the finished sortie: the screen (lost on the defeat screen), the
// seed, the totals that count up, the directive set, the research gained and held, what the
// boss left, and the intro clock's ticks.
struct DebriefReads {
  u32 screen;
  u32 seed;
  u32 kills;
  u32 run_research;
  u32 reversal_count;
  u32 directive_set;
  u32 research_gain;
  u32 research;
  u32 boss_kind;
  u32 storm_core;
  u32 swarm_core;
  u32 kit;
  u32 intro_ticks;
};
void debrief_screen(const DebriefReads& d, HudContext* c, u32 pad);
// The homecoming's letterbox bar height at homecoming tick u.
f32 homecoming_bar(f32 W, f32 H, u32 u);
// intro_ticks: the intro clock the panel after the cinematic counts up with.
void homecoming_screen(const HudScreenReads& in, u32 intro_ticks, HudContext* c, HudView* v, u32 pad);

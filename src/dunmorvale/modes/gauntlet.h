// The Gauntlet: three bosses back to back on one running clock with one of three kits, the
// board where the kit is chosen, the start of each leg and the frame's result pose.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/modes_records.h"

// Loadout `kit` (0..2) is unlocked: enough research and the Behemoth beaten.
u32 kit_unlocked(const ProfileRecord& profile, u32 kit);
// The board's kit of this frame: the kit picked by its number (option 1..3), else the one the
// cycle steps to (by one, either way, wrapping over the three).
void gauntlet_board_pick(KsGauntlet* gauntlet, u32 option_pick, i32 cycle_step);
// Places the frame in its result pose (the arms' and the head's bow, and the pitch); called every
// frame of the result screen. 1 at the screen's first call (clock 0), when the caller stills the
// frame: no kick, swing, piston, landing or recoil left over.
u32 gauntlet_result_pose(KsKillResults* results, f32* pilot_pitch, f32 hangar_clock);
// Fades the leg's title card once a tick while it shows: it lowers on its own from about two
// seconds after the stage start, and at once by 0.19 for any action or stick input in the
// frame's controls. Called by the pilot's locomotion.
void gauntlet_card_fade(KsKillResults* results, const KsControls& controls, u32 tick, u32 stage_tick);


// The starts of the run modes. Each rebuilds the whole run (the run's start) and then places what
// its mode begins with, so they are the driver's.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/ks_run.h"

// Starts the Hollow Regent fight: the duel alone (flag 0, mode 10) or the campaign's Regent
// stage (flag nonzero).
void regent_campaign_start(KsRun* run, u32 campaign);
void loadout_start(KsRun* run, u32 mode, u32 screen);
// Restores the campaign run on the result screen and places the frame for the debrief.
void homecoming_start(KsRun* run);
// Starts a raid with the given Sunbreak selection.
void raid_start(KsRun* run, u32 sunbreak);
// Starts round 1 of a fresh Survival run (next_round 0) or the next round of the current run (1).
void survival_run_start(KsRun* run, u32 seed, u32 next_round);
// The hangar's Gauntlet board: the first call opens it; later calls move the cursor, close it or
// start the first leg.
void gauntlet_board_step(KsRun* run);
// Starts a Gauntlet leg with `record` installed. From the route screen between legs the leg the
// run has reached continues on the same clock; from anywhere else the Gauntlet starts at its
// first leg.
void gauntlet_leg_start(KsRun* run, const KsGauntlet* record);
// Resumes the campaign from the checkpoint the profile record holds.
void checkpoint_resume(KsRun* run, const ProfileRecord* record);

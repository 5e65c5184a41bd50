// The run modes' starts from the hangar and the flow of every screen that is not the live
// sortie: hangar, pause, rank-up offer, campaign route, defeat and result screens.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Starts the Hollow Regent fight: the duel alone (flag 0, mode 10) or the campaign's Regent
// stage (flag nonzero).
void regent_campaign_start(KsRun* run, u32 campaign);

// What the flow starts in the other modes (their own files hold them).
void raid_start(KsRun* run, u32 wave);
void gauntlet_leg_start(KsRun* run, const KsGauntlet* record);
void homecoming_start(KsRun* run);
void homecoming_debrief_step(KsRun* run);
void survival_fit_all(KsRun* run);

void mode_flow(KsRun* run);
void loadout_start(KsRun* run, u32 mode, u32 screen);

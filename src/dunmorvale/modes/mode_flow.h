// The run modes' starts from the hangar and the flow of every screen that is not the live
// sortie: hangar, pause, rank-up offer, campaign route, defeat and result screens.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Starts the Hollow Regent fight: the duel alone (flag 0, mode 10) or the campaign's Regent
// stage (flag nonzero).
void regent_campaign_start(KsRun* run, u32 campaign);

void mode_flow(KsRun* run);
void loadout_start(KsRun* run, u32 mode, u32 screen);

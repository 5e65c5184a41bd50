// The flow of every screen that is not the live sortie: hangar, pause, rank-up offer, campaign
// route, defeat and result screens. The driver's: it starts and ends the sorties of every mode.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/game/ks_run.h"

void mode_flow(KsRun* run);

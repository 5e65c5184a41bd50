// The Hollow Regent duel's result in the mode-results pass: the end of the run, the duel's last
// event point, the campaign's reward and the result line.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/ks_run.h"

// 1 when the duel is over (screen 4 or 5 set); engaged is whether the Regent has entered.
u32 regent_duel_result(KsRun* run, u32 engaged);

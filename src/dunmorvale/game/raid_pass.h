// The raid's pickup passes (raid_pass.cpp).
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/ks_run.h"

// One tick of the pickup pass: opens, holds, misses or secures it, and ends the raid when the
// hull is gone.
void raid_pass_step(KsRun* run);

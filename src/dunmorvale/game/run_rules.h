// The run record's reset and start, and the profile's capture of the run: whole-run operations of
// the driver. The kit switch and the boost maximum they use are the modes' (modes/run_rules.h).
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/ks_run.h"

void run_reset(KsRun* run, u32 seed);
void run_start(KsRun* run, const ProfileRecord* profile, u32 screen);
void profile_capture_run(KsRun* run);

// The run record's reset and start, the kit switch and the boost maximum they share with the
// hangar.
#pragma once

#include "dunmorvale/data/ks_records.h"

void run_reset(KsRun* run, u32 seed);
void run_start(KsRun* run, const ProfileRecord* profile, u32 screen);
f32 pilot_max_boost(u32 frame_class, const u32 module_levels[MODULE_COUNT]);
void kit_switch(KsRun* run, u32 kit);

void profile_capture_run(KsRun* run);

// The kit switch and the boost maximum, shared by the run's start, the hangar and the rewards.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/modes_records.h"

f32 pilot_max_boost(u32 frame_class, const u32 module_levels[MODULE_COUNT]);
// Switches to an owned kit: the run's and the profile's kit, and the hull maximum with the hull
// scaled to it.
void kit_switch(ProfileRecord* profile, u32* run_kit, f32* max_hull, f32* hull, u32 kit);
// The style rank one step up for a new kind of action landed; returns the rank before it.
u32 style_rank_raise(KsSurvivalScore* scoring);
// The style rank lapses to none once its window has run out.
void style_rank_clear(KsSurvivalScore* scoring);

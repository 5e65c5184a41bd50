// The run modes' input records, filled from the run's owners' fields. The driver and the tests
// hand them to the modes' steps, which never see the whole run.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/caches.h"
#include "dunmorvale/modes/convoy.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/modes/homecoming.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/sound/sound_records.h"

CacheReads cache_reads(const KsRun& run);
ConvoyEscort convoy_escort(const KsRun& run);
ConvoyStepReads convoy_step_reads(const KsRun& run);
// Hands the convoy words a convoy step returned to the sound director's cues.
void convoy_cues_apply(KsSoundCues& cues, const ConvoyCues& convoy);
TalonReads talon_reads(const KsRun& run);
OfferReads offer_reads(const KsRun& run);
RefitReads refit_reads(const KsRun& run);
RewardReads reward_reads(const KsRun& run);
RewardWrites reward_writes(KsRun& run);
SurvivalDirectorReads survival_director_reads(const KsRun& run);
// A pack spawn starts from the hive's serial; what it hands back goes to the hive at once.
PackHive pack_hive(const KsHive& hive);
void pack_hive_apply(KsHive& hive, const PackHive& pack);
// The frame's pose on the result screen: the mode's pose, and at the screen's first call the
// frame stilled in its owners' groups.
void gauntlet_result_frame(KsRun* run);
// The homecoming debrief's pose script for the run's homecoming tick, with the frame's values it
// returns handed to the sword's, the motion's and the gun's groups.
void homecoming_debrief_frame(KsRun* run);

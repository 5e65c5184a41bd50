// The run modes' input records, filled from the run's owners' fields. The driver and the tests
// hand them to the modes' steps, which never see the whole run.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/caches.h"
#include "dunmorvale/modes/convoy.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/modes/talon.h"

CacheReads cache_reads(const KsRun& run);
ConvoyEscort convoy_escort(const KsRun& run);
ConvoyStepReads convoy_step_reads(const KsRun& run);
TalonReads talon_reads(const KsRun& run);
OfferReads offer_reads(const KsRun& run);
RefitReads refit_reads(const KsRun& run);
RewardReads reward_reads(const KsRun& run);
RewardWrites reward_writes(KsRun& run);
SurvivalDirectorReads survival_director_reads(const KsRun& run);

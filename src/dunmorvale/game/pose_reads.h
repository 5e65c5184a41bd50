// The poses' input records and the boss's body, filled from the run's owners' fields. The pilot's
// and the boss's pose records and the boss's body are built in the poses' and the fight's
// transitional headers while steps in the weapons' and bosses' folders still call them.
#pragma once

#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/pose_run_reads.h"
#include "dunmorvale/game/ks_run.h"

KillPushReads kill_push_reads(const KsRun& run);

// The poses' input records, filled from the run's owners' fields.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"

KillPushReads kill_push_reads(const KsRun& run);

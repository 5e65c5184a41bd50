// The pilot's and the weapons' input records and the groups their steps write, filled from the
// run's owners' fields for the driver and the tests.
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/ks_run.h"

LocomotionGroups locomotion_groups(KsRun& run);
LocomotionReads locomotion_reads(const KsRun& run);
WeaponsStepGroups weapons_step_groups(KsRun& run);
WeaponsStepReads weapons_step_reads(const KsRun& run);

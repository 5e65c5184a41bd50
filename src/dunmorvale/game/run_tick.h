// The run's tick as the ks_step system runs it: pause, the non-live screens' flow and the live
// tick, which steps the weapon choice, the locomotion, the hunters' routes, the gate cues, the
// weapons and the blade history in turn.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/game/ks_run.h"

struct EcsIter;

void step_system(EcsIter* it);
void pilot_update(KsRun* run, KsCity* city);

// The hive's marks that the modes' spawns report back to the driver, which hands them over here.
#pragma once

#include "dunmorvale/hunters/hunters_records.h"

// A champion arrived at `point` on `tick`: the music's stinger and the HUD's break marker follow it.
void hive_champion_arrive(KsHive& hive, u32 tick, vec3 point);

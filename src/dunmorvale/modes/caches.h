// Recovery caches: every eighth kill in the campaign, the raid and Survival drops a supply
// cache where the hunter died; collecting it repairs hull, tops up boost and, arriving fast,
// cuts the salvo reload. One cache at a time.
#pragma once

#include "dunmorvale/data/mode_records.h"

#include "dunmorvale/data/ks_math.h"
#include "base/base.h"

struct KsRun;
struct KsCity;

// At every kill: drops a cache at the grounded kill point when one is due; the grounded point
// is written back.
void recovery_cache_drop(KsRun* run, const KsCity* city, vec3* point);
// The kill pass's form: the city is the one this thread's last pickup saw (the pickup opens
// every encounter tick, and the kills of that tick follow on the same thread).
void recovery_cache_deploy(KsRun* run, vec3 point);
// At the start of every tick.
void recovery_cache_pickup(KsRun* run, KsCity* city);
// The pickup reach in metres (3-D) and the height window for the collector level.
f32 recovery_cache_reach(u32 collector_level, u32 wide);


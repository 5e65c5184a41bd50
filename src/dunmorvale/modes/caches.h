// Recovery caches: every eighth kill in the campaign, the raid and Survival drops a supply
// cache where the hunter died; collecting it repairs hull, tops up boost and, arriving fast,
// cuts the salvo reload. One cache at a time.
#pragma once

#include "dunmorvale/modes/modes_records.h"

#include "dunmorvale/data/ks_math.h"
#include "base/base.h"

struct KsCity;

// The refit module whose level widens the pickup reach.
#define KS_COLLECTOR_MODULE 14u

// What the drop and the pickup read of the run, filled by the caller.
struct CacheReads {
  u32 mode;
  u32 kills;
  u32 boss_kind;
  u32 tick;
  vec3 pilot_position;
  u32 skating;
  f32 dash_timer;
  u32 collector_level;  // module_levels[KS_COLLECTOR_MODULE]
  f32 max_hull;
  f32 max_boost;
};

// At every kill: drops a cache at the grounded kill point when one is due; the grounded point
// is written back.
void recovery_cache_drop(KsRecoveryCache* cache, const CacheReads& in, f32 hull, const KsCity* city, vec3* point);
// The kill pass's form: the city is the one this thread's last pickup saw (the pickup opens
// every encounter tick, and the kills of that tick follow on the same thread).
void recovery_cache_deploy(KsRecoveryCache* cache, const CacheReads& in, f32 hull, vec3 point);
// At the start of every tick: a collected cache repairs the hull and tops up the boost; it returns
// how much of the salvo reload it cuts (0 without a pickup), which the caller takes off the reload.
u32 recovery_cache_pickup(KsRecoveryCache* cache, const CacheReads& in, f32* hull, f32* boost, u32 missile_reload,
                          KsCity* city);
// The pickup reach in metres (3-D) and the height window for the collector level.
f32 recovery_cache_reach(u32 collector_level, u32 wide);


// Recovery cache drops and pickups.
#include "dunmorvale/modes/caches.h"

#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_records.h"
#include "lib/log.h"

// The city of the encounter tick running on this thread; kept out of the run record so that
// runs on different cities stay byte-comparable.
static thread_local const KsCity* t_tick_city;

// Level 2 reaches 6 * 1.4 = 8.4 m at a walk and 9 * 1.4 = 12.6 m when wide.
f32 recovery_cache_reach(u32 level, u32 wide) { return (wide ? 9.0f : 6.0f) * (1.0f + 0.2f * (f32)level); }

void recovery_cache_drop(KsRecoveryCache* cache, const CacheReads& in, f32 hull, const KsCity* city, vec3* point) {
  KsRecoveryCache& c = *cache;
  if (in.mode != RUN_CAMPAIGN && in.mode != RUN_RAID && in.mode != RUN_SURVIVAL) return;
  // A nonzero cache_tick doubles as the flag that a cache is out, so a second one is refused. Zero
  // kills needs its own test because 0 % 8 is also 0.
  if (c.cache_tick != 0 || in.kills == 0 || in.kills % 8 != 0 || !(hull > 0.0f)) return;
  vec3 p = *point;
  if (p.y > 0.0f) {
    const f32 free = city ? city_line_of_fire(city, p, vec3{0.0f, -p.y, 0.0f}) : 1.0f;
    // The free fraction of the ray down to height 0 sets the landing height: from 20 m with 0.75
    // free, the cache rests at 5 m. Without a city it drops to 0.
    p.y = (1.0f - free) * p.y;
  } else {
    p.y = 0.0f;
  }
  *point = p;
  c.cache_pos = p;
  c.cache_stage = in.boss_kind;
  c.cache_tick = in.tick;
  QN_LOG_INFO("dunmorvale", "KS cache deployed tick % kills %", in.tick, in.kills);
}

void recovery_cache_deploy(KsRecoveryCache* cache, const CacheReads& in, f32 hull, vec3 point) {
  recovery_cache_drop(cache, in, hull, t_tick_city, &point);
}

u32 recovery_cache_pickup(KsRecoveryCache* cache, const CacheReads& in, f32* hull, f32* boost, u32 missile_reload,
                          KsCity* city) {
  KsRecoveryCache& c = *cache;
  // Stored ahead of the early returns, so this tick's kills have their city even when no cache is
  // out.
  t_tick_city = city;
  if (c.cache_tick == 0) return 0;
  if (in.tick - c.cache_tick > 1080 || c.cache_stage != in.boss_kind) {
    c.cache_tick = 0;
    return 0;
  }
  // Too early or with no hull left, the cache stays out for a later tick.
  if (in.tick - c.cache_tick < 24 || !(*hull > 0.0f)) return 0;
  const u32 wide = in.skating || in.dash_timer > 0.52f;
  const u32 level = in.collector_level;
  const vec3 d = c.cache_pos - in.pilot_position;
  if (length(d) > recovery_cache_reach(level, wide)) return 0;
  if (fabsf(d.y) > 5.0f + (f32)level) return 0;
  const vec3 eye = in.pilot_position + vec3{0.0f, 1.0f, 0.0f};
  if (city && city_line_of_fire(city, eye, c.cache_pos - eye) != 1.0f) return 0;
  // The cast drops fractions: at 950.5 of 1000 the repair is 49, and a hull above its maximum
  // gives 0.
  const u32 repair = (u32)clampf(in.max_hull - *hull, 0.0f, 110.0f);
  const u32 refill = (u32)clampf(in.max_boost - *boost, 0.0f, 32.0f);
  const u32 reload = wide ? (missile_reload < 150 ? missile_reload : 150u) : 0u;
  // A boost refill below 5 does not use up the cache on its own.
  if (repair == 0 && refill < 5 && reload == 0) return 0;
  c.pickup_tick = in.tick;
  *hull += (f32)repair;
  *boost += (f32)refill;
  c.gave_hull = repair;
  c.gave_boost = refill;
  c.gave_reload = reload;
  c.cache_tick = 0;
  c.picked_up = 1;
  QN_LOG_INFO("dunmorvale", "KS cache retrieved tick % hull % boost % reload %", in.tick, repair, refill, reload);
  return reload;
}

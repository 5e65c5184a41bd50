// Recovery cache drops and pickups.
#include "dunmorvale/modes/caches.h"

#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_records.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"

#define KS_COLLECTOR_MODULE 14u

// The city of the encounter tick running on this thread; kept out of the run record so that
// runs on different cities stay byte-comparable.
static thread_local const KsCity* t_tick_city;

f32 recovery_cache_reach(u32 level, u32 wide) { return (wide ? 9.0f : 6.0f) * (1.0f + 0.2f * (f32)level); }

void recovery_cache_drop(KsRun* run, const KsCity* city, vec3* point) {
  KsRecoveryCache& c = run->campaign.cache;
  if (run->mode != RUN_CAMPAIGN && run->mode != RUN_RAID && run->mode != RUN_SURVIVAL) return;
  if (c.cache_tick != 0 || run->kills == 0 || run->kills % 8 != 0 || !(run->hull > 0.0f)) return;
  vec3 p = *point;
  if (p.y > 0.0f) {
    const f32 free = city ? city_line_of_fire(city, p, vec3{0.0f, -p.y, 0.0f}) : 1.0f;
    p.y = (1.0f - free) * p.y;
  } else {
    p.y = 0.0f;
  }
  *point = p;
  c.cache_pos = p;
  c.cache_stage = run->boss_kind;
  c.cache_tick = run->tick;
  QN_LOG_INFO("dunmorvale", "KS cache deployed tick % kills %", run->tick, run->kills);
}

void recovery_cache_deploy(KsRun* run, vec3 point) { recovery_cache_drop(run, t_tick_city, &point); }

void recovery_cache_pickup(KsRun* run, KsCity* city) {
  KsRecoveryCache& c = run->campaign.cache;
  t_tick_city = city;
  if (c.cache_tick == 0) return;
  if (run->tick - c.cache_tick > 1080 || c.cache_stage != run->boss_kind) {
    c.cache_tick = 0;
    return;
  }
  if (run->tick - c.cache_tick < 24 || !(run->hull > 0.0f)) return;
  const u32 wide = run->motion.skating || run->loco.dash_timer > 0.52f;
  const u32 level = run->module_levels[KS_COLLECTOR_MODULE];
  const vec3 d = c.cache_pos - run->pilot_position;
  if (length(d) > recovery_cache_reach(level, wide)) return;
  if (fabsf(d.y) > 5.0f + (f32)level) return;
  const vec3 eye = run->pilot_position + vec3{0.0f, 1.0f, 0.0f};
  if (city && city_line_of_fire(city, eye, c.cache_pos - eye) != 1.0f) return;
  const u32 hull = (u32)clampf(run->max_hull - run->hull, 0.0f, 110.0f);
  const u32 boost = (u32)clampf(pilot_max_boost(run) - run->boost, 0.0f, 32.0f);
  const u32 reload = wide ? (run->support.missile_reload < 150 ? run->support.missile_reload : 150u) : 0u;
  if (hull == 0 && boost < 5 && reload == 0) return;
  c.pickup_tick = run->tick;
  run->support.missile_reload -= reload;
  run->hull += (f32)hull;
  run->boost += (f32)boost;
  c.gave_hull = hull;
  c.gave_boost = boost;
  c.gave_reload = reload;
  c.cache_tick = 0;
  c.picked_up = 1;
  QN_LOG_INFO("dunmorvale", "KS cache retrieved tick % hull % boost % reload %", run->tick, hull, boost, reload);
}

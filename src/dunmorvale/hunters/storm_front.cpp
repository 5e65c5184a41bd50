// Lightning of the storm front: while a campaign sortie fights the front, a strike is placed
// where the pilot stands under open sky, warns, and lands 144 ticks later on everything around
// its point. A slash timed just before the impact turns the strike back on the hunters.
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/combat/run_reads.h"

#include <string.h>

namespace {

constexpr u32 kWarnDelay = 111;
constexpr u32 kImpactDelay = 144;
constexpr u32 kFirstDelay = 330;
constexpr u32 kRetryDelay = 60;
constexpr u32 kLastImpact = 8700;

// Under open sky: nothing of the city within 140 m straight up from just above the point.
bool open_sky(const KsCity* city, vec3 ground) {
  return city_line_of_fire(city, ground + v3(0.0f, 0.36f, 0.0f), v3(0.0f, 140.0f, 0.0f)) == 1.0f;
}

f32 flat_distance_sq(vec3 a, vec3 b) {
  const f32 dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

void strike_place(KsRun* run, const KsCity* city) {
  FrontStrike* s = &run->fronts.front_strike;
  const vec3 p = run->pilot_position;
  f32 h = 0.0f;
  if (p.y > -0.36f) {
    const f32 drop = p.y + 0.36f;
    const f32 f = city_line_of_fire(city, v3(p.x, drop, p.z), v3(0.0f, -drop, 0.0f));
    h = (1.0f - f) * drop;
  }
  const vec3 ground = v3(p.x, h, p.z);
  if (!open_sky(city, ground)) {
    s->next_tick = run->tick + kRetryDelay;
    return;
  }
  s->point = ground;
  s->pending = 1;
  s->redirected = 0;
  s->start_tick = run->tick;
  s->warn_tick = run->tick + kWarnDelay;
  s->impact_tick = run->tick + kImpactDelay;
  s->next_tick = s->strike_count < 8 ? run->tick + 1020 - 60 * (s->strike_count / 2) : run->tick + 780;
  s->event_bits |= 1;
  s->strike_count += 1;
}

void strike_land(KsRun* run, EncounterList* list, const KsCity* city) {
  FrontStrike* s = &run->fronts.front_strike;
  const bool caught = flat_distance_sq(run->pilot_position, s->point) <= 225.0f && open_sky(city, run->pilot_position);
  const i64 lead = (i64)s->impact_tick - (i64)run->sword.slash_tick;
  const bool turned = caught && run->sword.slash_tick != 0 && lead >= 3 && lead <= 19;
  s->pending = 0;
  if (turned) {
    s->event_bits |= 4 | 8;
    s->redirected = 1;
    style_meter(run_hit_groups(*run), run_hit_reads(*run), 8);
    s->redirect_count += 1;
    run->boost = minf(run->boost + 32.0f, pilot_max_boost(run->frame_class, run->module_levels));
    run->heat = 0.0f;
    run->shared.heat_hold = 0.0f;
    run->shared.vent_timer = 0.0f;
    run->shared.overheated = 0;
  } else {
    s->event_bits |= 4;
    s->redirected = 0;
    if (caught) pilot_take_damage(run_hit_groups(*run), run_hit_reads(*run), 120.0f, s->point - run->pilot_position);
  }
  const f32 reach_sq = turned ? 676.0f : 225.0f;
  const f32 damage = turned ? 350.0f : 220.0f;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    if (flat_distance_sq(h->position, s->point) > reach_sq || !open_sky(city, h->position)) continue;
    hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), h, s->point, damage, 0.77f);
    h->strike_now = 0;
    run->damage.last_hit_tick = run->tick;
    hunter_aim_point(&run->damage.last_hit_point, h);
    run->run_events |= KS_EVENT_HIT;
  }
}

}  // namespace

void front_lightning_step(KsRun* run, EncounterList* list, const KsCity* city, u32 active) {
  FrontStrike* s = &run->fronts.front_strike;
  if (!active || run->mode != RUN_CAMPAIGN || run->boss_kind != BOSS_STORM_FRONT) {
    if (s->next_tick != 0) memset(s, 0, sizeof *s);
    return;
  }
  if (run->screen != SCREEN_LIVE) return;
  if (s->next_tick == 0) s->next_tick = run->stage_tick + kFirstDelay;
  if (!s->pending) {
    if (run->tick < s->next_tick) return;
    if ((i64)run->tick - (i64)run->stage_tick + kImpactDelay > kLastImpact) return;
    strike_place(run, city);
    return;
  }
  if (run->tick == s->warn_tick) s->event_bits |= 2;
  if (run->tick >= s->impact_tick) strike_land(run, list, city);
}

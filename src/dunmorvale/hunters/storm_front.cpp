// Lightning of the storm front: while a campaign sortie fights the front, a strike is placed
// where the pilot stands under open sky, warns, and lands 144 ticks later on everything around
// its point. A slash timed just before the impact turns the strike back on the hunters.
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/hunters/hunters_records.h"

#include <string.h>

namespace {

// Runs one lightning strike at a time through the state in front_strike: wait for next_tick,
// place, warn, land. While pending is set no other strike is placed; landing clears it and the
// wait resumes. The step function drives this by comparing ticks, and event_bits collects what
// happened for other code to read. Cover matters throughout, since placing a strike and being hit
// by it both need open sky.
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

void strike_place(KsFronts* fronts, u32 tick, vec3 pilot_position, const KsCity* city) {
  FrontStrike* s = &fronts->front_strike;
  const vec3 p = pilot_position;
  f32 h = 0.0f;
  if (p.y > -0.36f) {
    const f32 drop = p.y + 0.36f;
    // The ray runs down to height zero and returns the share travelled: from 10 m up, a roof met
    // at 0.2 gives a ground height of 8 m.
    const f32 f = city_line_of_fire(city, v3(p.x, drop, p.z), v3(0.0f, -drop, 0.0f));
    h = (1.0f - f) * drop;
  }
  const vec3 ground = v3(p.x, h, p.z);
  if (!open_sky(city, ground)) {
    // Under cover nothing is placed or counted; the next try comes 60 ticks later.
    s->next_tick = tick + kRetryDelay;
    return;
  }
  s->point = ground;
  s->pending = 1;
  s->redirected = 0;
  s->start_tick = tick;
  s->warn_tick = tick + kWarnDelay;
  s->impact_tick = tick + kImpactDelay;
  // Uses the count before this strike: gaps run 1020, 1020, 960, 960 down to 840, then stay at
  // 780.
  s->next_tick = s->strike_count < 8 ? tick + 1020 - 60 * (s->strike_count / 2) : tick + 780;
  s->event_bits |= 1;
  s->strike_count += 1;
}

void strike_land(KsFronts* fronts, const HitGroups& out, const HitReads& in, u32 slash_tick, EncounterList* list,
                 const KsCity* city) {
  FrontStrike* s = &fronts->front_strike;
  const bool caught = flat_distance_sq(in.pilot_position, s->point) <= 225.0f && open_sky(city, in.pilot_position);
  // Signed, so a slash after the impact tick gives a negative lead instead of wrapping. For an
  // impact at 1000, slashes from 981 to 997 turn it.
  const i64 lead = (i64)s->impact_tick - (i64)slash_tick;
  const bool turned = caught && slash_tick != 0 && lead >= 3 && lead <= 19;
  s->pending = 0;
  if (turned) {
    s->event_bits |= 4 | 8;
    s->redirected = 1;
    style_meter(out, in, 8);
    s->redirect_count += 1;
    out.boost = minf(out.boost + 32.0f, pilot_max_boost(in.frame_class, in.module_levels));
    out.heat = 0.0f;
    out.shared.heat_hold = 0.0f;
    out.shared.vent_timer = 0.0f;
    out.shared.overheated = 0;
  } else {
    s->event_bits |= 4;
    s->redirected = 0;
    if (caught) pilot_take_damage(out, in, 120.0f, s->point - in.pilot_position);
  }
  // A turned strike reaches 26 m instead of 15 and hits harder; hunters under cover are spared
  // either way.
  const f32 reach_sq = turned ? 676.0f : 225.0f;
  const f32 damage = turned ? 350.0f : 220.0f;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    if (flat_distance_sq(h->position, s->point) > reach_sq || !open_sky(city, h->position)) continue;
    hunter_take_damage(out, in, h, s->point, damage, 0.77f);
    h->strike_now = 0;
    vec3 aim;
    hunter_aim_point(&aim, h);
    damage_hit_mark(out.damage, in.tick, aim);
    out.run_events |= KS_EVENT_HIT;
  }
}

}  // namespace

void front_lightning_step(KsFronts* fronts, const HitGroups& out, const HitReads& in, const LightningReads& reads,
                          EncounterList* list, const KsCity* city, u32 active) {
  FrontStrike* s = &fronts->front_strike;
  if (!active || in.mode != RUN_CAMPAIGN || reads.boss_kind != BOSS_STORM_FRONT) {
    // A nonzero next_tick marks a started schedule, so leaving the front wipes it once and a later
    // stage starts afresh.
    if (s->next_tick != 0) memset(s, 0, sizeof *s);
    return;
  }
  // Other screens pause the step without losing the schedule.
  if (reads.screen != SCREEN_LIVE) return;
  if (s->next_tick == 0) s->next_tick = reads.stage_tick + kFirstDelay;
  if (!s->pending) {
    if (in.tick < s->next_tick) return;
    // The impact must fall within 8700 ticks of the stage's start, so the last placement is at
    // 8556.
    if ((i64)in.tick - (i64)reads.stage_tick + kImpactDelay > kLastImpact) return;
    strike_place(fronts, in.tick, in.pilot_position, city);
    return;
  }
  if (in.tick == s->warn_tick) s->event_bits |= 2;
  // At or after, so an impact tick passed while the step was paused still lands.
  if (in.tick >= s->impact_tick) strike_land(fronts, out, in, reads.slash_tick, list, city);
}

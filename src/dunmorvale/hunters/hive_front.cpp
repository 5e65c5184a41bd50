// The hive front's waves. Shortly before a wave is due, rifts open in the ground ahead of the
// pilot; two neighbouring rifts are the breaches. A stomp or a swing landed on the first breach
// seals the hive for that wave. When the wave is due the hunters crawl out of the rifts.
#include "dunmorvale/hunters/hive_front.h"

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "lib/log.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/hunters/hunters_records.h"

// Runs each wave of the hive front in two stages driven by the director clock. Shortly before the
// wave is due, rifts are placed and two of them become breaches; until it is due, a stomp or swing
// can seal the first. Then hunters fill free slots at the rifts, a near wave may throw its volley,
// and the wave number, rift count and clock are set for the next one. The wave's shape is worked
// out anew each tick, so the wave number must not change between opening and spawning.
#define HIVE_LOG(...) qn_log_impl(LOG_INFO, "dunmorvale", "ecology", __LINE__, __VA_ARGS__)

namespace {

// Seconds between the opening of the rifts and the wave; also the longest time the pilot has to
// seal the hive.
constexpr f32 kOpenLead = 1.65f;

// W is the wave number and o its place in a cycle of five, shifted by the seed. The two flags
// cannot both be set, since they need different values of o.
struct WaveShape {
  u32 W;
  u32 o;
  bool pincer;
  bool near;
};

// With seed 0, waves 10 and 15 are pincers and 11 and 16 are near; from 17 on the cycle has more
// of both, so 18 is a pincer and 19 is near.
WaveShape wave_shape(const HiveGroups& out, const HiveReads& in) {
  WaveShape s;
  s.W = out.wave;
  s.o = (out.wave + in.seed) % 5;
  s.pincer = s.W >= 7 && (s.o == 0 || (s.W >= 17 && s.o == 3));
  s.near = s.W >= 7 && (s.o == 1 || (s.W > 15 && s.o == 4));
  return s;
}

void rift_add(const HiveGroups& out, vec3 p) {
  // The limit matches the largest wave of six rifts; further points are dropped silently.
  if (out.hive.rift_count >= 6) return;
  out.fronts.rifts[out.hive.rift_count++] = v3(p.x, 0.0f, p.z);
}

// Rifts around the pilot, like the front's pincer waves: two just ahead, then the ring search.
void rifts_ring(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city, u32 n) {
  const vec3 ahead = in.pilot_position + in.pilot_forward * 51.0f;
  const f32 sides[2] = {-4.0f, 4.0f};
  for (f32 side : sides) {
    vec3 p = ahead + in.pilot_right * side;
    p.y = 0.0f;
    if (spawn_point_free(list, city, p, 0)) rift_add(out, p);
  }
  // Makes at most n searches and stops at n rifts in total, the two ahead included. Failed
  // searches leave the wave with fewer.
  for (u32 i = 0; i < n && out.hive.rift_count < n; i++) {
    vec3 p;
    if (spawn_ring_search(in.spawn, list, city, i, 0, &p)) rift_add(out, p);
  }
}

// A line of rifts 8 m apart across the first of eight directions that has room for any.
void rifts_line(const HiveGroups& out, const HiveReads& in, const KsCity* city, u32 n, f32 distance) {
  const u32 mask = city_standing_gate_mask(city);
  const f32 h = (f32)(n - 1) * 0.5f;
  // Turns by 45 degrees from the pilot's heading until a direction yields at least one rift, even
  // if the line there is incomplete.
  for (u32 k = 0; k < 8 && out.hive.rift_count == 0; k++) {
    const f32 theta = in.pilot_yaw + (f32)k * (KS_PI / 4.0f);
    const f32 s = sinf(theta), c = cosf(theta);
    const vec3 m = in.pilot_position + v3(s, 0.0f, c) * distance;
    for (u32 i = 0; i < n; i++) {
      // Centres the line on m: four rifts lie at 12, 4, -4 and -12 m across.
      const f32 across = (h - (f32)i) * 8.0f;
      const vec3 p = v3(m.x + across * c, 0.0f, m.z - across * s);
      if (fabsf(p.x) > 235.0f || fabsf(p.z) > 235.0f) continue;
      if ((block_segment_test(city, p, p, 1.65f) & mask) != 0) continue;
      rift_add(out, p);
    }
  }
}

void rifts_open(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city, const WaveShape& w) {
  const u32 n = w.W % 3 == 1 ? 6u : 4u;
  const bool encircle = w.W != 0 && in.mode == RUN_CAMPAIGN && in.screen != SCREEN_BOSS_DOWN && in.screen != SCREEN_RESULT && in.screen != SCREEN_HANGAR &&
                        (in.directive_set & 2u);
  const bool ring = w.pincer || encircle;
  if (ring) {
    rifts_ring(out, in, list, city, n);
  } else {
    rifts_line(out, in, city, n, w.near ? 25.0f : 51.0f);
  }
  const u32 c = out.hive.rift_count;
  // Nothing has been marked yet, so the next tick tries again.
  if (c == 0) return;
  // In a ring the breaches are the first two rifts; in a line they are the middle pair. With four
  // rifts in a line, m is 2 and the pair is 1 and 2. A single rift serves as both breaches.
  const u32 m = (ring && c >= 2) ? 1u : c / 2;
  u32 a = m, b = m;
  if (m > 0) {
    // The camera's side decides which of the pair is breach a, the one that can be sealed.
    if (in.camera_side < 0.0f) {
      a = m - 1;
    } else {
      b = m - 1;
    }
  }
  out.fronts.breach_a_rift = a;
  out.fronts.breach_b_rift = b;
  out.fronts.breach_a = out.fronts.rifts[a];
  out.fronts.breach_b = out.fronts.rifts[b];
  out.fronts.breach_state = KS_BREACH_OPEN;
  out.fronts.sealed_tick = 0;
  out.fronts.volley_tick = 0;
  out.run_events |= KS_EVENT_BROOD_STIRRING;
  out.raised.hive_word |= 1u;  // the hive's pulse rises
  if (ring) {
    HIVE_LOG("KS pincer rifts % wave % tick %", c, w.W, in.tick);
  } else if (w.near) {
    HIVE_LOG("KS near breach wave % tick %", w.W, in.tick);
  }
}

void hive_seal_try(const HiveGroups& out, const HiveReads& in, const KsCity* city, const WaveShape& w) {
  const vec3 q = out.fronts.breach_a - in.pilot_position;
  const f32 d = length(q);
  // A slam counts on the exact tick of touchdown; the zero test keeps an unset tick from matching.
  const bool slam = in.touchdown_tick != 0 && in.touchdown_tick == in.tick && d < 19.0f;
  const bool swing = in.blade.slash_tick != 0 && in.stomping == 0 && d < (in.blade.dash_slash ? 22.0f : 16.0f) &&
                     blade_arc_contains(in.blade, q);
  if (!slam && !swing) return;
  // Height is tested apart from distance, so a pilot 7 m or more above or below the breach cannot
  // seal it.
  if (fabsf(q.y) >= 7.0f) return;
  if (city_line_of_fire(city, in.pilot_position + v3(0.0f, 3.0f, 0.0f), q) != 1.0f) return;
  out.fronts.breach_state |= KS_BREACH_SEALED;
  // A nonzero tick also ends further attempts on this wave and blocks the volley.
  out.fronts.sealed_tick = in.tick;
  out.raised.hive_word |= 4u;  // the heart ruptures
  research_add(&out.results, &out.scoring, in.mode, in.module_levels[MODULE_RESEARCH], 12);
  out.boost = minf(out.boost + 20.0f, pilot_max_boost(in.frame_class, in.module_levels));
  HIVE_LOG("KS hive sealed tick % wave % slam %", in.tick, w.W, slam ? 1u : 0u);
}

// The kind for rift j; the shrieker flag asks for the 13 m lift above the rift.
u32 rift_kind(const KsFronts& fronts, const KillTally* census, const WaveShape& w, u32 j, bool* shrieker) {
  *shrieker = false;
  // The census is read afresh for each rift, and hunters already spawned by this wave count
  // towards the limits on champions and guards.
  if (w.pincer) return (j == 0 && census->champions <= 1) ? HUNTER_CHAMPION : (j % 2 == 0 ? HUNTER_STALKER : HUNTER_RIPPER);
  if (w.near) return (j == fronts.breach_a_rift || j == fronts.breach_b_rift) ? HUNTER_STALKER : HUNTER_MIRE;
  if (w.W >= 12 && w.o == 2) {
    if (j < 2) {
      *shrieker = true;
      return HUNTER_SHRIEKER;
    }
    return HUNTER_STALKER;
  }
  switch (w.W % 3) {
    case 2:
      if (j == 0) return HUNTER_MIRE;
      if (j == 2 && census->champions < 2) return HUNTER_CHAMPION;
      return HUNTER_STALKER;
    case 1: return HUNTER_RIPPER;
    default: return (j == 1 && census->guards == 0) ? HUNTER_GUARD : HUNTER_RIPPER;
  }
}

void rifts_spawn(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city, KillTally* census, const WaveShape& w) {
  const bool sealed = (out.fronts.breach_state & KS_BREACH_SEALED) != 0;
  u32 j = 0;
  for (u32 i = 0; i < list->count && j < out.hive.rift_count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points > 0.0f) continue;
    // A free slot is paired with a rift before the checks below, so a rift that is skipped is lost
    // for this wave and not handed to the next slot.
    const u32 rift = j++;
    // Sealing silences the two breaches; the other rifts still spawn.
    if (sealed && (rift == out.fronts.breach_a_rift || rift == out.fronts.breach_b_rift)) continue;
    vec3 at = out.fronts.rifts[rift];
    const f32 dx = at.x - in.pilot_position.x, dz = at.z - in.pilot_position.z;
    // Compares squares: no hunter rises within 12 m of the pilot on the ground plane.
    if (dx * dx + dz * dz <= 144.0f) continue;
    bool shrieker;
    u32 kind = rift_kind(out.fronts, census, w, rift, &shrieker);
    if (shrieker) {
      const vec3 up = at + v3(0.0f, 13.0f, 0.0f);
      // The column up to 13 m must be clear for a shrieker; otherwise a stalker comes out at
      // ground level.
      if (city_space_free(city, at, up)) {
        at = up;
      } else {
        kind = HUNTER_STALKER;
      }
    }
    if (census->weight + hunter_kind_weight(kind) > 44) continue;
    hunter_spawn_fill(&out.hive, h, at, kind, 0, 1.0f, in.pilot_position);
    if (w.pincer && kind == HUNTER_CHAMPION) {
      h->champion_marked = 1;
      out.hive.champion_arrive_tick = in.tick;
      out.hive.champion_point = h->position;
    }
    kill_tally_add_kind(census, kind);
  }
  if (!sealed) {
    out.fronts.breach_state |= KS_BREACH_SPAWNED;
    out.raised.hive_word |= 2u;  // the nest erupts
    // breach_volley fires just on this tick, so a sealed hive throws nothing.
    out.fronts.volley_tick = in.tick;
  }
}

}  // namespace

void hive_breach_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city, KillTally* census) {
  if (in.mission_time < out.director_clock - kOpenLead) return;
  const WaveShape w = wave_shape(out, in);
  // The rift count is the sign that this wave has opened; it goes back to 0 after the spawn so
  // that the next wave can open.
  if (out.hive.rift_count == 0) rifts_open(out, in, list, city, w);
  if (out.hive.rift_count != 0 && out.fronts.sealed_tick == 0 && out.director_clock > in.mission_time) {
    hive_seal_try(out, in, city, w);
  }
  if (in.mission_time < out.director_clock) return;
  rifts_spawn(out, in, list, city, census, w);
  // Must follow rifts_spawn, which sets the volley tick that breach_volley compares with.
  if (w.near && out.hive.rift_count >= 2 && in.mode == RUN_CAMPAIGN) {
    breach_volley(&out.bile, out.fronts, in.pilot_position, in.pilot_velocity, in.pilot_right, in.tick);
  }
  out.wave += 1;
  out.hive.rift_count = 0;
  f32 gap = 5.0f;
  if (w.pincer) {
    gap = 6.0f;
  } else if (w.W + 1 > 12 && w.o == 2) {
    gap = 3.7f;
  }
  out.director_clock = in.mission_time + gap;
}

void breach_volley(KsBile* globs, const KsFronts& fronts, vec3 pilot_position, vec3 pilot_velocity, vec3 pilot_right,
                   u32 tick) {
  if (tick == 0 || tick != fronts.volley_tick || fronts.sealed_tick != 0) return;
  // Both shots or none: with five globs in flight there is room for one, so nothing is thrown.
  if (globs->glob_count + 2 > 6) return;
  const vec3 pilot_ground = v3(pilot_position.x, 0.15f, pilot_position.z);
  const vec3 v = v3(pilot_velocity.x, 0.0f, pilot_velocity.z);
  const f32 speed = length(v);
  vec3 dir = speed > 4.0f ? v * (1.0f / speed) : v3(pilot_right.x, 0.0f, pilot_right.z);
  // Leads by 0.8 s of motion, kept between 11 and 16 m. At 10 m/s the 8 m lead becomes 11; at 15
  // m/s it is 12.
  vec3 ahead = pilot_ground + dir * clampf(0.8f * speed, 11.0f, 16.0f);
  ahead.y = 0.15f;
  const vec3 from[2] = {fronts.breach_a + v3(0.0f, 2.0f, 0.0f), fronts.breach_b + v3(0.0f, 2.0f, 0.0f)};
  const vec3 to[2] = {pilot_ground, ahead};
  for (u32 k = 0; k < 2; k++) {
    BileShot& s = globs->bile_shots[globs->glob_count++];
    s = BileShot{};
    s.from = from[k];
    s.start = from[k];
    s.target = to[k];
    s.start_tick = tick;
    s.flight_ticks = 50;
  }
  globs->glob_events |= 2u;
  globs->spit_point = fronts.breach_a;
  HIVE_LOG("KS breach volley tick %", tick);
}

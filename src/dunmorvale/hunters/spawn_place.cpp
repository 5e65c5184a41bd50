// Where new hunters appear: the fitness test of a spawn point, the four placement services the
// hive director calls, and the ecology pressure that brings reinforcements into view ahead of
// the pilot when the campaign's front runs thin.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_records.h"

// Picks points around the pilot, tests them against the city and the living hunters, and fills
// empty pool slots with new hunters there. Candidates are built from the pilot's forward and right
// axes and tried in a fixed order, the first fit one winning. A slot counts as empty when its hit
// points are zero or less. The ring search only returns a point, while the other placements fill a
// record through hunter_spawn_fill. Ecology pressure does its own census and stays quiet while a
// boss is near or fighting, or rifts are open.
static vec3 ahead_of(const SpawnReads& in, f32 ahead, f32 side) {
  return in.approach.pilot_position + in.pilot_forward * ahead + in.pilot_right * side;
}

static bool walker_clear(const KsCity* city, vec3 p) {
  // Passing the point as both ends turns the segment test into a point test; blocks outside the
  // standing mask do not count.
  return (block_segment_test(city, p, p, 1.65f) & city_standing_gate_mask(city)) == 0;
}

static f32 ground_distance(vec3 a, vec3 b) {
  const f32 dx = a.x - b.x, dz = a.z - b.z;
  return sqrtf(dx * dx + dz * dz);
}

u32 boss_imminent(const BossApproach& a) {
  if (a.mode != RUN_CAMPAIGN || a.boss_phase != 0) return 0;
  // The Behemoth goes by the run's whole tick and kill counts, the two fronts by those since the
  // stage began, and the fronts also wait for the pilot to be near the middle of the map.
  if (a.boss_kind == BOSS_BEHEMOTH) return a.tick >= 10620 && a.kills >= 16;
  if (a.boss_kind == BOSS_STORM_FRONT || a.boss_kind == BOSS_HIVE_FRONT) {
    const vec3 p = a.pilot_position;
    return a.tick - a.stage_tick >= 8520 && a.kills - a.stage_kills >= 25 && fabsf(p.x) < 54.0f && fabsf(p.z) < 86.0f;
  }
  return 0;
}

u32 spawn_point_free(const EncounterList* list, const KsCity* city, vec3 p, u32 flier) {
  if (fabsf(p.x) > 244.0f || fabsf(p.z) > 244.0f) return 0;
  if (flier ? !city_space_free(city, p, p) : !walker_clear(city, p)) return 0;
  for (u32 i = 0; i < list->count; i++) {
    const KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    const vec3 d = h->position - p;
    // Squared distance in three dimensions: a living hunter closer than 6 m blocks the point, so a
    // flier high above does not block the ground.
    if (dot(d, d) < 36.0f) return 0;
  }
  return 1;
}

u32 spawn_ring_search(const SpawnReads& in, EncounterList* list, const KsCity* city, u32 k, u32 flier, vec3* out) {
  const u32 storm = in.approach.boss_kind == BOSS_STORM_FRONT;
  // Neighbouring indices take opposite sides, and the next wave swaps them.
  const f32 c = (k % 2) != (in.wave % 2) ? -1.0f : 1.0f;
  const f32 d = 33.0f + 9.0f * (f32)(k % 2) + 5.0f * (f32)(k / 2) - (storm ? 5.0f : 0.0f);
  const f32 g = 24.0f + ((k & 2u) ? 6.0f : 0.0f) + (storm ? 7.0f : 0.0f);
  const f32 height = flier ? 15.0f : 0.0f;
  for (u32 i = 0; i < 16; i++) {
    const u32 u = i % 8;
    const f32 side = i < 8 ? c : -c;
    // The first four tries go outward and inward to the pilot's line, the last four fall back and
    // widen. With k = 0 and no storm they run from 33 m ahead and 24 m aside to 42 and 6, then
    // from about 25 and 37 to 1.3 and 55; tries 8 to 15 mirror them.
    vec3 p = u < 4 ? ahead_of(in, d + 3.0f * (f32)u, (g - 6.0f * (f32)u) * side)
                   : ahead_of(in, (0.76f - 0.24f * (f32)(u - 4)) * d, (13.0f + 6.0f * (f32)u) * side);
    p.y = height;
    if (spawn_point_free(list, city, p, flier)) {
      *out = p;
      return 1;
    }
  }
  // Last resort: points straight to the side, 72 to 116 m out, alternating sides.
  for (u32 j = 0; j < 10; j++) {
    const f32 side = (j % 2 == 0) ? c : -c;
    vec3 p = ahead_of(in, 0.0f, (72.0f + 11.0f * (f32)(j / 2)) * side);
    p.x = clampf(p.x, -244.0f, 244.0f);
    p.z = clampf(p.z, -244.0f, 244.0f);
    p.y = height;
    const vec3 o = vec3{p.x - in.approach.pilot_position.x, 0.0f, p.z - in.approach.pilot_position.z};
    const f32 dist = length(o);
    // Clamping to the map edge can pull a point close to the pilot or behind, so distance and
    // bearing are checked again; about 140 degrees off forward is the limit.
    if (dist < 46.0f || dot(o, in.pilot_forward) <= -0.77f * dist) continue;
    if (spawn_point_free(list, city, p, flier)) {
      *out = p;
      return 1;
    }
  }
  return 0;
}

u32 hive_spawn_at(KsHive* hive, const SpawnReads& in, EncounterList* list, KillTally* census, const KsCity* city,
                  vec3 p, u32 champion) {
  p.y = 1.0f;
  // A champion weighs 4 and a ripper 1, so at a census weight of 40 a champion still fits and at
  // 41 it does not.
  if (census->weight + (champion ? 4u : 1u) > 44u) return 0;
  if (!champion && census->brood >= 4) return 0;
  if (fabsf(p.x) > 235.0f || fabsf(p.z) > 235.0f) return 0;
  if (ground_distance(p, in.approach.pilot_position) < (champion ? 15.0f : 9.0f)) return 0;
  if (!walker_clear(city, p)) return 0;
  KsEnemy* h = nullptr;
  for (u32 i = 0; i < list->count && !h; i++) {
    if (list->hunters[i]->hit_points <= 0.0f) h = list->hunters[i];
  }
  if (!h) return 0;
  hunter_spawn_fill(hive, h, p, champion ? HUNTER_CHAMPION : HUNTER_RIPPER, 0, 1.45f, in.approach.pilot_position);
  if (champion) {
    h->escort_mark_b = 1;
  } else {
    h->escort_mark_a = 1;
  }
  // Tallied after its mark is set, so further calls with the same census see the updated totals.
  kill_tally_add(census, h);
  return 1;
}

// When all eight tries fail, the slot is left as it was and the caller gets no signal.
void hive_spawn_place(KsHive* hive, const SpawnReads& in, KsEnemy* h, const KsCity* city, u32 lane, u32 kind) {
  const f32 t = in.mission_time;
  const f32 ahead = t < 1.0f ? 45.0f : ((t >= 90.0f && in.wave == 0) ? 29.0f : 55.0f);
  // Lanes 0 to 3 lie 10.5 and 3.5 m to the left, then 3.5 and 10.5 m to the right.
  const f32 lateral = ((f32)lane - 1.5f) * 7.0f;
  const u32 flier = kind == HUNTER_SHRIEKER;
  const f32 probe = flier ? 15.0f : 2.0f;
  for (u32 i = 0; i < 8; i++) {
    vec3 p;
    if (i == 0) {
      p = ahead_of(in, ahead, lateral);
    } else {
      const f32 a = (f32)(i - 1) * (KS_PI / 4.0f);
      // Fallback points sit on a 65 m ring in world axes, not the pilot's, shifted by the lane.
      p = in.approach.pilot_position + vec3{sinf(a), 0.0f, cosf(a)} * 65.0f + in.pilot_right * lateral;
    }
    p.y = probe;
    if (fabsf(p.x) > 235.0f || fabsf(p.z) > 235.0f) continue;
    if (flier ? !city_space_free(city, p, p) : !walker_clear(city, p)) continue;
    p.y = flier ? 15.0f : 0.0f;
    hunter_spawn_fill(hive, h, p, kind, 0, 1.0f, in.approach.pilot_position);
    return;
  }
}

void ecology_pressure(KsHive* hive, KsEcology* ecology, const SpawnReads& in, EncounterList* list,
                      const KsCity* city) {
  const u32 tick = in.approach.tick;
  if (tick < ecology->ecology_tick) return;
  if (boss_imminent(in.approach) || hive->rift_count != 0 || in.approach.boss_phase != 0) return;
  // Set before the caps below, so a full field is looked at again 15 ticks later; the early
  // returns above leave it alone and are retried on the next call.
  ecology->ecology_tick = tick + 15;

  const vec3 muzzle = in.muzzle_point;
  const vec3 fwd = in.pilot_forward;
  u32 n = 0, weight = 0, special = 0, near = 0, visible = 0;
  for (u32 i = 0; i < list->count; i++) {
    const KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    n++;
    weight += hunter_kind_weight(h->kind);
    if (h->kind == HUNTER_MIRE || h->kind == HUNTER_SHRIEKER) special++;
    vec3 a;
    hunter_aim_point(&a, h);
    const vec3 o = a - muzzle;
    const f32 dist = length(o);
    if (dist < 17.0f) near++;
    // In view means within 68 m, roughly 45 degrees of forward, and with nothing in the line from
    // the muzzle.
    if (dist < 68.0f && dot(o, fwd) > 0.7f * dist && city_line_of_fire(city, muzzle, o) >= 1.0f) visible++;
  }

  const u32 story = in.difficulty == 2;
  const u32 hot = (in.kick_hit_tick != 0 && tick - in.kick_hit_tick < 720) ||
                  (in.stomp_tick != 0 && tick - in.stomp_tick < 720) ||
                  (in.fire_held && !in.aim && tick > 90);
  u32 live_cap, visible_cap, near_cap, spawn_cap;
  // Story difficulty takes precedence over a hot fight.
  if (story) {
    live_cap = 16, visible_cap = 10, near_cap = 4, spawn_cap = 4;
  } else if (hot) {
    live_cap = 28, visible_cap = 22, near_cap = 12, spawn_cap = 10;
  } else {
    live_cap = 24, visible_cap = in.approach.boss_kind == BOSS_BEHEMOTH ? 15u : 17u, near_cap = 8, spawn_cap = 7;
  }
  // Starts only with room for at least three more in view and a weight of 33 or less: with a cap
  // of 17, 14 visible passes and 15 does not.
  if (visible + 2 >= visible_cap || n >= live_cap || near >= near_cap || weight + 10 >= 44) return;

  const f32 s = (((in.seed & 1u) ^ ((tick / 60) & 1u)) != 0) ? -1.0f : 1.0f;
  const f32 lead = clampf(0.52f * dot(fwd, in.pilot_velocity), -6.0f, 10.0f);
  const f32 base = (hot && !story) ? 33.0f : 42.0f;
  const f32 wave = (f32)in.wave;
  const u32 mask = city_standing_gate_mask(city);
  // k runs on across spawns, so no candidate is tried twice and the whole call tests at most 36.
  u32 spawns = 0, k = 0;
  for (u32 i = 0; i < list->count && k < 36; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points > 0.0f) continue;
    if (spawns >= spawn_cap || visible >= visible_cap || n >= live_cap || weight + 10 > 43) break;
    bool found = false;
    vec3 p{};
    for (; k < 36 && !found; k++) {
      const u32 r = k / 9, q = k % 9;
      // Steps fan out from the middle: 0, -6.4, 6.4, -12.8, 12.8 and so on to 25.6, in four rows 7
      // m apart.
      const f32 step = (f32)((q + 1) / 2) * ((q % 2) ? -6.4f : 6.4f);
      const f32 side = s * (1.7f * sinf((f32)r + wave) + step);
      const f32 ahead = 1.8f * sinf(3.7f * (f32)k + wave) + base + lead + 7.0f * (f32)r;
      p = ahead_of(in, ahead, side);
      p.y = 0.0f;
      if (!spawn_point_free(list, city, p, 0)) continue;
      const vec3 up = p + vec3{0.0f, 1.65f, 0.0f};
      // The spot must be visible from the muzzle and have a clear way to the pilot, which is why
      // each spawn is added to visible below.
      if (city_line_of_fire(city, muzzle, up - muzzle) < 1.0f) continue;
      if (block_segment_test(city, p, in.approach.pilot_position, 1.28f) & mask) continue;
      found = true;
    }
    if (!found) break;
    u32 kind = HUNTER_RIPPER, runner = (spawns + in.wave) % 4 != 3;
    vec3 at = p;
    if (spawns == 2 && !story && (in.approach.mode == RUN_CAMPAIGN || in.approach.mode == RUN_SURVIVAL) && in.air_time >= 0.6f && special <= 2) {
      kind = HUNTER_MIRE;
      runner = 0;
      const vec3 high = p + vec3{0.0f, 17.0f, 0.0f};
      // Read before the fill; an odd serial turns the mire into a shrieker if the air 17 m up is
      // free and in sight.
      if ((hive->spawn_serial & 1u) && spawn_point_free(list, city, high, 1) &&
          city_line_of_fire(city, muzzle, high - muzzle) >= 1.0f) {
        kind = HUNTER_SHRIEKER;
        at = high;
      }
    }
    hunter_spawn_fill(hive, h, at, kind, runner, 1.42f + 0.16f * (f32)spawns, in.approach.pilot_position);
    spawns++;
    visible++;
    n++;
    weight += hunter_kind_weight(kind);
    if (kind == HUNTER_MIRE || kind == HUNTER_SHRIEKER) special++;
  }
  if (spawns > 0) ecology->ecology_tick = tick + (story ? 138u : (hot ? 48u : (visible < 8 ? 60u : 100u)));
}

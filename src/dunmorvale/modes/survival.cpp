// Survival: each round the pilot starts at the south edge, packs arrive ahead of the pilot's
// line of travel, kills drop experience shards, the experience raises the weapon rank and pays
// for refits, and three minutes in a boss arrives. Every random draw here is listed because the
// order decides replays: rng_a once per scheduled pack attempt, rng_b once per refit roll.
#include "dunmorvale/modes/survival.h"

#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/modes/progression.h"
#include "lib/log.h"
#include "lib/random.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/modes_records.h"

namespace {

constexpr u32 kBossTick = 10800;
// This comes to 10620. From that tick the wave director drops a pending pack and places nothing
// more, which leaves 180 ticks without new arrivals before the boss tick.
constexpr u32 kLastPackTick = kBossTick - 180;
// Tested before each member is placed, against the running tally plus that member's own weight; a
// sum of exactly 44 still fits.
constexpr u32 kBudgetCap = 44;
// Pack weight of a hunter kind: 1, 2, 2, 2, 4, 6.
u32 pack_weight(u32 kind) { return kind == HUNTER_RIPPER ? 1u : (kind <= HUNTER_SHRIEKER ? 2u : (kind == HUNTER_CHAMPION ? 4u : 6u)); }

bool ground_blocked(const KsCity* city, vec3 p) {
  return (block_segment_test(city, p, p, 2.0f) & city_standing_gate_mask(city)) != 0;
}

// Clear line from a point back to the pilot's x, z at the point's own height.
bool sees_pilot(vec3 pilot_position, const KsCity* city, vec3 p) {
  const vec3 to = vec3{pilot_position.x - p.x, 0.0f, pilot_position.z - p.z};
  // The offset goes in at full length, so 1 stands for the whole way to the pilot's column and a
  // smaller result for a blocked line.
  return city_line_of_fire(city, p, to) >= 1.0f;
}

// Rises by one per round and per 1800 ticks and is held at 6: round 2 at tick 4000 gives 1 + 2 =
// 3. Rounds must count from 1, because the subtraction is unsigned.
u32 director_tier(u32 round, u32 tick) {
  const u32 c = round - 1 + tick / 1800;
  return c < 6 ? c : 6;
}

// The role follows from the member's place j in the pack, with no random draw. A grounded tier 2
// pack led by role 2, with pack_count % 3 == 1, comes out as 2, 1, 0, 0, 0, 2, 0, 1, 3.
u32 member_role(const KsSurvival& survival, f32 air_time, u32 j, u32 tier) {
  const u32 lead = survival.pack_role;
  if (j == 0) return lead;
  if (air_time >= 0.6f && j == 4) return lead == 2 ? 3u : 2u;
  if (lead == 3 && (j == 2 || j == 5)) return 3;
  if (lead == 2 && j == 5) return 2;
  if (j == 1) return 1;
  if (j == 7 && survival.pack_count % 3 == 1) return 1;
  if (tier >= 2 && j == 8) return lead == 3 ? 2u : 3u;
  return 0;
}

// The hunter the director placed in slot `index` earlier in this step, which it reads as there.
const HunterSpawn* placed_in(const HunterSpawns& spawns, u32 index) {
  for (u32 k = 0; k < spawns.count; k++)
    if (spawns.spawns[k].index == index) return &spawns.spawns[k];
  return nullptr;
}

// A spawn placed earlier in this step wins over the slot's enemy record, which does not show it
// yet. Without this, a second spawn in the same step could fill the slot again.
f32 slot_hit_points(const EncounterList* slots, const HunterSpawns& spawns, u32 i) {
  const HunterSpawn* placed = placed_in(spawns, i);
  return placed ? placed->hit_points : slots->hunters[i]->hit_points;
}

bool spacing_clear(const EncounterList* slots, const HunterSpawns& spawns, vec3 p, u32 role) {
  for (u32 i = 0; i < slots->count; i++) {
    const HunterSpawn* placed = placed_in(spawns, i);
    const KsEnemy* h = slots->hunters[i];
    if ((placed ? placed->hit_points : h->hit_points) <= 0.0f) continue;
    const u32 kind = placed ? placed->kind : h->kind;
    const f32 gap = (role >= 4 || kind >= HUNTER_CHAMPION) ? 8.2f : 5.7f;
    const vec3 d = (placed ? placed->position : h->position) - p;
    // Height counts in the distance, so a flier placed at 17 never crowds a walker placed at 0
    // beneath it: 17 exceeds both gaps.
    if (dot(d, d) < gap * gap) return false;
  }
  return true;
}

HunterSpawn pack_member_spawn(PackHive* pack, const KsSurvivalScore& scoring, const SurvivalPilotReads& in, u32 index, vec3 p,
                              vec3 toward_pilot, u32 role, u32 j, u32 tier) {
  HunterSpawn out{};
  out.index = index;
  out.kind = role;
  out.position = p;
  out.yaw = atan2f(toward_pilot.x, toward_pilot.z);
  out.variant = ++pack->spawn_serial;
  // pack_count rises only after the whole pack is placed, so it is constant here and the runner
  // pattern shifts by one place from pack to pack.
  out.runner = role == 0 && (scoring.survival.pack_count + j) % 3 != 0;
  const f32 m = out.runner ? 0.0f : (role == 0 ? 0.22f : 0.4f);
  const f32 base = out.runner ? 34.0f : kHunterSpawnHitPoints[role];
  // A runner grows with the round alone: in round 3 it has 34 * 1.4 = 47.6. Another role 0 member
  // in round 2 at tier 3 has base * (1 + 0.2 + 0.66).
  out.hit_points = base * (1.0f + 0.2f * (f32)(scoring.round - 1) + (f32)tier * m);
  if ((role == 2 || role == 3) && in.air_time >= 0.6f)
    out.attack_time = 0.45f + 0.1f * (f32)(j % 5);
  else
    out.attack_time = 1.45f + 0.12f * (f32)(j % 5);
  if (role == 4) {
    out.champion_marked = 1;
    pack->champion = PackChampion{.arrived = 1, .arrive_tick = in.tick, .point = p};
  }
  return out;
}

// Adds the experience to the run's pool and to the rank progress separately, so paying for refits
// from the pool never takes weapon rank away.
void weapon_rank_gain(KsSurvivalScore* scoring, u32* run_xp, u32* run_events, u32* storm_core, u32* swarm_core, u32* module_levels,
                      u32 tick, u32 xp) {
  KsSurvivalScore& sc = *scoring;
  KsSurvival& s = sc.survival;
  *run_xp += xp;
  s.rank_progress += xp;
  // One shard can pay for several ranks: from rank 1 with no progress, 30 experience pays 13, then
  // 16, and ends at rank 3 with 1 left over.
  while (s.rank_progress >= 3 * sc.weapon_rank + 10) {
    s.rank_progress -= 3 * sc.weapon_rank + 10;
    const u32 from = sc.weapon_rank++;
    s.rank_up_tick = tick;
    *run_events |= KS_EVENT_RELAY;
    if (from == 2) *storm_core = 1;
    // Reaching rank 6 guarantees missile level 2 but leaves a higher level as it is.
    if (from == 5) {
      *swarm_core = 1;
      if (module_levels[MODULE_MISSILES] < 2) module_levels[MODULE_MISSILES] = 2;
    }
  }
}

}  // namespace

// ---- rounds -----------------------------------------------------------------------------------

// ---- experience ---------------------------------------------------------------------------

void xp_shard_drop(KsSurvivalScore* scoring, vec3 p, u32 xp, u32 tick) {
  // All shards are dropped at one height, so a kill in the air lands beside those on the ground.
  const vec3 at = vec3{p.x, 1.7f, p.z};
  i32 nearest = -1;
  f32 best = 0.0f;
  for (u32 i = 0; i < scoring->shard_count && i < 64; i++) {
    const vec3 o = scoring->shards[i].point - at;
    const f32 dd = dot(o, o);
    if (nearest < 0 || dd < best) {
      nearest = (i32)i;
      best = dd;
    }
  }
  // Squared distance, so 16 is 4 units. With the array full the nearest shard takes the experience
  // at any distance, so none is lost and the append below stays within 64.
  if (nearest >= 0 && (best < 16.0f || scoring->shard_count >= 64)) {
    // The merged shard keeps its own point and drop tick, so it goes stale by its first drop.
    scoring->shards[nearest].xp += xp;
    return;
  }
  XpShard& s = scoring->shards[scoring->shard_count++];
  s.point = at;
  s.xp = xp;
  s.drop_tick = tick;
}

void xp_shards_step(KsSurvivalScore* scoring, u32* xp, u32* run_events, u32* storm_core, u32* swarm_core, u32* module_levels,
                    vec3 pilot_position, u32 boss_phase, u32 tick) {
  KsSurvivalScore& sc = *scoring;
  const vec3 target = pilot_position + vec3{0.0f, 3.0f, 0.0f};
  const f32 magnet = 17.0f + 5.0f * (f32)module_levels[MODULE_COLLECTOR];
  u32 count = sc.shard_count < 64 ? sc.shard_count : 64;
  // Walks backwards because a collected shard is replaced by the last one, which this order has
  // already stepped. Going forwards, the moved shard would miss its turn.
  for (u32 n = count; n-- > 0;) {
    XpShard& shard = sc.shards[n];
    const vec3 d = target - shard.point;
    const f32 d2 = dot(d, d);
    // After 1080 ticks a shard is drawn in from up to 75 units, well past the basic magnet range
    // of 17.
    const bool stale = tick - shard.drop_tick >= 1080 && d2 <= 5625.0f;
    if (!(d2 <= magnet * magnet || boss_phase != 0 || stale)) continue;
    // Beyond 3 units the shard only moves, about 1.07 units a tick; collection waits for a later
    // tick. The test also keeps the division away from zero.
    if (d2 > 9.0f) {
      shard.point += d * (1.0666667f / sqrtf(d2));
      continue;
    }
    weapon_rank_gain(scoring, xp, run_events, storm_core, swarm_core, module_levels, tick, shard.xp);
    // Must follow the rank gain, which reads this shard's experience before the last shard
    // overwrites it.
    shard = sc.shards[--count];
    sc.survival.last_pickup_tick = tick;
  }
  sc.shard_count = count;
}

// Ranks 1 to 4 cost 26, 36, 46 and 56, rank 5 jumps to 92, and from rank 16 the cost stays at 488.
u32 survival_refit_cost(u32 rank) { return rank <= 4 ? 10 * rank + 16 : 36 * (rank < 16 ? rank : 16) - 88; }

// The first refit is counted without a charge, since the roll that offered it has already paid.
// With rank 1 and 90 left, ranks 2 and 3 cost 36 + 46, the last 8 buy nothing, and the result is
// 3.
u32 survival_weapon_level(u32 xp, u32 rank) {
  u32 c = 1, pool = xp;
  for (u32 d = rank + 1; d < 16 && pool >= survival_refit_cost(d); d++) {
    pool -= survival_refit_cost(d);
    c++;
  }
  // Leftover experience counts here only once the loop has passed rank 15, where each further
  // refit costs a flat 488.
  return c + pool / 488;
}

void survival_refit_roll(KsProgress* progress, KsKillResults* results, u32* rng_b, u32* xp, u32* screen, const RefitReads& in) {
  KsProgress& pr = *progress;
  // Drawn before any branch, so every roll uses exactly one number whichever offers come out.
  const u32 g = rng_next_u32(rng_b);
  const u32 L = in.rank, p = L % 2;
  const OfferReads& offers = in.offers;
  const u32* lv = offers.module_levels;
  // Even ranks try 8 before 7 and odd ranks 7 before 8; 3 remains when neither is available. The
  // third offer takes 3 only if this one did not, which keeps the three distinct.
  u32 second = 3;
  if (module_offer_available(offers, 8 - p))
    second = 8 - p;
  else if (module_offer_available(offers, 7 + p))
    second = 7 + p;
  u32 first, third;
  if (L == 1 && offers.kit != 3) {
    first = 9;
    third = 6;
  } else if (L == 2 && offers.kit <= 1 && lv[MODULE_COOLING] < 3) {
    first = (g & 1) ? 9u : 0u;
    third = 1;
  } else {
    const bool nine_first = (g & 1) || L == 1;
    first = nine_first ? 9u : 0u;
    const u32 fallback = nine_first ? 0u : 9u;
    if (second != 3 && (in.sword_drawn || L % 3 == 0))
      third = 3;
    else if (lv[MODULE_FIRE_RATE] < 3 && (g & 2))
      third = 4;
    else
      third = fallback;
  }
  // The charge stops at zero, as the pool is unsigned and would wrap.
  const u32 cost = survival_refit_cost(L);
  *xp = *xp >= cost ? *xp - cost : 0;
  // The encounter's offer hold reads rank_up_tick as the tick of the last offer.
  KsKillResults& re = *results;
  pr.refit_tick = re.rank_up_tick = in.tick;
  pr.offer_cursor = 0;
  *screen = SCREEN_RANK_UP;
  pr.frame_offers[0] = first;
  pr.frame_offers[1] = second;
  pr.frame_offers[2] = third;
  refit_offers(progress, offers, in.seed, in.rank);
}

// The first pass fits the offer already rolled and paid for; each later pass rolls again, paying
// at the raised rank. Those rolls reopen the offer screen, so live play is restored after the
// loop.
void survival_fit_all(KsProgress* progress, KsKillResults* results, u32* rng_b, u32* xp, u32* screen, u32* module_levels, u32* rank,
                      u32* run_events, const RefitReads& in, u32 alternates_shown) {
  // Counted once up front, because the rolls spend the same pool. With just one refit paid for,
  // nothing changes and the offers stay up.
  const u32 n = survival_weapon_level(*xp, *rank);
  if (n <= 1) return;
  for (u32 k = 0; k < n; k++) {
    if (k > 0) {
      // Each roll reads the modules and the rank the fits before it raised.
      RefitReads now = in;
      now.offers.module_levels = module_levels;
      now.rank = *rank;
      survival_refit_roll(progress, results, rng_b, xp, screen, now);
    }
    // The offer screen shows the wheel's offers in the first row once they were swapped in;
    // a fresh roll puts them back in the wheel row.
    const u32 m = (k > 0 && alternates_shown) ? progress->wheel_offers[0] : progress->frame_offers[0];
    if (m < 22) module_levels[m] += 1;
    *rank += 1;
  }
  *run_events |= KS_EVENT_MENU_CUE;
  *screen = SCREEN_LIVE;
  progress->menu_events = 8;
  QN_LOG_INFO("dunmorvale", "Survival fit % weapon upgrades tick % remaining XP %", n, in.tick, *xp);
}

// ---- waves ------------------------------------------------------------------------------------

u32 survival_spawn_point_ok(vec3 pilot_position, const KsCity* city, vec3 point, u32 flier) {
  // The caller's height is replaced before the tests. The point must lie at least 32 units from
  // the pilot on the ground plane and inside the 230 limit on both axes.
  vec3 p = point;
  p.y = flier ? 17.0f : 2.0f;
  const f32 dx = p.x - pilot_position.x, dz = p.z - pilot_position.z;
  if (dx * dx + dz * dz < 1024.0f) return 0;
  if (fabsf(p.x) >= 230.0f || fabsf(p.z) >= 230.0f) return 0;
  if (!sees_pilot(pilot_position, city, p)) return 0;
  if (flier) return city_space_free(city, p, p);
  return !ground_blocked(city, p);
}

// Tries twelve bearings around the pilot's yaw: the preferred offset, its mirror, straight ahead,
// then alternating sides out to 1.62 radians. If none fits, the state is untouched and the
// director tries again with a new draw.
u32 survival_pack_anchor(KsSurvivalScore* scoring, const SurvivalPilotReads& in, const KsCity* city, u32 role, u32 roll) {
  KsSurvivalScore& sc = *scoring;
  KsSurvival& s = sc.survival;
  f32 a = (role == 1 && s.pack_count % 3 == 1) ? 0.69f : 0.29f;
  if ((role == 2 || role == 3) && in.air_time >= 0.6f) a = 0.78f;
  if (!(roll & 1)) a = -a;
  const vec3 pilot = in.pilot_position;
  for (u32 i = 0; i < 12; i++) {
    f32 offset;
    if (i == 0)
      offset = a;
    else if (i == 1)
      offset = -a;
    else if (i == 2)
      offset = 0.0f;
    else
      offset = ((i & 1) ? 1.0f : -1.0f) * (0.3f * (f32)(i / 2) + 0.12f);
    const f32 theta = in.pilot_yaw + offset;
    const vec3 dir = vec3{sinf(theta), 0.0f, cosf(theta)};
    // Flying towards the point pushes it further out: a closing speed of 10 gives 43 + 14 = 57,
    // and the distance never exceeds 74.
    const f32 closing = 1.4f * dot(in.pilot_velocity, dir);
    const f32 t = 43.0f + minf(31.0f, maxf(0.0f, closing));
    const vec3 q = vec3{pilot.x + t * dir.x, 2.0f, pilot.z + t * dir.z};
    if (t * t < 1024.0f || fabsf(q.x) >= 230.0f || fabsf(q.z) >= 230.0f) continue;
    if (!sees_pilot(pilot, city, q) || ground_blocked(city, q)) continue;
    s.pack_anchor = vec3{q.x, 0.0f, q.z};
    sc.pack_pending = 1;
    s.pack_role = role;
    // Overrides the director's short wait, so the pending pack is placed 84 ticks from now.
    s.next_director_tick = in.tick + 84;
    return 1;
  }
  return 0;
}

// Fills free slots from a grid of four rows of seven, centre outwards, each row further from the
// pilot. Cell k = 10 is row 1, side -2: 6.3 behind the anchor and 12.6 to one side.
u32 survival_pack_spawn(KsSurvivalScore* scoring, PackHive* pack, const EncounterList* slots, HunterSpawns* spawns, const KsCity* city,
                        WaveBudget* tally, u32 size, u32 tier, const SurvivalPilotReads& in) {
  KsSurvival& s = scoring->survival;
  const vec3 anchor = s.pack_anchor;
  const f32 dx = in.pilot_position.x - anchor.x, dz = in.pilot_position.z - anchor.z;
  const f32 d2 = dx * dx + dz * dz;
  // The pilot has moved since the anchor was chosen, so the range of 32 to 96 is checked again;
  // this also keeps the square root above zero.
  if (d2 < 1024.0f || d2 > 9216.0f || !slots || slots->count == 0) return 0;
  const f32 inv = 1.0f / sqrtf(d2);
  const vec3 u = vec3{dx * inv, 0.0f, dz * inv};
  const vec3 v = -u;
  const vec3 w = vec3{-v.z, 0.0f, v.x};
  static const f32 kSide[7] = {0.0f, -1.0f, 1.0f, -2.0f, 2.0f, -3.0f, 3.0f};
  u32 k = 0, j = 0;
  for (u32 i = 0; i < slots->count && j < size && k < 28; i++) {
    if (slot_hit_points(slots, *spawns, i) > 0.0f) continue;
    const u32 role = member_role(s, in.air_time, j, tier);
    // Stops rather than trying the next slot, since the role depends on j and would come out the
    // same.
    if (pack_weight(role) + tally->weight > kBudgetCap) break;
    bool placed = false;
    while (k < 28 && !placed) {
      const f32 row = (f32)(k / 7), side = kSide[k % 7];
      // Advances on failure too, so a rejected cell is not tried again for a later member.
      k++;
      vec3 p = anchor + 6.3f * (row * v + side * w);
      p.y = role == 3 ? 17.0f : 0.0f;
      if (!spacing_clear(slots, *spawns, p, role) || !survival_spawn_point_ok(in.pilot_position, city, p, role == 3)) continue;
      spawns->spawns[spawns->count++] = pack_member_spawn(pack, *scoring, in, i, p, u, role, j, tier);
      tally->weight += pack_weight(role);
      if (role == 4) tally->champions++;
      if (role == 5) tally->guards++;
      j++;
      placed = true;
    }
  }
  // A pack that placed nobody does not count, so the role cycle stays where it was.
  if (j > 0) {
    s.pack_count++;
    QN_LOG_INFO("dunmorvale", "KS Survival pack % role % spawned % budget %", s.pack_count, s.pack_role, j, tally->weight);
  }
  return j;
}

void survival_wave_director(KsSurvivalScore* scoring, PackHive* pack, u32* rng_a, const EncounterList* slots, HunterSpawns* spawns,
                            const KsCity* city, WaveBudget* tally, const SurvivalDirectorReads& in) {
  KsSurvival& s = scoring->survival;
  if (in.pilot.tick >= kLastPackTick) {
    scoring->pack_pending = 0;
    return;
  }
  if (in.pilot.tick < s.next_director_tick) return;
  const u32 c = director_tier(scoring->round, in.pilot.tick);
  // The opening pack skips scheduling and stands 43 units along +z. Control then runs on, so the
  // next pack can be scheduled in the same tick.
  if (in.pilot.tick == 1 && s.pack_count == 0) {
    s.pack_anchor = in.pilot.pilot_position + vec3{0.0f, 0.0f, 43.0f};
    s.pack_role = 1;
    survival_pack_spawn(scoring, pack, slots, spawns, city, tally, 14, c, in.pilot);
  }
  if (in.pilot.tick >= s.pressure_tick + 120) {
    const u32 gained = in.kills - s.pressure_kills;
    const u32 k = gained < 18 ? gained : 18;
    // Averages the old pressure with the kills of the last window, rounding up: pressure 6 and 10
    // kills give 17 >> 1 = 8, so f becomes 2.
    s.pressure = (s.pressure + 1 + k) >> 1;
    s.pressure_tick = in.pilot.tick;
    s.pressure_kills = in.kills;
  }
  const u32 f = s.pressure / 3;
  if (scoring->pack_pending) {
    // Cleared before the spawn, so a pack that finds no room is dropped, not retried.
    scoring->pack_pending = 0;
    // Tier 3 with f = 4 asks for 3 + 9 + 4 + 2 = 18 members.
    const u32 size = c + 9 + f + (c >= 2 ? f / 2 : 0);
    const u32 spawned = survival_pack_spawn(scoring, pack, slots, spawns, city, tally, size, c, in.pilot);
    // Each sixth pack earns a longer pause. The spawned test stops a failed pack from earning it
    // again on an unchanged count.
    s.next_director_tick = in.pilot.tick + ((spawned > 0 && s.pack_count % 6 == 0) ? 71u : 5u);
    return;
  }
  // Set before the scan so that the early return below also waits; a successful anchor replaces
  // it.
  s.next_director_tick = in.pilot.tick + 8;
  u32 live = 0, ahead = 0;
  const vec3 pilot = in.pilot.pilot_position, facing = in.pilot_forward;
  for (u32 i = 0; i < slots->count; i++) {
    const KsEnemy* h = slots->hunters[i];
    // A member placed earlier in this step has just arrived: live, and too young to send away.
    const HunterSpawn* placed = placed_in(*spawns, i);
    if ((placed ? placed->hit_points : h->hit_points) <= 0.0f) continue;
    const vec3 o = (placed ? placed->position : h->position) - pilot;
    const f32 d2 = dot(o, o), along = dot(o, facing);
    // Sends away only ordinary hunters more than 82 units off, behind the pilot and not attacking.
    // Their weight leaves the tally at once, making room for the next pack.
    if (!placed && h->age > 4.0f && d2 > 6724.0f && along < 0.0f && h->windup == 0.0f && h->strike_now == 0 &&
        h->kind <= HUNTER_SHRIEKER) {
      const u32 weight = pack_weight(h->kind);
      spawns->cleared[spawns->cleared_count++] = i;
      tally->weight = tally->weight > weight ? tally->weight - weight : 0;
      continue;
    }
    live++;
    if (d2 <= 4900.0f && along > 0.7f * sqrtf(d2)) ahead++;
  }
  // Returns before the draw, so a held tick uses no random number. At tier 2 with f = 3 the last
  // test needs 13 ahead and 20 live.
  if (live == slots->count || tally->weight > 40 || (ahead >= f + 10 && live >= c + f + 15)) return;
  const u32 g = rng_next_u32(rng_a);
  const u32 q = s.pack_count % 6;
  u32 role;
  // On the ground the six-pack cycle leads with 1, 1 or 2, 5, 3, 4, 2, falling back to 1 where the
  // champion or guard is barred. Those two come before the airborne choice, which alternates 2 and
  // 3.
  if (q == 4 && tally->champions == 0)
    role = 4;
  else if (c >= 1 && tally->guards == 0 && tally->weight + 6 <= kBudgetCap && q == 2)
    role = 5;
  else if (in.pilot.air_time >= 0.6f)
    role = (s.pack_count & 1) | 2;
  else if (q == 3)
    role = 3;
  else if (q == 5 || (q == 1 && (g & 4)))
    role = 2;
  else
    role = 1;
  survival_pack_anchor(scoring, in.pilot, city, role, g);
}

// The hive director's entry for Survival's waves.
void survival_wave_step(KsSurvivalScore* scoring, PackHive* pack, u32* rng_a, const EncounterList* list, HunterSpawns* spawns,
                        const KsCity* city, WaveBudget* census, const SurvivalDirectorReads& in) {
  survival_wave_director(scoring, pack, rng_a, list, spawns, city, census, in);
}

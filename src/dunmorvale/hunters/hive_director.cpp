// The hive director: which hunters belong, the boss's escorts and the Empress's brood, guard
// calls, the front's timed waves, the Backlash ambush waves and the champion break reward.
#include <math.h>
#include <string.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "lib/log.h"
#include "lib/random.h"
#include "dunmorvale/hunters/hive_front.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "dunmorvale/hunters/hunters_records.h"

// Fills and frees hunter slots in a fixed list, where hit_points above zero means a slot is in
// use. hive_census first clears the living hunters that no longer belong and counts the rest. That
// tally then goes into the guard, boss and front steps, which add to it as they spawn, so a later
// spawn sees the weight already used. The Backlash wave needs no tally, because it waits until no
// hunter lives. Wave number, director clock, random state and event bits are shared through
// HiveGroups, whose members are written even though it is passed as const.
void hunter_slot_clear(KsEnemy* h) {
  // The slot number is carried across the memset; every other field goes back to zero, which also
  // marks the slot as free.
  const u32 slot = h->slot;
  memset(h, 0, sizeof *h);
  h->slot = slot;
}

// Resets the slot, then fills it facing the pilot: atan2f takes x before z, so yaw 0 looks along
// +z. The emergence time goes into attack_time, which must run out before a guard may call or a
// flier may dive.
void hunter_spawn_fill(KsHive* hive, KsEnemy* h, vec3 at, u32 kind, u32 runner, f32 emergence, vec3 pilot_position) {
  hunter_slot_clear(h);
  h->position = at;
  h->spawn_point = at;
  h->kind = kind;
  h->runner = runner;
  // A kind past HUNTER_GUARD would index outside the table, so it takes the ripper's hit points.
  h->hit_points = runner ? 34.0f : kHunterSpawnHitPoints[kind <= HUNTER_GUARD ? kind : HUNTER_RIPPER];
  h->yaw = atan2f(pilot_position.x - at.x, pilot_position.z - at.z);
  h->attack_time = emergence;
  // The serial is raised before it is stored, so consecutive spawns get different variants; attack
  // rate and strike side are later derived from them.
  hive->spawn_serial++;
  h->variant = hive->spawn_serial;
}

// Applies a prepared batch in a fixed order: spawns, withdrawals, clears. A slot named in more
// than one group ends in the state of the last one. Indices are used as given and must lie inside
// the list.
void hunter_spawns_apply(EncounterList* list, const HunterSpawns& spawns) {
  for (u32 k = 0; k < spawns.count; k++) {
    const HunterSpawn& s = spawns.spawns[k];
    KsEnemy* h = list->hunters[s.index];
    hunter_slot_clear(h);
    h->kind = s.kind;
    h->position = s.position;
    h->spawn_point = s.position;
    h->yaw = s.yaw;
    h->variant = s.variant;
    h->runner = s.runner;
    h->champion_marked = s.champion_marked;
    h->hit_points = s.hit_points;
    h->attack_time = s.attack_time;
  }
  // `withdrawn` is a number of leading slots, not a list of indices. At -1000 hit points these
  // hunters count as dead in each test here, while their other fields stay.
  for (u32 i = 0; i < spawns.withdrawn; i++) list->hunters[i]->hit_points = -1000.0f;
  for (u32 k = 0; k < spawns.cleared_count; k++) hunter_slot_clear(list->hunters[spawns.cleared[k]]);
}

// ---- front waves ----------------------------------------------------------------------------

// The kind and placement index of spawn attempt j of a front wave (rules a to e); draws once
// from rng_a per attempt from 45 s of mission time on.
WaveKind hive_wave_kind(u32* rng_a, const WaveKindReads& reads, const KillTally* census, u32 j, u32 pincer,
                        u32 budget_left, u32* first_placement) {
  const f32 t = reads.mission_time;
  const u32 W = reads.wave;
  WaveKind k{HUNTER_RIPPER, j};
  // The draw comes before the overrides below, so an attempt uses up one value even when its kind
  // is then replaced. Moving it would shift the sequence for later attempts.
  if (t >= 45.0f) k.kind = rng_next_u32(rng_a) % 4;
  if (j == 0) {
    *first_placement = 0xFFFFFFFFu;
    // The guard is tested before the champion, so wave 12 at 100 s opens with a guard, or with a
    // champion if a guard already lives and fewer than two champions do.
    if (t >= 90.0f && W % 6 == 0 && census->guards == 0) {
      k.kind = HUNTER_GUARD;
      k.placement = 3;
      *first_placement = 3;
    } else if (t >= 60.0f && W % 4 == 0 && census->champions < 2) {
      k.kind = HUNTER_CHAMPION;
      k.placement = 2;
      *first_placement = 2;
    } else {
      *first_placement = 0;
    }
  } else if (j == *first_placement) {
    // The opening attempt may have taken placement 2 or 3, so the attempt with that number takes
    // the unused placement 0. With a guard at 3, attempt 3 goes to 0 and no place is used twice.
    k.placement = 0;
  }
  if (pincer) {
    if (j == 0 && census->champions < 2) {
      k.kind = HUNTER_CHAMPION;
    } else {
      // Reached by attempt 0 as well when two champions already live; it then becomes a ripper.
      k.kind = j == 1 ? HUNTER_STALKER : HUNTER_RIPPER;
    }
  } else if (reads.boss_kind == BOSS_STORM_FRONT && W >= 9 && (W + reads.seed) % 5 == 2) {
    k.kind = j < 2 ? HUNTER_SHRIEKER : HUNTER_MIRE;
  }
  // An airborne pilot turns the second attempt into a shrieker on even waves or a mire on odd
  // ones. Kinds above HUNTER_STALKER are left as chosen.
  if ((reads.mode == RUN_CAMPAIGN || reads.mode == RUN_SURVIVAL) && reads.air_time >= 0.6f && W != 0 && !pincer && j == 1 && k.kind <= HUNTER_STALKER) {
    k.kind = W % 2 == 0 ? HUNTER_SHRIEKER : HUNTER_MIRE;
  }
  const u32 w = hunter_kind_weight(k.kind);
  // Both limits fall back to a ripper instead of dropping the spawn. At a census of 42, a kind of
  // weight 3 would make 45 and is replaced. The ripper's own weight is not tested again.
  if (census->weight + w > 44 || w > budget_left) k.kind = HUNTER_RIPPER;
  return k;
}

static void front_wave(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                       KillTally* census) {
  const u32 W = out.wave;
  const f32 t = in.mission_time;
  // The seed shifts which waves are pincers. With seed 3 the storm front has them at waves 7, 12
  // and 17, and other fronts at 5, 13 and 21 once 90 s have passed.
  const u32 pincer = in.boss_kind == BOSS_STORM_FRONT ? (W >= 5 && (W + in.seed) % 5 == 0) : (t >= 90.0f && (W + in.seed) % 8 == 0);
  const u32 ring = pincer || (W != 0 && in.mode == RUN_CAMPAIGN && in.screen != SCREEN_BOSS_DOWN && in.screen != SCREEN_RESULT && in.screen != SCREEN_HANGAR &&
                              (in.directive_set & 2u));
  // A swarm allows ten attempts: the first four are ordinary hunters and the last six are runners.
  const u32 swarm = in.boss_kind == BOSS_BEHEMOTH && t < 45.0f && W % 3 == 0;
  const u32 limit = swarm ? 10u : 4u;
  u32 budget = swarm ? 10u : 8u;
  u32 j = 0, first = 0;
  bool ended = false;
  for (u32 i = 0; i < list->count && !ended; i++) {
    if (j >= limit || budget == 0 || census->weight >= 44) break;
    KsEnemy* h = list->hunters[i];
    if (h->hit_points > 0.0f) continue;
    const WaveKindReads kind_reads{.mission_time = in.mission_time, .wave = out.wave, .boss_kind = in.boss_kind,
                                   .seed = in.seed, .mode = in.mode, .air_time = in.air_time};
    const WaveKind k = hive_wave_kind(&out.rng_a, kind_reads, census, j, pincer, budget, &first);
    const u32 runner = swarm && j >= 4;
    bool placed = false;
    if (ring) {
      vec3 at;
      // One failed ring search ends the whole wave instead of trying the next slot.
      if (!spawn_ring_search(in.spawn, list, city, j, k.kind == HUNTER_SHRIEKER, &at)) {
        ended = true;
        break;
      }
      const vec3 to = in.pilot_position - at;
      // `to` points from the spawn to the pilot, so a positive dot product means the hunter rises
      // behind the pilot. It then gets 1.75 s of emergence instead of 1.0 s.
      hunter_spawn_fill(&out.hive, h, at, k.kind, runner, dot(to, in.pilot_forward) > 0.0f ? 1.75f : 1.0f,
                        in.pilot_position);
      placed = true;
    } else {
      hive_spawn_place(&out.hive, in.spawn, h, city, k.placement % 4, k.kind);
      // The slot was dead on entry, so positive hit points are the sign that the placement
      // succeeded.
      placed = h->hit_points > 0.0f;
      if (placed && runner) {
        h->runner = 1;
        h->hit_points = 34.0f;
        // Runners stand in rows of three. Attempt 4 lands 53 m ahead and 5.25 m to one side;
        // attempt 8 lands 59 m ahead in the middle. If that spot is outside the map or blocked,
        // the runner keeps the place it already has.
        const f32 ahead = 53.0f + 6.0f * (f32)((j - 4) / 3);
        const f32 across = ((f32)((j - 4) % 3) - 1.0f) * 5.25f;
        const vec3 p = in.pilot_position + in.pilot_forward * ahead + in.pilot_right * across;
        const vec3 g = vec3{p.x, 0.0f, p.z};
        if (fabsf(g.x) <= 235.0f && fabsf(g.z) <= 235.0f &&
            (block_segment_test(city, g, g, 1.65f) & city_standing_gate_mask(city)) == 0) {
          h->position = g;
          h->spawn_point = g;
        }
      }
    }
    if (placed) {
      if (runner) {
        h->runner = 1;
        h->hit_points = 34.0f;
      }
      if (pincer && h->kind == HUNTER_CHAMPION) {
        h->champion_marked = 1;
        out.hive.champion_arrive_tick = in.tick;
        out.hive.champion_point = h->position;
      }
      kill_tally_add(census, h);
      const u32 w = hunter_kind_weight(h->kind);
      // Clamped because the budget is unsigned: a fallback ripper may weigh more than what is
      // left, and a plain subtraction would wrap to a huge budget.
      budget = budget > w ? budget - w : 0;
    }
    // Counts attempts, not successes, so a failed placement still uses up its kind and its place
    // in the wave.
    j++;
  }
  if (ring && j > 0) QN_LOG_INFO("dunmorvale", "KS pincer wave % stage % spawned % tick %", W, in.boss_kind, j, in.tick);
  // With no free slot the wave number stays, and the same wave is tried again after the gap set
  // below.
  if (j > 0) out.wave++;
  if (pincer) {
    // The wave number has already moved on here, so the 4.3 s storm front gap first follows wave
    // 8.
    out.director_clock = t + 7.0f;
  } else if (in.boss_kind == BOSS_STORM_FRONT && out.wave > 8) {
    out.director_clock = t + 4.3f;
  } else if (t < 45.0f) {
    out.director_clock = t + 6.0f;
  } else {
    out.director_clock = t + 5.0f;
  }
}

// ---- boss escorts and brood -----------------------------------------------------------------

void boss_hive_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                    KillTally* census) {
  if (in.boss_kind == BOSS_EMPRESS) {
    if (in.entrance_time > 0.0f || in.nodes_broken == 3) return;
    const f32 q0 = out.hive.queen_timer;
    out.hive.queen_timer -= kTickSeconds;
    // Tests the timer as it was before this tick's step, so the spawn falls on the tick that
    // brings it to zero.
    if (q0 > kTickSeconds) return;
    const u32 n = out.hive.queen_spawns++;
    u32 chamber = n % 3;
    // Moves on to the next chamber whose node still stands. One exists, because three broken nodes
    // returned above.
    for (u32 k = 0; k < 3 && in.node_hp[chamber] <= 0.0f; k++) chamber = (chamber + 1) % 3;
    const u32 champion = in.boss_phase > 1 && (n + 1) % 3 == 0 && census->champions < 2;
    const BossBody boss_body = in.boss_body;
    const vec3 c = boss_hardpoint(boss_body, chamber);
    const vec3 at = c - vec3{sinf(in.boss_yaw), 0.0f, cosf(in.boss_yaw)} * 10.0f;
    if (hive_spawn_at(&out.hive, in.spawn, list, census, city, at, champion)) {
      out.hive.call_point = c;
      out.run_events |= champion ? KS_EVENT_WARDEN_CALL : KS_EVENT_BROOD_HATCHING;
      QN_LOG_INFO("dunmorvale", "KS queen spawn % chamber % cost %", champion, chamber, census->weight);
    }
    // Set again even when no place was found. The gap grows as nodes break: 6.8 s, 9.5 s, then
    // 12.2 s.
    out.hive.queen_timer = 6.8f + 2.7f * (f32)in.nodes_broken;
    return;
  }
  if (in.boss_kind == BOSS_STORM) {
    if (in.boss_phase != 3 || out.hive.escorts_spawned) return;
    // Set before any placement is tried, so escorts that find no room are not tried again later in
    // the fight.
    out.hive.escorts_spawned = 1;
    u32 placed = 0;
    for (u32 i = 0; i < list->count && placed < 3; i++) {
      KsEnemy* h = list->hunters[i];
      if (h->hit_points > 0.0f) continue;
      // `placed` serves as placement index and kind selector. After a failure, the next free slot
      // tries the same escort again.
      hive_spawn_place(&out.hive, in.spawn, h, city, placed, placed == 1 ? HUNTER_MIRE : HUNTER_SHRIEKER);
      if (h->hit_points > 0.0f) {
        // hive_census keeps a Storm escort by this mark while phase 3 lasts; without it the hunter
        // would be cleared at the next census.
        h->escort_mark_b = 1;
        placed++;
      }
    }
    QN_LOG_INFO("dunmorvale", "KS Storm escorts %", placed);
    return;
  }
  if (in.boss_phase != 2 || out.hive.escorts_spawned) return;
  out.hive.escorts_spawned = 1;
  for (i32 s = -1; s <= 1; s += 2) {
    for (u32 H = 0; H < 4; H++) {
      const BossBody boss_body = in.boss_body;
      // Up to four points are tried on each side, from 14 m out and 31 m back to 5 m out and 49 m
      // back. The first success ends that side, so it gets one champion at most.
      const vec3 at = empress_body_point(boss_body, vec3{(14.0f - 3.0f * (f32)H) * (f32)s, 0.0f, -31.0f - 6.0f * (f32)H});
      if (hive_spawn_at(&out.hive, in.spawn, list, census, city, at, 1)) break;
    }
  }
  QN_LOG_INFO("dunmorvale", "KS phase two escorts %", census->champions);
  if (census->champions != 0) out.run_events |= KS_EVENT_WARDEN_CALL;
}

// ---- the director ---------------------------------------------------------------------------

void guard_call_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, KillTally* census, const KsCity* city, KsEnemy* g) {
  vec3 aim;
  hunter_aim_point(&aim, g);
  // A call runs in two parts: the condition further down starts a 2.4 s countdown, and the tick
  // that ends it spawns the brood here. The early return keeps a running call from starting again.
  if (g->call_time > 0.0f) {
    g->call_time = maxf(g->call_time - kTickSeconds, 0.0f);
    if (g->call_time > 0.0f) return;
    g->attack_time = 5.4f;
    out.hive.call_point = aim;
    out.raised.hunter_called = 1;
    const f32 sy = sinf(g->yaw), cy = cosf(g->yaw);
    for (i32 s = -1; s <= 1; s += 2) {
      // One point on each side, 3.9 m across and 6 m in front. At yaw 0 these are x ±3.9, z +6
      // from the guard.
      const vec3 q = g->position + vec3{cy, 0.0f, -sy} * (3.9f * (f32)s) + vec3{sy, 0.0f, cy} * 6.0f;
      // One event bit for the brood spawn: adding the value twice would carry into the guard
      // break bit 0x80000.
      if (city_line_of_fire(city, aim, q - aim) == 1.0f &&
          hive_spawn_at(&out.hive, in.spawn, list, census, city, q, 0)) {
        out.run_events |= KS_EVENT_BROOD_HATCHING;
      }
    }
    return;
  }
  if (g->attack_time <= 0.0f && g->hold <= 0.0f && census->brood < 4 && census->weight < 44 &&
      length(in.pilot_position - g->position) <= 83.0f) {
    g->call_time = 2.4f;
    g->dive_vel_x = 0.0f;
    out.run_events |= KS_EVENT_BROOD_STIRRING;
  }
}

// Decides who may stay and counts them. Without a boss a hunter lasts 32 s; with one, just the
// marked escorts stay, and outside the Empress fight they must also be in the exact phase that
// spawned them. The returned tally is what the spawning steps expect.
KillTally hive_census(EncounterList* list, u32 boss_on, u32 boss_kind, u32 boss_phase) {
  KillTally census{};
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    bool belongs;
    if (!boss_on) {
      belongs = h->age <= 32.0f;
    } else if (boss_kind == BOSS_EMPRESS) {
      belongs = h->escort_mark_a || h->escort_mark_b;
    } else {
      belongs = h->escort_mark_b && boss_phase == (boss_kind == BOSS_STORM ? 3u : 2u);
    }
    if (!belongs) {
      hunter_slot_clear(h);
      continue;
    }
    kill_tally_add(&census, h);
  }
  return census;
}

void hive_guards_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                      KillTally* census) {
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    if (h->hit_points > 0.0f && h->kind == HUNTER_GUARD) guard_call_step(out, in, list, census, city, h);
  }
}

void hive_front_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                     KillTally* census) {
  // An approaching boss holds back new waves, but a wave whose rifts are already open is allowed
  // to finish.
  if (boss_imminent(in.spawn.approach) && out.hive.rift_count == 0) return;
  if (in.boss_kind == BOSS_HIVE_FRONT) {
    hive_breach_step(out, in, list, city, census);
    return;
  }
  if (in.mission_time >= out.director_clock) front_wave(out, in, list, city, census);
}

// ---- Backlash waves -------------------------------------------------------------------------

void backlash_wave_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city) {
  if (out.results.backlash_clear_tick != 0 || out.bile.bolt_hits >= 4 || out.bile.glob_count != 0) return;
  for (u32 i = 0; i < list->count; i++) {
    if (list->hunters[i]->hit_points > 0.0f) return;
  }
  // Wave 0 skips this wait because the tick stays 0. Later waves start 53 ticks after the field is
  // found empty.
  if (out.hive.backlash_wave_tick == 0 && out.wave != 0) out.hive.backlash_wave_tick = in.tick + 53;
  if (in.tick < out.hive.backlash_wave_tick) return;
  // Bolt hits set the wave size: none gives one hunter, one or two give two, three give three.
  const u32 count = out.bile.bolt_hits == 0 ? 1u : (out.bile.bolt_hits <= 2 ? 2u : 3u);
  // Each pair holds radians added to the pilot's heading: first the bearing of the spot, then the
  // hunter's yaw. The second is the first plus half a turn, so the hunter faces the pilot.
  static const f32 kOne[1][2] = {{-0.3f, 2.8415928f}};
  static const f32 kTwo[2][2] = {{-0.38f, 2.7615929f}, {0.91f, 4.051593f}};
  static const f32 kThree[3][2] = {{-0.3f, 2.8415928f}, {-0.56f, 2.5815928f}, {0.41f, 3.5515928f}};
  const f32(*angles)[2] = count == 1 ? kOne : (count == 2 ? kTwo : kThree);
  const vec3 pilot = in.pilot_position;
  const f32 heading = in.pilot_yaw;
  vec3 placed_at[3];
  u32 spawned = 0, slot_cursor = 0;
  for (u32 i = 0; i < count; i++) {
    KsEnemy* h = nullptr;
    // The cursor does not go back, so a slot whose twelve spots all fail is passed over and the
    // next hunter uses another slot.
    while (slot_cursor < list->count && !h) {
      KsEnemy* c = list->hunters[slot_cursor++];
      if (c->hit_points <= 0.0f) h = c;
    }
    if (!h) break;
    const f32 r = count == 1 ? 30.0f : (i >= 1 && count == 3 ? 46.0f : 37.0f);
    const u32 kind = (count == 3 && i >= 1) ? HUNTER_RIPPER : HUNTER_MIRE;
    for (u32 tr = 0; tr < 12; tr++) {
      // Each retry turns the spot by 30 degrees around the pilot; the yaw below gets the same
      // turn.
      const f32 turn = (f32)tr * (KS_PI / 6.0f);
      const f32 g = heading + angles[i][0] + turn;
      const vec3 p = vec3{pilot.x + sinf(g) * r, 0.0f, pilot.z + cosf(g) * r};
      if (fabsf(p.x) > 231.0f || fabsf(p.z) > 231.0f) continue;
      const vec3 up3 = p + vec3{0, 3.0f, 0};
      if (city_line_of_fire(city, up3, pilot + vec3{0, 4.0f, 0} - up3) != 1.0f) continue;
      if (city_line_of_fire(city, up3, vec3{0, 5.0f, 0}) != 1.0f) continue;
      bool apart = true;
      // Spots closer than 9 m to a hunter already placed in this wave are refused.
      for (u32 k = 0; k < spawned; k++) apart = apart && length(placed_at[k] - p) >= 9.0f;
      if (!apart) continue;
      const f32 emergence = count == 1 ? 1.43f : (count == 2 ? 0.85f + 1.19f * (f32)i : 1.69f);
      hunter_spawn_fill(&out.hive, h, p, kind, 0, emergence, in.pilot_position);
      h->yaw = wrap_angle(heading + angles[i][1] + turn);
      placed_at[spawned++] = p;
      break;
    }
  }
  if (spawned > 0) {
    // Zero arms the wait again for the next wave. If nothing could be placed, the same wave is
    // tried again 30 ticks later.
    out.hive.backlash_wave_tick = 0;
    out.wave++;
    results_flag_raise(&out.results, 2u);
  } else {
    out.hive.backlash_wave_tick = in.tick + 30;
  }
}

// ---- champion armour break ------------------------------------------------------------------

void champion_break_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city) {
  if (!(out.run_events & KS_EVENT_BOSS_DEBRIS)) return;
  const vec3 point = in.boss_event_point;
  for (u32 i = 0; i < list->count; i++) {
    KsEnemy* h = list->hunters[i];
    // Tested before guard_time is raised below, so a champion loses its mark when it was already
    // staggered before this break.
    if (h->champion_marked && h->guard_time > 0.0f) h->champion_marked = 0;
    if (h->hit_points <= 0.0f || h->kind > HUNTER_STALKER) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    if (length(a - point) > 24.0f || city_line_of_fire(city, point, a - point) != 1.0f) continue;
    h->windup = 0.0f;
    // maxf keeps a longer hold or stagger that is already running from being cut short.
    h->hold = maxf(h->hold, 1.5f);
    h->guard_time = maxf(h->guard_time, 3.0f);
  }
  research_add(&out.results, &out.scoring, in.mode, in.module_levels[MODULE_RESEARCH], 6);
  out.hive.champion_break_tick = in.tick;
  out.hive.champion_point = point;
  QN_LOG_INFO("dunmorvale", "KS champion broken tick %", in.tick);
}

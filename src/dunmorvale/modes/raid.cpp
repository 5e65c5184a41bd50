// The raid's wave spawner, which stands in for the hive's own waves in this mode, and its pickup
// passes: once the kill and time goals are met a pass opens at a pickup point; holding the frame
// on it for three seconds secures the pass, and a pass let go by is missed and raises the next
// goals. The raid's start and what a secured pass does to the run are the driver's
// (game/mode_starts.cpp, game/raid_pass.cpp).
#include "dunmorvale/modes/raid.h"

#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_math.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/modes_records.h"

namespace {

constexpr u32 kBudgetCap = 44;
u32 member_kind(u32 wave, u32 tier, u32 i, const WaveBudget* tally) {
  u32 kind;
  if (tier >= 2 && i == 0 && tally->guards == 0 && wave % 4 == 2)
    kind = HUNTER_GUARD;
  else if (i == 0 && tier >= 1 && wave % 3 == 1 && tally->champions < 2)
    kind = HUNTER_CHAMPION;
  else if (i <= tier && (i & 1))
    kind = (wave & 1) ? HUNTER_SHRIEKER : HUNTER_MIRE;
  else
    kind = (wave > 0 && i % 5 == 0) ? HUNTER_STALKER : HUNTER_RIPPER;
  if (hunter_kind_weight(kind) + tally->weight > kBudgetCap) kind = HUNTER_RIPPER;
  return kind;
}

bool place_member(vec3 pilot, f32 pilot_yaw, const KsCity* city, u32 kind, u32 wave, u32 tier, u32 i, vec3* out) {
  f32 turn = 0.0f;
  if (wave >= 2 && i >= 5) turn = ((wave & 1) ? 1.0f : -1.0f) * (tier < 2 ? 1.21f : 2.36f);
  const f32 fwd = 48.0f + 7.0f * (f32)(i / 5), side = 5.1f * ((f32)(i % 5) - 2.0f);
  const f32 height = kind == HUNTER_SHRIEKER ? 17.0f : 2.0f;
  for (u32 w = 0; w < 10; w++) {
    const f32 theta = pilot_yaw + turn + 2.4f * (f32)w;
    const f32 s = sinf(theta), c = cosf(theta);
    const vec3 p = vec3{pilot.x + fwd * s - side * c, height, pilot.z + fwd * c + side * s};
    if (fabsf(p.x) > 230.0f || fabsf(p.z) > 230.0f) continue;
    if (city_line_of_fire(city, p, vec3{pilot.x - p.x, 0.0f, pilot.z - p.z}) < 1.0f) continue;
    const bool free = kind == HUNTER_SHRIEKER ? city_space_free(city, p, p) != 0
                                : (block_segment_test(city, p, p, 1.65f) & city_standing_gate_mask(city)) == 0;
    if (!free) continue;
    *out = p;
    return true;
  }
  return false;
}

HunterSpawn member_spawn(u32* spawn_serial, vec3 pilot_position, u32 index, vec3 p, u32 kind, u32 i) {
  p.y = kind == HUNTER_SHRIEKER ? 17.0f : 0.0f;
  const u32 runner = kind == HUNTER_RIPPER && i >= 5;
  return HunterSpawn{.index = index,
                     .kind = kind,
                     .position = p,
                     .yaw = atan2f(pilot_position.x - p.x, pilot_position.z - p.z),
                     .variant = ++*spawn_serial,
                     .runner = runner,
                     .champion_marked = 0,
                     .hit_points = runner ? 34.0f : kHunterSpawnHitPoints[kind],
                     .attack_time = 1.0f};
}

constexpr u32 kPassWindow = 1080;
constexpr u32 kHoldTicks = 180;
vec3 pickup_point(u32 pass) {
  static const f32 kZ[3] = {0.0f, 107.0f, -69.0f};
  return vec3{0.0f, 0.0f, kZ[pass % 3]};
}

u32 missed_kill_step(u32 missed) { return missed <= 3 ? 18 + 2 * (missed - 1) : 24; }

bool on_point(const KsRaid& r, vec3 pilot_position) {
  const vec3 d = pilot_position - r.pickup_point;
  return r.pass_tick != 0 && d.x * d.x + d.z * d.z <= 144.0f && fabsf(d.y) < 3.0f;
}

}  // namespace

u32 raid_wave_spawn(KsRaid* raid, u32* wave, u32* spawn_serial, const EncounterList* slots, HunterSpawns* spawns,
                    const KsCity* city, WaveBudget* tally, vec3 pilot_position, f32 pilot_yaw, u32 tick) {
  KsRaid& r = *raid;
  if (tick < r.next_wave_tick) return 0;
  const u32 W = *wave;
  const u32 t = r.missed + W / 4 < 5 ? r.missed + W / 4 : 5;
  const u32 n = (W % 3 == 0 ? 10u : 7u) + t;
  u32 i = 0;
  for (u32 s = 0; s < slots->count && i < n && tally->weight < kBudgetCap; s++) {
    const KsEnemy* h = slots->hunters[s];
    if (h->hit_points > 0.0f) continue;
    const u32 kind = member_kind(W, t, i, tally);
    vec3 p;
    if (!place_member(pilot_position, pilot_yaw, city, kind, W, t, i, &p)) continue;
    spawns->spawns[spawns->count++] = member_spawn(spawn_serial, pilot_position, s, p, kind, i);
    tally->weight += hunter_kind_weight(kind);
    if (kind == HUNTER_CHAMPION) tally->champions++;
    if (kind == HUNTER_GUARD) tally->guards++;
    i++;
  }
  if (i == 0) {
    r.next_wave_tick = tick + 60;
    return 0;
  }
  *wave += 1;
  QN_LOG_INFO("dunmorvale", "KS raid wave % tier % spawn % tick %", *wave, t, i, tick);
  r.next_wave_tick = tick + 303 - 26 * t;
  return i;
}

// The hive director's entry for the raid's waves.
void raid_wave_step(KsRaid* raid, u32* wave, u32* spawn_serial, const EncounterList* list, HunterSpawns* spawns,
                    const KsCity* city, WaveBudget* census, vec3 pilot_position, f32 pilot_yaw, u32 tick) {
  raid_wave_spawn(raid, wave, spawn_serial, list, spawns, city, census, pilot_position, pilot_yaw, tick);
}

// The lifter comes in from 96 m out along +z and 23 m higher over 180 ticks, hovers 21.5 m over
// the pickup point with a slow bob, climbs away after a secured pass and backs off and climbs
// when a pass is missed.
vec3 lifter_position(const KsModeFlow& modes, u32 tick, u32 screen) {
  const KsRaid& r = modes.raid;
  const u32 a = tick - r.pass_tick;
  const f32 x = clamp01((f32)a / 180.0f);
  const f32 e = 1.0f - x * x * (3.0f - 2.0f * x);
  const vec3 base = screen == SCREEN_RESULT ? modes.raid_lift_point : r.pickup_point + r.tether;
  f32 g = 0.0f, h = 0.0f;
  if (r.pass_tick == 0 && r.missed_tick != 0) {
    const f32 d = (f32)(tick - r.missed_tick);
    g = 0.004722223f * d * d;
    h = 0.0050000004f * d * d;
  }
  const f32 c = (f32)modes.raid_result_ticks * (f32)modes.raid_result_ticks;
  const f32 w = sinf(0.043333333f * (f32)a);
  return vec3{base.x, 0.39f * w + 23.0f * e + 0.002777778f * c + h + 21.5f, base.z + 96.0f * e - 0.0011111113f * c - g};
}

bool raid_pass_advance(KsRaid* raid, const RaidPassReads& in) {
  KsRaid& r = *raid;
  if (r.pass_tick == 0) {
    if (in.tick < r.tick_goal || in.kills < r.kill_goal) return false;
    r.tether = vec3{0, 0, 0};
    r.pass_tick = in.tick;
    r.hold_ticks = 0;
    r.pickup_point = pickup_point(r.missed);
    r.events |= 1u;
    QN_LOG_INFO("dunmorvale", "KS pickup pass % tick % kills %", r.missed + 1, in.tick, in.kills);
  }
  const bool on = on_point(r, in.pilot_position);
  // A hold under way outlives the window.
  if (in.tick - r.pass_tick >= kPassWindow && !(on && r.hold_ticks > 0)) {
    r.missed_tick = in.tick;
    r.pass_tick = r.hold_ticks = 0;
    r.tick_goal = in.tick + kPassWindow;
    r.missed += 1;
    r.kill_goal = in.kills + missed_kill_step(r.missed);
    r.events |= 8u;
    QN_LOG_INFO("dunmorvale", "KS pickup missed tick % next goal %", in.tick, r.kill_goal);
    return false;
  }
  const vec3 offset = on ? in.pilot_position - r.pickup_point : vec3{0, 0, 0};
  r.tether += (offset - r.tether) * 0.0550910234f;
  if (!on) {
    r.hold_ticks = 0;
    return false;
  }
  r.hold_ticks += 1;
  if (r.hold_ticks < kHoldTicks) {
    if (r.hold_ticks % 60 == 0) r.events |= 2u;
    return false;
  }
  return true;
}

void raid_pass_secured(KsRaid* raid) { raid->events |= 4u; }

void raid_pass_lost(KsRaid* raid) { raid->pass_tick = 0; }

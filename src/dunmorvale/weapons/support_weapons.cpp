// Attack drones and missile salvos: the drones hover around the frame, fire on their own and draw
// boost; SALVO fires a volley of homing missiles from the two pods.
#include <math.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/support.h"
#include "lib/log.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

// Flies the attack drones and carries missile salvos from trigger to impact. support_step drives a
// tick: the storm arc, then drones_step, then the salvo, whose press is read through the drones'
// hand-back. Firing picks targets for the whole volley at once; the missiles then leave over the
// next ticks, and missile_step moves those whose life is above zero. Targets are named by slot,
// below 32 a hunter and from 32 a boss part.
constexpr f32 kDroneDrain = 0.13333334f;

// Survival's upgrade scale; 0 elsewhere.
inline f32 upgrade_scale(u32 mode, u32 weapon_rank) { return mode == RUN_SURVIVAL ? (f32)weapon_rank : 0.0f; }
inline f32 damage_amp(const HitReads& in) { return (f32)in.module_levels[MODULE_DAMAGE]; }
// Damage level 2 and upgrade rank 5 give 28 + 5.6 + 5.6 = 39.2.
inline f32 missile_damage(f32 damage_amp, f32 upgrade) { return 28.0f + 2.8f * damage_amp + 1.12f * upgrade; }
inline u32 missile_pod_level(const HitReads& in) { return in.module_levels[MODULE_MISSILES]; }

// The hunter or boss part behind a target slot takes damage.
void slot_damage(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, i32 slot, vec3 source,
                 f32 damage) {
  if (slot < 32) {
    hunter_take_damage(out.hit, in.hit, list->hunters[slot], source, damage, 0.045f);
  } else {
    boss_take_damage(out.hit, out.boss, in.hit, in.boss, (u32)(slot - 32), damage);
  }
}

u32 slot_id(const EncounterList* list, i32 slot) {
  return slot >= 0 && slot < 32 && (u32)slot < list->count ? list->hunters[slot]->variant : 0u;
}

bool clear_line(const KsCity* city, vec3 a, vec3 b) { return city_line_of_fire(city, a, b - a) == 1.0f; }

// Moves a unit facing toward a unit goal at `rate` per second and renormalises it.
vec3 turn_toward(vec3 facing, vec3 goal, f32 rate) {
  const f32 k = 1.0f - expf(-rate * kTickSeconds);
  const vec3 f = normalize_or_zero(facing + (goal - facing) * k);
  return dot(f, f) > 0.0f ? f : goal;
}

}  // namespace

vec3 drone_hover_slot(vec3 pilot_position, f32 pilot_yaw, f32 hangar_clock, f32 mission_time, u32 screen, u32 n) {
  const f32 a = 1.72f * (hangar_clock + mission_time) + 2.0f * (f32)n;
  // Drones hang in pairs: 0 and 1 in the first row, 2 and 3 in the next, even ones on the + side.
  // In flight drone 3 sits about 9.5 out and 10.4 up before the sway.
  const f32 row = (f32)(n / 2);
  const f32 side = (n % 2 == 0) ? 1.0f : -1.0f;
  f32 x, y, z;
  if (screen == SCREEN_HANGAR) {
    x = side * (5.76f + 0.12f * sinf(a));
    y = 9.87f - 3.34f * row + 0.21f * cosf(a);
    z = 0.34f * sinf(0.53f * a) - 0.89f;
  } else {
    x = side * (6.58f + 2.92f * row + 0.34f * sinf(a));
    y = 12.8f - 2.36f * row + 0.46f * cosf(a);
    z = 0.76f + 0.74f * sinf(0.53f * a);
  }
  const f32 c = cosf(pilot_yaw), s = sinf(pilot_yaw);
  return pilot_position + vec3{x * c + z * s, y, z * c - x * s};
}

f32 drone_deploy_envelope(const KsSupport& support, u32 tick) {
  if (support.salvo_tick == 0) return 0.0f;
  const f32 t = (f32)(u32)(tick - support.salvo_tick);
  // The pods are fully out 6 ticks after the salvo, stay out until 40 and are folded again at 66.
  return sat_s(t / 6.0f) * (1.0f - sat_s((t - 40.0f) / 26.0f));
}

vec3 drone_anchor_point(const KsSupport& support, u32 tick, const MechPose* pose, f32 side) {
  const f32 r = drone_deploy_envelope(support, tick);
  return pose->pelvis + qrot(pose->hip_rot, vec3{side * (1.92f + 0.34f * r), 3.27f + 1.29f * r, 0.78f * r - 0.69f});
}

u32 volley_target_covered(const KsSupport& support, u32 mode, u32 weapon_rank, u32 damage_level, const KsEnemy* h,
                          i32 slot, u32 i, vec3 launcher) {
  const f32 amp = (f32)damage_level, upgrade = upgrade_scale(mode, weapon_rank);
  f32 e = missile_damage(amp, upgrade);
  // A Champion whose guard_time is zero or less is reckoned to take 28% from a launcher within
  // about 65 degrees of its front, so it needs more missiles before it counts as covered.
  if (h->kind == HUNTER_CHAMPION && h->guard_time <= 0.0f) {
    const f32 ox = launcher.x - h->position.x, oz = launcher.z - h->position.z;
    if (sinf(h->yaw) * ox + cosf(h->yaw) * oz > 0.42f * sqrtf(ox * ox + oz * oz)) {
      e = 7.84f + 0.784f * amp + 0.3136f * upgrade;
    }
  }
  // Asks whether the missiles before i already carry enough for the kill: against 60 hit points at
  // 28 a missile, two give 56 and three give 84, so the fourth is free to go elsewhere. Entries
  // from i on have no target from this volley yet and are left out.
  u32 count = 0;
  for (u32 k = 0; k < i && k < 9; k++) count += support.missiles[k].target_slot == slot ? 1u : 0u;
  return (f32)count * e >= h->hit_points ? 1u : 0u;
}

PressHandback drones_step(const WeaponHitGroups& out, const WeaponHitReads& in, const KsControls& controls,
                          const SupportReads& at, EncounterList* list, KsCity* city, i32 preferred_slot) {
  PressHandback presses{};
  const u32 (&module_levels)[MODULE_COUNT] = in.hit.module_levels;
  KsSupport& support = out.support;
  KsDamage& damage = out.hit.damage;
  const u32 c = module_levels[MODULE_DRONES] < 4 ? module_levels[MODULE_DRONES] : 4u;
  if (c == 0) return presses;
  if (controls.drones_pressed) {
    support.drones_off = !support.drones_off;
    out.hit.run_events |= KS_EVENT_RELAY;
    press_take(&presses, PRESS_DRONES);
  }
  // The same formula as the kick slash's cost, so the drain stops while one kick slash is still
  // affordable.
  const f32 reserve = 22.0f - 1.76f * (f32)module_levels[MODULE_BOOST_ECONOMY];
  // With no economy upgrade the drones rest below 22.13 boost and wake at 37; in between the flag
  // keeps its state, so they do not flicker on and off.
  if (out.hit.boost < reserve + kDroneDrain) {
    support.drones_low = 1;
  } else if (out.hit.boost >= reserve + 15.0f) {
    support.drones_low = 0;
  }
  const bool active = !support.drones_off && !support.drones_low;
  if (active) out.hit.boost -= kDroneDrain;

  const vec3 pilot_position = in.hit.pilot_position;
  const vec3 home = pilot_position + vec3{0, 9.0f, 0};
  const f32 u = upgrade_scale(in.hit.mode, out.hit.scoring.weapon_rank);
  for (u32 i = 0; i < c; i++) {
    SupportDrone* d = &support.drones[i];
    vec3 slot = drone_hover_slot(pilot_position, at.pilot_yaw, at.hangar_clock, at.mission_time, at.screen, i);
    if (!active) slot = home + (slot - home) * 0.74f;
    // A zero facing marks a drone not placed yet: it starts at its slot rather than easing in from
    // its stored position.
    const bool placed = dot(d->facing, d->facing) > 0.0f;
    const vec3 goal = placed ? d->position + (slot - d->position) * 0.167509377f : slot;
    const f32 f = city_line_of_fire(city, home, goal - home);
    // The position is measured from home above the pilot, which keeps a drone on the near side of
    // a block. The 0.16 is a fraction of the way, not a distance: blocked at 0.5, the drone stands
    // at 0.34.
    d->position = home + (goal - home) * (f >= 1.0f ? 1.0f : maxf(f - 0.16f, 0.0f));
    d->flash = maxf(d->flash - kTickSeconds, 0.0f);

    // Four drones get offsets 0, 7, 15 and 22 in a 30-tick cycle, so their shots are spread out;
    // the clock stands still while they are inactive.
    if (active && (30 * i / c + support.drone_clock) % 30 == 0) {
      const i32 pick = nearest_target_slot(weapon_target_reads(out, in), list, city, d->position, 95.0f, -1, preferred_slot, 0, 0);
      vec3 point;
      if (pick >= 0 && target_slot_point(weapon_target_reads(out, in), list, pick, &point)) {
        d->shot_target = point;
        d->flash = 0.112f;
        out.hit.run_events |= KS_EVENT_DRONE_SHOT;
        slot_damage(out, in, list, pick, d->position, 16.0f + 1.6f * damage_amp(in.hit) + 0.64f * u);
        out.hit.run_events |= KS_EVENT_HIT;
        damage_hit_mark(damage, in.hit.tick, point);
      }
    }
    if (d->flash > 0.0f) {
      const vec3 to = normalize_or_zero(d->shot_target - d->position);
      if (dot(to, to) > 0.0f) d->facing = turn_toward(d->facing, to, 88.0f);
    } else {
      d->facing = turn_toward(d->facing, in.hit.motion.pilot_forward, 7.0f);
    }
  }
  if (active) support.drone_clock++;
  return presses;
}

void missile_step(const WeaponHitGroups& out, const WeaponHitReads& in, u32 swarm_core, Missile* m, EncounterList* list,
                  KsCity* city) {
  KsSupport& support = out.support;
  KsDamage& damage = out.hit.damage;
  vec3 at;
  // A hunter slot must also hold the variant it held when the missile was given its target, which
  // catches a slot taken over by a hunter of another variant.
  u32 valid = target_slot_point(weapon_target_reads(out, in), list, m->target_slot, &at) &&
              (m->target_slot >= 32 || slot_id(list, m->target_slot) == m->target_id);
  if (valid) {
    m->target_point = at;
  } else if (missile_pod_level(in.hit) >= 2 && swarm_core) {
    // Without a valid target the missile flies on to the last known point; pod level 2 with a
    // Swarm Core lets it look for a new one within 42 of there.
    const i32 next = nearest_target_slot(weapon_target_reads(out, in), list, city, m->target_point, 42.0f, -1, -1, 0, 0);
    if (next >= 0 && target_slot_point(weapon_target_reads(out, in), list, next, &at)) {
      m->target_slot = next;
      m->target_id = slot_id(list, next);
      m->target_point = at;
      valid = 1;
    }
  }
  m->life -= kTickSeconds;
  const vec3 v = m->target_point - m->position;
  const f32 D = length(v);
  if (D > 0.01f) {
    // Within 9 units the missile points straight at its target. Farther off, steering ramps from
    // 0.017 at life 2.918 to 0.737 at about 2.68, so it leaves the pod nearly straight before
    // curving in.
    f32 k = 1.0f;
    if (D * D >= 81.0f) {
      const f32 j = clamp01((2.918f - m->life) * 4.2016807f);
      k = 0.017f + (2.16f - 1.44f * j) * j * j;
    }
    m->direction = normalize_or_zero(m->direction + (v * (1.0f / D) - m->direction) * k);
  }
  const f32 g = clamp01((2.87f - m->life) * 3.2258065f);
  // The step grows from 0.93 to about 2.97 a tick and is capped at D, so it is no longer than the
  // distance left.
  const f32 s = minf(D, 0.9333334f + (6.1f - 4.066667f * g) * g * g);
  const vec3 step = m->direction * s;
  const f32 f = city_line_of_fire(city, m->position, step);
  const vec3 from = m->position;
  m->position = m->position + step * f;
  m->trail_point = m->trail_point + (m->position - m->trail_point) * 0.194801688f;
  // The block test comes first, so a step cut short by a wall does not also count as a hit.
  if (f < 1.0f) {
    m->life = 0.0f;
  } else if (valid && segment_point_within(from, m->position, m->target_point, 1.92f)) {
    const f32 upgrade = upgrade_scale(in.hit.mode, out.hit.scoring.weapon_rank);
    slot_damage(out, in, list, m->target_slot, m->position, missile_damage(damage_amp(in.hit), upgrade));
    out.hit.run_events |= KS_EVENT_HIT;
    support.missile_hits++;
    damage_hit_mark(damage, in.hit.tick, m->target_point);
    m->life = 0.0f;
  } else if (D < 0.01f) {
    m->life = 0.0f;
  }
  // Block, hit, arrival and spent life all end here. support_step passes in just the missiles with
  // life left, so an end is recorded once.
  if (m->life <= 0.0f) {
    m->life = 0.0f;
    m->end_tick = in.hit.tick;
    support.salvo_events |= 0x4u;
  }
}

PressHandback support_step(const WeaponHitGroups& out, const WeaponHitReads& in, const KsControls& controls,
                           const SupportReads& at, const PilotPoseReads& pose_in, EncounterList* list, KsCity* city,
                           u32 has_target, i32 preferred_slot) {
  KsSupport& support = out.support;
  KsPilotShared& shared = out.shared;
  const u32 tick = in.hit.tick;
  const u32 mode = in.hit.mode;
  support.storm_arc_flash = maxf(support.storm_arc_flash - kTickSeconds, 0.0f);
  if (has_target) storm_core_arc(out, in, list, city, at.aim_target_point, preferred_slot);
  PressHandback presses = drones_step(out, in, controls, at, list, city, preferred_slot);

  const u32 pressed = press_now(controls, presses, PRESS_SALVO);
  // The press is taken even when reload, heat or a lack of pods prevents a salvo.
  press_take(&presses, PRESS_SALVO);
  const u32 level = missile_pod_level(in.hit);
  // Levels 1 to 4 give 6 to 9 missiles; higher ones are held to nine, the number of entries
  // stepped below.
  u32 n = level ? level + 5 : (mode == RUN_CAMPAIGN ? 4u : 0u);
  if (n == 0) return presses;
  if (n > 9) n = 9;
  // The count is read before it is lowered, so after a reload of 300 the next salvo can start 301
  // ticks later at the earliest.
  const u32 reload = support.missile_reload;
  if (support.missile_reload > 0) support.missile_reload--;

  MechPose pose;
  const bool fire = pressed && reload == 0 && !out.hit.overheat.overheated && shared.vent_timer <= 0.0f;
  const bool launching = support.salvo_left > 0 && tick >= support.next_missile_tick;
  if (fire || launching) mech_base_pose_now(&pose, pose_in);

  if (fire) {
    const vec3 L = drone_anchor_point(support, tick, &pose, 1.0f);
    const i32 first = nearest_target_slot(weapon_target_reads(out, in), list, city, L, 198.0f, -1, preferred_slot, 1, 0);
    vec3 point;
    if (first < 0 || !target_slot_point(weapon_target_reads(out, in), list, first, &point) || !clear_line(city, pose.pelvis, L)) {
      support.salvo_refused_until = tick + 48;
    } else {
      support.salvo_events |= 0x1u;
      support.salvo_tick = tick;
      support.next_missile_tick = tick + 5;
      support.missile_reload = 300;
      support.salvo_refused_until = 0;
      support.salvo_size = support.salvo_left = n;
      support.missiles_launched = support.missile_hits = 0;
      shared.heat_hold = 0.35f;
      out.hit.heat = minf(out.hit.heat + 20.0f, 100.0f);
      overheat_set(&out.hit.overheat, out.hit.heat >= 100.0f ? 1u : 0u);
      // Spreading needs level 0 pods or Survival, and a hunter as first target; otherwise the
      // whole volley goes to that one slot.
      const bool spread = (level == 0 || mode == RUN_SURVIVAL) && first < 32;
      for (u32 i = 0; i < n; i++) {
        Missile* m = &support.missiles[i];
        *m = Missile{};
        i32 slot = first;
        if (i > 0 && spread && volley_target_covered(support, mode, out.hit.scoring.weapon_rank, in.hit.module_levels[MODULE_DAMAGE],
                                              list->hunters[first], first, i, L)) {
          const i32 other = nearest_target_slot(weapon_target_reads(out, in), list, city, L, 198.0f, -1, preferred_slot, 1, i);
          if (other >= 0) slot = other;
        }
        vec3 p;
        m->target_slot = slot;
        m->target_point = target_slot_point(weapon_target_reads(out, in), list, slot, &p) ? p : point;
        m->target_id = slot_id(list, slot);
      }
      QN_LOG_INFO("dunmorvale", "KS volley % evolved %", n, (level >= 2 && at.swarm_core) ? 1u : 0u);
    }
  }

  // Missiles leave in pairs, one from each side: counted from the fire tick, at 5, 6, 8, 9, 11 and
  // so on. The due tick itself is advanced, so the loop can catch up if it is behind.
  while (support.salvo_left > 0 && tick >= support.next_missile_tick) {
    const u32 k = support.salvo_size - support.salvo_left;
    support.salvo_left--;
    const f32 side = (k % 2 == 1) ? -1.0f : 1.0f;
    const u32 half = (support.salvo_size - 1) / 2;
    // For six missiles e is 0, 0.5 and 1 over the three pairs, so later pairs leave at a narrower
    // and steeper angle.
    const f32 e = half ? (f32)(k / 2) / (f32)half : 0.0f;
    Missile* m = &support.missiles[k < 9 ? k : 8];
    const vec3 start = drone_anchor_point(support, tick, &pose, side);
    m->position = m->trail_point = m->launch_point = start;
    m->direction = normalize_or_zero(qrot(pose.hip_rot, vec3{side * (1.49f - 0.96f * e), 0.21f + 1.54f * e, 1.0f}));
    // A missile whose pod is walled off from the pelvis is used up: it is not counted as launched,
    // but its place in the rhythm is kept.
    if (clear_line(city, pose.pelvis, start)) {
      m->launch_tick = tick;
      m->life = 3.0f;
      support.last_missile_side = side;
      if (support.missiles_launched == 0) support.salvo_events |= 0x2u;
      support.missiles_launched++;
      out.hit.run_events |= KS_EVENT_MISSILE_LAUNCH;
    }
    support.next_missile_tick += (k % 2 == 1) ? 2u : 1u;
  }

  for (u32 i = 0; i < 9; i++) {
    if (support.missiles[i].life > 0.0f) missile_step(out, in, at.swarm_core, &support.missiles[i], list, city);
  }
  return presses;
}

// missile_step eases this point toward the missile, so the value written here is where its next
// move starts.
void missile_trail_drawn(KsSupport& support, u32 i, vec3 point) { support.missiles[i].trail_point = point; }

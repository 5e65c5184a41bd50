// The light guns' bullets: the shot interval, firing with the streak and lead, the per-tick sweep
// through hunters, boss weak points and the city, and the shot log.
#include <math.h>
#include <string.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/weapons/bullets.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

// Length of the aim ray from the camera and the longest path of a bullet from the muzzle.
static const f32 kReach = 340.0f;

// Upgrades divide the base interval, and the result can't drop below 1/15. Kit 0 at fire-rate
// level 5 outside survival gives 0.1 / 1.4 = 0.071; level 7 would give 0.064 and is held at 0.067.
// The survival part stops growing at rank 30.
f32 gun_fire_interval(u32 kit, u32 mode, u32 weapon_rank, u32 fire_rate_level) {
  const f32 base = kit == 2 ? 2.0f : (kit == 3 ? 1.25f : 0.1f);
  const f32 s = mode == RUN_SURVIVAL ? minf(0.02f * (f32)weapon_rank, 0.6f) : 0.0f;
  return maxf(base / (1.0f + 0.08f * (f32)fire_rate_level + s), 1.0f / 15.0f);
}

// The autocannon's hit chain runs only with both the Primary amplifier and the Cooling matrix.
static bool hit_chain_fitted(u32 kit, u32 mastery_level, u32 cooling_level) {
  return (kit == 0 || kit == 1) && mastery_level > 0 && cooling_level > 0;
}
static bool hit_chain_fitted(const HitReads& in) {
  return hit_chain_fitted(in.kit, in.module_levels[MODULE_MASTERY], in.module_levels[MODULE_COOLING]);
}

// Clears the count but still sets hit_chain_until 18 ticks ahead, the same span a counted hit
// gets.
static void hit_chain_break(KsWeaponsStep& weapons, u32 tick) {
  weapons.hit_chain = 0;
  weapons.hit_chain_until = tick + 18;
}

// Free fraction of origin + t·delta, limited by the city and, going down, by the ground.
static f32 path_fraction(const KsCity* city, vec3 origin, vec3 delta) {
  f32 f = city_line_of_fire(city, origin, delta);
  // The ground is the plane y = 0. From height 5 with a drop of 20 the path is free for 0.25 of
  // its length. A level or rising path skips this, which also avoids dividing by zero.
  if (delta.y < 0.0f) f = minf(f, clampf(origin.y / -delta.y, 0.0f, 1.0f));
  return f;
}

// Works out streak and damage first, then the aim point, then the end of the flight, and stores
// the bullet for bullets_step to move. The streak advances even when the aim is blocked or the
// bullet array is full.
void gun_bullet_fire(KsShots& shots, KsWeaponsStep& weapons, vec3* strike_end_point, const GunFireReads& in,
                     const KsCity* city, const KsEnemy* target, i32 boss_slot, u32 aim_blocked) {
  const u32 tick = in.tick;
  // A gap of up to 13 ticks continues the streak; a longer one restarts it at 0. Indexes 0, 4, 8
  // and so on are heavy, so the first shot of a streak is heavy.
  shots.streak_index = (weapons.hit_streak != 0 && tick - weapons.hit_streak_tick <= 13) ? shots.streak_index + 1 : 0;
  shots.streak_heavy = shots.streak_index % 4 == 0;
  weapons.hit_streak_tick = tick;
  // Nothing here resets this count when a streak breaks, which lets it double as the bullet's
  // serial.
  weapons.hit_streak++;
  const f32 S = in.mode == RUN_SURVIVAL ? 0.04f * (f32)in.weapon_rank : 0.0f;
  // Mastery and the survival bonus add up in one factor, the damage module multiplies separately.
  // A heavy shot with mastery 1 and damage level 2 outside survival does 1.12 * 38 * 1.2 = 51.07.
  const f32 damage = (1.0f + 0.12f * (f32)in.mastery_level + S) * (shots.streak_heavy ? 38.0f : 24.0f) *
                     (1.0f + 0.1f * (f32)in.damage_level);
  const vec3 muzzle = in.muzzle_point;
  GunBullet b{};
  b.start = muzzle;
  b.current = muzzle;
  b.serial = weapons.hit_streak;
  b.fire_tick = tick;
  b.kit = in.kit;
  b.heavy = shots.streak_heavy;
  b.damage = damage;
  b.target_id = target ? target->variant : 0;
  b.boss_slot = boss_slot;

  // A blocked shot puts no bullet in flight: it is logged as a burst from 5 units above the
  // pilot's position to the strike end point already held, and it breaks the hit chain.
  if (aim_blocked) {
    b.start = in.pilot_position + vec3{0.0f, 5.0f, 0.0f};
    shot_log_add(shots, tick, &b, *strike_end_point, KS_SHOT_BURST);
    if (hit_chain_fitted(in.kit, in.mastery_level, in.cooling_level)) hit_chain_break(weapons, tick);
    return;
  }

  const vec3 dir_aim = in.aim_dir;
  vec3 t;
  if (in.has_aim_target) {
    t = in.aim_target_point;
  } else {
    const vec3 eye = in.camera_eye;
    const vec3 span = dir_aim * kReach;
    t = eye + span * path_fraction(city, eye, span);
    // The camera ray may stop at something level with or behind the muzzle. Aiming there would
    // fire sideways or backward, so the shot goes straight along the aim.
    if (dot(t - muzzle, dir_aim) <= 0.0f) t = muzzle + span;
  }
  if (target) {
    // Leads the target by distance over 660, at most 0.23, a cap reached at about 152 units. A
    // lead of 4 units or more, or one whose line is blocked, is dropped in favour of the plain aim
    // point.
    const f32 s = minf(length(t - muzzle) / 660.0f, 0.23f);
    const vec3 v = target->velocity * s;
    if (length(v) < 4.0f && city_line_of_fire(city, muzzle, t + v - muzzle) == 1.0f) t = t + v;
  }
  const vec3 to = t - muzzle;
  const f32 tl = length(to);
  // With the aim point practically on the muzzle there is no direction to normalise, so the aim
  // direction is used.
  const vec3 dir = tl < 0.01f ? dir_aim : to * (1.0f / tl);
  const f32 f = path_fraction(city, muzzle, dir * kReach);
  b.end = muzzle + dir * (kReach * f);
  b.world_hit = f < 1.0f;
  *strike_end_point = in.has_aim_target ? t : b.end;
  if (shots.bullet_count < KS_BULLETS_MAX) shots.bullets[shots.bullet_count++] = b;
}

u32 bullets_will_kill(const KsShots& shots, u32 aiming, u32 mode, u32 survival_manual, const KsEnemy* h, i32) {
  if (!aiming && !(mode == RUN_SURVIVAL && survival_manual == 0)) return 0;
  // Untargeted bullets carry target id 0 and would otherwise all count for a hunter with id 0.
  if (h->variant == 0) return 0;
  f32 sum = 0.0f;
  for (u32 i = 0; i < shots.bullet_count && i < KS_BULLETS_MAX; i++) {
    const GunBullet& b = shots.bullets[i];
    // A bullet that has already pierced a hunter no longer counts toward this one.
    if (b.target_id != h->variant || b.last_hunter_hit != 0) continue;
    f32 share = 1.0f;
    // Shots fired from in front of a champion with no guard_time left count for 0.28 of their
    // damage. Two bullets of 24 add up to 48 and cover 40 hit points, but from the front they give
    // 13.44 and don't.
    if (h->kind == HUNTER_CHAMPION && h->guard_time <= 0.0f) {
      const f32 ox = b.start.x - h->position.x, oz = b.start.z - h->position.z;
      if (sinf(h->yaw) * ox + cosf(h->yaw) * oz > 0.42f * sqrtf(ox * ox + oz * oz)) share = 0.28f;
    }
    sum += b.damage * share;
  }
  return sum >= h->hit_points;
}

u32 shot_log_add(KsShots& shots, u32 tick, const GunBullet* b, vec3 point, u32 code) {
  if (shots.shot_log_count >= KS_SHOT_LOG_MAX) {
    // Source and destination overlap, which memmove allows and memcpy doesn't.
    memmove(&shots.shot_log[0], &shots.shot_log[1], (KS_SHOT_LOG_MAX - 1) * sizeof(ShotLogEntry));
    shots.shot_log_count = KS_SHOT_LOG_MAX - 1;
  }
  // The serial keeps rising while indexes shift as entries drop out, so a returned index holds
  // only until the log is next shifted or expired.
  shots.shot_serial++;
  const u32 i = shots.shot_log_count++;
  ShotLogEntry& e = shots.shot_log[i];
  e.start = b->start;
  e.point = point;
  e.tag = b->serial;
  e.serial = shots.shot_serial;
  e.tick = tick;
  e.code = code | (b->heavy ? KS_SHOT_HEAVY : 0u);
  return i;
}

void shot_log_expire(KsShots& shots, u32 tick) {
  u32 kept = 0;
  for (u32 i = 0; i < shots.shot_log_count && i < KS_SHOT_LOG_MAX; i++) {
    if (tick - shots.shot_log[i].tick >= 12) continue;
    if (kept != i) shots.shot_log[kept] = shots.shot_log[i];
    kept++;
  }
  shots.shot_log_count = kept;
}

// ---- the sweep ------------------------------------------------------------------------------

struct SweepHit {
  // Distance along the sweep direction to where the bullet meets the target.
  f32 entry;
  i32 index;  // hunter list index, or 32 + boss part; −1 none
};

// Entry distance along u into a sphere, or a negative value when the ray misses it.
static bool sphere_entry(vec3 origin, vec3 u, vec3 centre, f32 r, f32* entry) {
  // u must have unit length. H is how far along the ray the centre lies, G the squared half chord.
  // With the centre 10 dead ahead and r = 2, G is 4 and the entry is 8. An origin inside the
  // sphere gives 0; a miss returns false and leaves *entry unwritten.
  const vec3 w = centre - origin;
  const f32 H = dot(w, u);
  const f32 G = r * r - dot(w, w) + H * H;
  if (G < 0.0f || H < -r) return false;
  const f32 g = sqrtf(G);
  if (g + H < 0.0f) return false;
  *entry = maxf(H - g, 0.0f);
  return true;
}

static f32 sweep_radius(const KsEnemy* h) {
  if (h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) return 3.9f;
  if (h->kind == HUNTER_STALKER) return 2.85f;
  return h->runner ? 1.64f : 2.15f;
}

// Finds the first thing the bullet meets within reach. best starts at reach with index -1, so
// anything farther is rejected by the same comparison that ranks hits. An equal distance replaces
// the earlier find, so a boss part wins a tie with a hunter.
static SweepHit sweep_nearest(const WeaponHitGroups& out, const WeaponHitReads& in, const EncounterList* list,
                              const KsCity* city, const GunBullet* b, vec3 origin, vec3 u, f32 reach) {
  SweepHit best{reach, -1};
  for (u32 i = 0; i < list->count; i++) {
    const KsEnemy* h = list->hunters[i];
    if (h->hit_points <= 0.0f) continue;
    // Without this the second pass of a piercing bullet would meet the same hunter again at
    // distance 0.
    if (b->last_hunter_hit != 0 && h->variant == b->last_hunter_hit) continue;
    vec3 a;
    hunter_aim_point(&a, h);
    f32 e;
    if (!sphere_entry(origin, u, a, sweep_radius(h), &e) || e > best.entry) continue;
    if (city_line_of_fire(city, origin, a - origin) != 1.0f) continue;
    best = SweepHit{e, (i32)i};
  }
  const BossHitReads& boss = in.boss;
  if (boss.phase != 0 && in.entrance_time <= 0.0f && out.boss.attack.boss_hull > 0.0f) {
    for (u32 part = 0; part < 4; part++) {
      // A bullet aimed at one boss slot passes through the others; -1 leaves all four open. Parts
      // 0 to 2 must also be exposed, while part 3, the core, has no such test.
      if (b->boss_slot >= 0 && (u32)b->boss_slot != part) continue;
      vec3 p;
      f32 r;
      if (part < 3) {
        if (!boss_node_exposed(out.boss.attack.node_hp, boss.kind, boss.phase, out.boss.stagger,
                               boss.chamber_clock, part)) continue;
        const BossBody boss_body = boss_hit_body(out.boss, boss);
        p = boss_hardpoint(boss_body, part);
        r = 4.6f;
      } else {
        const BossBody boss_body = boss_hit_body(out.boss, boss);
        p = boss_core_point(boss_body);
        r = 8.0f;
      }
      f32 e;
      if (!sphere_entry(origin, u, p, r, &e) || e > best.entry) continue;
      if (city_line_of_fire(city, origin, p - origin) != 1.0f) continue;
      // Boss parts share the index with hunters by starting at 32, and bullet_hit tells them apart
      // by that number, so hunter indexes must stay below 32.
      best = SweepHit{e, (i32)(32 + part)};
    }
  }
  return best;
}

// Applies a bullet's hit; returns the log code, or 0 when the hit changed nothing.
static u32 bullet_hit(const WeaponHitGroups& out, const WeaponHitReads& in, const EncounterList* list, GunBullet* b,
                      const SweepHit& hit, vec3 P, vec3 u) {
  if (hit.index < 32) {
    KsEnemy* h = list->hunters[hit.index];
    u32 code = KS_SHOT_HUNTER;
    // Decided before the damage is dealt, because the damage may start guard_time. Comparing
    // afterwards is what tells a broken guard from a held one.
    if (h->kind == HUNTER_CHAMPION && h->guard_time <= 0.0f) {
      const f32 ox = b->start.x - h->position.x, oz = b->start.z - h->position.z;
      if (sinf(h->yaw) * ox + cosf(h->yaw) * oz > 0.42f * sqrtf(ox * ox + oz * oz)) code = KS_SHOT_ARMOUR;
    }
    hunter_take_damage(out.hit, in.hit, h, b->start, b->damage, b->heavy ? 0.1f : 0.08f);
    if (code == KS_SHOT_ARMOUR && h->guard_time > 0.0f) code = KS_SHOT_ARMOUR_BROKE;
    if (h->hit_points <= 0.0f) {
      code |= KS_SHOT_KILL;
      out.hit.heat = maxf(out.hit.heat - (in.hit.mode == RUN_CAMPAIGN ? 6.0f : 4.0f), 0.0f);
      hunter_knockback_add(*h, u * (b->heavy ? 23.0f : 14.0f));
    }
    return code;
  }
  const u32 part = (u32)hit.index - 32;
  // A bullet of 24 does 13.44 to most boss kinds, 28.32 to the regent and 57.6 to it in phase 3.
  f32 m = 0.56f;
  if (in.boss.kind == BOSS_REGENT) m = in.boss.phase == 3 ? 2.4f : 1.18f;
  const KsBossAttack& attack = out.boss.attack;
  // attack is a reference, so the values before the damage have to be copied here for the
  // comparison below.
  const f32 hull = attack.boss_hull;
  const u32 broken = attack.nodes_broken;
  const u32 staggered = out.boss.stagger > 0.0f;
  // The hit lands where the bullet met the part, not at the aim's point.
  BossHitReads at = in.boss;
  at.aim_target_point = P;
  boss_take_damage(out.hit, out.boss, in.hit, at, part, b->damage * m);
  if (attack.boss_hull == hull && attack.nodes_broken == broken) return 0;
  u32 code = attack.nodes_broken != broken ? KS_SHOT_BOSS_NODE : KS_SHOT_BOSS_HULL;
  // An unstaggered boss gives the next code up: 66 for the hull, 70 for a node.
  if (!staggered) code += 1;
  if (attack.boss_hull <= 0.0f) code |= KS_SHOT_KILL;
  return code;
}

// Runs one pass, or two when a heavy bullet pierces its first hunter. Reaching the end of the path
// resolves a miss or a hit on the city.
u32 bullet_sweep(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, KsCity* city, GunBullet* b) {
  const u32 tick = in.hit.tick;
  KsShots& shots = out.shots;
  KsWeaponsStep& weapons = out.weapons;
  KsDamage& damage = out.hit.damage;
  const vec3 seg = b->end - b->current;
  const f32 L = length(seg);
  // A bullet already at its end gets a zero direction and zero reach, which avoids a division by
  // zero and goes straight to the end handling.
  const vec3 u = L <= 1e-4f ? vec3{0, 0, 0} : seg * (1.0f / L);
  const f32 reach = L <= 1e-4f ? 0.0f : minf(L, 11.0f);
  f32 offset = 0.0f;  // from the current point, along u
  if (reach > 0.0f) {
    f32 pass_reach = reach;
    for (u32 pass = 0; pass < 2; pass++) {
      const vec3 origin = b->current + u * offset;
      const SweepHit hit = sweep_nearest(out, in, list, city, b, origin, u, pass_reach);
      if (hit.index < 0) {
        offset += pass_reach;
        break;
      }
      const vec3 P = origin + u * hit.entry;
      const u32 code = bullet_hit(out, in, list, b, hit, P, u);
      // A boss hit that changed nothing spends the bullet without a log entry, a chain step or
      // style.
      if (code == 0) return 0;
      shot_log_add(shots, tick, b, P, code);
      // These rewards belong to the bullet's first hit; a second hunter behind it adds none.
      if (b->last_hunter_hit == 0) {
        if (hit_chain_fitted(in.hit)) {
          weapons.hit_chain = weapons.hit_chain + 1 < 2 ? weapons.hit_chain + 1 : 2u;
          weapons.hit_chain_until = tick + 18;
        }
        style_meter(out.hit, in.hit, 1);
        storm_core_arc(out, in, list, city, P, hit.index);
      }
      out.hit.run_events |= KS_EVENT_HIT;
      damage_hit_mark(damage, tick, P);
      const KsEnemy* h = hit.index < 32 ? list->hunters[hit.index] : nullptr;
      if (pass == 0 && b->heavy && h && h->kind <= HUNTER_SHRIEKER && h->variant != 0 && b->last_hunter_hit == 0) {
        b->last_hunter_hit = h->variant;
        b->damage *= 0.9f;
        offset += hit.entry;
        // The second pass gets a fresh reach from the hit point. With 30 units left and a first
        // hit at 4, a second pass that finds nothing ends at 15.
        pass_reach = minf(reach, L - offset);
        if (pass_reach <= 0.0f) break;
        continue;
      }
      return 0;
    }
    b->current = b->current + u * offset;
    if (offset < L) return 1;
  }
  // A miss breaks the chain only while the bullet is less than 18 ticks old. At 11 units a tick
  // the full 340 takes about 31 ticks, so a long miss leaves the chain alone.
  if (b->last_hunter_hit == 0 && tick - b->fire_tick < 18 && hit_chain_fitted(in.hit)) hit_chain_break(weapons, tick);
  if (b->world_hit) {
    yard_gate_hit(city, &out.hit.yard, &out.hit.run_events, tick, in.hit.motion.pilot_forward, b->end, b->start, 1);
    shot_log_add(shots, tick, b, b->end, KS_SHOT_BURST);
  }
  b->current = b->end;
  return 0;
}

void bullets_step(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, KsCity* city) {
  KsShots& shots = out.shots;
  u32 kept = 0;
  const u32 n = shots.bullet_count < KS_BULLETS_MAX ? shots.bullet_count : KS_BULLETS_MAX;
  for (u32 i = 0; i < n; i++) {
    GunBullet b = shots.bullets[i];
    // The sweep changes a copy, which is written back only if the bullet still flies. kept is at
    // most i, so no unread bullet is overwritten.
    if (!bullet_sweep(out, in, list, city, &b)) continue;
    shots.bullets[kept++] = b;
  }
  shots.bullet_count = kept;
}

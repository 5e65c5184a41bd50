// A hit on a hunter: its hit points, the champion's front armour and the brood guard's hatch call
// broken by damage, the stagger and knockback of a heavy hit, the hit-stop it asks for and the
// wound mark the pose reads.
#include <math.h>

#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/poses/poses.h"

void hunter_hit_mark(u32 tick, KsEnemy* h, vec3 source, f32 d, u32 k) {
  const f32 s = clamp01(0.24f + 0.012f * d);
  EnemyHit& m = h->hit;
  // Several hits can land in one tick but share one mark: a heavy mark stays, a heavy hit replaces
  // any other kind, and otherwise the stronger wins, with a tie going to the later hit.
  if (m.tick == tick && (m.kind == HIT_HEAVY || (k != HIT_HEAVY && s < m.strength))) return;
  vec3 a;
  hunter_aim_point(&a, h);
  vec3 n = a - source;
  const f32 nl = length(n);
  n = nl < 0.03f ? vec3{-sinf(h->yaw), 0.0f, -cosf(h->yaw)} : n * (1.0f / nl);
  const f32 t = (f32)tick;
  const f32 w = sinf(0.581f * t + 1.73f * (f32)h->variant);
  const f32 cy = cosf(h->yaw), sy = sinf(h->yaw);
  const f32 lateral = cy * n.x - sy * n.z;
  const f32 b = h->kind == HUNTER_CHAMPION ? -1.42f : (h->runner ? -0.85f : -1.18f);
  const f32 c = k == HIT_BLEED ? 0.52f : 1.21f;
  m.position = a + n * b + vec3{c * w * cy, 0.25f * sinf(1.49f * t + (f32)h->variant), -c * w * sy};
  m.direction = n;
  m.strength = s;
  // The wobble is scaled by what lateral leaves of 1, so the sum stays within -1 to 1 and a
  // dead-centre hit still leans up to 0.22 to one side.
  m.side_share = lateral + (1.0f - fabsf(lateral)) * w * 0.22f;
  m.tick = tick;
  m.kind = k;
}

void hunter_take_damage(const HitGroups& out, const HitReads& in, KsEnemy* h, vec3 source, f32 d, f32 g) {
  damage_calm_break(out.damage, in.tick);
  if (out.overdrive.overdrive_ticks != 0) d *= 1.25f;
  if (h->guard_time > 0.0f) d *= 1.35f + 0.0675f * (f32)in.module_levels[12];
  // d0 keeps the damage before the champion's armour cuts it: armour wear, knockback, hit-stop and
  // the mark use d0, while hit points, overdrive charge and alarm use d.
  const f32 d0 = d;
  bool front = false, broke = false;
  vec3 aim;
  hunter_aim_point(&aim, h);
  if (h->kind == HUNTER_CHAMPION && h->guard_time <= 0.0f) {
    const f32 ox = source.x - h->position.x, oz = source.z - h->position.z;
    // Multiplying by the distance avoids a division: the front is a cone of about 65 degrees
    // either side of the facing, and a source right on the hunter is not in it.
    if (sinf(h->yaw) * ox + cosf(h->yaw) * oz > 0.42f * sqrtf(ox * ox + oz * oz)) {
      front = true;
      h->armour_damage += d0;
      d = 0.28f * d0;
      // Four hits of 50 wear 50, 100, 150 and 200, so the fourth breaks the armour; it still costs
      // 14 hit points, and the 1.35 gain starts with the next hit.
      if (h->armour_damage >= 180.0f) {
        broke = true;
        h->armour_damage = 0.0f;
        h->guard_time = 4.0f;
        h->attack_time = 2.0f;
        out.run_events |= KS_EVENT_BOSS_DEBRIS;
        guard_break_mark(out.break_event, out.damage, aim, KS_EVENT_BOSS_DEBRIS);
        g = 1.55f;
      } else {
        out.run_events |= KS_EVENT_ARMOR_DEFLECT;
        // A zero hold keeps a deflected hit from staggering the champion or cancelling its wind-up
        // below.
        g = 0.0f;
      }
    }
  }
  if (h->kind == HUNTER_GUARD && h->call_time > 0.0f) {
    // For a guard this field sums the damage taken during the call; flier_step reads the same
    // field of a shrieker as part of its dive's starting velocity.
    h->dive_vel_x += d;
    if (h->dive_vel_x >= 72.0f) {
      h->guard_time = 2.3f;
      h->call_time = 0.0f;
      h->dive_vel_x = 0.0f;
      h->attack_time = 6.0f;
      out.run_events |= KS_EVENT_HATCH_INTERRUPTED;
      guard_break_mark(out.break_event, out.damage, aim, KS_EVENT_HATCH_INTERRUPTED);
      g = 1.1f;
    }
  }
  // Runs before the subtraction so that the charge is capped by the hit points left: 50 damage on
  // 10 points counts as 10.
  overdrive_charge(&out.overdrive, in.tick, minf(h->hit_points, d), 0);
  if (h->hit_points > 0.0f) h->hit_points = maxf(h->hit_points - d, -999.0f);
  if (d > 0.0f) {
    const u32 level = broke ? HIT_LEVEL_BREAK : (g >= 0.35f ? HIT_LEVEL_HEAVY : (g >= 0.17f ? HIT_LEVEL_MEDIUM : HIT_LEVEL_LIGHT));
    h->hit_level = (i32)level;
    if (level == HIT_LEVEL_HEAVY || level == HIT_LEVEL_BREAK) {
      h->stagger_tick = in.tick;
      f32 mag = clampf(0.12f * d0, 5.0f, 26.0f);
      if (h->kind == HUNTER_CHAMPION || h->kind == HUNTER_GUARD) mag *= 0.43f;
      vec3 dir = vec3{h->position.x - source.x, 0.0f, h->position.z - source.z};
      const f32 dl = length(dir);
      dir = dl < 0.1f ? in.motion.pilot_forward : dir * (1.0f / dl);
      h->knockback = normalize_or_zero(dir) * mag;
    }
    if (level > HIT_LEVEL_LIGHT || g >= 0.08f) {
      const HitStopReads stop{.tick = in.tick, .second_swing = in.second_swing,
                              .pilot_position = in.pilot_position, .pilot_right = in.motion.pilot_right};
      hit_stop_request(&out.hit_serial, &out.hit_level, &out.damage, stop, level, aim, 0.013f * d0);
    }
    if (h->hit_points > 0.0f) {
      const u32 kind = h->rig_variant != 0 ? HIT_LIGHT : (broke ? HIT_HEAVY : (front ? HIT_LIGHT : HIT_BLEED));
      hunter_hit_mark(in.tick, h, source, d0, kind);
    }
  }
  h->hold = maxf(h->hold, g);
  h->alarm = maxf(h->alarm, clamp01(0.24f + 0.009f * d));
  // Clearing windup drops the attack without a strike; the 1.15 given to a shrieker also lies
  // below the 1.45 that flier_step needs for a climb.
  if (g > 0.1f) {
    if (h->kind == HUNTER_SHRIEKER && h->windup > 0.0f) {
      h->brace = 0.0f;
      h->attack_time = 1.15f;
    }
    h->windup = 0.0f;
  }
}

// Damage to the boss: its weak points and core, and the debris of a falling walker.
#include <math.h>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/world/city.h"
#include "lib/log.h"

// Applies damage to hunters and to the boss. boss_take_damage is the entry for a hit on the boss:
// it scales the hit, lets boss_part_damage spend it on a weak point or the core, then compares
// hull and broken count from before and after to choose the hit feedback and overdrive charge. The
// Empress is handed on to her own chamber code. Apart from these, collapse_debris hurts hunters
// beside a breached gate in the campaign, before the boss has entered its first phase.
void collapse_debris(const HitGroups& out, const HitReads& in, u32 boss_phase, EncounterList* list,
                     const KsCity* city) {
  if (in.mode != RUN_CAMPAIGN || boss_phase != 0) return;
  for (u32 g = 0; g < city->gate_count && g < 6; g++) {
    const u32 bt = city->gates[g].breached_tick;
    // The exact match lets a gate strike in one tick only, 26 after its breach; a breach tick of 0
    // means the gate still stands.
    if (bt == 0 || in.tick - bt != 26) continue;
    const BoxCollider& box = city->blocks[city->gate_first + g].box;
    const vec3 c = vec3{box.center.x, box.center.y, box.center.z};
    const vec3 m = c + city->gates[g].push_dir * 4.3f;
    for (u32 i = 0; i < list->count; i++) {
      KsEnemy* h = list->hunters[i];
      if (h->hit_points <= 0.0f || h->kind == HUNTER_SHRIEKER) continue;
      vec3 q;
      hunter_aim_point(&q, h);
      const f32 dx = fabsf(q.x - m.x);
      // The debris strikes a band 3 to 13 m to either side of the impact point along x, so a
      // hunter closer than 3 m is passed over.
      if (dx < 3.0f || dx > 13.0f || fabsf(q.z - m.z) > 3.5f || fabsf(q.y - m.y) > 4.0f) continue;
      // The ray starts 4.88 m from the gate's centre on the hunter's side, and a wall between them
      // spares the hunter.
      const vec3 o = vec3{c.x + (q.x - m.x < 0.0f ? -4.88f : 4.88f), c.y, c.z};
      if (city_line_of_fire(city, o, q - o) < 1.0f) continue;
      hunter_take_damage(out, in, h, o, 190.0f, 0.8f);
      if (h->hit_points <= 0.0f) hunter_kill_mark(*h, KILL_DOWN_STRIKE);
      out.run_events |= KS_EVENT_HIT;
      damage_hit_mark(out.damage, in.tick, q);
    }
  }
}

// Slots 0 to 2 are weak points and anything higher is the core. The survival divisor grows by
// round: 1.6 in round 1, 2.8 in round 2.
f32 boss_part_damage(const HitGroups& out, const BossHitGroups& boss, const HitReads& in, const BossHitReads& at,
                     u32 s, f32 d) {
  if (in.mode == RUN_SURVIVAL) d /= 1.6f + 1.2f * (f32)(at.round - 1);
  if (at.kind == BOSS_EMPRESS) return empress_chamber_damage(out, boss, in, at, s, d);
  if (at.kind == BOSS_REGENT) {
    boss.attack.boss_hull -= boss.stagger > 0.0f ? 1.6f * d : d;
    return boss.attack.boss_hull;
  }
  if (s < 3) {
    // A broken weak point, or one hit during a stagger, absorbs the hit without any loss of hull.
    if (boss.attack.node_hp[s] <= 0.0f || boss.stagger > 0.0f) return boss.attack.node_hp[s];
    // This scale slows only the weak point's loss, not the hull's. A hit of 100 on the Behemoth in
    // survival round 1 becomes 62.5, takes about 17.9 from the leg pair and 93.75 from the hull.
    const f32 scale = in.mode == RUN_SURVIVAL ? (at.kind == BOSS_STORM ? 0.36363637f : 0.2857143f) : 1.0f;
    boss.attack.node_hp[s] -= d * scale;
    const bool broke = boss.attack.node_hp[s] <= 0.0f;
    if (broke && at.kind == BOSS_BEHEMOTH) {
      const BossBody boss_body = boss_hit_body(boss, at);
      // Part numbers from 10 up keep the hardpoint pieces apart from the leg pieces, which use 0
      // to 5.
      boss_debris_add(&out.run_events, &out.break_event, boss.wrecks, &boss.wreck_count, at.down_ticks + in.tick,
                      boss_hardpoint(boss_body, s), 2.6f, s + 10);
      for (u32 i = 0; i < at.walker.walker_leg_count && i < 6; i++) {
        if (walker_leg_node(i) != s) continue;
        const BossBody boss_body = boss_hit_body(boss, at);
        WalkerLegFrame leg = walker_leg_anchor(boss_body, at.walker, i);
        walker_leg_knee(at.walker, boss.attack.boss_crouch, &leg, i, 0.0f);
        boss_debris_add(&out.run_events, &out.break_event, boss.wrecks, &boss.wreck_count, at.down_ticks + in.tick,
                        leg.knee, 2.9f, i);
      }
      QN_LOG_INFO("dunmorvale", "KS leg pair % broken in phase %", s, at.phase);
    }
    boss.attack.boss_hull = maxf(boss.attack.boss_hull - 1.5f * d, 0.0f);
    if (broke) {
      boss.attack.nodes_broken++;
      // The equality makes the knockdown fire on the break that reaches the count, not on later
      // ones.
      if (boss.attack.nodes_broken == (at.kind == BOSS_STORM ? 3u : 2u)) {
        if (boss.charge_time > 0.0f && boss.charge_time < 1.45f) {
          boss.charge_time = 1.45f;
          boss.attack.attack_length = length(at.position) + 18.0f;
        }
        if (at.kind == BOSS_STORM) QN_LOG_INFO("dunmorvale", "KS Storm grounded phase %", at.phase);
        boss.stagger = in.mode == RUN_SURVIVAL ? 2.75f : 7.0f;
        out.run_events |= KS_EVENT_BOSS_KNOCKED;
        // Disarming makes boss_attack_resolve return at once, so an attack already released can no
        // longer hurt the pilot or count as dodged.
        boss.attack.attack_armed = 0;
        boss.windup = 0.0f;
        boss.attack.attack_cooldown = 0.6f;
      }
    }
    return boss.attack.node_hp[s];
  }
  if (boss.stagger > 0.0f) d *= 1.875f;
  boss.attack.boss_hull = maxf(boss.attack.boss_hull - d, 0.0f);
  return boss.attack.boss_hull;
}

void boss_take_damage(const HitGroups& out, const BossHitGroups& boss, const HitReads& in, const BossHitReads& at,
                      u32 s, f32 d) {
  damage_calm_break(out.damage, in.tick);
  if (s < 3) d *= 1.0f + 0.05f * (f32)in.module_levels[12];
  const f32 hull0 = boss.attack.boss_hull;
  const u32 nodes0 = boss.attack.nodes_broken;
  boss_part_damage(out, boss, in, at, s, out.overdrive.overdrive_ticks != 0 ? 1.25f * d : d);
  const u32 broke = boss.attack.nodes_broken > nodes0;
  if (boss.attack.boss_hull < hull0 || broke) {
    boss_damage_mark(out.damage, in.tick);
    // The level is chosen from the damage before the overdrive bonus, and the limits are strict:
    // exactly 120 is medium and exactly 65 is light.
    const u32 level = broke ? HIT_LEVEL_BREAK : (d > 120.0f ? HIT_LEVEL_HEAVY : (d > 65.0f ? HIT_LEVEL_MEDIUM : HIT_LEVEL_LIGHT));
    const HitStopReads stop{.tick = in.tick, .second_swing = in.second_swing,
                            .pilot_position = in.pilot_position, .pilot_right = in.motion.pilot_right};
    hit_stop_request(&out.hit_serial, &out.hit_level, &out.damage, stop,
                     level, at.aim_target_point, 0.01f * d);
  }
  overdrive_charge(&out.overdrive, in.tick, hull0 - boss.attack.boss_hull, broke);
}

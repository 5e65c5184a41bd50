// Damage to the boss: its weak points and core, and the debris of a falling walker.
#include <math.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/world/city.h"
#include "lib/log.h"

void collapse_debris(KsRun* run, EncounterList* list, const KsCity* city) {
  if (run->mode != RUN_CAMPAIGN || run->boss_phase != 0) return;
  for (u32 g = 0; g < city->gate_count && g < 6; g++) {
    const u32 bt = city->gates[g].breached_tick;
    if (bt == 0 || run->tick - bt != 26) continue;
    const BoxCollider& box = city->blocks[city->gate_first + g].box;
    const vec3 c = vec3{box.center.x, box.center.y, box.center.z};
    const vec3 m = c + city->gates[g].push_dir * 4.3f;
    for (u32 i = 0; i < list->count; i++) {
      KsEnemy* h = list->hunters[i];
      if (h->hit_points <= 0.0f || h->kind == HUNTER_SHRIEKER) continue;
      vec3 q;
      hunter_aim_point(&q, h);
      const f32 dx = fabsf(q.x - m.x);
      if (dx < 3.0f || dx > 13.0f || fabsf(q.z - m.z) > 3.5f || fabsf(q.y - m.y) > 4.0f) continue;
      const vec3 o = vec3{c.x + (q.x - m.x < 0.0f ? -4.88f : 4.88f), c.y, c.z};
      if (city_line_of_fire(city, o, q - o) < 1.0f) continue;
      hunter_take_damage(run, h, o, 190.0f, 0.8f);
      if (h->hit_points <= 0.0f) h->kill_type = 4;
      run->run_events |= KS_EVENT_HIT;
      run->damage.last_hit_tick = run->tick;
      run->damage.last_hit_point = q;
    }
  }
}

f32 boss_part_damage(KsRun* run, u32 s, f32 d) {
  if (run->mode == RUN_SURVIVAL) d /= 1.6f + 1.2f * (f32)(run->scoring.round - 1);
  if (run->boss_kind == BOSS_EMPRESS) return empress_chamber_damage(run, s, d);
  if (run->boss_kind == BOSS_REGENT) {
    run->shared.boss_hull -= run->boss_stagger > 0.0f ? 1.6f * d : d;
    return run->shared.boss_hull;
  }
  if (s < 3) {
    if (run->attack.node_hp[s] <= 0.0f || run->boss_stagger > 0.0f) return run->attack.node_hp[s];
    const f32 scale = run->mode == RUN_SURVIVAL ? (run->boss_kind == BOSS_STORM ? 0.36363637f : 0.2857143f) : 1.0f;
    run->attack.node_hp[s] -= d * scale;
    const bool broke = run->attack.node_hp[s] <= 0.0f;
    if (broke && run->boss_kind == BOSS_BEHEMOTH) {
      const BossBody boss_body = boss_body_of(*run);
      boss_debris_add(&run->run_events, &run->attack, run->wrecks, &run->wreck_count, run->down_ticks + run->tick,
                      boss_hardpoint(boss_body, s), 2.6f, s + 10);
      for (u32 i = 0; i < run->walker.walker_leg_count && i < 6; i++) {
        if (walker_leg_node(i) != s) continue;
        const BossBody boss_body = boss_body_of(*run);
        WalkerLegFrame leg = walker_leg_anchor(boss_body, run->walker, i);
        walker_leg_knee(run->walker, run->attack.boss_crouch, &leg, i, 0.0f);
        boss_debris_add(&run->run_events, &run->attack, run->wrecks, &run->wreck_count, run->down_ticks + run->tick,
                        leg.knee, 2.9f, i);
      }
      QN_LOG_INFO("dunmorvale", "KS leg pair % broken in phase %", s, run->boss_phase);
    }
    run->shared.boss_hull = maxf(run->shared.boss_hull - 1.5f * d, 0.0f);
    if (broke) {
      run->attack.nodes_broken++;
      if (run->attack.nodes_broken == (run->boss_kind == BOSS_STORM ? 3u : 2u)) {
        if (run->boss_charge_time > 0.0f && run->boss_charge_time < 1.45f) {
          run->boss_charge_time = 1.45f;
          run->attack.attack_length = length(run->boss_position) + 18.0f;
        }
        if (run->boss_kind == BOSS_STORM) QN_LOG_INFO("dunmorvale", "KS Storm grounded phase %", run->boss_phase);
        run->boss_stagger = run->mode == RUN_SURVIVAL ? 2.75f : 7.0f;
        run->run_events |= KS_EVENT_BOSS_KNOCKED;
        run->attack.attack_armed = 0;
        run->boss_windup = 0.0f;
        run->attack.attack_cooldown = 0.6f;
      }
    }
    return run->attack.node_hp[s];
  }
  if (run->boss_stagger > 0.0f) d *= 1.875f;
  run->shared.boss_hull = maxf(run->shared.boss_hull - d, 0.0f);
  return run->shared.boss_hull;
}

void boss_take_damage(KsRun* run, u32 s, f32 d) {
  run->damage.last_damage_tick = run->tick;
  if (s < 3) d *= 1.0f + 0.05f * (f32)run->module_levels[12];
  const f32 hull0 = run->shared.boss_hull;
  const u32 nodes0 = run->attack.nodes_broken;
  boss_part_damage(run, s, run->weapons.overdrive_ticks != 0 ? 1.25f * d : d);
  const u32 broke = run->attack.nodes_broken > nodes0;
  if (run->shared.boss_hull < hull0 || broke) {
    run->damage.last_boss_damage_tick = run->tick;
    const u32 level = broke ? 5u : (d > 120.0f ? 3u : (d > 65.0f ? 2u : 1u));
    const HitStopReads stop{.tick = run->tick, .second_swing = run->sword.second_swing,
                            .pilot_position = run->pilot_position, .pilot_right = run->motion.pilot_right};
    hit_stop_request(&run->hit_serial, &run->hit_level, &run->damage, stop,
                     level, run->gun.aim_target_point, 0.01f * d);
  }
  overdrive_charge(&run->weapons, run->tick, hull0 - run->shared.boss_hull, broke);
}

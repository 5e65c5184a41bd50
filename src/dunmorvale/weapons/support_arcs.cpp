// The Storm Core's chain arc: a gun or beam hit releases an arc to the nearest other target.
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/run_reads.h"
#include "dunmorvale/bosses/run_reads.h"

void storm_core_arc(KsRun* run, EncounterList* list, KsCity* city, vec3 point, i32 hit_slot) {
  if (!run->storm_core) return;
  const bool lance = run->kit == 3 && run->module_levels[MODULE_MASTERY] != 0;
  if (!lance) {
    run->support.storm_arc_counter++;
    if (run->support.storm_arc_counter < 3) return;
    run->support.storm_arc_counter = 0;
  }
  const TargetReads target{.boss = BossBody{.kind = run->boss_kind, .position = run->boss_position, .yaw = run->boss_yaw,
                                            .attack = run->attack, .fronts = run->fronts},
                           .boss_phase = run->boss_phase,
                           .entrance_time = run->entrance_time,
                           .boss_hull = run->shared.boss_hull,
                           .boss_stagger = run->boss_stagger,
                           .chamber_clock = run->weapons.chamber_clock,
                           .aim_dir = run->gun.aim_dir,
                           .support = run->support,
                           .mode = run->mode,
                           .weapon_rank = run->scoring.weapon_rank,
                           .damage_level = run->module_levels[MODULE_DAMAGE]};
  const i32 slot = nearest_target_slot(target, list, city, point, 31.0f, hit_slot, -1, 0, 0);
  vec3 to;
  if (slot < 0 || !target_slot_point(target, list, slot, &to)) return;
  run->run_events |= KS_EVENT_STORM_ARC;
  run->support.storm_arc_from = point;
  run->support.storm_arc_to = to;
  run->support.storm_arc_flash = 0.22f;
  const f32 u = run->mode == RUN_SURVIVAL ? (f32)run->scoring.weapon_rank : 0.0f;
  const f32 d = (lance ? 56.0f : 24.0f) * (1.0f + 0.1f * (f32)run->module_levels[MODULE_DAMAGE] + 0.04f * u);
  if (slot < 32) {
    hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), list->hunters[slot], point, d, 0.045f);
  } else {
    boss_take_damage(run_hit_groups(*run), run_boss_hit_groups(*run), run_hit_reads(*run), run_boss_hit_reads(*run),
                     (u32)(slot - 32), d);
  }
  run->run_events |= KS_EVENT_HIT;
  run->damage.last_hit_point = to;
  run->damage.last_hit_tick = run->tick;
}

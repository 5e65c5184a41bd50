// The Storm Core's chain arc: a gun or beam hit releases an arc to the nearest other target.
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat_marks.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/weapons/weapons_records.h"

// Passes a hit on as an arc to one further target, and gathers the reads that target searches
// share. storm_core_arc counts hits, searches around the hit point, records the arc's ends and
// flash, then damages the hunter or boss part found. Callers build the reads afresh for a search,
// since damage dealt earlier in the tick may have changed what they hold.
TargetReads weapon_target_reads(const WeaponHitGroups& out, const WeaponHitReads& in) {
  return TargetReads{.boss = boss_hit_body(out.boss, in.boss),
                     .node_hp = out.boss.attack.node_hp,
                     .boss_phase = in.boss.phase,
                     .entrance_time = in.entrance_time,
                     .boss_hull = out.boss.attack.boss_hull,
                     .boss_stagger = out.boss.stagger,
                     .chamber_clock = in.boss.chamber_clock,
                     .aim_dir = in.aim_dir,
                     .support = out.support,
                     .mode = in.hit.mode,
                     .weapon_rank = out.hit.scoring.weapon_rank,
                     .damage_level = in.hit.module_levels[MODULE_DAMAGE]};
}

void storm_core_arc(const WeaponHitGroups& out, const WeaponHitReads& in, EncounterList* list, KsCity* city, vec3 point,
                    i32 hit_slot) {
  if (!in.storm_core) return;
  const u32 (&module_levels)[MODULE_COUNT] = in.hit.module_levels;
  KsSupport& support = out.support;
  const bool lance = in.hit.kit == 3 && module_levels[MODULE_MASTERY] != 0;
  // Without the lance, two calls are counted and the third goes on to arc; the count restarts even
  // if no target is then found.
  if (!lance) {
    support.storm_arc_counter++;
    if (support.storm_arc_counter < 3) return;
    support.storm_arc_counter = 0;
  }
  const TargetReads target = weapon_target_reads(out, in);
  const i32 slot = nearest_target_slot(target, list, city, point, 31.0f, hit_slot, -1, 0, 0);
  vec3 to;
  if (slot < 0 || !target_slot_point(target, list, slot, &to)) return;
  out.hit.run_events |= KS_EVENT_STORM_ARC;
  support.storm_arc_from = point;
  support.storm_arc_to = to;
  support.storm_arc_flash = 0.22f;
  const f32 u = in.hit.mode == RUN_SURVIVAL ? (f32)out.hit.scoring.weapon_rank : 0.0f;
  // Damage level 2 and Survival rank 5 give 24 * (1 + 0.2 + 0.2) = 33.6, or 78.4 with the lance.
  const f32 d = (lance ? 56.0f : 24.0f) * (1.0f + 0.1f * (f32)module_levels[MODULE_DAMAGE] + 0.04f * u);
  // Slots 0 to 31 are hunters and those from 32 up are boss parts, so slot 34 is part 2.
  if (slot < 32) {
    hunter_take_damage(out.hit, in.hit, list->hunters[slot], point, d, 0.045f);
  } else {
    boss_take_damage(out.hit, out.boss, in.hit, in.boss, (u32)(slot - 32), d);
  }
  out.hit.run_events |= KS_EVENT_HIT;
  damage_hit_mark(out.hit.damage, in.hit.tick, to);
}

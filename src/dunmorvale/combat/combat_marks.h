// What higher areas set in the combat's groups, each call one write in the order the caller's step
// makes it. The weapons, bosses and hunters: where and when the last hit landed, the calm clock the
// hull's regeneration waits on, the boss's last damage, the ward's return and the armour block's
// cooldown; the weapons step: the overdrive's run and the style rank's lapse.
#pragma once

#include "dunmorvale/combat/combat_records.h"
#include "dunmorvale/modes/modes_records.h"

// A hit landed at point on tick: the tick, then the point.
void damage_hit_mark(KsDamage& damage, u32 tick, vec3 point);
// The last hit's point alone (its tick is set apart, or was).
void damage_hit_point_set(KsDamage& damage, vec3 point);
// The last hit's tick alone.
void damage_hit_tick_set(KsDamage& damage, u32 tick);
// The pilot dealt or took damage (or is busy fighting) on tick: the calm clock starts over.
void damage_calm_break(KsDamage& damage, u32 tick);
// A hunter's guard broke at point (the champion's front armour, the brood guard's hatch call): the
// break's point, the event kind the effects read, then the break's flash.
void guard_break_mark(KsBreakEvent& event, KsDamage& damage, vec3 point, u32 kind);
// The boss lost hull or a weak point on tick.
void boss_damage_mark(KsDamage& damage, u32 tick);
// The ward's regeneration delay counts down one tick; on reaching zero the ward is full_points
// again and the result is 1.
u32 ward_regen_step(KsDamage& damage, f32 full_points);
// The armour block's cooldown runs down by seconds, to zero at the least.
void armor_block_cool(KsDamage& damage, f32 seconds);

// A running overdrive counts down one tick; on its last it ends (event 0x4).
void overdrive_run_down(KsOverdrive& overdrive, u32 tick);
// A full charge with no overdrive running starts one of run_ticks ticks (event 0x2) and empties
// the charge.
void overdrive_start(KsOverdrive& overdrive, u32 run_ticks, u32 tick);
// A style rank lapses on its style_until tick: the rank and the actions landed clear.
void style_meter_expire(KsStyle& style, KsSurvivalScore& scoring, u32 tick);

// What higher areas set in the hunters' groups, each call one write in the order the caller's
// step makes it. The bosses: the bile a boss spits or clears, the hive's queen timer and spawn
// serial.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/hunters/hunters_records.h"

// No bile left in flight.
void bile_flight_clear(KsBile& bile);
// Raises the glob event bits (0x2 a launch, 0x4 a glob burst, 0x8 a glob cut by the blade).
void bile_glob_event(KsBile& bile, u32 event_bits);
// A spit from point: the spit point, then the glob event bits.
void bile_spit_from(KsBile& bile, vec3 point, u32 event_bits);

// Sets the seconds until the queen's next brood.
void hive_queen_timer_set(KsHive& hive, f32 seconds);
// Holds the queen's next brood back by seconds.
void hive_queen_timer_delay(KsHive& hive, f32 seconds);
// Takes the next spawn serial and returns it.
u32 hive_spawn_serial_next(KsHive& hive);

// ---- the blade
// What the blade does to the bile in flight and to a hunter's strike, as the weapons' steps
// report it: the globs burst and cut back, the hunters a bolt's burst strikes, the warning of
// the soonest glob closing on the pilot, the list of globs still flying, and a reversal's cue.

// One more hunter struck by a cut-back bolt's burst.
void bile_bolt_hit(KsBile& bile);
// The glob warning goes out at the start of each flight step ...
void bile_warning_clear(KsBile& bile);
// ... and then holds the seconds left of the soonest glob closing on the pilot.
void bile_warning_note(KsBile& bile, f32 seconds_left);
// Keeps `shot` in slot `slot` of the flying globs.
void bile_shot_keep(KsBile& bile, u32 slot, const BileShot& shot);
// The first `kept` slots hold the globs still flying; the slots after them are cleared.
void bile_shots_trim(KsBile& bile, u32 kept);
// The strike cue of a reversal: a hunter's strike turned back by the blade.
void strike_cue_reversal(KsStrikeCues& strikes);

// ---- the modes
// The hive's marks that the modes' spawns report back to the driver, which hands them over here.

// A champion arrived at `point` on `tick`: the music's stinger and the HUD's break marker follow it.
void hive_champion_arrive(KsHive& hive, u32 tick, vec3 point);
// The hunters a step of the modes' waves placed, withdrew and sent away, applied in that order to
// the list the step read.
void hunter_spawns_apply(EncounterList* list, const HunterSpawns& spawns);

// ---- the hunter record
// What the weapons' and the bosses' hits leave on a hunter after its damage.

// The weapon (KillType) that downed the hunter, or the kind of a contact that struck it.
void hunter_kill_mark(KsEnemy& hunter, i16 kill_type);
// A push added to the hunter's knockback.
void hunter_knockback_add(KsEnemy& hunter, vec3 push);
// The kick (its start tick) that struck the hunter, so that one kick strikes it once.
void hunter_kick_mark(KsEnemy& hunter, u32 kick_tick);
// A kicked hunter's strike of this tick is cut off.
void hunter_strike_cut(KsEnemy& hunter);
// A warden of the Regent's duel takes its place: its rig variant (1 or 2), place, hit points and
// spawn serial, with its rig bytes cleared for the duel to fill.
void hunter_warden_place(KsEnemy& hunter, u32 rig_variant, vec3 position, f32 hit_points, u32 serial);
// One tick more of the hunter's age.
void hunter_age_tick(KsEnemy& hunter);
// A warden's place and heading, where its rig moved and turned it this tick.
void hunter_warden_follow(KsEnemy& hunter, vec3 position, f32 yaw);

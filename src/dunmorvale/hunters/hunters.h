#pragma once

#include "dunmorvale/combat/combat.h"
#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/hunters/spawn_place.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/hunters/hunters_records.h"

// What a hunter's step reads of the run: the pilot's place and velocity and whether the pilot
// stepped this tick, the tick and the mission clock, and the stress pattern and run-start flags.
struct HunterReads {
  vec3 pilot_position;
  vec3 pilot_velocity;
  u32 pilot_stepped;
  u32 tick;
  f32 mission_time;
  u32 stress;
  u32 run_started;
};

void hunter_step(KsEnemy* hunter, const HunterReads& reads, const KsCity* city);
void hunter_ai(KsEnemy* hunter, const HunterReads& reads, const KsCity* city);
vec3 hunter_collision(const KsCity* city, vec3 position, vec3 move);
void hunters_separate(EncounterList* list);
void hunter_locomotion(KsEnemy* hunter, vec3 previous_position, f32 previous_yaw, const KsCity* city);
void hunter_chase(KsEnemy* hunter, vec3 pilot_position, vec3 pilot_velocity, u32 tick, const KsCity* city);
void flier_step(KsEnemy* hunter, const HunterReads& reads, const KsCity* city);
vec3 flier_hover_target(KsEnemy* hunter, vec3 pilot_position, const KsCity* city);
f32 hunter_attack_rate(const KsEnemy* hunter);
u32 hunter_strike_setup(KsStrikeCues* strikes, u32 tick, KsEnemy* hunter);
u32 hunter_attack_hits(const PilotTrack& pilot, const KsCity* city, const KsEnemy* hunter, vec3 aim);
// What a flier's dive choice reads: the pilot's place, right axis and locomotion (its air time
// and the motion the aim leads with), the camera's eye and side, and the run mode.
struct DiveReads {
  vec3 pilot_position;
  vec3 pilot_right;
  vec3 camera_eye;
  f32 camera_side;
  u32 mode;
  PilotLocoReads loco;
};

u32 flier_try_dive(KsEnemy* hunter, const DiveReads& reads, const KsCity* city);
vec3 flier_dive_point(vec3 start, vec3 start_velocity, vec3 target, f32 side, f32 t, u32 climbing);
void hunter_bile_launch(KsBile* bile, u32 tick, KsEnemy* hunter);
void hunter_threat_cues(KsStrikeCues* strikes, vec3 pilot_position, u32 tick, const KsEnemy* shrieker);
// The sound cues the hive's steps raise, which the caller passes on to the sound's cues: the bits
// of the hive word (the pulse rises, the nest erupts, the heart ruptures) and whether a guard
// called this tick.
struct HiveCues {
  u32 hive_word;
  u32 hunter_called;
};
// What the hive's steps write: the hive and the front's rifts, the bile globs the breaches throw,
// the kill results and survival score the research and wave flags go to, the cues they raise, and
// the run's wave counter, director clock, first random stream, event bits and boost (top-level
// fields).
struct HiveGroups {
  KsHive& hive;
  KsFronts& fronts;
  KsBile& bile;
  KsKillResults& results;
  KsSurvivalScore& scoring;
  HiveCues& raised;
  u32& wave;
  f32& director_clock;
  u32& rng_a;
  u32& run_events;
  f32& boost;
};
// What the hive's steps read: the mode, screen and tick, the pilot's place,
// velocity and heading, the camera's side, the mission clock and seed, the boss's kind, phase,
// heading, entrance and body, the profile's directives, the frame and modules, the pilot's axes,
// stomp, touchdown and air time, the blade's slash and arc, the attack cycle's event point and
// weak points, and what spawn placement reads.
struct HiveReads {
  u32 mode;
  u32 screen;
  u32 tick;
  vec3 pilot_position;
  vec3 pilot_velocity;
  f32 pilot_yaw;
  f32 camera_side;
  f32 mission_time;
  u32 seed;
  u32 boss_kind;
  u32 boss_phase;
  f32 boss_yaw;
  f32 entrance_time;
  u32 directive_set;  // profile.directive_set
  u32 frame_class;
  const u32 (&module_levels)[MODULE_COUNT];
  vec3 pilot_forward;           // motion.pilot_forward
  vec3 pilot_right;             // motion.pilot_right
  u32 stomping;                 // motion.stomping
  u32 touchdown_tick;           // motion.touchdown_tick
  f32 air_time;                 // loco.air_time
  BladeArcReads blade;
  vec3 boss_event_point;        // break_event.boss_event_point
  const f32 (&node_hp)[3];      // attack.node_hp
  u32 nodes_broken;             // attack.nodes_broken
  BossBody boss_body;
  SpawnReads spawn;
};

// The census of the hunters that belong to the fight now (the rest are cleared): with no boss on,
// those 32 s old or younger; with a boss, its escorts (and the Empress's brood).
KillTally hive_census(EncounterList* list, u32 boss_on, u32 boss_kind, u32 boss_phase);
// The boss's escorts and the Brood Empress's brood, while a boss fights.
void boss_hive_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                    KillTally* census);
// Every living guard's call.
void hive_guards_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                      KillTally* census);
// The front's waves (or the hive front's rifts), held back while the boss is about to come on.
void hive_front_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city,
                     KillTally* census);
void guard_call_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, KillTally* census,
                     const KsCity* city, KsEnemy* guard);
void backlash_wave_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city);
void champion_break_step(const HiveGroups& out, const HiveReads& in, EncounterList* list, const KsCity* city);
// What choosing a wave's hunter kinds reads: the mission clock and wave, the boss kind, the run's
// seed and mode, and how long the pilot has been airborne.
struct WaveKindReads {
  f32 mission_time;
  u32 wave;
  u32 boss_kind;
  u32 seed;
  u32 mode;
  f32 air_time;
};

// The kind and placement of the wave's j-th hunter; draws from the run's first random stream.
WaveKind hive_wave_kind(u32* rng_a, const WaveKindReads& reads, const KillTally* census, u32 j, u32 pincer,
                        u32 budget_left, u32* first_placement);
// Clears a hunter's record for its slot to take a new one (the slot's number stays).
void hunter_slot_clear(KsEnemy* hunter);
// Fills an empty pool slot as a fresh hunter of `kind` at `at`, facing the pilot (the spawn fields
// of the director; the hive's spawn serial numbers it).
void hunter_spawn_fill(KsHive* hive, KsEnemy* hunter, vec3 at, u32 kind, u32 runner, f32 emergence,
                       vec3 pilot_position);
// What the storm front's lightning reads besides a hit's reads: the boss's kind, the screen, the
// stage's start tick and the tick of the pilot's last slash.
struct LightningReads {
  u32 boss_kind;
  u32 screen;
  u32 stage_tick;
  u32 slash_tick;  // sword.slash_tick
};
// One tick of the lightning; its strikes land through the hit groups (with the pilot's boost,
// heat and overheat lock) and write the fronts group's strike. 1 when a strike turned back by the
// blade vented the frame: the caller ends the weapons' heat hold and vent.
u32 front_lightning_step(KsFronts* fronts, const HitGroups& out, const HitReads& in, const LightningReads& reads,
                         EncounterList* list, const KsCity* city, u32 active);
// A hit of `damage` from `source` on a hunter, with the stagger weight that picks its hit level.
void hunter_take_damage(const HitGroups& out, const HitReads& in, KsEnemy* hunter, vec3 source, f32 damage,
                        f32 stagger);
// The wound mark of a hit of `kind` (HIT_BLEED, HIT_LIGHT or HIT_HEAVY) on the hunter this tick.
void hunter_hit_mark(u32 tick, KsEnemy* hunter, vec3 source, f32 damage, u32 kind);
void hunter_gait_step(KsEnemy* e, vec3 v, const KsCity* city);
// The six-legged class's tick: the move `v` of the tick and the turn `w`.
void guard_legs_step(KsEnemy* e, vec3 v, f32 w, const KsCity* city);

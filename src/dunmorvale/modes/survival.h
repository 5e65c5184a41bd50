// Survival, the score-attack mode: the wave director with its pack placement and pack spawn,
// experience shards and the weapon rank they raise, the refit roll and fit-all. Round starts are the
// driver's (game/mode_starts.h).
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/world/world_records.h"

// What the pack placement reads of the pilot.
struct SurvivalPilotReads {
  vec3 pilot_position;
  vec3 pilot_velocity;
  f32 pilot_yaw;
  f32 air_time;  // loco.air_time
  u32 tick;
};
// What the wave director reads of the run besides the pilot.
struct SurvivalDirectorReads {
  SurvivalPilotReads pilot;
  vec3 pilot_forward;  // motion.pilot_forward
  u32 kills;
};
// A champion's arrival in a pack spawn, for the caller to hand to the hive: its tick and point.
struct PackChampion {
  u32 arrived;
  u32 arrive_tick;
  vec3 point;
};
// What a pack spawn hands back for the hive: the serial its members numbered up to (the caller
// starts it at the hive's serial, the spawn adds one a member, and the caller puts it back) and
// the champion's arrival (left alone when no champion comes).
struct PackHive {
  u32 spawn_serial;
  PackChampion champion;
};
// Once per tick from the hive director with its live-hunter tally: the packs it places and the
// stragglers it sends away go into `spawns` for the hunters to apply. The spawned hunters take
// their serials from the pack's and a champion marks its arrival there.
void survival_wave_director(KsSurvivalScore* scoring, PackHive* pack, u32* rng_a, const EncounterList* slots, HunterSpawns* spawns,
                            const KsCity* city, WaveBudget* tally, const SurvivalDirectorReads& in);
// Chooses where the next pack of `role` arrives; 1 when one is scheduled.
u32 survival_pack_anchor(KsSurvivalScore* scoring, const SurvivalPilotReads& in, const KsCity* city, u32 role, u32 roll);
// Places one pack of at most `size` around the anchor in the free hunter slots (those neither live
// nor already placed in `spawns`), adding it to `spawns`; the number spawned.
u32 survival_pack_spawn(KsSurvivalScore* scoring, PackHive* pack, const EncounterList* slots, HunterSpawns* spawns, const KsCity* city,
                        WaveBudget* tally, u32 size, u32 tier, const SurvivalPilotReads& in);
// 1 when a new hunter may appear at `point` (a flier at 17 m, a walker at 2 m).
u32 survival_spawn_point_ok(vec3 pilot_position, const KsCity* city, vec3 point, u32 flier);

// Drops a kill's `xp` at `p` as a shard on the ground, or adds it to the nearest shard within 4 m
// (or to the nearest at all when all 64 lie out).
void xp_shard_drop(KsSurvivalScore* scoring, vec3 p, u32 xp, u32 tick);
// Moves and collects the experience shards; each collected shard adds to the run's experience
// and the weapon rank, whose steps raise the cores and the missile module.
void xp_shards_step(KsSurvivalScore* scoring, u32* xp, u32* run_events, u32* storm_core, u32* swarm_core, u32* module_levels,
                    vec3 pilot_position, u32 boss_phase, u32 tick);

// The experience a refit costs at pilot rank `rank`.
u32 survival_refit_cost(u32 rank);
// How many refits the experience pool pays for in a row, counted from 1.
u32 survival_weapon_level(u32 xp, u32 rank);
// Rolls and pays for the next three refit offers and opens the offer screen.
void survival_refit_roll(KsProgress* progress, KsKillResults* results, u32* rng_b, u32* xp, u32* screen, const RefitReads& in);
// Fits every refit the pool pays for, one after another, and returns to live play. The rolls
// after the first read `in` with the modules and the rank the earlier fits raised.
void survival_fit_all(KsProgress* progress, KsKillResults* results, u32* rng_b, u32* xp, u32* screen, u32* module_levels, u32* rank,
                      u32* run_events, const RefitReads& in, u32 alternates_shown);

void survival_wave_step(KsSurvivalScore* scoring, PackHive* pack, u32* rng_a, const EncounterList* list, HunterSpawns* spawns,
                        const KsCity* city, WaveBudget* census, const SurvivalDirectorReads& in);

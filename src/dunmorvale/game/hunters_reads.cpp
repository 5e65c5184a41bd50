// The hive director (the hunters' steps of the hive and the modes' own waves, in their order) and
// the pursuit system that steps every hunter toward the pilot.
#include "dunmorvale/game/hunters_reads.h"
#include "dunmorvale/game/mode_reads.h"

#include "engine/ecs/ecs.h"

#include "dunmorvale/modes/raid.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/modes/talon.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/sound/sound_records.h"

// Picks the hive steps that run in a tick from the run's mode and whether a boss is on, then steps
// the hunters in a separate ECS system. The director hands each step groups tied to the run and a
// fresh cue record, and passes the raised cues to the sound once the steps return. Cue bits are
// ORed in, so bits already set stay, and the call tick keeps its old value unless a hunter was
// called.
void hive_cues_apply(KsSoundCues* cues, const HiveCues& raised, u32 tick) {
  cues->hive_word |= raised.hive_word;
  if (raised.hunter_called) cues->hunter_call_tick = tick;
}

// A mode's wave spawns within the census's weight and its champion and guard counts; the census
// is not read again after the wave, so its additions stay the wave's own.
static WaveBudget wave_budget(const KillTally& census) {
  return WaveBudget{.weight = census.weight, .champions = census.champions, .guards = census.guards};
}

static void hive_director_steps(KsRun* run, const HiveGroups& out, EncounterList* list, const KsCity* city,
                                u32 boss_on) {
  const HiveReads in = run_hive_reads(*run);
  // Backlash and Talon return before the census, so neither takes the boss or guard steps, even
  // with boss_on set.
  if (run->mode == RUN_BACKLASH) {
    backlash_wave_step(out, in, list, city);
    return;
  }
  if (run->mode == RUN_TALON) {
    const TalonReads talon{.tick = run->tick,
                           .kills = run->kills,
                           .hull = run->hull,
                           .max_hull = run->max_hull,
                           .pilot_position = run->pilot_position,
                           .pilot_yaw = run->pilot_yaw};
    // The flights number their hunters from the hive's serial, which takes back the last one used.
    u32 serial = run->hive.spawn_serial;
    // The step collects its hunters in spawns; they enter the list only through
    // hunter_spawns_apply, after the step has returned.
    HunterSpawns spawns{};
    talon_flights_step(&run->results, &serial, &run->wave, talon, list, &spawns, city);
    hunter_spawns_apply(list, spawns);
    // The step advanced a local copy of the serial; without this write the next flight would
    // number its hunters from the old value.
    run->hive.spawn_serial = serial;
    return;
  }
  KillTally census = hive_census(list, boss_on, run->boss_kind, run->boss_phase);
  // While a boss is on, the return here keeps the guards and the survival, raid and front waves
  // from running.
  if (boss_on) {
    boss_hive_step(out, in, list, city, &census);
    return;
  }
  hive_guards_step(out, in, list, city, &census);
  if (run->mode == RUN_SURVIVAL) {
    PackHive pack = pack_hive(run->hive);
    // Taken after hive_guards_step, which gets the census by pointer, so whatever that step
    // changes in it counts against the wave's budget.
    WaveBudget budget = wave_budget(census);
    HunterSpawns spawns{};
    survival_wave_step(&run->scoring, &pack, &run->rng_a, list, &spawns, city, &budget, survival_director_reads(*run));
    hunter_spawns_apply(list, spawns);
    // Writes the pack state back to the hive, as the wave worked on the local pack.
    pack_hive_apply(run->hive, pack);
    return;
  }
  if (run->mode == RUN_RAID) {
    u32 serial = run->hive.spawn_serial;
    WaveBudget budget = wave_budget(census);
    HunterSpawns spawns{};
    raid_wave_step(&run->modes.raid, &run->wave, &serial, list, &spawns, city, &budget, run->pilot_position, run->pilot_yaw,
                   run->tick);
    hunter_spawns_apply(list, spawns);
    run->hive.spawn_serial = serial;
    return;
  }
  // Reached with no boss on and in none of the four modes above; this step takes the census itself
  // instead of a budget.
  hive_front_step(out, in, list, city, &census);
}

void hive_director(KsRun* run, EncounterList* list, const KsCity* city, u32 boss_on) {
  HiveCues cues{};
  hive_director_steps(run, run_hive_groups(*run, cues), list, city, boss_on);
  // The early returns above leave only hive_director_steps, so cues are passed on in every mode.
  hive_cues_apply(&run->cues, cues, run->tick);
}

// ---- the pursuit system ---------------------------------------------------------------------

static const EcsTerm kPursueColumns[] = {
    {sizeof(KsEnemy), 4, "KsEnemy", 3, 0, 0},
    {0, 0, "KsRun", 1, 0, 1},
    {0, 0, "KsCity", 1, 0, 1},
};

void pursue_system(EcsIter* it) {
  void* columns[3] = {};
  ecs_iter_columns(it, kPursueColumns, 3, columns);
  KsEnemy* hunters = (KsEnemy*)columns[0];
  const KsRun* run = (const KsRun*)columns[1];
  const KsCity* city = (const KsCity*)columns[2];
  if (!hunters || !run || !city) return;
  // Either flag is enough: with pilot_stepped 0 and run_started 1 the hunters still step.
  if (!run->pilot_update.pilot_stepped && !run->run_started) return;
  const HunterReads reads{.pilot_position = run->pilot_position,
                          .pilot_velocity = run->pilot_velocity,
                          .pilot_stepped = run->pilot_update.pilot_stepped,
                          .tick = run->tick,
                          .mission_time = run->mission_time,
                          .stress = run->stress,
                          .run_started = run->run_started};
  for (u32 i = 0; i < it->count; i++) hunter_step(&hunters[i], reads, city);
  // Entries follow the order of kPursueColumns: only KsEnemy is marked changed, since the run and
  // city are just read. The early returns mark nothing.
  const i32 written[3] = {1, 0, 0};
  ecs_iter_mark_changed(it, kPursueColumns, 3, written);
}

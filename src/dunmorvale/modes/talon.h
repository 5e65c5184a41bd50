// The Talon: three flights of shriekers, one, two, then three, to bring down within 45 s,
// graded S, A or B by the time of the sixth kill, the hull left and the blade cuts.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/world/world_records.h"

// What the flights and the result read of the run.
struct TalonReads {
  u32 tick;
  u32 kills;
  f32 hull;
  f32 max_hull;
  vec3 pilot_position;
  f32 pilot_yaw;
};

// Once per tick from the hive director: launches the next flight (the run's wave) when the last
// one is down, numbering its members from the hive's spawn serial; the members go into `spawns`
// for the hunters to fill.
void talon_flights_step(KsKillResults* talon, u32* spawn_serial, u32* wave, const TalonReads& in,
                        const EncounterList* slots, HunterSpawns* spawns, const KsCity* city);
// Once per tick from the encounter tick after the kills: the grade or the time-out.
void talon_result_step(KsKillResults* talon, u32* screen, u32* run_events, const TalonReads& in);
// The Talon run's grade letter from its finish tick, cuts and hull: "S", "A" or "B".
const char* talon_grade(const KsKillResults& results, f32 hull, f32 max_hull);


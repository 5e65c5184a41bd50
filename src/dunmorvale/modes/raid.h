// The raid, LAST LIGHT: hold out against waves until a pickup pass opens, then hold the landing
// point for three seconds to be lifted out. A missed pass raises the goals of the next one.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/world/world_records.h"

// Once per tick from the hive director in a raid: the next wave when it is due, placed in the free
// slots of `slots` as `spawns` for the hunters to fill; the number spawned. The spawned hunters
// take their serials from the hive's `spawn_serial`.
u32 raid_wave_spawn(KsRaid* raid, u32* wave, u32* spawn_serial, const EncounterList* slots, HunterSpawns* spawns,
                    const KsCity* city, WaveBudget* tally, vec3 pilot_position, f32 pilot_yaw, u32 tick);
// What the pickup pass reads of the run each tick.
struct RaidPassReads {
  u32 tick;
  u32 kills;
  vec3 pilot_position;
};
// One tick of the pickup pass while the raid is live: opens it once the kill and time goals are
// met, misses it when its window ends with no hold under way (raising the next goals), and
// follows and counts the hold on the pickup point. True once the hold is complete: the driver
// then secures the pass (the lift, the reward, the result screen) and calls raid_pass_secured.
bool raid_pass_advance(KsRaid* raid, const RaidPassReads& in);
// Marks the secured pass among the raid's events.
void raid_pass_secured(KsRaid* raid);
// Closes the open pass when the raid is lost.
void raid_pass_lost(KsRaid* raid);
// Where the lifter is this tick: its approach once a pass opens, its hover over the pickup point,
// its climb after a secured pass and its departure after a missed one.
vec3 lifter_position(const KsModeFlow& modes, u32 tick, u32 screen);

void raid_wave_step(KsRaid* raid, u32* wave, u32* spawn_serial, const EncounterList* list, HunterSpawns* spawns,
                    const KsCity* city, WaveBudget* census, vec3 pilot_position, f32 pilot_yaw, u32 tick);

// The Talon: three flights of shriekers, one, two, then three, to bring down within 45 s,
// graded S, A or B by the time of the sixth kill, the hull left and the blade cuts.
#pragma once

#include "dunmorvale/data/fight_lists.h"

// Once per tick from the hive director: launches the next flight when the last one is down.
void talon_flights_step(KsRun* run, EncounterList* slots, const KsCity* city);
// Once per tick from the encounter tick after the kills: the grade or the time-out.
void talon_result_step(KsRun* run);
// The Talon run's grade letter from its finish tick, cuts and hull: "S", "A" or "B".
const char* talon_grade(const KsRun* run);


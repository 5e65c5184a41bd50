// The hive's marks that the modes' spawns report back.
#include "dunmorvale/hunters/hive_marks.h"

void hive_champion_arrive(KsHive& hive, u32 tick, vec3 point) {
  hive.champion_arrive_tick = tick;
  hive.champion_point = point;
}

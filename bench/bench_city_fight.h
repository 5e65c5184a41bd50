// Fights in the built city for the combat benchmarks: CityRun is the city and a run with the
// pilot placed, held steady every tick (no hull loss, no director waves); CityFight adds 32
// hunters of every kind on a spiral around the pilot, with their encounter list.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/pilot/pilot.h"

struct CityRun {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();

  // The pilot stands at `pilot`, facing +z.
  explicit CityRun(vec3 pilot) {
    std::memset(city.get(), 0, sizeof(KsCity));
    city_build(city.get());
    city_nav_build(city.get());
    run_reset(run.get(), 1781);
    run->screen = SCREEN_LIVE;
    run->pilot_position = pilot;
    run->motion.pilot_forward = vec3{0, 0, 1};
    run->motion.pilot_right = vec3{1, 0, 0};
  }

  // Advances the clock and holds the run steady.
  void begin_tick() {
    run->tick++;
    run->mission_time = (f32)run->tick * (1.0f / 60.0f);
    run->pilot_update.pilot_stepped = 1;
    run->hull = run->max_hull = 1000.0f;
    run->director_clock = 1.0e9f;
  }
};

struct CityFight : CityRun {
  std::vector<KsEnemy> hunters = std::vector<KsEnemy>(32);
  EncounterList list{};

  // Hunter i stands at angle 0.37 i + angle0 (radians), radius0 + radius_step * i metres from the
  // pilot at (0, 0, -120); every sixth one flies at 16 m.
  CityFight(f32 angle0, f32 radius0, f32 radius_step) : CityRun(vec3{0, 0, -120}) {
    std::memset(hunters.data(), 0, hunters.size() * sizeof(KsEnemy));
    for (u32 i = 0; i < 32; i++) {
      hunters[i].slot = i;
      const f32 a = 0.37f * (f32)i + angle0;
      const f32 radius = radius0 + radius_step * (f32)i;
      const vec3 at =
          run->pilot_position + vec3{std::sin(a) * radius, (i % 6 == 3) ? 16.0f : 0.0f, std::cos(a) * radius};
      hunter_spawn_fill(&run->hive, &hunters[i], at, i % 6, i % 7 == 1, 0.0f, run->pilot_position);
    }
    encounter_list_build(&list, hunters.data(), 32);
  }

  // The run's tick start, and no hunter culled for its age; the caller then sets hit points.
  void begin_tick() {
    CityRun::begin_tick();
    for (KsEnemy& h : hunters) h.age = 1.0f;
  }
};

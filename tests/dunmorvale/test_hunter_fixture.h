// A small fight without the engine: a zeroed run and city (optionally with a few boxes), a table
// of 32 hunter records and the encounter list over it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dunmorvale/world/city.h"
#include "dunmorvale/combat/combat.h"
#include "support/qn_test_support.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"

struct Fight {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  std::vector<KsEnemy> hunters = std::vector<KsEnemy>(32);
  EncounterList list{};

  Fight() {
    std::memset(run.get(), 0, sizeof(KsRun));
    std::memset(city.get(), 0, sizeof(KsCity));
    std::memset(hunters.data(), 0, hunters.size() * sizeof(KsEnemy));
    for (u32 i = 0; i < hunters.size(); i++) hunters[i].slot = i;
    run->tick = 100;
    run->hull = run->max_hull = 1000.0f;
    run->motion.pilot_forward = vec3{0, 0, 1};
    run->motion.pilot_right = vec3{1, 0, 0};
    city->gate_first = 0;
    rebuild();
  }

  // A solid box on the ground (blocks come before the gates).
  void add_box(vec3 centre, vec3 half) {
    Collider& c = city->blocks[city->block_count++];
    c.type = ColliderType_Box;
    c.box.center = PhysicsVec3{centre.x, centre.y, centre.z};
    c.box.half_size = PhysicsVec3{half.x, half.y, half.z};
    city->gate_first = city->block_count;
  }

  void rebuild() { encounter_list_build(&list, hunters.data(), (u32)hunters.size()); }

  // A live hunter of a kind in slot i, facing +z.
  KsEnemy& spawn(u32 i, u32 kind, vec3 at, f32 hp = 100.0f) {
    KsEnemy& h = hunters[i];
    const u32 slot = h.slot;
    std::memset(&h, 0, sizeof h);
    h.slot = slot;
    h.kind = kind;
    h.position = at;
    h.hit_points = hp;
    h.age = 1.0f;
    return h;
  }

  // A lone hunter of a kind at a point whose strike lands on the next combat tick, with the hive
  // sending nobody else; runs that tick.
  KsEnemy& strike_lands(u32 kind, vec3 at) {
    KsEnemy& h = spawn(0, kind, at);
    h.strike_now = 1;
    h.attack_time = 2.5f;
    run->director_clock = 1e9f;
    run->ecology.ecology_tick = ~0u;
    next_tick();
    combat_tick(run.get(), city.get(), &list);
    return h;
  }

  // The pilot step's part of a live tick that the fight reads.
  void next_tick() {
    run->tick++;
    run->mission_time = (f32)run->tick * (1.0f / 60.0f);
    run->pilot_update.pilot_stepped = 1;
  }
};

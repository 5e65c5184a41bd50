// The streets' and the hangar's fires and the frame's event effects on the real simulation: a
// deployed sortie (or the storm front, or the hangar) is stepped tick by tick and each frame's
// bursts are recorded: the city fires' phases and flashes, the burning wrecks by quality and
// distance, the hangar ambience on the flow clock, the missiles' launch sparks, smoke trails and
// bursts, the cache beacon, the dash burn on the exhausts and the camera's impact shake.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "dunmorvale/game/fx_flow.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/game/mode_reads.h"
#include "fight_reads_fixture.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/modes/caches.h"
#include "dunmorvale/modes/raid.h"
#include "dunmorvale/scene/ks_scene.h"
#include "scene_fixture.h"
#include "shell_fixture.h"
#include "dunmorvale/game/raid_pass.h"
#include "dunmorvale/game/ks_run.h"

namespace street_fire_tests {

const vec3 kCityFires[8] = {{-36, 12, -154}, {63, 19, -75}, {-63, 26, 55},   {36, 22, 132},
                            {-145, 21, -84}, {-40, 48, 185}, {51, 47, 132}, {-156, 45, -86}};

struct Burst {
  u32 tick;
  u64 emitter;
  ParticleBurstDesc d;
  vec3 at() const { return burst_position(d); }
};

// A game stepped by the real simulation, its frames' bursts recorded with the run tick.
struct Stepped {
  MainLane lane;
  GamePtr g;
  std::vector<Burst> bursts;
  KsControls c{};
  explicit Stepped(std::initializer_list<const char*> flags) : g(setup_game(flags)) {
    g->effects.particles = this;
    g->effects.api.burst = [](void* self, u64 emitter, const ParticleBurstDesc* d) {
      Stepped* s = (Stepped*)self;
      s->bursts.push_back(Burst{s->g->run.tick, emitter, *d});
    };
    u64* first = &g->effects.fx_flash_small;
    for (u64 i = 0; i < 23; i++) first[i] = 100 + i;
    g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
    g->frame_steps = 1;
    g->step_alpha = 1.0f;
  }
  void tick() {
    replay_tick(g.get(), c, nullptr);
    c = KsControls{};
  }
  void ticks(u32 n) {
    for (u32 i = 0; i < n; i++) tick();
  }
  std::vector<Burst> on(u64 emitter) const {
    std::vector<Burst> out;
    for (const Burst& b : bursts)
      if (b.emitter == emitter) out.push_back(b);
    return out;
  }
  vec3 eye() const { return g->run.camera.camera_eye; }
  vec3 aim() const { return g->run.gun.aim_dir; }
};

bool same(vec3 a, vec3 b, f32 tol = 1e-4f) { return length(a - b) <= tol; }

// The city fire a burst sits at (its flame and flash points), or -1.
i32 city_fire_at(vec3 p) {
  for (i32 k = 0; k < 8; k++)
    if (same(p, kCityFires[k]) || same(p, kCityFires[k] + vec3{0.0f, 36.0f, 0.0f})) return k;
  return -1;
}

bool in_view(const Stepped& s, vec3 p) {
  const vec3 d = p - s.eye();
  return dot(d, s.aim()) >= 0.0f && dot(d, d) >= 676.0f;
}

}  // namespace street_fire_tests

using namespace street_fire_tests;

// Each city fire in front of the camera flames every fourth tick and smokes every eighth, the
// fires phased apart by their index; the three highest also send up blast smoke. Frames of two
// steps burst what both ticks would have, and fires behind the camera stay dark.
TEST(CityFires, BurnOnTheirPhasesWhileInFrontOfTheCamera) {
  for (u32 steps : {1u, 2u}) {
    for (f32 turn : {0.0f, 0.05f}) {
      SCOPED_TRACE(testing::Message() << "steps " << steps << " turn " << turn);
      Stepped s({"--ks-deploy"});
      // A pilot turning on the spot for 63 ticks faces back down the street.
      for (u32 t = 0; t < 63; t++) {
        s.c.look_yaw = turn;
        s.tick();
      }
      s.ticks(40);
      s.g->frame_steps = steps;
      const u32 from = s.g->run.tick;
      std::map<i32, std::vector<u32>> flames;
      u32 columns = 0, blasts = 0;
      for (u32 f = 0; f < 16 / steps; f++) {
        s.ticks(steps);
        s.bursts.clear();
        city_fires_update(&s.g->effects, world_reads(s.g.get()));
        for (const Burst& b : s.on(s.g->effects.fx_flame)) {
          ASSERT_GE(city_fire_at(b.at()), 0);
          flames[city_fire_at(b.at())].push_back(b.tick);
          EXPECT_FLOAT_EQ(b.d.multipliers[1], 2.6f);
        }
        columns += (u32)s.on(s.g->effects.fx_smoke_column).size();
        blasts += (u32)s.on(s.g->effects.fx_blast_smoke).size();
      }
      u32 shown = 0, high = 0;
      for (i32 k = 0; k < 8; k++) {
        if (!in_view(s, kCityFires[k])) {
          EXPECT_EQ(flames.count(k), 0u) << "fire " << k << " is behind the camera";
          continue;
        }
        shown++;
        high += k >= 5;
        // Sixteen ticks: four flames, on the ticks whose phase with the fire's offset is 0.
        ASSERT_EQ(flames[k].size(), 4u) << "fire " << k;
        for (u32 t : flames[k]) EXPECT_LE((t + 137u * k) % 4, steps - 1) << "fire " << k << " tick " << t;
      }
      EXPECT_GT(shown, 0u);
      if (turn > 0.0f) {
        EXPECT_LT(shown, 8u) << "some fires are behind the turned pilot";
      }
      EXPECT_EQ(columns, 2 * shown);
      EXPECT_EQ(blasts, 2 * high);
      EXPECT_GT(s.g->run.tick, from);
    }
  }
}

// Each city fire flashes once per period of 19k + 443 ticks; in a storm it flashes twice, seven
// ticks apart, 36 m higher and blue. Without combat flashes it never flashes.
TEST(CityFires, FlashOncePerPeriodAndTwiceInAStorm) {
  struct Case {
    const char* flag;
    i32 flashes;
    u32 per_period;
    f32 size, blue;
  };
  const Case cases[] = {{"--ks-deploy", 20, 1, 5.0f, 0.17f}, {"--ks-front", 20, 2, 9.0f, 2.0f}, {"--ks-front", 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " flashes " << c.flashes);
    Stepped s({c.flag});
    s.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = c.flashes;
    std::map<i32, std::vector<u32>> flashes;
    std::set<i32> seen;
    // One period of the slowest fire.
    for (u32 t = 0; t < 19 * 7 + 443; t++) {
      s.tick();
      s.bursts.clear();
      city_fires_update(&s.g->effects, world_reads(s.g.get()));
      for (i32 k = 0; k < 8; k++)
        if (in_view(s, kCityFires[k])) seen.insert(k);
      for (const Burst& b : s.on(s.g->effects.fx_flash_large)) {
        const i32 k = city_fire_at(b.at());
        ASSERT_GE(k, 0);
        flashes[k].push_back(b.tick);
        EXPECT_TRUE(same(b.at(), kCityFires[k] + vec3{0.0f, c.per_period == 2 ? 36.0f : 0.0f, 0.0f}));
        EXPECT_FLOAT_EQ(b.d.multipliers[1], c.size);
        EXPECT_FLOAT_EQ(b.d.color.b, c.blue);
        EXPECT_FLOAT_EQ(b.d.color.a, 0.05f * (f32)c.flashes);
      }
    }
    ASSERT_FALSE(seen.empty());
    u32 fired = 0;
    for (const auto& [k, ticks] : flashes) {
      fired++;
      ASSERT_EQ(ticks.size() % (c.per_period ? c.per_period : 1), 0u) << "fire " << k;
      if (c.per_period == 2) {
        for (size_t i = 0; i + 1 < ticks.size(); i += 2) EXPECT_EQ(ticks[i + 1] - ticks[i], 7u) << "fire " << k;
      }
    }
    if (c.per_period == 0) {
      EXPECT_EQ(fired, 0u);
    } else {
      EXPECT_GT(fired, 0u);
    }
  }
}

// The wrecks burn by the quality's thinning: never the items 1, 4, 7, …; LOW only the even items;
// each only within 95 m of the camera; flames every frame (twice the steps at HIGH and above),
// sparks every eleventh and smoke every fifth tick, each item on its own phase. A frame without
// a step emits nothing; the hangar has no street fires.
TEST(StreetFires, WrecksBurnByQualityAndDistance) {
  for (i32 q = 0; q <= 3; q++) {
    SCOPED_TRACE(testing::Message() << "quality " << q);
    Stepped s({"--ks-deploy"});
    s.g->controls.settings[13] = q;
    s.ticks(30);
    std::map<u32, u32> flames, sparks, smoke;
    const KsScene& sc = s.g->scene;
    for (u32 t = 0; t < 55; t++) {
      s.tick();
      s.bursts.clear();
      street_scenery(&s.g->scene, &s.g->effects, s.g->renderer, s.g->scene_view.wreck_model, s.g->scene_view.span_model, world_reads(s.g.get()), 1);
      ASSERT_EQ(sc.street_item_count, 24u);
      for (const Burst& b : s.bursts) {
        if (city_fire_at(b.at()) >= 0) continue;
        for (u32 i = 0; i < 24; i++) {
          const vec3 F = sc.street_items[i].fire_point;
          if (b.emitter == s.g->effects.fx_smoke_column && same(b.at(), F)) smoke[i]++;
          if (!(b.at().y == F.y && b.at().z == F.z && fabsf(b.at().x - F.x) <= 0.38f)) continue;
          if (b.emitter == s.g->effects.fx_flame) {
            flames[i]++;
            EXPECT_EQ(b.d.count, q >= 2 ? 2u : 1u);
          }
          if (b.emitter == s.g->effects.fx_sparks) sparks[i]++;
        }
      }
    }
    ASSERT_FALSE(flames.empty());
    for (u32 i = 0; i < 24; i++) {
      const vec3 d = sc.street_items[i].fire_point - s.eye();
      const bool shown = q >= 2 || (q == 1 && i % 3 != 1) || (q == 0 && i % 2 == 0);
      const bool burns = shown && i % 3 != 1 && dot(d, d) < 9025.0f;
      EXPECT_EQ(flames[i], burns ? 55u : 0u) << "item " << i;
      EXPECT_EQ(sparks[i], burns ? 5u : 0u) << "item " << i;
      EXPECT_EQ(smoke[i], burns ? 11u : 0u) << "item " << i;
    }
    // No step, no particles; nor on an inactive (hangar) frame.
    s.bursts.clear();
    s.g->frame_steps = 0;
    street_scenery(&s.g->scene, &s.g->effects, s.g->renderer, s.g->scene_view.wreck_model, s.g->scene_view.span_model, world_reads(s.g.get()), 1);
    s.g->frame_steps = 1;
    street_scenery(&s.g->scene, &s.g->effects, s.g->renderer, s.g->scene_view.wreck_model, s.g->scene_view.span_model, world_reads(s.g.get()), 0);
    EXPECT_TRUE(s.bursts.empty());
  }
}

// Embers stream ahead of the camera each frame and dust rolls in every sixth tick, both from
// the simulation's eye and aim.
TEST(StreetFires, EmbersAndDustAheadOfTheCamera) {
  Stepped s({"--ks-deploy"});
  s.ticks(20);
  u32 dust = 0;
  for (u32 t = 0; t < 12; t++) {
    s.tick();
    s.bursts.clear();
    street_scenery(&s.g->scene, &s.g->effects, s.g->renderer, s.g->scene_view.wreck_model, s.g->scene_view.span_model, world_reads(s.g.get()), 1);
    const auto embers = s.on(s.g->effects.fx_embers);
    ASSERT_EQ(embers.size(), 1u);
    EXPECT_TRUE(same(embers[0].at(), s.eye() + s.aim() * 19.0f));
    for (const Burst& b : s.on(s.g->effects.fx_dust_ring)) {
      dust++;
      EXPECT_EQ(b.d.count, 3u);
      EXPECT_FLOAT_EQ(b.at().y, 0.26f);
      EXPECT_NEAR(b.at().z, s.eye().z + 64.0f * s.aim().z, 1e-3f);
    }
  }
  EXPECT_EQ(dust, 2u);
}

// The hangar's ambience runs on the flow clock's frame n: welding sparks for the first 23 frames
// of every 130 (their side swapping every 130), a flame and smoke column every fourth frame, a
// deep flash every 313th, embers every third, dust in the first 52 frames of every 174.
TEST(HangarAmbience, FollowsTheFlowClock) {
  struct Want {
    u64 KsEffects::*emitter;
    u32 count;
    vec3 offset;
  };
  struct Case {
    u32 n, steps;
    i32 flashes;
    std::vector<Want> bursts;
  };
  const vec3 weld_left{-5.6f, 10.2f, -8.42f}, weld_right{5.6f, 10.2f, -8.42f}, bay{13.4f, 10, -33}, embers{0, 8, 2};
  const Case cases[] = {
      {0, 1, 20,
       {{&KsEffects::fx_sparks, 2, weld_left},
        {&KsEffects::fx_flash_large, 1, weld_left},
        {&KsEffects::fx_flame, 1, bay},
        {&KsEffects::fx_smoke_column, 1, bay},
        {&KsEffects::fx_flash_large, 1, bay},
        {&KsEffects::fx_embers, 2, embers},
        {&KsEffects::fx_dust_ring, 2, vec3{5.0f, 0.3f, -3.0f}}}},
      {131, 1, 20, {{&KsEffects::fx_sparks, 2, weld_right}}},
      {131, 3, 20,
       {{&KsEffects::fx_sparks, 6, weld_right}, {&KsEffects::fx_flash_large, 1, weld_right}, {&KsEffects::fx_embers, 2, embers}}},
      {0, 1, 0,
       {{&KsEffects::fx_flame, 1, bay},
        {&KsEffects::fx_smoke_column, 1, bay},
        {&KsEffects::fx_embers, 2, embers},
        {&KsEffects::fx_dust_ring, 2, vec3{5.0f, 0.3f, -3.0f}}}},
      {200, 1, 20,
       {{&KsEffects::fx_flame, 1, bay}, {&KsEffects::fx_smoke_column, 1, bay}, {&KsEffects::fx_dust_ring, 2, vec3{-5.0f, 0.3f, -3.0f}}}},
      {0, 0, 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " steps " << c.steps << " flashes " << c.flashes);
    Stepped s({});
    ASSERT_EQ(s.g->run.screen, (u32)SCREEN_HANGAR);
    s.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = c.flashes;
    s.g->frame_steps = c.steps;
    s.g->run.motion.flow_clock = (f32)c.n / 60.0f;
    scene_build(SceneView(s.g.get()));
    ASSERT_EQ(s.bursts.size(), c.bursts.size());
    for (size_t i = 0; i < c.bursts.size(); i++) {
      EXPECT_EQ(s.bursts[i].emitter, s.g->effects.*c.bursts[i].emitter) << i;
      EXPECT_EQ(s.bursts[i].d.count, c.bursts[i].count) << i;
      EXPECT_TRUE(same(s.bursts[i].at(), s.g->run.pilot_position + c.bursts[i].offset)) << i;
    }
  }
}

// A salvo fired in a deployed sortie: each missile sparks as it leaves its pod, lays a puff of
// smoke every 0.41 m (at most 32 a frame) from its trail point to just behind it, and bursts
// where it ends, with flame only while combat flashes are on.
TEST(MissileEffects, LaunchTrailAndBurstFollowTheSalvo) {
  for (i32 flashes : {20, 0}) {
    SCOPED_TRACE(testing::Message() << "flashes " << flashes);
    Stepped s({"--ks-deploy"});
    s.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = flashes;
    s.ticks(150);
    s.c.salvo_pressed = 1;
    std::vector<Burst> launches, puffs, bursts, flames;
    u32 ended = 0;
    for (u32 t = 0; t < 240; t++) {
      s.tick();
      s.bursts.clear();
      std::vector<vec3> trail(9), ends(9);
      for (u32 i = 0; i < 9; i++) trail[i] = s.g->run.support.missiles[i].trail_point;
      fx_frame(s.g.get());
      u32 frame_puffs = 0;
      for (const Burst& b : s.bursts) {
        const KsEffects& e = s.g->effects;
        if (b.emitter == e.fx_sparks && b.d.count == 13) launches.push_back(b);
        if (b.emitter == e.fx_dust_puff) puffs.push_back(b), frame_puffs++;
        if (b.emitter == e.fx_sparks && b.d.count == 42) bursts.push_back(b);
        if (b.emitter == e.fx_flame && b.d.count == 4) flames.push_back(b);
      }
      for (u32 i = 0; i < s.g->run.support.salvo_size; i++) {
        const Missile& m = s.g->run.support.missiles[i];
        if (m.end_tick == s.g->run.tick) {
          ended++;
          // The burst is at the missile, and the trail has reached it.
          bool found = false;
          for (const Burst& b : bursts) found |= b.tick == m.end_tick && same(b.at(), m.position);
          EXPECT_TRUE(found) << "missile " << i;
          EXPECT_TRUE(same(m.trail_point, m.position)) << "missile " << i;
        }
      }
      EXPECT_LE(frame_puffs, 32u * 9u);
    }
    const auto& sup = s.g->run.support;
    ASSERT_GT(sup.missiles_launched, 0u) << "the salvo found a target";
    EXPECT_EQ(launches.size(), sup.missiles_launched);
    EXPECT_GT(ended, 0u);
    EXPECT_EQ(bursts.size(), ended);
    EXPECT_EQ(flames.size(), flashes ? ended : 0u);
    EXPECT_GT(puffs.size(), 10u * sup.missiles_launched) << "every missile leaves a smoke trail";
  }
}

// The recovery cache's beacon streaks up while the cache waits, not once it is taken, and not
// without combat flashes.
TEST(BeaconEffects, StreaksWhileTheCacheWaits) {
  for (i32 flashes : {20, 0}) {
    Stepped s({"--ks-deploy"});
    s.g->controls.settings[KS_SETTING_COMBAT_FLASHES] = flashes;
    s.ticks(5);
    // The eighth kill drops the cache.
    s.g->run.kills = 8;
    const vec3 drop = s.g->run.pilot_position + vec3{30.0f, 0.0f, 30.0f};
    recovery_cache_deploy(&s.g->run.campaign.cache, cache_reads(s.g->run), s.g->run.hull, drop);
    ASSERT_NE(s.g->run.campaign.cache.cache_tick, 0u);
    s.tick();
    s.bursts.clear();
    fx_frame(s.g.get());
    std::vector<Burst> streaks;
    for (const Burst& b : s.on(s.g->effects.fx_cyan_streaks))
      if (b.d.count == 24) streaks.push_back(b);
    ASSERT_EQ(streaks.size(), flashes ? 1u : 0u);
    if (!flashes) continue;
    EXPECT_TRUE(same(streaks[0].at(), s.g->run.campaign.cache.cache_pos + vec3{0.0f, 1.0f, 0.0f}));
    EXPECT_FLOAT_EQ(streaks[0].d.rotation[0], -0.70710677f);
    s.g->run.campaign.cache.picked_up = 1;
    s.bursts.clear();
    fx_frame(s.g.get());
    for (const Burst& b : s.on(s.g->effects.fx_cyan_streaks)) EXPECT_NE(b.d.count, 24u);
  }
}

// The camera's impact shake follows the impact the combat step records for the pilot's hits:
// light kinds widen the view and heavy ones tighten it, the target kicks toward the impact's
// side, and it is over after 13 ticks or with Camera shake at 0.
TEST(ImpactShake, FollowsTheCombatStepsImpactRecord) {
  struct Case {
    const char* name;
    u32 kind;
    f32 side;  // the impact point's side along the pilot's right axis
    u32 after;
    i32 shake;
    i32 fov_sign;
  };
  const Case cases[] = {
      {"light, right", 2, 8.0f, 1, 20, +1}, {"light, left", 2, -8.0f, 1, 20, +1}, {"heavy", 7, 8.0f, 1, 20, -1},
      {"over", 2, 8.0f, 13, 20, 0},         {"no shake", 7, 8.0f, 1, 0, 0},
  };
  f32 turn[2] = {0.0f, 0.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stepped plain({"--ks-deploy"}), hit({"--ks-deploy"});
    for (Stepped* s : {&plain, &hit}) {
      s->g->controls.settings[7] = c.shake;
      s->ticks(60);
    }
    KsRun* run = &hit.g->run;
    run_hit_stop_request(run, c.kind, run->pilot_position + run->motion.pilot_right * c.side + vec3{0.0f, 3.0f, 0.0f},
                         1.0f);
    ASSERT_EQ(run->hit_serial, run->tick);
    for (Stepped* s : {&plain, &hit}) {
      s->ticks(c.after);
      camera_shot(SceneView(s->g.get()));
      camera_rebuild(&s->g->scene_view.camera, 1280, 720);
    }
    const Camera &a = plain.g->scene_view.camera, &b = hit.g->scene_view.camera;
    const f32 d = b.fov - a.fov;
    if (c.fov_sign == 0) {
      EXPECT_FLOAT_EQ(d, 0.0f);
      continue;
    }
    EXPECT_GT(d * (f32)c.fov_sign, 0.01f);
    // The view axis turns toward the impact's side: the two sides turn it opposite ways.
    const vec3 R = run->motion.pilot_right;
    const f32 t = (b.view[2] - a.view[2]) * R.x + (b.view[6] - a.view[6]) * R.y + (b.view[10] - a.view[10]) * R.z;
    if (c.kind == HIT_LEVEL_MEDIUM) turn[c.side > 0.0f ? 0 : 1] = t;
  }
  EXPECT_NE(turn[0], 0.0f);
  EXPECT_LT(turn[0] * turn[1], 0.0f);
}
// A kick slash started in a sortie lights the frame's exhausts before its thrust does: the
// dash burn grows over its ticks 8..15, and after the thrust has fallen the landing puff shows
// them again over ticks 33..43; then they go out.
TEST(DashExhaust, BurnsBeforeTheThrustAndPuffsAfterIt) {
  Stepped s({"--ks-deploy"});
  s.ticks(60);
  s.c.hover_held = 1;
  s.c.slash_pressed = 1;
  s.tick();
  const KsRun& run = s.g->run;
  const u32 start = run.kick_slash.kick_slash_tick;
  ASSERT_EQ(start, run.tick) << "the kick slash started";
  const u32 N = s.g->scene_slot_count;
  f32 last = 0.0f;
  for (u32 d = 0; d <= 50; d++) {
    SCOPED_TRACE(testing::Message() << "tick " << d << " of the dash");
    ASSERT_EQ(run.tick - start, d);
    for (u32 i = 0; i < N; i++) s.g->model_slots[i].visible = 0;
    scene_build(SceneView(s.g.get()));
    const ModelSlot& right = s.g->model_slots[N - 103];
    const ModelSlot& left = s.g->model_slots[N - 102];
    const bool thrust = run.motion.thrust_level > 0.52f;
    const bool lit = d >= 8 && d <= 43;
    EXPECT_EQ(right.visible != 0, lit || thrust);
    EXPECT_EQ(left.visible != 0, lit || thrust);
    if (right.visible) {
      EXPECT_EQ(right.kind, 172u);
    }
    if (d >= 8 && d <= 15) {
      EXPECT_FALSE(thrust);
      EXPECT_GT(right.interp.cur.scale.z, last) << "the burn grows";
      last = right.interp.cur.scale.z;
    }
    if (d >= 34 && d <= 43) {
      EXPECT_FALSE(thrust);
    }
    s.tick();
  }
}

// The raid lifter's downwash: once a pickup pass has been open for 2.41 s, four rings of dust
// rise under its engines every third tick, four particles each for its first 3.37 s, then one.
TEST(LiftWash, RingsUnderTheLifterEveryThirdTick) {
  Stepped s({"--ks-deploy"});
  KsRun* run = &s.g->run;
  raid_start(run, 1);
  run->tick = 960;
  run->kills = 16;
  raid_pass_step(run);
  const u32 pass = run->modes.raid.pass_tick;
  ASSERT_EQ(pass, 960u) << "the pickup pass opened";
  u32 frames = 0;
  for (u32 t = pass + 120; t < pass + 260; t++) {
    run->tick = t;
    s.bursts.clear();
    fx_frame(s.g.get());
    std::vector<Burst> rings;
    for (const Burst& b : s.on(s.g->effects.fx_dust_ring))
      if (b.d.multipliers[0] == 2.22f) rings.push_back(b);
    const f32 secs = (f32)(t - pass) / 60.0f;
    if (!(secs > 2.41f) || t % 3 != 0) {
      EXPECT_TRUE(rings.empty()) << t;
      continue;
    }
    frames++;
    ASSERT_EQ(rings.size(), 4u) << t;
    const vec3 L = lifter_position(run->modes, run->tick, run->screen);
    for (u32 i = 0; i < 4; i++) {
      EXPECT_EQ(rings[i].d.count, secs < 3.37f ? 4u : 1u) << t;
      EXPECT_FLOAT_EQ(rings[i].at().y, 0.37f);
      const f32 dx = (rings[i].at().x - L.x) * (i % 2 ? 1.0f : -1.0f), dz = (rings[i].at().z - L.z) * (i < 2 ? -1.0f : 1.0f);
      EXPECT_TRUE(dx >= 8.24f && dx <= 9.76f) << t << " ring " << i << " " << dx;
      EXPECT_TRUE(dz >= 5.27f && dz <= 6.25f) << t << " ring " << i << " " << dz;
    }
  }
  EXPECT_EQ(frames, 38u);
}

// The Siege Behemoth: its entrance, turning, the choice of attacks (charge, stomp, beams,
// anti-air volleys), the release of an attack, phases and stagger, the shoulder charge with its
// log line, and the collapse with its debris.
#include <string>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/boss_reads.h"
#include "engine/ecs/ecs.h"
#include "shell_fixture.h"
#include "support/qn_test_support.h"
#include "test_boss_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/pose_reads.h"

namespace {

constexpr f32 TICK = 1.0f / 60.0f;

// One simulation tick as the encounter sees it: the boss step, the legs, and the pilot's timer
// step counting the active time down.
void tick(KsRun* run, KsCity* city = nullptr) {
  run->tick += 1;
  run->mission_time += TICK;
  const vec3 before = run->boss_position;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), city);
  run_walker_legs_step(run, before);
  run->boss_recoil = maxf(run->boss_recoil - TICK, 0.0f);
  run->pilot_hit.invulnerable_time = maxf(run->pilot_hit.invulnerable_time - TICK, 0.0f);
}

TEST(Behemoth, EntranceWalksInWithoutAttacking) {
  auto run = boss_run(vec3{0, 0, -60});
  run->boss_kind = BOSS_BEHEMOTH;
  tick(run.get());
  EXPECT_EQ(run->boss_phase, 1u);
  EXPECT_FLOAT_EQ(run->attack.boss_hull, 12600.0f);
  EXPECT_FLOAT_EQ(run->hull, 1000.0f);  // the pilot's hull restored
  for (f32 hp : run->attack.node_hp) EXPECT_FLOAT_EQ(hp, 350.0f);
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 1.15f);
  EXPECT_FLOAT_EQ(run->entrance_time, 2.9833333f);
  // It comes in from the side away from the pilot: 25 m out along +z.
  EXPECT_NEAR(run->boss_position.z, 25.0f, 0.01f);
  EXPECT_NEAR(run->boss_position.x, 0.0f, 1e-5f);
  u32 events = run->run_events;
  EXPECT_NE(events & KS_EVENT_ATTACK_CHOSEN, 0u);
  run->run_events = 0;
  f32 last_z = run->boss_position.z;
  for (int i = 2; i <= 178; i++) {
    tick(run.get());
    EXPECT_LE(run->boss_position.z, last_z);
    last_z = run->boss_position.z;
  }
  EXPECT_GT(run->entrance_time, 0.0f);
  EXPECT_EQ(run->run_events, 0u);
  EXPECT_EQ(run->attack.attack_count, 0u);
  EXPECT_LT(run->boss_position.z, 0.01f);
  // Afterwards it stands in the middle and the cooldown runs: the first attack 1.15 s later.
  int chosen_at = 0;
  for (int i = 179; i <= 300 && !chosen_at; i++) {
    tick(run.get());
    if (run->attack.attack_count) chosen_at = i;
  }
  EXPECT_VEC_NEAR(run->boss_position, (vec3{0, 0, 0}), 0.0f);
  EXPECT_NEAR(chosen_at, 180 + 69, 1);
  EXPECT_EQ(run->attack.attack_kind, BOSS_ATTACK_CHARGE);  // 60 m away on the ground, first attack
}

struct ChoiceCase {
  const char* what;
  vec3 pilot;
  f32 air_time;
  u32 count, phase;
  u32 kind;
  f32 windup;
};

TEST(Behemoth, AttackChoice) {
  const ChoiceCase cases[] = {
      {"first of phase 1 at 60 m", {0, 0, -60}, 0, 0, 1, BOSS_ATTACK_CHARGE, 1.8f},
      {"second", {0, 0, -60}, 0, 1, 1, BOSS_ATTACK_STOMP, 1.73f},
      {"third", {0, 0, -60}, 0, 2, 1, BOSS_ATTACK_BEAM, 1.48f},
      {"fifth", {0, 0, -60}, 0, 4, 1, BOSS_ATTACK_CHARGE, 1.8f},
      {"ninth", {0, 0, -60}, 0, 8, 1, BOSS_ATTACK_CHARGE, 1.8f},
      {"fourth of phase 2", {0, 0, -60}, 0, 3, 2, BOSS_ATTACK_CHARGE, 1.56f},
      {"fifth of phase 2: shoulders join", {0, 0, -60}, 0, 4, 2, BOSS_ATTACK_TRIPLE_BEAM, 1.36f},
      {"phase 3 never charges", {0, 0, -60}, 0, 0, 3, BOSS_ATTACK_TRIPLE_BEAM, 1.24f},
      {"at 45 m", {0, 0, -45}, 0, 0, 1, BOSS_ATTACK_CHARGE, 1.8f},
      {"at 44 m", {0, 0, -44}, 0, 0, 1, BOSS_ATTACK_BEAM, 1.48f},
      {"at 76 m the run still reaches", {0, 0, -76}, 0, 0, 1, BOSS_ATTACK_CHARGE, 1.8f},
      {"at 77 m it does not", {0, 0, -77}, 0, 0, 1, BOSS_ATTACK_BEAM, 1.48f},
      {"high pilot: no charge", {0, 12, -60}, 0, 0, 1, BOSS_ATTACK_BEAM, 1.48f},
      {"high pilot: no stomp", {0, 12, -60}, 0, 1, 1, BOSS_ATTACK_BEAM, 1.48f},
      {"8.5 m up: no stomp", {0, 8.5f, -30}, 0, 1, 2, BOSS_ATTACK_BEAM, 1.36f},
      {"volley", {0, 12, -60}, 1.0f, 0, 1, BOSS_ATTACK_TRIPLE_BEAM, 1.5533333f},
      {"volley, single beam turn", {0, 12, -60}, 1.0f, 1, 1, BOSS_ATTACK_BEAM, 1.4333333f},
      {"volley from a long stay aloft", {0, 4, -30}, 1.5f, 1, 2, BOSS_ATTACK_TRIPLE_BEAM, 1.5533333f},
  };
  auto open = wall_city(vec3{500, 0, 500}, vec3{1, 1, 1});
  for (const ChoiceCase& c : cases) {
    auto run = behemoth_ready(c.pilot);
    run->loco.air_time = c.air_time;
    run->attack.attack_count = c.count;
    run->boss_phase = c.phase;
    run->attack.boss_hull = c.phase == 1 ? 12600.0f : (c.phase == 2 ? 6000.0f : 1000.0f);
    run->attack.attack_cooldown = TICK;
    behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), open.get());
    EXPECT_EQ(run->attack.attack_kind, c.kind) << c.what;
    EXPECT_EQ(run->attack.attack_count, c.count + 1) << c.what;
    EXPECT_FLOAT_EQ(run->boss_windup, c.windup) << c.what;
    EXPECT_FLOAT_EQ(run->boss_windup_total, c.windup) << c.what;
    EXPECT_EQ(run->behemoth.air_volley, c.air_time > 0 ? 1u : 0u) << c.what;
    EXPECT_NE(run->run_events & KS_EVENT_ATTACK_CHOSEN, 0u) << c.what;
    if (c.kind == BOSS_ATTACK_STOMP) EXPECT_VEC_NEAR(run->attack.attack_aim, (vec3{c.pilot.x, 0, c.pilot.z}), 0.0f);
  }
}

TEST(Behemoth, ChargeRunAndBeamStopAtBlocks) {
  // The charge runs min(d + 10, 76) m less whatever blocks stand in its five lanes.
  auto run = behemoth_ready(vec3{0, 0, -50});
  run->attack.attack_cooldown = TICK;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  ASSERT_EQ(run->attack.attack_kind, BOSS_ATTACK_CHARGE);
  EXPECT_FLOAT_EQ(run->attack.attack_length, 45.0f);
  EXPECT_VEC_NEAR(run->behemoth.boss_heading, (vec3{0, 0, -1}), 1e-6f);
  EXPECT_VEC_NEAR(run->attack.attack_origin, (vec3{0, 0, -15}), 1e-5f);
  EXPECT_VEC_NEAR(run->attack.attack_end, (vec3{0, 0, -60}), 1e-5f);
  // A wall across the middle lane at 56 m shortens it.
  auto wall = wall_city(vec3{0, 5, -57}, vec3{3, 10, 1});
  run = behemoth_ready(vec3{0, 0, -50});
  run->attack.attack_cooldown = TICK;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), wall.get());
  ASSERT_EQ(run->attack.attack_kind, BOSS_ATTACK_CHARGE);
  EXPECT_NEAR(run->attack.attack_length, 41.0f, 1e-4f);
  // Closer than the pilot it cancels the charge; the beam is cut at the wall.
  auto near_wall = wall_city(vec3{0, 5, -41}, vec3{30, 30, 1});
  run = behemoth_ready(vec3{0, 0, -50});
  run->attack.attack_cooldown = TICK;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), near_wall.get());
  EXPECT_EQ(run->attack.attack_kind, BOSS_ATTACK_BEAM);
  EXPECT_GT(run->attack.attack_end.z, -40.5f);
  EXPECT_LT(run->attack.attack_end.z, -39.0f);
}

TEST(Behemoth, TurnsOnlyTowardAPilotMoreThan2mAway) {
  for (f32 x : {2.0f, 2.5f}) {
    auto run = behemoth_ready(vec3{x, 0, 0});
    run->boss_yaw = 0.0f;
    run->attack.attack_cooldown = 5.0f;
    behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
    if (x == 2.0f) {
      EXPECT_EQ(run->boss_yaw, 0.0f);
    } else {
      EXPECT_FLOAT_EQ(run->boss_yaw, -0.045f);
    }
  }
  // Never while winding up.
  auto run = behemoth_ready(vec3{40, 0, 0});
  run->boss_yaw = 0.0f;
  run->boss_windup = 1.0f;
  run->boss_windup_total = 1.2f;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_EQ(run->boss_yaw, 0.0f);
  // The heading wraps across the back.
  run = behemoth_ready(vec3{5, 0, 40});
  run->boss_yaw = 3.13f;
  run->attack.attack_cooldown = 5.0f;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_NEAR(run->boss_yaw, 3.13f + 0.045f - 6.2831853f, 1e-5f);
}

TEST(Behemoth, ReleaseResolvesAtOnce) {
  auto run = behemoth_ready(vec3{0, 0, -30});
  run->attack.attack_kind = BOSS_ATTACK_STOMP;
  run->attack.attack_aim = vec3{0, 0, -30};
  run->boss_windup = TICK;
  run->boss_windup_total = 1.73f;
  run->attack.attack_cooldown = 0.0f;
  behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr);
  EXPECT_NE(run->run_events & KS_EVENT_ATTACK_RELEASED, 0u);
  EXPECT_FLOAT_EQ(run->boss_recoil, 0.44f);
  EXPECT_EQ(run->attack.attack_armed, 0u);  // it hit at once
  EXPECT_FLOAT_EQ(run->hull, 900.0f - 125.0f);
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 2.65f - 0.42f);
}

TEST(Behemoth, PhaseChangeWaitsForTheStagger) {
  auto run = behemoth_ready(vec3{0, 0, -60});
  run->attack.boss_hull = 8000.0f;
  run->boss_stagger = 0.5f;
  run->attack.nodes_broken = 2;
  run->attack.node_hp[0] = run->attack.node_hp[1] = 0.0f;
  run->attack.attack_cooldown = 0.0f;
  int ticks = 0;
  while (run->boss_phase == 1 && ticks < 100) {
    tick(run.get());
    ticks++;
    // On its knees it chooses nothing (an attack chosen on the stagger's last tick is dropped
    // by the phase change that follows).
    if (run->boss_stagger > 0.0f) {
      EXPECT_EQ(run->attack.attack_count, 0u);
    }
  }
  EXPECT_NEAR(ticks, 31, 1);  // 30 ticks on its knees, then the phase changes
  EXPECT_EQ(run->boss_phase, 2u);
  EXPECT_GT(run->attack.boss_crouch, 0.8f);
  EXPECT_GT(run->attack.node_fade[0], 0.3f);
  EXPECT_EQ(run->attack.nodes_broken, 0u);
  EXPECT_EQ(run->boss_windup, 0.0f);
  EXPECT_EQ(run->attack.attack_armed, 0u);
  for (f32 hp : run->attack.node_hp) EXPECT_FLOAT_EQ(hp, 350.0f);
  EXPECT_NEAR(run->attack.attack_cooldown, 1.2f - TICK, 1e-6f);
  // Phase 3 below 30 %.
  run->attack.boss_hull = 3780.0f;
  tick(run.get());
  EXPECT_EQ(run->boss_phase, 3u);
}

// Runs the boss from a charge choice to the end of the charge; the pilot is moved to `during`
// once the charge has been chosen. Returns the log written.
std::string run_charge(KsRun* run, vec3 during) {
  LogMark mark;
  run->attack.attack_cooldown = TICK;
  tick(run);
  EXPECT_EQ(run->attack.attack_kind, BOSS_ATTACK_CHARGE);
  run->pilot_position = during;
  int ticks = 0;
  bool charged = false;
  while (ticks < 600) {
    tick(run);
    ticks++;
    if (run->boss_charge_time > 0.0f) charged = true;
    if (charged && run->boss_charge_time == 0.0f) break;
  }
  EXPECT_TRUE(charged);
  EXPECT_VEC_NEAR(run->boss_position, (vec3{0, 0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(run->attack.attack_cooldown, 0.63f);
  return mark.since();
}

TEST(Behemoth, ShoulderChargeHitsThePilotInItsPath) {
  auto run = behemoth_ready(vec3{0, 0, -50});
  const std::string log = run_charge(run.get(), vec3{0, 0, -50});
  EXPECT_NE(log.find("KS shoulder impact at "), std::string::npos) << log;
  EXPECT_NE(log.find(", contact 1"), std::string::npos) << log;
  EXPECT_EQ(run->behemoth.attack_contact, 1u);
  EXPECT_FLOAT_EQ(run->hull, 900.0f - 142.0f);
  EXPECT_EQ(run->attack.dodge_count, 0u);
}

TEST(Behemoth, ShoulderChargeMissesAPilotWhoSteppedAside) {
  auto run = behemoth_ready(vec3{0, 0, -50});
  const std::string log = run_charge(run.get(), vec3{20, 0, -50});
  EXPECT_NE(log.find(", contact 0"), std::string::npos) << log;
  EXPECT_EQ(run->behemoth.attack_contact, 0u);
  EXPECT_FLOAT_EQ(run->hull, 900.0f);
  EXPECT_EQ(run->attack.dodge_count, 1u);
  EXPECT_NE(run->run_events & KS_EVENT_ATTACK_DODGED, 0u);
}

TEST(Behemoth, ShoulderContactSlab) {
  // Shoulder face moving from 20 to 30 m along -z from a start 15 m out.
  auto run = behemoth_ready(vec3{0, 0, -60});
  run->behemoth.boss_heading = vec3{0, 0, -1};
  run->attack.attack_origin = vec3{0, 0, -15};
  run->attack.attack_length = 45.0f;
  struct {
    vec3 p;
    u32 hit;
  } cases[] = {
      {{0, 0, -44}, 1},   // 29 m along: just behind the face at its end
      {{0, 0, -46}, 0},   // ahead of the face
      {{0, 0, -27}, 0},   // more than 7 m behind the face all tick
      {{12, 0, -40}, 1},  // lateral 12
      {{13, 0, -40}, 0},  // lateral 13
      {{0, 12.5f, -40}, 0},  // above
  };
  auto contact = [&] {
    vec3 p0, p1;
    boss_pilot_path(run->pilot_position, pilot_loco_reads(run->loco), run->tick, &p0, &p1);
    return behemoth_shoulder_contact(run->attack, run->behemoth.boss_heading, p0, p1, 30.0f, 20.0f);
  };
  for (auto& c : cases) {
    run->pilot_position = c.p;
    EXPECT_EQ(contact(), c.hit) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
  // A pilot running through the face within the tick is caught.
  pilot_moved(run.get(), vec3{0, 0, -60}, vec3{0, 0, -30});
  EXPECT_EQ(contact(), 1u);
}

TEST(Behemoth, CollapseLeavesKneesAndBodyAndEnds) {
  auto run = behemoth_ready(vec3{0, 0, -60});
  run->boss_yaw = 0.5f;
  run_walker_legs_step(run.get(), run->boss_position);
  run->attack.down_crouch = 0.2f;
  run->screen = SCREEN_BOSS_FALLING;
  LogMark mark;
  u32 calls = 0;
  u32 wrecks_at[200] = {};
  while (run->screen == SCREEN_BOSS_FALLING && calls < 200) {
    boss_down_step(run_boss_down_groups(*run), run_boss_down_reads(*run));
    calls++;
    wrecks_at[calls] = run->wreck_count;
    if (calls == 76) {
      EXPECT_VEC_NEAR(run->behemoth.impact_point, (vec3{-19 * sinf(0.5f), 0, -19 * cosf(0.5f)}), 1e-5f);
      EXPECT_NE(run->run_events & KS_EVENT_BOSS_KNOCKED, 0u);
    }
  }
  EXPECT_EQ(calls, 163u);
  EXPECT_EQ(run->screen, SCREEN_BOSS_DOWN);
  EXPECT_NE(mark.since().find("KS Behemoth down at 10 s"), std::string::npos);
  // Knee pieces at 12, 29 and 46, the body at 76.
  EXPECT_EQ(wrecks_at[11], 0u);
  EXPECT_EQ(wrecks_at[12], 2u);
  EXPECT_EQ(wrecks_at[29], 4u);
  EXPECT_EQ(wrecks_at[46], 6u);
  EXPECT_EQ(wrecks_at[75], 6u);
  ASSERT_EQ(run->wreck_count, 7u);
  const u32 parts[7] = {0, 2, 1, 3, 4, 5, 19};
  for (u32 i = 0; i < 7; i++) {
    EXPECT_EQ(run->wrecks[i].variant, parts[i]);
    EXPECT_FLOAT_EQ(run->wrecks[i].scale, i == 6 ? 5.8f : 3.4f);
    if (i < 6) {
      EXPECT_GE(run->wrecks[i].position.y, 3.1f);
    }
  }
  EXPECT_EQ(run->wrecks[0].tick, 12u + run->tick);
  EXPECT_FLOAT_EQ(run->attack.boss_crouch, 1.0f);
  for (f32 f : run->attack.node_fade) EXPECT_FLOAT_EQ(f, 0.38f);
  for (const WalkerLeg& leg : run->walker.walker_legs) EXPECT_FLOAT_EQ(leg.foot.y, 0.14f);
}

}  // namespace

// ---- through the encounter tick ---------------------------------------------------------------

namespace {

// A strafing pilot in a Behemoth sortie, stepped as the replay harnesses step the game: every
// released attack ends exactly once, as a hit on the pilot or as a dodge.
TEST(BehemothSortie, EveryReleasedAttackEndsAsAHitOrADodge) {
  MainLane lane;
  GamePtr g = setup_game({"--ks-siege"});
  KsRun& r = g->run;
  ASSERT_EQ(r.screen, SCREEN_LIVE);
  ASSERT_EQ(r.boss_kind, (u32)BOSS_BEHEMOTH);
  r.mission_time = 185.0f;  // engaged from the first tick (16 kills are given)
  const u64 component = ecs_component_register(g->world, sizeof(KsEnemy), 4, "KsEnemy");
  u32 resolutions = 0, boss_hits = 0, first_attack_tick = 0;
  for (u32 t = 0; t < 1600 && r.screen == SCREEN_LIVE; t++) {
    // Past 1200 ticks only an attack under way is played out.
    if (t >= 1200 && r.boss_charge_time == 0.0f && !r.attack.attack_armed) break;
    // Strafing left and right, with a dash now and then.
    std::memset(&r.controls, 0, sizeof r.controls);
    r.controls.move_x = (t / 90) % 2 ? 1.0f : -1.0f;
    r.controls.dash_pressed = t % 100 == 50;
    r.run_events = 0;
    const u32 armed = r.attack.attack_armed, dodges = r.attack.dodge_count, contact = r.behemoth.attack_contact;
    pilot_update(&r, &g->city);
    ASSERT_EQ(r.pilot_update.pilot_stepped, 1u);
    for (u32 i = 0; i < g->hunter_count; i++) {
      hunter_step((KsEnemy*)ecs_get_component(g->world, g->hunter_entities[i], component), run_hunter_reads(r),
                  &g->city);
    }
    EncounterList list;
    encounter_list_from_game(g.get(), &list);
    combat_tick(&r, &g->city, &list);
    const bool released = (r.run_events & KS_EVENT_ATTACK_RELEASED) != 0;
    if (r.attack.attack_count && !first_attack_tick) first_attack_tick = t;
    if (r.attack.attack_kind == BOSS_ATTACK_CHARGE) {
      // A charge releases at the end of its wind-up and is resolved at its impact.
      if (released && r.boss_charge_time >= 1.05f) resolutions++;
      if (!contact && r.behemoth.attack_contact) boss_hits++;
    } else {
      if (released) resolutions++;
      if ((armed || released) && !r.attack.attack_armed && r.attack.dodge_count == dodges) boss_hits++;
    }
    ASSERT_LE(std::fabs(r.boss_yaw), 3.1415927f) << t;
    if (r.boss_charge_time == 0.0f && r.entrance_time <= 0.0f) {
      ASSERT_EQ(length(r.boss_position), 0.0f) << t;
    }
    for (u32 n = 0; n < 6 && r.walker.walker_leg_count; n++) {
      WalkerLegFrame f = walker_leg_anchor(boss_body_of(r), r.walker, n);
      walker_leg_knee(r.walker, r.attack.boss_crouch, &f, n, 0.0f);
      ASSERT_GE(f.knee.y, 3.1f) << t;
    }
  }
  EXPECT_EQ(r.boss_phase, 1u);
  EXPECT_EQ(r.walker.walker_leg_count, 6u);
  // The entrance of 179 ticks, then 1.15 s of cooldown before the first choice.
  EXPECT_NEAR((f32)first_attack_tick, 179.0f + 69.0f, 2.0f);
  EXPECT_GE(resolutions, 3u);
  EXPECT_EQ(r.attack.attack_armed, 0u);
  EXPECT_EQ(resolutions, boss_hits + r.attack.dodge_count);
}

}  // namespace

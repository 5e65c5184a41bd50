// Hits on hunters and on the pilot frame, hit-stop requests, and the kill pass's accounting.
#include <cmath>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/boss_run_reads.h"

// Calls the damage and kill functions directly on a fresh Fight, or through combat_tick, then
// reads back the hunters and the run state they changed. Damage lowers hit points and leaves
// events and hit-stop requests in the run; the kill pass inside combat_tick later turns dying
// hunters into kills, XP, research and wrecks, and the same tick settles the end screen. Hit
// points double as a state: 0 is a cleared slot, a negative value a dying hunter, and -1000 one
// already counted. Many expected numbers rest on the fixture's starting values, such as tick 100
// and hull 1000.
TEST(HunterDamage, AChampionsFrontArmourCutsHitsAndBreaksAt180) {
  Fight f;
  KsEnemy& c = f.spawn(0, 4, vec3{0, 0, 0}, 420.0f);
  const vec3 front{0, 5, 10}, back{0, 5, -10};
  hunter_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), &c, front, 100.0f, 0.6f);
  // Intact front armour lets 28 percent through: 420 - 100 x 0.28 = 392.
  EXPECT_FLOAT_EQ(c.hit_points, 392.0f);
  EXPECT_EQ(c.guard_time, 0.0f);
  EXPECT_TRUE(f.run->run_events & KS_EVENT_ARMOR_DEFLECT);
  EXPECT_EQ(c.hold, 0.0f);  // a front hit that holds staggers nothing
  // The armour adds up the raw damage, so the second 100 makes 200 and passes 180. The breaking
  // hit is itself still reduced, 392 - 28 = 364; the higher factor starts with the next one.
  hunter_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), &c, front, 100.0f, 0.6f);
  EXPECT_FLOAT_EQ(c.hit_points, 364.0f);
  EXPECT_EQ(c.hit_level, HIT_LEVEL_BREAK);
  EXPECT_EQ(c.guard_time, 4.0f);
  EXPECT_EQ(c.attack_time, 2.0f);
  EXPECT_EQ(c.armour_damage, 0.0f);
  EXPECT_FLOAT_EQ(f.run->break_event.break_flash, 1.2f);
  EXPECT_TRUE(f.run->run_events & KS_EVENT_BOSS_DEBRIS);
  EXPECT_EQ(f.run->hit_level, HIT_LEVEL_BREAK);
  // Broken armour takes more, from any side.
  hunter_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), &c, back, 100.0f, 0.0f);
  EXPECT_FLOAT_EQ(c.hit_points, 364.0f - 135.0f);
}

TEST(HunterDamage, HitPointsStopAt999BelowAndTheOverdriveGetsWhatWasLeft) {
  Fight f;
  KsEnemy& a = f.spawn(0, 0, vec3{0, 0, 0}, 10.0f);
  hunter_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), &a, vec3{0, 0, -5}, 50.0f, 0.6f);
  EXPECT_EQ(a.hit_points, -40.0f);
  // The charge is earned on the 10 hit points that were left, not on the 50 dealt, so overkill
  // adds nothing: 0.055 x 10 = 0.55.
  EXPECT_FLOAT_EQ(f.run->overdrive.overdrive_charge, 0.055f * 10.0f);
  KsEnemy& b = f.spawn(1, 0, vec3{0, 0, 0}, 10.0f);
  hunter_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), &b, vec3{0, 0, -5}, 5000.0f, 0.0f);
  // 5000 on 10 would leave -4990. The floor of -999 keeps a fresh kill clear of -1000, the mark of
  // a hunter already counted.
  EXPECT_EQ(b.hit_points, -999.0f);
  // A heavy stagger cancels the attack and pushes the hunter away from the source.
  KsEnemy& c = f.spawn(2, 1, vec3{0, 0, 0}, 500.0f);
  c.windup = 0.5f;
  hunter_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), &c, vec3{0, 0, -5}, 100.0f, 0.6f);
  EXPECT_EQ(c.windup, 0.0f);
  // The source is at z -5, so the push away from it is towards positive z.
  EXPECT_FLOAT_EQ(c.knockback.z, 12.0f);
  EXPECT_EQ(c.hold, 0.6f);
}

TEST(HitStop, AWeakerRequestWithinSixTicksIsDropped) {
  struct Case {
    u32 gap, level;
    u32 taken;
  };
  // After a blade request, level 3 is dropped at a gap of 5 ticks and taken at 6. A stronger level
  // needs no gap: 5 replaces the blade in the same tick, while 4 does not.
  const Case cases[] = {{5, 3, 0}, {6, 3, 1}, {0, 5, 1}, {0, 4, 0}, {2, 6, 1}};
  for (const Case& c : cases) {
    Fight f;
    run_hit_stop_request(f.run.get(), HIT_LEVEL_BLADE, vec3{}, 1.0f);
    f.run->tick += c.gap;
    run_hit_stop_request(f.run.get(), c.level, vec3{}, 0.1f);
    EXPECT_EQ(f.run->hit_level, c.taken ? c.level : (u32)HIT_LEVEL_BLADE) << c.gap << " " << c.level;
    // The serial is the tick of the last request taken, so a dropped one leaves it at the
    // fixture's starting tick of 100.
    EXPECT_EQ(f.run->hit_serial, c.taken ? f.run->tick : 100u);
  }
  Fight f;
  run_hit_stop_request(f.run.get(), HIT_LEVEL_MEDIUM, vec3{20, 0, 0}, 0.1f);
  // The stored strength is 0.28, not the 0.1 passed in, and a point at positive x gives side +1.
  EXPECT_EQ(f.run->damage.hit_stop_strength, 0.28f);
  EXPECT_EQ(f.run->damage.hit_stop_side, 1.0f);
}

TEST(PilotDamage, DashEvasionInvulnerabilityAndDifficulty) {
  {
    Fight f;
    f.run->loco.dash_timer = 0.6f;
    pilot_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), 100.0f, vec3{0, 0, 1});
    EXPECT_EQ(f.run->hull, 1000.0f);
    // The evasion counts as a dash contact for the style meter.
    EXPECT_EQ(f.run->style.style_actions, 4u);
  }
  struct Case {
    u32 mode, difficulty;
    f32 lost;
  };
  // Outside mode 7 the difficulty scales the 100 damage: 0.55 at 2, 1.4 at 1 and 1.0 at 0. Mode 7
  // at difficulty 2 takes the full 100, so the mode overrides the reduction.
  const Case cases[] = {{0, 2, 55.0f}, {7, 2, 100.0f}, {0, 1, 140.0f}, {0, 0, 100.0f}};
  for (const Case& c : cases) {
    Fight f;
    f.run->mode = c.mode;
    f.run->difficulty = c.difficulty;
    pilot_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), 100.0f, vec3{0, 0, 1});
    EXPECT_FLOAT_EQ(1000.0f - f.run->hull, c.lost) << c.mode << " " << c.difficulty;
    EXPECT_EQ(f.run->pilot_hit.invulnerable_time, 0.32f);
    EXPECT_LT(f.run->yard.pilot_knockback.z, 0.0f);
    // Inside the invulnerable time nothing more is taken.
    pilot_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), 100.0f, vec3{0, 0, 1});
    EXPECT_FLOAT_EQ(1000.0f - f.run->hull, c.lost);
  }
  // The ward soaks first; a fully absorbed hit leaves the hull.
  Fight f;
  f.run->damage.ward_points = 60.0f;
  pilot_take_damage(run_hit_groups(*f.run), run_hit_reads(*f.run), 40.0f, vec3{1, 0, 0});
  EXPECT_EQ(f.run->hull, 1000.0f);
  // The ward pays the whole hit, 60 - 40 = 20, and being hit also restarts its regeneration delay.
  EXPECT_EQ(f.run->damage.ward_points, 20.0f);
  EXPECT_EQ(f.run->damage.ward_regen_delay, 720u);
  EXPECT_EQ(f.run->damage.ward_bits, 16u);
}

// ---- kills ------------------------------------------------------------------------------------

TEST(Kills, ADyingHunterIsCountedOnceAcrossTicks) {
  Fight f;
  f.run->pilot_position = vec3{0, 0, -100};
  f.run->director_clock = 1e9f;  // no wave refills the dying hunter's slot
  f.run->ecology.ecology_tick = ~0u;
  KsEnemy& a = f.spawn(0, 0, vec3{0, 0, 0}, -5.0f);
  f.spawn(1, 1, vec3{40, 0, 0}, -20.0f).age = 0.0f;  // never lived: an unused slot
  // The first tick counts the kill and sets -1000; the two after it must pass over that mark, or
  // kills, XP and research would triple.
  for (int t = 0; t < 3; t++) {
    f.next_tick();
    combat_tick(f.run.get(), f.city.get(), &f.list);
  }
  EXPECT_EQ(f.run->kills, 1u);
  EXPECT_EQ(a.hit_points, -1000.0f);
  EXPECT_EQ(f.run->xp, 2u);
  EXPECT_EQ(f.run->results.run_research, 3u);
  EXPECT_EQ(f.run->wreck_count, 1u);
}

TEST(Kills, MultiKillsResearchAndMinorHunters) {
  Fight f;
  KsEnemy& h = f.spawn(0, 0, vec3{0, 0, 0}, -1.0f);
  f.run->tick = 100;
  kill_count(f.run.get(), &h);
  // A kill 8 ticks after the last extends the chain, and one 9 ticks after (108 to 117) starts
  // again at 1. kill_count counts the same hunter at each call, so counting once is up to its
  // caller.
  f.run->tick = 108;
  kill_count(f.run.get(), &h);
  EXPECT_EQ(f.run->results.multi_kill_count, 2u);
  f.run->tick = 117;
  kill_count(f.run.get(), &h);
  EXPECT_EQ(f.run->results.multi_kill_count, 1u);

  Fight g;
  g.run->module_levels[21] = 2;
  // The numbers fit a bonus in tenths: 3 research x level 2 = 6, plus the carry of 9, is 15. That
  // pays one extra point, 3 + 1 = 4, and carries 5 on.
  g.run->results.research_carry = 9;
  KsEnemy& k = g.spawn(0, 1, vec3{0, 0, 0}, -1.0f);
  kill_count(g.run.get(), &k);
  EXPECT_EQ(g.run->results.run_research, 4u);
  EXPECT_EQ(g.run->results.research_carry, 5u);
  EXPECT_EQ(g.run->xp, 4u);

  Fight m;
  KsEnemy& minor = m.spawn(0, 0, vec3{0, 0, 0}, -1.0f);
  // Minor hunters pay in pairs: the first gives nothing, the second 1 XP and 2 research, while
  // both add to the kill count.
  minor.minor = 1;
  kill_count(m.run.get(), &minor);
  EXPECT_EQ(m.run->xp, 0u);
  EXPECT_EQ(m.run->results.run_research, 0u);
  kill_count(m.run.get(), &minor);
  EXPECT_EQ(m.run->xp, 1u);
  EXPECT_EQ(m.run->results.run_research, 2u);
  EXPECT_EQ(m.run->kills, 2u);
}

TEST(Kills, SurvivalShardsMergeNearbyAndTheSixtyFifthSpotJoinsTheNearest) {
  Fight f;
  f.run->mode = RUN_SURVIVAL;
  f.run->scoring.round = 2;
  KsEnemy& h = f.spawn(0, 0, vec3{0, 0, 0}, -1.0f);
  for (u32 i = 0; i < 64; i++) {
    // An 8 by 8 grid with steps of 48 m in x and 40 m in z, well beyond the 4 m merge distance, so
    // each kill opens a shard of its own and fills all 64 places.
    h.position = vec3{-200.0f + 6.0f * (f32)(i % 8) * 8.0f, 0, -200.0f + 40.0f * (f32)(i / 8)};
    kill_count(f.run.get(), &h);
  }
  ASSERT_EQ(f.run->scoring.shard_count, 64u);
  EXPECT_EQ(f.run->xp, 0u);  // dropped as shards, not paid
  // The two parts are 64 x 200 = 12800 and 64 x 30 = 1920, together 14720.
  EXPECT_EQ(f.run->scoring.score, 64u * (2u * 100u) + 64u * 3u * 2u * 5u);
  const u32 before = f.run->scoring.shards[0].xp;
  // The first shard lies at (-200, -200), about 14.1 m away. That is too far for a normal merge,
  // so the XP is kept just because a full table falls back to the nearest shard.
  h.position = vec3{-210.0f, 0, -210.0f};  // far from every shard, nearest to the first
  kill_count(f.run.get(), &h);
  EXPECT_EQ(f.run->scoring.shard_count, 64u);
  EXPECT_EQ(f.run->scoring.shards[0].xp, before + 2u);
  // Within 4 m a kill feeds the shard it lands by.
  Fight g;
  g.run->mode = RUN_SURVIVAL;
  g.run->scoring.round = 1;
  KsEnemy& k = g.spawn(0, 4, vec3{0, 0, 0}, -1.0f);
  kill_count(g.run.get(), &k);
  k.position = vec3{3.0f, 0, 0};
  kill_count(g.run.get(), &k);
  EXPECT_EQ(g.run->scoring.shard_count, 1u);
  // Each of these kills is worth 8 XP, and the second adds to the first shard instead of opening
  // another.
  EXPECT_EQ(g.run->scoring.shards[0].xp, 16u);
}

TEST(RunResults, APilotDownInTheBossKillTickIsADefeat) {
  Fight f;
  f.run->mode = RUN_CAMPAIGN;
  f.run->boss_kind = BOSS_STORM;  // engaged whenever it stands
  f.run->boss_phase = 3;  // past its first tick, which would refill its hull
  f.run->attack.boss_hull = 0.0f;
  // Boss and pilot are both at zero before the same tick, so the result shows which check wins:
  // the pilot's defeat goes before the boss's fall.
  f.run->hull = 0.0f;
  f.next_tick();
  std::string log = logged([&] { combat_tick(f.run.get(), f.city.get(), &f.list); });
  EXPECT_EQ(f.run->screen, SCREEN_DEFEAT);
  EXPECT_NE(log.find("KS defeat at 1 s, phase 3, 0 avoided"), std::string::npos);
  // With hull left the boss going down wins: the falling screen and a cleared sortie.
  Fight g;
  g.run->boss_kind = BOSS_STORM;
  g.run->boss_phase = 3;
  g.spawn(3, 0, vec3{5, 0, 5});
  g.next_tick();
  combat_tick(g.run.get(), g.city.get(), &g.list);
  EXPECT_EQ(g.run->screen, SCREEN_BOSS_FALLING);
  EXPECT_EQ(g.run->xp, 35u);
  EXPECT_EQ(g.run->run_started, 1u);
  // The boss's fall clears the living hunter rather than killing it: hit points go to 0, not
  // -1000, and the slot keeps its index 3.
  EXPECT_EQ(g.hunters[3].hit_points, 0.0f);
  EXPECT_EQ(g.hunters[3].slot, 3u);
  EXPECT_EQ(g.run->encounter.live_hunters, 0u);
}

TEST(BossDamage, WeakPointsTheExposedCoreAndSurvivalRounds) {
  Fight f;
  f.run->boss_kind = BOSS_BEHEMOTH;
  f.run->boss_phase = 1;
  f.run->attack.boss_hull = 10000.0f;
  for (f32& hp : f.run->attack.node_hp) hp = 100.0f;
  // A weak point takes the hit and the hull one and a half times it.
  boss_take_damage(run_hit_groups(*f.run), run_boss_hit_groups(*f.run), run_hit_reads(*f.run),
                   run_boss_hit_reads(*f.run), 0, 60.0f);
  EXPECT_EQ(f.run->attack.node_hp[0], 40.0f);
  EXPECT_EQ(f.run->attack.boss_hull, 10000.0f - 90.0f);
  EXPECT_EQ(f.run->hit_level, HIT_LEVEL_LIGHT);
  boss_take_damage(run_hit_groups(*f.run), run_boss_hit_groups(*f.run), run_hit_reads(*f.run),
                   run_boss_hit_reads(*f.run), 0, 60.0f);
  // Part 0 had 40 left and breaks on its second 60; 200 then breaks part 1 outright.
  boss_take_damage(run_hit_groups(*f.run), run_boss_hit_groups(*f.run), run_hit_reads(*f.run),
                   run_boss_hit_reads(*f.run), 1, 200.0f);
  // Two broken weak points expose the core.
  EXPECT_EQ(f.run->attack.nodes_broken, 2u);
  EXPECT_EQ(f.run->boss_stagger, 7.0f);
  EXPECT_TRUE(f.run->run_events & KS_EVENT_BOSS_KNOCKED);
  // Taken here so that the checks below do not depend on what the two breaking hits cost the hull.
  const f32 hull = f.run->attack.boss_hull;
  // The return value is the part's remaining hit points, still 100 because the hit was refused.
  EXPECT_EQ(boss_part_damage(run_hit_groups(*f.run), run_boss_hit_groups(*f.run), run_hit_reads(*f.run), run_boss_hit_reads(*f.run), 2, 50.0f), 100.0f);  // refused while exposed
  EXPECT_EQ(f.run->attack.boss_hull, hull);
  boss_take_damage(run_hit_groups(*f.run), run_boss_hit_groups(*f.run), run_hit_reads(*f.run),
                   run_boss_hit_reads(*f.run), 3, 100.0f);
  // Part index 3 is the core; exposed, it takes 1.875 times the damage.
  EXPECT_FLOAT_EQ(f.run->attack.boss_hull, hull - 187.5f);

  Fight s;
  s.run->mode = RUN_SURVIVAL;
  s.run->scoring.round = 3;
  s.run->boss_kind = BOSS_BEHEMOTH;
  s.run->attack.boss_hull = 1000.0f;
  boss_take_damage(run_hit_groups(*s.run), run_boss_hit_groups(*s.run), run_hit_reads(*s.run),
                   run_boss_hit_reads(*s.run), 3, 400.0f);
  // In survival round 3 the unexposed core passes on a quarter of the hit, 400 to 100.
  EXPECT_FLOAT_EQ(s.run->attack.boss_hull, 900.0f);
}

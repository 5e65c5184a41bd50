// Progression: rank thresholds, refit offers, research with the bonus module, sortie rewards,
// kit and system rewards and the checkpoint resume.
#include <gtest/gtest.h>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/modes/progression.h"

#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/saves/profile.h"
#include "lib/random.h"
#include "shell_fixture.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Gives every test except RankThresholds a live run on seed 1781, which the test then pushes into
// one exact state by setting fields before it calls a progression function. The seed matters,
// because the wheel slots and the sortie reward below are worked out from it. Each caller gets its
// own run by value, so tests and loop passes do not see each other's changes.
KsRun campaign_run() {
  KsRun run;
  ProfileRecord p;
  run_reset(&run, 1781);
  // The profile is read after the reset and kept in a local, so run_start reads a copy and not the
  // run it is filling in.
  p = run.profile;
  run_start(&run, &p, SCREEN_LIVE);
  return run;
}

// The rank-up as the encounter tick calls it, with the refit reads built from the run.
void rank_up(KsRun& run) {
  // The refit reads are built at the call, so they see whatever the test set on the run just
  // before.
  rank_up_offers(&run.progress, &run.results, &run.scoring, &run.rng_b, &run.xp, &run.rank, &run.screen, refit_reads(run),
                 run.profile.owned_kits);
}

}  // namespace

TEST(Progression, RankThresholds) {
  EXPECT_EQ(rank_xp_threshold(1), 35u);
  EXPECT_EQ(rank_xp_threshold(2), 83u);
  EXPECT_EQ(rank_xp_threshold(3), 138u);
}

TEST(Progression, FirstRankUpOpensTheRefitWithModuleSixForANewPilot) {
  KsRun run = campaign_run();
  // Exactly the rank 1 threshold: reaching it is enough, and paying 35 leaves 0.
  run.xp = 35;
  run.tick = 900;
  rank_up(run);
  EXPECT_EQ(run.screen, SCREEN_RANK_UP);
  EXPECT_EQ(run.xp, 0u);
  EXPECT_EQ(run.rank, 1u);  // rises when a module is taken
  EXPECT_EQ(run.progress.refit_tick, 900u);
  EXPECT_LE(run.progress.frame_offers[0], 4u);  // module 5 is not offered at full hull
  EXPECT_EQ(run.progress.frame_offers[1], 7u);  // odd rank
  EXPECT_EQ(run.progress.frame_offers[2], 6u);
  // The wheel: module 17 first at rank 1, then from slot (1781 + 3 + 4) mod 12 = 0.
  EXPECT_EQ(run.progress.wheel_offers[0], 17u);
  // Wheel slots count up from module 10, so slot 0 is module 10 and slot 1 is module 11.
  EXPECT_EQ(run.progress.wheel_offers[1], 10u);
  EXPECT_EQ(run.progress.wheel_offers[2], 11u);
  EXPECT_EQ(run.progress.offer_count, 3u);
  EXPECT_EQ(run.progress.offers_complete, 1u);
  // Only bit 0 is checked; other menu events may be set beside it.
  EXPECT_EQ(run.progress.menu_events & 1u, 1u);
}

TEST(Progression, TooFewOffersPayResearchAtOnce) {
  struct Case {
    u32 level21, carry;
    u32 research, carry_after;
  };
  // The pay is 15 research plus level21 tenths of it, with the old carry added to the tenths.
  // Level 1 with carry 5 gives 15 + 5 = 20 tenths, so 2 extra and no carry. Level 3 with carry 9
  // gives 45 + 9 = 54 tenths, so 5 extra, 20 in all, and 4 carried.
  const Case cases[] = {{0, 0, 15, 0}, {1, 5, 17, 0}, {3, 9, 20, 4}};
  for (const Case& c : cases) {
    KsRun run = campaign_run();
    // Every module maxed but the bonus module: fewer than three offers.
    const u32 max[22] = {3, 3, 3, 3, 3, 1, 1, 4, 4, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    for (u32 m = 0; m < 22; m++) run.module_levels[m] = max[m];
    // Must follow the loop, which fills index 21 with its maximum as well.
    run.module_levels[21] = c.level21;
    run.results.research_carry = c.carry;
    run.rank = 2;
    run.xp = 90;
    rank_up(run);
    EXPECT_EQ(run.screen, SCREEN_LIVE);
    // No refit opens, so there is no module to take; the rank rises at once, and 90 - 83 leaves 7
    // xp.
    EXPECT_EQ(run.rank, 3u);
    EXPECT_EQ(run.xp, 7u);
    EXPECT_EQ(run.results.run_research, c.research) << c.level21 << "/" << c.carry;
    EXPECT_EQ(run.results.research_carry, c.carry_after) << c.level21 << "/" << c.carry;
  }
}

TEST(Progression, ResearchBonusCarriesTenths) {
  KsRun run = campaign_run();
  run.module_levels[21] = 2;
  run.results.research_carry = 6;
  // The returned 20 is the tenths, 7 × 2 + 6. They turn into 2 extra research, so 9 in all with
  // nothing carried.
  EXPECT_EQ(research_add(&run.results, &run.scoring, run.mode, run.module_levels[MODULE_RESEARCH], 7), 20u);
  EXPECT_EQ(run.results.run_research, 9u);
  EXPECT_EQ(run.results.research_carry, 0u);
  run.mode = RUN_SURVIVAL;
  run.scoring.round = 2;
  // Cleared so that the score below comes from the next call alone: 12 research × round 2 × 5 =
  // 120.
  run.scoring.score = 0;
  research_add(&run.results, &run.scoring, run.mode, run.module_levels[MODULE_RESEARCH], 10);  // b = 20: 12 research
  EXPECT_EQ(run.results.run_research, 21u);
  EXPECT_EQ(run.scoring.score, 12u * 2u * 5u);
}

TEST(Progression, OfferAvailability) {
  KsRun run = campaign_run();
  // A fresh run gets 0 for module 6 here, while the first rank-up finds 6 among its frame offers,
  // so this check alone does not decide what a refit shows.
  EXPECT_EQ(module_offer_available(offer_reads(run), 6), 0u);
  EXPECT_EQ(module_offer_available(offer_reads(run), 5), 0u);
  // Module 5 depends on the hull: refused while it is full, available once it is low.
  run.hull = 10.0f;
  EXPECT_EQ(module_offer_available(offer_reads(run), 5), 1u);
  EXPECT_EQ(module_offer_available(offer_reads(run), 15), 0u);
  EXPECT_EQ(module_offer_available(offer_reads(run), 16), 0u);
  // System 2 closes module 8. The storm reward below sets that system and expects module 8 at
  // level 0.
  run.profile.system = 2;
  EXPECT_EQ(module_offer_available(offer_reads(run), 8), 0u);
  // Level 2 is the limit for module 9 in the campaign, but Survival still offers it at the same
  // level.
  run.module_levels[9] = 2;
  EXPECT_EQ(module_offer_available(offer_reads(run), 9), 0u);
  run.mode = RUN_SURVIVAL;
  EXPECT_EQ(module_offer_available(offer_reads(run), 9), 1u);
}

TEST(Progression, SortieRewardOncePerSeed) {
  KsRun run = campaign_run();
  run.boss_kind = BOSS_BEHEMOTH;
  // Whole-number arithmetic: 120 / 50 is 2 and (0 + 1) >> 1 is 0, so the gain is 0 + 2 + 10 = 12.
  run.results.run_research = 120;
  profile_run_reward(&run.profile, &run.progress, &run.profile_dirty, reward_writes(run), reward_reads(run), 0);
  // 3 × ((0 + 1) >> 1) + 120 / 50 + 10
  EXPECT_EQ(run.progress.research_gain, 12u);
  EXPECT_EQ(run.profile.research, 12u);
  EXPECT_EQ(run.profile.completed, 1u);
  EXPECT_EQ(run.profile_dirty, 1u);
  // The seed no longer matches completed + 1781: a second call changes nothing.
  profile_run_reward(&run.profile, &run.progress, &run.profile_dirty, reward_writes(run), reward_reads(run), 1);
  EXPECT_EQ(run.profile.completed, 1u);
  // The second call passes 1, the value that unlocks kits in the next test, so an unchanged mask
  // shows that it paid nothing.
  EXPECT_EQ(run.profile.owned_kits, 1u);
}

TEST(Progression, BossRewardsUnlockKitsAndSystems) {
  KsRun run = campaign_run();
  run.boss_kind = BOSS_BEHEMOTH;
  profile_run_reward(&run.profile, &run.progress, &run.profile_dirty, reward_writes(run), reward_reads(run), 1);
  // Bit n stands for kit n: kit 0 was owned already, kits 1 and 3 are new.
  EXPECT_EQ(run.profile.owned_kits, 1u | 2u | 8u);
  EXPECT_EQ(run.kit, 1u);
  EXPECT_FLOAT_EQ(run.max_hull, 1250.0f);
  EXPECT_EQ(run.progress.research_gain, 3u * (0u + 1u) + 20u);

  // Kit 1 → 2 with 1250 / 625: 1000 / 500, and module 9 resets.
  run.hull = 625.0f;
  run.module_levels[9] = 2;
  // The hull keeps its share of the maximum through a kit change: 625 of 1250 is half, so it
  // becomes half of 1000.
  boss_kit_reward(&run.profile, run.module_levels, &run.kit, &run.max_hull, &run.hull, 2);
  EXPECT_FLOAT_EQ(run.max_hull, 1000.0f);
  EXPECT_FLOAT_EQ(run.hull, 500.0f);
  EXPECT_EQ(run.module_levels[9], 0u);
  // From kit 0 to kit 1 module 9 stays.
  KsRun keep = campaign_run();
  keep.module_levels[9] = 1;
  boss_kit_reward(&keep.profile, keep.module_levels, &keep.kit, &keep.max_hull, &keep.hull, 1);
  EXPECT_EQ(keep.module_levels[9], 1u);

  KsRun storm = campaign_run();
  storm.boss_kind = BOSS_STORM;
  storm.screen = SCREEN_HANGAR;
  profile_run_reward(&storm.profile, &storm.progress, &storm.profile_dirty, reward_writes(storm), reward_reads(storm), 2);
  EXPECT_EQ(storm.profile.system, 2u);
  // Systems are masked like kits, so 4 is system 2, the one now in use.
  EXPECT_EQ(storm.profile.owned_systems, 1u | 4u);
  EXPECT_EQ(storm.module_levels[8], 0u);

  KsRun regent = campaign_run();
  regent.boss_kind = BOSS_REGENT;
  regent.profile.directive_set = 3;
  regent.tick = 700;
  regent.screen = SCREEN_HANGAR;
  profile_run_reward(&regent.profile, &regent.progress, &regent.profile_dirty, reward_writes(regent), reward_reads(regent), 2);
  EXPECT_EQ(regent.progress.regent_first_clear, 1u);
  EXPECT_EQ(regent.progress.new_directive_mark, 1u);
  EXPECT_EQ(regent.profile.directive_marks, 4u);
  EXPECT_EQ(regent.profile.owned_systems, 1u | 16u);
  EXPECT_EQ(regent.profile.system, 4u);
  EXPECT_EQ(regent.module_levels[8], 1u);
  EXPECT_EQ(regent.profile.run_ticks, 700u);
  // The directive set scales the gain: set 3 gives 3 × 4 + 20 = 32, where set 0 gave 23 above.
  EXPECT_EQ(regent.progress.research_gain, 3u * (3u + 1u) + 20u);
}

TEST(Progression, CheckpointResumesTheCampaign) {
  KsRun run = campaign_run();
  ProfileRecord p = run.profile;
  p.owned_kits = 3;
  p.kit = 1;
  p.run_kit = 1;
  p.pending_stage = 4;  // the hive front, resumed live
  p.run_ticks = 36000;
  p.run_kills = 170;
  p.run_rank = 5;
  p.run_xp = 12;
  // Higher than run_max_hull; the resume cuts it down to 1250.
  p.run_hull = 1400;
  p.run_max_hull = 1250;
  // Levels take two bits per module, so module 7 starts at bit 14.
  p.modules_low = 2u << 14;                           // module 7 at 2
  // This word counts from module 10, so module 17 also starts at bit 14. A level of 4 does not fit
  // in two bits, and bit 25 supplies it for module 8.
  p.modules_high = (1u << 14) | (1u << 25) | (6u << 28);  // module 17 at 1, module 8 at 4, carry 6
  checkpoint_resume(&run, &p);
  EXPECT_EQ(run.screen, SCREEN_LIVE);
  EXPECT_EQ(run.boss_kind, BOSS_HIVE_FRONT);
  EXPECT_EQ(run.tick, 36000u);
  EXPECT_EQ(run.stage_tick, 36000u);
  EXPECT_EQ(run.kills, 170u);
  EXPECT_EQ(run.rank, 5u);
  EXPECT_FLOAT_EQ(run.hull, 1250.0f);
  EXPECT_EQ(run.module_levels[7], 2u);
  EXPECT_EQ(run.module_levels[8], 4u);
  EXPECT_EQ(run.results.research_carry, 6u);
  EXPECT_FLOAT_EQ(run.damage.ward_points, 60.0f);
  EXPECT_FLOAT_EQ(run.pilot_position.z, -70.0f);
  // 36000 ticks at 60 a second are 600 seconds, and the director clock stands 5 ahead of that.
  EXPECT_NEAR(run.director_clock, 605.0f, 1e-3f);
  // Both generators restart from the run seed, each with its own constant, so the expected states
  // need nothing from the profile.
  u32 a = 0, b = 0;
  rng_seed(&a, 541032u ^ run.seed);
  rng_seed(&b, 545717u ^ run.seed);
  EXPECT_EQ(run.rng_a, a);
  EXPECT_EQ(run.rng_b, b);

  // The same profile at another stage comes back on the boss-down screen instead of live.
  p.pending_stage = 2;
  KsRun route = campaign_run();
  checkpoint_resume(&route, &p);
  EXPECT_EQ(route.screen, SCREEN_BOSS_DOWN);
  EXPECT_EQ(route.boss_phase, 3u);
  EXPECT_EQ(route.boss_kind, BOSS_STORM);
}

TEST(Progression, WheelSkipsModulesThatCannotBeOffered) {
  // Seed 1782 at rank 2: the wheel starts at slot (1782 + 6 + 4 - 1) mod 12 = 3, module 13;
  // on kit 0 it passes 15 and 16, and a maxed 14 is passed too.
  KsRun run = campaign_run();
  run.seed = 1782;
  run.rank = 2;
  run.module_levels[14] = 3;
  // Set by hand because refit_offers fills only the wheel here and has to keep clear of these
  // three.
  run.progress.frame_offers[0] = 0;
  run.progress.frame_offers[1] = 8;
  run.progress.frame_offers[2] = 1;
  EXPECT_EQ(refit_offers(&run.progress, offer_reads(run), run.seed, run.rank), 1u);
  EXPECT_EQ(run.progress.wheel_offers[0], 13u);
  EXPECT_EQ(run.progress.wheel_offers[1], 17u);
  EXPECT_EQ(run.progress.wheel_offers[2], 18u);
  // With every combat module maxed the frame modules 0..9 fill in, not those already offered.
  for (u32 m = 10; m < 22; m++) run.module_levels[m] = 3;
  EXPECT_EQ(refit_offers(&run.progress, offer_reads(run), run.seed, run.rank), 1u);
  // Modules 0 and 1 already stand in the frame offers, so the filling starts at 2.
  EXPECT_EQ(run.progress.wheel_offers[0], 2u);
  EXPECT_EQ(run.progress.wheel_offers[1], 3u);
  EXPECT_EQ(run.progress.wheel_offers[2], 4u);
}

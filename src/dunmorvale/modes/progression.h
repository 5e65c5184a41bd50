// Pilot progression: rank thresholds, the field refit's offers, research with its bonus
// module, the end-of-sortie reward, kit and system rewards. kit_switch and pilot_max_boost are in
// run_rules.h; the campaign checkpoint resume is the driver's (game/mode_starts.h).
#pragma once

#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/modes_records.h"

u32 rank_xp_threshold(u32 rank);
// What a refit offer's availability reads of the run.
struct OfferReads {
  u32 mode;
  u32 kit;
  u32 system;  // profile.system
  f32 hull;
  f32 max_hull;
  const u32* module_levels;  // MODULE_COUNT levels
};

u32 module_offer_available(const OfferReads& in, u32 module);
// Fills the wheel's offers from the seed's start slot, passing those the refit already shows;
// 1 when all three are filled.
u32 refit_offers(KsProgress* progress, const OfferReads& offers, u32 seed, u32 rank);
// What the Survival refit roll reads besides the offers.
struct RefitReads {
  OfferReads offers;
  u32 rank;
  u32 seed;
  u32 tick;
  u32 sword_drawn;  // sword.sword_drawn
};
// The rank-up: in Survival the refit roll; elsewhere draws the three offers for the next rank
// and opens the offer screen, or without three offers pays research and raises the rank.
void rank_up_offers(KsProgress* progress, KsKillResults* results, KsSurvivalScore* scoring, u32* rng_b, u32* xp, u32* rank,
                    u32* screen, const RefitReads& in, u32 owned_kits);
// Adds research to the sortie's total with the research module's bonus (the tenths carried
// over), and to the Survival score in Survival; returns the whole bonus research times ten.
u32 research_add(KsKillResults* results, KsSurvivalScore* scoring, u32 mode, u32 research_level, u32 amount);
// Marks module bits of the profile's upper module word as learned (the Stillwater prompt's).
void profile_modules_learn(ProfileRecord* profile, u32 bits);
// Raises bits of the sortie's result flags (2: a Backlash wave spawned, 4: the Backlash sortie ended).
void results_flag_raise(KsKillResults* results, u32 bits);
// What the end-of-sortie reward reads of the run.
struct RewardReads {
  u32 seed;
  u32 boss_kind;
  u32 tick;
  u32 kills;
  u32 dodge_count;   // attack.dodge_count
  u32 run_research;  // results.run_research
  u32 screen;
};
// The run's fields a reward writes besides the profile: the cores and modules a system reward
// equips, the kit with the hull a kit reward switches.
struct RewardWrites {
  u32* storm_core;
  u32* swarm_core;
  u32* module_levels;  // MODULE_COUNT levels
  u32* kit;
  f32* max_hull;
  f32* hull;
};
// The end-of-sortie reward for `outcome` (0 no reward, else the reward chosen): the Regent's
// clear, the Storm's system or a boss's kit, and the research gain; once a run.
void profile_run_reward(ProfileRecord* profile, KsProgress* progress, u32* profile_dirty, const RewardWrites& out, const RewardReads& in,
                        u32 outcome);
// Grants kit `kit` and switches to it.
void boss_kit_reward(ProfileRecord* profile, u32* module_levels, u32* run_kit, f32* max_hull, f32* hull, u32 kit);
// The Storm's system reward and equipping a system write the profile's system, the two cores
// and, in the hangar or before the first tick, the missile and drone modules.
void storm_system_reward(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick,
                         u32 system);
void system_equip(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick, u32 system);


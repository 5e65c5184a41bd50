// Pilot progression: rank thresholds, the field refit's offers, research with its bonus
// module, the end-of-sortie reward, kit and system rewards and the campaign checkpoint resume.
// kit_switch and pilot_max_boost live with the run record (ks_services.h).
#pragma once

#include "dunmorvale/data/ks_records.h"

u32 rank_xp_threshold(u32 rank);
void rank_up_offers(KsRun* run);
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
// Adds research to the sortie's total with the research module's bonus (the tenths carried
// over), and to the Survival score in Survival; returns the whole bonus research times ten.
u32 research_add(KsKillResults* results, KsSurvivalScore* scoring, u32 mode, u32 research_level, u32 amount);
void profile_run_reward(KsRun* run, u32 outcome);
void boss_kit_reward(KsRun* run, u32 kit);
// The Storm's system reward and equipping a system write the profile's system, the two cores
// and, in the hangar or before the first tick, the missile and drone modules.
void storm_system_reward(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick,
                         u32 system);
void system_equip(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick, u32 system);
void checkpoint_resume(KsRun* run, const ProfileRecord* record);


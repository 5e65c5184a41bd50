// Pilot progression: ranks and the field refit, research, sortie rewards, kit and system
// rewards. Resuming a campaign checkpoint rebuilds the run and is the driver's.
#include "dunmorvale/modes/progression.h"

#include <math.h>
#include <string.h>

#include "lib/log.h"
#include "lib/random.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/survival.h"
#include "dunmorvale/modes/modes_records.h"

namespace {

// Level cap by module number. With 22 entries, a module number must be range-checked before it
// indexes this table.
const u32 kModuleMax[22] = {3, 3, 3, 3, 3, 1, 1, 4, 4, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

u32 offered(const u32* slots, u32 count, u32 module) {
  for (u32 i = 0; i < count; i++)
    if (slots[i] == module) return 1;
  return 0;
}

// The two cores exclude each other: system 1 sets the first, system 3 the second, and other
// systems clear both. Once a run is under way the module levels are left alone.
void equip(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick, u32 system) {
  profile->system = system;
  *storm_core = system == 1;
  *swarm_core = system == 3;
  // In the hangar or before the first tick the equipped system sets the speed modules.
  if (screen == SCREEN_HANGAR || tick == 0) {
    // These assign 0 or 1 over whatever level was there, so system 3 leaves missiles at 1 and
    // drones at 0.
    module_levels[MODULE_MISSILES] = system == 3;
    module_levels[MODULE_DRONES] = system == 4;
  }
}

}  // namespace

// Rank 1 needs 35 experience, rank 2 needs 83 and rank 3 needs 138.
u32 rank_xp_threshold(u32 rank) { return (u32)lroundf(35.0f * powf((f32)rank, 1.25f)); }

u32 module_offer_available(const OfferReads& in, u32 module) {
  // Returns ahead of the level cap, so in Survival these three stay on offer at any level.
  if (in.mode == RUN_SURVIVAL && (module == 0 || module == 3 || module == 9)) return 1;
  // Module 6 is refused here; rank_up_offers puts it in directly. The upper bound protects the
  // table read on the next line.
  if (module == 6 || module >= 22) return 0;
  if (in.module_levels[module] >= kModuleMax[module]) return 0;
  if (module == 8) return in.system != 2;
  if (module == 15) return in.kit == 3;
  if (module == 16) return in.kit == 2;
  if (module == 5) return in.max_hull > in.hull;
  return 1;
}

void rank_up_offers(KsProgress* progress, KsKillResults* results, KsSurvivalScore* scoring, u32* rng_b, u32* xp, u32* rank,
                    u32* screen, const RefitReads& in, u32 owned_kits) {
  if (in.offers.mode == RUN_SURVIVAL) {
    survival_refit_roll(progress, results, rng_b, xp, screen, in);
    return;
  }
  const OfferReads& offers = in.offers;
  // Both paths below subtract this from unsigned experience, so the caller must hold at least this
  // much.
  const u32 threshold = rank_xp_threshold(in.rank);
  u32 pool[6], n = 0;
  for (u32 m = 0; m <= 5; m++)
    if (module_offer_available(offers, m)) pool[n++] = m;
  u32 drawn[3], k = 0;
  while (k < 3 && n > 0) {
    // Draws without replacement: the last entry fills the hole. From {0, 1, 2, 3}, r = 1 draws 1
    // and leaves {0, 3, 2}.
    const u32 r = rng_next_u32(rng_b) % n;
    drawn[k++] = pool[r];
    n--;
    pool[r] = pool[n];
  }
  u32 slots[3], count = 0;
  if (k >= 1) slots[count++] = drawn[0];
  // The speed pair: module 7 on an odd rank, 8 on an even rank, then the other.
  const u32 first_speed = in.rank % 2 ? 7u : 8u;
  const u32 second_speed = first_speed == 7 ? 8u : 7u;
  if (module_offer_available(offers, first_speed))
    slots[count++] = first_speed;
  else if (module_offer_available(offers, second_speed))
    slots[count++] = second_speed;
  const u32* lv = offers.module_levels;
  u32 third = 22;
  // The third slot bypasses module_offer_available. The slots so far hold only 0 to 5, 7 or 8, so
  // 6 and 9 cannot repeat and only 1 needs the duplicate check.
  if (in.rank == 1 && owned_kits == 1 && offers.kit != 3) {
    third = 6;
  } else if (offers.kit <= 1 && lv[MODULE_MASTERY] > 0 && lv[MODULE_COOLING] == 0) {
    if (!offered(slots, count, 1))
      third = 1;
    else if (lv[MODULE_MASTERY] < 2)
      third = 9;
  } else if (lv[MODULE_MASTERY] < 2) {
    third = 9;
  }
  if (third < 22 && count < 3) slots[count++] = third;
  // Backfill tries the random draws first, then modules 0 to 21 in order. With k = 3, c = 3 is
  // module 0 and c = 24 is module 21.
  for (u32 c = 0; c < k + 22 && count < 3; c++) {
    const u32 m = c < k ? drawn[c] : c - k;
    if (module_offer_available(offers, m) && !offered(slots, count, m)) slots[count++] = m;
  }
  for (u32 i = 0; i < 3; i++) progress->frame_offers[i] = i < count ? slots[i] : 0u;
  if (count < 3) {
    research_add(results, scoring, offers.mode, lv[MODULE_RESEARCH], 15);
    *xp -= threshold;
    *rank += 1;
    return;
  }
  *xp -= threshold;
  progress->refit_tick = in.tick;
  progress->offer_cursor = 0;
  *screen = SCREEN_RANK_UP;
  // Runs last because the wheel skips what frame_offers now holds. The rank is not raised on this
  // path, only the experience spent.
  refit_offers(progress, offers, in.seed, in.rank);
}

u32 refit_offers(KsProgress* progress, const OfferReads& offers, u32 seed, u32 rank) {
  KsProgress& pr = *progress;
  pr.offers_complete = 0;
  pr.offer_count = 0;
  pr.refit_clock = 0;
  // Seed 1781 at rank 1 gives 1788 % 12 = 0, so the scan starts at module 10; at rank 2 it gives
  // 1790 % 12 = 2, module 12.
  const u32 start = (seed + 3u * rank + 4u - (rank > 1 ? 1u : 0u)) % 12u;
  u32 first_fixed = 0;
  if (rank == 1 && offers.module_levels[MODULE_SHIELD] < 3 && !offered(pr.frame_offers, 3, 17)) {
    pr.wheel_offers[0] = 17;
    pr.offer_count = 1;
    first_fixed = 1;
  }
  for (u32 i = 0; i < 22 && pr.offer_count < 3; i++) {
    // Walks 10 to 21 cyclically from the start, then 0 to 9. A start of 5 visits 15 to 21, 10 to
    // 14, then 0 to 9.
    const u32 m = i < 12 ? 10 + (start + i) % 12 : i - 12;
    if (!module_offer_available(offers, m) || offered(pr.frame_offers, 3, m)) continue;
    // The scan meets each module once, so only the pre-placed 17 could appear twice.
    if (first_fixed && pr.wheel_offers[0] == m) continue;
    pr.wheel_offers[pr.offer_count++] = m;
  }
  pr.menu_events |= 1;
  pr.offers_complete = pr.offer_count == 3;
  return pr.offers_complete;
}

u32 research_add(KsKillResults* results, KsSurvivalScore* scoring, u32 mode, u32 research_level, u32 amount) {
  KsKillResults& r = *results;
  KsSurvivalScore& sc = *scoring;
  // Each level adds a tenth of the amount. Amount 15 at level 2 with carry 7 gives b = 37: the
  // gain is 18, 7 is carried on and 30 is returned.
  const u32 b = amount * research_level + r.research_carry;
  const u32 gain = amount + b / 10;
  r.run_research += gain;
  if (mode == RUN_SURVIVAL) sc.score += gain * sc.round * 5;
  r.research_carry = b % 10;
  return (b / 10) * 10;
}

void results_flag_raise(KsKillResults* results, u32 bits) { results->result_flags |= bits; }

void profile_modules_learn(ProfileRecord* profile, u32 bits) { profile->modules_high |= bits; }

void boss_kit_reward(ProfileRecord* profile, u32* module_levels, u32* run_kit, f32* max_hull, f32* hull, u32 kit) {
  if (kit >= 4) return;
  // Any kit reward also grants kit 3. Ownership must be set before kit_switch, which ignores a kit
  // that is not owned.
  profile->owned_kits |= 8u | (1u << kit);
  // Mastery survives a repeat of the current kit or a move from kit 0 to 1. This must read
  // *run_kit before kit_switch overwrites it.
  if (kit != *run_kit && !(*run_kit <= 1 && kit == 1)) module_levels[MODULE_MASTERY] = 0;
  kit_switch(profile, run_kit, max_hull, hull, kit);
}

void storm_system_reward(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick,
                         u32 system) {
  if (system >= 5) return;
  profile->owned_systems |= 1u << system;
  equip(profile, storm_core, swarm_core, module_levels, screen, tick, system);
  // Clears the drones in mid-run too, when equip leaves the module levels untouched.
  if (system == 2) module_levels[MODULE_DRONES] = 0;
  QN_LOG_INFO("dunmorvale", "KS Storm reward %", system);
}

void system_equip(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick, u32 system) {
  if (system >= 5) return;
  equip(profile, storm_core, swarm_core, module_levels, screen, tick, system);
}

void profile_run_reward(ProfileRecord* profile, KsProgress* progress, u32* profile_dirty, const RewardWrites& out, const RewardReads& in,
                        u32 outcome) {
  ProfileRecord* p = profile;
  // The increment of completed at the end breaks this match, so a second call with the same seed
  // does nothing.
  if (in.seed != p->completed + 1781u || outcome > 2) return;
  if (outcome != 0) {
    if (in.boss_kind == BOSS_REGENT) {
      p->run_ticks += in.tick;
      p->run_kills += in.kills;
      p->run_dodges += in.dodge_count;
      p->run_research = in.run_research;
      // Bits 3 and 4 are the two systems this clear can grant, so they are tested before the new
      // one is set.
      progress->regent_first_clear = (p->owned_systems & 0x18u) == 0;
      if (p->directive_set >= 1 && p->directive_set <= 7) {
        // Sets 1 to 7 map to bits 0 to 6. The mark counts as new only if its bit was clear
        // beforehand.
        const u32 bit = 1u << (p->directive_set - 1);
        progress->new_directive_mark = (p->directive_marks & bit) == 0;
        p->directive_marks |= bit;
      }
      const u32 system = outcome == 1 ? 3u : 4u;
      p->owned_systems |= 1u << system;
      system_equip(p, out.storm_core, out.swarm_core, out.module_levels, in.screen, in.tick, system);
      QN_LOG_INFO("dunmorvale", "KS Regent clear reward %", system);
    } else if (in.boss_kind == BOSS_STORM) {
      storm_system_reward(p, out.storm_core, out.swarm_core, out.module_levels, in.screen, in.tick, outcome);
    } else {
      boss_kit_reward(p, out.module_levels, out.kit, out.max_hull, out.hull, outcome);
    }
  }
  // Boss kind 3 with a reward chosen and 120 run research gives 3 * (2 + 1) + 2 + 20 = 31.
  const u32 gain =
      3 * (((in.boss_kind + 1) >> 1) + (outcome != 0 ? 1u : 0u)) + in.run_research / 50 + (outcome ? 20u : 10u);
  progress->research_gain = gain;
  p->research += gain;
  p->completed += 1;
  p->pending_stage = 0;
  *profile_dirty = 1;
  QN_LOG_INFO("dunmorvale", "KS research +%, total %, completed %", gain, p->research, p->completed);
}


// Pilot progression: ranks and the field refit, research, sortie rewards, kit and system
// rewards, and resuming a campaign checkpoint.
#include "dunmorvale/modes/progression.h"

#include <math.h>
#include <string.h>

#include "lib/log.h"
#include "lib/random.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/survival.h"

namespace {

const u32 kModuleMax[22] = {3, 3, 3, 3, 3, 1, 1, 4, 4, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

u32 offered(const u32* slots, u32 count, u32 module) {
  for (u32 i = 0; i < count; i++)
    if (slots[i] == module) return 1;
  return 0;
}

void equip(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick, u32 system) {
  profile->system = system;
  *storm_core = system == 1;
  *swarm_core = system == 3;
  // In the hangar or before the first tick the equipped system sets the speed modules.
  if (screen == SCREEN_HANGAR || tick == 0) {
    module_levels[MODULE_MISSILES] = system == 3;
    module_levels[MODULE_DRONES] = system == 4;
  }
}

OfferReads offers_of(const KsRun* run) {
  return OfferReads{.mode = run->mode,
                    .kit = run->kit,
                    .system = run->profile.system,
                    .hull = run->hull,
                    .max_hull = run->max_hull,
                    .module_levels = run->module_levels};
}

}  // namespace

u32 rank_xp_threshold(u32 rank) { return (u32)lroundf(35.0f * powf((f32)rank, 1.25f)); }

u32 module_offer_available(const OfferReads& in, u32 module) {
  if (in.mode == RUN_SURVIVAL && (module == 0 || module == 3 || module == 9)) return 1;
  if (module == 6 || module >= 22) return 0;
  if (in.module_levels[module] >= kModuleMax[module]) return 0;
  if (module == 8) return in.system != 2;
  if (module == 15) return in.kit == 3;
  if (module == 16) return in.kit == 2;
  if (module == 5) return in.max_hull > in.hull;
  return 1;
}

void rank_up_offers(KsRun* run) {
  if (run->mode == RUN_SURVIVAL) {
    survival_refit_roll(&run->progress, &run->results, &run->rng_b, &run->xp, &run->screen,
                        RefitReads{.offers = offers_of(run),
                                   .rank = run->rank,
                                   .seed = run->seed,
                                   .tick = run->tick,
                                   .sword_drawn = run->sword.sword_drawn});
    return;
  }
  const OfferReads offers = offers_of(run);
  const u32 threshold = rank_xp_threshold(run->rank);
  u32 pool[6], n = 0;
  for (u32 m = 0; m <= 5; m++)
    if (module_offer_available(offers, m)) pool[n++] = m;
  u32 drawn[3], k = 0;
  while (k < 3 && n > 0) {
    const u32 r = rng_next_u32(&run->rng_b) % n;
    drawn[k++] = pool[r];
    n--;
    pool[r] = pool[n];
  }
  u32 slots[3], count = 0;
  if (k >= 1) slots[count++] = drawn[0];
  // The speed pair: module 7 on an odd rank, 8 on an even rank, then the other.
  const u32 first_speed = run->rank % 2 ? 7u : 8u;
  const u32 second_speed = first_speed == 7 ? 8u : 7u;
  if (module_offer_available(offers, first_speed))
    slots[count++] = first_speed;
  else if (module_offer_available(offers, second_speed))
    slots[count++] = second_speed;
  const u32* lv = run->module_levels;
  u32 third = 22;
  if (run->rank == 1 && run->profile.owned_kits == 1 && run->kit != 3) {
    third = 6;
  } else if (run->kit <= 1 && lv[MODULE_MASTERY] > 0 && lv[MODULE_COOLING] == 0) {
    if (!offered(slots, count, 1))
      third = 1;
    else if (lv[MODULE_MASTERY] < 2)
      third = 9;
  } else if (lv[MODULE_MASTERY] < 2) {
    third = 9;
  }
  if (third < 22 && count < 3) slots[count++] = third;
  for (u32 c = 0; c < k + 22 && count < 3; c++) {
    const u32 m = c < k ? drawn[c] : c - k;
    if (module_offer_available(offers, m) && !offered(slots, count, m)) slots[count++] = m;
  }
  for (u32 i = 0; i < 3; i++) run->progress.frame_offers[i] = i < count ? slots[i] : 0u;
  if (count < 3) {
    research_add(&run->results, &run->scoring, run->mode, lv[MODULE_RESEARCH], 15);
    run->xp -= threshold;
    run->rank += 1;
    return;
  }
  run->xp -= threshold;
  run->progress.refit_tick = run->tick;
  run->progress.offer_cursor = 0;
  run->screen = SCREEN_RANK_UP;
  refit_offers(&run->progress, offers, run->seed, run->rank);
}

u32 refit_offers(KsProgress* progress, const OfferReads& offers, u32 seed, u32 rank) {
  KsProgress& pr = *progress;
  pr.offers_complete = 0;
  pr.offer_count = 0;
  pr.refit_clock = 0;
  const u32 start = (seed + 3u * rank + 4u - (rank > 1 ? 1u : 0u)) % 12u;
  u32 first_fixed = 0;
  if (rank == 1 && offers.module_levels[MODULE_SHIELD] < 3 && !offered(pr.frame_offers, 3, 17)) {
    pr.wheel_offers[0] = 17;
    pr.offer_count = 1;
    first_fixed = 1;
  }
  for (u32 i = 0; i < 22 && pr.offer_count < 3; i++) {
    const u32 m = i < 12 ? 10 + (start + i) % 12 : i - 12;
    if (!module_offer_available(offers, m) || offered(pr.frame_offers, 3, m)) continue;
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
  const u32 b = amount * research_level + r.research_carry;
  const u32 gain = amount + b / 10;
  r.run_research += gain;
  if (mode == RUN_SURVIVAL) sc.score += gain * sc.round * 5;
  r.research_carry = b % 10;
  return (b / 10) * 10;
}

void boss_kit_reward(KsRun* run, u32 kit) {
  if (kit >= 4) return;
  run->profile.owned_kits |= 8u | (1u << kit);
  if (kit != run->kit && !(run->kit <= 1 && kit == 1)) run->module_levels[MODULE_MASTERY] = 0;
  kit_switch(run, kit);
}

void storm_system_reward(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick,
                         u32 system) {
  if (system >= 5) return;
  profile->owned_systems |= 1u << system;
  equip(profile, storm_core, swarm_core, module_levels, screen, tick, system);
  if (system == 2) module_levels[MODULE_DRONES] = 0;
  QN_LOG_INFO("dunmorvale", "KS Storm reward %", system);
}

void system_equip(ProfileRecord* profile, u32* storm_core, u32* swarm_core, u32* module_levels, u32 screen, u32 tick, u32 system) {
  if (system >= 5) return;
  equip(profile, storm_core, swarm_core, module_levels, screen, tick, system);
}

void profile_run_reward(KsRun* run, u32 outcome) {
  ProfileRecord* p = &run->profile;
  if (run->seed != p->completed + 1781u || outcome > 2) return;
  if (outcome != 0) {
    if (run->boss_kind == BOSS_REGENT) {
      p->run_ticks += run->tick;
      p->run_kills += run->kills;
      p->run_dodges += run->attack.dodge_count;
      p->run_research = run->results.run_research;
      run->progress.regent_first_clear = (p->owned_systems & 0x18u) == 0;
      if (p->directive_set >= 1 && p->directive_set <= 7) {
        const u32 bit = 1u << (p->directive_set - 1);
        run->progress.new_directive_mark = (p->directive_marks & bit) == 0;
        p->directive_marks |= bit;
      }
      const u32 system = outcome == 1 ? 3u : 4u;
      p->owned_systems |= 1u << system;
      system_equip(p, &run->storm_core, &run->swarm_core, run->module_levels, run->screen, run->tick, system);
      QN_LOG_INFO("dunmorvale", "KS Regent clear reward %", system);
    } else if (run->boss_kind == BOSS_STORM) {
      storm_system_reward(p, &run->storm_core, &run->swarm_core, run->module_levels, run->screen, run->tick, outcome);
    } else {
      boss_kit_reward(run, outcome);
    }
  }
  const u32 gain =
      3 * (((run->boss_kind + 1) >> 1) + (outcome != 0 ? 1u : 0u)) + run->results.run_research / 50 + (outcome ? 20u : 10u);
  run->progress.research_gain = gain;
  p->research += gain;
  p->completed += 1;
  p->pending_stage = 0;
  run->profile_dirty = 1;
  QN_LOG_INFO("dunmorvale", "KS research +%, total %, completed %", gain, p->research, p->completed);
}

void checkpoint_resume(KsRun* run, const ProfileRecord* record) {
  ProfileRecord r = *record;
  static const u32 kStageBoss[6] = {0, 0, 2, 1, 3, 4};
  const u32 stage = r.pending_stage <= 5 ? r.pending_stage : 0u;
  const u32 front = stage == 3 || stage == 4;
  run_start(run, &r, front ? SCREEN_LIVE : SCREEN_BOSS_DOWN);
  run->boss_phase = front ? 0u : 3u;
  run->boss_kind = kStageBoss[stage];
  run->pilot_position.z = -70.0f;
  run->motion.pilot_forward.z = 1.0f;
  run->motion.pilot_right.x = -1.0f;
  run->camera.camera_eye = vec3{-6.0f, 11.0f, -91.0f};
  run->gun.aim_dir = vec3{0.0f, sinf(run->pilot_pitch), cosf(run->pilot_pitch)};
  run->stage_kills = run->kills = r.run_kills;
  run->results.run_research = r.run_research;
  run->attack.dodge_count = r.run_dodges;
  run->rank = r.run_rank;
  run->xp = r.run_xp;
  run->stage_tick = run->tick = r.run_ticks;
  run->kit = r.run_kit;
  run->max_hull = (f32)r.run_max_hull - (run->frame_class == 1 && run->kit == 1 ? 0.5f : 0.0f);
  run->hull = fminf(run->max_hull, (f32)r.run_hull);
  run->mission_time = (f32)r.run_ticks * kTickSeconds;
  run->director_clock = run->mission_time + 5.0f;
  for (u32 i = 0; i < 10; i++) run->module_levels[i] = (r.modules_low >> (2 * i)) & 3u;
  for (u32 i = 0; i < 12; i++) run->module_levels[10 + i] = (r.modules_high >> (2 * i)) & 3u;
  if (r.modules_high & (1u << 24)) run->module_levels[MODULE_MISSILES] = 4;
  if (r.modules_high & (1u << 25)) run->module_levels[MODULE_DRONES] = 4;
  run->results.research_carry = r.modules_high >> 28;
  run->boost = pilot_max_boost(run->frame_class, run->module_levels);
  run->damage.ward_points = 60.0f * (f32)run->module_levels[MODULE_SHIELD];
  if (front) {
    const u32 hive = stage == 4;
    rng_seed(&run->rng_a, (hive ? 541032u : 43897u) ^ run->seed);
    rng_seed(&run->rng_b, (hive ? 545717u : 47524u) ^ run->seed);
    QN_LOG_INFO("dunmorvale", "KS escalation at % s, kit %, kills %", r.run_ticks / 60u, run->kit,
                run->kills);
  }
}

// The run modes' input records.
#include "dunmorvale/game/mode_reads.h"

#include "dunmorvale/modes/run_rules.h"

CacheReads cache_reads(const KsRun& run) {
  return CacheReads{.mode = run.mode,
                    .kills = run.kills,
                    .boss_kind = run.boss_kind,
                    .tick = run.tick,
                    .pilot_position = run.pilot_position,
                    .skating = run.motion.skating,
                    .dash_timer = run.loco.dash_timer,
                    .collector_level = run.module_levels[KS_COLLECTOR_MODULE],
                    .max_hull = run.max_hull,
                    .max_boost = pilot_max_boost(run.frame_class, run.module_levels)};
}

ConvoyEscort convoy_escort(const KsRun& run) {
  return ConvoyEscort{.tick = run.tick,
                      .mission_time = run.mission_time,
                      .pilot_position = run.pilot_position,
                      .climb_speed = run.pilot_velocity.y};
}

ConvoyStepReads convoy_step_reads(const KsRun& run) {
  return ConvoyStepReads{.escort = convoy_escort(run),
                         .mode = run.mode,
                         .boss_kind = run.boss_kind,
                         .screen = run.screen,
                         .stress = run.stress,
                         .kills = run.kills,
                         .completed = run.profile.completed,
                         .max_hull = run.max_hull};
}

TalonReads talon_reads(const KsRun& run) {
  return TalonReads{.tick = run.tick,
                    .kills = run.kills,
                    .hull = run.hull,
                    .max_hull = run.max_hull,
                    .pilot_position = run.pilot_position,
                    .pilot_yaw = run.pilot_yaw};
}

OfferReads offer_reads(const KsRun& run) {
  return OfferReads{.mode = run.mode,
                    .kit = run.kit,
                    .system = run.profile.system,
                    .hull = run.hull,
                    .max_hull = run.max_hull,
                    .module_levels = run.module_levels};
}

RefitReads refit_reads(const KsRun& run) {
  return RefitReads{.offers = offer_reads(run),
                    .rank = run.rank,
                    .seed = run.seed,
                    .tick = run.tick,
                    .sword_drawn = run.sword.sword_drawn};
}

RewardReads reward_reads(const KsRun& run) {
  return RewardReads{.seed = run.seed,
                     .boss_kind = run.boss_kind,
                     .tick = run.tick,
                     .kills = run.kills,
                     .dodge_count = run.attack.dodge_count,
                     .run_research = run.results.run_research,
                     .screen = run.screen};
}

RewardWrites reward_writes(KsRun& run) {
  return RewardWrites{.storm_core = &run.storm_core,
                      .swarm_core = &run.swarm_core,
                      .module_levels = run.module_levels,
                      .kit = &run.kit,
                      .max_hull = &run.max_hull,
                      .hull = &run.hull};
}

SurvivalDirectorReads survival_director_reads(const KsRun& run) {
  return SurvivalDirectorReads{.pilot = SurvivalPilotReads{.pilot_position = run.pilot_position,
                                                           .pilot_velocity = run.pilot_velocity,
                                                           .pilot_yaw = run.pilot_yaw,
                                                           .air_time = run.loco.air_time,
                                                           .tick = run.tick},
                               .pilot_forward = run.motion.pilot_forward,
                               .kills = run.kills};
}

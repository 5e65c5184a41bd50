// The run modes' input records.
#include "dunmorvale/game/mode_reads.h"

#include "dunmorvale/game/pose_run_reads.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/hunters/hunters_marks.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/sound/sound_records.h"

// Gathers fields scattered over the run's groups into small records for the modes' steps, and puts
// some of their answers back. The reading functions take a const run and fill plain records that
// hold the values of the moment of the call, so they are built right where a step needs them.
// reward_writes goes the other way and hands out pointers into the run. The apply and frame
// functions at the end copy returned values into the groups that own them.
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

// Only the vertical part of the velocity is passed on, so falling shows as a negative climb speed.
ConvoyEscort convoy_escort(const KsRun& run) {
  return ConvoyEscort{.tick = run.tick,
                      .mission_time = run.mission_time,
                      .pilot_position = run.pilot_position,
                      .climb_speed = run.pilot_velocity.y};
}

// The escort part comes from convoy_escort, so both records agree on tick and position when built
// in the same call.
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

// A result that is not marked set leaves the cues alone, so the counts and the clear tick from an
// earlier step stay in place.
void convoy_cues_apply(KsSoundCues& cues, const ConvoyCues& convoy) {
  if (!convoy.set) return;
  cues.convoys_launched = convoy.launched;
  cues.convoys_cleared = convoy.cleared;
  cues.convoy_clear_tick = convoy.clear_tick;
}

TalonReads talon_reads(const KsRun& run) {
  return TalonReads{.tick = run.tick,
                    .kills = run.kills,
                    .hull = run.hull,
                    .max_hull = run.max_hull,
                    .pilot_position = run.pilot_position,
                    .pilot_yaw = run.pilot_yaw};
}

// Scalars are copied, but module_levels is an array in the run and is passed by reference to it.
// The record must not outlive the run, and a level changed after this call shows through it.
OfferReads offer_reads(const KsRun& run) {
  return OfferReads{.mode = run.mode,
                    .kit = run.kit,
                    .system = run.profile.system,
                    .hull = run.hull,
                    .max_hull = run.max_hull,
                    .module_levels = run.module_levels};
}

// rank here is a snapshot. refit_screen also passes survival_fit_all a pointer to the live rank,
// and the two differ once that pointer is written.
RefitReads refit_reads(const KsRun& run) {
  return RefitReads{.offers = offer_reads(run),
                    .rank = run.rank,
                    .seed = run.seed,
                    .tick = run.tick,
                    .sword_drawn = run.sword.sword_drawn};
}

// screen and run_research are taken as they stand, so this has to be called before the caller
// moves to the result screen.
RewardReads reward_reads(const KsRun& run) {
  return RewardReads{.seed = run.seed,
                     .boss_kind = run.boss_kind,
                     .tick = run.tick,
                     .kills = run.kills,
                     .dodge_count = run.attack.dodge_count,
                     .run_research = run.results.run_research,
                     .screen = run.screen};
}

// Every member points into the run itself, so a reward written through it takes effect at once.
// campaign_route logs the hull afterwards and therefore prints the rewarded value. The run must
// stay alive and in place while the record is used.
RewardWrites reward_writes(KsRun& run) {
  return RewardWrites{.storm_core = &run.storm_core,
                      .swarm_core = &run.swarm_core,
                      .module_levels = run.module_levels,
                      .kit = &run.kit,
                      .max_hull = &run.max_hull,
                      .hull = &run.hull};
}

// The pilot's own values sit in a nested record, while the forward vector and the kills are passed
// beside it.
SurvivalDirectorReads survival_director_reads(const KsRun& run) {
  return SurvivalDirectorReads{.pilot = SurvivalPilotReads{.pilot_position = run.pilot_position,
                                                           .pilot_velocity = run.pilot_velocity,
                                                           .pilot_yaw = run.pilot_yaw,
                                                           .air_time = run.loco.air_time,
                                                           .tick = run.tick},
                               .pilot_forward = run.motion.pilot_forward,
                               .kills = run.kills};
}

// The champion starts out empty, so pack_hive_apply acts on one only if the spawn filled it in.
PackHive pack_hive(const KsHive& hive) { return PackHive{.spawn_serial = hive.spawn_serial, .champion = {}}; }

void pack_hive_apply(KsHive& hive, const PackHive& pack) {
  // The serial goes back even without a champion, or the next pack would start from the old count.
  // It is written before the arrival, so the hive already holds the new serial by then.
  hive.spawn_serial = pack.spawn_serial;
  if (pack.champion.arrived) hive_champion_arrive(hive, pack.champion.arrive_tick, pack.champion.point);
}

void gauntlet_result_frame(KsRun* run) {
  // The pose is stepped on each call, using the clock that gauntlet_screens has just advanced. A
  // zero return ends here, so the clearing below runs only when the pose asks for it.
  if (!gauntlet_result_pose(&run->results, &run->pilot_pitch, run->modes.hangar_clock)) return;
  // The frame stands still for its result: no kick, swing, piston, landing or recoil left over.
  run->motion.kick_tick = run->kick_slash.kick_slash_tick = run->sword.slash_tick = run->sword.piston_tick = 0;
  run->sword.piston_recoil = 0;
  run->sword.swing_phase = run->weapons.blade_weight = run->weapons.lunge_weight = 0.0f;
  run->motion.landing_shake = run->motion.landing_strength = 0.0f;
  run->gun.shot_kick_time = 0.0f;
  run->loco.dash_timer = 0.0f;
}

void homecoming_debrief_frame(KsRun* run) {
  // The step writes the debrief, results and pitch through pointers, and returns the sword and aim
  // values for the lines below. The caller sets homecoming_ticks first, since the pose follows
  // that count and a skip depends on it.
  const HomecomingFrame f =
      homecoming_debrief_step(&run->debrief, &run->results, &run->pilot_pitch, run->modes.homecoming_ticks, pilot_pose_reads(*run));
  run->sword.sword_drawn = f.sword_drawn;
  run->motion.sword_blend = f.sword_blend;
  run->gun.aim_dir = f.aim_dir;
  run->gun.aim_point = f.aim_point;
}

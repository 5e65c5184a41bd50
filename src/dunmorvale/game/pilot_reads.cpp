// Fills the pilot's and the weapons' input records and write groups from the run.
#include "dunmorvale/game/pilot_reads.h"

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/ks_run.h"

// The write side of the locomotion step. Lone values go in as addresses inside the run, so a write
// through them lands in the run at once and the result must not outlive it. The designators have
// to keep the members' declaration order, and a pointer left out would quietly be null instead of
// failing to compile.
LocomotionGroups locomotion_groups(KsRun& run) {
  return LocomotionGroups{.motion = run.motion,
                         .loco = run.loco,
                         .camera = run.camera,
                         .stance = run.stance,
                         .sword = run.sword,
                         .shared = run.shared,
                         .overheat = run.overheat,
                         .kick_slash = run.kick_slash,
                         .shots = run.shots,
                         .weapons = run.weapons,
                         .gun = run.gun,
                         .results = run.results,
                         .yard = run.yard,
                         .tick = &run.tick,
                         .mission_time = &run.mission_time,
                         .pilot_position = &run.pilot_position,
                         .pilot_velocity = &run.pilot_velocity,
                         .pilot_yaw = &run.pilot_yaw,
                         .pilot_pitch = &run.pilot_pitch,
                         .boost = &run.boost,
                         .heat = &run.heat,
                         .camera_clear = &run.camera_clear,
                         .camera_side = &run.camera_side,
                         .camera_dist = &run.camera_dist,
                         .camera_fov = &run.camera_fov,
                         .run_events = &run.run_events};
}

// The input side that goes with locomotion_groups, taken from a const run. What the step may
// change, such as heat, tick and the pilot's position, is in the groups instead. The pose member
// is the full record of pilot_pose_reads, so an input added for the poses reaches locomotion
// through it as well.
LocomotionReads locomotion_reads(const KsRun& run) {
  return LocomotionReads{.controls = run.controls,
                        .pose = pilot_pose_reads(run),
                        .attack = run.attack,
                        .fronts = run.boss_fronts,
                        .strikes = run.strikes,
                        .pilot_hit = run.pilot_hit,
                        .boss_kind = run.boss_kind,
                        .boss_position = run.boss_position,
                        .boss_yaw = run.boss_yaw,
                        .boss_phase = run.boss_phase,
                        .boss_stagger = run.boss_stagger,
                        .chamber_clock = run.chambers.chamber_clock,
                        .boss_charge_time = run.boss_charge_time,
                        .entrance_time = run.entrance_time,
                        .stage_tick = run.stage_tick,
                        .mode = run.mode,
                        .screen = run.screen,
                        .frame_class = run.frame_class,
                        .kit = run.kit,
                        .module_levels = run.module_levels,
                        .directive_set = run.profile.directive_set,
                        .profile_system = run.profile.system,
                        .threat_meter = run.encounter.threat_meter};
}

// Overlaps with locomotion_groups: weapons, shared, sword, overheat, heat, boost and run_events
// are open to writes from both steps. Whichever step runs second therefore works on what the first
// left there, and swapping the two can change a tick's outcome. The pilot_hit group is written
// here but is only an input to locomotion.
WeaponsStepGroups weapons_step_groups(KsRun& run) {
  return WeaponsStepGroups{.weapons = run.weapons,
                           .shared = run.shared,
                           .sword = run.sword,
                           .damage = run.damage,
                           .overdrive = run.overdrive,
                           .style = run.style,
                           .scoring = run.scoring,
                           .pilot_hit = run.pilot_hit,
                           .overheat = run.overheat,
                           .hull = &run.hull,
                           .heat = &run.heat,
                           .boost = &run.boost,
                           .boss_recoil = &run.boss_recoil,
                           .run_events = &run.run_events};
}

// Here kick_slash and gun are inputs, while locomotion_groups hands the same two out for writing,
// so this step sees whatever locomotion last stored in them. Motion and loco are not passed whole:
// pilot_motion_reads builds the move member from the two, and a further motion value for the
// weapons has to come through it.
WeaponsStepReads weapons_step_reads(const KsRun& run) {
  return WeaponsStepReads{.controls = run.controls,
                          .kick_slash = run.kick_slash,
                          .strikes = run.strikes,
                          .gun = run.gun,
                          .module_levels = run.module_levels,
                          .tick = run.tick,
                          .mode = run.mode,
                          .screen = run.screen,
                          .kit = run.kit,
                          .frame_class = run.frame_class,
                          .boss_kind = run.boss_kind,
                          .boss_phase = run.boss_phase,
                          .entrance_time = run.entrance_time,
                          .max_hull = run.max_hull,
                          .directive_set = run.profile.directive_set,
                          .pilot_position = run.pilot_position,
                          .move = pilot_motion_reads(run.motion, run.loco)};
}

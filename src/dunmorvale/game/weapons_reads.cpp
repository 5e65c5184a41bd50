// Fills the weapons' hit records and input records from the run.
#include "dunmorvale/game/weapons_reads.h"

#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/ks_run.h"

// Gathers fields from the run's different owners into the records that the weapons' steps take,
// and carries a step's press changes back into the controls. The builders keep no state and only
// read the run; those handing out groups take it non-const, those handing out reads take it const.
// weapon_resolution calls them again for each step, so their order against the aim and damage
// changes there matters.
void controls_presses_apply(KsControls& controls, const PressHandback& presses) {
  for (const PressField& f : kPressFields) {
    // Taken is handled before raised, so a press present in both ends at 1, and one present in
    // neither keeps its value.
    if (presses.taken & f.press) controls.*f.field = 0;
    if (presses.raised & f.press) controls.*f.field = 1;
  }
}

// Extends the general and boss hit groups with the weapons' own state, so a bullet or shell step
// can damage hunters and bosses through one argument.
WeaponHitGroups weapon_hit_groups(KsRun& run) {
  return WeaponHitGroups{.hit = run_hit_groups(run), .boss = run_boss_hit_groups(run), .weapons = run.weapons,
                         .shots = run.shots, .support = run.support, .shared = run.shared};
}

// Nests the same two read sets that direct hits use, so shots and blades work from the same
// inputs.
WeaponHitReads weapon_hit_reads(const KsRun& run) {
  return WeaponHitReads{.hit = run_hit_reads(run),
                        .boss = run_boss_hit_reads(run),
                        .entrance_time = run.entrance_time,
                        .aim_dir = run.gun.aim_dir,
                        .storm_core = run.storm_core,
                        .motion = {.kick_tick = run.motion.kick_tick,
                                   .landing_shake = run.motion.landing_shake,
                                   .landing_strength = run.motion.landing_strength,
                                   .stomping = run.motion.stomping,
                                   .fall_tick = run.motion.fall_tick}};
}

// Passes the target point without the has_aim_target flag, so the record alone does not tell
// whether a target is held.
SupportReads support_reads(const KsRun& run) {
  return SupportReads{.pilot_yaw = run.pilot_yaw,
                      .hangar_clock = run.modes.hangar_clock,
                      .mission_time = run.mission_time,
                      .screen = run.screen,
                      .swarm_core = run.swarm_core,
                      .aim_target_point = run.gun.aim_target_point};
}

BladeContactReads blade_contact_reads(const KsRun* run) {
  return BladeContactReads{.tick = run->tick,
                           .pilot_position = run->pilot_position,
                           .fall_tick = run->motion.fall_tick,
                           .prompt_slash_tick = run->weapons.prompt_slash_tick,
                           .prompt_state = run->weapons.prompt_state};
}

// Built for the boss target pass, before the tick's final target is known; hence it holds the aim
// direction but no target point.
AimReads aim_reads(const KsRun* run) {
  return AimReads{.aiming = run->controls.aim,
                  .mode = run->mode,
                  .survival_manual = run->scoring.survival_manual,
                  .sword_drawn = run->sword.sword_drawn,
                  .pilot_position = run->pilot_position,
                  .pilot_forward = run->motion.pilot_forward,
                  .camera_eye = run->camera.camera_eye,
                  .camera_look = run->camera.camera_look,
                  .aim_dir = run->gun.aim_dir};
}

// Must be built after the boss pass and the has_aim_target update, or the shot would leave with
// the aim from before a boss slot took it.
GunFireReads gun_fire_reads(const KsRun* run) {
  return GunFireReads{.tick = run->tick,
                      .kit = run->kit,
                      .mode = run->mode,
                      .weapon_rank = run->scoring.weapon_rank,
                      .mastery_level = run->module_levels[MODULE_MASTERY],
                      .damage_level = run->module_levels[MODULE_DAMAGE],
                      .cooling_level = run->module_levels[MODULE_COOLING],
                      .pilot_position = run->pilot_position,
                      .muzzle_point = run->camera.muzzle_point,
                      .camera_eye = run->camera.camera_eye,
                      .aim_dir = run->gun.aim_dir,
                      .aim_target_point = run->gun.aim_target_point,
                      .has_aim_target = run->gun.has_aim_target};
}

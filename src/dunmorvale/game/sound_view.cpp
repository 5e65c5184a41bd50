// What the sound director reads of the game, filled from the owners' fields before each sound
// call, and the one-frame words of other areas that it clears once voiced.
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/modes/raid.h"

// Carries the game's state to the sound director and takes its acknowledgements back. One function
// fills a broad record of the run and the frame, a second hands over the event words, and a third
// zeroes the words reported as heard. Fill both records before clearing, since the raid and
// overdrive events are read by each of them and are 0 afterwards. A word that is not reported as
// heard keeps its bits and is offered again the next time the words are filled.
SoundReads sound_reads(const KsGame* game) {
  const KsRun& run = game->run;
  // Not const, because the convoy entries start out empty and are filled after the braces. The
  // camera goes in as an address, so the record follows later camera changes and must not outlive
  // the game. Two entries are computed here, not copied from a field: boss_danger comes from
  // testing the pilot's position against the boss's current state, and the lifter's position is
  // derived from the modes, the tick and the screen.
  SoundReads in{
      .camera = &game->scene_view.camera,
      .assets_ready = game->assets_ready,
      .frame_dt = game->frame_dt,
      .frame_steps = game->frame_steps,
      .captions_on = game->controls.settings[SETTING_SOUND_CAPTIONS] != 0,
      .tick = run.tick,
      .screen = run.screen,
      .mode = run.mode,
      .kit = run.kit,
      .kills = run.kills,
      .wave = run.wave,
      .run_events = run.run_events,
      .hull = run.hull,
      .max_hull = run.max_hull,
      .mission_time = run.mission_time,
      .stage_tick = run.stage_tick,
      .down_ticks = run.down_ticks,
      .entrance_time = run.entrance_time,
      .pilot_position = run.pilot_position,
      .pilot_velocity = run.pilot_velocity,
      .pilot_yaw = run.pilot_yaw,
      .pilot_forward = run.motion.pilot_forward,
      .pilot_right = run.motion.pilot_right,
      .flight_lean = run.motion.flight_lean,
      .flow_clock = run.motion.flow_clock,
      .ground_speed = run.motion.ground_speed,
      .landing_strength = run.motion.landing_strength,
      .move_weight = run.motion.move_weight,
      .thrust_level = run.motion.thrust_level,
      .stomp_tick = run.motion.stomp_tick,
      .touchdown_tick = run.motion.touchdown_tick,
      .grounded = run.loco.grounded,
      .dash_timer = run.loco.dash_timer,
      .step_count = run.stance.step_count,
      .step_sway = run.stance.step_sway,
      .turn_stepping = run.stance.turn_stepping,
      .hit_dir = run.pilot_hit.hit_dir,
      .hit_strength = run.pilot_hit.hit_strength,
      .hit_tick = run.pilot_hit.hit_tick,
      .gate_cue_point = run.pilot_update.gate_cue_point,
      .boss_kind = run.boss_kind,
      .boss_phase = run.boss_phase,
      .boss_position = run.boss_position,
      .boss_stagger = run.boss_stagger,
      .boss_windup = run.boss_windup,
      .attack_kind = run.attack.attack_kind,
      .boss_event_point = run.break_event.boss_event_point,
      .boss_danger = boss_danger_test(BossDangerReads{.kind = run.boss_kind, .phase = run.boss_phase, .yaw = run.boss_yaw,
                                                      .windup = run.boss_windup, .recoil = run.boss_recoil,
                                                      .attack = run.attack, .behemoth = run.behemoth},
                                      run.pilot_position),
      .walker_group = run.walker.walker_group,
      .regent_attack_kind = run.duel.regent_rig.attack_kind,
      .regent_attack_phase = run.duel.regent_rig.attack_phase,
      .regent_phase_length = run.duel.regent_rig.phase_length,
      .regent_phase_left = run.duel.regent_rig.phase_left,
      .dive_strike_tick = run.strikes.dive_strike_tick,
      .dive_strike_from = run.strikes.dive_strike_from,
      .bolt_hits = run.bile.bolt_hits,
      .spit_point = run.bile.spit_point,
      .mires_charging = run.results.mires_charging,
      .breach_a = run.fronts.breach_a,
      .breach_b = run.fronts.breach_b,
      .breach_state = run.fronts.breach_state,
      .front_strike_point = run.fronts.front_strike.point,
      .champion_arrive_tick = run.hive.champion_arrive_tick,
      .champion_break_tick = run.hive.champion_break_tick,
      .champion_point = run.hive.champion_point,
      .kill_chain = run.impacts.kill_chain,
      .wrecks = run.wrecks,
      .second_swing = run.sword.second_swing,
      .slash_tick = run.sword.slash_tick,
      .piston_tick = run.sword.piston_tick,
      .hit_streak = run.weapons.hit_streak,
      .hit_streak_tick = run.weapons.hit_streak_tick,
      .sunbreak_shots = run.weapons.sunbreak_shots,
      .sunbreak_selected = run.shared.sunbreak_selected,
      .threat_meter = run.encounter.threat_meter,
      .overdrive_events = run.overdrive.overdrive_events,
      .bolt_cuts = run.blade_specials.bolt_cuts,
      .bolt_hit_tick = run.blade_specials.bolt_hit_tick,
      .burst_point = run.blade_specials.burst_point,
      .cut_point = run.blade_specials.cut_point,
      .last_hit_point = run.damage.last_hit_point,
      .cut_tick = run.shots.cut.tick,
      .cut_count = run.shots.cut.count,
      .shell_position = run.shots.shell_position,
      .shot_serial = run.shots.shot_serial,
      .shot_log_count = run.shots.shot_log_count,
      .shot_log = run.shots.shot_log,
      .streak_index = run.shots.streak_index,
      .streak_heavy = run.shots.streak_heavy,
      .homecoming_ticks = run.modes.homecoming_ticks,
      .homecoming_result = run.modes.homecoming_result,
      .debrief_skipped = run.modes.debrief_skipped,
      .raid_pass_tick = run.modes.raid.pass_tick,
      .raid_missed_tick = run.modes.raid.missed_tick,
      .raid_hold_ticks = run.modes.raid.hold_ticks,
      .raid_result_ticks = run.modes.raid_result_ticks,
      .raid_events = run.modes.raid.events,
      .lifter_position = lifter_position(run.modes, run.tick, run.screen),
      .gauntlet_state = run.results.gauntlet_state,
      .backlash_clear_tick = run.results.backlash_clear_tick,
      .style_rank = run.scoring.style_rank,
      .style_tick = run.style.style_tick,
      .front_repair_used = run.encounter.front_repair_used,
      .convoy = {},
  };
  // The escort is worked out once and shared by the four vehicles, so their poses belong to the
  // same moment. This runs in whatever mode the run is in; no mode test guards it.
  const ConvoyEscort escort = convoy_escort(run);
  // The bound has to agree with the length of the convoy array in SoundReads: a smaller one leaves
  // entries empty, a larger one writes past the end.
  for (u32 i = 0; i < 4; i++) convoy_vehicle_pose(&in.convoy[i], run.campaign.convoy, escort, i);
  return in;
}

// run_events and wreck_count are passed as addresses into the run, so the receiver can change them
// in place, which is why the game is not const. Neither has a flag in sound_heard_clear. The other
// five words are read out here, and each of them has its own flag there, so a new word of that
// sort needs both a member here and a test below.
SoundWords sound_words(KsGame* game) {
  KsRun& run = game->run;
  return SoundWords{
      .run_events = &run.run_events,
      .action_events = run.loco.action_events,
      .wreck_count = &run.wreck_count,
      .walker_landed = run.walker.walker_landed,
      .front_strike_bits = run.fronts.front_strike.event_bits,
      .raid_events = run.modes.raid.events,
      .overdrive_events = run.overdrive.overdrive_events,
  };
}

// The flags are tested independently, so one call can clear several words: front and raid together
// zero those two and leave the other three, and a mask of 0 changes nothing. A word is zeroed
// whole, not bit by bit, so an event raised between filling the words and this call is lost with
// the rest. Call it before another tick can add events.
void sound_heard_clear(KsGame* game, u32 heard) {
  KsRun& run = game->run;
  if (heard & SOUND_HEARD_FRONT) run.fronts.front_strike.event_bits = 0;
  if (heard & SOUND_HEARD_RAID) run.modes.raid.events = 0;
  if (heard & SOUND_HEARD_OVERDRIVE) run.overdrive.overdrive_events = 0;
  if (heard & SOUND_HEARD_WALKER) run.walker.walker_landed = 0;
  // scene_reads hands the scene the run's loco group, which holds this word, and also the fronts,
  // modes and overdrive groups cleared above. Anything that looks at these words after this call
  // finds 0, so moving the call within the frame affects more than sound.
  if (heard & SOUND_HEARD_ACTIONS) run.loco.action_events = 0;
}

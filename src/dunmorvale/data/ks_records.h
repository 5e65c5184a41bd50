// The game's plain records that every area reads: the groups of the run that lower areas read,
// the hunter component KsEnemy and the city layout KsCity, with their member order fixed here
// once. The run record itself is composed by the frame driver (game/ks_run.h); each further
// group is declared by the area that owns it.
#pragma once

#include <stddef.h>

#include "dunmorvale/data/kinds.h"
#include "dunmorvale/data/pose_types.h"
#include "dunmorvale/data/regent_types.h"
#include "dunmorvale/data/mode_records.h"
#include "dunmorvale/data/run_events.h"
#include "engine/physics/physics_query.h"

// ---------------------------------------------------------------------------------------
// Records the run embeds.

// The player's saved progress, version 5 (96 bytes, every field a little-endian u32).
struct ProfileRecord {
  u32 magic;
  u32 version;
  u32 completed;
  u32 research;
  u32 owned_kits;
  u32 kit;
  u32 pending_stage;
  u32 run_ticks;
  u32 run_kills;
  u32 run_research;
  u32 run_dodges;
  u32 run_rank;
  u32 run_xp;
  u32 run_hull;
  u32 run_max_hull;
  u32 owned_systems;
  u32 system;
  u32 modules_low;
  u32 run_kit;
  u32 modules_high;
  u32 frame_class;
  u32 directive_set;
  u32 directive_marks;
  u32 check;
};
static_assert(sizeof(ProfileRecord) == 96, "ProfileRecord is 96 bytes");

// This frame's control state (37 words).
struct KsControls {
  f32 move_x;
  f32 move_y;
  f32 look_yaw;
  f32 look_pitch;
  u32 fire_held;
  u32 fire_pressed;
  u32 aim;
  u32 lift_held;
  u32 lift_pressed;
  u32 hover_held;
  u32 dash_pressed;
  u32 vent_pressed;
  u32 slash_pressed;
  u32 pause_request;
  u32 confirm_pressed;
  u32 overdrive_pressed;
  u32 duel_request;
  u32 regent_replay_request;
  u32 kick_pressed;
  u32 salvo_pressed;
  u32 drones_pressed;
  u32 secondary_pressed;
  u32 hangar_request;
  u32 gauntlet_request;
  u32 dash_held;
  u32 swap_gun_pressed;
  u32 raid_request;
  u32 draw_sword_pressed;
  u32 frame_request;
  u32 directives_request;
  u32 next_uncleared_request;
  u32 standard_request;
  u32 fit_all_request;
  u32 set_pick;
  u32 survival_request;
  u32 option_pick;
  i32 cycle_step;
};

// Two points of the slash arc history: the blade tip and the point at 0.77 of the length.
struct SlashArcEntry {
  vec3 tip;
  vec3 inner;
};

// One leg of a six-legged boss walker: the current foot and the step it is taking.
struct WalkerLeg {
  vec3 foot;
  vec3 swing_from;
  vec3 swing_to;
  f32 swing;  // step progress 0..1; 0 = planted
};

// One bile glob of the run's bile list (at most 6).
struct BileShot {
  vec3 from;
  vec3 target;
  vec3 start;
  u32 start_tick;
  u32 flight_ticks;
  u32 variant;
  u32 flag;
};

// An attack drone of the Drone link module.
struct SupportDrone {
  vec3 position;
  vec3 shot_target;
  vec3 facing;
  f32 flash;
};

// A homing missile of a salvo (life 0 = free record).
struct Missile {
  vec3 position;
  vec3 direction;
  vec3 target_point;
  vec3 trail_point;
  vec3 launch_point;
  u32 launch_tick;
  u32 end_tick;
  i32 target_slot;
  u32 target_id;
  f32 life;
};

// A Survival experience shard dropped by a kill.
struct XpShard {
  vec3 point;
  u32 xp;
  u32 drop_tick;
};

// The Gauntlet's run state; the loadout and the route taken are what the pilot step reads.
struct KsGauntlet {
  u32 kit;
  u32 path;
};

// Survival's own state beside the run's scoring members: shard pickup and weapon-rank
// progress, the banked totals of finished rounds, the wave director's schedule and pressure,
// and the hangar state to give back when the run ends.
struct KsSurvival {
  u32 last_pickup_tick;
  u32 rank_progress;
  u32 rank_up_tick;  // tick of the last weapon-rank rise
  u32 banked_ticks;
  u32 banked_kills;
  u32 next_director_tick;
  u32 pack_role;
  u32 pack_count;
  u32 pressure_kills;
  u32 pressure_tick;
  u32 pressure;
  vec3 pack_anchor;
  u32 saved_sunbreak;
  u32 saved_sword_drawn;
};

// The raid's pickup passes and wave schedule. The secured point, the extraction timer and the
// Sunbreak selection of a rematch are the run's raid_lift_point, raid_result_ticks and raid_wave.
struct KsRaid {
  vec3 pickup_point;
  vec3 tether;
  u32 missed_tick;
  u32 pass_tick;
  u32 hold_ticks;
  u32 events;
  u32 missed;
  u32 kill_goal;
  u32 tick_goal;
  u32 next_wave_tick;
};

// A light-gun bullet in flight (at most 8 per run).
struct GunBullet {
  vec3 start;
  vec3 current;
  vec3 end;
  u32 serial;
  u32 fire_tick;
  u32 kit;
  u32 heavy;
  f32 damage;
  u32 target_id;
  u32 last_hunter_hit;
  i32 boss_slot;
  u32 world_hit;
};

// One entry of the 16-entry shot log that effects and the shot view read.
struct ShotLogEntry {
  vec3 start;
  vec3 point;
  u32 tag;
  u32 serial;
  u32 tick;
  u32 code;
};

// A storm-front lightning strike: where it lands, its warning and impact ticks and the front's
// strike schedule. event_bits: 1 placed, 2 warning, 4 impact, 8 turned back (cleared by sound).
struct FrontStrike {
  vec3 point;
  u32 start_tick;
  u32 warn_tick;
  u32 impact_tick;
  u32 next_tick;
  u32 event_bits;
  u32 strike_count;
  u32 redirect_count;
  u32 pending;
  u32 redirected;
};

// One body segment of the Vazer Ovovezaru; segment 0 is the head. The three springs are pose
// offsets its drawing applies.
struct StormPart {
  vec3 position;
  quat rotation;
  f32 bend;
  f32 turn;
  f32 roll;
};

// The last blade cut, for the cut effect.
struct BladeCut {
  u32 slash_id;
  u32 tick;
  u32 age;
  vec3 point;
  vec3 normal;
  u32 killed;
  u32 count;
  u32 dash_slash;
  u32 flags;
};

// ---------------------------------------------------------------------------------------
// The run's modes, its bosses and its upgrade modules.

// The run's mode.
enum RunMode : u32 {
  RUN_CAMPAIGN = 0,
  RUN_SIMULATION_1 = 1,
  RUN_SIMULATION_2 = 2,
  RUN_SIMULATION_3 = 3,
  RUN_TALON = 4,
  RUN_BACKLASH = 5,
  RUN_GAUNTLET = 7,
  RUN_RAID = 8,
  RUN_SURVIVAL = 9,
  RUN_REGENT_DUEL = 10,
};

// The run's screen. The menu screens are 2, 3, 4, 5 and 7.
enum RunScreen : u32 {
  SCREEN_LIVE = 0,          // the simulation runs
  SCREEN_PAUSED = 1,
  SCREEN_RANK_UP = 2,       // the rank-up offer, and Survival's refit
  SCREEN_BOSS_DOWN = 3,     // a campaign boss's end: the route choice
  SCREEN_DEFEAT = 4,
  SCREEN_RESULT = 5,
  SCREEN_HANGAR = 6,
  SCREEN_BOSS_FALLING = 7,  // a boss's final collapse
};

// KsEnemy::kind of a hunter.
enum HunterKind : u32 {
  HUNTER_RIPPER = 0,
  HUNTER_STALKER = 1,
  HUNTER_MIRE = 2,
  HUNTER_SHRIEKER = 3,  // the flier
  HUNTER_CHAMPION = 4,
  HUNTER_GUARD = 5,
};

// The run's boss_kind.
enum BossKind : u32 {
  BOSS_BEHEMOTH = 0,
  BOSS_STORM_FRONT = 1,
  BOSS_STORM = 2,
  BOSS_HIVE_FRONT = 3,
  BOSS_EMPRESS = 4,
  BOSS_REGENT = 5,
};

// Attack kinds (the run's attack_kind).
enum BossAttack : u32 {
  BOSS_ATTACK_STOMP = 0,
  BOSS_ATTACK_BEAM = 1,
  BOSS_ATTACK_TRIPLE_BEAM = 2,
  BOSS_ATTACK_LANES = 3,
  BOSS_ATTACK_DIVE = 4,
  BOSS_ATTACK_STRIKES = 5,
  BOSS_ATTACK_SPIKES = 6,
  BOSS_ATTACK_SWEEP = 7,
  BOSS_ATTACK_LUNGE = 8,
  BOSS_ATTACK_CHARGE = 9,
};

// Indices of the run's module_levels: 0..9 are frame modules, 10..21 combat modules. Named are the
// modules whose level a rule of the game reads.
enum ModuleSlot : u32 {
  MODULE_DAMAGE = 0,         // +10 % weapon damage per level
  MODULE_COOLING = 1,        // faster heat loss; with the mastery, the light gun's heavy rounds
  MODULE_BLADE = 3,          // +15 % blade damage per level
  MODULE_FIRE_RATE = 4,      // shorter gun and Sunbreak intervals
  MODULE_MISSILES = 7,       // the missile pod
  MODULE_DRONES = 8,         // attack drones, one per level up to 4
  MODULE_MASTERY = 9,        // +12 % kit damage per level; lost on a kit change
  MODULE_BOOST = 10,         // +12 maximum boost per level
  MODULE_BOOST_ECONOMY = 11, // cheaper dashes, hovering and drone reserve
  MODULE_REGEN = 13,         // hull regained while out of combat
  MODULE_COLLECTOR = 14,     // pickup reach
  MODULE_BEAM = 15,          // Beam Rifle damage (kit 3)
  MODULE_BLAST = 16,         // the Kinetic Cannon's blast radius (kit 2)
  MODULE_SHIELD = 17,        // 60 shield points per level
  MODULE_OVERDRIVE = 18,     // longer overdrive
  MODULE_DAMPERS = 19,       // shorter hit flinch, less knockback
  MODULE_LIFT = 20,          // cheaper lift
  MODULE_RESEARCH = 21,      // +10 % research per level
  MODULE_COUNT = 22,
};

// ---------------------------------------------------------------------------------------
// The run's groups.

// Boss attack cycle and weak points (the boss modules own these). The wind-up, its full
// length, the active time and the charge time are boss_windup, boss_windup_total,
// boss_recoil and boss_charge_time above.
struct KsBossAttack {
  u32 attack_armed;
  f32 attack_cooldown;
  f32 attack_length;
  f32 node_fade[3];
  f32 boss_bob;
  f32 down_crouch;
  u32 attack_kind;
  u32 nodes_broken;
  f32 node_hp[3];
  vec3 boss_event_point;
  f32 boss_crouch;
  vec3 attack_origin;
  vec3 attack_end;
  u32 attack_count;
  u32 dodge_count;
  vec3 attack_aim;
};

// The Siege Behemoth: anti-air volley, side beam ends, charge contact and heading, and the
// ground impact point of its fall.
struct KsBehemoth {
  u32 air_volley;
  vec3 side_shot_end_left;
  vec3 side_shot_end_right;
  u32 attack_contact;
  vec3 boss_heading;
  vec3 impact_point;
};

// Walker legs of the six-legged bosses.
struct KsWalker {
  f32 boss_speed;
  f32 boss_gait;
  f32 boss_gait_phase;
  u32 walker_leg_count;
  WalkerLeg walker_legs[6];
  u32 walker_group;
  u32 walker_landed;
};

// Pilot locomotion and its pose inputs.
struct KsPilotMotion {
  vec3 pilot_forward;
  vec3 pilot_right;
  f32 ground_speed;
  vec3 dash_dir;
  f32 sword_blend;
  f32 sword_hover_weight;
  f32 skate_weight;
  u32 skating;
  u32 stomping;
  u32 hover_active;
  u32 kick_tick;
  f32 kick_side;
  u32 stomp_tick;
  u32 fall_tick;
  u32 touchdown_tick;
  f32 landing_shake;
  f32 landing_strength;
  u32 skid_tick;
  f32 turn_step_timer;
  f32 slam_strength;  // spare: the value is loco.stomp_fall_weight
  f32 thrust_level;
  f32 air_weight;
  f32 descent_blend;
  f32 vert_speed;  // spare: the value is pilot_velocity.y
  f32 fore_speed;
  f32 side_speed;
  f32 move_weight;
  vec3 move_dir;
  f32 gait_phase;
  f32 flow_clock;
  f32 sway_spring1;
  f32 sway_spring2;
  f32 sway_spring3;
  f32 aim_pitch_offset;
  f32 aim_yaw_offset;
  f32 flight_lean;
  f32 flight_tilt;  // spare: the value is camera.arm_pitch_offset
  f32 hangar_look;  // spare: the value is modes.hangar_orbit
  f32 homecoming_pose;  // spare: the value is results.result_pose[2]
  f32 pose_bias;  // spare: the value is results.result_pose[3]
  u32 threat_near;
};

// Foot contacts and turning in place.
struct KsPilotStance {
  FootState feet[2];
  f32 torso_twist;
  u32 turn_stepping;
  u32 step_count;
  u32 step_side;
  f32 step_sway;
  vec3 foot_point;
  f32 foot_side;
  f32 foot_impact;
};

// Kick slash.
struct KsKickSlash {
  u32 kick_slash_tick;
  vec3 kick_slash_dir;
  u32 kick_slash_flags;
  f32 kick_slash_skew;
  f32 kick_slash_turn;
};

// Sword, swing and slash state.
struct KsSword {
  u32 sword_drawn;
  u32 slash_tick;
  f32 swing_phase;
  u32 second_swing;
  u32 dash_slash;
  f32 slash_follow;
  u32 third_swing_tick;
  u32 still_slash_tick;  // spare: the value is weapons.prompt_slash_tick
  u32 still_kind;  // spare: the value is weapons.prompt_state
  u32 slash_end_tick;
  quat slash_end_rot;
  vec3 slash_end_offset;
  u32 piston_tick;
  u32 piston_recoil;
  vec3 piston_dir;
  u32 reversal_tick;
  u32 reversal_slash_tick;
  u32 redirect_tick;  // spare: the value is shared.prompt_tick
  vec3 redirect_dir;  // spare: the value is shared.prompt_direction
  u32 lunge_tick;
  u32 blade_history_count;
  SlashArcEntry blade_history[12];
};

// Gun and aim.
struct KsGunAim {
  f32 gun_ready;
  f32 gun_raise;
  f32 shot_kick_time;
  u32 sunbreak_tick;  // spare: the value is shared.sunbreak_toggle_tick
  u32 sunbreak_armed;  // spare: the value is shared.sunbreak_selected
  vec3 aim_dir;
  vec3 aim_point;
  u32 lock_active;  // spare: the value is blade_specials.lunge_candidate
  vec3 lock_point;  // spare: the value is shared.lunge_target
  u32 has_aim_target;
  vec3 aim_target_point;
};

// Hits taken by the pilot frame.
struct KsPilotHit {
  u32 hit_tick;
  f32 hit_strength;
  vec3 hit_dir;
  u32 flinch_level;  // spare: the value is module_levels[MODULE_DAMPERS]
};

// Regent duel blade events.
struct KsDuelBlade {
  u32 duel_event;  // spare: the value is stillwater.reaction_kind
  u32 duel_event_tick;  // spare: the value is stillwater.reaction_tick
  vec3 clash_point;  // spare: the value is stillwater.reaction_point
};

// Impacts and the weapon-kill chain.
struct KsImpacts {
  f32 impact_strength;  // spare: the value is damage.hit_stop_strength
  f32 impact_pulse;
  u32 kill_chain;
  u32 kill_chain_until;
};

// Pilot update: the live-step flag, the gate slab cue point.
struct KsPilotUpdate {
  u32 pilot_stepped;
  vec3 gate_cue_point;
};

// Pilot locomotion: movement states, timers and the pose inputs not kept above. The pose
// layer reads the dash timer as thrust_level and the settled-in-the-air weight as air_weight;
// locomotion keeps both.
struct KsLocomotion {
  f32 dash_timer;
  f32 air_time;
  u32 grounded;
  u32 jump_active;
  u32 jump_slash_queued;
  u32 jump_tick;
  u32 kick_buffer_until;
  vec3 touchdown_point;
  f32 stomp_fall_weight;
  f32 dash_buffer;
  u32 dash_chained;
  u32 dash_chain_tick;
  f32 thruster_cooldown;
  u32 boost_exhausted;
  vec3 move_velocity;
  f32 turn_rate;
  vec3 previous_pos;
  u32 previous_pos_tick;
  f32 touchdown_dust;
  vec3 skid_dir;
  f32 busy_weight;
  u32 action_events;
  f32 sway_velocity1;
  f32 sway_velocity2;
  f32 sway_velocity3;
};

// Pilot camera, look and aim.
struct KsPilotCamera {
  f32 manual_look_timer;
  f32 intro_camera_weight;
  f32 arm_yaw_offset;
  f32 arm_pitch_offset;
  vec3 camera_eye;
  vec3 camera_look;
  f32 camera_near_fade;
  f32 ground_assist_weight;
  vec3 aim_ray_end;
  vec3 muzzle_point;
};

// Read by the pilot steps, written by the weapons, damage, duel and boss steps.
struct KsPilotShared {
  u32 overheated;
  f32 heat_hold;
  f32 slash_buffer;
  f32 vent_timer;
  f32 invulnerable_time;
  u32 lunge_active;
  vec3 lunge_start;
  vec3 lunge_dir;
  f32 lunge_distance;
  vec3 lunge_target;
  u32 sword_toggle_tick;
  u32 sunbreak_toggle_tick;
  u32 sunbreak_selected;
  f32 gun_flash;
  f32 sunbreak_flash;
  f32 threat_meter;
  f32 boss_hull;
  u32 prompt_tick;
  vec3 prompt_direction;
};

// Hangar overlays opened by the mode flow; input mapping reads them.
struct KsOverlays {
  u32 directives_open;
  u32 raid_briefing_open;
  u32 gauntlet_board_open;
  u32 mech_bay_open;
  KsGauntlet gauntlet;
};

// City collision and yard gates: the pilot's knockback velocity (m/s, written by the damage
// code, decayed by the city move), the last gate hit and the centre of the last breached gate.
struct KsYardContact {
  vec3 pilot_knockback;
  u32 gate_hit_tick;
  vec3 gate_hit_point;
  vec3 gate_breach_point;
};

// Encounter tick, hunter pass, damage, kills, hunter attacks, hive director and weapons step.
struct KsEncounter {
  u32 live_hunters;
  u32 front_repair_used;
  f32 break_flash;
  f32 earliest_strike_phase;
  vec3 strike_warn_point;
  u32 next_dive_tick;
  u32 kill_relief_slash;
  vec3 strike_end_point;
};

// Strike announcement, dive and wing-flap cues.
struct KsStrikeCues {
  vec3 strike_position;
  u32 strike_flags;
  u32 strike_tick;
  u32 strike_side;
  u32 dive_strike_tick;
  vec3 dive_strike_target;
  vec3 dive_strike_from;
  u32 flier_cue_flags;
  vec3 dive_begin_point;
  vec3 dive_warn_point;
  vec3 flap_point;
  u32 flap_tick;
};

// Bile in flight and its cues.
struct KsBile {
  u32 glob_count;
  BileShot bile_shots[6];
  u32 glob_events;
  vec3 spit_point;
  f32 glob_warning;
  vec3 spit_warning_point;
  u32 bolt_hits;
};

// Damage and hit-stop.
struct KsDamage {
  u32 last_damage_tick;
  vec3 last_hit_point;
  u32 last_hit_tick;
  f32 hit_stop_strength;
  f32 hit_stop_side;
  u32 last_boss_damage_tick;
  u32 boss_event_kind;
  f32 ward_points;
  u32 ward_regen_delay;
  u32 ward_hit_tick;
  u32 ward_absorbed;
  u32 ward_bits;
  f32 armor_block_cooldown;
};

// Kills, rewards and results.
struct KsKillResults {
  u32 last_kill_tick;
  u32 multi_kill_count;
  vec3 kill_focus_point;
  u32 run_research;
  u32 research_carry;
  u32 minor_kills;
  u32 rank_up_tick;
  u32 backlash_clear_tick;
  u32 result_flags;
  u32 mires_charging;
  u32 readout_kind;
  u32 readout_facing;
  f32 readout_fill;
  f32 readout_health;
  f32 guard_call_time;
  vec3 guard_call_point;
  u32 gauntlet_leg;
  u32 gauntlet_state;
  u32 gauntlet_leg_count;
  u32 gauntlet_leg_ticks[3];
  f32 gauntlet_leg_card;  // opacity of the leg's title card: 1 at a leg start, fading to 0
  // The four pose inputs of the frame's result pose (Gauntlet result, homecoming).
  f32 result_pose[4];
  u32 talon_cuts;
  u32 talon_end_tick;
  u32 next_flight_tick;
};

// Survival scoring read by the kill pass.
struct KsSurvivalScore {
  u32 round;
  u32 score;
  u32 streak_score;
  u32 weapon_rank;
  u32 pack_pending;
  u32 style_rank;
  u32 survival_manual;
  u32 champion_kills;
  u32 champion_kill_seen;
  u32 shard_count;
  XpShard shards[64];
  KsSurvival survival;
};

// Hive director.
struct KsHive {
  u32 spawn_serial;
  u32 escorts_spawned;
  f32 queen_timer;
  u32 queen_spawns;
  vec3 call_point;
  u32 champion_arrive_tick;
  u32 champion_break_tick;
  vec3 champion_point;
  u32 backlash_wave_tick;
  u32 rift_count;
};

// Weapons step.
struct KsWeaponsStep {
  u32 redline_vent_tick;
  f32 overdrive_charge;
  u32 overdrive_ticks;
  u32 overdrive_events;
  u32 ward_restore_tick;
  f32 gun_cooldown;
  f32 gun_charge;
  u32 shot_fired;
  f32 sunbreak_cooldown;
  u32 sunbreak_shots;
  u32 sunbreak_shot_tick;
  u32 reversal_armed;
  u32 sword_slash_count;
  f32 blade_weight;
  f32 lunge_weight;
  u32 style_actions;
  u32 style_until;
  u32 hit_chain;
  u32 hit_chain_until;
  u32 hit_streak;
  u32 hit_streak_tick;
  f32 blast_flash;
  u32 shell_live;
  u32 counter_tick;
  u32 prompt_slash_tick;
  u32 prompt_state;
  f32 chamber_clock;
};

// Gun bullets, shot log, the Kinetic Cannon's shell, the blade cut and the kick-slash shock.
struct KsShots {
  u32 bullet_count;
  GunBullet bullets[8];
  u32 streak_index;
  u32 streak_heavy;
  u32 kick_hit_tick;
  u32 shot_log_count;
  ShotLogEntry shot_log[16];
  u32 shot_serial;
  vec3 shell_position;
  vec3 shell_target;
  i32 shell_boss_slot;
  BladeCut cut;
  vec3 shock_centre;
  u32 shock_start_tick;
  u32 shock_fired_tick;
  u32 shock_chain_kills;
  u32 shock_kills;
};

// Ecology pressure: the tick of the next check.
struct KsEcology {
  u32 ecology_tick;
};

// Mode starts and the mode flow: the hangar's Sunbreak switch and view, the drawn sword, the
// pending Regent stage, the route screen, the result screens and the timed refit module.
struct KsModeFlow {
  u32 sunbreak_equipped;
  u32 sound_events;
  u32 regent_campaign;
  f32 sword_out;
  vec3 camera_forward;
  f32 camera_turn[2];
  f32 hangar_clock;
  f32 hangar_orbit;
  f32 view_yaw;
  f32 bay_blend;
  u32 route_extract;
  f32 route_clock;
  f32 route_view_clock;
  f32 route_turntable;
  u32 debrief_skipped;
  u32 alternates_shown;
  u32 survival_seed;
  u32 homecoming_result;
  u32 homecoming_ticks;
  u32 raid_result_ticks;
  vec3 raid_lift_point;
  u32 raid_wave;
  f32 lift_weight;
  u32 timed_module_count;
  u32 timed_module_tick;
  u32 timed_module_length;
  KsRaid raid;
};

// Progression: the last sortie's research, the field refit's offers and the final-boss marks.
struct KsProgress {
  u32 research_gain;
  u32 frame_offers[3];
  u32 wheel_offers[3];
  u32 offer_count;
  u32 offers_complete;
  u32 menu_events;
  u32 refit_tick;
  u32 refit_clock;
  u32 offer_cursor;
  u32 regent_first_clear;
  u32 new_directive_mark;
};

// The Survival best score beside the profile.
struct KsSurvivalBest {
  u32 survival_best;
  u32 survival_best_loaded;
  u32 survival_best_unavailable;
  u32 survival_new_best;
};

// Read by the sound director, the soundtrack and the radio; kept by the modes, the bosses and
// the encounter (0 until their modules keep them). Module words are one-frame words.
struct KsSoundCues {
  // Spare words keep the record's layout where a value moved to the field its writer keeps.
  u32 spare_a;
  // The sword lunges' blade contacts with their targets and the tick of the last, for the
  // shutdown summary.
  u32 lunge_hits;
  u32 boss_entrance_tick;
  u32 lunge_contact_tick;
  u32 spare_d;
  f32 attack_alarm_time;
  u32 spare_g;
  u32 hunter_call_tick;
  u32 convoys_launched;
  u32 convoys_cleared;
  u32 convoy_clear_tick;
  u32 spare_b;
  u32 spare_h;
  u32 radio_hold;
  u32 spare_i;
  u32 spare_j;
  u32 raid_answer;
  u32 spare_k;
  u32 hatch_open;
  u32 threat_level;
  u32 spare_l;
  u32 lock_state;
  u32 spare_m;
  u32 spare_c;
  u32 spare_n;
  u32 forge_word;
  u32 flash_word;
  u32 chassis_motions;
  u32 pursuit_word;
  u32 mire_word;
  u32 hive_word;
  u32 backlash_word;
  // The Backlash audit record's lost value (w6 of its audit log record).
  u32 backlash_lost;
};

// Blade specials: reversals, the sword lunge, bile bolts cut back and the acid pools.
struct KsBladeSpecials {
  u32 reversal_count;
  vec3 reversal_point;
  vec3 reversal_dir;
  u32 lunge_candidate;
  u32 lunge_target_index;
  u32 lunge_target_id;
  u32 lunge_events;
  u32 lunge_count;
  vec3 burst_point;
  vec3 cut_point;
  u32 bolt_cut_tick;
  u32 bolt_hit_tick;
  u32 bolt_cuts;
  vec3 acid_pools[6];
  u32 acid_pool_ticks[6];
  u32 acid_pool_next;
};

// Style meter.
struct KsStyle {
  u32 style_tick;
  u32 style_max_count;
};

// Sunbreak beam of the last shot.
struct KsSunbreakBeam {
  vec3 sunbreak_origin;
  vec3 sunbreak_dir;
  u32 sunbreak_point_count;
  vec3 sunbreak_points[13];
};

// Support weapons: the Storm Core arc, the drones and the missile salvo.
struct KsSupport {
  u32 storm_arc_counter;
  vec3 storm_arc_from;
  vec3 storm_arc_to;
  f32 storm_arc_flash;
  u32 drones_off;
  u32 drones_low;
  u32 drone_clock;
  SupportDrone drones[4];
  u32 salvo_events;
  u32 salvo_tick;
  u32 salvo_size;
  u32 salvo_left;
  u32 next_missile_tick;
  u32 missile_reload;
  u32 salvo_refused_until;
  u32 missiles_launched;
  u32 missile_hits;
  f32 last_missile_side;
  Missile missiles[9];
};

// The fronts and their bosses: storm-front lightning, the hive front's rifts and breaches,
// the Vazer Ovovezaru's flight and body, the Brood Empress's chamber glow.
struct KsFronts {
  FrontStrike front_strike;
  vec3 rifts[6];
  vec3 breach_a;
  vec3 breach_b;
  u32 breach_state;
  u32 breach_a_rift;
  u32 breach_b_rift;
  u32 sealed_tick;
  u32 volley_tick;
  f32 storm_path;
  f32 storm_dive;
  f32 storm_rage;
  StormPart storm_parts[5];
  f32 chamber_glow[4];
};

// The Regent duel: the Regent's rig, the wardens' pacing, the events the effects read, the
// copy of the attacking fighter's rig and the ring of hazard points.
struct KsDuel {
  RegentRig regent_rig;
  u32 regent_slash_id;  // the slash that last touched the Regent
  u32 warden_busy_until;
  u32 duel_events;
  vec3 duel_event_point;
  u32 duel_event_warden;
  u32 wardens_ready;
  RegentRig attacker_rig;
  vec3 hazard_points[6];
  u32 hazard_ticks[6];
  u32 hazard_count;
};

// Stillwater: the prompt's use, the last reaction, blocks and parries.
struct KsStillwater {
  u32 prompt_used_tick;
  u32 learned_tick;
  vec3 prompt_point;
  vec3 reaction_point;
  u32 reaction_tick;
  u32 reaction_kind;
  u32 reaction_warden;
  u32 blocks;
  u32 parries;
  u32 parry_tick;
  u32 parry_slash_tick;
  vec3 parry_point;
  vec3 parry_heading;
};

// The campaign convoys and the recovery cache.
struct KsCampaign {
  KsConvoy convoy;
  KsRecoveryCache cache;
  KsDirectiveBoard directive_board;
};

// The homecoming debrief's two overlay fades.
struct KsDebrief {
  f32 home_fade_a;
  f32 home_fade_b;
};


// ---------------------------------------------------------------------------------------
// KsEnemy: one hunter (component "KsEnemy"). 1000 bytes.

// The last hit taken, kept at the head of the record by the damage code.
struct EnemyHit {
  vec3 position;
  vec3 direction;
  f32 strength;
  f32 side_share;
  u32 tick;
  u32 kind;  // 0 bleeds only, 1 light, 2 heavy
};

struct KsEnemy {
  EnemyHit hit;
  // Smoothed speed, speed weight and stride or wing cycle.
  f32 ground_speed;
  f32 run_weight;
  f32 stride_phase;
  // A warden's rig lives here (rig_variant ≠ 0).
  u8 rig[436];

  u32 rig_variant;
  vec3 position;
  vec3 target_point;
  vec3 spawn_point;
  f32 hit_points;
  f32 yaw;
  f32 windup;
  f32 attack_time;
  f32 hold;
  f32 age;
  f32 cycle_phase;
  f32 brace;
  // A flier's z velocity at the start of its dive; a champion's damage taken by its front armour.
  union {
    f32 dive_vel_z;
    f32 armour_damage;
  };
  f32 guard_time;
  f32 call_time;
  f32 dive_vel_x;
  vec3 velocity;
  vec3 smooth_velocity;
  vec3 knockback;
  f32 lean_forward;
  f32 lean_turn;
  vec3 lunge;
  vec3 push;
  vec3 bile_target2;
  u32 bile_double;
  u32 route_waypoint;
  u32 route_replan_tick;
  u32 runner;
  u32 champion_marked;
  f32 bank;
  f32 alarm;
  u32 escort_mark_b;
  u32 escort_mark_a;
  u32 kind;
  u32 slot;
  u32 variant;
  u32 action_cycle;
  u16 in_action;
  u16 minor;  // a minor hunter: every second kill of one pays
  u32 strike_now;

  // Gait state kept by the gait steps.
  f32 body_phase;
  f32 move_weight;
  vec3 smoothed_step;
  u32 foot_count;
  HunterFoot feet[6];
  f32 footfall;
  // Written by the damage code.
  u32 stagger_tick;
  i16 kill_type;
  i16 hit_level;
  u32 kick_id;
  // Written by the hunter pass: the swing (its start tick) that last cut this hunter.
  u32 slash_id;
};

// ---------------------------------------------------------------------------------------
// KsCity: the city layout.

struct CityWaypoint {
  f32 x, y, z;
  f32 cost;
  u32 done;
  u32 link_count;
  u8 links[256];
};

struct YardGate {
  u32 hits;
  u32 breached_tick;
  vec3 push_dir;
};

struct KsCity {
  u32 waypoint_count;
  CityWaypoint waypoints[256];
  u32 route_gate_mask;
  u32 route_tick;
  vec3 route_goal;
  vec3 route_goal_free;
  // Blocks are engine colliders (always boxes here), so the engine's ray query tests them.
  u32 block_count;
  Collider blocks[64];
  u32 overhead_count;
  Collider overhead[24];
  u32 gate_first;
  u32 gate_count;
  YardGate gates[6];
};

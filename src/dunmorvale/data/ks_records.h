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

// The game's plain records that every area reads: the groups of the run that lower areas read
// and the hunter component KsEnemy (written by the hunters, its parts by the areas that compute
// them), with their member order fixed here once. The run record
// itself is composed by the frame driver (game/ks_run.h); each further group is declared by the
// area that owns it.
#pragma once

#include <stddef.h>

#include "dunmorvale/data/hunter_parts.h"
#include "dunmorvale/data/kinds.h"
#include "dunmorvale/data/pose_types.h"
#include "dunmorvale/data/run_events.h"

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
  HunterRoute route;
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

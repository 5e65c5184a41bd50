// The run groups the weapons own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Two points of the slash arc history: the blade tip and the point at 0.77 of the length.
struct SlashArcEntry {
  vec3 tip;
  vec3 inner;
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

// Regent duel blade events.
struct KsDuelBlade {
  u32 duel_event;  // spare: the value is stillwater.reaction_kind
  u32 duel_event_tick;  // spare: the value is stillwater.reaction_tick
  vec3 clash_point;  // spare: the value is stillwater.reaction_point
};

// Gun bullets, shot log, the Kinetic Cannon's shell, the blade cut and the kick-slash shock.
struct KsShots {
  u32 bullet_count;
  GunBullet bullets[8];
  u32 streak_index;
  u32 streak_heavy;
  u32 kick_hit_tick;
  u32 kill_relief_slash;  // the slash whose kill last cooled the frame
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

// The weapons' state the pilot steps read: the heat hold and vent, the buffered slash, the
// lock-on lunge, the sword's and the Sunbreak's toggles and selection, the gun and Sunbreak
// flashes, and the parry prompt a blade hit on a fighter opened (the driver applies it from the
// stillwater step's result). The pilot ends a lunge and holds the heat through weapons_marks.h.
struct KsPilotShared {
  f32 heat_hold;
  f32 slash_buffer;
  f32 vent_timer;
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
  u32 prompt_tick;
  vec3 prompt_direction;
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

// The weapons step: the vent, the ward's return, the gun, the Sunbreak, the sword's reversal,
// slashes and blend weights, the bullet hit chain and streak, the shell and the prompt slash.
struct KsWeaponsStep {
  u32 redline_vent_tick;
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
  u32 hit_chain;
  u32 hit_chain_until;
  u32 hit_streak;
  u32 hit_streak_tick;
  f32 blast_flash;
  u32 shell_live;
  u32 counter_tick;
  u32 prompt_slash_tick;
  u32 prompt_state;
};

// The presses and holds of the tick's controls that the weapons' and the pilot's steps take
// (clear, so that no later step of the tick takes them again) or raise for a later step.
enum TickPress : u32 {
  PRESS_DASH = 1u << 0,
  PRESS_KICK = 1u << 1,
  PRESS_LIFT = 1u << 2,
  PRESS_SLASH = 1u << 3,
  HOLD_DASH = 1u << 4,
  HOLD_LIFT = 1u << 5,
  PRESS_DRAW_SWORD = 1u << 6,
  PRESS_SWAP_GUN = 1u << 7,
  PRESS_DRONES = 1u << 8,
  PRESS_SALVO = 1u << 9,
  HOLD_FIRE = 1u << 10,
  PRESS_OVERDRIVE = 1u << 11,
  PRESS_VENT = 1u << 12,
};

// What a step hands back for its caller to write into the controls once it returns: the presses
// it took (now 0) and the ones it raised (now 1). A press is in one of the two at most: the
// step's last take or raise of it counts.
struct PressHandback {
  u32 taken;
  u32 raised;
};

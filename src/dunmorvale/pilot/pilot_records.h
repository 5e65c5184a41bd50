// The run groups the pilot own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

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

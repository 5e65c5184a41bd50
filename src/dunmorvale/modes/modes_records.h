// The run groups the modes own: the driver composes them into the run record, and
// every other area reads them only as the driver hands them over.
#pragma once

#include "dunmorvale/data/ks_records.h"

// Hangar overlays opened by the mode flow; input mapping reads them.
struct KsOverlays {
  u32 directives_open;
  u32 raid_briefing_open;
  u32 gauntlet_board_open;
  u32 mech_bay_open;
  KsGauntlet gauntlet;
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

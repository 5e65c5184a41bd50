// The run groups the modes own and the records they are made of (the Gauntlet, Survival, the
// raid, the convoys, the directives board and the recovery cache, with the directive bits): the
// driver composes the groups into the run record, and every other area reads them only as the
// driver hands them over.
#pragma once

#include "dunmorvale/data/fight_lists.h"
#include "dunmorvale/data/ks_records.h"

// A hunter one of the modes' waves places in a free slot of the encounter list: the slot's index
// in the list and what the hunter starts with (the rest of its record starts at zero).
struct HunterSpawn {
  u32 index;
  u32 kind;
  vec3 position;  // also its spawn point
  f32 yaw;
  u32 variant;    // its spawn serial
  u32 runner;
  u32 champion_marked;
  f32 hit_points;
  f32 attack_time;
};

// What one step of the modes' waves does to the hunters of the encounter list, for the hunters to
// apply once the step is done: the hunters it places, the first `withdrawn` slots it takes back
// when a Talon flight cannot come whole (their hit points -1000), and the stragglers it sends away
// (their records cleared). The step reads a placed hunter as already there.
struct HunterSpawns {
  u32 count;
  HunterSpawn spawns[KS_LIST_HUNTERS];
  u32 withdrawn;
  u32 cleared_count;
  u32 cleared[KS_LIST_HUNTERS];
};

// A supply cache dropped at a kill, and what its pickup gave.
struct KsRecoveryCache {
  vec3 cache_pos;
  u32 cache_tick;  // tick of the drop; 0: no cache
  u32 pickup_tick;
  u32 cache_stage;  // boss kind at the drop
  u32 gave_hull;
  u32 gave_boost;
  u32 gave_reload;
  u32 picked_up;
};

struct KsConvoy {
  u32 launched;     // convoys launched this run; the current convoy's number
  u32 cleared;      // convoys cleared
  u32 launch_tick;  // tick at which the current convoy launched
  u32 clear_tick;   // tick of the last clear
  f32 lift;         // escort lift height the vehicles rise towards (m)
};

// The pose the scene draws a vehicle with: position, rotation (x, y, z, w), three zeros.
struct ConvoyVehiclePose {
  f32 position[3];
  f32 rotation[4];
  f32 zero[3];
};

#define KS_CONVOY_ROAD_Z -121.0f
#define KS_CONVOY_MAX 5u

// The directive bits of the profile's directive_set.
#define KS_DIRECTIVE_NIGHTFALL 1u
#define KS_DIRECTIVE_ENCIRCLEMENT 2u
#define KS_DIRECTIVE_REDLINE 4u

// The board's state beside the run's directives_open flag.
struct KsDirectiveBoard {
  u32 card_cursor;  // highlighted card 0..2
  u32 preview_set;  // set shown on the board (0..7)
  f32 board_time;   // seconds the board has been open
  f32 flash;        // highlight flash left after a change (s)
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
// Sunbreak selection of a rematch are the mode flow's raid_lift_point, raid_result_ticks and raid_wave.
// What a mode's wave spawns within: the weight sum and the champion and guard counts of the hive's
// census, handed in by the driver. Each spawn adds its hunter, a recycled straggler takes its
// weight back.
struct WaveBudget {
  u32 weight;
  u32 champions;
  u32 guards;
};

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

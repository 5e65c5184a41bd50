// The campaign's convoys: four vehicles at a time on the elevated road along z = -121, lifted
// towards an escorting pilot, five convoys at most per sortie.
#pragma once

#include "dunmorvale/modes/modes_records.h"

#include "dunmorvale/data/ks_math.h"
#include "base/base.h"

// What the vehicles' poses read: the clock and the escorting pilot.
struct ConvoyEscort {
  u32 tick;
  f32 mission_time;
  vec3 pilot_position;
  f32 climb_speed;  // the pilot's vertical velocity, m/s
};

// What the convoy step reads besides the escort.
struct ConvoyStepReads {
  ConvoyEscort escort;
  u32 mode;
  u32 boss_kind;
  u32 screen;
  u32 stress;
  u32 kills;
  u32 completed;  // profile.completed: a finished campaign gets no hull patch
  f32 max_hull;
};

// What the sound director hears of the convoys once a step has run: the counts and the last clear.
struct ConvoyCues {
  u32 set;  // 0: the step stood aside (no campaign sortie, or past its start), the words stay
  u32 launched;
  u32 cleared;
  u32 clear_tick;
};

// Once per tick from the encounter tick while the hull is above 0. A clear patches the hull and
// raises the run's event bits; the caller hands the convoy words it returns to the sound director.
ConvoyCues convoy_step(KsConvoy* convoy, f32* hull, u32* run_events, const ConvoyStepReads& in);
// Route coordinate (m along x) of vehicle n (0..3) of the current convoy.
f32 convoy_progress(const KsConvoy& convoy, u32 tick, u32 vehicle);
// The lift height the pilot's position and climb offer now.
f32 convoy_escort_lift(vec3 pilot_position, f32 climb_speed);
void convoy_vehicle_pose(ConvoyVehiclePose* out, const KsConvoy& convoy, const ConvoyEscort& escort, u32 vehicle);


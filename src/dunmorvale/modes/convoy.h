// The campaign's convoys: four vehicles at a time on the elevated road along z = -121, lifted
// towards an escorting pilot, five convoys at most per sortie.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "base/base.h"

struct KsRun;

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

// Once per tick from the encounter tick while the hull is above 0.
void convoy_step(KsRun* run);
// Route coordinate (m along x) of vehicle n (0..3) of the current convoy.
f32 convoy_progress(const KsRun* run, u32 vehicle);
// The lift height the pilot's position and climb offer now.
f32 convoy_escort_lift(const KsRun* run);
void convoy_vehicle_pose(ConvoyVehiclePose* out, const KsRun* run, u32 vehicle);

// The campaign's convoys: four vehicles at a time on the elevated road along z = -121, lifted
// towards an escorting pilot, five convoys at most per sortie.
#pragma once

#include "dunmorvale/data/mode_records.h"

#include "dunmorvale/data/ks_math.h"
#include "base/base.h"

struct KsRun;

// Once per tick from the encounter tick while the hull is above 0.
void convoy_step(KsRun* run);
// Route coordinate (m along x) of vehicle n (0..3) of the current convoy.
f32 convoy_progress(const KsRun* run, u32 vehicle);
// The lift height the pilot's position and climb offer now.
f32 convoy_escort_lift(const KsRun* run);
void convoy_vehicle_pose(ConvoyVehiclePose* out, const KsRun* run, u32 vehicle);


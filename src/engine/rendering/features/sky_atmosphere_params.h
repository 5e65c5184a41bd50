// The physically based atmosphere's parameters.
#pragma once

#include "base/base.h"

// The physically based atmosphere: lengths in kilometres, coefficients per kilometre, angles in
// radians (features/sky_atmosphere.h fills the Earth-like defaults).
struct SkyAtmosphereParams {
  f32 bottom_radius_km, top_radius_km;
  f32 rayleigh_scattering[3];
  f32 rayleigh_scale_height_km;
  f32 mie_scattering[3];
  f32 mie_absorption[3];
  f32 mie_scale_height_km;
  f32 mie_phase_g;
  f32 ozone_absorption[3];
  f32 ozone_center_km;
  f32 ozone_width_km;
  f32 ground_albedo[3];
  f32 multi_scattering_factor;
  f32 sun_angular_diameter;
};
static_assert(sizeof(SkyAtmosphereParams) == 96, "atmosphere params are 96 bytes");

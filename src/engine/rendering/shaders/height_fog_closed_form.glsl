// The height fog's closed form, shared by the froxel march, the sprites' fog and the lit programs'
// fog where no froxel volume covers the view: constant density below the base height, falling
// off exponentially above it.

// Extinction integrated along a ray of length `dist` from height y0 whose unit direction has the
// vertical component v.
float qn_fog_optical_depth(float density, float base, float falloff, float y0, float v, float dist) {
  float y_low = min(y0 + v * dist, y0);
  float av = abs(v);
  float below = 0.0;
  if (base > y_low) below = av >= 0.000001 ? clamp((base - y_low) / av, 0.0, dist) : dist;
  float rest = dist - below;
  float k = falloff * av * rest;
  float g = k >= 0.001 ? (1.0 - exp(-k)) / k : 1.0 - (0.5 - k / 6.0) * k;
  return density * (below + exp(-falloff * max(y_low - base, 0.0)) * rest * g);
}

// The scattering phase (Henyey-Greenstein) of the fog's anisotropy.
float qn_fog_phase(float anisotropy, float cos_theta) {
  float g = clamp(anisotropy, -0.99, 0.99);
  float denom = 1.0 + g * g - 2.0 * g * cos_theta;
  return (1.0 - g * g) / (4.0 * 3.14159265 * denom * sqrt(denom));
}

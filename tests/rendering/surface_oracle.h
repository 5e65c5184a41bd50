// The lit surface's answer to light, written out in double precision for the tests' expected
// values: a base colour split by metalness into a diffuse colour and a head-on reflectance
// (4 % for a dielectric), a GGX specular lobe with height-correlated Smith visibility and
// Schlick's Fresnel, in units where a white matte surface gives N·L. The mirrored light's share is
// integrated numerically over the hemisphere.
#pragma once

#include <math.h>

#include <algorithm>
#include <array>

namespace surface_oracle {

using v3 = std::array<double, 3>;

inline double dot(const v3& a, const v3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline v3 unit(const v3& a) {
  const double l = sqrt(dot(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

struct Surface {
  v3 diffuse, f0;
  double alpha;
};

// Roughness has the lit program's floor of 0.05.
inline Surface surface(const v3& base, double metallic, double roughness) {
  Surface s;
  const double r = std::clamp(roughness, 0.05, 1.0);
  for (int k = 0; k < 3; k++) {
    s.diffuse[k] = base[k] * (1 - metallic);
    s.f0[k] = 0.04 * (1 - metallic) + base[k] * metallic;
  }
  s.alpha = r * r;
  return s;
}

// The specular lobe alone for unit n, v (surface to eye) and l (surface to light), without N·L.
inline v3 specular(const Surface& s, const v3& n, const v3& v, const v3& l) {
  const double nl = dot(n, l), nv = std::max(dot(n, v), 1e-4);
  if (nl <= 0) return {0, 0, 0};
  const v3 h = unit({l[0] + v[0], l[1] + v[1], l[2] + v[2]});
  const double nh = std::max(dot(n, h), 0.0), vh = std::max(dot(v, h), 0.0), a2 = s.alpha * s.alpha;
  const double d = nh * nh * (a2 - 1) + 1;
  const double distribution = a2 / (M_PI * d * d);
  const double visibility = 0.5 / (nl * sqrt(nv * nv * (1 - a2) + a2) + nv * sqrt(nl * nl * (1 - a2) + a2));
  v3 out;
  for (int k = 0; k < 3; k++) out[k] = distribution * visibility * (s.f0[k] + (1 - s.f0[k]) * pow(1 - vh, 5));
  return out;
}

// Diffuse colour × N·L plus π × the lobe × N·L: what a light of unit head-on irradiance gives.
inline v3 response(const Surface& s, const v3& n, const v3& v, const v3& l) {
  const double nl = dot(n, l);
  if (nl <= 0) return {0, 0, 0};
  const v3 lobe = specular(s, n, v, l);
  return {(s.diffuse[0] + M_PI * lobe[0]) * nl, (s.diffuse[1] + M_PI * lobe[1]) * nl,
          (s.diffuse[2] + M_PI * lobe[2]) * nl};
}

// The share of light arriving alike from every direction that the lobe sends towards v: the
// integral of lobe × N·L over the hemisphere about n = +z (midpoint rule in polar angles).
inline v3 mirrored_share(const Surface& s, double n_dot_v) {
  const v3 n = {0, 0, 1}, v = {sqrt(std::max(1 - n_dot_v * n_dot_v, 0.0)), 0, n_dot_v};
  const int rings = 512, steps = 256;
  v3 sum = {0, 0, 0};
  for (int i = 0; i < rings; i++) {
    const double theta = (i + 0.5) / rings * M_PI / 2, st = sin(theta);
    for (int j = 0; j < steps; j++) {
      const double phi = (j + 0.5) / steps * 2 * M_PI;
      const v3 l = {st * cos(phi), st * sin(phi), cos(theta)};
      const v3 f = specular(s, n, v, l);
      const double w = l[2] * st * (M_PI / 2 / rings) * (2 * M_PI / steps);
      for (int k = 0; k < 3; k++) sum[k] += f[k] * w;
    }
  }
  return sum;
}

}  // namespace surface_oracle

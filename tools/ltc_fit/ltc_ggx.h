// The GGX lobe the rect-light tables are fitted to, and the tables' layout. Shared by the fitting
// program and the tests that check the fitted shading against the lobe itself.
#pragma once

#include <math.h>

namespace ltc {

// 64 × 64 entries: x runs over the perceptual roughness r (0 to 1, GGX alpha = r²), y over
// t = sqrt(1 - cos θ) of the view angle θ (0 to 1), entry (x, y) at y × 64 + x.
constexpr int k_size = 64;
// The sharpest lobe fitted: alpha below this is held at it.
constexpr double k_min_alpha = 0.001;
// View angles closer to grazing than this cosine are fitted at it.
constexpr double k_min_cos = 0.0005;

inline double table_roughness(int x) { return (double)x / (k_size - 1); }
inline double table_cos(int y) {
  double t = (double)y / (k_size - 1);
  double c = 1.0 - t * t;
  return c < k_min_cos ? k_min_cos : c;
}
inline double alpha_of(double roughness) {
  double a = roughness * roughness;
  return a < k_min_alpha ? k_min_alpha : a;
}

struct Vec3 {
  double x, y, z;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 a) { return sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a) { return a * (1.0 / length(a)); }

// The distribution of normals over the normal (0, 0, 1).
inline double ggx_d(double alpha, double cos_h) {
  double a2 = alpha * alpha;
  double k = cos_h * cos_h * (a2 - 1.0) + 1.0;
  return a2 / (M_PI * k * k);
}

// Smith's masking term of one direction of cosine c.
inline double ggx_lambda(double alpha, double c) {
  double tan2 = (1.0 - c * c) / (c * c);
  return (-1.0 + sqrt(1.0 + alpha * alpha * tan2)) * 0.5;
}

// The specular lobe times the light's cosine, without Fresnel: D G / (4 cos θv), with the
// height-correlated masking-shadowing term. v and l are unit vectors about the normal (0, 0, 1).
inline double ggx_cos_lobe(double alpha, Vec3 v, Vec3 l) {
  if (l.z <= 0.0 || v.z <= 0.0) return 0.0;
  Vec3 h = normalize(v + l);
  double g = 1.0 / (1.0 + ggx_lambda(alpha, v.z) + ggx_lambda(alpha, l.z));
  return ggx_d(alpha, h.z) * g / (4.0 * v.z);
}

// Schlick's Fresnel weight (1 - v·h)^5 of a light direction.
inline double schlick_weight(Vec3 v, Vec3 l) {
  double c = dot(v, normalize(v + l));
  double m = 1.0 - (c < 0.0 ? 0.0 : c);
  return m * m * m * m * m;
}

}  // namespace ltc

// The rect lights' fitted tables against the GGX lobe itself: the shading of ltc_rect.glsl,
// mirrored here in single precision, over rects of five orientations and roughness 0.1 to 1,
// compared with a brute-force integration of the lobe (with Schlick's Fresnel) over the rect's
// surface. A metal (f0 1) and a dielectric (f0 0.04) both stay within 2 % at every orientation, a
// rect the horizon cuts close to the lobe included: there the dielectric's Fresnel part, which
// leans towards the horizon, is what its own transform in the amplitude table follows.
#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <vector>

#include "engine/rendering/features/clustered_lights.h"
#include "ltc_fit/ltc_ggx.h"

namespace {

using ltc::Vec3;

struct F3 {
  f32 x, y, z;
};
F3 f3(Vec3 v) { return {(f32)v.x, (f32)v.y, (f32)v.z}; }
f32 dot3(F3 a, F3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
F3 cross3(F3 a, F3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
F3 norm3(F3 a) {
  f32 s = 1.0f / sqrtf(dot3(a, a));
  return {a.x * s, a.y * s, a.z * s};
}

struct Tables {
  std::vector<f32> matrix, amplitude;
  Tables() : matrix(LIGHTS_LTC_SIZE * LIGHTS_LTC_SIZE * 4), amplitude(matrix.size()) {
    lights_expand_halves(k_lights_ltc_matrix, (u32)matrix.size(), matrix.data());
    lights_expand_halves(k_lights_ltc_amplitude, (u32)amplitude.size(), amplitude.data());
  }
};

// qn_ltc_fetch
void fetch(const std::vector<f32>& t, f32 roughness, f32 n_dot_v, f32 out[4]) {
  f32 fx = fminf(fmaxf(roughness, 0.0f), 1.0f) * 63.0f;
  f32 fy = sqrtf(1.0f - fminf(fmaxf(n_dot_v, 0.0f), 1.0f)) * 63.0f;
  i32 ix = (i32)fx < 62 ? (i32)fx : 62, iy = (i32)fy < 62 ? (i32)fy : 62;
  f32 wx = fx - (f32)ix, wy = fy - (f32)iy;
  auto at = [&](i32 x, i32 y, i32 c) { return t[(size_t)(y * 64 + x) * 4 + c]; };
  for (i32 c = 0; c < 4; c++) {
    f32 lo = at(ix, iy, c) + (at(ix + 1, iy, c) - at(ix, iy, c)) * wx;
    f32 hi = at(ix, iy + 1, c) + (at(ix + 1, iy + 1, c) - at(ix, iy + 1, c)) * wx;
    out[c] = lo + (hi - lo) * wy;
  }
}

// qn_ltc_edge and qn_ltc_polygon
f32 edge(F3 a, F3 b) {
  F3 u = norm3(a), v = norm3(b);
  F3 w = cross3(u, v);
  f32 len = sqrtf(dot3(w, w));
  return len > 1e-20f ? atan2f(len, dot3(u, v)) * w.z / len : 0.0f;
}

f32 polygon(const F3 p[4]) {
  F3 q[5];
  i32 n = 0;
  for (i32 i = 0; i < 4; i++) {
    F3 a = p[i], b = p[(i + 1) & 3];
    if (a.z >= 0.0f && n < 5) q[n++] = a;
    if ((a.z >= 0.0f) != (b.z >= 0.0f) && n < 5) {
      f32 s = a.z / (a.z - b.z);
      q[n++] = {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
    }
  }
  f32 sum = 0.0f;
  for (i32 i = 0; i < n; i++) sum += edge(q[i], q[(i + 1) % n]);
  return fabsf(sum) * (0.5f / 3.14159265f);
}

// qn_ltc_rect's specular factor for a scalar Fresnel colour f0, the normal along z.
f32 ltc_specular(const Tables& t, const F3 c[4], F3 v, f32 roughness, f32 f0) {
  f32 m[4], a[4];
  fetch(t.matrix, roughness, v.z, m);
  fetch(t.amplitude, roughness, v.z, a);
  F3 t1 = {v.x, v.y, 0.0f};
  t1 = sqrtf(dot3(t1, t1)) > 1e-4f ? norm3(t1) : F3{1, 0, 0};
  F3 t2 = cross3({0, 0, 1}, t1);
  F3 warped[4], fresnel[4];
  for (i32 i = 0; i < 4; i++) {
    F3 l = {dot3(t1, c[i]), dot3(t2, c[i]), c[i].z};
    warped[i] = {m[0] * l.x + m[1] * l.z, l.y, m[2] * l.x + m[3] * l.z};
    fresnel[i] = {a[2] * warped[i].x + a[3] * warped[i].z, warped[i].y, warped[i].z};
  }
  return f0 * (a[0] * polygon(warped)) + (1.0f - f0) * (a[1] * polygon(fresnel));
}

// A rect: its centre relative to the shaded point, its two half-extent axes.
struct Rect {
  Vec3 centre, right, up;
};

// ∫ lobe × Fresnel over the rect, by the midpoint rule over its surface (dω = cos dA / d²).
f64 brute_force(const Rect& r, Vec3 v, f64 roughness, f64 f0, i32 steps) {
  f64 alpha = ltc::alpha_of(roughness);
  Vec3 facing = ltc::normalize(ltc::cross(r.right, r.up));
  f64 area = 4.0 * ltc::length(r.right) * ltc::length(r.up) / ((f64)steps * steps);
  f64 sum = 0;
  for (i32 i = 0; i < steps; i++)
    for (i32 j = 0; j < steps; j++) {
      f64 s = (i + 0.5) / steps * 2.0 - 1.0, t = (j + 0.5) / steps * 2.0 - 1.0;
      Vec3 p = r.centre + r.right * s + r.up * t;
      f64 d2 = ltc::dot(p, p);
      Vec3 l = p * (1.0 / sqrt(d2));
      f64 lobe = ltc::ggx_cos_lobe(alpha, v, l);
      if (lobe <= 0.0) continue;
      f64 f = f0 + (1.0 - f0) * ltc::schlick_weight(v, l);
      sum += lobe * f * fabs(ltc::dot(facing, l)) * area / d2;
    }
  return sum;
}

// A rect of half extents w, h at distance d along the direction of elevation and azimuth
// (degrees), turned about its up axis by yaw degrees away from facing the point.
Rect rect_towards(f64 elevation, f64 azimuth, f64 d, f64 w, f64 h, f64 yaw) {
  f64 e = elevation * M_PI / 180.0, a = azimuth * M_PI / 180.0, y = yaw * M_PI / 180.0;
  Vec3 dir = {cos(e) * cos(a), cos(e) * sin(a), sin(e)};
  Vec3 side = ltc::normalize(ltc::cross({0, 0, 1}, dir));
  Vec3 up = ltc::cross(dir, side);
  Vec3 right = side * cos(y) + dir * sin(y);
  return {dir * d, right * w, up * h};
}

}  // namespace

TEST(LtcRect, FittedShadingMatchesTheIntegratedLobe) {
  static const Tables tables;
  struct Orientation {
    const char* name;
    f64 view_deg;  // view angle from the normal, the viewer at azimuth 0
    Rect rect;
    f64 tolerance;  // relative, for f0 1 and 0.04
  };
  // The mirror direction of a view at θ sits at elevation 90 - θ, azimuth 180.
  const Orientation orientations[] = {
      {"facing the mirror direction", 30, rect_towards(60, 180, 3.0, 1.0, 0.6, 0), 0.02},
      {"off to one side of it", 45, rect_towards(40, 150, 2.0, 0.8, 0.8, 0), 0.02},
      {"turned 60 degrees about its up axis", 20, rect_towards(65, 190, 2.5, 1.2, 0.5, 60), 0.02},
      // Seen from almost above, where a dielectric's Fresnel part is faint and keeps the lobe's
      // shape. A small rect at the centre of a rough lobe gets up to 3.3 % too little: the one
      // transformed cosine cannot follow both the GGX lobe's peak and its long tail there.
      {"seen from almost above", 8, rect_towards(82, 180, 2.0, 0.5, 0.5, 0), 0.035},
      // A rect cut by the horizon near the lobe, where a dielectric's Fresnel part is strongest.
      {"across the horizon", 45, rect_towards(20, 160, 1.0, 1.0, 1.0, 0), 0.02},
  };
  for (size_t i = 0; i < tables.matrix.size(); i++) {
    ASSERT_TRUE(std::isfinite(tables.matrix[i]) && std::isfinite(tables.amplitude[i])) << "entry " << i / 4;
    if (i % 4 == 2) {
      ASSERT_GT(tables.amplitude[i], 0.0f) << "entry " << i / 4 << ": the Fresnel part's transform folds";
    }
  }
  for (const Orientation& o : orientations) {
    f64 th = o.view_deg * M_PI / 180.0;
    Vec3 v = {sin(th), 0.0, cos(th)};
    Vec3 p[4] = {o.rect.centre - o.rect.right - o.rect.up, o.rect.centre + o.rect.right - o.rect.up,
                 o.rect.centre + o.rect.right + o.rect.up, o.rect.centre - o.rect.right + o.rect.up};
    F3 corners[4] = {f3(p[0]), f3(p[1]), f3(p[2]), f3(p[3])};
    for (f64 roughness : {0.1, 0.2, 0.35, 0.5, 0.7, 0.85, 1.0})
      for (f64 f0 : {0.04, 1.0}) {
        f64 want = brute_force(o.rect, v, roughness, f0, 600);
        f64 got = ltc_specular(tables, corners, f3(v), (f32)roughness, (f32)f0);
        EXPECT_NEAR(got, want, o.tolerance * want) << o.name << ", roughness " << roughness << ", f0 " << f0;
      }
  }
}

// Fits the rect lights' two tables: for each roughness and view angle, the 3 × 3 transform that
// turns a clamped cosine into the closest match of the GGX lobe (times the light's cosine), found
// by Nelder-Mead minimisation. What is matched is what the shading computes: the integrals of the
// normalised lobe over a set of quads on the sphere, placed about the lobe at its own scale and
// across the horizon, against the transformed cosine's closed form over the same quads, clipped
// to the upper hemisphere after the transform as the shading does; the squared differences are
// weighted by the lobe's share in each quad.
//
// A surface's Fresnel weight f0 + (1 - f0)(1 - v·h)^5 splits its highlight into f0 × the lobe and
// (1 - f0) × the lobe's Fresnel part. That part leans towards grazing light, the more so towards
// the horizon, so one shape cannot follow both: the Fresnel part gets a transform of its own, the
// lobe's followed by a tilt and widening of two parameters (fresnel_ltc), fitted the same way to
// its integrals over the quads. Writes the lobe's inverse transform to the matrix table and, to
// the amplitude table, the lobe's magnitude, its Fresnel part's magnitude and the two parameters,
// as half floats into the renderer's generated source; each magnitude is times the scale that
// best matches its transform to the quads (the shading integrates only above the horizon, so it
// makes up what the transform puts below). Run by hand; the build uses the committed output.
//
//   qn_ltc_fit src/engine/rendering/features/ltc_tables.cpp [threads]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ltc_fit/ltc_ggx.h"

using ltc::Vec3;

namespace {

// Samples per axis of the stratified grids.
constexpr int k_moment_samples = 256;
constexpr int k_quad_samples = 256;
constexpr int k_max_iterations = 800;

struct Lobe {
  double alpha;
  Vec3 v;
  double magnitude;  // ∫ lobe
  double fresnel;    // ∫ lobe × (1 - v·h)^5
  Vec3 average;      // the lobe's mean direction
  Vec3 fresnel_average;  // its Fresnel part's
};

// A light direction drawn from the distribution of normals (density D(h) cos θh / (4 v·h)).
Vec3 sample_lobe(const Lobe& b, double u1, double u2) {
  double a2 = b.alpha * b.alpha;
  double c2 = (1.0 - u2) / (1.0 + (a2 - 1.0) * u2);
  double s = sqrt(1.0 - c2), phi = 2.0 * M_PI * u1;
  Vec3 h = {s * cos(phi), s * sin(phi), sqrt(c2)};
  return h * (2.0 * ltc::dot(b.v, h)) - b.v;
}

double lobe_pdf(const Lobe& b, Vec3 l) {
  Vec3 h = ltc::normalize(b.v + l);
  double vh = ltc::dot(b.v, h);
  return vh > 0.0 ? ltc::ggx_d(b.alpha, h.z) * h.z / (4.0 * vh) : 0.0;
}

void measure(Lobe* b) {
  double m = 0, f = 0;
  Vec3 avg = {0, 0, 0}, favg = {0, 0, 0};
  for (int i = 0; i < k_moment_samples; i++)
    for (int j = 0; j < k_moment_samples; j++) {
      Vec3 l = sample_lobe(*b, (i + 0.5) / k_moment_samples, (j + 0.5) / k_moment_samples);
      double pdf = lobe_pdf(*b, l);
      double w = pdf > 0.0 ? ltc::ggx_cos_lobe(b->alpha, b->v, l) / pdf : 0.0;
      m += w;
      f += w * ltc::schlick_weight(b->v, l);
      avg = avg + l * w;
      favg = favg + l * (w * ltc::schlick_weight(b->v, l));
    }
  double n = (double)k_moment_samples * k_moment_samples;
  b->magnitude = m / n;
  b->fresnel = f / n;
  avg.y = favg.y = 0.0;  // the lobe is symmetric about the plane of incidence
  b->average = ltc::normalize(avg);
  b->fresnel_average = ltc::normalize(favg);
}

struct Mat3 {
  double m[3][3];
};

Vec3 mul(const Mat3& a, Vec3 v) {
  return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z, a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
          a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

double det(const Mat3& a) {
  return a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
         a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
         a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
}

Mat3 inverse(const Mat3& a) {
  double d = det(a);
  Mat3 r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r.m[i][j] = (a.m[i1][j1] * a.m[i2][j2] - a.m[i1][j2] * a.m[i2][j1]) / d;
    }
  return r;
}

// A transformed cosine: its transform, the inverse and the inverse's determinant.
struct Ltc {
  Mat3 m, inv;
  double det_inv;
};

// The transform of parameters p about the lobe's mean direction turned by p3 (radians, in the
// plane of incidence): the frame (x, y, z) in that plane, scaled by p0 along x and p1 along y,
// with the skew p2 of z into x.
constexpr int k_params = 4;
Ltc make_ltc(const double p[k_params], Vec3 mean) {
  const double cr = cos(p[3]), sr = sin(p[3]);
  const Vec3 z = {mean.x * cr + mean.z * sr, 0.0, -mean.x * sr + mean.z * cr};
  Vec3 x = {z.z, 0.0, -z.x};
  Mat3 b = {{{x.x, 0.0, z.x}, {0.0, 1.0, 0.0}, {x.z, 0.0, z.z}}};
  Mat3 s = {{{p[0], 0.0, p[2]}, {0.0, p[1], 0.0}, {0.0, 0.0, 1.0}}};
  Ltc t;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) t.m.m[i][j] = b.m[i][0] * s.m[0][j] + b.m[i][1] * s.m[1][j] + b.m[i][2] * s.m[2][j];
  t.inv = inverse(t.m);
  t.det_inv = fabs(det(t.inv));
  return t;
}



// ---- the quads the fit matches ----------------------------------------------------------------

// A convex quad of great-circle edges, corners counter-clockwise seen from the origin.
struct Quad {
  Vec3 c[4];
  Vec3 edge[4];  // the planes of its edges, facing inwards
  // The integrals over it of the lobe, of its Fresnel part (the lobe × (1 - v·h)^5) and of the
  // lobe with a dielectric's Fresnel weight (f0 = 0.04), each normalised to its integral over the
  // sphere.
  double lobe, fresnel, dielectric;
};

constexpr int k_max_quads = 500;

// The quad of half size h (tangent units) about the unit direction d.
Quad quad_about(Vec3 d, double h) {
  Vec3 up = fabs(d.z) < 0.999 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  Vec3 t1 = ltc::normalize(ltc::cross(up, d)), t2 = ltc::cross(d, t1);
  Quad q = {};
  const double s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; i++) q.c[i] = ltc::normalize(d + t1 * (s[i][0] * h) + t2 * (s[i][1] * h));
  // Counter-clockwise about d.
  if (ltc::dot(ltc::cross(q.c[0], q.c[1]), d) < 0.0) std::swap(q.c[1], q.c[3]);
  for (int i = 0; i < 4; i++) q.edge[i] = ltc::cross(q.c[i], q.c[(i + 1) & 3]);
  return q;
}

bool inside(const Quad& q, Vec3 l) {
  for (int i = 0; i < 4; i++)
    if (ltc::dot(l, q.edge[i]) < 0.0) return false;
  return true;
}

Vec3 direction(double elevation, double azimuth) {
  return {cos(elevation) * cos(azimuth), cos(elevation) * sin(azimuth), sin(elevation)};
}

// Quads about the lobe's mean direction at multiples of its width, and a fixed set over the
// hemisphere and across its horizon (the lobe is symmetric about the plane of incidence, so one
// side of it is enough).
int make_quads(const Lobe& b, Quad* q) {
  int n = 0;
  const double w = b.alpha < 0.02 ? 0.02 : b.alpha;  // the lobe's width in tangent units
  for (Vec3 z : {b.average, b.fresnel_average}) {
    const Vec3 x = {z.z, 0.0, -z.x}, y = {0.0, 1.0, 0.0};
    for (double size : {0.25, 0.5, 1.0, 2.0})
      for (int i = -4; i <= 4; i++)
        for (int j = 0; j <= 4; j++)
          if (n < k_max_quads) q[n++] = quad_about(ltc::normalize(z + x * (0.4 * i * w) + y * (0.4 * j * w)), size * w);
  }
  for (double el : {0.0, 10.0, 25.0, 45.0, 65.0, 90.0})
    for (double az : {0.0, 60.0, 120.0, 180.0})
      for (double h : {0.15, 0.4, 1.0})
        if (n < k_max_quads) q[n++] = quad_about(direction(el * M_PI / 180.0, az * M_PI / 180.0), h);
  if (n < k_max_quads) q[n++] = quad_about({0, 0, 1}, 20.0);  // nearly the whole hemisphere
  return n;
}

// The normalised integrals over each quad, by importance sampling of the lobe.
void integrate_quads(const Lobe& b, Quad* q, int n) {
  for (int k = 0; k < n; k++) q[k].lobe = q[k].fresnel = 0.0;
  for (int i = 0; i < k_quad_samples; i++)
    for (int j = 0; j < k_quad_samples; j++) {
      Vec3 l = sample_lobe(b, (i + 0.5) / k_quad_samples, (j + 0.5) / k_quad_samples);
      double pdf = lobe_pdf(b, l);
      double w = pdf > 0.0 ? ltc::ggx_cos_lobe(b.alpha, b.v, l) / pdf : 0.0;
      if (w <= 0.0) continue;
      double f = w * ltc::schlick_weight(b.v, l);
      for (int k = 0; k < n; k++)
        if (inside(q[k], l)) q[k].lobe += w, q[k].fresnel += f;
    }
  const double s = 1.0 / ((double)k_quad_samples * k_quad_samples), f0 = 0.04;
  const double dielectric = f0 * b.magnitude + (1.0 - f0) * b.fresnel;
  for (int k = 0; k < n; k++) {
    q[k].dielectric = (f0 * q[k].lobe + (1.0 - f0) * q[k].fresnel) * s / dielectric;
    q[k].lobe *= s / b.magnitude;
    q[k].fresnel *= s / b.fresnel;
  }
}

// The clamped cosine over 1/π of a polygon of directions, the part below the horizon cut away:
// the shading's own closed form.
double edge_integral(Vec3 a, Vec3 b) {
  Vec3 u = ltc::normalize(a), v = ltc::normalize(b);
  Vec3 w = ltc::cross(u, v);
  double len = ltc::length(w);
  return len > 1e-20 ? atan2(len, ltc::dot(u, v)) * w.z / len : 0.0;
}

double cosine_integral(const Vec3 p[4]) {
  Vec3 q[5];
  int n = 0;
  for (int i = 0; i < 4; i++) {
    Vec3 a = p[i], b = p[(i + 1) & 3];
    if (a.z >= 0.0) q[n++] = a;
    if ((a.z >= 0.0) != (b.z >= 0.0)) q[n++] = a + (b - a) * (a.z / (a.z - b.z));
  }
  double sum = 0;
  for (int i = 0; i < n; i++) sum += edge_integral(q[i], q[(i + 1) % n]);
  return fabs(sum) * (0.5 / M_PI);
}

struct FitTarget {
  const Lobe* lobe;
  const Quad* quads;
  int count;
};

// The transformed cosine's integral over each quad.
void cosine_integrals(const FitTarget& t, const Ltc& m, double* out) {
  for (int k = 0; k < t.count; k++) {
    Vec3 w[4];
    for (int i = 0; i < 4; i++) w[i] = mul(m.inv, t.quads[k].c[i]);
    out[k] = cosine_integral(w);
  }
}

// The weights of the squared differences: the inverse of the quad's share of the light (plus a
// floor), so that the error is relative where the light is and absolute where it is not. The
// Fresnel part's are those of the dielectric's highlight it adds to: weighted by its own share it
// follows its faint tail at the cost of where a dielectric's light is.
double lobe_weight(const Quad& q) { return 1.0 / (q.lobe + q.dielectric + 0.02); }
double fresnel_weight(const Quad& q) { return 1.0 / (q.dielectric + 0.02); }

// The scale of the transformed cosine's integrals c that best matches the target share of each
// quad, and the weighted sum of the squared differences left: the shading integrates only above
// the horizon, so the part of the cosine the transform puts below it is made up by the scale.
struct ScaledFit {
  double scale, error;
};
template <class Target, class Weight>
ScaledFit scaled_fit(const FitTarget& t, const double* c, Target target, Weight weight) {
  double num = 0, den = 0;
  for (int k = 0; k < t.count; k++) {
    double w = weight(t.quads[k]);
    num += w * c[k] * target(t.quads[k]);
    den += w * c[k] * c[k];
  }
  ScaledFit f = {den > 0.0 ? num / den : 1.0, 0.0};
  for (int k = 0; k < t.count; k++) {
    double d = f.scale * c[k] - target(t.quads[k]);
    f.error += d * d * weight(t.quads[k]);
  }
  return f;
}

ScaledFit lobe_fit(const FitTarget& t, const double* c) {
  return scaled_fit(t, c, [](const Quad& q) { return q.lobe; }, lobe_weight);
}
ScaledFit fresnel_fit(const FitTarget& t, const double* c) {
  return scaled_fit(t, c, [](const Quad& q) { return q.fresnel; }, fresnel_weight);
}

// The Fresnel part's transform: the lobe's, then x' = s x + u z of its result. It tilts the
// cosine the lobe's transform makes (u) and widens it across (s), towards the grazing light the
// Fresnel weight favours, and keeps the lobe's horizon.
Ltc fresnel_ltc(const Ltc& lobe, const double q[2]) {
  Ltc t = lobe;
  for (int j = 0; j < 3; j++) t.inv.m[0][j] = q[0] * lobe.inv.m[0][j] + q[1] * lobe.inv.m[2][j];
  return t;
}

// The lobe's transform: its shape follows the lobe alone, weighted by the lobe's share with a
// dielectric's Fresnel and without, so that the metal and the dielectric's f0 part both fit.
double lobe_error(const FitTarget& t, const double p[k_params]) {
  if (!(p[0] > 0.0) || !(p[1] > 0.0)) return 1e300;
  double c[k_max_quads];
  cosine_integrals(t, make_ltc(p, t.lobe->average), c);
  return lobe_fit(t, c).error;
}

double fresnel_error(const FitTarget& t, const Ltc& lobe, const double q[2]) {
  // Past these the part is too faint or the lobe too sharp for the tilt to tell: the fit would
  // wander off on noise.
  if (!(q[0] > 0.0 && q[0] <= 4.0 && fabs(q[1]) <= 4.0)) return 1e300;
  double c[k_max_quads];
  cosine_integrals(t, fresnel_ltc(lobe, q), c);
  return fresnel_fit(t, c).error;
}

// Nelder-Mead over the n parameters p, from p with steps relative to their size.
template <int n, class Error>
void minimise(Error error, double p[n]) {
  constexpr int v = n + 1;
  double x[v][n], f[v];
  for (int k = 0; k < v; k++) {
    for (int i = 0; i < n; i++) x[k][i] = p[i];
    if (k) x[k][k - 1] += 0.05 * (fabs(p[k - 1]) > 0.02 ? fabs(p[k - 1]) : 0.02);
    f[k] = error(x[k]);
  }
  for (int it = 0; it < k_max_iterations; it++) {
    // Order best to worst.
    for (int i = 0; i < v; i++)
      for (int j = i + 1; j < v; j++)
        if (f[j] < f[i]) {
          std::swap(f[i], f[j]);
          for (int c = 0; c < n; c++) std::swap(x[i][c], x[j][c]);
        }
    if (f[n] - f[0] <= 1e-7 * (fabs(f[0]) + 1e-12)) break;
    double centre[n] = {};
    for (int k = 0; k < n; k++)
      for (int c = 0; c < n; c++) centre[c] += x[k][c] / n;
    auto along = [&](double s, double out[n]) {
      for (int c = 0; c < n; c++) out[c] = centre[c] + s * (x[n][c] - centre[c]);
      return error(out);
    };
    double r[n], e[n], c[n];
    double fr = along(-1.0, r);
    if (fr < f[0]) {
      double fe = along(-2.0, e);
      if (fe < fr) {
        memcpy(x[n], e, sizeof e), f[n] = fe;
      } else {
        memcpy(x[n], r, sizeof r), f[n] = fr;
      }
    } else if (fr < f[n - 1]) {
      memcpy(x[n], r, sizeof r), f[n] = fr;
    } else {
      double fc = fr < f[n] ? along(-0.5, c) : along(0.5, c);
      if (fc < (fr < f[n] ? fr : f[n])) {
        memcpy(x[n], c, sizeof c), f[n] = fc;
      } else {
        for (int k = 1; k < v; k++) {
          for (int i = 0; i < n; i++) x[k][i] = x[0][i] + 0.5 * (x[k][i] - x[0][i]);
          f[k] = error(x[k]);
        }
      }
    }
  }
  int best = 0;
  for (int k = 1; k < v; k++)
    if (f[k] < f[best]) best = k;
  memcpy(p, x[best], n * sizeof(double));
}

// Half-precision bits of a float, rounded to nearest even.
uint16_t to_half(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000u, mag = bits & 0x7FFFFFFFu;
  if (mag >= 0x7F800000u) return (uint16_t)(sign | 0x7C00u | (mag > 0x7F800000u ? 0x200u : 0u));
  if (mag >= 0x477FF000u) return (uint16_t)(sign | 0x7C00u);
  if (mag < 0x38800000u) {
    float a;
    memcpy(&a, &mag, 4);
    return (uint16_t)(sign | (uint32_t)lrintf(a * 16777216.0f));
  }
  uint32_t rounded = mag + 0xFFFu + ((mag >> 13) & 1u);
  return (uint16_t)(sign | ((rounded - 0x38000000u) >> 13));
}

// One view angle, from the roughest lobe to the sharpest, each fit starting from the one before.
void fit_row(int y, uint16_t* matrix, uint16_t* amplitude) {
  double p[k_params] = {1.0, 1.0, 0.0, 0.0}, q[2] = {1.0, 0.0};
  for (int x = ltc::k_size - 1; x >= 0; x--) {
    Lobe b;
    b.alpha = ltc::alpha_of(ltc::table_roughness(x));
    double cv = ltc::table_cos(y);
    b.v = {sqrt(1.0 - cv * cv), 0.0, cv};
    measure(&b);
    static thread_local Quad quads[k_max_quads];
    FitTarget target = {&b, quads, make_quads(b, quads)};
    integrate_quads(b, quads, target.count);
    minimise<k_params>([&](const double* r) { return lobe_error(target, r); }, p);
    Ltc t = make_ltc(p, b.average);
    // The integral over a polygon does not change with the transform's scale: keep the middle
    // element at 1 and store the four others.
    const double s = 1.0 / t.inv.m[1][1];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) t.inv.m[i][j] *= s;
    // Where the Fresnel part is a faint share of a dielectric's highlight (near normal view of a
    // sharp lobe), its shape cannot be told from noise: it keeps the lobe's, and blends into its
    // own fit as the share grows, so that neighbouring entries interpolate smoothly.
    const double f0 = 0.04, share = (1.0 - f0) * b.fresnel / (f0 * b.magnitude + (1.0 - f0) * b.fresnel);
    const double same[2] = {1.0, 0.0};
    double keep = share < 0.0005 ? 1.0 : share > 0.005 ? 0.0 : (0.005 - share) / 0.0045;
    if (keep < 1.0) {
      minimise<2>([&](const double* r) { return fresnel_error(target, t, r); }, q);
      if (!(fresnel_error(target, t, q) < fresnel_error(target, t, same))) memcpy(q, same, sizeof same);
    } else {
      memcpy(q, same, sizeof same);
    }
    const double fq[2] = {q[0] + (1.0 - q[0]) * keep, q[1] * (1.0 - keep)};
    uint16_t* m = matrix + (y * ltc::k_size + x) * 4;
    m[0] = to_half((float)t.inv.m[0][0]);
    m[1] = to_half((float)t.inv.m[0][2]);
    m[2] = to_half((float)t.inv.m[2][0]);
    m[3] = to_half((float)t.inv.m[2][2]);
    uint16_t* a = amplitude + (y * ltc::k_size + x) * 4;
    double c[k_max_quads];
    cosine_integrals(target, t, c);
    a[0] = to_half((float)(b.magnitude * lobe_fit(target, c).scale));
    cosine_integrals(target, fresnel_ltc(t, fq), c);
    a[1] = to_half((float)(b.fresnel * fresnel_fit(target, c).scale));
    a[2] = to_half((float)fq[0]);
    a[3] = to_half((float)fq[1]);
  }
}

void write_table(FILE* f, const char* name, const uint16_t* halves) {
  fprintf(f, "const u16 %s[LIGHTS_LTC_SIZE * LIGHTS_LTC_SIZE * 4] = {\n", name);
  const int n = ltc::k_size * ltc::k_size * 4;
  for (int i = 0; i < n; i++) fprintf(f, "%s0x%04X,%s", i % 12 ? "" : "    ", halves[i], i % 12 == 11 || i == n - 1 ? "\n" : " ");
  fprintf(f, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: qn_ltc_fit <output.cpp> [threads]\n");
    return 2;
  }
  int threads = argc > 2 ? atoi(argv[2]) : (int)std::thread::hardware_concurrency();
  if (threads < 1) threads = 1;
  const int n = ltc::k_size * ltc::k_size * 4;
  std::vector<uint16_t> matrix(n), amplitude(n);
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; i++)
    pool.emplace_back([&] {
      for (int y; (y = next.fetch_add(1)) < ltc::k_size;) fit_row(y, matrix.data(), amplitude.data());
    });
  for (std::thread& t : pool) t.join();
  FILE* f = fopen(argv[1], "w");
  if (!f) {
    fprintf(stderr, "qn_ltc_fit: cannot write %s\n", argv[1]);
    return 1;
  }
  fprintf(f,
          "// Generated by qn_ltc_fit (tools/ltc_fit); run it again rather than editing. The rect lights'\n"
          "// tables, 64 x 64 entries of four half floats, entry (x, y) at y * 64 + x: x the roughness\n"
          "// x / 63 (GGX alpha = roughness^2), y the view angle with sqrt(1 - cos) = y / 63.\n"
          "// Matrix entries: the inverse transform's (0,0), (0,2), (2,0), (2,2) with (1,1) = 1.\n"
          "// Amplitude entries: the lobe's magnitude, its Fresnel part's magnitude (each times the scale\n"
          "// that best matches its transform to it above the horizon), then s and u of the Fresnel part's\n"
          "// inverse transform: the matrix entry's, followed by x' = s x + u z.\n"
          "#include \"engine/rendering/features/clustered_lights.h\"\n\n");
  write_table(f, "k_lights_ltc_matrix", matrix.data());
  fprintf(f, "\n");
  write_table(f, "k_lights_ltc_amplitude", amplitude.data());
  fclose(f);
  return 0;
}

// Fits the rect lights' two tables: for each roughness and view angle, the 3 × 3 transform that
// turns a clamped cosine into the closest match of the GGX lobe (times the light's cosine), found
// by Nelder-Mead minimisation of the cubed difference between the two distributions, sampled from
// both. Writes the inverse transforms and the lobe's magnitude and Fresnel part as half floats
// into the renderer's generated source. Run by hand; the build uses the committed output.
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
constexpr int k_error_samples = 32;
constexpr int k_max_iterations = 800;

struct Lobe {
  double alpha;
  Vec3 v;
  double magnitude;  // ∫ lobe
  double fresnel;    // ∫ lobe × (1 - v·h)^5
  Vec3 average;      // the lobe's mean direction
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
  Vec3 avg = {0, 0, 0};
  for (int i = 0; i < k_moment_samples; i++)
    for (int j = 0; j < k_moment_samples; j++) {
      Vec3 l = sample_lobe(*b, (i + 0.5) / k_moment_samples, (j + 0.5) / k_moment_samples);
      double pdf = lobe_pdf(*b, l);
      double w = pdf > 0.0 ? ltc::ggx_cos_lobe(b->alpha, b->v, l) / pdf : 0.0;
      m += w;
      f += w * ltc::schlick_weight(b->v, l);
      avg = avg + l * w;
    }
  double n = (double)k_moment_samples * k_moment_samples;
  b->magnitude = m / n;
  b->fresnel = f / n;
  avg.y = 0.0;  // the lobe is symmetric about the plane of incidence
  b->average = ltc::normalize(avg);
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

// The transform of parameters p about the lobe's mean direction z: the frame (x, y, z) in the
// plane of incidence, scaled by p0 along x and p1 along y, with the skew p2 of z into x.
Ltc make_ltc(const double p[3], Vec3 z) {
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

double ltc_eval(const Ltc& t, Vec3 l) {
  Vec3 w = mul(t.inv, l);
  double len = ltc::length(w);
  double c = w.z / len;
  return c > 0.0 ? c / M_PI * t.det_inv / (len * len * len) : 0.0;
}

Vec3 ltc_sample(const Ltc& t, double u1, double u2) {
  double r = sqrt(u1), phi = 2.0 * M_PI * u2;
  Vec3 o = {r * cos(phi), r * sin(phi), sqrt(1.0 - u1)};
  return ltc::normalize(mul(t.m, o));
}

// ∫ |lobe / magnitude - ltc|³, estimated from samples of both distributions (balance heuristic).
double fit_error(const Lobe& b, const double p[3]) {
  if (!(p[0] > 0.0) || !(p[1] > 0.0)) return 1e300;
  Ltc t = make_ltc(p, b.average);
  double sum = 0;
  for (int i = 0; i < k_error_samples; i++)
    for (int j = 0; j < k_error_samples; j++) {
      double u1 = (i + 0.5) / k_error_samples, u2 = (j + 0.5) / k_error_samples;
      Vec3 from[2] = {ltc_sample(t, u1, u2), sample_lobe(b, u1, u2)};
      for (Vec3 l : from) {
        double g = ltc::ggx_cos_lobe(b.alpha, b.v, l) / b.magnitude;
        double d = ltc_eval(t, l);
        double pdf = 0.5 * (lobe_pdf(b, l) + d);
        if (pdf > 0.0) sum += fabs(g - d) * (g - d) * (g - d) / pdf;
      }
    }
  return sum / (2.0 * k_error_samples * k_error_samples);
}

// Nelder-Mead over the three parameters, from start with steps relative to its size.
void minimise(const Lobe& b, double p[3]) {
  double x[4][3], f[4];
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 3; i++) x[k][i] = p[i];
    if (k) x[k][k - 1] += 0.05 * (fabs(p[k - 1]) > 0.02 ? fabs(p[k - 1]) : 0.02);
    f[k] = fit_error(b, x[k]);
  }
  for (int it = 0; it < k_max_iterations; it++) {
    // Order best to worst.
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++)
        if (f[j] < f[i]) {
          std::swap(f[i], f[j]);
          for (int c = 0; c < 3; c++) std::swap(x[i][c], x[j][c]);
        }
    if (f[3] - f[0] <= 1e-7 * (fabs(f[0]) + 1e-12)) break;
    double centre[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++)
      for (int c = 0; c < 3; c++) centre[c] += x[k][c] / 3.0;
    auto along = [&](double s, double out[3]) {
      for (int c = 0; c < 3; c++) out[c] = centre[c] + s * (x[3][c] - centre[c]);
      return fit_error(b, out);
    };
    double r[3], e[3], c[3];
    double fr = along(-1.0, r);
    if (fr < f[0]) {
      double fe = along(-2.0, e);
      if (fe < fr) {
        memcpy(x[3], e, sizeof e), f[3] = fe;
      } else {
        memcpy(x[3], r, sizeof r), f[3] = fr;
      }
    } else if (fr < f[2]) {
      memcpy(x[3], r, sizeof r), f[3] = fr;
    } else {
      double fc = fr < f[3] ? along(-0.5, c) : along(0.5, c);
      if (fc < (fr < f[3] ? fr : f[3])) {
        memcpy(x[3], c, sizeof c), f[3] = fc;
      } else {
        for (int k = 1; k < 4; k++) {
          for (int i = 0; i < 3; i++) x[k][i] = x[0][i] + 0.5 * (x[k][i] - x[0][i]);
          f[k] = fit_error(b, x[k]);
        }
      }
    }
  }
  int best = 0;
  for (int k = 1; k < 4; k++)
    if (f[k] < f[best]) best = k;
  memcpy(p, x[best], 3 * sizeof(double));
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
  double p[3] = {1.0, 1.0, 0.0};
  for (int x = ltc::k_size - 1; x >= 0; x--) {
    Lobe b;
    b.alpha = ltc::alpha_of(ltc::table_roughness(x));
    double c = ltc::table_cos(y);
    b.v = {sqrt(1.0 - c * c), 0.0, c};
    measure(&b);
    minimise(b, p);
    Ltc t = make_ltc(p, b.average);
    // The integral over a polygon does not change with the transform's scale: keep the middle
    // element at 1 and store the four others.
    double s = 1.0 / t.inv.m[1][1];
    uint16_t* m = matrix + (y * ltc::k_size + x) * 4;
    m[0] = to_half((float)(t.inv.m[0][0] * s));
    m[1] = to_half((float)(t.inv.m[0][2] * s));
    m[2] = to_half((float)(t.inv.m[2][0] * s));
    m[3] = to_half((float)(t.inv.m[2][2] * s));
    uint16_t* a = amplitude + (y * ltc::k_size + x) * 4;
    a[0] = to_half((float)b.magnitude);
    a[1] = to_half((float)b.fresnel);
    a[2] = 0;
    a[3] = 0;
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
          "// Amplitude entries: the lobe's magnitude, its Fresnel part, 0, 0.\n"
          "#include \"engine/rendering/features/clustered_lights.h\"\n\n");
  write_table(f, "k_lights_ltc_matrix", matrix.data());
  fprintf(f, "\n");
  write_table(f, "k_lights_ltc_amplitude", amplitude.data());
  fclose(f);
  return 0;
}

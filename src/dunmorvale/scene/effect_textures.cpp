// The nine procedural effect textures (flash, smoke, debris, sparks, fire, ring, flame ribbon,
// scorch and streak), 96 × 96 RGBA8 each, worked out on the CPU from value noise once at start-up.
#include <math.h>
#include <string.h>

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/scene/ks_scene.h"

namespace {

constexpr u32 kSize = 96;

// Smoothstep, flat at both ends. It is meaningful for 0 to 1 only, so callers clamp first.
f32 S(f32 u) { return u * u * (3.0f - 2.0f * u); }

u8 byte_of(f32 v) { return (u8)(i32)truncf(255.0f * v); }

// One hashed lattice value in [0, 1).
f32 lattice(u32 v) {
  v ^= v >> 16;
  v *= 0x85EBCA77u;
  v ^= v >> 13;
  return (f32)v * 2.3283064e-10f;
}

}  // namespace

// Blends the four lattice values around the point with smoothed weights. Truncation finds the
// lower corner only for coordinates of zero or more, which the positive offsets in
// effect_texture_pixels ensure.
f32 value_noise2(f32 x, f32 y) {
  const f32 tx = truncf(x), ty = truncf(y);
  const i32 ix = (i32)tx, iy = (i32)ty;
  const f32 sx = S(clamp01(x - tx)), sy = S(clamp01(y - ty));
  // The lattice index is linear in ix and iy with wrapping arithmetic, so each neighbour is a
  // fixed offset away. 0x426C234E is the x step minus the y constant, for the diagonal corner.
  const u32 n = (u32)ix * 0x5F356495u - (u32)iy * 0x1CC94147u;
  const f32 c00 = lattice(n), c10 = lattice(n + 0x5F356495u), c01 = lattice(n - 0x1CC94147u),
            c11 = lattice(n + 0x426C234Eu);
  return (c10 * sx + c00 * (1.0f - sx)) * (1.0f - sy) + (c11 * sx + c01 * (1.0f - sx)) * sy;
}

// Writes 331,776 bytes to out: nine images one after another, 96 * 96 * 4 bytes each.
void effect_texture_pixels(u8* out) {
  for (u32 j = 0; j < kSize; j++) {
    for (u32 k = 0; k < kSize; k++) {
      const f32 K = (f32)(2 * k), J = (f32)(2 * j);
      // Pixel centres on a -1 to 1 square: column 0 gives -95/96 and column 95 gives 95/96.
      const f32 x = K / 96.0f - 0.9895833f, y = J / 96.0f - 0.9895833f;
      const f32 r = sqrtf(x * x + y * y);
      const f32 ax = fabsf(x), ay = fabsf(y);
      // Three noise scales, with about 6, 26 and 64 cells across the image.
      const f32 h = value_noise2(K * 0.03125f + 3.03125f, J * 0.03125f + 4.03125f);
      const f32 l = value_noise2(K * 0.13541667f + 10.135417f, J * 0.13541667f + 4.135417f);
      const f32 m = value_noise2(K * 0.33333334f + 15.333334f, J * 0.33333334f + 7.333334f);
      const f32 s = clamp01((r - 0.3f) * 1.6666667f);
      // The radius roughened by noise, so that shapes built on it get ragged edges.
      const f32 A = (0.42f - 0.28f * s) * s * s * (m - 0.5f) + 0.45f * (h - 0.5f) + r + 0.21f * (l - 0.5f);
      const f32 w = clamp01((r - 0.77f) * 4.3478255f);
      const f32 Bv = clamp01((A - 0.22f) * 1.5151516f);
      const f32 g0 = 0.38f * h + 0.43f + 0.19f * l;
      // The Bv factor fades the puff as A goes from 0.22 to 0.88. The w factor brings it to zero
      // at radius 1.0 whatever the noise does.
      const f32 a0 = (1.0f - S(w)) * (1.0f - S(Bv));
      f32 G[9], a[9];
      G[0] = 1.0f;
      a[0] = (1.0f - ax) * 0.83f * clamp01(1.0f - 21.0f * ay) + clamp01(1.8f - 4.0f * r) +
             (1.0f - ay) * 0.45f * clamp01(1.0f - 25.0f * ax);
      G[1] = g0;
      a[1] = a0;
      // Two tones split along a slanted line; the darker one is 0.43 of g0.
      G[2] = J * 0.005f - 1.4645833f + K / 96.0f > 0.0f ? g0 : 0.1634f * h + 0.1849f + 0.0817f * l;
      {
        const f32 q = clamp01((0.11f * l + maxf(0.29f * ay + 1.5f * ax, fabsf(K * 0.0045833336f - 1.425f + J / 96.0f)) - 0.63f) *
                              16.666666f);
        a[2] = 1.0f - S(q);
      }
      G[3] = clamp01(J * 0.0034375f + 0.28343752f +
                     2.0f * clamp01(1.0f - 7.0f * (fabsf(K / 96.0f - 0.7495833f) + fabsf(J / 96.0f - 0.6195833f))));
      {
        const f32 q = clamp01((J * 0.0017708334f - 0.16822916f + r + 0.06f * l - 0.52f) * 5.5555553f);
        a[3] = 1.0f - S(q);
      }
      G[4] = clamp01(1.18f - A + 0.32f * l);
      a[4] = clamp01(1.55f - A) * a0;
      G[5] = g0;
      {
        // Solid within 0.01 of the wavering radius and gone at 0.09 from it.
        const f32 q = clamp01((fabsf(0.025f * l + r - 0.78f) - 0.01f) * 12.499999f);
        a[5] = 1.0f - S(q);
      }
      G[6] = 1.0f;
      a[6] = (1.0f - ay) * (1.0f - ay);
      G[7] = 0.21f * l + 0.08f;
      a[7] = (0.28f * m + 0.72f) * a0;
      G[8] = 1.0f;
      {
        const f32 q = clamp01((ay - 0.06f) * 6.25f);
        a[8] = 1.0f - S(q) + 0.4f * (1.0f - ay) - 0.4f * (ay - y * y);
      }
      for (u32 n = 0; n < 9; n++) {
        u8* p = out + (size_t)n * kSize * kSize * 4 + 4 * (kSize * j + k);
        const u8 grey = byte_of(G[n]);
        p[0] = p[1] = p[2] = grey;
        // The clamp matters: the streak's alpha reaches 1.4 at its centre, which wouldn't fit a
        // byte.
        p[3] = byte_of(clamp01(a[n]));
      }
      // The flame ribbon: white at its core, through orange to red at its edges.
      u8* p6 = out + (size_t)6 * kSize * kSize * 4 + 4 * (kSize * j + k);
      const f32 d = clamp01((ay - 0.035f) * 3.9215686f);
      const f32 e = 1.0f - S(d);
      // Must follow the loop, since it replaces the grey written there and keeps the alpha. Across
      // the ribbon green falls from 255 to 74 and blue from 255 to 7.
      p6[0] = 255;
      p6[1] = (u8)(i32)truncf(255.0f - 181.0f * S(d));
      p6[2] = (u8)(i32)truncf(7.0f + 248.0f * e * e);
    }
  }
}

// Contrast-adaptive sharpening of one pixel from itself (e) and its four edge neighbours (b above,
// d left, f right, h below), shared by the final pass (inline) and the RCAS pre-pass. Both forms
// are a negative lobe on the four neighbours, out = (w (b + d + f + h) + e) / (1 + 4 w), whose
// weight w < 0 follows the neighbourhood's contrast: a soft edge is sharpened more than a hard one.
// Their weights assume a signal in [0, 1]: the HDR colour is sharpened as x / (1 + x), which maps
// [0, inf) onto [0, 1) and back without loss, so highlights neither switch the sharpening off nor
// overshoot.
//   CAS:  amp = sqrt(clamp(min(mn, 1 - mx) / mx, 0, 1)) per channel over the five, w = -amp / mix(8, 5, amount).
//   RCAS: per channel the largest lobe that keeps the result inside [0, 1] from the ring's min and
//         max and the centre, the largest of the three, limited to -3/16, times amount.

const float SHARPEN_RCAS_LIMIT = 0.1875;

vec3 sharpen_squash(vec3 x) { return x / (1.0 + max(x, vec3(0.0))); }
vec3 sharpen_unsquash(vec3 y) { return y / max(1.0 - y, vec3(1.0 / 65504.0)); }

vec3 sharpen_cas(vec3 e, vec3 b, vec3 d, vec3 f, vec3 h, float amount) {
  e = sharpen_squash(e), b = sharpen_squash(b), d = sharpen_squash(d), f = sharpen_squash(f), h = sharpen_squash(h);
  vec3 mn = min(min(min(b, d), min(f, h)), e), mx = max(max(max(b, d), max(f, h)), e);
  vec3 amp = sqrt(clamp(min(mn, 1.0 - mx) / max(mx, vec3(1e-6)), 0.0, 1.0));
  vec3 w = amp * (-1.0 / mix(8.0, 5.0, clamp(amount, 0.0, 1.0)));
  return sharpen_unsquash(clamp((w * (b + d + f + h) + e) / (1.0 + 4.0 * w), 0.0, 1.0));
}

vec3 sharpen_rcas(vec3 e, vec3 b, vec3 d, vec3 f, vec3 h, float amount) {
  e = sharpen_squash(e), b = sharpen_squash(b), d = sharpen_squash(d), f = sharpen_squash(f), h = sharpen_squash(h);
  vec3 mn = min(min(b, d), min(f, h)), mx = max(max(b, d), max(f, h));
  vec3 hit_min = min(mn, e) / max(4.0 * mx, vec3(1e-6));
  vec3 hit_max = (1.0 - max(mx, e)) / min(4.0 * mn - 4.0, vec3(-1e-6));
  vec3 l = max(-hit_min, hit_max);
  float lobe = max(-SHARPEN_RCAS_LIMIT, min(max(max(l.r, l.g), l.b), 0.0)) * clamp(amount, 0.0, 1.0);
  return sharpen_unsquash(clamp((lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0), 0.0, 1.0));
}

// The sharpening mode's form: 1 CAS, 2 RCAS; any other leaves the pixel as it is.
vec3 sharpen(uint mode, vec3 e, vec3 b, vec3 d, vec3 f, vec3 h, float amount) {
  if (mode == 1u) return sharpen_cas(e, b, d, f, h, amount);
  if (mode == 2u) return sharpen_rcas(e, b, d, f, h, amount);
  return e;
}

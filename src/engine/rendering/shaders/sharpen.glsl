// Contrast-adaptive sharpening of one pixel from itself (e) and its four edge neighbours (b above,
// d left, f right, h below), shared by the final pass (inline) and the RCAS pre-pass. Both forms
// are a negative lobe on the four neighbours, out = (w (b + d + f + h) + e) / (1 + 4 w), whose
// weight w < 0 follows the neighbourhood's contrast: a soft edge is sharpened more than a hard one.
// Their weights assume a signal in [0, 1]: the HDR colour is sharpened as x / (1 + x), which maps
// [0, inf) onto [0, 1) and back without loss, so highlights neither switch the sharpening off nor
// overshoot.
//   CAS (mode 1):  per channel, with mn and mx over all five,
//                  w = -sqrt(clamp(min(mn, 1 - mx) / mx, 0, 1)) / mix(8, 5, amount).
//   RCAS (mode 2): per channel the largest lobe that keeps the result inside [0, 1], from the ring's
//                  min and max and the centre: max(-min(mn, e) / (4 mx), (1 - max(mx, e)) / (4 mn - 4));
//                  the largest of the three, limited to -3/16, times amount, for every channel.

const float SHARPEN_RCAS_LIMIT = 0.1875;

#define SHARPEN_SQUASH(x) ((x) / (1.0 + max((x), vec3(0.0))))

vec3 sharpen(uint mode, vec3 e, vec3 b, vec3 d, vec3 f, vec3 h, float amount) {
  e = SHARPEN_SQUASH(e), b = SHARPEN_SQUASH(b), d = SHARPEN_SQUASH(d), f = SHARPEN_SQUASH(f), h = SHARPEN_SQUASH(h);
  vec3 mn = min(min(b, d), min(f, h)), mx = max(max(b, d), max(f, h));
  float a = clamp(amount, 0.0, 1.0);
  vec3 w;
  if (mode == 1u) {
    mn = min(mn, e), mx = max(mx, e);
    w = sqrt(clamp(min(mn, 1.0 - mx) / max(mx, vec3(1e-6)), 0.0, 1.0)) * (-1.0 / mix(8.0, 5.0, a));
  } else {
    vec3 l = max(-min(mn, e) / max(4.0 * mx, vec3(1e-6)), (1.0 - max(mx, e)) / min(4.0 * mn - 4.0, vec3(-1e-6)));
    w = vec3(max(-SHARPEN_RCAS_LIMIT, min(max(max(l.r, l.g), l.b), 0.0)) * a);
  }
  vec3 y = clamp((w * (b + d + f + h) + e) / (1.0 + 4.0 * w), 0.0, 1.0);
  return y / max(1.0 - y, vec3(1.0 / 65504.0));  // back from x / (1 + x)
}

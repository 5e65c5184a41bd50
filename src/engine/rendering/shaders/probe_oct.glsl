// The probes' octahedral tiles: a direction folded onto the square [-1, 1]^2 (+Z at the centre,
// -Z at the corners). The border around a tile's inner square continues the map across its
// edges, so filtering at an edge reads the neighbouring directions.
#ifndef QN_PROBE_OCT_GLSL
#define QN_PROBE_OCT_GLSL

vec2 probe_sign_nz(vec2 v) { return vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }

vec3 probe_oct_decode(vec2 o) {
  vec3 n = vec3(o, 1.0 - abs(o.x) - abs(o.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * probe_sign_nz(n.xy);
  return normalize(n);
}

vec2 probe_oct_encode(vec3 d) {
  d /= abs(d.x) + abs(d.y) + abs(d.z);
  vec2 o = d.xy;
  if (d.z < 0.0) o = (1.0 - abs(d.yx)) * probe_sign_nz(d.xy);
  return o;
}

// A square coordinate past an edge mirrored back: across x = 1 the map continues at (2 - x, -y).
vec2 probe_oct_wrap(vec2 o) {
  if (o.x > 1.0) o = vec2(2.0 - o.x, -o.y);
  else if (o.x < -1.0) o = vec2(-2.0 - o.x, -o.y);
  if (o.y > 1.0) o = vec2(-o.x, 2.0 - o.y);
  else if (o.y < -1.0) o = vec2(-o.x, -2.0 - o.y);
  return o;
}

#endif

// The standard material's normal map, as the lit pass and the normals pre-pass both read it. The
// map holds the normal's x (red) and y (green) in the surface's texture frame, 128 meaning 0, with
// z rebuilt; x leans towards growing u and y towards falling v (up the image). The frame comes
// from the screen derivatives of the position and the uv, so no tangents are needed; a surface
// without a uv gradient keeps its own normal.

// The texel's normal lean (x, y) in the texture frame.
vec2 qn_normal_lean(vec2 texel_rg) { return clamp((texel_rg * 255.0 - 128.0) / 127.0, -1.0, 1.0); }

// Within half a step of 128 is flat, so the default texture leaves the normal exactly as it was.
bool qn_normal_flat(vec2 xy) { return all(lessThan(abs(xy), vec2(0.5 / 127.0))); }

// The normal bent by the map's texel. Called in uniform control flow (it takes derivatives).
vec3 qn_mapped_normal(vec3 n, vec2 texel_rg, vec3 world, vec2 uv) {
  vec2 xy = qn_normal_lean(texel_rg);
  vec3 dp1 = dFdx(world), dp2 = dFdy(world);
  vec2 duv1 = dFdx(uv), duv2 = dFdy(uv);
  vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
  vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
  vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
  float scale = max(dot(t, t), dot(b, b));
  if (qn_normal_flat(xy) || !(scale > 1e-24)) return n;
  // The frame's vectors come scaled by the screen axes' handedness about the normal: undo its sign.
  float s = inversesqrt(scale) * (dot(n, cross(dp1, dp2)) < 0.0 ? -1.0 : 1.0);
  float z = sqrt(max(1.0 - dot(xy, xy), 0.0));
  return normalize(t * (s * xy.x) - b * (s * xy.y) + n * z);
}

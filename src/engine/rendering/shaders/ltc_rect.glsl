// Rect lights by linearly transformed cosines: the light's polygon, seen from the shaded point in
// the frame (towards the viewer across the surface, along the surface, the normal), is mapped by
// the inverse transform fitted for the roughness and view angle, clipped at the horizon, and the
// clamped cosine integrated over it in closed form. The identity gives the diffuse share.

// A table entry for the roughness and n·v: x = roughness × 63, y = sqrt(1 - n·v) × 63, read
// with bilinear weights by hand (32-bit float textures need not filter).
vec4 qn_ltc_fetch(texture2D table, float roughness, float n_dot_v) {
  vec2 f = vec2(clamp(roughness, 0.0, 1.0), sqrt(1.0 - clamp(n_dot_v, 0.0, 1.0))) * 63.0;
  ivec2 i = min(ivec2(f), ivec2(62));
  vec2 w = f - vec2(i);
  vec4 a = texelFetch(table, i, 0), b = texelFetch(table, i + ivec2(1, 0), 0);
  vec4 c = texelFetch(table, i + ivec2(0, 1), 0), d = texelFetch(table, i + ivec2(1, 1), 0);
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

// One edge's part of the cosine integral: the angle it spans times its plane's normal's z.
float qn_ltc_edge(vec3 a, vec3 b) {
  vec3 u = normalize(a), v = normalize(b);
  vec3 w = cross(u, v);
  float len = length(w);
  return len > 1e-20 ? atan(len, dot(u, v)) * w.z / len : 0.0;
}

// The clamped cosine's integral over 1/π of the quad p (directions from the shaded point), the
// part below the horizon (z < 0) cut away.
float qn_ltc_polygon(vec3 p[4]) {
  vec3 q[5];
  int n = 0;
  for (int i = 0; i < 4; i++) {
    vec3 a = p[i], b = p[(i + 1) & 3];
    if (a.z >= 0.0 && n < 5) q[n++] = a;
    if ((a.z >= 0.0) != (b.z >= 0.0) && n < 5) q[n++] = mix(a, b, a.z / (a.z - b.z));
  }
  float sum = 0.0;
  for (int i = 0; i < n; i++) sum += qn_ltc_edge(q[i], q[(i + 1) % n]);
  return abs(sum) * (0.5 / 3.14159265);
}

// A rect of corners c (relative to the shaded point, in order around it) at normal n and unit
// view direction v: the diffuse form factor, and the specular factor for the Fresnel colour f0 at
// normal incidence, from the matrix entry m and the amplitude entry a of qn_ltc_fetch. The
// highlight is f0 × the lobe plus (1 - f0) × its Fresnel part, each through its own transform:
// the lobe's, and for the Fresnel part, which leans towards grazing light, the lobe's followed by
// x' = a.z x + a.w z.
void qn_ltc_rect(vec3 c[4], vec3 n, vec3 v, vec3 f0, vec4 m, vec4 a, out float diffuse, out vec3 specular) {
  vec3 t1 = v - n * dot(n, v);
  float len = length(t1);
  t1 = len > 1e-4 ? t1 / len : normalize(cross(n, abs(n.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0)));
  vec3 t2 = cross(n, t1);
  vec3 local[4], warped[4], fresnel[4];
  for (int i = 0; i < 4; i++) {
    local[i] = vec3(dot(t1, c[i]), dot(t2, c[i]), dot(n, c[i]));
    warped[i] = vec3(m.x * local[i].x + m.y * local[i].z, local[i].y, m.z * local[i].x + m.w * local[i].z);
    fresnel[i] = vec3(a.z * warped[i].x + a.w * warped[i].z, warped[i].y, warped[i].z);
  }
  diffuse = qn_ltc_polygon(local);
  specular = f0 * (a.x * qn_ltc_polygon(warped)) + (1.0 - f0) * (a.y * qn_ltc_polygon(fresnel));
}

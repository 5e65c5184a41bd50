// Local lights as the lit programs read them: the `_QnClusters` section of `_QnLighting`, the
// light records ("_ClusterLights", three vec4 each) and the clusters' light bitmasks
// ("_ClusterBitmask"). Needs the scene block and the lighting block (shadow_sample.glsl).
//
// A point light gives colour × intensity × the surface's response (diffuse and specular, see
// standard_light.glsl) × clamp(1 - (d / radius)^4, 0, 1)^2 / max(d², 1e-4); a spot multiplies that
// by its cone factor clamp(dot(light→point, axis × s) - (w - 1), 0, 1), with axis × s and
// w = 1 + cos(outer) × s from the record. Rect lights (w < 0) light the diffuse colour as a
// Lambertian polygon of their four corners (the LTC tables hold the identity).
layout(std430, set = 2, binding = 8) readonly buffer _ClusterLights { vec4 words[]; } qn_cluster_lights;
layout(std430, set = 2, binding = 9) readonly buffer _ClusterBitmask { uint words[]; } qn_cluster_bitmask;

// Pixels per screen tile of the grid the lights feature makes.
#define QN_CLUSTER_TILE 32.0

// The form factor of one polygon edge as seen from the shaded point (both corners relative to it).
float qn_edge_integral(vec3 a, vec3 b, vec3 n) {
  vec3 u = normalize(a), v = normalize(b);
  float c = clamp(dot(u, v), -0.9999999, 0.9999999);
  vec3 w = cross(u, v);
  float len = length(w);
  return len > 1e-12 ? acos(c) * dot(w / len, n) : 0.0;
}

// A rect light's irradiance factor: the cosine-weighted solid angle of the rect above the
// surface, over π (exact for a rect wholly above the surface's horizon).
float qn_rect_factor(vec3 world, vec3 n, vec3 centre, vec3 facing, uint area_index) {
  vec4 a0 = qn_cluster_lights.words[area_index * 3u];
  vec4 a1 = qn_cluster_lights.words[area_index * 3u + 1u];
  vec3 right = a0.xyz * a0.w, up = a1.xyz * a1.w;
  vec3 c = centre - world;
  // One-sided: the rect lights the half-space it faces.
  if (dot(-c, facing) <= 0.0) return 0.0;
  vec3 p0 = c - right - up, p1 = c + right - up, p2 = c + right + up, p3 = c - right + up;
  float sum = qn_edge_integral(p0, p1, n) + qn_edge_integral(p1, p2, n) + qn_edge_integral(p2, p3, n) +
              qn_edge_integral(p3, p0, n);
  return abs(sum) * 0.5 / 3.14159265;
}

// The light the local lights send from surface point `world` of normal n towards v, in pre-exposed
// HDR units.
vec3 qn_local_lights(vec3 world, vec3 n, vec3 v, QnSurface surface) {
  uint words = qn_lighting.cluster_words;
  if (words == 0u || qn_lighting.cluster_tiles.x == 0u) return vec3(0.0);
  uvec3 tiles = qn_lighting.cluster_tiles;
  uvec2 tile = min(uvec2(gl_FragCoord.xy / QN_CLUSTER_TILE), tiles.xy - 1u);
  float depth = -(scene.view * vec4(world, 1.0)).z;
  float near = max(qn_lighting.cluster_near, 0.000001);
  float scale = float(tiles.z) / log2(max(qn_lighting.cluster_far, 2.0 * near) / near);
  float bias = -log2(near) * scale;
  int slice = int(floor(log2(max(depth, 1e-20)) * scale + bias));
  uint k = uint(clamp(slice, 0, int(tiles.z) - 1));
  uint cluster = (k * tiles.y + tile.y) * tiles.x + tile.x;
  uint base = cluster * words;
  vec3 sum = vec3(0.0);
  for (uint w = 0u; w < words; w++) {
    uint bits = qn_cluster_bitmask.words[base + w];
    while (bits != 0u) {
      int j = findLSB(bits);
      bits &= bits - 1u;
      uint i = w * 32u + uint(j);
      vec4 a = qn_cluster_lights.words[i * 3u];
      vec4 b = qn_cluster_lights.words[i * 3u + 1u];
      vec4 c = qn_cluster_lights.words[i * 3u + 2u];
      float radius = abs(a.w);
      if (radius <= 0.0) continue;
      vec3 to_light = a.xyz - world;
      float d2 = dot(to_light, to_light);
      float ratio2 = d2 / (radius * radius);
      float window = clamp(1.0 - ratio2 * ratio2, 0.0, 1.0);
      window *= window;
      if (window <= 0.0) continue;
      if (c.w < 0.0) {
        sum += b.rgb * b.a * window * qn_rect_factor(world, n, a.xyz, c.xyz, uint(-c.w) - 1u) * surface.diffuse;
        continue;
      }
      vec3 l = to_light * inversesqrt(max(d2, 1e-30));
      float cone = c.w > 0.0 ? clamp(dot(-l, c.xyz) - (c.w - 1.0), 0.0, 1.0) : 1.0;
      sum += b.rgb * b.a * window * cone / max(d2, 1e-4) * qn_surface_response(surface, n, v, l);
    }
  }
  return sum;
}

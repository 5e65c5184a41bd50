// Local lights as the lit programs read them: the `_QnClusters` section of `_QnLighting`, the
// light records ("_ClusterLights", three vec4 each) and the clusters' light bitmasks
// ("_ClusterBitmask"). Needs the scene block and the lighting block (shadow_sample.glsl).
//
// A point light gives colour × intensity × N·L × clamp(1 - (d / radius)^4, 0, 1)^2 / max(d², 1e-4);
// a spot multiplies that by its cone factor clamp(dot(light→point, axis × s) - (w - 1), 0, 1),
// with axis × s and w = 1 + cos(outer) × s from the record. Rect lights (w < 0) give colour ×
// intensity × their form factor, the polygon cut at the horizon; with a view direction, roughness
// and Fresnel colour they also give their GGX highlight through the fitted tables "qn_ltc_mat"
// and "qn_ltc_amp" (ltc_rect.glsl), and point and spot lights theirs from the GGX lobe.
#include "ltc_rect.glsl"
layout(std430, set = 2, binding = 8) readonly buffer _ClusterLights { vec4 words[]; } qn_cluster_lights;
layout(std430, set = 2, binding = 9) readonly buffer _ClusterBitmask { uint words[]; } qn_cluster_bitmask;
layout(set = 2, binding = 101) uniform texture2D qn_ltc_mat;
layout(set = 2, binding = 102) uniform texture2D qn_ltc_amp;

// Pixels per screen tile of the grid the lights feature makes.
#define QN_CLUSTER_TILE 32.0

// A rect light's diffuse form factor and specular factor at a surface point; both 0 behind the
// rect (it lights the half-space it faces).
void qn_rect_light(vec3 world, vec3 n, vec3 v, vec4 ltc_m, vec4 ltc_a, vec3 f0, vec3 centre, vec3 facing,
                   uint area_index, out float diffuse, out vec3 specular) {
  vec4 a0 = qn_cluster_lights.words[area_index * 3u];
  vec4 a1 = qn_cluster_lights.words[area_index * 3u + 1u];
  vec3 right = a0.xyz * a0.w, up = a1.xyz * a1.w;
  vec3 c = centre - world;
  diffuse = 0.0;
  specular = vec3(0.0);
  if (dot(-c, facing) <= 0.0) return;
  vec3 corners[4] = vec3[4](c - right - up, c + right - up, c + right + up, c - right + up);
  qn_ltc_rect(corners, n, v, f0, ltc_m, ltc_a, diffuse, specular);
}

// The view's share of the GGX highlight, the same for every light at a point: alpha² and its
// complement, n·v as the lobe uses it and unclamped, and the two factors of the quotient below that
// hold the masking term towards the eye.
struct QnPointSpecularView {
  float a2;
  float one_minus_a2;
  float nv_raw;
  float by_nl;  // n·v (2 + 4 lv)
  float by_s;   // 2 n·v
};

QnPointSpecularView qn_point_specular_view(vec3 n, vec3 v, float roughness) {
  QnPointSpecularView w;
  w.nv_raw = dot(n, v);
  float nv = max(w.nv_raw, 1e-4);
  float a = max(roughness * roughness, 0.001), a2 = a * a;
  float lv = (-1.0 + sqrt(1.0 + a2 * (1.0 - nv * nv) / (nv * nv))) * 0.5;
  w.a2 = a2;
  w.one_minus_a2 = 1.0 - a2;
  w.by_nl = nv * (2.0 + 4.0 * lv);
  w.by_s = 2.0 * nv;
  return w;
}

// The GGX highlight of a point or spot light of unit direction l at n·l = nl > 0: D G / (4 n·v) ×
// F, times n·l, times π: in the lit programs' units a white matte surface gives N·L, not N·L / π.
// `view` comes from qn_point_specular_view.
vec3 qn_point_specular(vec3 v, vec3 l, float nl, QnPointSpecularView view, vec3 f0) {
  // The half vector h = (v + l) / |v + l| is not formed: for unit v and l, |v + l|² = 2 + 2 v·l,
  // so n·h and v·h follow from n·v, n·l and v·l.
  float vl = dot(v, l);
  float inv_len = inversesqrt(max(2.0 + 2.0 * vl, 1e-30));
  float nh = max((view.nv_raw + nl) * inv_len, 0.0);
  float vh = max((1.0 + vl) * inv_len, 0.0);
  float a2 = view.a2;
  float k = nh * nh * (a2 - 1.0) + 1.0;
  // D = a2 / (π k²) and the light's masking term (-1 + s / n·l) / 2, s = √(n·l² + a2 (1 - n·l²)),
  // folded into one quotient: π D / ((1 + lv + ll) 4 n·v) = a2 n·l / (k² 4 n·v (n·l (1/2 + lv) + s/2)).
  float s = sqrt(a2 + nl * nl * view.one_minus_a2);
  float m = 1.0 - vh;
  float m2 = m * m;
  vec3 f = f0 + (1.0 - f0) * (m2 * m2 * m);
  return f * (a2 * nl / (k * k * (nl * view.by_nl + s * view.by_s)));
}

// The local lights reaching a surface point of normal n seen along the unit direction v, in
// pre-exposed HDR units: the light for the diffuse colour and the specular highlight of the
// roughness and Fresnel colour f0 (GGX).
void qn_local_lights(vec3 world, vec3 n, vec3 v, float roughness, vec3 f0, out vec3 diffuse, out vec3 specular) {
  diffuse = vec3(0.0);
  specular = vec3(0.0);
  uint words = qn_lighting.cluster_words;
  if (words == 0u || qn_lighting.cluster_tiles.x == 0u) return;
  // The rect lights' fitted tables are read at the first rect light the cluster holds.
  bool ltc_read = false;
  vec4 ltc_m = vec4(0.0), ltc_a = vec4(0.0);
  QnPointSpecularView view = qn_point_specular_view(n, v, roughness);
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
  // The cluster's summary words (bit w set when light word w is not zero) follow every cluster's
  // light words: only the words with lights are read.
  uint summary_words = (words + 31u) / 32u;
  uint summary_base = tiles.x * tiles.y * tiles.z * words + cluster * summary_words;
  for (uint s = 0u; s < summary_words; s++) {
    uint used = qn_cluster_bitmask.words[summary_base + s];
    while (used != 0u) {
      uint w = s * 32u + uint(findLSB(used));
      used &= used - 1u;
      uint bits = qn_cluster_bitmask.words[base + w];
      while (bits != 0u) {
        int j = findLSB(bits);
        bits &= bits - 1u;
        uint i = w * 32u + uint(j);
        vec4 a = qn_cluster_lights.words[i * 3u];
        vec3 to_light = a.xyz - world;
        float d2 = dot(to_light, to_light);
        // Most lights a cluster lists miss most of its points, and a light without reach (radius 0)
        // misses them all: those are turned away before the rest of their record is read.
        float reach2 = a.w * a.w;
        if (!(d2 < reach2)) continue;
        // The radius is negative when a cone or an area follows; a point or spot light behind the
        // surface adds nothing, highlight included, which a point light shows before its record
        // is read further.
        float facing = dot(n, to_light);
        if (a.w > 0.0 && !(facing > 0.0)) continue;
        vec4 c = a.w < 0.0 ? qn_cluster_lights.words[i * 3u + 2u] : vec4(0.0);
        if (c.w > 0.0 && !(facing > 0.0)) continue;
        float inv_d = inversesqrt(max(d2, 1e-30));
        vec3 l = to_light * inv_d;
        float cone = c.w > 0.0 ? clamp(dot(-l, c.xyz) - (c.w - 1.0), 0.0, 1.0) : 1.0;
        if (cone <= 0.0) continue;
        float ratio2 = d2 / reach2;
        float window = clamp(1.0 - ratio2 * ratio2, 0.0, 1.0);
        window *= window;
        if (window <= 0.0) continue;
        vec4 b = qn_cluster_lights.words[i * 3u + 1u];
        if (c.w < 0.0) {
          if (!ltc_read) {
            ltc_m = qn_ltc_fetch(qn_ltc_mat, roughness, dot(n, v));
            ltc_a = qn_ltc_fetch(qn_ltc_amp, roughness, dot(n, v));
            ltc_read = true;
          }
          float rect_diffuse;
          vec3 rect_specular;
          qn_rect_light(world, n, v, ltc_m, ltc_a, f0, a.xyz, c.xyz, uint(-c.w) - 1u, rect_diffuse, rect_specular);
          vec3 color = b.rgb * (b.a * window);
          diffuse += color * rect_diffuse;
          specular += color * rect_specular;
          continue;
        }
        // A point or spot light reaching this far faces the surface (n·to_light > 0).
        float n_dot_l = facing * inv_d;
        if (!(n_dot_l > 0.0)) continue;
        vec3 arriving = b.rgb * (b.a * window * cone / max(d2, 1e-4));
        diffuse += arriving * n_dot_l;
        specular += arriving * qn_point_specular(v, l, n_dot_l, view, f0);
      }
    }
  }
}

// The light for the diffuse colour alone.
vec3 qn_local_lights(vec3 world, vec3 n) {
  vec3 diffuse, specular;
  qn_local_lights(world, n, n, 1.0, vec3(0.0), diffuse, specular);
  return diffuse;
}

#ifdef QN_SURFACE_DEFINED
// The light the local lights send from surface point `world` of normal n towards v, for the
// standard material's surface: its diffuse colour lit, plus the highlight of its roughness and f0.
vec3 qn_local_lights(vec3 world, vec3 n, vec3 v, QnSurface surface) {
  vec3 diffuse, specular;
  qn_local_lights(world, n, v, surface.roughness, surface.f0, diffuse, specular);
  return diffuse * surface.diffuse + specular;
}
#endif

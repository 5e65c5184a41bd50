// Skinning by the bone palette as the standard vertex stages apply it: three rows (a 3 x 4
// matrix) a bone, the vertex's four joints weighted. A draw without a palette of its own
// (negative) reads the palette's first bone with weight 1. Before including, a program declares the
// "_BonePalette" rows (vec4) as `qn_bones`.
struct QnSkin {
  vec4 r0, r1, r2;
};

QnSkin qn_skin(uint base, int palette, QnVertex v) {
  QnSkin s;
  s.r0 = vec4(0.0), s.r1 = vec4(0.0), s.r2 = vec4(0.0);
  for (uint k = 0u; k < 4u; k++) {
    uint bone = palette < 0 ? 0u : base + uint(palette) + v.joints[k];
    float w = palette < 0 ? (k == 0u ? 1.0 : 0.0) : v.weights[k];
    s.r0 += w * qn_bones.rows[bone * 3u];
    s.r1 += w * qn_bones.rows[bone * 3u + 1u];
    s.r2 += w * qn_bones.rows[bone * 3u + 2u];
  }
  return s;
}

vec3 qn_skin_point(QnSkin s, vec3 p) { return vec3(dot(s.r0, vec4(p, 1.0)), dot(s.r1, vec4(p, 1.0)), dot(s.r2, vec4(p, 1.0))); }

vec3 qn_skin_vector(QnSkin s, vec3 n) { return vec3(dot(s.r0.xyz, n), dot(s.r1.xyz, n), dot(s.r2.xyz, n)); }

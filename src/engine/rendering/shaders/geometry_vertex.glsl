// Vertex fetch from the geometry pool: a submesh's packed words in "_VertexData" (vertex i at
// word first + i * stride), unpacked into positions, normals, tangents, UVs, colours, joints and
// weights; and morph targets from "_BSData" scaled by the draw's weights in "_BSWeights".
//
// Before including, a program may set the storage bindings (set 2):
//   QN_VERTEX_DATA_BINDING (default 0)
//   QN_BLENDSHAPES, then QN_BS_DATA_BINDING (default 1) and QN_BS_WEIGHTS_BINDING (default 2)

#ifndef QN_VERTEX_DATA_BINDING
#define QN_VERTEX_DATA_BINDING 0
#endif

layout(std430, set = 2, binding = QN_VERTEX_DATA_BINDING) readonly buffer _VertexData { uint words[]; } qn_vertex_data;

// Layout bits stored with each submesh.
#define QN_LAYOUT_UV1 1u
#define QN_LAYOUT_JOINTS16 2u
#define QN_LAYOUT_COLORS 4u
#define QN_LAYOUT_COLORS_F16 8u
#define QN_LAYOUT_AUX 16u
#define QN_LAYOUT_OUTLINE 32u

struct QnSubmeshLayout {
  uint first;       // first vertex word
  uint stride;      // words per vertex
  uint flags;       // QN_LAYOUT_* bits
  bool skinned;     // joints and weights follow (8-bit joints unless QN_LAYOUT_JOINTS16)
  vec3 pos_min;     // the position box
  vec3 pos_extent;  // at least 0.000001 per axis
  vec2 uv_min;
  vec2 uv_extent;
};

struct QnVertex {
  vec3 position;
  vec3 normal;
  vec4 tangent;
  vec2 uv0;
  vec2 uv1;
  vec4 color;
  uint aux;
  vec3 outline_normal;
  uvec4 joints;
  vec4 weights;
};

float qn_unorm16(uint v) { return float(v & 0xFFFFu) * (1.0 / 65535.0); }
float qn_snorm16(uint v) { return float(int(v << 16) >> 16) * (1.0 / 32767.0); }
float qn_unit10(uint v) { return (float(v & 0x3FFu) - 512.0) * (1.0 / 511.5); }

// The inverse of the octahedral fold: the lower hemisphere comes back from the outer triangles.
vec3 qn_octahedral_decode(vec2 o) {
  vec3 n = vec3(o, 1.0 - abs(o.x) - abs(o.y));
  if (n.z < 0.0) {
    vec2 s = vec2(o.x >= 0.0 ? 1.0 : -1.0, o.y >= 0.0 ? 1.0 : -1.0);
    n.xy = (1.0 - abs(o.yx)) * s;
  }
  return normalize(n);
}

uint qn_vertex_word(QnSubmeshLayout l, uint vertex, uint k) { return qn_vertex_data.words[l.first + vertex * l.stride + k]; }

QnVertex qn_unpack_vertex(QnSubmeshLayout l, uint vertex) {
  QnVertex v;
  uint w0 = qn_vertex_word(l, vertex, 0u);
  uint w1 = qn_vertex_word(l, vertex, 1u);
  uint w2 = qn_vertex_word(l, vertex, 2u);
  uint w3 = qn_vertex_word(l, vertex, 3u);
  v.position = l.pos_min + vec3(qn_unorm16(w0), qn_unorm16(w0 >> 16), qn_unorm16(w1)) * l.pos_extent;
  v.normal = qn_octahedral_decode(vec2(qn_snorm16(w1 >> 16), qn_unit10(w2)));
  vec2 t = vec2(qn_unit10(w2 >> 10), qn_unit10(w2 >> 20));
  float tz = sqrt(max(1.0 - dot(t, t), 0.0));
  v.tangent = vec4(t, (w2 & 0x40000000u) != 0u ? tz : -tz, (w2 & 0x80000000u) != 0u ? 1.0 : -1.0);
  v.uv0 = l.uv_min + vec2(qn_unorm16(w3), qn_unorm16(w3 >> 16)) * l.uv_extent;
  uint k = 4u;
  v.uv1 = vec2(0.0);
  if ((l.flags & QN_LAYOUT_UV1) != 0u) {
    uint w = qn_vertex_word(l, vertex, k++);
    v.uv1 = vec2(qn_unorm16(w), qn_unorm16(w >> 16));
  }
  v.color = vec4(1.0);
  if ((l.flags & QN_LAYOUT_COLORS_F16) != 0u) {
    v.color.xy = unpackHalf2x16(qn_vertex_word(l, vertex, k++));
    v.color.zw = unpackHalf2x16(qn_vertex_word(l, vertex, k++));
  } else if ((l.flags & QN_LAYOUT_COLORS) != 0u) {
    v.color = unpackUnorm4x8(qn_vertex_word(l, vertex, k++));
  }
  v.aux = 0u;
  if ((l.flags & QN_LAYOUT_AUX) != 0u) v.aux = qn_vertex_word(l, vertex, k++);
  v.outline_normal = v.normal;
  if ((l.flags & QN_LAYOUT_OUTLINE) != 0u) {
    uint w = qn_vertex_word(l, vertex, k++);
    v.outline_normal = qn_octahedral_decode(vec2(qn_snorm16(w), qn_snorm16(w >> 16)));
  }
  v.joints = uvec4(0u);
  v.weights = vec4(0.0);
  if (l.skinned) {
    if ((l.flags & QN_LAYOUT_JOINTS16) != 0u) {
      uint a = qn_vertex_word(l, vertex, k++);
      uint b = qn_vertex_word(l, vertex, k++);
      v.joints = uvec4(a & 0xFFFFu, a >> 16, b & 0xFFFFu, b >> 16);
    } else {
      uint a = qn_vertex_word(l, vertex, k++);
      v.joints = uvec4(a & 0xFFu, (a >> 8) & 0xFFu, (a >> 16) & 0xFFu, a >> 24);
    }
    v.weights = unpackUnorm4x8(qn_vertex_word(l, vertex, k++));
  }
  return v;
}

#ifdef QN_BLENDSHAPES
#ifndef QN_BS_DATA_BINDING
#define QN_BS_DATA_BINDING 1
#endif
#ifndef QN_BS_WEIGHTS_BINDING
#define QN_BS_WEIGHTS_BINDING 2
#endif
// Records a vertex applies; the cooker may keep more.
#define QN_BS_MAX_VERTEX_TARGETS 1024u
#define QN_BS_NO_TABLE 0xFFFFFFFFu

layout(std430, set = 2, binding = QN_BS_DATA_BINDING) readonly buffer _BSData { uint words[]; } qn_bs_data;
layout(std430, set = 2, binding = QN_BS_WEIGHTS_BINDING) readonly buffer _BSWeights { float weights[]; } qn_bs_weights;

// The sum of the vertex's target deltas, each times its weight. table is the submesh's vertex
// table (QN_BS_NO_TABLE: nothing moves it); weights is the copy's base plus the draw's first weight.
vec3 qn_blendshape_delta(uint table, uint vertex, uint weights) {
  vec3 sum = vec3(0.0);
  if (table == QN_BS_NO_TABLE) return sum;
  uint begin = qn_bs_data.words[table + vertex];
  uint end = min(qn_bs_data.words[table + vertex + 1u], begin + 4u * QN_BS_MAX_VERTEX_TARGETS);
  for (uint r = begin; r < end; r += 4u) {
    float w = qn_bs_weights.weights[weights + qn_bs_data.words[r]];
    sum += w * vec3(uintBitsToFloat(qn_bs_data.words[r + 1u]), uintBitsToFloat(qn_bs_data.words[r + 2u]),
                    uintBitsToFloat(qn_bs_data.words[r + 3u]));
  }
  return sum;
}
#endif

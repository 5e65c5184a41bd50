// A draw's instance data as the standard vertex stages read it: the submesh layout from the
// draw's record and the instance's packed transform. Before including, a program declares
// `draw_word` (the draw's record words) and the "_Transforms" rows (uvec4) as `qn_transforms`.
// Both are read in 16-byte rows: a software device gathers every buffer load lane by lane, so
// one row costs what one word would.

// Words of a vertex: four, then the optional streams the layout flags name.
uint vertex_stride(uint flags, bool skinned) {
  uint s = 4u;
  if ((flags & QN_LAYOUT_UV1) != 0u) s += 1u;
  if ((flags & QN_LAYOUT_COLORS_F16) != 0u) s += 2u;
  else if ((flags & QN_LAYOUT_COLORS) != 0u) s += 1u;
  if ((flags & QN_LAYOUT_AUX) != 0u) s += 1u;
  if ((flags & QN_LAYOUT_OUTLINE) != 0u) s += 1u;
  if (skinned) s += (flags & QN_LAYOUT_JOINTS16) != 0u ? 3u : 2u;
  return s;
}

vec3 rotate(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }

// Set in a draw's layout word when the submesh's vertices carry joints and weights: a program that
// does not skin (the blendshape and motion programs) still steps over them.
#define QN_DRAW_VERTEX_JOINTS 64u

QnSubmeshLayout qn_draw_layout(uint draw, bool skinned) {
  QnSubmeshLayout l;
  l.first = draw_word(draw, 1u);
  l.flags = draw_word(draw, 14u) & 0x3Fu;
  l.skinned = skinned;
  l.stride = vertex_stride(l.flags, skinned || (draw_word(draw, 14u) & QN_DRAW_VERTEX_JOINTS) != 0u);
  l.pos_min = vec3(uintBitsToFloat(draw_word(draw, 4u)), uintBitsToFloat(draw_word(draw, 5u)), uintBitsToFloat(draw_word(draw, 6u)));
  l.pos_extent = vec3(uintBitsToFloat(draw_word(draw, 7u)), uintBitsToFloat(draw_word(draw, 8u)), uintBitsToFloat(draw_word(draw, 9u)));
  l.uv_min = unpackHalf2x16(draw_word(draw, 10u));
  l.uv_extent = unpackHalf2x16(draw_word(draw, 11u));
  return l;
}

// The packed transform at word t: position, rotation x, y, z as 16-bit normalised (w rebuilt,
// never negative), scale as halves.
struct QnTransform {
  vec3 position;
  vec4 rotation;
  vec3 scale;
};

QnTransform qn_transform_from_words(uvec3 a, uvec3 b) {
  QnTransform x;
  x.position = uintBitsToFloat(a);
  vec3 qv = vec3(qn_snorm16(b.x), qn_snorm16(b.x >> 16), qn_snorm16(b.y >> 16));
  x.rotation = vec4(qv, sqrt(max(1.0 - dot(qv, qv), 0.0)));
  x.scale = vec3(unpackHalf2x16(b.y).x, unpackHalf2x16(b.z));
  return x;
}

// An instance's transform slot is twelve words on a four-word boundary: this frame's transform
// in words 0-5, the previous frame's in words 6-11.
QnTransform qn_read_transform(uint t) {
  uvec4 a = qn_transforms.rows[t >> 2], b = qn_transforms.rows[(t >> 2) + 1u];
  return qn_transform_from_words(a.xyz, uvec3(a.w, b.xy));
}

QnTransform qn_read_previous_transform(uint t) {
  uvec4 b = qn_transforms.rows[(t >> 2) + 1u], c = qn_transforms.rows[(t >> 2) + 2u];
  return qn_transform_from_words(uvec3(b.zw, c.x), c.yzw);
}

vec3 qn_transform_point(QnTransform x, vec3 p) { return x.position + rotate(x.rotation, p * x.scale); }

#ifdef QN_MULTIVIEW
// A LOD row only some views picked reaches only those (bits 24-31 of its draw record): in the
// other views every vertex of it lands outside the clip volume, so its triangles are dropped.
// Every multiview pass that draws the rows (colour, depth pre-pass, motion) places through this.
vec4 qn_view_clip(uint draw, vec4 position) {
  return ((draw_word(draw, 14u) >> 24) & (1u << gl_ViewIndex)) == 0u ? vec4(2.0, 2.0, 2.0, 1.0) : position;
}
#endif

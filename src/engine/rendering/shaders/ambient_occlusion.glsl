// The screen-space ambient occlusion as the lit programs read it: the `_QnAoInput` section of
// `_QnLighting` and the texture the ambient occlusion feature publishes as "qn_ao" (red: the
// visibility, 1 open). At render size the pixel's own texel is read; kept at a reduced rate the
// material upsamples it, bilinearly or (INLINE) from the four nearest texels weighted by how close
// their view distance (green) is to the fragment's. Needs GL_EXT_samplerless_texture_functions
// and the lighting block (shadow_sample.glsl). The multiview forms read their view's layer.
#ifdef QN_MULTIVIEW
layout(set = 2, binding = 97) uniform texture2DArray qn_ao;
#define QN_AO_FETCH(p) texelFetch(qn_ao, ivec3(p, int(gl_ViewIndex)), 0)
#else
layout(set = 2, binding = 97) uniform texture2D qn_ao;
#define QN_AO_FETCH(p) texelFetch(qn_ao, p, 0)
#endif

// The visibility at this fragment; 1 when the feature drew no AO this frame.
float qn_ambient_visibility() {
  if (qn_lighting.ao_index < 0) return 1.0;
  ivec2 px = ivec2(gl_FragCoord.xy);
  if (qn_lighting.ao_upsample == 0u) {
    ivec2 size = textureSize(qn_ao, 0).xy;
    return QN_AO_FETCH(min(px, size - 1)).r;
  }
  uvec4 sr = qn_lighting.ao_size_rate;
  ivec2 last = ivec2(sr.xy) - 1;
  // AO pixel a stands for render pixel a x rate + rate / 2.
  float r = float(max(sr.z, 1u));
  vec2 f = (gl_FragCoord.xy - 0.5 - floor(r * 0.5)) / r;
  ivec2 base = ivec2(floor(f));
  vec2 t = f - floor(f);
  float w = gl_FragCoord.z + qn_lighting.ao_proj.y;
  float d = w > 1e-12 ? qn_lighting.ao_proj.x / w : 1.0e6;
  // The depth weight's scale is the same for the four texels: exp(-5 |dz| / (0.06 d + 1e-4)) is
  // exp2 of |dz| times one factor.
  float falloff = -5.0 * 1.44269504 / (0.06 * d + 1e-4);
  float sum = 0.0, weight = 0.0;
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) {
      vec4 s = QN_AO_FETCH(clamp(base + ivec2(i, j), ivec2(0), last));
      float k = (i == 0 ? 1.0 - t.x : t.x) * (j == 0 ? 1.0 - t.y : t.y);
      if (qn_lighting.ao_upsample == 1u) k *= exp2(abs(s.g - d) * falloff) + 1e-4;
      sum += s.r * k;
      weight += k;
    }
  return weight > 0.0 ? sum / weight : 1.0;
}

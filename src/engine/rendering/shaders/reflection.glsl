// The screen-space reflections as the lit programs read them: the `_QnReflectionInput` section of
// `_QnLighting` and the texture the reflection feature publishes as "qn_ssr" (rgb: the reflected
// light times its confidence, pre-exposed; alpha: the confidence). Needs
// GL_EXT_samplerless_texture_functions and the lighting block (shadow_sample.glsl).
layout(set = 2, binding = 98) uniform texture2D qn_ssr;

// The light this fragment reflects: full up to half the roughness cutoff, fading out to nothing
// at the cutoff; none when the feature has nothing this frame. The surface's roughness is
// 1 - `smoothness`, as the structure pass stored it for the trace. `cover` is how much of the
// reflection it stands for (its confidence times that fade), so other reflected light can fill the
// rest.
vec3 qn_screen_reflection(float smoothness, out float cover) {
  cover = 0.0;
  if (qn_lighting.reflection_available == 0u || qn_lighting.reflection_index < 0) return vec3(0.0);
  float roughness = 1.0 - clamp(smoothness, 0.0, 1.0);
  float cutoff = qn_lighting.reflection_roughness_cutoff;
  if (!(roughness < cutoff)) return vec3(0.0);
  float weight = 1.0 - smoothstep(0.5 * cutoff, cutoff, roughness);
  ivec2 size = textureSize(qn_ssr, 0);
  vec4 s = texelFetch(qn_ssr, min(ivec2(gl_FragCoord.xy), size - 1), 0);
  cover = clamp(s.a * weight, 0.0, 1.0);
  return s.rgb * weight;
}

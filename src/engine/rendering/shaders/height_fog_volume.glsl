// The height fog's froxel volume as the lit programs apply it: the light the fog scatters towards
// the camera and the transmittance from the camera to the shaded point, looked up at the pixel's
// column and the slice of its view depth (`_QnFogInput` of `_QnLighting`, the volume published as
// "qn_fog_volume"). Needs the scene block and the lighting block.
layout(set = 2, binding = 104) uniform texture3D qn_fog_volume;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

vec3 qn_apply_fog(vec3 color, vec3 world) {
  if (qn_lighting.fog_volume_used == 0u) return color;
  vec2 uv = gl_FragCoord.xy / vec2(float(scene.render_width), float(scene.render_height));
  float depth = -(scene.view * vec4(world, 1.0)).z;
  vec3 s = qn_lighting.fog_slice;
  float w = log2(max(depth - s.z, 1e-6)) * s.y + s.x;
  // A froxel holds the fog up to its slice's far side: fraction w reads half a slice earlier.
  float at = clamp(w, 0.0, 1.0) - 0.5 / max(qn_lighting.fog_slice_count, 1.0);
  vec4 fog = textureLod(sampler3D(qn_fog_volume, linear_clamp), vec3(uv, at), 0.0);
  return color * fog.a + fog.rgb * scene.pre_exposure;
}

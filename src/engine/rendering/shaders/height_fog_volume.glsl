// The height fog's froxel volume as the lit programs apply it: the light the fog scatters towards
// the camera and the transmittance from the camera to the shaded point, looked up at the pixel's
// column and the slice of its view depth (`_QnFogInput` of `_QnLighting`, the volume published as
// "qn_fog_volume"), or the fog's closed form where no volume covers the view. Needs the scene
// block and the lighting block.
layout(set = 2, binding = 104) uniform texture3D qn_fog_volume;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

#include "height_fog_closed_form.glsl"

// Where no froxel volume covers the view (a reflection probe's face, a quality that fills none)
// the fog is its closed form along the ray from the camera: the point dimmed by the transmittance
// and joined by the main light scattered towards the camera, as the volume's march gives it where
// no shadow falls.
vec3 qn_apply_analytic_fog(vec3 color, vec3 world) {
  if (qn_lighting.fog_kind != 4u || !(qn_lighting.fog_density > 0.0)) return color;
  vec3 ray = world - scene.camera_pos;
  float len = length(ray);
  if (!(len > 0.0)) return color;
  vec3 dir = ray / len;
  float s = qn_lighting.fog_start_distance;
  float dist = max(min(len, qn_lighting.fog_max_distance) - s, 0.0);
  float t = exp(-qn_fog_optical_depth(qn_lighting.fog_density, qn_lighting.fog_base_height, qn_lighting.fog_height_falloff,
                                      scene.camera_pos.y + dir.y * s, dir.y, dist));
  t = max(t, 1.0 - qn_lighting.fog_max_opacity);
  vec3 inscatter = vec3(0.0);
  if (scene.directional_count > 0u) {
    // The block's light is pre-exposed and divided by pi; the fog scatters the light itself.
    QnDirectionalLight l = scene.directional[0];
    inscatter = qn_lighting.fog_albedo * l.color * (l.intensity * 3.14159265) *
                qn_fog_phase(qn_lighting.fog_anisotropy, dot(dir, -normalize(l.direction)));
  }
  return color * t + inscatter * (1.0 - t);
}

vec3 qn_apply_fog(vec3 color, vec3 world) {
  if (qn_lighting.fog_volume_used == 0u) return qn_apply_analytic_fog(color, world);
  vec2 uv = gl_FragCoord.xy / vec2(float(scene.render_width), float(scene.render_height));
  float depth = -(scene.view * vec4(world, 1.0)).z;
  vec3 s = qn_lighting.fog_slice;
  float w = log2(max(depth - s.z, 1e-6)) * s.y + s.x;
  // A froxel holds the fog up to its slice's far side: fraction w reads half a slice earlier.
  float at = clamp(w, 0.0, 1.0) - 0.5 / max(qn_lighting.fog_slice_count, 1.0);
  vec4 fog = textureLod(sampler3D(qn_fog_volume, linear_clamp), vec3(uv, at), 0.0);
  return color * fog.a + fog.rgb * scene.pre_exposure;
}

#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The height fog's froxel volume: one thread per 8 x 8-pixel column marches its slices from the
// camera outwards. Each froxel holds the sun's light scattered towards the camera (rgb) and the
// transmittance (a) from the camera to the slice's far side; the optical depth of each step is
// the height fog's closed form, so a settled volume matches the analytic fog along the same ray.
// The sun's light reaches a slice only where its cascaded shadow lets it (one depth comparison at
// a point inside the slice, moved by the slice jitter from frame to frame), in the cascade the lit
// programs choose for that point and faded out as theirs is.
// With a valid history the result is blended with the reprojected previous volume (weight 6/7).
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform Params {
  mat4 inv_view_proj;
  mat4 prev_view_proj;
  mat4 cascades[4];
  vec4 cascade_rects[4];
  vec4 cascade_texel_scale;
  float inv_h;
  float L;
  float c;
  float slice_count;
  vec3 prev_slice;
  float history_weight;
  vec3 camera;
  float near_plane;
  vec3 prev_camera;
  float start_distance;
  vec3 forward;
  float proj22;
  vec3 to_light;
  float proj32;
  vec3 radiance;
  float density;
  vec2 jitter;
  float slice_jitter;
  float base_height;
  float height_falloff;
  float anisotropy;
  uint cascade_count;
  uint has_depth;
  uvec3 size;
  uint blend;
  vec4 splits;
  float split4;
  float fade_scale;  // the shadow's fade terms: 1 / (f² - h²), h² / (f² - h²)
  float fade_offset;
} p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image3D volume;
layout(set = 2, binding = 65, rgba16f) uniform writeonly image3D history_out;
layout(set = 2, binding = 96) uniform texture3D history_in;
layout(set = 2, binding = 97) uniform texture2D scene_depth;
layout(set = 2, binding = 98) uniform texture2D shadow_atlas;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

#include "height_fog_closed_form.glsl"

float optical_depth(float y0, float v, float d) {
  return qn_fog_optical_depth(p.density, p.base_height, p.height_falloff, y0, v, d);
}

// From the camera along the ray, fog starting at start_distance.
float ray_depth(vec3 dir, float d) {
  float s = p.start_distance;
  return optical_depth(p.camera.y + dir.y * s, dir.y, max(d - s, 0.0));
}

float phase(float cos_theta) { return qn_fog_phase(p.anisotropy, cos_theta); }

float slice_depth(float t) { return exp2(t * p.L) * p.inv_h + p.c; }

// The five splits run from the near end of cascade 0 to the far end of cascade 3.
#define QN_CASCADE_CASTER(c) p.cascades[c]
#define QN_CASCADE_FAR(c) ((c) < 3u ? p.splits[(c) + 1u] : p.split4)
#include "shadow_cascade_pick.glsl"

// 1 where the sun reaches the point (view depth `depth`), 0 where a caster in its cascade blocks
// it, toward 1 where the shadow fades; points outside every cascade are lit.
float sun_visibility(vec3 world, float depth) {
  uint count = min(p.cascade_count, 4u);
  vec2 atlas = vec2(textureSize(shadow_atlas, 0));
  for (uint c = qn_cascade_pick(world, depth, count); c < count; c++) {
    mat4 m = p.cascades[c];
    vec4 clip = m * vec4(world, 1.0);
    vec2 uv = vec2(0.5 + 0.5 * clip.x, 0.5 - 0.5 * clip.y);
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || clip.z > 1.0) continue;
    vec4 rect = p.cascade_rects[c];
    ivec2 texel = ivec2((rect.xy + uv * rect.zw) * atlas);
    float stored = texelFetch(shadow_atlas, texel, 0).r;
    // Half a texel of depth keeps the lit side of a caster from shadowing itself.
    float bias = 0.5 * p.cascade_texel_scale[c] * length(vec3(m[0][2], m[1][2], m[2][2]));
    float lit = clip.z + bias >= stored ? 1.0 : 0.0;
    return mix(lit, 1.0, qn_shadow_fade(depth, vec2(p.fade_scale, p.fade_offset)));
  }
  return 1.0;
}

void main() {
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= p.size.x || id.y >= p.size.y) return;
  // Clip space is y-up; the volume's rows run from the top of the screen like its texels.
  vec2 uv_here = (vec2(id) + 0.5 + p.jitter) / vec2(p.size.xy);
  vec2 ndc = vec2(uv_here.x * 2.0 - 1.0, 1.0 - uv_here.y * 2.0);
  vec4 h = p.inv_view_proj * vec4(ndc, 1.0, 1.0);
  vec3 dir = normalize(h.xyz / h.w);
  // The history is looked up from the froxel's middle, not from this frame's jittered ray.
  vec2 uv_mid = (vec2(id) + 0.5) / vec2(p.size.xy);
  vec4 hm = p.inv_view_proj * vec4(uv_mid.x * 2.0 - 1.0, 1.0 - uv_mid.y * 2.0, 1.0, 1.0);
  vec3 dir_mid = normalize(hm.xyz / hm.w);
  float along_mid = max(dot(dir_mid, p.forward), 1e-4);
  float along = max(dot(dir, p.forward), 1e-4);
  float ph = phase(dot(dir, p.to_light));
  vec3 scattered = vec3(0.0);
  float t_prev = 1.0;
  for (uint i = 0u; i < p.size.z; i++) {
    float z_far = slice_depth(float(i + 1u) / float(p.size.z));
    float t = exp(-ray_depth(dir, z_far / along));
    float z_in = slice_depth((float(i) + p.slice_jitter) / float(p.size.z));
    float lit = p.cascade_count != 0u ? sun_visibility(p.camera + dir * (z_in / along), z_in) : 1.0;
    scattered += p.radiance * ph * (t_prev - t) * lit;
    t_prev = t;
    vec4 value = vec4(scattered, t);
    if (p.blend != 0u) {
      // The froxel's middle, seen from the previous frame's camera and slices.
      float z_mid = slice_depth((float(i) + 0.5) / float(p.size.z));
      vec3 world = p.camera + dir_mid * (z_mid / along_mid);
      vec4 clip = p.prev_view_proj * vec4(world, 1.0);
      if (clip.w > 0.0) {
        vec2 uv = vec2(0.5, -0.5) * clip.xy / clip.w + 0.5;
        float w = log2(max(clip.w - p.prev_slice.z, 1e-6)) * p.prev_slice.y + p.prev_slice.x;
        if (all(greaterThanEqual(vec3(uv, w), vec3(0.0))) && all(lessThanEqual(vec3(uv, w), vec3(1.0)))) {
          vec4 old = textureLod(sampler3D(history_in, linear_clamp), vec3(uv, w), 0.0);
          value = mix(value, old, p.history_weight);
        }
      }
    }
    imageStore(volume, ivec3(id, i), value);
    imageStore(history_out, ivec3(id, i), value);
  }
}

#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The reflection march at half size. Each smooth enough pixel reflects the view ray about its
// normal and walks the reflected ray across the screen in even steps, comparing the ray's
// distance with the scene's. A step that ends behind the depth is bisected to the crossing; it
// hits when it ended within the tolerance, or when the ray, in front at the step's start, lies
// within the tolerance of the surface where it crossed. The hit is reprojected into the previous
// frame and its colour read from there. In high-quality mode a coarse level of the nearest-depth
// pyramid first tells whether anything in the step's neighbourhood can be in front of the ray at
// all.
// Writes the hit's colour (pre-exposed for this frame) with its confidence in alpha, and the
// distance the ray travelled (0 for none).
layout(local_size_x = 8, local_size_y = 8) in;
#include "ssr_common.glsl"
layout(set = 1, binding = 0) uniform _SsrTraceParams {
  mat4 proj;
  mat4 inv_proj;
  mat4 view;
  mat4 reprojection;  // this frame's clip position to the previous frame's
  uint half_width, half_height;
  uint depth_mips;
  uint high_quality;
  uint steps;
  float depth_tolerance;
  float fade_in;
  float fade_out;
  float exposure_ratio;
  float max_distance;
  uint history_valid;
  uint refine_steps;
  uint zero0;
  float roughness_cutoff;
  uint zero1, zero2;
} tp;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D hit_color_out;
layout(set = 2, binding = 65, r32f) uniform writeonly image2D hit_data_out;
layout(set = 2, binding = 96) uniform texture2D last_frame;
layout(set = 2, binding = 97) uniform texture2D hiz;
layout(set = 2, binding = 98) uniform texture2D normal_half;

const float kFar = 1.0e9;

// Distance along the view axis of a reversed depth value.
float view_distance(float depth) {
  float w = depth + tp.proj[2][2];
  return depth > 0.0 && w > 1e-12 ? tp.proj[3][2] / w : kFar;
}

vec2 uv_to_ndc(vec2 uv) { return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0); }
vec2 ndc_to_uv(vec2 ndc) { return vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5); }

float scene_distance(vec2 uv, int level) {
  ivec2 size = max(ivec2(tp.half_width, tp.half_height) >> level, ivec2(1));
  ivec2 t = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
  return view_distance(texelFetch(hiz, t, level).r);
}

float ray_at(float k0, float k1, float f) { return 1.0 / mix(k0, k1, f); }

// How far behind the scene's depth the ray lies at f (negative in front of it).
float ray_depth_behind(vec2 s0, vec2 s1, float k0, float k1, float f) {
  return ray_at(k0, k1, f) - scene_distance(mix(s0, s1, f), 0);
}

// Bisects [a, b], a stretch of ray that starts in front of the depth and ends behind it, down to
// the crossing: a stays in front, b behind.
void refine(vec2 s0, vec2 s1, float k0, float k1, inout float a, inout float b) {
  for (uint i = 0u; i < tp.refine_steps; i++) {
    float mid = 0.5 * (a + b);
    if (ray_depth_behind(s0, s1, k0, k1, mid) >= 0.0)
      b = mid;
    else
      a = mid;
  }
}

void miss(ivec2 px) {
  imageStore(hit_color_out, px, vec4(0.0));
  imageStore(hit_data_out, px, vec4(0.0));
}

void main() {
  ivec2 px = ivec2(gl_GlobalInvocationID.xy);
  ivec2 half_size = ivec2(tp.half_width, tp.half_height);
  if (any(greaterThanEqual(px, half_size))) return;
  float depth = texelFetch(hiz, px, 0).r;
  vec4 encoded = texelFetch(normal_half, px, 0);
  float roughness = 1.0 - ssr_smoothness(encoded);
  if (depth <= 0.0 || roughness > tp.roughness_cutoff) {
    miss(px);
    return;
  }
  vec2 uv = (vec2(px) + 0.5) / vec2(half_size);
  vec4 h = tp.inv_proj * vec4(uv_to_ndc(uv), depth, 1.0);
  vec3 origin = h.xyz / h.w;
  vec3 n = normalize(mat3(tp.view) * ssr_world_normal(encoded));
  vec3 dir = reflect(normalize(origin), n);

  // The ray ends at its longest, or before it would pass the near plane.
  float near = tp.proj[3][2] / (1.0 + tp.proj[2][2]);
  float len = tp.max_distance;
  if (dir.z > 1e-6) len = min(len, (-near * 1.01 - origin.z) / dir.z);
  if (len <= 0.0) {
    miss(px);
    return;
  }
  vec3 end = origin + dir * len;
  vec4 c0 = tp.proj * vec4(origin, 1.0), c1 = tp.proj * vec4(end, 1.0);
  float k0 = 1.0 / c0.w, k1 = 1.0 / c1.w;
  vec2 s0 = ndc_to_uv(c0.xy * k0), s1 = ndc_to_uv(c1.xy * k1);
  // Keep the part of the screen segment that stays on the screen.
  vec2 delta = s1 - s0;
  float fmax = 1.0;
  if (delta.x > 0.0) fmax = min(fmax, (1.0 - s0.x) / delta.x);
  if (delta.x < 0.0) fmax = min(fmax, -s0.x / delta.x);
  if (delta.y > 0.0) fmax = min(fmax, (1.0 - s0.y) / delta.y);
  if (delta.y < 0.0) fmax = min(fmax, -s0.y / delta.y);
  fmax = clamp(fmax, 0.0, 1.0);

  // The march starts a texel and a half away: the pixel's own texel holds the surface the ray
  // leaves. A per-pixel offset of the steps breaks up the banding of even steps; it turns with
  // the projection's sub-pixel jitter, so that the temporal resolve averages the step pattern
  // away instead of holding it still as rings.
  float texels = length(delta * vec2(half_size)) * fmax;
  if (texels < 1.5) {
    miss(px);
    return;
  }
  float fmin = fmax * 1.5 / texels;
  float jitter = fract(ssr_step_noise(px) + ssr_frame_noise(tp.proj[2].xy));
  uint steps = max(tp.steps, 1u);
  int coarse = int(min(tp.depth_mips, 4u)) - 1;
  // prev_front: the previous sample lay in front of the scene, so a sample behind it means the
  // ray crossed the depth somewhere in between.
  float prev = fmin, hi = -1.0;
  bool prev_front = true;
  for (uint i = 0u; i < steps; i++) {
    float f = mix(fmin, fmax, (float(i) + jitter) / float(steps));
    vec2 s = mix(s0, s1, f);
    float ray = ray_at(k0, k1, f);
    if (tp.high_quality != 0u && coarse > 0 && ray < scene_distance(s, coarse)) {
      prev = f;
      prev_front = true;
      continue;
    }
    float scene = scene_distance(s, 0);
    bool within = ray - scene <= tp.depth_tolerance;
    if (ray >= scene && (within || prev_front)) {
      float a = prev, b = f;
      refine(s0, s1, k0, k1, a, b);
      // A long step carries the ray well behind a surface it crossed, and a surface that leans
      // towards the viewer comes nearer along the step as the ray goes deeper, so the depth at
      // the step's end says little. The crossing is judged where it happened: at the bisected
      // point the ray lies behind a continuous surface by no more than the tolerance and what
      // the last bisected stretch of ray covers; past an occluder's edge it lies far behind.
      float covered = ray_at(k0, k1, b) - ray_at(k0, k1, a);
      if (within || ray_depth_behind(s0, s1, k0, k1, b) <= tp.depth_tolerance + covered) {
        hi = b;
        break;
      }
    }
    prev = f;
    prev_front = ray < scene;
  }
  if (hi < 0.0) {
    miss(px);
    return;
  }
  vec2 s = mix(s0, s1, hi);
  float k = mix(k0, k1, hi);
  vec3 at = mix(origin * k0, end * k1, hi) / k;
  float travelled = distance(at, origin);

  // Back faces and surfaces the ray grazes from behind reflect nothing.
  ivec2 ht = clamp(ivec2(s * vec2(half_size)), ivec2(0), half_size - 1);
  vec3 hn = normalize(mat3(tp.view) * ssr_world_normal(texelFetch(normal_half, ht, 0)));
  float facing = clamp(-dot(hn, dir) * 4.0, 0.0, 1.0);

  float edge = min(min(s.x, 1.0 - s.x), min(s.y, 1.0 - s.y));
  float fade_edge = clamp(edge / max(0.05 * tp.fade_out, 1e-4), 0.0, 1.0);
  float fade_end = clamp((tp.max_distance - travelled) / max(tp.fade_out, 1e-4), 0.0, 1.0);
  float fade_start = clamp(travelled / max(tp.fade_in, 1e-4), 0.0, 1.0);
  float confidence = facing * fade_edge * fade_end * fade_start;

  vec3 color = vec3(0.0);
  if (tp.history_valid != 0u) {
    float hit_depth = texelFetch(hiz, ht, 0).r;
    vec4 prev_clip = tp.reprojection * vec4(uv_to_ndc(s), hit_depth, 1.0);
    vec2 puv = prev_clip.w > 1e-7 ? ndc_to_uv(prev_clip.xy / prev_clip.w) : vec2(-1.0);
    if (all(greaterThanEqual(puv, vec2(0.0))) && all(lessThanEqual(puv, vec2(1.0)))) {
      ivec2 size = textureSize(last_frame, 0);
      color = texelFetch(last_frame, clamp(ivec2(puv * vec2(size)), ivec2(0), size - 1), 0).rgb * tp.exposure_ratio;
    } else {
      confidence = 0.0;
    }
  } else {
    confidence = 0.0;
  }
  imageStore(hit_color_out, px, vec4(color, confidence));
  imageStore(hit_data_out, px, vec4(travelled, 0.0, 0.0, 0.0));
}

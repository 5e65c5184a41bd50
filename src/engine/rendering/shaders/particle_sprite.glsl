// The sprite fragment programs: the premultiplied colour times the albedo texture (a sprite without
// one is a round puff whose coverage falls off as (1 - r²)² from its centre), faded where the
// sprite nears the opaque scene behind it ("soft_fade": the view distance over which it fades in),
// and, in the fog programs, fogged like the scene by the analytic height fog of `_QnFogInput`.
// With QN_MULTIVIEW each view fades against its own layer of the scene depth.
#extension GL_EXT_samplerless_texture_functions : require
#include "particle_view.glsl"
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec3 v_world;
layout(location = 3) flat in float v_soft_fade;
layout(location = 4) flat in float v_round;
layout(location = 0) out vec4 out_color;
layout(set = 2, binding = 96) uniform texture2D albedo;
#ifdef QN_MULTIVIEW
layout(set = 2, binding = 97) uniform texture2DArray scene_depth;  // one layer per view
#else
layout(set = 2, binding = 97) uniform texture2D scene_depth;
#endif
layout(set = 2, binding = 136) uniform sampler linear_clamp;

#ifdef PARTICLE_FOG
layout(std140, set = 1, binding = 1) uniform _SceneParams {
  mat4 view_proj;
  mat4 view;
  mat4 view_proj_unjittered;
  mat4 prev_view_proj;
  vec3 camera_pos;
  float time;
  uvec4 indices0;
  uvec4 indices1;
  float pre_exposure;
  uint render_width;
  uint render_height;
  float near_plane;
  vec4 skipped[11];
  vec3 light_direction;  // the way the main light travels
  uint light_word;
  vec3 light_color;
  float light_intensity;
  vec4 other_lights[6];
  vec3 ambient;
  float ambient_intensity;
  uint directional_count;
} scene;

// The first section of `_QnLighting`: the fog.
layout(std140, set = 1, binding = 2) uniform _QnLighting {
  vec3 albedo;
  float density;
  float start_distance;
  uint zero0;
  uint kind;
  uint volume_used;
  float base_height;
  float height_falloff;
  float anisotropy;
  float max_distance;
  float max_opacity;
} fog;

#include "height_fog_closed_form.glsl"

// The fog block gives its base height relative to the view's integer origin; the sprites and the
// camera are in world heights.
float fog_optical_depth(float y0, float v, float dist) {
  return qn_fog_optical_depth(fog.density, fog.base_height + float(u.views[0].origin_y), fog.height_falloff, y0, v, dist);
}

float fog_phase(float cos_theta) { return qn_fog_phase(fog.anisotropy, cos_theta); }

// The premultiplied colour seen through the fog between the camera and the sprite: dimmed by the
// transmittance and joined by the main light scattered towards the camera, as much as the sprite
// covers.
vec4 apply_fog(vec4 c) {
  if (fog.kind != 4u || fog.density <= 0.0) return c;
  vec3 ray = v_world - scene.camera_pos;
  float len = length(ray);
  if (len <= 0.0) return c;
  vec3 dir = ray / len;
  float s = fog.start_distance;
  float dist = max(min(len, fog.max_distance) - s, 0.0);
  float t = exp(-fog_optical_depth(scene.camera_pos.y + dir.y * s, dir.y, dist));
  t = max(t, 1.0 - fog.max_opacity);
  vec3 inscatter = vec3(0.0);
  if (scene.directional_count > 0u)
    inscatter = fog.albedo * scene.light_color * scene.light_intensity * scene.pre_exposure *
                fog_phase(dot(dir, -scene.light_direction));
  return vec4(c.rgb * t + inscatter * (1.0 - t) * c.a, c.a);
}
#endif

void main() {
  // A sprite without a texture is drawn with the white one, which leaves its colour as it is.
  vec4 c = v_color;
  if (v_round > 0.0) {
    vec2 d = v_uv * 2.0 - 1.0;
    float k = clamp(1.0 - dot(d, d), 0.0, 1.0);
    c *= k * k;
  } else {
    vec4 t = texture(sampler2D(albedo, linear_clamp), v_uv);
    c = vec4(c.rgb * t.rgb * t.a, c.a * t.a);
  }
#ifdef QN_MULTIVIEW
  ViewBlock v = u.views[gl_ViewIndex];
#define QN_SCENE_DEPTH_AT ivec3(gl_FragCoord.xy, gl_ViewIndex)
#else
  ViewBlock v = u.views[0];
#define QN_SCENE_DEPTH_AT ivec2(gl_FragCoord.xy)
#endif
  if (v_soft_fade > 0.0 && v.scene_depth != 0xFFFFFFFFu) {
    c *= depth_fade(texelFetch(scene_depth, QN_SCENE_DEPTH_AT, 0).r, gl_FragCoord.z, v.near_plane, v.far_plane,
                    v_soft_fade);
  }
#ifdef PARTICLE_FOG
  c = apply_fog(c);
#endif
  out_color = c;
}

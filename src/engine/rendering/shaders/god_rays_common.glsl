// Shared by the god rays programs: the full-screen triangle's coordinates (top-left texture
// origin), the 64-byte block and the two samplers.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
layout(set = 1, binding = 0) uniform _Params {
  vec2 sun_uv;
  float aspect;
  float step_scale;
  float density;
  float decay;
  float samples;
  float intensity;
  float sky_depth;
  float falloff_radius;
  float luma_min, luma_max;
  float clamp_max;
  float second_pass;
  float z0, z1;
} p;
layout(set = 2, binding = 136) uniform sampler nearest_clamp;
layout(set = 2, binding = 137) uniform sampler linear_clamp;

// Reversed depth: the far plane is 0, so sky lies at or below the sky depth.
bool is_sky(float depth) { return depth <= p.sky_depth; }

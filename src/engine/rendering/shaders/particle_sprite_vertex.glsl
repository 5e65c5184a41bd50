// Camera-facing particle sprites: six vertices per visible particle, a square of side `size`
// centred on it. Colour = burst colour × colour over life × tint × (1 + emissive) × brightness,
// premultiplied by its alpha. The fragment programs get the corner's world position and the
// material's "soft_fade" distance, and whether the material has no albedo texture (such a sprite is
// drawn as a soft round puff, not a square). With QN_MULTIVIEW each view places the corners with its own
// view block.
#include "particle_common.glsl"
#include "particle_view.glsl"
layout(std430, set = 2, binding = 0) readonly buffer _Visible { uint i[]; } visible;
layout(std430, set = 2, binding = 1) readonly buffer _Particles { Particle p[]; } particles;
layout(std430, set = 2, binding = 2) readonly buffer _MaterialData { float w[]; } material;
layout(push_constant) uniform _Push { uint base; uint range; uint size; uint sim; } pc;
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec3 v_world;
layout(location = 3) flat out float v_soft_fade;
layout(location = 4) flat out float v_round;

vec4 color_over_life(float t) {
  uint base = pc.base;
  uint count = floatBitsToUint(material.w[base + 16u]);
  if (count == 0u) return vec4(1.0);
  count = min(count, 8u);
  vec4 prev = vec4(material.w[base + 17u], material.w[base + 18u], material.w[base + 19u], material.w[base + 20u]);
  float prev_t = material.w[base + 49u];
  if (t <= prev_t) return prev;
  for (uint i = 1u; i < count; i++) {
    uint o = base + 17u + 4u * i;
    vec4 c = vec4(material.w[o], material.w[o + 1u], material.w[o + 2u], material.w[o + 3u]);
    float ct = material.w[base + 49u + i];
    if (t <= ct) return mix(prev, c, ct > prev_t ? (t - prev_t) / (ct - prev_t) : 1.0);
    prev = c;
    prev_t = ct;
  }
  return prev;
}

void main() {
  const vec2 corners[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  uint index = visible.i[uint(gl_VertexIndex) / 6u];
  vec2 corner = corners[uint(gl_VertexIndex) % 6u];
  Particle q = particles.p[index];
#ifdef QN_MULTIVIEW
  ViewBlock v = u.views[gl_ViewIndex];
#else
  ViewBlock v = u.views[0];
#endif
  float half_size = 0.5 * particle_size(q);
  vec3 world = q.position + (v.right * corner.x + v.up * corner.y) * half_size;
  gl_Position = v.view_proj * vec4(world, 1.0);
  uint base = pc.base;
  vec4 tint = vec4(material.w[base], material.w[base + 1u], material.w[base + 2u], material.w[base + 3u]);
  float emissive = material.w[base + 4u];
  float t = q.life > 0.0 ? clamp(q.age / q.life, 0.0, 1.0) : 1.0;
  vec4 c = unpackUnorm4x8(q.color) * color_over_life(t) * tint;
  c.rgb *= (1.0 + emissive) * q.brightness;
  v_color = vec4(c.rgb * c.a, c.a);
  v_uv = corner * 0.5 + 0.5;
  v_world = world;
  v_soft_fade = material.w[base + 71u];
  // The "albedo" word holds the texture's bindless index, all bits set while there is none.
  v_round = floatBitsToUint(material.w[base + 5u]) == 0xFFFFFFFFu ? 1.0 : 0.0;
}

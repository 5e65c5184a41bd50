#version 450
// The ribbon's colour ("tint" included) times its texture, the second layer blended in by
// "layer2_weight". A multiplying trail ("multiply" 1) darkens what lies behind it by its colour
// as far as its alpha reaches (the blend multiplies the target by this output).
layout(std140, set = 1, binding = 1) uniform _DrawParams { uvec4 material; } qn_draw;
layout(std430, set = 2, binding = 4) readonly buffer _MaterialData { uint words[]; } qn_material;
layout(set = 2, binding = 96) uniform texture2D albedo;
layout(set = 2, binding = 97) uniform texture2D albedo2;
layout(set = 2, binding = 136) uniform sampler linear;
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec4 v_uv;
layout(location = 0) out vec4 out_color;

float material_float(uint i) { return uintBitsToFloat(qn_material.words[qn_draw.material.x + i]); }

void main() {
  vec4 c = v_color * texture(sampler2D(albedo, linear), v_uv.xy);
  float w = clamp(material_float(13u), 0.0, 1.0);
  if (w > 0.0) c *= mix(vec4(1.0), texture(sampler2D(albedo2, linear), v_uv.zw), w);
  out_color = material_float(15u) > 0.5 ? vec4(mix(vec3(1.0), c.rgb, clamp(c.a, 0.0, 1.0)), 1.0) : c;
}

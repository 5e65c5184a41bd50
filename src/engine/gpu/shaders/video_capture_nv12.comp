#version 450
// One picture into BT.709 limited-range NV12 planes: each thread takes a 2x2 block, writes its
// four luma values and one chroma pair from the block's mean colour.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, r8) uniform writeonly image2D luma;
layout(set = 0, binding = 2, rg8) uniform writeonly image2D chroma;
layout(push_constant) uniform _VideoCaptureParams {
  vec2 params_src_origin;
  vec2 params_src_step;
  uint params_dst_w;
  uint params_dst_h;
  uint params_vis_w;
  uint params_vis_h;
  uint params_srgb_encode;
  uint params_pad0;
  uint params_pad1;
  uint params_pad2;
} p;

vec3 srgb_encode(vec3 c) {
  vec3 hi = 1.055 * pow(max(c, vec3(0.0)), vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, 12.92 * c, lessThan(c, vec3(0.0031308)));
}

void main() {
  uvec2 g = gl_GlobalInvocationID.xy;
  if (2u * g.x >= p.params_dst_w || 2u * g.y >= p.params_dst_h) return;
  uint w = p.params_vis_w != 0u ? p.params_vis_w : p.params_dst_w;
  uint h = p.params_vis_h != 0u ? p.params_vis_h : p.params_dst_h;
  vec3 sum = vec3(0.0);
  for (uint i = 0u; i < 4u; i++) {
    uvec2 d = 2u * g + uvec2(i & 1u, i >> 1u);
    vec2 uv = p.params_src_origin + vec2(min(d.x, w - 1u), min(d.y, h - 1u)) * p.params_src_step;
    vec3 c = textureLod(src, uv, 0.0).rgb;
    if (p.params_srgb_encode != 0u) c = srgb_encode(c);
    sum += c;
    float y = 16.0 / 255.0 + 219.0 / 255.0 * dot(c, vec3(0.2126, 0.7152, 0.0722));
    imageStore(luma, ivec2(d), vec4(y, 0.0, 0.0, 0.0));
  }
  vec3 m = 0.25 * sum;
  float cb = 128.0 / 255.0 + 224.0 / 255.0 * dot(m, vec3(-0.1146, -0.3854, 0.5));
  float cr = 128.0 / 255.0 + 224.0 / 255.0 * dot(m, vec3(0.5, -0.4542, -0.0458));
  imageStore(chroma, ivec2(g), vec4(cb, cr, 0.0, 0.0));
}

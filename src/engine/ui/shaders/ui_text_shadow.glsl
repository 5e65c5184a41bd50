// A wide text shadow's colour times the blurred coverage of its cell, cut by the text's clip
// paths. UI_ENCODE writes sRGB values for a target without an sRGB view.
#include "ui_common.glsl"
#define UI_CLIP_BINDING 2
#include "ui_clip.glsl"
layout(set = 2, binding = 96) uniform texture2D u_atlas;
layout(set = 2, binding = 137) uniform sampler u_sampler;
layout(set = 1, binding = 1) uniform ShadowFragment {
  vec4 color;  // linear, straight alpha
  vec4 clip;   // clip value, 0, 0, 0
} p;

layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in vec2 v_origin;  // the target's corner in screen pixels
layout(location = 0) out vec4 out_color;

void main() {
  float a = texture(sampler2D(u_atlas, u_sampler), v_uv).r;
  if (p.clip.x > 0.5) a *= clip_coverage(gl_FragCoord.xy + v_origin, p.clip.x);
  vec3 c = p.color.rgb;
#if UI_ENCODE
  c = encode_srgb(c);
#endif
  out_color = vec4(c, p.color.a * a);
}

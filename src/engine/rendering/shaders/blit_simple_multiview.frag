#version 450
#extension GL_EXT_multiview : require
// The multiview twin of the plain copy: each view copies its own layer of the stereo image.
layout(set = 2, binding = 96) uniform texture2DArray source_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
  vec3 uvw = vec3(v_uv, float(gl_ViewIndex));
  out_color = vec4(textureLod(sampler2DArray(source_tex, linear_clamp), uvw, 0.0).rgb, 1.0);
}

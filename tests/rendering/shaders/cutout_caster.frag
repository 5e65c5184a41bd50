#version 450
// An alpha-tested material's shadow program (fragment stage): texels of its "albedo" texture with
// alpha below one half cast no shadow.
layout(set = 2, binding = 105) uniform texture2D albedo;
layout(set = 2, binding = 137) uniform sampler linear;

layout(location = 2) in vec2 v_uv;

void main() {
  if (texture(sampler2D(albedo, linear), v_uv).a < 0.5) discard;
}

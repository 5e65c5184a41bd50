#version 450
// The normals pre-pass of the standard material: the surface's world normal, mapped to [0, 1],
// into the structure target while the depth is primed.
layout(location = 0) in vec3 v_normal;
layout(location = 0) out vec4 out_normal;

void main() { out_normal = vec4(normalize(v_normal) * 0.5 + 0.5, 1.0); }

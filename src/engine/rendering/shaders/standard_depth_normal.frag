#version 450
// The normals pre-pass of the standard material: the surface's world normal, mapped to [0, 1],
// and its "smoothness" into the structure target while the depth is primed. The vertex stage
// reads the smoothness and passes it beside the normal.
layout(location = 0) in vec4 v_normal_smoothness;
layout(location = 0) out vec4 out_normal;

void main() { out_normal = vec4(normalize(v_normal_smoothness.xyz) * 0.5 + 0.5, v_normal_smoothness.w); }

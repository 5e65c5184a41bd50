#version 450
// The normals pre-pass of the standard material: the surface's world normal, mapped to [0, 1],
// and its "smoothness" into the structure target while the depth is primed.
layout(std430, set = 2, binding = 4) readonly buffer _MaterialData { uint words[]; } qn_material;

layout(location = 0) in vec3 v_normal;
layout(location = 3) flat in uint v_material;
layout(location = 0) out vec4 out_normal;

void main() {
  float smoothness = clamp(uintBitsToFloat(qn_material.words[v_material + 5u]), 0.0, 1.0);
  out_normal = vec4(normalize(v_normal) * 0.5 + 0.5, smoothness);
}

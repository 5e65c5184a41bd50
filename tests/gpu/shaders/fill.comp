#version 450
// Read-write buffer register 0 (set 2, binding 32): each element becomes element * scale + add.
layout(local_size_x = 64) in;
layout(set = 2, binding = 32) buffer Data { uint values[]; } data;
layout(push_constant) uniform Params { uint scale; uint add; uint count; } params;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < params.count) data.values[i] = data.values[i] * params.scale + params.add;
}

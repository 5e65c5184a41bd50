#version 450
#extension GL_EXT_samplerless_texture_functions : require
// One more level of the colour chain: the 2 x 2 average of the level above.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uint source_level, z0, z1, z2; } p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2D level_out;
layout(set = 2, binding = 65, rgba16f) uniform readonly image2D level_in;

void main() {
  ivec2 o = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(o, imageSize(level_out)))) return;
  ivec2 last = imageSize(level_in) - 1;
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 2; j++)
    for (int i = 0; i < 2; i++) sum += imageLoad(level_in, min(o * 2 + ivec2(i, j), last));
  imageStore(level_out, o, sum * 0.25);
}

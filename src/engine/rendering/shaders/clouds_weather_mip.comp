#version 450
// One level of the weather map's chain: the box average of the four texels of the level above
// (read as a storage image, so every level stays in one layout while the chain is built).
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 source_level; } params;
layout(set = 2, binding = 64, rgba8) uniform writeonly image2D target;
layout(set = 2, binding = 65, rgba8) uniform readonly image2D source;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(target)))) return;
  ivec2 q = p * 2;
  vec4 sum = imageLoad(source, q) + imageLoad(source, q + ivec2(1, 0)) + imageLoad(source, q + ivec2(0, 1)) +
             imageLoad(source, q + ivec2(1, 1));
  imageStore(target, p, sum * 0.25);
}

#version 450
#extension GL_GOOGLE_include_directive : require
// A cooked probe capture copied into level 0 of the probe's scratch cube, face by face.
layout(local_size_x = 8, local_size_y = 8) in;
#include "env_cube.glsl"
layout(set = 1, binding = 0) uniform _Params { uvec4 size; } p;
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2DArray target;
layout(set = 2, binding = 96) uniform textureCube source;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (id.x >= p.size.x || id.y >= p.size.x) return;
  vec2 st = (vec2(id.xy) + 0.5) / float(p.size.x);
  imageStore(target, ivec3(id), vec4(textureLod(samplerCube(source, linear_clamp), cube_direction(id.z, st), 0.0).rgb, 1.0));
}

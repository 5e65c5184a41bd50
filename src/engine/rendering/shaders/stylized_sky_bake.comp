#version 450
#extension GL_GOOGLE_include_directive : require
// The stylized sky baked into an environment cube (without its intensity, which the sky
// feature applies), seen from the camera's position.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 1, binding = 0) uniform Params {
  vec4 row[20];
  uint size;
} prm;
#define SKY_ROW(i) prm.row[i]
#include "stylized_sky.glsl"
#include "env_cube.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2DArray cube;

void main() {
  uvec3 id = gl_GlobalInvocationID;
  if (id.x >= prm.size || id.y >= prm.size) return;
  vec3 d = cube_direction(id.z, (vec2(id.xy) + 0.5) / float(prm.size));
  imageStore(cube, ivec3(id), vec4(sky_evaluate(prm.row[15].xyz, d), 1.0));
}

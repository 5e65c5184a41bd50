#version 450
#extension GL_GOOGLE_include_directive : require
// The sky into a cube for environment lighting: the sky-view table in each texel's direction
// times the light's colour (a light of unit intensity), the ground below the horizon black.
layout(local_size_x = 8, local_size_y = 8) in;
#define ATMOSPHERE_BINDING 0
#include "sky_atmosphere.glsl"
#include "env_cube.glsl"
layout(set = 2, binding = 64, rgba16f) uniform writeonly image2DArray cube;
layout(set = 2, binding = 96) uniform texture2D sky_view_tex;
layout(set = 2, binding = 136) uniform sampler linear_clamp;

void main() {
  uvec3 id = gl_GlobalInvocationID;
  uint size = uint(imageSize(cube).x);
  if (id.x >= size || id.y >= size) return;
  vec3 dir = cube_direction(id.z, (vec2(id.xy) + 0.5) / float(size));
  vec3 sky = sky_view_radiance(sky_view_tex, linear_clamp, dir, length(atm.camera_position));
  imageStore(cube, ivec3(id), vec4(sky * atm.sun_illuminance, 1.0));
}

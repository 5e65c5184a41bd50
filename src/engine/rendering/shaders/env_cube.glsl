// Cube texel directions: the face is the storage layer (+X, -X, +Y, -Y, +Z, -Z), s and t run
// right and down across it.
vec3 cube_direction(uint face, vec2 st) {
  vec2 uv = st * 2.0 - 1.0;
  vec3 d;
  if (face == 0u) d = vec3(1.0, -uv.y, -uv.x);
  else if (face == 1u) d = vec3(-1.0, -uv.y, uv.x);
  else if (face == 2u) d = vec3(uv.x, 1.0, uv.y);
  else if (face == 3u) d = vec3(uv.x, -1.0, -uv.y);
  else if (face == 4u) d = vec3(uv.x, -uv.y, 1.0);
  else d = vec3(-uv.x, -uv.y, -1.0);
  return normalize(d);
}

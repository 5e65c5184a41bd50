#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Turns the row counts into row offsets and writes the list info: the two totals, then the
// dispatch arguments of the blur (one group per tile to blur), the copy (one per tile to copy)
// and the downsample (every tile).
layout(local_size_x = 1) in;
layout(set = 1, binding = 0) uniform _Params { uint tw, th, z0, z1; } p;
layout(std430, set = 2, binding = 32) buffer Rows { uint counts[]; } rows;
layout(std430, set = 2, binding = 33) buffer Info { uint words[12]; } info;

void main() {
  uint blur = 0u, copy = 0u;
  for (uint y = 0u; y < p.th; y++) {
    uint b = rows.counts[y * 2u], c = rows.counts[y * 2u + 1u];
    rows.counts[y * 2u] = blur;
    rows.counts[y * 2u + 1u] = copy;
    blur += b;
    copy += c;
  }
  info.words[0] = blur;
  info.words[1] = copy;
  info.words[2] = blur;
  info.words[3] = 1u;
  info.words[4] = 1u;
  info.words[5] = copy;
  info.words[6] = 1u;
  info.words[7] = 1u;
  info.words[8] = blur + copy;
  info.words[9] = 1u;
  info.words[10] = 1u;
  info.words[11] = p.tw * p.th;
}

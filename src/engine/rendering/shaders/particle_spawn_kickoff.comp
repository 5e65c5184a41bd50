#version 450
#extension GL_GOOGLE_include_directive : require
// One thread, after a spawn link's parent material is simulated: clears the link's counts of
// written emit commands and burst origins, and writes the dispatch arguments of
// `particle_emit_records`, one thread per particle the simulation went through (word 3 of the
// parent's simulation arguments).
layout(local_size_x = 1) in;
layout(set = 1, binding = 0) uniform _Params { uvec4 n; } p;  // unused
layout(std430, set = 2, binding = 0) readonly buffer _ParentArgs { uint w[]; } parent_args;
layout(std430, set = 2, binding = 32) buffer _LinkCounts { uint w[]; } counts;
layout(std430, set = 2, binding = 33) buffer _LinkArgs { uint w[]; } args;

void main() {
  counts.w[0] = 0u;  // emit commands written
  counts.w[1] = 0u;  // burst origins written
  uint total = parent_args.w[3];
  args.w[0] = (total + 63u) / 64u;
  args.w[1] = 1u;
  args.w[2] = 1u;
  args.w[3] = total;
}

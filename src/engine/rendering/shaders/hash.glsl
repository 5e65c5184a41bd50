// An integer hash that spreads every input bit over the whole word; the noise and random draws of
// the GPU programs start from it.
#ifndef QN_HASH_GLSL
#define QN_HASH_GLSL

uint hash_u32(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

#endif

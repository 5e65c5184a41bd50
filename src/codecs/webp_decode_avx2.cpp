// The WebP decode step built for the avx2 level (compiler flags in CMakeLists.txt).
#define WEBP_CORE_NS webp_core_avx2
#include "codecs/webp_decode_core.inc"

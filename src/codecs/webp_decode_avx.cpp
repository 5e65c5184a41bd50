// The WebP decode step built for the avx level (compiler flags in CMakeLists.txt).
#define WEBP_CORE_NS webp_core_avx
#include "codecs/webp_decode_core.inc"

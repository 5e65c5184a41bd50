// The WebP decode step built for the sse42 level (compiler flags in CMakeLists.txt).
#define WEBP_CORE_NS webp_core_sse42
#include "codecs/webp_decode_core.inc"

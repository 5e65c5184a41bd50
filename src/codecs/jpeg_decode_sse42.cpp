// The JPEG decoding core built for the sse42 level (compiler flags in CMakeLists.txt).
#define JPEG_CORE_NS jpeg_core_sse42
#include "codecs/jpeg_decode_core.inc"

// The JPEG decoding core built for the avx level (compiler flags in CMakeLists.txt).
#define JPEG_CORE_NS jpeg_core_avx
#include "codecs/jpeg_decode_core.inc"

// The PNG pixel core built for the avx2 level (compiler flags in CMakeLists.txt).
#define PNG_CORE_NS png_core_avx2
#include "codecs/png_decode_core.inc"

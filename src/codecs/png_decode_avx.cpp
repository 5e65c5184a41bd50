// The PNG pixel core built for the avx level (compiler flags in CMakeLists.txt).
#define PNG_CORE_NS png_core_avx
#include "codecs/png_decode_core.inc"

// The PNG pixel core built for the sse42 level (compiler flags in CMakeLists.txt).
#define PNG_CORE_NS png_core_sse42
#include "codecs/png_decode_core.inc"

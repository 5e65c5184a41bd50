#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview twin: each view filters its own layer of the stereo images.
#define QN_LAYERED 1
#include "bloom_blur_v.glsl"

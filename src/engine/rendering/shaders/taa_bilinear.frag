#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The resolve of the lowest quality level: the history is read through one filtered read.
#define QN_TAA_BILINEAR 1
#include "taa.glsl"

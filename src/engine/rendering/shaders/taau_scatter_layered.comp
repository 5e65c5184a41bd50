#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The layered twin: one layer of the stereo images, the block's layer index.
#define QN_LAYERED 1
#include "taau_scatter.glsl"

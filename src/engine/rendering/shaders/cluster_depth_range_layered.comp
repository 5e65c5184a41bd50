#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The layered twin: one layer of the stereo depth per z.
#define QN_LAYERED 1
#include "cluster_depth_range.glsl"

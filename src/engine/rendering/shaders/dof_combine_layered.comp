#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// The layered twin: the view's slice of the stereo images.
#define QN_LAYERED 1
#include "dof_combine.glsl"

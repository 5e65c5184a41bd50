#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_multiview : require
// The multiview twin: each view resolves its own layer of the stereo images.
#define QN_LAYERED 1
#define LAYER gl_ViewIndex
#include "taau_resolve.glsl"

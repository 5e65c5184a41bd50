#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview form: each view copies its own layer.
#define DEPTH_TEX texture2DArray
#define DEPTH_FETCH(t, c) texelFetch(sampler2DArray(t, point_clamp), ivec3(c, gl_ViewIndex), 0)
#include "final_depth_out.glsl"

#version 450
#extension GL_GOOGLE_include_directive : require
#define DEPTH_TEX texture2D
#define DEPTH_FETCH(t, c) texelFetch(sampler2D(t, point_clamp), c, 0)
#include "final_depth_out.glsl"

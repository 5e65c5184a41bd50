#version 450
#extension GL_GOOGLE_include_directive : require
// The final pass into a UNORM output: the program encodes sRGB itself.
#define QN_FINAL_ENCODE 1
#include "renderer_final.glsl"

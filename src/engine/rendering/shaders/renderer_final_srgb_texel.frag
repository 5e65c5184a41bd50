#version 450
#extension GL_GOOGLE_include_directive : require
// The final pass into an sRGB output from a scene colour of the output's size (see
// renderer_final_texel.frag).
#define QN_FINAL_ENCODE 0
#define QN_FINAL_TEXEL 1
#include "renderer_final.glsl"

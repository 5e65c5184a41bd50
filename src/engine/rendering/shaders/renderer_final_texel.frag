#version 450
#extension GL_GOOGLE_include_directive : require
// The final pass into a UNORM output from a scene colour of the output's size: every read is a
// direct texel read, and the filtered ones are left out of the program.
#define QN_FINAL_ENCODE 1
#define QN_FINAL_TEXEL 1
#include "renderer_final.glsl"

#version 450
#extension GL_GOOGLE_include_directive : require
// The final pass into an sRGB output: the attachment encodes on write.
#define QN_FINAL_ENCODE 0
#include "renderer_final.glsl"

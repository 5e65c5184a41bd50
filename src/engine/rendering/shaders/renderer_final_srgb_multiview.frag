#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview form of renderer_final_srgb.frag: each view grades its own layer.
#define QN_FINAL_ENCODE 0
#define QN_FINAL_LAYERED 1
#include "renderer_final.glsl"

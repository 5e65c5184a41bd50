#version 450
#extension GL_GOOGLE_include_directive : require
#include "bloom_blur_v.glsl"

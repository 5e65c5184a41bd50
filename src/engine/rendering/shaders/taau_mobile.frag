#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The temporal upscaler's accumulation (mobile variant: the gathered weight in the second
// target's green channel).
#define QN_MOBILE 1
#include "taau_resolve.glsl"

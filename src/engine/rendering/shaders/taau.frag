#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The temporal upscaler's accumulation (desktop variant).
#include "taau_resolve.glsl"

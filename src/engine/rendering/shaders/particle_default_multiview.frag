#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview twin of the plain sprite.
#define QN_MULTIVIEW 1
#include "particle_sprite.glsl"

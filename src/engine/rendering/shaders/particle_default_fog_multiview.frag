#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview twin of the sprite seen through the height fog.
#define QN_MULTIVIEW 1
#define PARTICLE_FOG 1
#include "particle_sprite.glsl"

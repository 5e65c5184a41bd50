#version 450
#extension GL_GOOGLE_include_directive : require
// The sprite seen through the height fog.
#define PARTICLE_FOG 1
#include "particle_sprite.glsl"

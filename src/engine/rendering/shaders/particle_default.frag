#version 450
#extension GL_GOOGLE_include_directive : require
// The plain sprite: no fog.
#include "particle_sprite.glsl"

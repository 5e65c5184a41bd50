#version 450
#extension GL_GOOGLE_include_directive : require
// The sprite for a scene with fog and clouds: the clouds lie beyond the sprites, so it is fogged
// as with fog alone.
#define PARTICLE_FOG 1
#include "particle_sprite.glsl"

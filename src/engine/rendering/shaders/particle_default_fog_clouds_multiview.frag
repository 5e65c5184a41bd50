#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview twin of the sprite for a scene with fog and clouds (fogged as with fog alone).
#define QN_MULTIVIEW 1
#define PARTICLE_FOG 1
#include "particle_sprite.glsl"

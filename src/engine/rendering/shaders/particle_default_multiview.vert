#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_multiview : require
// The multiview twin: each view places the corners with its own view block.
#define QN_MULTIVIEW 1
#include "particle_sprite_vertex.glsl"

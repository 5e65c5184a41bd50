#version 450
#extension GL_GOOGLE_include_directive : require
// The sprite corners of one view.
#include "particle_sprite_vertex.glsl"

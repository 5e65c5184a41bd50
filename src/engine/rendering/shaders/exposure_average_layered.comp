#version 450
#extension GL_GOOGLE_include_directive : require
// The layered twin: one layer of the stereo image per z.
#define QN_LAYERED 1
#include "exposure_average.glsl"

#version 450
#extension GL_GOOGLE_include_directive : require
#define UI_SURFACE 1
#define UI_SHADOW 0
#define UI_PAINT 0
#define UI_CLIP 0
#define UI_ENCODE 1
#include "ui_quad.glsl"

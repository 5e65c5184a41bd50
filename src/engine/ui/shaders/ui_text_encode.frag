#version 450
#extension GL_GOOGLE_include_directive : require
#define UI_ENCODE 1
#include "ui_text.glsl"

#version 450
#extension GL_GOOGLE_include_directive : require
#define UI_ENCODE 0
#include "ui_text.glsl"

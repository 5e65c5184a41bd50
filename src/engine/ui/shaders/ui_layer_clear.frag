#version 450
// A dirty rectangle of a cached layer back to transparent before its draws are made again.
layout(location = 0) out vec4 out_color;

void main() { out_color = vec4(0.0); }

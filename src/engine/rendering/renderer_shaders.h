// The renderer's built-in programs (shaders/ in this folder), embedded at build time.
#pragma once

// Adds them to the GPU layer's lookup by file name (gpu_shader_blob); renderer_init does it first.
// A test that reads a renderer program without a renderer calls it itself.
void renderer_register_shaders();

// The renderer's built-in programs, compiled from shaders/ here and embedded at build time.
#include "engine/rendering/renderer_shaders.h"

#include "engine/gpu/gpu_pipeline.h"

extern const GpuShaderTable g_renderer_shader_table;  // generated from shaders/

void renderer_register_shaders() { gpu_shader_table_add(&g_renderer_shader_table); }

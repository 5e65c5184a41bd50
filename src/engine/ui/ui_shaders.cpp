// The UI's programs, compiled from shaders/ here and embedded at build time.
#include "engine/gpu/gpu_pipeline.h"
#include "engine/ui/ui_draw.h"

extern const GpuShaderTable g_ui_shader_table;  // generated from shaders/

void ui_register_shaders() { gpu_shader_table_add(&g_ui_shader_table); }

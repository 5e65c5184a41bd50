// The GPU tests' own programs (tests/gpu/shaders), embedded into qn_gpu_test_shaders. A test adds
// them to the GPU layer's lookup before it reads one by name.
#pragma once

#include "engine/gpu/gpu_pipeline.h"

extern const GpuShaderTable g_gpu_test_shader_table;

inline void gpu_test_shaders_add() { gpu_shader_table_add(&g_gpu_test_shader_table); }

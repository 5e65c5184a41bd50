// The SPIR-V of shaders/ compiled at build time and embedded with their lengths.
#pragma once

struct GpuEmbeddedShader {
  const char* name;
  const unsigned char* code;
  unsigned size;
};

extern const GpuEmbeddedShader g_gpu_embedded_shaders[];
extern const unsigned g_gpu_embedded_shader_count;

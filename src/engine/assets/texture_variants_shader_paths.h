// Pure answers of the GPU and renderer layers that cooked file names are built from: which
// compressed form of a texture the device loads, and the names and cooked paths of shaders.
#pragma once

#include "base/base.h"
#include "lib/string_builder.h"

struct Allocator;

// Our shader build writes SPIR-V variants; every cooked variant path carries this backend.
#define QN_SHADER_BACKEND "vulkan"

// The compressed-texture variant code for a texture format: BC3 3, BC5 4, BC7 5, else 1.
u32 gpu_texture_variant_for(u32 texture_format);
// The variant code of HDR textures.
u32 gpu_hdr_texture_variant();
// Shader name of a shader source path: its stem, "graph_" first for a ".qnt" graph, and
// "rt<digits>_" before the stem for a path under "_import/<digits>/".
String renderer_shader_graph_path(const char* source_path, Allocator* allocator);
// "cooked/shaders/<name>_<hash>_<backend>.qna", or without the hash when it is 0.
char* renderer_shader_variant_path(const char* name, u64 keyword_hash, Allocator* allocator);

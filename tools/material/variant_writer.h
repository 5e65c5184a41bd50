// Lays out cooked shader variants (ShaderVariantBlobAsset) from SPIR-V, drawing and compute ones:
// the bindings, block names and sizes, vertex inputs, fragment outputs, push constants and group
// size are read from the modules themselves, so the record always describes the code it carries.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "engine/gpu/gpu_pipeline.h"

namespace cook {

// What one SPIR-V module declares. Blocks are named by their block type's name.
struct SpirvBlock {
  std::string name;
  u32 set = 0, binding = 0, size = 0;
  u32 element_stride = 0;  // storage blocks: the stride of the trailing array, else the size
  b32 readonly = 0;
};

struct SpirvReflection {
  u32 stage = 0;  // GpuShaderStage of the entry point
  u32 local_size[3] = {};  // compute stage: threads per group
  std::vector<SpirvBlock> uniform_blocks, storage_blocks;
  std::vector<GpuVertexAttr> vertex_inputs;  // vertex stage: location order, tightly packed
  u32 vertex_stride = 0;
  u32 output_mask = 0;         // fragment stage: bit per output location
  u32 push_constants_size = 0;
  b32 uses_view_index = 0;     // the MultiView capability
  std::vector<GpuTextureBindingDesc> textures;  // sampler-less images of set 2, by name
  std::vector<GpuSamplerBindingDesc> samplers;  // samplers of set 2, their filter from their name
};

// False (with `error` set) for a module that is not SPIR-V or that this reader cannot follow.
bool spirv_reflect(const u32* words, u32 word_count, SpirvReflection* out, std::string* error);

// A whole ShaderVariantBlobAsset (header stamped) from a vertex and a fragment module (none, empty,
// for a depth-only variant). Uniform
// blocks must sit in set 1 and storage blocks in set 2 (the GPU layer's layout); false with
// `error` set otherwise.
bool cook_shader_variant_blob(const std::vector<u32>& vs, const std::vector<u32>& fs, std::vector<u8>* out,
                              std::string* error);

// A compute ShaderVariantBlobAsset (header stamped) from one compute module: its uniform blocks
// (set 1), its read-only storage blocks (set 2, bindings 0 to 31) as the read buffers and its
// read-write ones (bindings 32 to 63) as the read-write buffers, each list in binding order with
// the stride of its trailing array, its textures and samplers, push constants and group size.
// False with `error` set for another stage or a block outside those places.
bool cook_compute_variant_blob(const std::vector<u32>& cs, std::vector<u8>* out, std::string* error);

}  // namespace cook

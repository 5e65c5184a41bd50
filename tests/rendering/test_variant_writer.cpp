// Shader variant blobs reflected from SPIR-V: what the modules declare (blocks, vertex inputs,
// outputs, push constants), the description the renderer builds from the blob, and the modules
// the writer refuses.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "engine/rendering/features/particles.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/renderer_blobs.h"
#include "material/variant_writer.h"
#include "support/qn_test_support.h"

namespace {

std::vector<u32> words_of(const char* name) {
  const GpuShaderBlob* b = gpu_shader_blob(name);
  EXPECT_NE(b, nullptr) << name;
  if (!b) return {};
  const u32* w = (const u32*)b->code;
  return std::vector<u32>(w, w + b->size / 4);
}

// The built-in simulation program's module, as the build embedded it.
std::vector<u32> default_cs_words() {
  const ShaderVariantBlobAsset* v = particle_shader_variant(PARTICLE_VARIANT_DEFAULT_CS);
  u32 n = 0;
  const u32* w = (const u32*)blob_array<u8>(&v->cs_bytecode, "u8", &n);
  return std::vector<u32>(w, w + n / 4);
}

TEST(VariantWriter, ReflectsWhatTheModulesDeclare) {
  cook::SpirvReflection vs, fs;
  std::string error;
  std::vector<u32> v = words_of("renderer_standard.vert"), f = words_of("renderer_standard.frag");
  ASSERT_TRUE(cook::spirv_reflect(v.data(), (u32)v.size(), &vs, &error)) << error;
  ASSERT_TRUE(cook::spirv_reflect(f.data(), (u32)f.size(), &fs, &error)) << error;
  EXPECT_EQ(vs.stage, (u32)GPU_STAGE_VERTEX);
  EXPECT_EQ(fs.stage, (u32)GPU_STAGE_FRAGMENT);
  // Two float3 inputs packed in location order, an 80-byte push block, one output.
  ASSERT_EQ(vs.vertex_inputs.size(), 2u);
  EXPECT_EQ(vs.vertex_inputs[1].offset, 12u);
  EXPECT_EQ(vs.vertex_inputs[1].shader_location, 1u);
  EXPECT_EQ(vs.vertex_inputs[0].format, (u32)GPU_VERTEX_FORMAT_FLOAT3);
  EXPECT_EQ(vs.vertex_stride, 24u);
  EXPECT_EQ(vs.push_constants_size, 80u);
  EXPECT_EQ(fs.output_mask, 1u);
  ASSERT_EQ(fs.uniform_blocks.size(), 1u);
  EXPECT_EQ(fs.uniform_blocks[0].name, "SceneParams");
  EXPECT_EQ(fs.uniform_blocks[0].set, 1u);
  // The fragment stage reads the block up to the light count: the last word it declares.
  const u32 last = (u32)(offsetof(SceneParams, lights) + offsetof(LightParams, directional_count)) + 4;
  EXPECT_EQ(fs.uniform_blocks[0].size, last);
  EXPECT_LT(vs.uniform_blocks[0].size, fs.uniform_blocks[0].size);
}

TEST(VariantWriter, TheBlobBecomesTheDescriptionOfItsCode) {
  std::vector<u8> blob;
  std::string error;
  ASSERT_TRUE(cook::cook_shader_variant_blob(words_of("renderer_standard.vert"), words_of("renderer_standard.frag"), &blob,
                                             &error))
      << error;
  const ShaderVariantBlobAsset* v = (const ShaderVariantBlobAsset*)blob.data();
  EXPECT_EQ(v->header.asset_size, blob.size());
  EXPECT_EQ(v->header.asset_type_hash, fnv1a32("ShaderVariantBlobAsset"));
  GpuPipelineDesc d;
  ASSERT_TRUE(renderer_pipeline_desc_from_variant(v, "lit", nullptr, &d));
  EXPECT_EQ(d.vs_code_len, gpu_shader_blob("renderer_standard.vert")->size);
  EXPECT_EQ(d.vertex_layout.stride, 24u);
  EXPECT_EQ(d.push_constants_size, 80u);
  EXPECT_EQ(d.push_constants_stage, (u32)GPU_STAGE_VERTEX_FRAGMENT);
  // One block for both stages, at its larger size.
  ASSERT_EQ(d.uniform_blocks.count, 1u);
  EXPECT_EQ(d.uniform_blocks.items[0].stage, (u32)GPU_STAGE_VERTEX_FRAGMENT);
  EXPECT_EQ(d.uniform_blocks.items[0].name_hash, fnv1a32("SceneParams"));
  EXPECT_GT(d.uniform_blocks.items[0].size, 600u);

  // The embedded standard static variant: its storage blocks by name, read-only, in set 2.
  const ShaderVariantBlobAsset* s = renderer_standard_variant(0);
  ASSERT_TRUE(renderer_pipeline_desc_from_variant(s, "standard_static", nullptr, &d));
  const char* want[12] = {"_VertexData",     "_DrawData",     "_InstanceIndices", "_Transforms",
                          "_MaterialData",   "_ClusterLights", "_ClusterBitmask", "_QnProbeSh",
                          "_QnSkySh",        "_DecalRecords", "_DecalBitmask",    "_DecalImages"};
  const u32 bindings[12] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14};
  const u32 strides[12] = {4, 16, 4, 16, 4, 16, 4, 16, 16, 64, 4, 4};  // draw records and transforms in 16-byte rows
  ASSERT_EQ(d.srv_buffers.count, 12u);
  for (u32 i = 0; i < 12; i++) {
    EXPECT_STREQ(d.srv_names[i], want[i]);
    EXPECT_EQ(d.srv_buffers.items[i].binding, bindings[i]);
    EXPECT_EQ(d.srv_buffers.items[i].readonly, 1u);
    EXPECT_EQ(d.srv_buffers.items[i].element_stride, strides[i]) << want[i];
  }
  EXPECT_EQ(d.srv_buffers.items[4].stage, (u32)GPU_STAGE_FRAGMENT);
  EXPECT_EQ(d.vertex_layout.attrs.count, 0u);  // vertices come from the pool
}

// The multiview forms of the standard programs and the skybox: built with GL_EXT_multiview, they
// read one 880-byte scene record per view (stereo), where the mono forms read one.
TEST(VariantWriter, MultiviewFormsReadOneSceneRecordPerView) {
  struct Form {
    const char* name;
    const ShaderVariantBlobAsset *mono, *multiview;
  };
  const Form forms[] = {{"standard_static", renderer_standard_variant(0), renderer_standard_multiview_variant(0)},
                        {"standard_skinned", renderer_standard_variant(1), renderer_standard_multiview_variant(1)},
                        {"standard_blendshape_gbuffer", renderer_standard_variant(2), renderer_standard_multiview_variant(2)},
                        {"standard_skybox", renderer_standard_skybox_variant(), renderer_standard_skybox_multiview_variant()}};
  for (const Form& f : forms) {
    GpuPipelineDesc mono, multi;
    ASSERT_TRUE(renderer_pipeline_desc_from_variant(f.mono, f.name, nullptr, &mono));
    ASSERT_TRUE(renderer_pipeline_desc_from_variant(f.multiview, f.name, nullptr, &multi));
    EXPECT_EQ(mono.uses_view_index, 0u) << f.name;
    EXPECT_EQ(multi.uses_view_index, 1u) << f.name;
    ASSERT_EQ(multi.uniform_blocks.items[0].name_hash, fnv1a32("_SceneParams")) << f.name;
    EXPECT_LE(mono.uniform_blocks.items[0].size, 880u) << f.name;
    EXPECT_EQ(multi.uniform_blocks.items[0].size, 2u * 880u) << f.name;
    EXPECT_EQ(multi.texture_bindings.count, mono.texture_bindings.count) << f.name;
    EXPECT_EQ(multi.srv_buffers.count, mono.srv_buffers.count) << f.name;
  }
}

// The skybox's cooked variant: its cube bound by name and its sampler, whose name is its filter.
TEST(VariantWriter, SamplersTakeTheirFilterFromTheirName) {
  GpuPipelineDesc d;
  ASSERT_TRUE(renderer_pipeline_desc_from_variant(renderer_standard_skybox_variant(), "standard_skybox", nullptr, &d));
  ASSERT_EQ(d.texture_bindings.count, 1u);
  EXPECT_EQ(d.texture_bindings.items[0].name_hash, fnv1a32("cubemap"));
  ASSERT_EQ(d.sampler_bindings.count, 1u);
  EXPECT_EQ(d.sampler_bindings.items[0].sampler_type, (u32)GPU_PSAMPLER_LINEAR_CLAMP);
  EXPECT_EQ(d.sampler_bindings.items[0].binding, 0u);
  EXPECT_EQ(d.sampler_bindings.items[0].stage, (u32)GPU_STAGE_FRAGMENT);
}

// Draws bind blocks, textures and samplers by their place in the description, so a program that
// declares them out of binding order must still come out listed by binding (else it reads black).
TEST(VariantWriter, ListsBindingsInBindingOrder) {
  std::vector<u32> fs;
  {
    FILE* f = fopen(QN_TEST_PROBE_DIR "/binding_order_probe.frag.spv", "rb");
    ASSERT_NE(f, nullptr);
    u32 w;
    while (fread(&w, 4, 1, f) == 1) fs.push_back(w);
    fclose(f);
  }
  std::vector<u8> blob;
  std::string error;
  ASSERT_TRUE(cook::cook_shader_variant_blob(words_of("fullscreen.vert"), fs, &blob, &error)) << error;
  GpuPipelineDesc d;
  ASSERT_TRUE(renderer_pipeline_desc_from_variant((const ShaderVariantBlobAsset*)blob.data(), "order", nullptr, &d));
  ASSERT_EQ(d.uniform_blocks.count, 2u);
  EXPECT_EQ(d.uniform_blocks.items[0].binding, 0u);
  EXPECT_EQ(d.uniform_blocks.items[0].name_hash, fnv1a32("First"));
  EXPECT_EQ(d.uniform_blocks.items[0].size, 32u);
  EXPECT_EQ(d.uniform_blocks.items[1].name_hash, fnv1a32("Second"));
  ASSERT_EQ(d.texture_bindings.count, 2u);
  EXPECT_EQ(d.texture_bindings.items[0].texture_binding, 0u);
  EXPECT_EQ(d.texture_bindings.items[0].name_hash, fnv1a32("early_tex"));
  EXPECT_EQ(d.texture_bindings.items[1].texture_binding, 2u);
  EXPECT_EQ(d.texture_bindings.items[1].name_hash, fnv1a32("late_tex"));
  ASSERT_EQ(d.sampler_bindings.count, 2u);
  EXPECT_EQ(d.sampler_bindings.items[0].binding, 0u);
  EXPECT_EQ(d.sampler_bindings.items[0].sampler_type, (u32)GPU_PSAMPLER_LINEAR_CLAMP);
  EXPECT_EQ(d.sampler_bindings.items[1].binding, 1u);
  EXPECT_EQ(d.sampler_bindings.items[1].sampler_type, (u32)GPU_PSAMPLER_NEAREST);
}

TEST(VariantWriter, RefusesWhatItCannotDescribe) {
  struct Case {
    std::vector<u32> vs, fs;
    const char* error;
  };
  std::vector<u32> garbage = {1, 2, 3, 4, 5, 6};
  std::vector<u32> truncated = words_of("renderer_standard.vert");
  truncated[5] = (0xFFFFu << 16) | 17;  // an instruction longer than the module
  const Case cases[] = {
      {garbage, words_of("renderer_standard.frag"), "not a SPIR-V module"},
      {truncated, words_of("renderer_standard.frag"), "runs past the module"},
      {words_of("renderer_standard.frag"), words_of("renderer_standard.vert"), "needs a vertex and a fragment module"},
      {words_of("textured.vert"), words_of("textured.frag"), "does not name its filter"},
  };
  for (const Case& c : cases) {
    std::vector<u8> blob;
    std::string error;
    EXPECT_FALSE(cook::cook_shader_variant_blob(c.vs, c.fs, &blob, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The built-in simulation program cooked as a compute variant: its group size, its parameter
// block, its read buffers and its read-write buffers (the particles first, with the 112-byte stride
// the runtime reads from the first of them) are those the program declares.
TEST(VariantWriter, AComputeModuleBecomesAComputeVariant) {
  std::vector<u8> blob;
  std::string error;
  ASSERT_TRUE(cook::cook_compute_variant_blob(default_cs_words(), &blob, &error)) << error;
  const ShaderVariantBlobAsset* v = (const ShaderVariantBlobAsset*)blob.data();
  EXPECT_EQ(v->header.asset_size, blob.size());
  EXPECT_EQ(v->header.asset_type_hash, fnv1a32("ShaderVariantBlobAsset"));
  EXPECT_TRUE(v->has_cs);
  EXPECT_FALSE(v->has_vs);
  EXPECT_FALSE(v->has_fs);
  u32 n = 0;
  blob_array<u8>(&v->cs_bytecode, "u8", &n);
  EXPECT_EQ(n, default_cs_words().size() * 4);
  EXPECT_EQ(v->thread_group_x, 64u);
  EXPECT_EQ(v->thread_group_y, 1u);
  EXPECT_EQ(v->thread_group_z, 1u);
  const GpuUniformBlockDesc* ub = blob_array<GpuUniformBlockDesc>(&v->uniform_blocks, "GpuUniformBlockDesc", &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ub[0].stage, (u32)GPU_STAGE_COMPUTE);
  EXPECT_EQ(ub[0].binding, 0u);
  EXPECT_EQ(ub[0].size, 224u);
  EXPECT_EQ(ub[0].name_hash, fnv1a32("_Params"));
  struct Side {
    const BlobPtr* list;
    u32 count, first_binding, readonly;
    const u32* strides;
  };
  // Emitter params, merged alive list, dispatch arguments, material words, burst origins; the
  // particles, the next alive list, the dead list, the counters.
  static const u32 k_reads[5] = {176, 4, 4, 4, 80}, k_writes[4] = {112, 4, 4, 4};
  const Side sides[] = {{&v->srv_buffers, 5, 0, 1, k_reads}, {&v->uav_buffers, 4, 32, 0, k_writes}};
  for (const Side& side : sides) {
    const GpuStructuredBufferDesc* b = blob_array<GpuStructuredBufferDesc>(side.list, "GpuStructuredBufferDesc", &n);
    ASSERT_EQ(n, side.count);
    for (u32 i = 0; i < n; i++) {
      EXPECT_EQ(b[i].binding, side.first_binding + i);
      EXPECT_EQ(b[i].readonly, side.readonly);
      EXPECT_EQ(b[i].element_stride, side.strides[i]) << side.first_binding + i;
    }
  }
  EXPECT_EQ(blob_array<GpuStructuredBufferDesc>(&v->uav_buffers, "GpuStructuredBufferDesc", &n)[0].name_hash,
            fnv1a32("_Particles"));
  const StringBlob* names = blob_array<StringBlob>(&v->srv_names, "StringBlob", &n);
  ASSERT_EQ(n, 5u);
  EXPECT_STREQ(blob_string_get(&names[0], nullptr), "_EmitterParams");
}

// A drawing module is no compute variant and a compute module no drawing one; a read-write block
// among the read-only bindings has no place to go.
TEST(VariantWriter, RefusesComputeModulesItCannotDescribe) {
  std::vector<u32> misplaced = default_cs_words();
  u32 moved = 0;
  for (u32 i = 5; i + 3 < misplaced.size(); i += misplaced[i] >> 16)
    if (misplaced[i] == ((4u << 16) | 71u) && misplaced[i + 2] == 33u && misplaced[i + 3] == 32u)
      misplaced[i + 3] = 5u, moved++;  // the particles' binding
  ASSERT_EQ(moved, 1u);
  std::vector<u8> blob;
  std::string error;
  EXPECT_FALSE(cook::cook_compute_variant_blob(misplaced, &blob, &error));
  EXPECT_NE(error.find("read-write storage block '_Particles' is at binding 5"), std::string::npos) << error;
  EXPECT_FALSE(cook::cook_compute_variant_blob(words_of("renderer_standard.vert"), &blob, &error));
  EXPECT_NE(error.find("needs a compute module"), std::string::npos) << error;
  EXPECT_FALSE(cook::cook_shader_variant_blob(default_cs_words(), words_of("renderer_standard.frag"),
                                              &blob, &error));
  EXPECT_NE(error.find("needs a vertex and a fragment module"), std::string::npos) << error;
}

}  // namespace

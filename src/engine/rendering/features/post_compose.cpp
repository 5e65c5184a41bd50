// What the final pass adds to the scene colour: the results of bloom, god rays and lens flare,
// each described by the uniform block its feature sets every frame it records.
#include <math.h>
#include <string.h>

#include "engine/gpu/gpu_memory.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"

// Builds the GPU objects and passes that the post effects share, and gathers their finished
// results for the final pass. The builders hold no state: each fills a description on the stack
// and hands it to the GPU layer, and the caller owns what comes back. For the final pass, data is
// looked up by name: a feature's uniform block through block_bytes and its texture through
// live_output. An effect is switched on only when both are present.
void post_sun_direction(const f32 t[3], f32 out[3]) {
  f32 len = sqrtf(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (u32 i = 0; i < 3; i++) out[i] = len > 0 ? -t[i] / len : 0.0f;
}

void post_fullscreen_pass(GpuRenderTarget target, GpuPipeline pipeline, const void* block, u32 block_size,
                          GpuTexture t0, GpuTexture t1) {
  GpuPassDesc pd = {};
  pd.render_target = target;
  pd.load_color = 1;
  pd.load_depth = 1;
  gpu_begin_pass(&pd);
  gpu_apply_pipeline(pipeline);
  GpuBindings bind = {};
  // An empty t1 has gen 0, so just one slot is bound and the second entry is ignored.
  bind.texture_count = t1.gen ? 2 : 1;
  bind.textures[0] = t0;
  bind.textures[1] = t1;
  gpu_apply_bindings(&bind);
  gpu_apply_uniforms_data(0, block, block_size);
  // No vertex buffer is bound here, so the pipeline's vertex shader has to make the three corners
  // itself.
  gpu_draw(3, 1);
  gpu_end_pass();
}

GpuComputePipeline post_make_layered_pipeline(const GpuComputePipelineDesc* desc, b32 layered, const char* effect) {
  // Switching to the alternate code edits the description, so the caller's const one is copied
  // first.
  GpuComputePipelineDesc copy = *desc;
  if (layered) {
    if (copy.alternate_cs_code)
      gpu_compute_pipeline_desc_use_alternate(&copy, 1);
    else
      QN_LOG_ERROR(RLOG, "%: % has no layered twin", effect, copy.name);
  }
  return gpu_make_compute_pipeline(&copy);
}

void post_layered_twin_code(const char* code, GpuComputePipelineDesc* desc) {
  char name[96];
  size_t n = strlen(code);
  // The new name needs n - 5 + 14 bytes with its terminator, so n may be at most 87 for 96 bytes.
  // "blur.comp" (n = 9) keeps 4 characters and becomes "blur_layered.comp".
  if (n < 5 || n + 8 >= sizeof name || strcmp(code + n - 5, ".comp")) return;
  memcpy(name, code, n - 5);
  memcpy(name + n - 5, "_layered.comp", 14);
  const GpuShaderBlob* twin = gpu_shader_blob(name);
  if (twin) desc->alternate_cs_code = twin->code, desc->alternate_cs_code_len = twin->size;
}

GpuComputePipelineDesc post_buffer_program_desc(const char* name, u32 uniform_size, u32 reads, u32 writes, b32 depth) {
  GpuComputePipelineDesc d = {};
  d.name = name;
  char file[64];
  u32 n = (u32)strlen(name);
  memcpy(file, name, n);
  memcpy(file + n, ".comp", 6);
  const GpuShaderBlob* cs = gpu_shader_blob(file);
  if (cs) d.cs_code = cs->code, d.cs_code_len = cs->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, uniform_size, 0, 0, fnv1a32("_Params")};
  d.srv_buffers.count = reads;
  for (u32 i = 0; i < reads; i++) d.srv_buffers.items[i] = {GPU_STAGE_COMPUTE, i, 1, 4, 0};
  d.uav_buffers.count = writes;
  for (u32 i = 0; i < writes; i++) d.uav_buffers.items[i] = {GPU_STAGE_COMPUTE, i, 0, 4, 0};
  if (depth) {
    d.texture_bindings.count = 1;
    d.texture_bindings.items[0] = {GPU_STAGE_COMPUTE, 0, 0, 1, GPU_TEX_BIND_SINGLE, 1, 0, fnv1a32("depth")};
  }
  d.thread_group_x = 64;
  d.thread_group_y = 1;
  d.thread_group_z = 1;
  // The program may still be compiling when the pipeline is made, so callers test
  // post_compute_ready before they dispatch it.
  d.compile_async = 1;
  return d;
}

GpuBuffer post_storage_buffer(const char* label, u32 size, u32 stride, b32 readback) {
  GpuBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.usage = GPU_BUFFER_USAGE_GPU_WRITE;
  d.size = size;
  d.stride = stride;
  d.allow_readback = readback;
  d.label = label;
  return gpu_make_buffer(&d);
}

GpuTexture post_storage_texture(u32 format, u32 w, u32 h, u32 mips, u32 layers) {
  GpuStorageTextureDesc t = {};
  // 0 and 1 layers both give a plain 2D texture with one layer.
  t.kind = layers > 1 ? 1 : 0;
  t.format = format;
  t.width = w;
  t.height = h;
  t.depth = 1;
  t.layers = layers > 1 ? layers : 1;
  t.mip_count = mips;
  return gpu_make_storage_texture(&t);
}

void post_feature_free(Allocator* a, void* record) {
  if (a && a->free) a->free(a->context, record);
}

// The published texture of a feature that recorded this frame, else nothing.
static GpuTexture live_output(RendererState* r, const char* feature, const char* output) {
  return renderer_feature_output(r, renderer_find_feature(r, feature), output);
}

// Returns null for a missing or too short block, so callers may read `size` bytes without another
// check.
static const u8* block_bytes(RendererState* r, const char* name, u32 size) {
  u32 have = 0;
  const u8* data = renderer_named_block_data(r, name, &have);
  return data && have >= size ? data : nullptr;
}

// Copies the bytes because the block pointer carries no promise of alignment for an i32.
static i32 word_i32(const u8* bytes, u32 offset) {
  i32 v;
  memcpy(&v, bytes + offset, 4);
  return v;
}

void renderer_final_effect_inputs(RendererState* r, FinalEffectsBlock* block, GpuTexture textures[3]) {
  *block = FinalEffectsBlock{};
  GpuTexture black = renderer_default_texture(r, 0, TEXTURE_DEFAULT_BLACK);
  // Black stands in for every effect first, so all three slots stay bound and a skipped effect
  // adds nothing.
  textures[0] = textures[1] = textures[2] = black;
  const u8* bloom = block_bytes(r, "_QnBloomInput", sizeof(BloomInput));
  GpuTexture t = live_output(r, "qn_bloom", "qn_bloom");
  // Offset 16 is BloomInput's texture_index, after three tint floats and the intensity. A negative
  // index means no result, even when the block exists.
  if (bloom && t.gen && word_i32(bloom, 16) >= 0) {
    BloomInput in;
    memcpy(&in, bloom, sizeof in);
    // The tint is scaled here once: tint 0.5 at intensity 0.2 gives 0.1.
    for (u32 c = 0; c < 3; c++) block->bloom[c] = in.tint[c] * in.intensity;
    block->bloom[3] = 1.0f;
    textures[0] = t;
  }
  const u8* rays = block_bytes(r, "_QnGodRaysInput", 16);
  t = live_output(r, "qn_god_rays", "qn_god_rays");
  // This block starts with a float, and its texture index follows at offset 4.
  if (rays && t.gen && word_i32(rays, 4) >= 0) {
    memcpy(&block->god_rays[0], rays, 4);
    textures[1] = t;
  }
  const u8* flare = block_bytes(r, "_QnLensFlareInput", 16);
  t = live_output(r, "qn_lens_flare", "qn_lens_flare");
  if (flare && t.gen && word_i32(flare, 4) >= 0) {
    // Only the first float is taken; the other three keep the zeros set at the top.
    memcpy(&block->lens_flare[0], flare, 4);
    textures[2] = t;
  }
}

// Cooked shader variants: the pipeline description a variant blob becomes (the shader names
// and cooked paths are the asset system's). Debug view modes stay off in this renderer.
#include <stddef.h>

#include <atomic>

#include "engine/rendering/renderer_internal.h"
#include "lib/format.h"

// Turns a cooked shader variant blob into a GpuPipelineDesc. The blob's header is checked first,
// then the counts of its lists, and the entries go into the description's fixed arrays only once
// all counts fit. Shader code and buffer names are kept as the pointers the blob accessors return,
// so that memory must outlive the description. The asserts stop the build if a field of the blob's
// layout moves away from the offset it is expected at.
static_assert(offsetof(ShaderVariantBlobAsset, vertex_attrs) == 188, "vertex attributes at 188");
static_assert(offsetof(ShaderVariantBlobAsset, push_constants_stage) == 208, "push-constant stage at 208");
static_assert(offsetof(ShaderVariantBlobAsset, tile_input) == 256, "tile input at 256");
static_assert(offsetof(ShaderVariantBlobAsset, srv_names) == 260, "SRV names at 260");

// Reports an overflow through ok and still returns the items, so the caller must test ok before
// copying. The flag is only ever cleared here, which lets one flag, started at 1, gather the
// result of several calls. With room 32, a count of 32 passes and 33 is logged and refused.
template <typename T>
static const T* variant_array(const BlobPtr* p, const char* type, u32* count, u32 room, const char* what,
                              const char* name, b32* ok) {
  const T* items = blob_array<T>(p, type, count);
  if (*count > room) {
    QN_LOG_ERROR(RLOG, "renderer: shader variant % has % %, a description holds %; refused", name, *count, what, room);
    *ok = 0;
  }
  return items;
}

// Only the fields below are touched, so shaders and bindings already in the description stay.
void renderer_fullscreen_pass_desc(GpuPipelineDesc* d, u32 color_format, b32 no_depth) {
  d->cull_mode = GPU_CULL_NONE;
  d->depth_test = 0;
  d->depth_write = 0;
  d->depth_compare = GPU_COMPARE_ALWAYS;
  // A zero argument leaves the field as it was; it does not clear it.
  if (no_depth) d->no_depth = 1;
  d->color_attachment_count = 1;
  d->color_formats[0] = color_format;
  d->sample_count = 1;
}

// The description is reset first, so nothing of an earlier use survives. On a refusal it may
// already hold the name, code and state, so callers must go by the result and not by the contents.
b32 renderer_pipeline_desc_from_variant(const ShaderVariantBlobAsset* v, const char* name,
                                        const RendererPipelineState3* state, GpuPipelineDesc* d) {
  *d = GpuPipelineDesc{};
  d->name = name;
  const char* label = name ? name : "unnamed";
  // A loaded blob at a variant's path is checked against the layout of the type its header names;
  // only a shader variant's layout makes the reads below safe.
  if (!v || v->header.asset_type_hash != fnv1a32("ShaderVariantBlobAsset") ||
      v->header.asset_size < sizeof(ShaderVariantBlobAsset)) {
    // Every material drawing with the blob asks again: the line is written for the first.
    static std::atomic<const void*> last_refused{nullptr};
    // The exchange compares and stores in one step, so two threads refusing the same blob write
    // one line. Relaxed order is enough because only the pointer's value is compared and nothing
    // is read through it.
    if (last_refused.exchange(v, std::memory_order_relaxed) != v)
      QN_LOG_ERROR(RLOG, "renderer: '%' is not drawn: its variant blob is not a ShaderVariantBlobAsset", label);
    return 0;
  }
  u32 n = 0;
  if (v->has_vs) {
    d->vs_code = blob_array<u8>(&v->vs_bytecode, "u8", &n);
    d->vs_code_len = n;
  }
  if (v->has_fs) {
    d->fs_code = blob_array<u8>(&v->fs_bytecode, "u8", &n);
    d->fs_code_len = n;
  }
  // Without a state the cull and depth fields keep the values of the reset description.
  if (state) {
    d->cull_mode = state->cull_mode;
    d->depth_test = state->depth_test;
    d->depth_write = state->depth_write;
  }
  b32 ok = 1;
  u32 ub = 0, srv = 0, names = 0, tex = 0, smp = 0, attrs = 0;
  const GpuUniformBlockDesc* blocks = variant_array<GpuUniformBlockDesc>(&v->uniform_blocks, "GpuUniformBlockDesc", &ub,
                                                                         32, "uniform blocks", label, &ok);
  const GpuStructuredBufferDesc* buffers = variant_array<GpuStructuredBufferDesc>(
      &v->srv_buffers, "GpuStructuredBufferDesc", &srv, 32, "SRV buffers", label, &ok);
  // No room check is needed: the names are read by buffer index, never copied by their own count.
  // With 5 buffers and 3 names, buffers 3 and 4 get null, and surplus names are ignored.
  const StringBlob* srv_names = blob_array<StringBlob>(&v->srv_names, "StringBlob", &names);
  const GpuTextureBindingDesc* textures = variant_array<GpuTextureBindingDesc>(
      &v->texture_bindings, "GpuTextureBindingDesc", &tex, 32, "texture bindings", label, &ok);
  const GpuSamplerBindingDesc* samplers = variant_array<GpuSamplerBindingDesc>(
      &v->sampler_bindings, "GpuSamplerBindingDesc", &smp, 16, "samplers", label, &ok);
  const GpuVertexAttr* va =
      variant_array<GpuVertexAttr>(&v->vertex_attrs, "GpuVertexAttr", &attrs, 8, "vertex attributes", label, &ok);
  // Tested after all the lists, so one attempt logs every list that is too long, and before the
  // first copy into a fixed array.
  if (!ok) return 0;

  d->uniform_blocks.count = ub;
  for (u32 i = 0; i < ub; i++) d->uniform_blocks.items[i] = blocks[i];
  d->srv_buffers.count = srv;
  for (u32 i = 0; i < srv; i++) {
    d->srv_buffers.items[i] = buffers[i];
    u32 len = 0;
    const char* text = i < names ? blob_string_get(&srv_names[i], &len) : nullptr;
    // An empty name and a missing one both become null.
    d->srv_names[i] = len ? text : nullptr;
  }
  // By binding, keeping the cooked order of equal bindings; names move with their buffers.
  for (u32 i = 1; i < srv; i++) {
    GpuStructuredBufferDesc b = d->srv_buffers.items[i];
    const char* nm = d->srv_names[i];
    u32 j = i;
    // Insertion sort: bindings 2, 0, 1 become 0, 2, 1 and then 0, 1, 2. Testing j first keeps j -
    // 1 from wrapping below zero.
    for (; j > 0 && d->srv_buffers.items[j - 1].binding > b.binding; j--) {
      d->srv_buffers.items[j] = d->srv_buffers.items[j - 1];
      d->srv_names[j] = d->srv_names[j - 1];
    }
    d->srv_buffers.items[j] = b;
    d->srv_names[j] = nm;
  }
  d->texture_bindings.count = tex;
  for (u32 i = 0; i < tex; i++) d->texture_bindings.items[i] = textures[i];
  d->sampler_bindings.count = smp;
  for (u32 i = 0; i < smp; i++) d->sampler_bindings.items[i] = samplers[i];
  d->vertex_layout.stride = v->vertex_stride;
  d->vertex_layout.attrs.count = attrs;
  for (u32 i = 0; i < attrs; i++) d->vertex_layout.attrs.items[i] = va[i];
  d->push_constants_size = v->push_constants_size;
  d->push_constants_stage = v->push_constants_stage;
  d->push_constants_binding = v->push_constants_binding;
  d->push_constants_base_instance = v->push_constants_base_instance;
  d->has_srv_heap = v->has_srv_heap;
  d->fs_output_mask = v->fs_output_mask;
  d->uses_view_index = v->uses_view_index;
  d->tile_input = v->tile_input;
  return 1;
}

u32 renderer_view_modes_enabled(const RendererState*) { return 0; }

GpuPipeline renderer_make_override_pipeline(RendererState* r, u32 view_mode) {
  // The view modes are a development feature that is off here: nothing is ever built.
  if (view_mode) QN_ASSERT_MSG(!r->in_draw, "renderer_make_override_pipeline: outside draw_frame");
  return GpuPipeline{};
}

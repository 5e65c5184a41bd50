// The shader variants of a built-in pipeline by render mode and view count, the motion pipeline a
// material draws velocities with, and the pipeline a material draws with in another render mode.
#include "engine/rendering/material.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"

// Returns 0 when the chosen slot is empty or its description cannot be built; desc->motion_variant
// may already be set by then, so a caller must not treat desc as untouched on failure.
b32 renderer_pick_pipeline_shaders(RendererState* r, MaterialDesc* desc, const PipelineShaderSet* set) {
  const b32 multi = r->view_count >= 2;
  if (renderer_motion_vectors_enabled(r)) desc->motion_variant = set->shaders[multi ? 10 : 9];
  // Each row gives the slots for render modes 0, 1 and 2. With two views in mode 2, k_several[2]
  // picks slot 3; with one view the same mode picks slot 5.
  static const u32 k_one[3] = {0, 4, 5}, k_several[3] = {1, 2, 3};
  const u32* layout = multi ? k_several : k_one;
  const u32 mode = r->render_mode < 3 ? r->render_mode : 0;
  const ShaderVariantBlobAsset* v = set->shaders[layout[mode]];
  if (!v) return 0;
  // The state passed below carries only cull mode, depth test and depth write. The caller's
  // compare is held here and put back after the call, which writes into the same description.
  const u32 compare = desc->pipeline.depth_compare;
  const RendererPipelineState3 state = {desc->pipeline.cull_mode, desc->pipeline.depth_test,
                                        desc->pipeline.depth_write};
  if (!renderer_pipeline_desc_from_variant(v, desc->pipeline.name, &state, &desc->pipeline)) return 0;
  desc->pipeline.depth_compare = compare;
  desc->is_gbuffer = mode != RENDERER_MODE_FORWARD;
  desc->is_taau = mode == RENDERER_MODE_TAAU;
  // Records the variant of all three modes for this view count, not just the one in use. An entry
  // may be null, since only the current mode's slot was checked.
  for (u32 m = 0; m < 3; m++) desc->mode_variants[m] = set->shaders[layout[m]];
  return 1;
}

// Returns -1 when no description can be built from the variant, otherwise the result of
// renderer_make_pipeline as a signed index.
i32 material_build_motion_pipeline(RendererState* r, const ShaderVariantBlobAsset* v, const char* name, u64 key,
                                   const RendererPipelineState3* state, u32 depth_compare, b32 from_asset) {
  GpuPipelineDesc md;
  if (!renderer_pipeline_desc_from_variant(v, name, state, &md)) return -1;
  // GREATER leaves the compare from the variant's description in place; any other value replaces
  // it.
  if (depth_compare != GPU_COMPARE_GREATER) md.depth_compare = depth_compare;
  // These targets replace whatever the variant's description held, so the pipeline fits a
  // single-sampled pass with one colour target.
  md.color_attachment_count = 1;
  md.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  md.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
  md.sample_count = 1;
  if (r->view_count >= 2) gpu_pipeline_desc_set_view_count(&md, r->view_count);
  // The motion pass binds the standard storage buffers and the scene block by these.
  RendererPipelineSemantics sem = {};
  renderer_standard_semantics(&md, &sem);
  sem.from_asset = from_asset;
  return (i32)renderer_make_pipeline(r, fnv1a32(name), key, &md, nullptr, 0, &sem, 1, nullptr);
}

// Returns 0xFFFFFFFF when the index or mode is out of range or no variant exists, so callers must
// test for it before indexing the records. A record stored for the mode wins over the pipeline
// itself.
u32 renderer_material_mode_pipeline(RendererState* r, u32 pipeline, u32 mode) {
  if (pipeline >= r->pipeline_record_count || mode >= 3) return 0xFFFFFFFFu;
  RendererPipelineRecord* rec = &r->pipeline_records[pipeline];
  if (rec->mode_records[mode] >= 0) return (u32)rec->mode_records[mode];
  if (mode == r->render_mode) return pipeline;  // the current mode draws with the pipeline itself
  // One bit per mode limits the error to once per pipeline and mode: mode 2 sets bit value 4, and
  // later calls return quietly.
  if (!(rec->modes_reported & (1u << mode))) {
    rec->modes_reported |= (u8)(1u << mode);
    QN_LOG_ERROR(RLOG,
                 "renderer: '%' has no render mode % variant (made before a pipeline declaring that mode registered, "
                 "or never cooked); the passes drawing with that mode do not draw it",
                 rec->base && rec->base->name ? rec->base->name : "unnamed", mode);
  }
  return 0xFFFFFFFFu;
}

u32 renderer_pass_pipeline(RendererState* r, u32 pipeline) {
  // A missing pipeline passes through unchanged, so it is not looked up again.
  if (r->pass_render_mode == r->render_mode || pipeline == 0xFFFFFFFFu) return pipeline;
  return renderer_material_mode_pipeline(r, pipeline, r->pass_render_mode);
}

// A stale handle, an index outside the records or a record without a base gives an all-zero result
// with valid 0; the other fields mean something only when valid is 1.
MaterialPipelineInfo renderer_material_pipeline_info(RendererState* r, u64 material) {
  MaterialPipelineInfo info = {};
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  RendererMaterial* m = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  if (!m || m->pipeline_index < 0 || (u32)m->pipeline_index >= r->pipeline_record_count) return info;
  const RendererPipelineRecord* p = &r->pipeline_records[m->pipeline_index];
  if (!p->base) return info;
  info.valid = 1;
  info.depth_test = p->base->depth_test;
  info.depth_write = p->base->depth_write;
  info.depth_compare = p->base->depth_compare;
  info.cull_mode = p->base->cull_mode;
  // A zero gen means there is no pipeline to ask, which is how the material reload leaves a
  // retired record; status 2 is reported without calling the GPU layer.
  info.status = p->pipeline.gen ? gpu_pipeline_status(p->pipeline) : 2;
  return info;
}

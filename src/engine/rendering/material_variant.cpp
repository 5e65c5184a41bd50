// The variant of a material's table that fits the renderer: its render mode (forward or one of
// the G-buffer modes) and its view count (one, or multiview).
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"

b32 renderer_material_variant(RendererState* r, MaterialDesc* desc, const ShaderVariantBlobAsset* const table[4],
                              const char* name) {
  const u32 index = (r->render_mode != RENDERER_MODE_FORWARD ? 2u : 0u) + (r->view_count >= 2 ? 1u : 0u);
  const ShaderVariantBlobAsset* v = table ? table[index] : nullptr;
  if (!v) {
    QN_LOG_ERROR(RLOG, "renderer_material_variant: '%' has no variant for render mode % with % view(s)",
                 name ? name : "unnamed", r->render_mode, r->view_count);
    return 0;
  }
  return renderer_pipeline_desc_from_variant(v, name, nullptr, &desc->pipeline);
}

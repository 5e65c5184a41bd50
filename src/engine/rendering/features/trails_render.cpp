// Drawing trails: each trail's material, made by the renderer's material system from the built-in
// trail material and the embedded "trail" variants with the trail's blend, and the render feature
// that draws every visible trail's ribbon from the uploaded vertex buffer, two triangles per
// segment. The renderer keeps the materials' pipelines shaped for its passes (sample-count
// changes included).
#include <string.h>

#include "engine/rendering/features/trails.h"
#include "engine/rendering/material.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/thread_context.h"

// Gives each trail its own transparent material and draws its ribbon through a render feature.
// trail_create calls trail_material_create, which copies the shared description, picks shaders and
// blend, and points the material at the trail's slice of the common sample buffer. The tick then
// rewrites only the texture transforms. In the transparent phase the feature's callback draws each
// visible trail from the vertices that trail_system_update uploaded, so that update must come
// first.
u32 trail_blend_of(const TrailDesc* d) { return d->multiply ? 2u : d->additive ? 1u : 0u; }

// ---- the built-in material ----

static MaterialDesc build_trail_material_desc() {
  // Offsets count 4-byte words and leave no gaps: tint fills 0 to 3, sample_base is 4, the two
  // transforms fill 5 to 12, and the last texture is word 18. A new property therefore also raises
  // material_data_size from 19.
  static const struct {
    const char* name;
    u32 type;
    u16 offset;
  } k_rows[] = {{"tint", MAT_PROP_VEC4, 0},          {"sample_base", MAT_PROP_UINT, 4},
                {"tex_mul_add", MAT_PROP_VEC4, 5},   {"tex_mul_add2", MAT_PROP_VEC4, 9},
                {"layer2_weight", MAT_PROP_FLOAT, 13}, {"depth_falloff", MAT_PROP_FLOAT, 14},
                {"multiply", MAT_PROP_FLOAT, 15},    {"additive", MAT_PROP_FLOAT, 16},
                {"albedo", MAT_PROP_TEXTURE, 17},    {"albedo2", MAT_PROP_TEXTURE, 18}};
  MaterialDesc d = {};
  d.material_data_size = 19;
  d.sampler = MATERIAL_SAMPLER_LINEAR_REPEAT;
  d.properties.count = (u32)(sizeof k_rows / sizeof k_rows[0]);
  for (u32 i = 0; i < d.properties.count; i++) {
    MaterialPropertyDesc& p = d.properties.items[i];
    p.name = k_rows[i].name;
    p.type = k_rows[i].type;
    p.offset = k_rows[i].offset;
    p.default_texture = k_rows[i].type == MAT_PROP_TEXTURE ? 1 : 0;
  }
  return d;
}

const MaterialDesc* trail_material_desc() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid. Callers copy it before changing anything.
  static const MaterialDesc d = build_trail_material_desc();
  return &d;
}

// The programs cooked at build time by the material cooker's variant writer: forward, G-buffer
// and TAAU, each mono and multiview.
#define QN_TRAIL_EMBED(sym)                \
  const unsigned char* embed_##sym();      \
  unsigned long long embed_##sym##_size();
// Each use declares a pair of functions, here embed_trail() for the bytes and embed_trail_size()
// for their length.
QN_TRAIL_EMBED(trail)
QN_TRAIL_EMBED(trail_multiview)
QN_TRAIL_EMBED(trail_gbuffer)
QN_TRAIL_EMBED(trail_gbuffer_multiview)
QN_TRAIL_EMBED(trail_taau)
QN_TRAIL_EMBED(trail_taau_multiview)
#undef QN_TRAIL_EMBED

static const ShaderVariantBlobAsset* trail_blob(const unsigned char* data, unsigned long long size) {
  return (const ShaderVariantBlobAsset*)renderer_embedded_blob(data, size, "ShaderVariantBlobAsset");
}

// The entries are matched by position, and their order is not that of the declarations above: both
// multiview variants of G-buffer and TAAU come before the mono ones.
const PipelineShaderSet* trail_shader_variants() {
  static const PipelineShaderSet k_set = {{
      trail_blob(embed_trail(), embed_trail_size()),
      trail_blob(embed_trail_multiview(), embed_trail_multiview_size()),
      trail_blob(embed_trail_gbuffer_multiview(), embed_trail_gbuffer_multiview_size()),
      trail_blob(embed_trail_taau_multiview(), embed_trail_taau_multiview_size()),
      trail_blob(embed_trail_gbuffer(), embed_trail_gbuffer_size()),
      trail_blob(embed_trail_taau(), embed_trail_taau_size()),
  }};
  return &k_set;
}

// Indexed by trail_blend_of. Alpha mixes by source alpha, additive adds the source scaled by its
// alpha, and multiply scales what is already there by the source colour. The last two leave the
// target's alpha unchanged. Additive with colour 0.5 and alpha 0.4 over 0.3 gives 0.2 + 0.3 = 0.5.
static const GpuBlendState k_trail_blends[3] = {
    {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE,
     GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD},
    {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD},
    {1, GPU_BLEND_ZERO, GPU_BLEND_SRC_COLOR, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD},
};

// Returns 0 without a renderer, a device, a matching shader variant or a created material;
// trail_create then marks the trail as not visible.
u64 trail_material_create(TrailSystem* s, Trail* t) {
  RendererState* r = s->renderer;
  if (!r || !gpu_has_device()) return 0;
  static const char* const k_names[3] = {"trail", "trail_additive", "trail_multiply"};
  const u32 blend = trail_blend_of(&t->desc);
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(64), QN_KB(256));
  // A private copy, because the name, shaders and blend differ per trail while the shared
  // description is constant.
  MaterialDesc* d = (MaterialDesc*)arena_push(scratch.arena, sizeof(MaterialDesc), 16, 0);
  *d = *trail_material_desc();
  u64 m = 0;
  d->pipeline.name = k_names[blend];
  // Ribbons are hidden by nearer geometry but write no depth, so they do not hide one another.
  // Culling is off because a side may point either way and turn the triangles over.
  d->pipeline.depth_test = 1;
  d->pipeline.depth_write = 0;
  d->pipeline.cull_mode = GPU_CULL_NONE;
  if (renderer_pick_pipeline_shaders(r, d, trail_shader_variants())) {
    d->pipeline.blend = k_trail_blends[blend];
    d->is_transparent = 1;
    m = renderer_create_material(r, d);
  } else {
    QN_LOG_ERROR(RLOG, "trail: no '%' variant for the render mode with % view(s)", k_names[blend],
                 renderer_view_count(r));
  }
  scratch_end(&scratch);
  if (!m) return 0;
  const f32 white[4] = {1, 1, 1, 1};
  // All trails share this one buffer; sample_base below tells each material where its own slice
  // starts. The slice never moves, so both are set only once.
  material_set_buffer(r, m, "_TrailSamples", s->sample_buffer);
  material_set_vec4(r, m, "tint", white);
  material_set_float(r, m, "multiply", blend == 2 ? 1.0f : 0.0f);
  material_set_float(r, m, "additive", t->desc.additive ? 1.0f : 0.0f);
  material_set_vec4(r, m, "tex_mul_add", t->tex_mul_add);
  material_set_vec4(r, m, "tex_mul_add2", t->tex_mul_add2);
  // The second layer weighs nothing unless a second texture is given, whatever weight the trail
  // asked for.
  material_set_float(r, m, "layer2_weight", 0.0f);
  material_set_float(r, m, "depth_falloff", t->desc.depth_falloff);
  material_set_uint(r, m, "sample_base", t->first_vertex);
  if (t->desc.albedo.gen) material_set_texture(r, m, "albedo", t->desc.albedo);
  if (t->desc.albedo2.gen) {
    material_set_texture(r, m, "albedo2", t->desc.albedo2);
    material_set_float(r, m, "layer2_weight", t->desc.layer2_weight);
  }
  return m;
}

// The setters leave a property alone when the value is already there.
void trail_material_write_tex(TrailSystem* s, const Trail* t) {
  // A trail whose material could not be made has 0 here and nothing to write to.
  if (!s->renderer || !t->material) return;
  material_set_vec4(s->renderer, t->material, "tex_mul_add", t->tex_mul_add);
  material_set_vec4(s->renderer, t->material, "tex_mul_add2", t->tex_mul_add2);
}

// ---- drawing ----

void trail_system_draw(TrailSystem* s, const RendererPhaseContext* ctx) {
  if (!is_main_thread() || !ctx || !s->renderer || !s->sample_buffer.gen) return;
  for (u32 i = 0; i < s->trails.count; i++) {
    const Trail* t = &s->trails.dense[i];
    if (!t->visible || t->vertex_count < 2) continue;
    GpuBindings b = {};
    // If either step fails only this trail is skipped; the others still draw.
    if (!renderer_apply_material(s->renderer, t->material, &b) || !gpu_apply_bindings(&b)) continue;
    // Six vertices for each segment between neighbouring ribbon vertices: 10 of them make 9
    // segments and 54 vertices. No vertex buffer is bound here; the ribbon data comes through the
    // material's buffer.
    gpu_draw(6 * (t->vertex_count - 1), 1);
  }
}

static b32 trail_has_work(const TrailSystem* s) {
  for (u32 i = 0; i < s->trails.count; i++)
    if (s->trails.dense[i].visible && s->trails.dense[i].vertex_count > 1) return 1;
  return 0;
}

static void trail_record_transparent(RendererState*, const RendererPhaseContext* ctx, void* user) {
  TrailSystem* s = (TrailSystem*)user;
  if (trail_has_work(s)) trail_system_draw(s, ctx);
}

u32 trail_system_add_feature(TrailSystem* s, RendererState* r) {
  RendererFeatureDesc d = {};
  d.name = s->name.value;
  // The callback gets s back as a plain pointer, so the feature has to be removed before the
  // system is destroyed; trail_system_destroy does not do that itself.
  d.user_data = s;
  d.record[RENDERER_PHASE_HDR_TRANSPARENT] = trail_record_transparent;
  // Zero counts as unset and becomes 1.
  d.render_lists = s->render_lists ? s->render_lists : 1;
  s->feature_id = renderer_add_feature(r, &d);
  return s->feature_id;
}

void trail_system_remove_feature(TrailSystem* s, RendererState* r) {
  // An id of 0 means no feature is registered. Resetting it below makes a second call do nothing.
  if (s->feature_id) renderer_remove_feature(r, s->feature_id);
  s->feature_id = 0;
}

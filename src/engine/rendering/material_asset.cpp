// Building a material from a loaded MaterialBlobAsset: the main pipeline from its variant with the
// blob's render state, the other render modes' and quality levels' pipelines from variants the
// asset system already loaded (looked up by path, never requested here), extra passes, the
// transparent draw order, the motion pipeline, then the blob's property values.
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/checksum.h"
#include "lib/thread_context.h"

namespace {

// Holds pointers, so copying a list by value gives an independent order and count over the same
// strings, which lets callers branch one base list into several variants. The main material reads
// at most 64 keywords from its blob, leaving 32 of the 96 entries for the renderer's own
// additions.
struct KeywordList {
  const char* items[96];
  u32 count;
};

// The loaded variant at the cooked path of (shader name, keyword hash), or null.
const ShaderVariantBlobAsset* loaded_variant(AssetSystem* a, const char* shader, const KeywordList& k, Allocator* al) {
  // The hash runs over the list in order, so a lookup finds the file only when the list is sorted
  // and holds exactly the keywords the variant was cooked with. The path string comes from al and
  // lives as long as that arena.
  char* path = renderer_shader_variant_path(shader, shader_keywords_hash(k.items, k.count), al);
  return (const ShaderVariantBlobAsset*)asset_get_data_by_path(a, path);
}

// Handle 0 gives null without asking the asset system. The cast is unchecked: the caller has to
// name the type that belongs to the handle.
template <typename T>
const T* loaded(AssetSystem* a, u64 handle) {
  return handle ? (const T*)asset_get_data(a, handle) : nullptr;
}

// Runs after pipeline_from_variant, because it replaces the cull mode and depth state set there. A
// depth_compare of 0 in the blob counts as unset and keeps the comparison already in the
// description.
void apply_blob_state(GpuPipelineDesc* p, const MaterialBlobAsset* b) {
  p->depth_test = b->depth_test;
  p->depth_write = b->depth_write;
  p->cull_mode = b->cull_mode;
  if (b->depth_compare) p->depth_compare = b->depth_compare;
  p->blend = b->blend;
  p->depth_bias = b->depth_bias;
  p->slope_scaled_depth_bias = b->slope_scaled_depth_bias;
}

// Depth test and write start on only as defaults. Callers then put the blob's state, or the fixed
// shadow state, over them.
void pipeline_from_variant(const ShaderVariantBlobAsset* v, const char* name, u32 cull, GpuPipelineDesc* out) {
  RendererPipelineState3 state = {};
  state.cull_mode = cull;
  state.depth_test = 1;
  state.depth_write = 1;
  renderer_pipeline_desc_from_variant(v, name, &state, out);
}

}  // namespace

// ---- render modes ----

void renderer_set_mode_pipeline(RendererState* r, i32 base, i32 mode_pipeline, u32 mode) {
  // A negative index means there is no such pipeline. Callers rely on this being ignored: they
  // pass a material's fade pipelines here without checking whether they exist.
  if (base < 0 || mode_pipeline < 0 || mode >= 3) return;
  r->pipeline_records[base].mode_records[mode] = mode_pipeline;
  // The mode pipeline names itself in its own mode and nothing in the others. For index 7 and mode
  // 1 its records become -1, 7, -1.
  for (u32 m = 0; m < 3; m++) r->pipeline_records[mode_pipeline].mode_records[m] = m == mode ? mode_pipeline : -1;
}

// The other render modes a registered pass pipeline draws with (not the current one).
static u32 other_modes(const RendererState* r) { return r->render_modes & ~(1u << r->render_mode) & 7u; }

// Expects k without the renderer's mode and multiview keywords, since each round adds its own.
// Callers therefore run it before add_renderer_keywords changes the same list.
static void find_mode_variants(RendererState* r, AssetSystem* a, const char* shader, const KeywordList& k, b32 fade,
                               MaterialDesc* d, Allocator* al) {
  for (u32 m = 0; m < 3; m++) {
    // Both entries are cleared first, so a mode that is not needed and a variant that is not
    // loaded look the same afterwards: null.
    d->mode_variants[m] = d->mode_fade_variants[m] = nullptr;
    // With render_modes 0b101 and current mode 0, other_modes gives 0b100, so only mode 2 is
    // looked up.
    if (!((other_modes(r) >> m) & 1)) continue;
    KeywordList km = k;
    // TAAU builds on the G-buffer keywords: mode 1 passes the G-buffer flag alone, mode 2 passes
    // both flags and mode 0 neither.
    km.count = shader_keywords_add_mode(km.items, km.count, m >= 1, m == 2, 0);
    km.count = shader_keywords_add_multiview(km.items, km.count, r->view_count >= 2);
    d->mode_variants[m] = loaded_variant(a, shader, km, al);
    if (!fade) continue;
    km.count = shader_keywords_add_lod_fade(km.items, km.count, 1);
    d->mode_fade_variants[m] = loaded_variant(a, shader, km, al);
  }
}

// Makes one pipeline record for the opaque or transparent HDR phase and returns its index. The
// source description is copied, so the phase adjustments stay out of it and its own depth state
// can still be recorded at the end.
static i32 make_material_pipeline(RendererState* r, const MaterialDesc* d, const GpuPipelineDesc* src, u64 key,
                                  b32 transparent) {
  GpuPipelineDesc pd = *src;
  pd.sample_count = r->sample_count;
  // The material's wish is not enough: the renderer must also be using coverage method 1. Other
  // methods leave the pipeline flag off.
  pd.alpha_to_coverage = d->alpha_to_coverage && r->alpha_coverage == 1;
  pd.compile_async = 1;
  // An opaque material the depth pre-pass leaves out writes its own depth in a depth-primed frame.
  u32 writes_depth = !transparent && (d->is_cutout || d->skips_depth_prepass);
  renderer_phase_pipeline_desc(r, transparent ? RENDERER_PHASE_HDR_TRANSPARENT : RENDERER_PHASE_HDR_OPAQUE, &pd,
                               writes_depth);
  RendererPipelineSemantics sem = {};
  u32 buffer_hashes[16], block_hashes[12];
  // A name given in srv_names takes precedence over the hash stored with the buffer. The loop
  // bound keeps the writes inside the 16 entries.
  for (u32 i = 0; i < pd.srv_buffers.count && i < 16; i++)
    buffer_hashes[i] = pd.srv_names[i] ? fnv1a32(pd.srv_names[i]) : pd.srv_buffers.items[i].name_hash;
  for (u32 i = 0; i < pd.uniform_blocks.count && i < 12; i++) block_hashes[i] = pd.uniform_blocks.items[i].name_hash;
  u8 bk[16], uk[12];
  renderer_map_standard_blocks(bk, uk, buffer_hashes, pd.srv_buffers.count, block_hashes, pd.uniform_blocks.count);
  // A semantic stated in the description wins. A zero there falls back to the one found from the
  // block's name, for storage buffers here and for uniform blocks on the next line.
  for (u32 i = 0; i < 16; i++) sem.storage[i] = d->srv_semantics[i] ? d->srv_semantics[i] : bk[i];
  for (u32 i = 0; i < 12; i++) sem.uniform[i] = d->ub_semantics[i] ? d->ub_semantics[i] : uk[i];
  sem.from_asset = d->from_asset;
  // The pending sample count is zero only during renderer_make_pipeline and is put back right
  // after. An early return added between the two would lose the saved value.
  u32 pending = r->pending_sample_count;
  r->pending_sample_count = 0;
  // A description without code (a variant cooked without stages) gets a record but no GPU pipeline.
  b32 code = pd.vs_code || pd.fs_code;
  i32 index = (i32)renderer_make_pipeline(r, fnv1a32(d->pipeline.name), key, &pd, nullptr, 0, &sem, code, nullptr);
  r->pending_sample_count = pending;
  RendererPipelineRecord* rec = &r->pipeline_records[index];
  rec->follows_samples = 1;
  // Stored as phase + 1, so a reader has to subtract one to get the phase back.
  rec->scene_phase = (transparent ? RENDERER_PHASE_HDR_TRANSPARENT : RENDERER_PHASE_HDR_OPAQUE) + 1;
  rec->depth_hint = writes_depth;
  // Taken from src, not pd, because pd was handed to renderer_phase_pipeline_desc for changes. The
  // record thus keeps the depth state the material itself asked for.
  rec->own_depth_write = src->depth_write;
  rec->own_depth_compare = src->depth_compare;
  return index;
}

// Makes the main pipeline and, for an opaque material with a fade variant, the cross-fade one;
// otherwise fade is -1. The fade key mixes the LOD fade keyword's hash into the variant hash, so
// the two pipelines of one material get different keys.
static void build_pipelines(RendererState* r, const MaterialDesc* d, i32* main, i32* fade) {
  *main = make_material_pipeline(r, d, &d->pipeline, d->variant_hash, d->is_transparent);
  *fade = -1;
  if (!d->lod_fade_variant || d->is_transparent) return;
  GpuPipelineDesc f;
  RendererPipelineState3 state = {d->pipeline.cull_mode, d->pipeline.depth_test, d->pipeline.depth_write};
  renderer_pipeline_desc_from_variant(d->lod_fade_variant, d->pipeline.name, &state, &f);
  // GREATER leaves the comparison that came with the fade variant; any other choice of the
  // material is carried over.
  if (d->pipeline.depth_compare != GPU_COMPARE_GREATER) f.depth_compare = d->pipeline.depth_compare;
  // An EQUAL test passes only where the very same depth is already in the buffer. The fade
  // pipeline accepts nearer depths as well and writes its own, so it can draw where no matching
  // depth was laid down before.
  if (f.depth_compare == GPU_COMPARE_EQUAL) {
    f.depth_compare = GPU_COMPARE_GREATER_EQUAL;
    f.depth_write = 1;
  }
  // The three-field state above carries only cull mode, depth test and depth write. Blend and both
  // biases have to be copied by hand or the fade pipeline would differ from the main one.
  f.blend = d->pipeline.blend;
  f.depth_bias = d->pipeline.depth_bias;
  f.slope_scaled_depth_bias = d->pipeline.slope_scaled_depth_bias;
  *fade = make_material_pipeline(r, d, &f, fnv1a64(QN_KW_LOD_FADE) ^ d->variant_hash, 0);
}

// Builds the pair for the current render mode first, then a pair for each other mode in use, and
// links those to the first by index. On return fade is -1 when the material has no cross-fade.
void material_build_mode_pipelines(RendererState* r, const MaterialDesc* d, i32* main, i32* fade) {
  build_pipelines(r, d, main, fade);
  static const char* mode_names[3] = {"QN_RENDERER_MODE_FORWARD", "QN_RENDERER_MODE_GBUFFER", "QN_RENDERER_MODE_TAAU"};
  for (u32 m = 0; m < 3; m++) {
    if (!((other_modes(r) >> m) & 1)) continue;
    // A missing fade variant counts only if the current mode has a fade pipeline; a material that
    // does not fade is not reported for it.
    b32 no_mode = !d->mode_variants[m], no_fade = *fade >= 0 && !d->mode_fade_variants[m];
    if (no_mode || no_fade)
      QN_LOG_ERROR(RLOG, "material '%': no render mode % variant%, which a registered pipeline's pass draws with; that pass does not draw it",
                   d->pipeline.name, m, no_mode ? "" : " for its LOD fade");
    // Without the mode variant there is nothing to build. With only its fade variant missing the
    // mode is still built, and its fade index comes back as -1.
    if (no_mode) continue;
    MaterialDesc md = *d;
    RendererPipelineState3 state = {d->pipeline.cull_mode, d->pipeline.depth_test, d->pipeline.depth_write};
    renderer_pipeline_desc_from_variant(d->mode_variants[m], d->pipeline.name, &state, &md.pipeline);
    md.pipeline.depth_compare = d->pipeline.depth_compare;
    md.pipeline.blend = d->pipeline.blend;
    md.pipeline.depth_bias = d->pipeline.depth_bias;
    md.pipeline.slope_scaled_depth_bias = d->pipeline.slope_scaled_depth_bias;
    // Mixing in the mode's name gives each mode its own pipeline key although all of them start
    // from the same variant hash.
    md.variant_hash = fnv1a64(mode_names[m]) ^ d->variant_hash;
    md.lod_fade_variant = d->mode_fade_variants[m];
    // Hardware alpha to coverage stays with the current mode's pipelines; the pipelines of the
    // other modes are made without it.
    md.alpha_to_coverage = 0;
    md.is_gbuffer = m >= 1;
    md.is_taau = m == 2;
    i32 pm, fm;
    build_pipelines(r, &md, &pm, &fm);
    renderer_set_mode_pipeline(r, *main, pm, m);
    // Either index may be -1 here, and the link is then skipped.
    renderer_set_mode_pipeline(r, *fade, fm, m);
  }
}

// ---- property values ----

void material_apply_blob_properties(RendererState* r, u64 material, AssetSystem* a, const MaterialBlobAsset* blob) {
  u32 n = 0;
  const MaterialPropertyBlob* props = blob_array<MaterialPropertyBlob>(&blob->properties, "MaterialPropertyBlob", &n);
  // Used only to name the material in the error below, which prints a question mark when the
  // handle has no record.
  RendererMaterialRecord* ref = handle_array_get(&r->materials, material);
  for (u32 i = 0; i < n; i++) {
    u32 len = 0;
    const char* name = blob_string_get(&props[i].name, &len);
    if (!len) continue;
    f32 f[4];
    memcpy(f, props[i].value.floats, sizeof f);
    // Gate before the typed setters: a property refused here is skipped and the rest of the list
    // still applies.
    if (!material_accept_asset_type(r, material, name, props[i].type)) continue;
    switch (props[i].type) {
      case MAT_PROP_FLOAT: material_set_float(r, material, name, f[0]); break;
      case MAT_PROP_VEC2: material_set_vec2(r, material, name, f); break;
      case MAT_PROP_VEC3: material_set_vec3(r, material, name, f); break;
      case MAT_PROP_VEC4: material_set_vec4(r, material, name, f); break;
      // The value is copied as raw bits, not converted from f[0]. An integer 1 read as a float
      // would be about 1.4e-45 and would turn into 0 on conversion.
      case MAT_PROP_UINT: {
        u32 u;
        memcpy(&u, &props[i].value, 4);
        material_set_uint(r, material, name, u);
        break;
      }
      case MAT_PROP_COLOR3:
      case MAT_PROP_COLOR4: {
        ColorF32 c = {f[0], f[1], f[2], f[3]};
        if (props[i].type == MAT_PROP_COLOR3)
          material_set_color3(r, material, name, c);
        else
          material_set_color4(r, material, name, c);
        break;
      }
      case MAT_PROP_TEXTURE: {
        BlobAssetRef ref_value;
        memcpy(&ref_value, &props[i].value.texture, sizeof ref_value);
        u32 pl = 0;
        blob_string_get(&ref_value.path, &pl);
        // An empty path means no texture was assigned. The break leaves the switch, so the
        // property keeps what it held and the loop goes on.
        if (!pl) break;
        QN_ASSERT_MSG(ref_value.typehash == fnv1a32("TextureBlobAsset"), "BlobAssetRef type mismatch. Expected %, Got %",
                      fnv1a32("TextureBlobAsset"), ref_value.typehash);
        // A texture that is not ready is neither waited for nor requested here; the property is
        // left as it is.
        b32 ready = ref_value.handle && asset_is_ready(a, ref_value.handle);
        GpuTexture t = ready ? renderer_texture_from_asset(r, a, ref_value.handle) : GpuTexture{};
        if (t.gen) material_set_texture(r, material, name, t);
        break;
      }
      // Matrix and render target properties end up here, as does any type value outside the enum.
      default:
        QN_LOG_ERROR(RLOG, "material '%': property '%' has type % which cannot be applied from an asset — value dropped",
                     ref ? ref->name : "?", name, props[i].type);
    }
  }
}

// ---- the material ----

static void add_renderer_keywords(RendererState* r, KeywordList* k, u32 coverage) {
  // Adds the keywords that follow from the renderer's current mode and view count. Any mode other
  // than forward sets the G-buffer flag, and TAAU sets its own flag on top.
  k->count = shader_keywords_add_mode(k->items, k->count, r->render_mode != RENDERER_MODE_FORWARD,
                                      r->render_mode == RENDERER_MODE_TAAU, 0);
  // Coverage keywords exist only for forward variants; in the other modes the coverage argument
  // has no effect on the list or its hash.
  if (r->render_mode == RENDERER_MODE_FORWARD) k->count = shader_keywords_add_alpha_coverage(k->items, k->count, 0, coverage);
  k->count = shader_keywords_add_multiview(k->items, k->count, r->view_count >= 2);
}

// Gives each of the four quality levels its pipelines and then switches the record to the
// renderer's current level. A blob without quality drops returns early and keeps the pipelines the
// material was created with.
static void build_quality_variants(RendererState* r, AssetSystem* a, const MaterialBlobAsset* blob, u64 material,
                                   const MaterialDesc* d, const char* shader, u32 coverage, Allocator* al) {
  u32 nq = 0;
  blob_array<MaterialQualityDropBlob>(&blob->quality_drops, "MaterialQualityDropBlob", &nq);
  if (!nq) return;
  RendererMaterial* w = renderer_material_for_write(r, material);
  b32 fade_wanted = blob->lod_fade && !blob->is_transparent;
  u32 previous = 0;
  for (u32 q = 0; q < 4; q++) {
    u32 set = material_blob_quality_variant(blob, q);
    if (!set) continue;  // the level keeps the main pipelines
    // Equal neighbouring levels share pipelines. For sets 0, 3, 3, 5 level 0 keeps the main
    // pipelines, level 1 builds, level 2 copies level 1 and level 3 builds again.
    if (set == previous && q > 0) {
      w->quality_pipeline[q] = w->quality_pipeline[q - 1];
      w->quality_fade_pipeline[q] = w->quality_fade_pipeline[q - 1];
      continue;
    }
    KeywordList k = {};
    k.count = material_blob_keywords(blob, set, k.items, al);
    MaterialDesc qd = *d;
    // Has to come before add_renderer_keywords: it needs the plain keyword list, and the next line
    // puts the current mode into k.
    find_mode_variants(r, a, shader, k, fade_wanted, &qd, al);
    add_renderer_keywords(r, &k, coverage);
    const ShaderVariantBlobAsset* v = loaded_variant(a, shader, k, al);
    KeywordList kf = k;
    kf.count = shader_keywords_add_lod_fade(kf.items, kf.count, 1);
    const ShaderVariantBlobAsset* vf = fade_wanted ? loaded_variant(a, shader, kf, al) : nullptr;
    // A level is all or nothing: when cross-fading is wanted, a missing fade variant also rejects
    // the level, so its main and fade pipelines cannot come from different shaders.
    if (!v || (fade_wanted && !vf)) {
      const char* path = renderer_shader_variant_path(shader, shader_keywords_hash((v ? kf : k).items, (v ? kf : k).count), al);
      QN_LOG_ERROR(RLOG, "material '%': its quality level % variant is not loaded (%); that level draws the full shader",
                   d->pipeline.name, q, path);
      // Forgets the last set, so a next level with the same set does its own lookup instead of
      // copying from a level that was not built.
      previous = 0;
      continue;
    }
    previous = set;
    pipeline_from_variant(v, d->pipeline.name, GPU_CULL_BACK, &qd.pipeline);
    apply_blob_state(&qd.pipeline, blob);
    qd.variant_hash = shader_keywords_hash(k.items, k.count);
    qd.lod_fade_variant = vf;
    i32 pm, fm;
    material_build_mode_pipelines(r, &qd, &pm, &fm);
    // The record is fetched again after the pipelines were made, rather than trusting a pointer
    // held across that work.
    w = material_record_of(r, material);
    w->quality_pipeline[q] = pm;
    w->quality_fade_pipeline[q] = fm;
  }
  // Quality values from RENDERER_QUALITY_NONE upwards have no entry in the arrays and use the high
  // level.
  u32 level = r->quality < RENDERER_QUALITY_NONE ? r->quality : RENDERER_QUALITY_HIGH;
  w->pipeline_index = w->quality_pipeline[level];
  w->lod_fade_pipeline = w->quality_fade_pipeline[level];
  w->mat.pipeline = w->pipeline_index >= 0 ? r->pipeline_records[w->pipeline_index].pipeline : GpuPipeline{};
  material_map_texture_slots(r, w);
}

// Orders the main pass (0, key 0) and the extra passes (1..4, their keys) by ascending key,
// stable, so that equal keys keep declaration order with the main pass first.
void material_transparent_sequence(const i32* extra_order, u32 extra_count, u8 seq[5], u32* count) {
  // Insertion sort that starts with the main pass in place. Orders -1, 0, 5 give the sequence 1,
  // 0, 2, 3: pass 1 moves ahead of the main pass, pass 2 ties with it and stays behind, pass 3
  // goes last.
  i32 keys[5] = {0};
  u32 n = 1;
  seq[0] = 0;
  for (u32 e = 0; e < extra_count && e < 4; e++) {
    i32 key = extra_order[e];
    u32 j = n;
    // The strict comparison keeps the order stable; with >= a pass of key 0 would slip in front of
    // the main pass.
    for (; j > 0 && keys[j - 1] > key; j--) {
      keys[j] = keys[j - 1];
      seq[j] = seq[j - 1];
    }
    keys[j] = key;
    seq[j] = (u8)(e + 1);
    n++;
  }
  *count = n;
}

// Turns the blob's further passes into pipelines on the material's record. A shadow pass fills the
// single shadow pipeline, so a later one replaces an earlier one; the others are appended to the
// extra passes with their order keys.
static void build_extra_passes(RendererState* r, AssetSystem* a, const MaterialBlobAsset* blob, u64 material,
                               const MaterialShaderBlobAsset* base, u32 coverage, Allocator* al) {
  MaterialPassView views[8];
  u32 n = material_blob_get_pass(blob, views, 8);
  u32 np = 0;
  const MaterialPassBlob* passes = blob_array<MaterialPassBlob>(&blob->passes, "MaterialPassBlob", &np);
  const char* name = handle_array_get(&r->materials, material)->name;
  u32 len = 0;
  const char* material_name = blob_string_get(&blob->shader_source.path, &len);
  for (u32 i = 0; i < n; i++) {
    if (views[i].index < 0) continue;
    const MaterialPassBlob* pass = &passes[views[i].index];
    const MaterialShaderBlobAsset* ps = loaded<MaterialShaderBlobAsset>(a, pass->material_shader_handle);
    const ShaderVariantBlobAsset* pv = loaded<ShaderVariantBlobAsset>(a, pass->variant_handle);
    // A pass whose shader or variant is not loaded is left out, and the material keeps its
    // remaining passes.
    if (!ps || !pv) continue;
    const char* source = blob_string_get(&pass->source, &len);
    MaterialLayoutReport rep;
    // Property offsets are in words of one slice that all passes read, so a pass shader with
    // another layout would read the wrong values. This stops instead of skipping the pass.
    if (!material_shader_layouts_match(base, ps, &rep)) {
      if (rep.missing)
        QN_FAIL("material '%': pass shader '%' declares @material property '%' the base shader does not have — all passes share one data slice",
                material_name, source, rep.name);
      QN_FAIL("material '%': pass shader '%' @material property '%' is at u32 offset % (% u32s) but the base shader has it at % (% u32s) — layouts must match, all passes share one slice",
              material_name, source, rep.name, rep.pass_offset, rep.pass_words, rep.base_offset, rep.base_words);
    }
    u32 kn = 0;
    const MaterialKeywordBlob* kb = blob_array<MaterialKeywordBlob>(&pass->keywords, "MaterialKeywordBlob", &kn);
    KeywordList k = {};
    k.count = shader_keywords_from_blob(kb, kn, k.items, al);
    b32 shadow = pass->phase == RENDERER_PHASE_SHADOW;
    MaterialDesc* pd = (MaterialDesc*)arena_push(allocator_get_arena(al), sizeof(MaterialDesc), 16, 1);
    // Shadow passes draw in no render mode, so they get neither mode variants nor renderer
    // keywords, and their key is the hash of the blob's own keywords.
    if (!shadow) {
      String pass_shader = renderer_shader_graph_path(source, al);
      find_mode_variants(r, a, pass_shader.value, k, 0, pd, al);
      add_renderer_keywords(r, &k, coverage);
    }
    u64 hp = shader_keywords_hash(k.items, k.count);
    pipeline_from_variant(pv, source, shadow ? GPU_CULL_NONE : blob->cull_mode, &pd->pipeline);
    material_desc_from_shader_blob(pd, ps);
    if (shadow) {
      GpuPipelineDesc* s = &pd->pipeline;
      s->color_write_disabled = 1;
      s->color_attachment_count = 0;
      s->cull_mode = GPU_CULL_NONE;
      s->depth_test = s->depth_write = 1;
      s->depth_bias = blob->depth_bias;
      // A slope bias of exactly 0 is taken as unset: 0 becomes -3.4, while -1.5 stays -1.5. The
      // constant bias above has no such default.
      s->slope_scaled_depth_bias = blob->slope_scaled_depth_bias != 0.0f ? blob->slope_scaled_depth_bias : -3.4f;
      // Casters outside the near and far planes are then still rasterized instead of being clipped
      // away, so they keep throwing shadows into the cascade.
      s->depth_clip_disable = 1;
      s->sample_count = 1;
      s->depth_format = r->shadow_depth_format;
      // The caster pass draws every cascade at once: the vertex stage picks the cascade's viewport.
      s->viewport_count = SHADOW_MAX_CASCADES;
      RendererPipelineSemantics sem = {};
      renderer_standard_semantics(s, &sem);
      sem.from_asset = 1;
      u32 pending = r->pending_sample_count;
      r->pending_sample_count = 0;
      i32 index = (i32)renderer_make_pipeline(r, fnv1a32(source), hp, s, nullptr, 0, &sem, 1, nullptr);
      r->pending_sample_count = pending;
      renderer_material_for_write(r, material)->shadow_pipeline = index;
      continue;
    }
    // The blob's state is the base, and the pass then overrides the parts whose mask bit is set.
    // The order matters, since this call would wipe out earlier overrides.
    apply_blob_state(&pd->pipeline, blob);
    if (pass->state_mask & MAT_PASS_CULL) pd->pipeline.cull_mode = pass->cull_mode;
    // The mask bit alone is not enough: a comparison of 0 keeps the material's.
    if (pass->state_mask & MAT_PASS_DEPTH_COMPARE && pass->depth_compare) pd->pipeline.depth_compare = pass->depth_compare;
    if (pass->state_mask & MAT_PASS_DEPTH_WRITE) pd->pipeline.depth_write = pass->depth_write;
    // One bit covers both values, so a pass that sets only one of them also replaces the other
    // with what it stores.
    if (pass->state_mask & MAT_PASS_DEPTH_BIAS) {
      pd->pipeline.depth_bias = pass->depth_bias;
      pd->pipeline.slope_scaled_depth_bias = pass->slope_scaled_depth_bias;
    }
    if (pass->state_mask & MAT_PASS_BLEND) pd->pipeline.blend = pass->blend;
    pd->variant_hash = hp;
    pd->from_asset = 1;
    pd->is_gbuffer = r->render_mode != RENDERER_MODE_FORWARD;
    pd->is_taau = r->render_mode == RENDERER_MODE_TAAU;
    pd->alpha_to_coverage = coverage != 0;
    pd->is_transparent = blob->is_transparent;
    pd->transparent_depth_write = blob->is_transparent && pd->pipeline.depth_write;
    i32 pm, fm;
    material_build_mode_pipelines(r, pd, &pm, &fm);
    RendererMaterial* w = renderer_material_for_write(r, material);
    if (w->extra_pass_count >= 4) continue;  // a fifth extra pass is ignored
    w->extra_pipeline[w->extra_pass_count] = pm;
    w->extra_order[w->extra_pass_count] = pass->order;
    w->extra_pass_count++;
    // One depth-writing pass is enough to mark the whole material, hence the OR over all passes.
    w->transparent_writes_depth |= pd->transparent_depth_write;
    // The main pass needs a place too, so equality is already too many: 3 extra passes with a
    // limit of 3 make 4 draws, while 2 extra passes just fit.
    if (w->extra_pass_count >= r->desc.max_passes_per_instance)
      QN_LOG_ERROR(RLOG, "renderer: material '%' declares % extra pass(es) but the renderer was created with max_passes_per_instance=% — raise it or the extra draws are dropped once the instance index buffer fills",
                   name, w->extra_pass_count, r->desc.max_passes_per_instance);
  }
}

// Returns the new handle, or 0 for a null blob or one whose main variant, shader or name is
// missing. The steps build on each other: the record first, then quality levels and extra passes,
// then the draw order over those passes, the motion pipeline and last the property values.
u64 renderer_create_material_from_asset(RendererState* r, AssetSystem* a, const MaterialBlobAsset* blob) {
  if (!blob) return 0;
  const ShaderVariantBlobAsset* v = loaded<ShaderVariantBlobAsset>(a, blob->variant_handle);
  const MaterialShaderBlobAsset* s = loaded<MaterialShaderBlobAsset>(a, blob->material_shader_handle);
  u32 len = 0;
  const char* name = blob_string_get(&blob->shader_source.path, &len);
  if (!v || !s || !len) {
    QN_LOG_ERROR(RLOG, "renderer: material '%' has no loaded main variant or material shader; not made", len ? name : "?");
    return 0;
  }
  // Paths, keyword strings and descriptions live in this scratch arena until scratch_end. The
  // early returns above come before it begins, so they have nothing to release.
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, QN_KB(256), QN_MB(1));
  Allocator al;
  arena_allocator(&al, scratch.arena);
  KeywordList k = {};
  u32 nk = 0;
  const MaterialKeywordBlob* kb = blob_array<MaterialKeywordBlob>(&blob->keywords, "MaterialKeywordBlob", &nk);
  k.count = shader_keywords_from_blob(kb, nk < 64 ? nk : 64, k.items, &al);
  String shader = renderer_shader_graph_path(name, &al);
  b32 fade_wanted = blob->lod_fade && !blob->is_transparent;
  MaterialDesc* d = (MaterialDesc*)arena_push(scratch.arena, sizeof(MaterialDesc), 16, 1);
  // Looks up the other modes while k still holds only the blob's keywords; two lines below, the
  // current mode is added to it.
  find_mode_variants(r, a, shader.value, k, fade_wanted, d, &al);
  // Coverage applies only to a material that asks for it and also has an alpha cutoff; otherwise
  // the method is 0.
  u32 coverage = blob->alpha_to_coverage && blob->alpha_cutoff ? r->alpha_coverage : 0;
  add_renderer_keywords(r, &k, coverage);
  d->variant_hash = shader_keywords_hash(k.items, k.count);
  pipeline_from_variant(v, name, GPU_CULL_BACK, &d->pipeline);
  apply_blob_state(&d->pipeline, blob);
  d->is_transparent = blob->is_transparent;
  d->transparent_depth_write = blob->is_transparent && blob->depth_write;
  d->is_cutout = blob->alpha_cutoff;
  d->alpha_to_coverage = blob->alpha_to_coverage;
  d->is_gbuffer = r->render_mode != RENDERER_MODE_FORWARD;
  d->is_taau = r->render_mode == RENDERER_MODE_TAAU;
  d->lod_fade_variant = fade_wanted ? loaded<ShaderVariantBlobAsset>(a, blob->lod_fade_variant_handle) : nullptr;
  material_desc_from_shader_blob(d, s);
  d->sampler = blob->sampler;
  d->from_asset = 1;
  u64 w = renderer_create_material(r, d);

  build_quality_variants(r, a, blob, w, d, shader.value, coverage, &al);
  build_extra_passes(r, a, blob, w, s, coverage, &al);
  // Runs after build_extra_passes, because the sequence is sorted from the order keys stored
  // there. Only transparent materials get one.
  if (blob->is_transparent) {
    RendererMaterial* m = renderer_material_for_write(r, w);
    material_transparent_sequence(m->extra_order, m->extra_pass_count, m->pass_slot, &m->pass_slot_count);
    m->transparent_writes_depth |= d->transparent_depth_write;
  }
  if (renderer_motion_vectors_enabled(r)) {
    const ShaderVariantBlobAsset* mv = loaded<ShaderVariantBlobAsset>(a, blob->motion_variant_handle);
    // A mask of 1 means the fragment stage writes output 0 and no other; a variant with any other
    // mask is not used.
    if (mv && mv->fs_output_mask == 1) {
      // The motion key starts again from the blob's keywords, since k by now also carries the
      // render mode's.
      KeywordList km = {};
      km.count = shader_keywords_from_blob(kb, nk < 64 ? nk : 64, km.items, &al);
      km.count = shader_keywords_motion(km.items, km.count, r->view_count >= 2);
      RendererPipelineState3 state = {blob->cull_mode, (u32)blob->depth_test, (u32)blob->depth_write};
      i32 index = material_build_motion_pipeline(r, mv, name, shader_keywords_hash(km.items, km.count), &state,
                                                 blob->depth_compare, 1);
      renderer_material_for_write(r, w)->motion_pipeline_index = index;
    } else if (!blob->is_transparent && !r->material_sys->motion_warned) {
      // Set once on the material system, so only the first such material is named in the log.
      // Transparent materials do not trigger the warning.
      r->material_sys->motion_warned = 1;
      QN_LOG_WARN(RLOG, "renderer: '%' has no usable motion variant (cooked %, fs_output_mask %); frame synthesis draws it with the generic motion pipeline (cook with xr_frame_synthesis; a shader writing its own outputs needs a MOTION block)",
                  name, mv ? 1 : 0, mv ? mv->fs_output_mask : 0);
    }
  }
  material_apply_blob_properties(r, w, a, blob);
  scratch_end(&scratch);
  return w;
}

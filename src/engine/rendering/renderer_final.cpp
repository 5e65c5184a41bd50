// The final pass: exposure, tone mapping, the baked grade, vignette and the screen effects into
// the output, with an optional sharpening pre-pass and a split final that grades at render size
// before a spatial upscale. It runs as the qn_final feature in the OVERLAY phase.
#include "engine/core/perf_stats.h"
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_internal.h"

// The effect variants by effect bits (rows 1-7) and sharpening column (plain, CAS, RCAS). Forms
// without source sampling do not differ by sharpening and share one variant.
static const char* const k_variant_names[8][3] = {
    {nullptr, nullptr, nullptr},
    {"standard_final_fx_source_plain", "standard_final_fx_source_cas", "standard_final_fx_source_rcas"},
    {"standard_final_fx_display", "standard_final_fx_display", "standard_final_fx_display"},
    {"standard_final_fx_source_display_plain", "standard_final_fx_source_display_cas",
     "standard_final_fx_source_display_rcas"},
    {"standard_final_fx_noise", "standard_final_fx_noise", "standard_final_fx_noise"},
    {"standard_final_fx_source_noise_plain", "standard_final_fx_source_noise_cas",
     "standard_final_fx_source_noise_rcas"},
    {"standard_final_fx_display_noise", "standard_final_fx_display_noise", "standard_final_fx_display_noise"},
    {"standard_final_fx_source_display_noise_plain", "standard_final_fx_source_display_noise_cas",
     "standard_final_fx_source_display_noise_rcas"},
};
// Indexed by the low two effect bits: source picks the second name, display the third and both
// together the fourth. The noise bit has no row of its own here.
static const char* const k_split_names[4] = {"standard_final_split", "standard_final_split_source",
                                             "standard_final_split_display", "standard_final_split_source_display"};

// Row 0 holds nulls, so a frame without effects gets null just as an index out of range does.
const char* renderer_final_variant_name(u32 bits, u32 column) {
  return bits < 8 && column < 3 ? k_variant_names[bits][column] : nullptr;
}

// Turns the post parameters into the bits that index the variant table. The NaN debug view sets
// all three bits, whatever the other parameters say; renderer_final_choose then sends it to the
// general effect program.
u32 renderer_final_effects(const PostProcessingParams* p) {
  if (p->debug_nan) return RENDERER_FX_SOURCE | RENDERER_FX_DISPLAY | RENDERER_FX_NOISE;
  u32 bits = 0;
  if (p->chromatic_aberration > 0 || p->speed_blur > 0) bits |= RENDERER_FX_SOURCE;
  // The canvas counts only with a texture, a positive strength and a positive tile size together;
  // any one missing switches it off.
  b32 canvas = p->canvas_texture.gen != 0 && p->canvas_strength > 0 && p->canvas_tile_px > 0;
  // Pulses are taken by magnitude, so a pulse of -0.2 with an amount of 0 still turns the display
  // effects on. Flash and fade are compared with 0 rather than tested for being positive, since
  // either sign has an effect.
  if (canvas || fabsf(p->edge_tint_pulse) + p->edge_tint_amount > 0 ||
      fabsf(p->edge_tint2_pulse) + p->edge_tint2_amount > 0 || p->desaturate > 0 || p->flash != 0 || p->fade != 0)
    bits |= RENDERER_FX_DISPLAY;
  if (p->grain > 0 || p->dither > 0) bits |= RENDERER_FX_NOISE;
  return bits;
}

static b32 any3(const f32 v[3]) { return v[0] != 0 || v[1] != 0 || v[2] != 0; }

// Names the first setting that makes the final more than a plain copy, or returns null when there
// is none. Effects are reported before bloom, the vignette, tonemapping and the grade, so a caller
// sees one reason even when several apply.
const char* renderer_final_blocker(const PostProcessingParams* p) {
  if (renderer_final_effects(p)) return "a source, display or noise effect";
  if (p->bloom_intensity > 0) return "bloom";
  if (p->vignette_intensity > 0) return "the vignette";
  if (p->tonemap_mode != TONEMAP_NONE || p->post_exposure != 0) return "tonemapping or post exposure";
  // Neutral is 0 for these parameters except the colour filter, which multiplies and is neutral at
  // 1 in each channel.
  b32 grade = p->contrast != 0 || p->brightness != 0 || p->saturation != 0 || p->gamma != 0 || p->hue_shift != 0 ||
              p->white_balance_temperature != 0 || p->white_balance_tint != 0 || p->color_filter[0] != 1 ||
              p->color_filter[1] != 1 || p->color_filter[2] != 1 || any3(p->split_shadows) ||
              any3(p->split_highlights) || any3(p->mixer_red) || any3(p->mixer_green) || any3(p->mixer_blue) ||
              p->display_saturation != 0 || any3(p->display_shadow_tint) || any3(p->display_highlight_tint) ||
              p->display_s_curve != 0 || any3(p->display_gain) || any3(p->display_lift) ||
              any3(p->display_midtone_tint);
  return grade ? "a colour grade" : nullptr;
}

// An output target dictates the size. Otherwise it is the display size times the display scale,
// with a scale of 0 or less read as 1: 1280 wide at 1.5 gives 1920.
void renderer_output_size(const RendererState* r, f32* width, f32* height) {
  if (r->output_target_set) {
    gpu_get_render_target_size(r->output_target, 0, width, height);
    return;
  }
  f32 s = r->display_scale > 0 ? r->display_scale : 1.0f;
  *width = (f32)r->display_width * s;
  *height = (f32)r->display_height * s;
}

// An empty target handle stands for the back buffer.
u32 renderer_output_format(GpuRenderTarget output) {
  return output.gen ? gpu_get_render_target_format(output, 0) : gpu_back_buffer_format();
}

// ---- rows ---------------------------------------------------------------------------------------

// A final program's description for the final pass: one full-screen triangle, no culling, no
// depth, one colour target (the pass's configuration is applied per pipeline). The textures
// FinalParams names are bound beside its blocks (scene colour, grade table, canvas, bloom, god
// rays, lens flare), by their place in the cooked lists.
static const RendererPipelineState3 k_final_state = {GPU_CULL_NONE, 0, 0};

// Pipelines compile in the background, which is why the draws in this pass test pipeline_ready
// first. The format given here is provisional and is replaced once the real pass configuration is
// applied.
static void final_pass_desc(GpuPipelineDesc* d) {
  renderer_fullscreen_pass_desc(d, GPU_TEXTURE_FORMAT_RGBA8, 1);
  d->compile_async = 1;
}

static void final_template_desc(GpuPipelineDesc* d, const char* name) {
  renderer_pipeline_desc_from_variant(renderer_final_variant(0), name, &k_final_state, d);
  final_pass_desc(d);
}

// Appends a pipeline template and returns its index. Callers keep the index and not a pointer,
// because growth moves the rows to a new array. Without a variant, the row uses the standard final
// program.
u32 renderer_final_row(RendererState* r, const char* name, const void* variant) {
  RendererFinalState* fs = r->final_state;
  if (fs->row_count == fs->row_capacity) {
    u32 cap = fs->row_capacity ? fs->row_capacity * 2 : 32;
    RendererFinalRow* rows = arena_push_array<RendererFinalRow>(r->arena, cap);
    if (fs->row_count) memcpy(rows, fs->rows, sizeof(RendererFinalRow) * fs->row_count);
    fs->rows = rows;
    fs->row_capacity = cap;
  }
  RendererFinalRow* row = &fs->rows[fs->row_count];
  *row = RendererFinalRow{};
  rcopy_name(row->name, sizeof row->name, name);
  row->name_hash = fnv1a32(name);
  // -1 marks a row that was not derived from a custom material; custom_row overwrites it with the
  // index of the source pipeline.
  row->source_pipeline = -1;
  if (variant) {
    renderer_pipeline_desc_from_variant((const ShaderVariantBlobAsset*)variant, row->name, &k_final_state, &row->desc);
    final_pass_desc(&row->desc);
  } else {
    final_template_desc(&row->desc, row->name);
  }
  row->desc.name = row->name;
  // A row made inside a sample-count callback is built for the count being switched to. Outside
  // that window it starts with one sample.
  row->desc.sample_count = r->sample_prepare_running && r->pending_sample_count ? r->pending_sample_count : 1;
  return fs->row_count++;
}

// A row of the effect table: the cooked effect form where the bits have one, else the standard
// program.
static i32 final_effect_row(RendererState* r, const char* name, u32 bits) {
  // The flag records whether an effect-specific program was found. row_pipeline needs it to decide
  // when the row must give way to the full program.
  const ShaderVariantBlobAsset* form = renderer_final_fx_variant(bits);
  u32 row = renderer_final_row(r, name, form);
  r->final_state->rows[row].effect_form = form != nullptr;
  return (i32)row;
}

// The configuration of the pass the final draws into: the open pass's, else the OVERLAY pass
// the main pipeline declares, else the output target with one sample.
static RendererTargetInfo final_pass_info(RendererState* r) {
  RendererTargetInfo info = r->pass_open ? r->pass_info : renderer_phase_target_info(r, RENDERER_PHASE_OVERLAY);
  // A colour count of 0 means neither the open pass nor the declared one supplied a configuration.
  if (info.color_count) return info;
  info = RendererTargetInfo{};
  info.color_count = 1;
  info.color_formats[0] = renderer_output_format(r->output_target);
  info.sample_count = 1;
  // More than one view is assumed only for FULL output; with TILE output the fallback describes a
  // single view.
  info.view_count = r->view_count >= 2 && r->output_mode == RENDERER_OUTPUT_FULL ? r->view_count : 1;
  return info;
}

u32 renderer_final_view_count(RendererState* r) {
  u32 n = final_pass_info(r).view_count;
  return n > 1 ? n : 1;
}

// The fragment code of the embedded standard final program, which has an sRGB-view form.
static const void* final_template_code() {
  // The returned address serves as an identity: row_pipeline compares a row's fragment code
  // pointer with it to tell whether the row runs the standard program.
  u32 n = 0;
  return blob_array<u8>(&renderer_final_variant(0)->fs_bytecode, "u8", &n);
}

static b32 srgb_format(u32 format) {
  return format == GPU_TEXTURE_FORMAT_RGBA8_SRGB || format == GPU_TEXTURE_FORMAT_BGRA8_SRGB;
}

// The standard program's forms for a scene colour of the output's size (UNORM, sRGB output).
static const char* const k_texel_forms[2] = {"renderer_final_texel.frag", "renderer_final_srgb_texel.frag"};

// `texel` asks for the standard program's texel form; a row of another program, or a layered
// output, has none and gets its one pipeline.
static GpuPipeline row_pipeline(RendererState* r, u32 row, RendererTargetInfo info, b32 texel = 0) {
  RendererFinalState* fs = r->final_state;
  // An index of -1 cast to unsigned fails the range test too, so a missing row gives an empty
  // pipeline.
  if (!fs || row >= fs->row_count) return GpuPipeline{};
  RendererFinalRow* rw = &fs->rows[row];
  if (texel && (info.view_count > 1 || rw->source_pipeline >= 0 || rw->desc.fs_code != final_template_code()))
    texel = 0;
  // The constant separates the texel form from the ordinary form of the same pass configuration.
  // Without it, whichever was built first would be returned for both.
  u64 key = renderer_target_info_key(&info, 0, nullptr) ^ (texel ? 0x7465786500000000ull : 0);
  for (u32 i = 0; i < rw->count; i++)
    if (rw->keys[i] == key) return rw->pipelines[i];
  // Keys and pipelines are parallel arrays, so they grow together and an index stays valid for
  // both.
  if (rw->count == rw->capacity) {
    u32 cap = rw->capacity ? rw->capacity * 2 : 8;
    u64* keys = arena_push_array<u64>(r->arena, cap);
    GpuPipeline* ps = arena_push_array<GpuPipeline>(r->arena, cap);
    if (rw->count) {
      memcpy(keys, rw->keys, 8ull * rw->count);
      memcpy(ps, rw->pipelines, sizeof(GpuPipeline) * rw->count);
    }
    rw->keys = keys;
    rw->pipelines = ps;
    rw->capacity = cap;
  }
  // The row's description is a template shared by all its pipelines, so the changes for this pass
  // go into a copy.
  GpuPipelineDesc d = rw->desc;
  renderer_apply_target_info(&info, &d);
  // Applied after the target info, which may describe a pass with a depth buffer; the full-screen
  // triangle must neither test nor write it.
  d.depth_test = 0;
  d.depth_write = 0;
  b32 srgb = srgb_format(d.color_formats[0]);
  b32 layered = info.view_count > 1;
  // Custom rows are left out because their shader belongs to the material. The others switch only
  // the fragment program and the view-index flag; bindings and blocks stay those of the row.
  if ((srgb || layered) && rw->source_pipeline < 0 && (rw->effect_form || rw->desc.fs_code == final_template_code())) {
    // The standard program into an sRGB view leaves the encoding to the view; into a layered
    // output each view reads its own layer of the scene colour and bloom. An effect form, which
    // encodes itself, gives way there to the full program's form.
    GpuPipelineDesc form;
    renderer_pipeline_desc_from_variant(renderer_final_variant(srgb, layered), d.name, &k_final_state, &form);
    d.fs_code = form.fs_code;
    d.fs_code_len = form.fs_code_len;
    d.uses_view_index = form.uses_view_index;
  }
  if (texel) {
    const GpuShaderBlob* form = gpu_shader_blob(k_texel_forms[srgb ? 1 : 0]);
    // If the texel program is not available, the ordinary code stays in place and the pipeline is
    // cached under the texel key all the same.
    if (form) {
      d.fs_code = form->code;
      d.fs_code_len = form->size;
    }
  }
  GpuPipeline p = {};
  if (layered && !gpu_pipeline_desc_set_view_count(&d, info.view_count))
    QN_LOG_ERROR(RLOG, "renderer: the final program % has no multiview form; it cannot draw the % views", d.name,
                 info.view_count);
  else
    p = gpu_make_pipeline(&d);
  // Stored even when the handle is empty, so a program without a multiview form is reported once
  // per configuration instead of in every frame. A stored pipeline may still be compiling.
  rw->keys[rw->count] = key;
  rw->pipelines[rw->count] = p;
  rw->count++;
  return p;
}

GpuPipeline renderer_final_row_pipeline(RendererState* r, u32 row) { return row_pipeline(r, row, final_pass_info(r)); }

GpuPipeline renderer_final_row_texel_pipeline(RendererState* r, u32 row) {
  return row_pipeline(r, row, final_pass_info(r), 1);
}

// The standard final's row of a sample form (slot 1 multisampled), made once: switching back and
// forth makes no new rows.
u32 renderer_final_tile_row(RendererState* r, b32 multisample) {
  RendererFinalState* fs = r->final_state;
  const u32 slot = multisample ? 1 : 0;
  // -1 means the row has not been made yet. Both forms start from the same standard program and
  // differ in name and in the passes they are later built for.
  if (fs->slot_row[slot] < 0)
    fs->slot_row[slot] = (i32)renderer_final_row(r, slot ? "standard_final_ms" : "standard_final", nullptr);
  return (u32)fs->slot_row[slot];
}

static i32 material_row_of(RendererState* r, u64 material);

// A pending sample-count switch in TILE output: the final pipelines of the new form, and the
// custom final material's, compile beside the scene's and the switch waits for them.
void renderer_final_wait_samples(RendererState* r, u32 samples, b32 multisample) {
  RendererFinalState* fs = r->final_state;
  if (!fs || r->output_mode != RENDERER_OUTPUT_TILE || r->direct_output) return;
  // Taking the current pass configuration and swapping just the sample count asks for the
  // pipelines the pass will use after the switch. Drawing then looks them up instead of starting a
  // compile.
  RendererTargetInfo info = final_pass_info(r);
  info.sample_count = samples;
  renderer_sample_count_wait(r, row_pipeline(r, renderer_final_tile_row(r, multisample), info));
  // The standard final is already covered by the line above; only a custom material needs its own
  // pipeline waited for.
  if (fs->current && fs->current != fs->standard_final) {
    i32 row = material_row_of(r, fs->current);
    if (row >= 0) renderer_sample_count_wait(r, row_pipeline(r, (u32)row, info));
  }
}

// The split always draws into an RGBA8 target with one sample and no depth, matching the one
// final_split creates. One pipeline per row is therefore enough, whatever the output looks like.
GpuPipeline renderer_final_split_pipeline(RendererState* r, u32 row) {
  RendererFinalState* fs = r->final_state;
  if (!fs || row >= fs->row_count) return GpuPipeline{};
  RendererFinalRow* rw = &fs->rows[row];
  if (rw->split.gen) return rw->split;
  GpuPipelineDesc d = rw->desc;
  d.cull_mode = GPU_CULL_NONE;
  d.depth_test = 0;
  d.depth_write = 0;
  d.no_depth = 1;
  d.sample_count = 1;
  d.color_attachment_count = 1;
  d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  rw->split = gpu_make_pipeline(&d);
  return rw->split;
}

// The handle is tested first, so no status is asked for an empty pipeline. Compiling and failed
// pipelines both count as not ready.
static b32 pipeline_ready(GpuPipeline p) { return p.gen && gpu_pipeline_status(p) == 1; }

// Asks for the chosen row and all effect variants ahead of use, so that turning on an effect finds
// its pipeline already compiling or done. Choosing a row can itself reset a destroyed current
// material to the standard one.
void renderer_final_prepare_pipelines(RendererState* r) {
  RendererFinalState* fs = r->final_state;
  if (!fs) return;
  RendererFinalChoice c = renderer_final_choose(r);
  if (c.row >= 0) renderer_final_row_pipeline(r, (u32)c.row);
  for (u32 b = 0; b < 8; b++)
    for (u32 k = 0; k < 3; k++)
      if (fs->variant_rows[b][k] >= 0) renderer_final_row_pipeline(r, (u32)fs->variant_rows[b][k]);
  renderer_refresh_spatial_upscaler(r);
}

// ---- the spatial upscaler ----------------------------------------------------------------------

// The upscale: the split final's graded render-size image filtered into the output by the
// upscaler's own program, one pipeline per output configuration and kind.
GpuPipeline renderer_spatial_upscale_pipeline(RendererState* r, u32 kind) {
  RendererFinalState* fs = r->final_state;
  if (!fs || !gpu_has_device()) return GpuPipeline{};
  RendererTargetInfo info = final_pass_info(r);
  // The key hashes all 16 bytes, of which 8 hold the configuration and 4 the kind. The remaining 4
  // must be zeroed, or equal requests would hash differently.
  u8 bytes[16] = {};
  const u64 config = renderer_target_info_key(&info, 5, nullptr);
  memcpy(bytes, &config, 8);
  memcpy(bytes + 8, &kind, 4);
  const u64 key = fnv1a64_bytes(bytes, sizeof bytes);
  for (u32 i = 0; i < fs->upscaler_count; i++)
    if (fs->upscalers[i].key == key) return fs->upscalers[i].pipeline;
  const b32 edge = kind == RENDERER_SPATIAL_UPSCALER_EDGE;
  GpuPipelineDesc d = {};
  d.name = edge ? "final_upscale_edge" : "final_upscale_bilinear";
  const GpuShaderBlob* vs = gpu_shader_blob("fullscreen.vert");
  const GpuShaderBlob* f = gpu_shader_blob(edge ? "final_upscale_edge.frag" : "final_upscale_bilinear.frag");
  // A missing shader returns before anything is cached, so the next call tries again.
  if (!vs || !f) return GpuPipeline{};
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = f->code, d.fs_code_len = f->size;
  d.uniform_blocks.count = 1;
  // The 32 bytes are the eight floats that draw_upscale uploads; the two must change together.
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 32, 0, 0, fnv1a32("_Params")};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, fnv1a32("source_tex")};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 0, 0, 0};
  // Must come before the target info: it fills in a default format that the real output
  // configuration then replaces.
  final_pass_desc(&d);
  renderer_apply_target_info(&info, &d);
  if (!d.sample_count) d.sample_count = 1;
  d.depth_test = 0;
  d.depth_write = 0;
  GpuPipeline p = gpu_make_pipeline(&d);
  // Room is made before the append below, as the list may have to move to grow.
  renderer_list_room(r, &fs->upscalers, fs->upscaler_count, &fs->upscaler_capacity, 8);
  fs->upscalers[fs->upscaler_count++] = RendererPipelineVariant{key, p};
  return p;
}

// Does nothing while no upscaler is chosen. Otherwise it starts the split pipelines and the
// upscale pipeline together, since the split path in renderer_final_inputs needs both to be ready.
void renderer_refresh_spatial_upscaler(RendererState* r) {
  RendererFinalState* fs = r->final_state;
  if (!fs || !fs->spatial_upscaler) return;
  for (u32 i = 0; i < 4; i++)
    if (fs->split_rows[i] >= 0) renderer_final_split_pipeline(r, (u32)fs->split_rows[i]);
  renderer_spatial_upscale_pipeline(r, fs->spatial_upscaler);
}

static GpuPipeline upscaler_pipeline(RendererState* r) {
  RendererFinalState* fs = r->final_state;
  return fs->spatial_upscaler ? renderer_spatial_upscale_pipeline(r, fs->spatial_upscaler) : GpuPipeline{};
}

// Fails for an empty handle, an unknown texture and a texture with a zero side, so a caller that
// checks the result can divide by the size.
static b32 texture_size(GpuTexture t, u32* w, u32* h) {
  GpuTextureInfo info = {};
  if (!t.gen || !gpu_get_texture_info(t, &info)) return 0;
  *w = info.width;
  *h = info.height;
  return info.width > 0 && info.height > 0;
}

// Draws the graded split result into the open output pass through the upscaler.
static void draw_upscale(RendererState* r, GpuPipeline p, GpuTexture graded) {
  u32 w = 0, h = 0;
  if (!texture_size(graded, &w, &h)) return;
  f32 ow = 0, oh = 0;
  renderer_output_size(r, &ow, &oh);
  // Source size, its reciprocal, a flag for an sRGB output, a spare 0 and the reciprocal of the
  // output size. The source sides are known to be nonzero here, while the output sides are raised
  // to at least 1 before dividing. A 1280 by 720 source gives 1280, 720, 1/1280 and 1/720 in the
  // first four.
  const f32 block[8] = {(f32)w,
                        (f32)h,
                        1.0f / (f32)w,
                        1.0f / (f32)h,
                        srgb_format(final_pass_info(r).color_formats[0]) ? 1.0f : 0.0f,
                        0,
                        1.0f / (ow >= 1.0f ? ow : 1.0f),
                        1.0f / (oh >= 1.0f ? oh : 1.0f)};
  gpu_apply_pipeline(p);
  gpu_apply_uniforms_data(0, block, sizeof block);
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = graded;
  // If the texture cannot be bound, the draw is skipped and not counted.
  if (!gpu_apply_bindings(&b)) return;
  gpu_draw(3, 1);
  r->final_state->draws++;
}

// ---- materials and the upscaler ------------------------------------------------------------

static RendererMaterial* final_material(RendererState* r, u64 material) {
  // Two lookups: the handle leads to a record and the record to the shared material. Either one
  // failing gives null.
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  return rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
}

// True for the renderer's own finals in both sample forms, the effect final and the coverage
// finals. Handle 0 counts as not standard, so callers that allow for an unset material must test
// that themselves.
static b32 standard_material(const RendererFinalState* fs, u64 material) {
  if (!material) return 0;
  if (material == fs->standard_final || material == fs->standard_final_fx || material == fs->coverage) return 1;
  for (u32 s = 0; s < 2; s++)
    if (material == fs->slot_material[s] || material == fs->slot_coverage[s]) return 1;
  return 0;
}

// A custom final material draws with a row made from its main pipeline's description, once per
// pipeline; -1 when the material has no pipeline with code.
static i32 custom_row(RendererState* r, const RendererMaterial* m) {
  RendererFinalState* fs = r->final_state;
  i32 p = m->pipeline_index;
  if (p < 0 || (u32)p >= r->pipeline_record_count) return -1;
  // A row remembers the pipeline it came from, so materials sharing one main pipeline share one
  // row and repeated calls add nothing.
  for (u32 i = 0; i < fs->row_count; i++)
    if (fs->rows[i].source_pipeline == p) return (i32)i;
  const RendererPipelineRecord* rec = &r->pipeline_records[p];
  if (!rec->base || (!rec->base->vs_code && !rec->base->fs_code)) return -1;
  u32 row = renderer_final_row(r, rec->name, nullptr);
  // The pointer is taken after renderer_final_row has returned, because that call may have moved
  // the rows.
  RendererFinalRow* rw = &fs->rows[row];
  rw->source_pipeline = p;
  GpuPipelineDesc d = *rec->base;
  d.name = rw->name;
  // Applied over the material's own description, so its shaders and bindings survive while the
  // attachment setup becomes that of a final pass. Blending, alpha to coverage and a disabled
  // colour write are cleared next, so the result replaces what the output holds.
  final_pass_desc(&d);
  d.blend = GpuBlendState{};
  d.independent_blend = 0;
  d.alpha_to_coverage = 0;
  d.color_write_disabled = 0;
  rw->desc = d;
  return (i32)row;
}

// Maps a material to its row, or -1. The standard and effect finals have stored rows; others,
// including the coverage finals, go through custom_row and may get a row added on first use.
static i32 material_row_of(RendererState* r, u64 material) {
  RendererFinalState* fs = r->final_state;
  if (!material) return -1;
  if (material == fs->standard_final) return fs->material_row[0];
  if (material == fs->standard_final_fx) return fs->material_row[1];
  for (u32 s = 0; s < 2; s++)
    if (material == fs->slot_material[s]) return fs->slot_row[s];
  RendererMaterial* m = final_material(r, material);
  return m ? custom_row(r, m) : -1;
}

// The tile-input form of a material's main pipeline: 0 it does not read the in-tile surface, 1
// single-sampled, 2 multisampled.
static u32 tile_input_form(RendererState* r, const RendererMaterial* m) {
  // An index out of range or a record without a description reads as form 0, the same as a shader
  // that does not use the tile.
  i32 p = m->pipeline_index;
  if (p < 0 || (u32)p >= r->pipeline_record_count || !r->pipeline_records[p].base) return 0;
  return r->pipeline_records[p].base->tile_input & 3u;
}

// Tells whether the current final can follow a switch to this sample count. Only a custom final
// drawing from tile memory can object; the standard ones have a form for both cases.
b32 renderer_final_takes_samples(RendererState* r, u32 count, b32 single_sample_tile) {
  RendererFinalState* fs = r->final_state;
  if (r->output_mode != RENDERER_OUTPUT_TILE || r->direct_output || !fs || standard_material(fs, fs->current)) return 1;
  RendererMaterial* m = final_material(r, fs->current);
  if (!m) return 1;
  const u32 form = tile_input_form(r, m);
  // One sample, or a tile kept single-sampled, needs form 1; otherwise form 2 is needed. Going to
  // 4 samples asks for form 2 unless single_sample_tile is set, in which case form 1 stays right.
  const u32 needed = count <= 1 || single_sample_tile ? 1u : 2u;
  if (form == needed) return 1;
  QN_LOG_ERROR(RLOG,
               "renderer_set_sample_count: the custom final reads @tile_input%, % samples need @tile_input%; set a "
               "final material of that form first; refused",
               form == 2 ? " ms" : "", count, needed == 2 ? " ms" : "");
  return 0;
}

b32 renderer_set_final_material(RendererState* r, u64 material) {
  RendererFinalState* fs = r->final_state;
  if (r->direct_output || !fs) {
    QN_LOG_ERROR(RLOG, "renderer_set_final_material: DIRECT output draws no final pass; refused");
    return 0;
  }
  // A value with nothing in its upper 32 bits, such as 0, is not taken as a handle and selects the
  // standard final.
  u64 chosen = (material & 0xFFFFFFFF00000000ull) ? material : fs->standard_final;
  RendererMaterial* m = final_material(r, chosen);
  if (!m) return 0;
  // The renderer's own final materials draw the tile through their own path; a custom one must
  // read the in-tile surface itself.
  if (r->output_mode == RENDERER_OUTPUT_TILE && !standard_material(fs, chosen) && tile_input_form(r, m) == 0) {
    QN_LOG_ERROR(RLOG, "renderer_set_final_material: TILE output needs a final shader that reads the in-tile surface "
                       "(@tile_input, or its QN_TILE_INPUT variant); kept the current one");
    return 0;
  }
  // Set before the pipelines are prepared, because renderer_final_choose reads it to find the row
  // to compile.
  fs->current = chosen;
  // The material is still accepted. The message only explains why the chosen upscaler will have no
  // effect while it is current.
  if (fs->spatial_upscaler && !standard_material(fs, chosen))
    QN_LOG_ERROR(RLOG, "renderer_set_final_material: a custom final grades at output res; the spatial upscaler draws "
                       "only the default final");
  renderer_final_prepare_pipelines(r);
  return 1;
}

// Gives the reason an upscaler cannot run on this renderer, or null when it can. The text goes
// straight into the refusal message.
static const char* upscaler_refusal(const RendererState* r) {
  if (r->output_mode == RENDERER_OUTPUT_TILE || r->direct_output) return "TILE output grades in tile memory";
  if (r->view_count >= 2) return "stereo FULL output grades every view in the output pass";
  if (r->render_mode == RENDERER_MODE_TAAU) return "TAAU already resolves at output res";
  return nullptr;
}

b32 renderer_set_spatial_upscaler(RendererState* r, u32 upscaler) {
  QN_ASSERT_MSG(!r->in_frame, "renderer_set_spatial_upscaler: outside draw_frame");
  RendererFinalState* fs = r->final_state;
  const u32 current = fs ? fs->spatial_upscaler : 0;
  if (upscaler > RENDERER_SPATIAL_UPSCALER_EDGE) {
    QN_LOG_ERROR(RLOG, "renderer_set_spatial_upscaler: % is not a RendererSpatialUpscaler; kept %", upscaler, current);
    return 0;
  }
  // Switching off needs no further conditions and succeeds even when there is no final state. The
  // pipelines already made stay cached for a later switch back on.
  if (upscaler == RENDERER_SPATIAL_UPSCALER_NONE) {
    if (fs) fs->spatial_upscaler = 0;
    return 1;
  }
  const char* why = fs ? upscaler_refusal(r) : "TILE output grades in tile memory";
  if (why) {
    QN_LOG_ERROR(RLOG, "renderer_set_spatial_upscaler: refused, %; kept %", why, current);
    return 0;
  }
  // Stored before the refresh, which does nothing while the field is 0.
  fs->spatial_upscaler = upscaler;
  if (fs->current && !standard_material(fs, fs->current))
    QN_LOG_ERROR(RLOG, "renderer_set_spatial_upscaler: the custom final material grades at output res; only the "
                       "default final is upscaled");
  renderer_refresh_spatial_upscaler(r);
  return 1;
}

// ---- creation ----------------------------------------------------------------------------------

void renderer_ensure_final_pipelines(RendererState* r, u32 slot) {
  RendererFinalState* fs = r->final_state;
  if (!fs || slot > 1 || r->direct_output) return;
  static const char* const k_plain[2] = {"standard_final", "standard_final_ms"};
  static const char* const k_coverage[2] = {"standard_final_cov", "standard_final_cov_ms"};
  // Stereo renderers take the multiview form (each view reads its own layer).
  const ShaderVariantBlobAsset* variant = renderer_final_variant(0, r->view_count >= 2);
  const MaterialShaderBlobAsset* shader = renderer_final_material_shader();
  // Made once per slot; later calls for the same slot only repoint the standard handles below.
  if (!fs->slot_material[slot])
    fs->slot_material[slot] = renderer_create_builtin_material(r, k_plain[slot], variant, shader, &k_final_state);
  // Makes sure the row exists before its index is copied into material_row.
  renderer_final_tile_row(r, slot);
  if (r->output_coverage && !fs->slot_coverage[slot])
    fs->slot_coverage[slot] = renderer_create_builtin_material(r, k_coverage[slot], variant, shader, &k_final_state);
  // Evaluated before standard_final is replaced. Afterwards the old standard handle would look
  // like a custom material and would stay current with the wrong sample form. A real custom
  // material is left in place.
  b32 current = !fs->current || fs->current == fs->standard_final;
  fs->standard_final = fs->slot_material[slot];
  fs->coverage = fs->slot_coverage[slot];
  fs->material_row[0] = fs->slot_row[slot];
  if (current) fs->current = fs->standard_final;
}

// Creates the rows first, then selects the final material, then registers the feature. The main
// pipeline has to be in place by then, since renderer_add_feature refuses a recording feature
// without one.
void renderer_final_init(RendererState* r, const RendererInitDesc* desc) {
  RendererFinalState* fs = arena_push_array<RendererFinalState>(r->arena, 1);
  r->final_state = fs;
  // Filling with 0xFF bytes makes the entries -1, meaning no row. Zero would not do, because it is
  // the index of the first row.
  memset(fs->variant_rows, 0xFF, sizeof fs->variant_rows);
  memset(fs->split_rows, 0xFF, sizeof fs->split_rows);
  fs->material_row[0] = fs->material_row[1] = -1;
  fs->slot_row[0] = fs->slot_row[1] = -1;
  fs->drawn_row = -1;

  GpuPipelineDesc rcas;
  // The sharpening pre-pass: the final program's triangle with the RCAS fragment program.
  final_template_desc(&rcas, "final_rcas");
  const GpuShaderBlob* rcas_fs = gpu_shader_blob("renderer_rcas.frag");
  rcas.fs_code = rcas_fs ? rcas_fs->code : nullptr;
  rcas.fs_code_len = rcas_fs ? rcas_fs->size : 0;
  rcas.uniform_blocks.count = 1;
  // 16 bytes for the four floats that final_rcas uploads.
  rcas.uniform_blocks.items[0].size = 16;
  rcas.uniform_blocks.items[0].name_hash = fnv1a32("RcasParams");
  // Must match the format of the target final_rcas draws into.
  rcas.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  // Only the first texture of the final program's list is kept, and final_rcas binds the scene
  // colour there.
  rcas.texture_bindings.count = 1;
  fs->rcas = gpu_make_pipeline(&rcas);

  b32 mono = r->view_count < 2;
  b32 full = r->output_mode == RENDERER_OUTPUT_FULL && !r->direct_output;
  if (full) {
    renderer_ensure_final_pipelines(r, 0);
    fs->standard_final_fx = renderer_create_builtin_material(r, "standard_final_fx", renderer_final_variant(0, !mono),
                                                             renderer_final_material_shader(), &k_final_state);
    fs->material_row[1] = (i32)renderer_final_row(r, "standard_final_fx", nullptr);
    // Multiview renderers get no variant rows. Their cells stay at -1, and renderer_final_choose
    // then falls back to the general effect row.
    if (mono)
      for (u32 b = 1; b < 8; b++)
        for (u32 k = 0; k < 3; k++) {
          const char* name = k_variant_names[b][k];
          // Forms that do not depend on sharpening repeat their name across the columns, so they
          // reuse the row on their left. The display form, for example, makes one row for its
          // three cells.
          if (k > 0 && strcmp(name, k_variant_names[b][k - 1]) == 0)
            fs->variant_rows[b][k] = fs->variant_rows[b][k - 1];
          else
            fs->variant_rows[b][k] = final_effect_row(r, name, b);
        }
    // TAAU gets no split rows, in line with upscaler_refusal, which turns the upscaler down in
    // that mode.
    if (mono && r->render_mode != RENDERER_MODE_TAAU)
      for (u32 i = 0; i < 4; i++) fs->split_rows[i] = (i32)renderer_final_row(r, k_split_names[i], nullptr);
  } else if (!r->direct_output) {
    // TILE output: the tile final material draws from tile memory, multisampled unless the
    // coverage sample count is in use.
    renderer_ensure_final_pipelines(r, r->sample_count > 1 && !r->tile_coverage ? 1 : 0);
  }
  grade_lut_init(&fs->grade);
  if (!r->direct_output) {
    renderer_set_final_material(r, fs->standard_final);
    // The request goes through the normal setter, so an unsuitable output is refused and logged
    // here as well, leaving the upscaler off.
    if (desc && desc->spatial_upscaler) renderer_set_spatial_upscaler(r, desc->spatial_upscaler);
    RendererFeatureDesc fd = {};
    fd.name = "qn_final";
    fd.record[RENDERER_PHASE_OVERLAY] = renderer_final_record;
    // TILE output takes its input from tile memory, so it declares no read of the HDR colour
    // image.
    fd.reads = r->output_mode == RENDERER_OUTPUT_TILE ? 0 : RENDERER_RESOURCE_HDR_COLOR;
    // A very low order puts this feature ahead of others in the OVERLAY list, so what they record
    // lands on top of the finished image.
    fd.order = -1000000;
    fs->feature = renderer_add_feature(r, &fd);
  }
}

// ---- frame -------------------------------------------------------------------------------------

// A small per-use render target that follows the requested size.
static GpuRenderTarget final_target(GpuRenderTarget* slot, const char* name, u32 w, u32 h, u32 format) {
  if (slot->gen) {
    f32 cw = 0, ch = 0;
    // An existing target of the right size is returned as it is; a different size resizes it in
    // place and keeps the handle.
    gpu_get_render_target_size(*slot, 0, &cw, &ch);
    if ((u32)cw == w && (u32)ch == h) return *slot;
    gpu_resize_render_target(*slot, w, h);
    return *slot;
  }
  GpuRenderTargetDesc d = {};
  d.name = name;
  d.width = w;
  d.height = h;
  d.color_count = 1;
  d.color_formats[0] = format;
  *slot = gpu_make_render_target(&d);
  return *slot;
}

// Sharpens the scene colour into a target of its own and makes that the new input. It opens a
// pass, so it has to run before the output pass begins.
static void final_rcas(RendererState* r, u32 w, u32 h) {
  RendererFinalState* fs = r->final_state;
  GpuRenderTarget t = final_target(&fs->rcas_target, "renderer: rcas", w, h, GPU_TEXTURE_FORMAT_RGBA16F);
  // Without a target the inputs are left as they were, so the final still gets its sharpening
  // settings.
  if (!t.gen) return;
  gpu_texture_barrier(fs->inputs.scene_color, GPU_STATE_SHADER_READ);
  GpuPassDesc pd = {};
  pd.render_target = t;
  pd.load_color = 1;
  pd.load_depth = 1;
  // Timed in its own scope unless an enclosing step's scope is open (scopes do not nest).
  const b32 timed = !perf_gpu_scope_is_open();
  if (timed) perf_gpu_scope_begin("g.rcas");
  gpu_begin_pass(&pd);
  gpu_apply_pipeline(fs->rcas);
  f32 block[4] = {fs->inputs.sharpening, 0, 0, 0};
  gpu_apply_uniforms_data(0, block, sizeof block);
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = fs->inputs.scene_color;
  gpu_apply_bindings(&b);
  gpu_draw(3, 1);
  gpu_end_pass();
  if (timed) perf_gpu_scope_end();
  fs->inputs.scene_color = gpu_get_render_target_texture(t, 0);
  // The sharpening has now been applied. Leaving the values set would make the final draw sharpen
  // a second time.
  fs->inputs.sharpening = 0;
  fs->inputs.sharpening_mode = 0;
}

static void final_split(RendererState* r, u32 w, u32 h, GpuPipeline split, i32 row) {
  RendererFinalState* fs = r->final_state;
  GpuRenderTarget t = final_target(&fs->split_target, "renderer: split final", w, h, GPU_TEXTURE_FORMAT_RGBA8);
  // On failure split_result stays empty, which sends the frame down the ordinary final path.
  if (!t.gen) return;
  gpu_texture_barrier(fs->inputs.scene_color, GPU_STATE_SHADER_READ);
  if (fs->inputs.scene_depth.gen) gpu_texture_barrier(fs->inputs.scene_depth, GPU_STATE_SHADER_READ);
  if (fs->inputs.velocity.gen) gpu_texture_barrier(fs->inputs.velocity, GPU_STATE_SHADER_READ);
  GpuPassDesc pd = {};
  pd.render_target = t;
  pd.load_color = 1;
  pd.load_depth = 1;
  const b32 timed = !perf_gpu_scope_is_open();
  if (timed) perf_gpu_scope_begin("g.final_split");
  gpu_begin_pass(&pd);
  // The split grades the whole scene at its own size: its pixels, screen coordinates and texel
  // reads are the split target's.
  fs->split_pixels[0] = w, fs->split_pixels[1] = h;
  // The three zeros turn off the sharpening value, its mode and the plain flag for this draw.
  final_params_draw(r, row, fs->standard_final, split, fs->inputs.scene_color, 0, 0, 0);
  // Cleared again at once, so later final draws do not take over the split's size.
  fs->split_pixels[0] = fs->split_pixels[1] = 0;
  gpu_end_pass();
  if (timed) perf_gpu_scope_end();
  // A nonempty result is the signal for renderer_final_record to upscale instead of drawing the
  // final.
  fs->split_result = gpu_get_render_target_texture(t, 0);
}

// Takes in the frame's images and does the work that needs passes of its own: the grade bake, the
// sharpening pre-pass and the split. It has to run ahead of renderer_final_record, outside any
// open pass, because that function only draws.
void renderer_final_inputs(RendererState* r, const RendererFinalInputs* in) {
  RendererFinalState* fs = r->final_state;
  if (!fs) return;
  fs->inputs = *in;
  // Last frame's result must go, or a frame that does not split would have its old image upscaled
  // again.
  fs->split_result = GpuTexture{};
  // Missing inputs are replaced so that the final has something to bind: black for velocity and
  // the default target's depth for scene depth, if there is one.
  if (!fs->inputs.velocity.gen) fs->inputs.velocity = r->default_textures[TEXTURE_DEFAULT_BLACK];
  if (!fs->inputs.scene_depth.gen && r->default_depth.gen)
    fs->inputs.scene_depth = gpu_get_render_target_depth(r->default_depth);
  // Without a scene colour there is nothing to grade, and the steps below are skipped.
  if (!fs->inputs.scene_color.gen) return;

  GradeParams g;
  grade_params_from_post(&r->post, &g);
  // Until the bake program has compiled, the grade table is left as it is.
  if (fs->grade.bake.gen && gpu_compute_pipeline_status(fs->grade.bake) == 1) grade_lut_bake(&fs->grade, &g);

  b32 tile = r->output_mode == RENDERER_OUTPUT_TILE;
  u32 w = 0, h = 0;
  b32 sized = texture_size(fs->inputs.scene_color, &w, &h);
  // The separate pass is taken only for sharpening mode 2 combined with chromatic aberration, on a
  // single-view FULL output that is not drawn plain. In other cases the settings stay in the
  // inputs for the final draw to use.
  if (fs->inputs.sharpening_mode == 2 && r->post.chromatic_aberration > 0 && !tile && !fs->inputs.plain &&
      r->view_count < 2 && pipeline_ready(fs->rcas) && sized)
    final_rcas(r, w, h);

  f32 ow = 0, oh = 0;
  renderer_output_size(r, &ow, &oh);
  // Splitting pays off only when the scene is smaller than the output in at least one direction,
  // such as 1280 by 720 into 1920 by 1080. Only the standard final can be split. The size was read
  // before the sharpening pass, which keeps it unchanged.
  if (fs->spatial_upscaler && !fs->inputs.plain && !r->post.debug_nan && fs->current == fs->standard_final && sized &&
      ((f32)w < ow || (f32)h < oh)) {
    i32 row = fs->split_rows[renderer_final_effects(&r->post) & 3];
    GpuPipeline split = row >= 0 ? renderer_final_split_pipeline(r, (u32)row) : GpuPipeline{};
    // Both pipelines must be ready before the split is drawn. With only the first, the frame would
    // have a graded image and no way to bring it to the output.
    if (pipeline_ready(split) && pipeline_ready(upscaler_pipeline(r))) final_split(r, w, h, split, row);
  }
  // After a split the output pass samples just the split result; the other inputs were made
  // readable inside final_split. Barriers are placed here because the output pass is not open yet.
  if (fs->split_result.gen) {
    gpu_texture_barrier(fs->split_result, GPU_STATE_SHADER_READ);
  } else {
    gpu_texture_barrier(fs->inputs.scene_color, GPU_STATE_SHADER_READ);
    if (fs->inputs.scene_depth.gen) gpu_texture_barrier(fs->inputs.scene_depth, GPU_STATE_SHADER_READ);
    if (fs->inputs.velocity.gen) gpu_texture_barrier(fs->inputs.velocity, GPU_STATE_SHADER_READ);
  }
}

static b32 material_live(RendererState* r, u64 material) {
  return material && handle_array_get(&r->materials, material) != nullptr;
}

// Picks the material and row for the frame, preferring the most specific one that can draw now. It
// starts compiles for the candidates it tests, so a better row can take over in a later frame.
RendererFinalChoice renderer_final_choose(RendererState* r) {
  RendererFinalState* fs = r->final_state;
  RendererFinalChoice c = {};
  c.row = -1;
  // A material destroyed since it was set is replaced by the standard final, and the replacement
  // is stored.
  if (!material_live(r, fs->current)) fs->current = fs->standard_final;
  c.material = fs->current;
  c.row = material_row_of(r, c.material);
  if (r->output_mode != RENDERER_OUTPUT_TILE) {
    c.effects = renderer_final_effects(&r->post);
    // Only the standard final is exchanged for an effect variant; a custom material stays and
    // receives the effect bits in the result.
    if (c.effects && c.material == fs->standard_final) {
      c.material = fs->standard_final_fx;
      u32 mode = fs->inputs.sharpening_mode;
      // Modes 1 and 2 are the CAS and RCAS columns, anything else the plain one. Effects 1 with
      // mode 2 lands on the source variant with RCAS.
      u32 column = mode == 1 || mode == 2 ? mode : 0;
      i32 cell = fs->variant_rows[c.effects][column];
      c.row = r->post.debug_nan || cell < 0 ? fs->material_row[1] : cell;
    }
  }
  // A choice that is not ready falls back first to the general effect row and then to the standard
  // final, which may drop the effects for some frames but still shows the scene. The standard row
  // is not tested here; renderer_draw_final_blit does that.
  if (c.material != fs->standard_final &&
      (c.row < 0 || !pipeline_ready(renderer_final_row_pipeline(r, (u32)c.row)))) {
    i32 fx_row = fs->material_row[1];
    // When the general row is the one that has just failed the test, it is not tried again.
    if (c.effects && fx_row >= 0 && fx_row != c.row && pipeline_ready(renderer_final_row_pipeline(r, (u32)fx_row))) {
      c.material = fs->standard_final_fx;
      c.row = fx_row;
    } else {
      c.material = fs->standard_final;
      c.row = fs->material_row[0];
    }
  }
  if (r->tile_coverage && c.material == fs->standard_final && fs->coverage) {
    c.material = fs->coverage;
    // If no row can be made for the coverage material, the standard row chosen above is kept.
    c.row = material_row_of(r, fs->coverage) >= 0 ? material_row_of(r, fs->coverage) : c.row;
  }
  return c;
}

void renderer_draw_final_blit(RendererState* r) {
  RendererFinalState* fs = r->final_state;
  RendererFinalChoice c = renderer_final_choose(r);
  // Happens when no row exists, and then the output pass gets no final draw.
  if (c.row < 0) return;
  GpuPipeline p = renderer_final_row_pipeline(r, (u32)c.row);
  if (!pipeline_ready(p)) return;  // still compiling: this frame shows no final
  // A scene colour of the output's size draws through the texel form once it has compiled.
  if (final_scene_texel(r, fs->inputs.scene_color)) {
    GpuPipeline texel = renderer_final_row_texel_pipeline(r, (u32)c.row);
    if (pipeline_ready(texel)) p = texel;
  }
  final_params_draw(r, c.row, c.material, p, fs->inputs.scene_color, fs->inputs.sharpening,
                    fs->inputs.sharpening_mode, fs->inputs.plain);
}

// The depth copy into a stereo output, made once per shape of the pass it draws in.
static GpuPipeline depth_out_pipeline(RendererState* r, RendererFinalState* fs) {
  RendererTargetInfo info = renderer_phase_target_info(r, RENDERER_PHASE_OVERLAY);
  // Pipelines are told apart by the shape of the OVERLAY pass, so changing between shapes reuses
  // earlier ones.
  u64 key = renderer_target_info_key(&info, 5, nullptr);
  for (u32 i = 0; i < fs->depth_out_count; i++)
    if (fs->depth_out[i].key == key) return fs->depth_out[i].pipeline;
  GpuPipelineDesc d = {};
  d.name = "final_depth_out";
  const GpuShaderBlob* vs = gpu_shader_blob("renderer_blit.vert");
  const GpuShaderBlob* f = gpu_shader_blob("final_depth_out.frag");
  const GpuShaderBlob* twin = gpu_shader_blob("final_depth_out_multiview.frag");
  // All three programs are required, and nothing is cached when one is missing.
  if (!vs || !f || !twin) return GpuPipeline{};
  d.vs_code = vs->code, d.vs_code_len = vs->size;
  d.fs_code = f->code, d.fs_code_len = f->size;
  d.multiview_fs_code = twin->code, d.multiview_fs_code_len = twin->size;
  d.uniform_blocks.count = 1;
  d.uniform_blocks.items[0] = {GPU_STAGE_FRAGMENT, 16, 0, 0, fnv1a32("_Params")};
  d.texture_bindings.count = 1;
  d.texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_SINGLE, 1, 0, fnv1a32("scene_depth")};
  d.sampler_bindings.count = 1;
  d.sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_NEAREST_CLAMP, 0, 0, 0};
  renderer_apply_target_info(&info, &d);
  if (!d.sample_count) d.sample_count = 1;
  renderer_adapt_scene_params_views(&d, r->view_count);
  d.cull_mode = GPU_CULL_NONE;
  // Depth writes take effect only with the depth test enabled, so it is on with a comparison that
  // passes for all fragments. The old contents of the depth buffer therefore do not matter.
  d.depth_test = 1;
  d.depth_write = 1;
  d.depth_compare = GPU_COMPARE_ALWAYS;
  d.color_write_disabled = 1;  // depth only: the output's colour is the final draw's
  GpuPipeline p = gpu_make_pipeline(&d);
  renderer_list_room(r, &fs->depth_out, fs->depth_out_count, &fs->depth_out_capacity, 8);
  fs->depth_out[fs->depth_out_count++] = RendererPipelineVariant{key, p};
  return p;
}

void renderer_draw_stereo_depth_out(RendererState* r) {
  RendererFinalState* fs = r->final_state;
  // Only a stereo output target that has a depth buffer gets the copy, and only when there is a
  // scene depth to copy.
  if (!fs || !renderer_stereo_output_has_depth(r) || !fs->inputs.scene_depth.gen) return;
  GpuPipeline p = depth_out_pipeline(r, fs);
  if (!pipeline_ready(p)) return;
  f32 ow = 0, oh = 0;
  gpu_get_render_target_size(r->output_target, 0, &ow, &oh);
  // The rendered part relative to the output: 960 rendered for a 1920 wide target gives 0.5.
  // Output sides below 1 are raised to 1 so that the division holds.
  f32 block[4] = {(f32)r->render_width / (ow >= 1.0f ? ow : 1.0f), (f32)r->render_height / (oh >= 1.0f ? oh : 1.0f),
                  0, 0};
  gpu_apply_pipeline(p);
  gpu_apply_uniforms_data(0, block, sizeof block);
  GpuBindings b = {};
  b.texture_count = 1;
  b.textures[0] = fs->inputs.scene_depth;
  if (!gpu_apply_bindings(&b)) return;
  gpu_draw(3, 1);
}

void renderer_final_record(RendererState* r, const RendererPhaseContext*, void*) {
  RendererFinalState* fs = r->final_state;
  if (!fs) return;
  // Drawn ahead of the colour and on both paths below. It writes depth alone, so the colour draws
  // are not disturbed by it.
  renderer_draw_stereo_depth_out(r);
  if (fs->split_result.gen) {
    // The split final already graded at render size; the upscaler enlarges it.
    GpuPipeline up = upscaler_pipeline(r);
    // The pipeline is looked up again for the pass now open. If that one is not ready, the frame
    // gets no final colour, since the ordinary path is not tried after a split.
    if (pipeline_ready(up)) draw_upscale(r, up, fs->split_result);
    return;
  }
  renderer_draw_final_blit(r);
}

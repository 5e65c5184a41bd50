// The UI's GPU objects: the quad pipelines, the four structured buffers with their growth and peak
// report, the white texture, and the render feature "ui" that draws in the renderer's overlay.
#include <stdio.h>
#include <string.h>

#include "engine/rendering/renderer_feature.h"
#include "engine/ui/ui_draw.h"
#include "lib/log.h"

// The same byte count sizes the GPU buffer, its stride in the pipeline descriptions and the zero
// record of ui_bind_empty_records, so it has to stay equal to the size of the record that is
// appended and that the shaders read.
#define UI_CLIP_PATH_BYTES 176u
#define UI_PAINT_BYTES 144u

// ---- buffers -------------------------------------------------------------------------------------

static GpuBufferDesc storage_desc(u32 count, u32 stride, const char* name) {
  GpuBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.usage = GPU_BUFFER_USAGE_CPU_WRITE;
  // The size is a byte count: 256 clip paths take 256 * 176 = 45056 bytes, 256 paints 256 * 144 =
  // 36864. The product is formed in 32 bits, so count times stride has to stay below 4 GiB.
  d.size = count * stride;
  d.stride = stride;
  d.label = name;
  return d;
}

// The four description functions share one signature, so the kinds table in ui_frame_buffers_check
// can hold them and ui_buffer_grow can rebuild a buffer of any kind knowing only the new element
// count.
GpuBufferDesc ui_glyph_buffer_desc(u32 count) { return storage_desc(count, UI_GLYPH_INSTANCE_BYTES, "ui_text: glyphs"); }
GpuBufferDesc ui_quad_buffer_desc(u32 count) { return storage_desc(count, UI_QUAD_INSTANCE_BYTES, "ui_quad: quads"); }
GpuBufferDesc ui_clip_path_buffer_desc(u32 count) {
  return storage_desc(count, UI_CLIP_PATH_BYTES, "ui_quad: ui_clip_paths");
}
GpuBufferDesc ui_paint_buffer_desc(u32 count) { return storage_desc(count, UI_PAINT_BYTES, "ui_quad: ui_paints"); }

// Replaces a buffer with one of group->pending elements. The old contents are not copied, so this
// may run only while nothing appended in the current frame is still needed; ui_frame_buffers_check
// tests that before calling.
void ui_buffer_grow(UISystem*, GpuBuffer* buffer, UIBufferGroup* group, UIBufferDescFn desc, const char* name) {
  GpuBufferDesc d = desc(group->pending);
  GpuBuffer grown = gpu_make_buffer(&d);
  if (grown.gen) {
    // The old buffer goes only once the new one exists. When creation fails, the old buffer and
    // its capacity stay in use.
    gpu_destroy_buffer(*buffer);
    *buffer = grown;
    group->capacity = group->pending;
    QN_LOG_INFO("ui", "ui: grew % buffer to % elements", name, group->capacity);
  } else {
    QN_LOG_ERROR("ui", "ui: failed to grow % buffer to % elements", name, group->pending);
  }
  // Cleared after a failure too, so a failed growth is not tried again until something sets
  // pending anew.
  group->pending = 0;
}

// Does two jobs with different rhythms: the counters and warning flags turn over once per GPU
// frame index, while pending growth is looked at on every call. Without draw state or a device it
// does nothing.
void ui_frame_buffers_check(UISystem* ui) {
  UIDrawState* d = ui->draw;
  if (!d || !gpu_has_device()) return;
  u64 frame = gpu_frame_index();
  // Further calls within the same GPU frame skip this block, so they neither lose the counts
  // gathered so far nor allow a second buffer-full warning.
  if (frame != d->gpu_frame_seen) {
    d->gpu_frame_seen = frame;
    d->glyph_full_warned = d->quad_full_warned = d->clip_path_full_warned = d->paint_full_warned = 0;
    d->glyphs_refused = d->quads_refused = 0;
    // The used counts still belong to the frame seen before, so they must be compared here, before
    // they are zeroed below. Only a new peak is logged: from a peak of 100 quads, frames using 80,
    // 120 and 110 give one line, at 120.
    if (d->quads_used > d->quad_peak || d->glyphs_used > d->glyph_peak) {
      if (d->quads_used > d->quad_peak) d->quad_peak = d->quads_used;
      if (d->glyphs_used > d->glyph_peak) d->glyph_peak = d->glyphs_used;
      QN_LOG_INFO("ui", "ui: peak use % quads (capacity %), % glyphs (capacity %)", d->quad_peak, ui->quad_buffer.capacity,
                  d->glyph_peak, ui->glyph_buffer.capacity);
    }
    d->quads_used = d->glyphs_used = 0;
  }
  struct Kind {
    GpuBuffer* buffer;
    UIBufferGroup* group;
    UIBufferDescFn desc;
    const char* name;
  };
  const Kind kinds[4] = {{&d->glyph_gpu, &ui->glyph_buffer, ui_glyph_buffer_desc, "glyph"},
                         {&d->quad_gpu, &ui->quad_buffer, ui_quad_buffer_desc, "quad"},
                         {&d->clip_path_gpu, &ui->clip_path_buffer, ui_clip_path_buffer_desc, "clip-path"},
                         {&d->paint_gpu, &ui->paint_buffer, ui_paint_buffer_desc, "paint"}};
  // A group that has already appended in this frame keeps its buffer, because swapping it would
  // drop those records. Its pending count stays set, and the growth happens on a later call that
  // comes before that frame's first append.
  for (const Kind& k : kinds)
    if (k.group->pending && k.group->last_append_frame != frame) ui_buffer_grow(ui, k.buffer, k.group, k.desc, k.name);
}

void ui_bind_empty_records(UISystem* ui) {
  UIDrawState* d = ui->draw;
  // Sized for the larger of the two records, so the 144 paint bytes can be taken from the same
  // array.
  static const u8 zero[UI_CLIP_PATH_BYTES] = {};
  // The programs bind both buffers on every draw; a frame that wrote none of their records
  // still gives them one zero record.
  if (d->clip_path_gpu.gen && gpu_buffer_cursor(d->clip_path_gpu) == 0) gpu_append_buffer(d->clip_path_gpu, zero, UI_CLIP_PATH_BYTES);
  if (d->paint_gpu.gen && gpu_buffer_cursor(d->paint_gpu) == 0) gpu_append_buffer(d->paint_gpu, zero, UI_PAINT_BYTES);
}

// ---- pipelines -----------------------------------------------------------------------------------

static const char* const k_variant_names[UI_QUAD_VARIANT_COUNT] = {
    "ui_quad", "ui_quad_surface", "ui_quad_surface_clip", "ui_quad_surface_paint", "ui_quad_surface_clip_paint",
    "ui_quad_shadow", "ui_quad_shadow_clip"};

static b32 srgb_format(u32 f) { return f == GPU_TEXTURE_FORMAT_RGBA8_SRGB || f == GPU_TEXTURE_FORMAT_BGRA8_SRGB; }

// The description every quad variant shares; the fragment program encodes to sRGB itself when
// the attachment does not.
static b32 quad_pipeline_desc(GpuPipelineDesc* d, u32 variant, const char* name, b32 encode) {
  // Variant 2 with encode set gives "ui_quad_surface_clip_encode.frag". The longest name,
  // "ui_quad_surface_clip_paint_encode.frag", has 38 characters and fits; a longer variant name
  // would be cut by snprintf and its program not found.
  char fs_name[64];
  snprintf(fs_name, sizeof fs_name, "%s%s.frag", k_variant_names[variant], encode ? "_encode" : "");
  // This has to come first, because it resets the whole description; anything filled in earlier
  // would be lost.
  if (!ui_pipeline_programs(d, name ? name : k_variant_names[variant], "ui_quad.vert", fs_name)) return 0;
  d->uniform_blocks.count = 1;
  d->uniform_blocks.items[0] = {GPU_STAGE_VERTEX, 32, 0, 0, 0};
  d->srv_buffers.count = 3;
  // The strides are the constants the buffers are created with. The bindings here and the three
  // names below go by index, so a buffer that is added or moved needs both arrays changed, and the
  // shaders with them.
  d->srv_buffers.items[0] = {GPU_STAGE_VERTEX, 0, 1, UI_QUAD_INSTANCE_BYTES, 0};
  d->srv_buffers.items[1] = {GPU_STAGE_FRAGMENT, 3, 1, UI_CLIP_PATH_BYTES, 0};
  d->srv_buffers.items[2] = {GPU_STAGE_FRAGMENT, 4, 1, UI_PAINT_BYTES, 0};
  d->srv_names[0] = "_Quads", d->srv_names[1] = "_ClipPaths", d->srv_names[2] = "_Paints";
  d->texture_bindings.count = 2;
  d->texture_bindings.items[0] = {GPU_STAGE_FRAGMENT, 1, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d->texture_bindings.items[1] = {GPU_STAGE_FRAGMENT, 5, 0, 1, GPU_TEX_BIND_SINGLE, 0, 0, 0};
  d->sampler_bindings.count = 2;
  d->sampler_bindings.items[0] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR, 2, 0, 0};
  d->sampler_bindings.items[1] = {GPU_STAGE_FRAGMENT, GPU_PSAMPLER_LINEAR_CLAMP, 6, 0, 0};
  ui_pipeline_common(d);
  return 1;
}

// Starts the description from zero and points it at the two compiled programs. If either is
// missing it returns 0 with the description left empty, and the caller must not make a pipeline
// from it. The name and code pointers are borrowed, not copied, so they must stay valid until the
// pipeline is made; the program names serve only for the lookup.
b32 ui_pipeline_programs(GpuPipelineDesc* d, const char* name, const char* vertex, const char* fragment) {
  *d = GpuPipelineDesc{};
  const GpuShaderBlob* vs = gpu_shader_blob(vertex);
  const GpuShaderBlob* fs = gpu_shader_blob(fragment);
  if (!vs || !fs) return 0;
  d->name = name;
  d->vs_code = vs->code, d->vs_code_len = vs->size;
  d->fs_code = fs->code, d->fs_code_len = fs->size;
  return 1;
}

void ui_pipeline_common(GpuPipelineDesc* d) {
  d->cull_mode = GPU_CULL_NONE;
  d->depth_test = 0;
  d->depth_write = 0;
  // Colour is source * a + target * (1 - a), but alpha adds the source's a unscaled. White at
  // alpha 0.5 over a fully transparent target leaves colour 0.5 and alpha 0.5, so a layer drawn
  // this way ends up holding premultiplied colour. A second such draw brings alpha to 0.5 + 0.5 *
  // 0.5 = 0.75.
  d->blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                           GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
}

// Empty handles are skipped and each slot is zeroed after use, so a partly built set can be passed
// and a repeated call does nothing.
void ui_destroy_pipelines(GpuPipeline* pipelines, u32 count) {
  for (u32 i = 0; i < count; i++) {
    if (pipelines[i].gen) gpu_destroy_pipeline(pipelines[i]);
    pipelines[i] = GpuPipeline{};
  }
}

void ui_destroy_render_targets(GpuRenderTarget* targets, u32 count) {
  for (u32 i = 0; i < count; i++) {
    if (targets[i].gen) gpu_destroy_render_target(targets[i]);
    targets[i] = GpuRenderTarget{};
  }
}

static void destroy_quad_pipelines(GpuPipeline p[UI_QUAD_VARIANT_COUNT]) { ui_destroy_pipelines(p, UI_QUAD_VARIANT_COUNT); }

// Builds one pipeline per variant. Mode 1 draws into an attachment of the given format, mode 2
// into RGBA16F without depth, and otherwise the back buffer's format only decides the encoding
// while the attachment fields stay unset. The output array is overwritten without destroying what
// it held, so live pipelines must be released first.
void ui_create_quad_pipelines(GpuPipeline out[UI_QUAD_VARIANT_COUNT], const char* name_override, u32 mode, u32 format) {
  u32 target = mode == 1 ? format : mode == 2 ? (u32)GPU_TEXTURE_FORMAT_RGBA16F : gpu_back_buffer_format();
  // In mode 2 the choice follows the passed format, not the RGBA16F target: with RGBA8_SRGB
  // passed, the shaders do not encode, although the target itself is a float format.
  b32 encode = !srgb_format(mode == 2 ? format : target);
  for (u32 i = 0; i < UI_QUAD_VARIANT_COUNT; i++) {
    GpuPipelineDesc d;
    if (!quad_pipeline_desc(&d, i, mode == 2 ? name_override : nullptr, encode)) {
      // A variant whose programs are missing gets an empty handle, and the remaining variants are
      // still built.
      out[i] = GpuPipeline{};
      continue;
    }
    if (mode != 0) {
      d.color_attachment_count = 1;
      d.color_formats[0] = target;
      d.no_depth = mode == 2;
    }
    out[i] = gpu_make_pipeline(&d);
  }
}

// The wide text shadows' program pair: the cell's rectangle through the UI's matrix, its
// colour times the atlas's coverage.
b32 ui_text_shadow_pipeline_desc(GpuPipelineDesc* d, const char* name, b32 encode) {
  if (!ui_one_texture_desc(d, name, "ui_text_shadow.vert", encode ? "ui_text_shadow_encode.frag" : "ui_text_shadow.frag",
                           80))
    return 0;
  d->srv_buffers.count = 1;
  d->srv_buffers.items[0] = {GPU_STAGE_FRAGMENT, 2, 1, UI_CLIP_PATH_BYTES, 0};
  d->srv_names[0] = "_ClipPaths";
  return 1;
}

// Suits a first creation as well, since an empty handle is not destroyed. The description must
// already be complete, because the old pipeline is gone before the new one is made.
static void replace_pipeline(GpuPipeline* p, GpuPipelineDesc* d) {
  if (p->gen) gpu_destroy_pipeline(*p);
  *p = gpu_make_pipeline(d);
}

// The screen set for the renderer's overlay pass: its colour format, samples and depth.
static void overlay_pipelines(UISystem* ui, RendererState* r) {
  UIDrawState* d = ui->draw;
  // The renderer fills this empty description with the overlay pass's formats, which are needed
  // before any pipeline is built, both for the key and for the encode choice.
  GpuPipelineDesc probe = {};
  renderer_phase_pipeline_desc(r, RENDERER_PHASE_OVERLAY, &probe, 0);
  u32 format = probe.color_attachment_count ? probe.color_formats[0] : gpu_back_buffer_format();
  // Packs what the pipelines depend on into one number: colour format from bit 0, depth format
  // from bit 8, sample count from bit 20. Format 10, depth format 3 and 4 samples give 10 + 768 +
  // 4194304 = 4195082. A pass without depth contributes 0 for the depth part.
  u32 key = format | (probe.no_depth ? 0u : probe.depth_format << 8) | (probe.sample_count << 20);
  // This runs on each overlay draw, so an unchanged pass has to leave here. The handle is tested
  // along with the key so that a set not yet built, or released, is built again.
  if (d->quad_pipelines[0].gen && d->pipeline_format == key) return;
  destroy_quad_pipelines(d->quad_pipelines);
  b32 encode = !srgb_format(format);
  for (u32 i = 0; i < UI_QUAD_VARIANT_COUNT; i++) {
    GpuPipelineDesc pd;
    if (!quad_pipeline_desc(&pd, i, nullptr, encode)) continue;
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_OVERLAY, &pd, 0);
    // When the phase names no colour attachment, the pipeline gets one in the back buffer's
    // format, the same fallback the probe used for the key and the encoding.
    if (!pd.color_attachment_count) pd.color_attachment_count = 1, pd.color_formats[0] = format;
    // Colour writes are forced on, whatever the phase's description says, since the UI has to
    // write its pixels.
    pd.color_write_disabled = 0;
    d->quad_pipelines[i] = gpu_make_pipeline(&pd);
  }
  if (d->text_pipeline.gen) gpu_destroy_pipeline(d->text_pipeline);
  d->text_pipeline = GpuPipeline{};
  GpuPipelineDesc td;
  if (ui_text_pipeline_desc(&td, nullptr, encode)) {
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_OVERLAY, &td, 0);
    if (!td.color_attachment_count) td.color_attachment_count = 1, td.color_formats[0] = format;
    td.color_write_disabled = 0;
    d->text_pipeline = gpu_make_pipeline(&td);
  }
  GpuPipelineDesc sd;
  if (ui_text_shadow_pipeline_desc(&sd, "ui_text_shadow", encode)) {
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_OVERLAY, &sd, 0);
    if (!sd.color_attachment_count) sd.color_attachment_count = 1, sd.color_formats[0] = format;
    sd.color_write_disabled = 0;
    replace_pipeline(&d->text_shadow_pipeline, &sd);
  }
  d->layers.encode = encode;
  GpuPipelineDesc cd;
  if (ui_layer_composite_desc(&cd)) {
    renderer_phase_pipeline_desc(r, RENDERER_PHASE_OVERLAY, &cd, 0);
    if (!cd.color_attachment_count) cd.color_attachment_count = 1, cd.color_formats[0] = format;
    cd.color_write_disabled = 0;
    replace_pipeline(&d->layers.composite, &cd);
  }
  d->pipeline_format = key;
}

// Allocates the draw state and job lists, then the GPU objects. With a target handle the pipelines
// are built here for its format; with none they are left to overlay_pipelines, which learns the
// format from the renderer. The capacities of the glyph and quad groups must be set before this
// call, as they are used unchanged.
void ui_create_pipelines(UISystem* ui, u64 target) {
  UIDrawState* d = (UIDrawState*)arena_push(ui->system_arena, sizeof(UIDrawState), 16, 1);
  ui->draw = d;
  d->last_run = -1;
  d->scale = 1.0f;
  d->gpu_scissor[2] = -1;
  d->layers.drawing = -1;
  d->backdrop_jobs = (UIBackdropJob*)arena_push(ui->backdrop_jobs, UI_BACKDROP_JOBS_MAX * sizeof(UIBackdropJob), 4, 1);
  d->shadow_jobs = (UITextShadowJob*)arena_push(ui->text_shadow_jobs, UI_TEXT_SHADOW_JOBS_MAX * sizeof(UITextShadowJob), 8, 1);
  // Both shadow job lists come from one arena, so its reservation has to hold twice
  // UI_TEXT_SHADOW_JOBS_MAX jobs.
  d->shadow_jobs_last =
      (UITextShadowJob*)arena_push(ui->text_shadow_jobs, UI_TEXT_SHADOW_JOBS_MAX * sizeof(UITextShadowJob), 8, 1);
  if (!gpu_has_device()) return;  // the walk and its lists still work; nothing is drawn
  // The low half is the index and the high half the generation: 0x0000000200000005 is index 5,
  // generation 2. A generation of 0 means no target was given.
  GpuRenderTarget t = {(u32)target, (u32)(target >> 32)};
  d->target_format = t.gen ? gpu_get_render_target_format(t, 0) : (u32)GPU_TEXTURE_FORMAT_RGBA8;
  if (t.gen) {
    ui_create_quad_pipelines(d->quad_pipelines, nullptr, 1, d->target_format);
    d->pipeline_format = d->target_format;
    GpuPipelineDesc td;
    if (ui_text_pipeline_desc(&td, nullptr, !srgb_format(d->target_format))) {
      td.color_attachment_count = 1;
      td.color_formats[0] = d->target_format;
      d->text_pipeline = gpu_make_pipeline(&td);
    }
    GpuPipelineDesc sd;
    if (ui_text_shadow_pipeline_desc(&sd, "ui_text_shadow", !srgb_format(d->target_format))) {
      sd.color_attachment_count = 1;
      sd.color_formats[0] = d->target_format;
      d->text_shadow_pipeline = gpu_make_pipeline(&sd);
    }
    d->layers.encode = !srgb_format(d->target_format);
    GpuPipelineDesc cd;
    if (ui_layer_composite_desc(&cd)) {
      cd.color_attachment_count = 1;
      cd.color_formats[0] = d->target_format;
      d->layers.composite = gpu_make_pipeline(&cd);
    }
  }
  // A paint capacity chosen earlier is kept, while the clip-path group starts at 256 regardless;
  // both can grow later through their pending counts.
  if (!ui->paint_buffer.capacity) ui->paint_buffer.capacity = 256;
  GpuBufferDesc pd = ui_paint_buffer_desc(ui->paint_buffer.capacity);
  d->paint_gpu = gpu_make_buffer(&pd);
  ui->clip_path_buffer.capacity = 256;
  GpuBufferDesc cd = ui_clip_path_buffer_desc(256);
  d->clip_path_gpu = gpu_make_buffer(&cd);
  GpuBufferDesc gd = ui_glyph_buffer_desc(ui->glyph_buffer.capacity);
  d->glyph_gpu = gpu_make_buffer(&gd);
  GpuBufferDesc qd = ui_quad_buffer_desc(ui->quad_buffer.capacity);
  d->quad_gpu = gpu_make_buffer(&qd);
  // One opaque white texel samples as 1 in every channel, so multiplying a colour by it leaves the
  // colour unchanged.
  const u8 white[4] = {255, 255, 255, 255};
  GpuTextureDesc td = {};
  td.data = white;
  td.data_size = 4;
  td.data_type = 1;
  td.width = td.height = 1;
  d->white = gpu_make_texture(&td);
}

void ui_release_gpu(UISystem* ui) {
  if (!ui || !ui->draw || !gpu_has_device()) return;
  UIDrawState* d = ui->draw;
  // The feature leaves the renderer before anything is destroyed, so the renderer cannot call
  // ui_feature_draw with handles that are already gone.
  if (d->renderer && d->feature_id) renderer_remove_feature(d->renderer, d->feature_id);
  d->renderer = nullptr;
  d->feature_id = 0;
  destroy_quad_pipelines(d->quad_pipelines);
  if (d->text_pipeline.gen) gpu_destroy_pipeline(d->text_pipeline);
  d->text_pipeline = GpuPipeline{};
  // With the key cleared and the handles empty, a later overlay_pipelines call builds the set
  // afresh.
  d->pipeline_format = 0;
  GpuBuffer* buffers[4] = {&d->quad_gpu, &d->glyph_gpu, &d->clip_path_gpu, &d->paint_gpu};
  for (GpuBuffer* b : buffers) {
    if (b->gen) gpu_destroy_buffer(*b);
    *b = GpuBuffer{};
  }
  ui_backdrop_release_gpu(ui);
  ui_text_shadow_release_gpu(ui);
  ui_layers_release_gpu(ui);
  if (d->white.gen) gpu_destroy_texture(d->white);
  d->white = GpuTexture{};
  ui_font_pages_release_gpu(ui);
}

// ---- the render feature -------------------------------------------------------------------------

static b32 ui_feature_has_prepass(void* user) {
  UISystem* ui = (UISystem*)user;
  // Shadow jobs count as work on their own, so the prepass can still run in a frame with an empty
  // command list.
  return ui->render_commands.length > 0 || (ui->draw && ui->draw->shadow_job_count);
}

// Before the overlay and outside any pass: the wide text shadows' cells, then the cached layers.
static void ui_feature_prepass(RendererState*, const RendererPhaseContext*, void* user) {
  ui_text_shadow_prepass((UISystem*)user);
  ui_layers_draw((UISystem*)user);
}

static void ui_feature_draw(RendererState* r, const RendererPhaseContext* ctx, void* user) {
  UISystem* ui = (UISystem*)user;
  UIDrawState* d = ui->draw;
  // The overlay pass can change its format, depth or sample count between frames, so the set is
  // checked before recording. A system with an explicit target keeps the pipelines made for that
  // target.
  if (!ui->explicit_target_flag) overlay_pipelines(ui, r);
  d->render_mode = 2;
  // The walk's cached scissor starts as the whole viewport: make it so on the GPU.
  f32 s = ui->layout_scale > 0 ? ui->layout_scale : 1.0f;
  // Layout units become pixels here, with fractions cut off: 1281 by 720 at scale 1.25 gives 1601
  // by 900. This has to precede ui_record_draws, which skips setting a scissor it believes is
  // already in place.
  gpu_set_scissor(0, 0, (i32)((f32)ui->layout_width * s), (i32)((f32)ui->layout_height * s));
  ui_record_draws(ui);
  d->render_mode = 0;
  // Features after this one find the whole pass open again.
  gpu_set_scissor(0, 0, (i32)ctx->width, (i32)ctx->height);
}

// Returns the feature id, or 0 when the system, the renderer or the draw state is missing. The
// renderer keeps the system pointer as user data, so the system must outlive the feature. The draw
// state remembers a single renderer and id, the pair ui_release_gpu uses to detach.
u32 ui_system_attach_to_renderer(UISystem* ui, RendererState* r) {
  if (!ui || !r || !ui->draw) return 0;
  RendererFeatureDesc fd = {};
  fd.name = "ui";
  fd.user_data = ui;
  fd.order = 1000;
  fd.record[RENDERER_PHASE_BEFORE_SHADOWS] = ui_feature_prepass;
  fd.has_work[RENDERER_PHASE_BEFORE_SHADOWS] = ui_feature_has_prepass;
  fd.record[RENDERER_PHASE_OVERLAY] = ui_feature_draw;
  ui->draw->renderer = r;
  // Building the pipelines at attach time means the first overlay draw normally finds a matching
  // key and creates nothing in the middle of a frame.
  if (!ui->explicit_target_flag) overlay_pipelines(ui, r);
  ui->draw->feature_id = renderer_add_feature(r, &fd);
  return ui->draw->feature_id;
}

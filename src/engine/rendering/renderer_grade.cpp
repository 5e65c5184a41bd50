// The colour grade baked into a 32^3 lookup table, and the uniform block of the final draw.
// The bake runs only when its 224-byte block changes, so a steady grade costs one compare.
#include "engine/rendering/features/post_effects.h"
#include "engine/rendering/renderer_internal.h"

// White balance as a chromatic adaptation in LMS space: the D65 white over the white shifted
// along the daylight locus by the temperature and across it by the tint.
void renderer_white_balance_gains(f32 temperature, f32 tint, f32 out[3]) {
  // Zero for both settings leaves the white at about x 0.3127, y 0.3290, which is D65, and all
  // three gains come out close to 1.
  f32 t = temperature / 65.0f, u = tint / 65.0f;
  // The slope differs by sign: a temperature of 65 moves x down by 0.05, while -65 moves it up by
  // 0.1. At 65 the shifted white is bluer, so dividing by it gives gains of about 1.10 for L and
  // 0.64 for S, which warms the picture.
  f32 x = 0.31271f - t * (t >= 0 ? 0.05f : 0.1f);
  f32 y = 2.87f * x - 3.0f * x * x - 0.27509508f + 0.05f * u;
  // Converts the chromaticity to XYZ at a luminance of 1, so the gains change the colour balance
  // and not the overall level.
  f32 X = x / y, Y = 1.0f, Z = (1.0f - x - y) / y;
  f32 L = 0.7328f * X + 0.4296f * Y - 0.1624f * Z;
  f32 M = -0.7036f * X + 1.6975f * Y + 0.0061f * Z;
  f32 S = 0.0030f * X + 0.0136f * Y + 0.9834f * Z;
  out[0] = 0.949237f / L;
  out[1] = 1.03542f / M;
  out[2] = 1.08728f / S;
}

// Picks out the post settings that are baked into the table. Settings left out here, such as
// post_exposure, the vignette and the fade, reach the shader through final_params_fill instead and
// can change each frame without a new bake. A setting moved into the table must be added here and
// in grade_lut_params_build.
void grade_params_from_post(const PostProcessingParams* p, GradeParams* g) {
  *g = GradeParams{};
  g->exposure = p->exposure;
  g->tonemap_mode = p->tonemap_mode;
  g->aces = p->tonemap_mode == TONEMAP_ACES;
  g->contrast = p->contrast;
  g->saturation = p->saturation;
  g->hue_shift = p->hue_shift;
  memcpy(g->color_filter, p->color_filter, 12);
  g->white_balance_temperature = p->white_balance_temperature;
  g->white_balance_tint = p->white_balance_tint;
  memcpy(g->split_shadows, p->split_shadows, 12);
  memcpy(g->split_highlights, p->split_highlights, 12);
  g->split_balance = p->split_balance;
  memcpy(g->mixer_red, p->mixer_red, 12);
  memcpy(g->mixer_green, p->mixer_green, 12);
  memcpy(g->mixer_blue, p->mixer_blue, 12);
  g->display_saturation = p->display_saturation;
  memcpy(g->display_shadow_tint, p->display_shadow_tint, 12);
  g->display_shadow_range = p->display_shadow_range;
  memcpy(g->display_highlight_tint, p->display_highlight_tint, 12);
  g->display_highlight_start = p->display_highlight_start;
  g->display_s_curve = p->display_s_curve;
  memcpy(g->display_gain, p->display_gain, 12);
  memcpy(g->display_lift, p->display_lift, 12);
  memcpy(g->display_midtone_tint, p->display_midtone_tint, 12);
}

// Tests for exact zero, so the smallest offset in one component is enough to switch its stage on.
static b32 any3(const f32 v[3]) { return v[0] != 0 || v[1] != 0 || v[2] != 0; }
static void add3(f32 out[3], const f32 v[3], f32 a) {
  for (u32 i = 0; i < 3; i++) out[i] = v[i] + a;
}

// Turns settings whose neutral value is 0 into the factors the bake shader uses, so a contrast of
// 0.2 becomes 1.2. The block starts from zeros, because grade_lut_bake compares it byte by byte
// and a field left unset would make that comparison meaningless.
void grade_lut_params_build(const GradeParams* g, GradeLutParams* o) {
  *o = GradeLutParams{};
  renderer_white_balance_gains(g->white_balance_temperature, g->white_balance_tint, o->wb_gains);
  o->contrast = g->contrast + 1.0f;
  memcpy(o->color_filter, g->color_filter, 12);
  o->saturation = g->saturation + 1.0f;
  o->hue_shift = g->hue_shift;
  o->exposure = g->exposure;
  o->tonemap_mode = g->tonemap_mode;
  o->aces = g->aces ? 1 : 0;
  // The split tints are centred on 0.5, so no tint becomes mid grey.
  add3(o->split_shadows, g->split_shadows, 0.5f);
  o->split_balance = g->split_balance;
  add3(o->split_highlights, g->split_highlights, 0.5f);
  // The switch looks at the settings before the shift, since a neutral tint is 0.5 in the block
  // and would count as set. The balance alone does not turn the stage on.
  o->split_on = any3(g->split_shadows) || any3(g->split_highlights);
  // The mixer rows are the identity plus the offsets, one row per output channel.
  memcpy(o->mixer_red, g->mixer_red, 12);
  o->mixer_red[0] += 1.0f;
  memcpy(o->mixer_green, g->mixer_green, 12);
  o->mixer_green[1] += 1.0f;
  memcpy(o->mixer_blue, g->mixer_blue, 12);
  o->mixer_blue[2] += 1.0f;
  // Here too the offsets are tested, because the finished rows hold a 1 on the diagonal even when
  // the mixer is neutral.
  o->mixer_on = any3(g->mixer_red) || any3(g->mixer_green) || any3(g->mixer_blue);
  o->display_saturation = g->display_saturation + 1.0f;
  o->display_s_curve = g->display_s_curve;
  add3(o->display_shadow_tint, g->display_shadow_tint, 1.0f);
  o->display_shadow_range = g->display_shadow_range;
  add3(o->display_highlight_tint, g->display_highlight_tint, 1.0f);
  o->display_highlight_start = g->display_highlight_start;
  // The range and the start shape the tints but switch nothing on by themselves.
  o->display_on = g->display_saturation != 0 || g->display_s_curve != 0 || any3(g->display_shadow_tint) ||
                  any3(g->display_highlight_tint) || any3(g->display_gain) || any3(g->display_lift) ||
                  any3(g->display_midtone_tint);
  add3(o->display_gain, g->display_gain, 1.0f);
  // Lift is copied without a shift, unlike gain and the tints: its neutral value in the block is
  // 0, not 1.
  memcpy(o->display_lift, g->display_lift, 12);
  add3(o->display_midtone_tint, g->display_midtone_tint, 1.0f);
}

// Creates the table texture and the pipeline that fills it, and reports failure if the shader is
// missing or either handle comes back empty. The table is not filled here: valid stays 0 until the
// first grade_lut_bake.
b32 grade_lut_init(GradeLut* lut) {
  *lut = GradeLut{};
  const GpuShaderBlob* cs = gpu_shader_blob("renderer_grade.comp");
  if (!cs) {
    QN_LOG_ERROR(RLOG, "renderer: the grade bake shader is missing from this build");
    return 0;
  }
  GpuStorageTextureDesc td = {};
  td.kind = 0;
  td.format = GPU_TEXTURE_FORMAT_RGBA16F;
  // The 32 slices of the cube lie side by side in a 2D texture, which gives 32 x 32 = 1024 texels
  // across and 32 down.
  td.width = 1024;
  td.height = 32;
  td.mip_count = 1;
  lut->texture = gpu_make_storage_texture(&td);
  GpuComputePipelineDesc cd = {};
  cd.name = "renderer_grade_bake";
  cd.cs_code = cs->code;
  cd.cs_code_len = cs->size;
  cd.uniform_blocks.count = 1;
  cd.uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, (u32)sizeof(GradeLutParams), 0, 0, fnv1a32("GradeLutParams")};
  cd.storage_images.count = 1;
  cd.storage_images.items[0].binding = 0;
  cd.storage_images.items[0].format = GPU_TEXTURE_FORMAT_RGBA16F;
  // The group size has to match the one the shader declares, and the dispatch in grade_lut_bake is
  // worked out from it.
  cd.thread_group_x = 8;
  cd.thread_group_y = 8;
  cd.thread_group_z = 1;
  lut->bake = gpu_make_compute_pipeline(&cd);
  return lut->texture.gen != 0 && lut->bake.gen != 0;
}

// Returns 1 when it recorded a bake and 0 when the table already matches the settings.
u32 grade_lut_bake(GradeLut* lut, const GradeParams* g) {
  GradeLutParams block;
  grade_lut_params_build(g, &block);
  // The valid flag is needed because last holds zeros before the first bake and says nothing about
  // the texture. Comparing bytes also means that a NaN setting equals itself and does not cause a
  // bake each frame.
  if (lut->valid && memcmp(&block, &lut->last, sizeof block) == 0) return 0;
  gpu_apply_compute_pipeline(lut->bake);
  GpuComputeBindings b = {};
  b.storage_image_count = 1;
  b.storage_images[0].texture = lut->texture;
  gpu_apply_compute_bindings(&b);
  gpu_apply_compute_uniforms(0, &block, sizeof block);
  // 128 groups of 8 cover the 1024 texels across, and 4 groups of 8 cover the 32 rows. A change to
  // the texture or the group size has to be carried over to these numbers.
  gpu_dispatch(128, 4, 1);
  // Moves the texture from compute writes to shader reads, so the final draw sees the finished
  // table.
  gpu_texture_barrier(lut->texture, GPU_STATE_SHADER_READ);
  lut->last = block;
  lut->valid = 1;
  lut->bakes++;
  return 1;
}

// ---- the final draw's block -------------------------------------------------------------------

static b32 tile_output(const RendererState* r) { return r->output_mode == RENDERER_OUTPUT_TILE; }

// Scene, depth and velocity are array views in multiview output (not TILE); LUT and canvas never.
// A single-view default there (the default depth or black velocity of a frame that drew none)
// has no layer per view: none.
static u32 view_texture_index(const RendererState* r, GpuTexture t) {
  // All bits set is the mark for no texture throughout the final block.
  if (t.gen == 0) return 0xFFFFFFFFu;
  if (r->view_count >= 2 && !tile_output(r)) {
    GpuTextureInfo info = {};
    if (!gpu_get_texture_info(t, &info) || info.layer_count < 2) return 0xFFFFFFFFu;
    return gpu_get_texture_array_srv_index(t);
  }
  return gpu_get_texture_srv_index(t);
}

// Finds the size of the area the final draw covers, trying three sources in order: the split size
// if both of its sides are set, then the output target, then the display size times its scale.
static void final_output_pixels(const RendererState* r, u32* w, u32* h) {
  const RendererFinalState* fs = r->final_state;
  if (fs && fs->split_pixels[0] && fs->split_pixels[1]) {
    *w = fs->split_pixels[0];
    *h = fs->split_pixels[1];
    return;
  }
  if (r->output_target_set) {
    f32 fw = 0, fh = 0;
    gpu_get_render_target_size(r->output_target, 0, &fw, &fh);
    *w = (u32)fw;
    *h = (u32)fh;
    return;
  }
  // A scale of zero or less counts as 1. The product is cut to whole pixels, so 1280 x 720 at 1.5
  // gives 1920 x 1080.
  f32 ratio = r->display_scale > 0 ? r->display_scale : 1.0f;
  *w = (u32)((f32)r->display_width * ratio);
  *h = (u32)((f32)r->display_height * ratio);
}

// True when the scene texture and the output have exactly the same size, so that one scene texel
// falls on one output pixel. Tile output answers no, as does a missing scene.
b32 final_scene_texel(RendererState* r, GpuTexture scene) {
  u32 w = 0, h = 0;
  final_output_pixels(r, &w, &h);
  GpuTextureInfo info = {};
  return !tile_output(r) && scene.gen && gpu_get_texture_info(scene, &info) && info.width == w && info.height == h;
}

// Fills the whole block from the post settings and the inputs held in final_state, so those inputs
// must be set before the call. Without a final state the scene, depth, velocity and table indices
// all read as none.
void final_params_fill(RendererState* r, const RendererMaterial* material, f32 sharpening, u32 draw_mode, b32 plain,
                       FinalParams* o) {
  const PostProcessingParams* p = &r->post;
  RendererFinalState* fs = r->final_state;
  *o = FinalParams{};
  const RendererFinalInputs* in = fs ? &fs->inputs : nullptr;
  o->scene_color_idx = in ? view_texture_index(r, in->scene_color) : 0xFFFFFFFFu;
  // Until the first bake the table holds nothing: the shader tone-maps without it.
  o->grade_lut_idx = fs && fs->grade.valid ? gpu_get_texture_srv_index(fs->grade.texture) : 0xFFFFFFFFu;
  o->depth_idx = in ? view_texture_index(r, in->scene_depth) : 0xFFFFFFFFu;
  o->velocity_idx = in ? view_texture_index(r, in->velocity) : 0xFFFFFFFFu;
  o->material_offset = material ? material->buffer_view.first : 0;
  b32 tile = tile_output(r);
  // Tile output forces several settings off: the draw mode and plain here, and further down
  // chromatic aberration and speed blur, which need scene samples away from the pixel being
  // shaded.
  o->draw_mode = tile ? 0 : draw_mode;
  o->sharpening = sharpening;
  o->post_exposure = p->post_exposure;
  // This has to come before vignette_aspect, which divides the two values.
  final_output_pixels(r, &o->output_width, &o->output_height);
  o->plain = tile ? 0 : (plain ? 1 : 0);
  o->brightness = p->brightness;
  memcpy(o->vignette_color, p->vignette_color, 12);
  // Outside the post-tonemap mode the intensity is tripled, so 0.4 is passed on as 1.2.
  o->vignette_intensity = p->vignette_intensity * (p->vignette_mode == VIGNETTE_POST_TONEMAP ? 1.0f : 3.0f);
  memcpy(o->vignette_center, p->vignette_center, 8);
  // A rounded vignette gets the width over the height, about 1.78 at 1920 x 1080. A height of 0
  // falls back to 1 and avoids the division.
  o->vignette_aspect = p->vignette_rounded && o->output_height ? (f32)o->output_width / (f32)o->output_height : 1.0f;
  o->vignette_smoothness = p->vignette_smoothness * 5.0f;
  o->gamma = p->gamma;
  o->chromatic_aberration = tile ? 0.0f : p->chromatic_aberration;
  o->scene_texel = in && final_scene_texel(r, in->scene_color);
  // The canvas needs both a texture and a positive tile size, which also guards the division for
  // canvas_inv_tile. Otherwise the white default stands in with strength 0.
  b32 canvas = p->canvas_texture.gen != 0 && p->canvas_tile_px > 0;
  GpuTexture canvas_tex = canvas ? p->canvas_texture : r->default_textures[TEXTURE_DEFAULT_WHITE];
  o->canvas_idx = canvas_tex.gen ? gpu_get_texture_srv_index(canvas_tex) : 0xFFFFFFFFu;
  memcpy(o->flash_color, p->flash_color, 12);
  o->flash = p->flash;
  memcpy(o->edge_tint_color, p->edge_tint_color, 12);
  o->edge_tint_amount = p->edge_tint_amount;
  memcpy(o->desaturate_tint, p->desaturate_tint, 12);
  o->desaturate = p->desaturate;
  o->edge_tint_pulse = p->edge_tint_pulse;
  o->edge_tint_pulse_rate = p->edge_tint_pulse_rate;
  o->edge_tint_inner = p->edge_tint_inner;
  o->edge_tint_outer = p->edge_tint_outer;
  o->vignette_inner = p->vignette_inner;
  o->vignette_outer = p->vignette_outer;
  o->canvas_strength = canvas ? p->canvas_strength : 0.0f;
  o->canvas_inv_tile = canvas ? 1.0f / p->canvas_tile_px : 0.0f;
  o->fade = p->fade;
  o->grain = p->grain;
  o->time = r->scene.time;
  o->tile_samples = tile ? r->sample_count : 0;
  memcpy(o->edge_tint2_color, p->edge_tint2_color, 12);
  o->edge_tint2_amount = p->edge_tint2_amount;
  o->edge_tint2_pulse = p->edge_tint2_pulse;
  o->edge_tint2_pulse_rate = p->edge_tint2_pulse_rate;
  o->edge_tint2_inner = p->edge_tint2_inner;
  o->edge_tint2_outer = p->edge_tint2_outer;
  o->dither = p->dither;
  o->speed_blur = tile ? 0.0f : p->speed_blur;
  o->debug_nan = p->debug_nan ? 1 : 0;
}

// Records the final draw and then notes what was drawn. The early returns, for no final state, no
// pipeline or bindings that fail to apply, leave the drawn fields as they were, so these describe
// the last draw that was issued.
void final_params_draw(RendererState* r, i32 row, u64 material, GpuPipeline pipeline, GpuTexture scene_color,
                       f32 sharpening, u32 draw_mode, b32 plain) {
  RendererFinalState* fs = r->final_state;
  if (!fs || pipeline.gen == 0) return;
  // Stored before the block is filled, because final_params_fill takes the scene from these inputs
  // and not from an argument.
  fs->inputs.scene_color = scene_color;
  // The material is found in two steps, from its handle to its record and from there to the shared
  // data. If either is gone the block gets a material offset of 0.
  RendererMaterialRecord* rec = handle_array_get(&r->materials, material);
  const RendererMaterial* m = rec ? handle_array_get(&r->materials_shared, rec->shared) : nullptr;
  FinalParams block;
  final_params_fill(r, m, sharpening, draw_mode, plain, &block);
  gpu_apply_pipeline(pipeline);
  const PostProcessingParams* p = &r->post;
  FinalEffectsBlock effects;
  GpuBindings b = {};
  // The row's first block is the final block, the second what the effects add.
  const GpuPipelineDesc* d = row >= 0 && (u32)row < fs->row_count ? &fs->rows[row].desc : nullptr;
  // A custom final program that declares no velocity gets none: a texture past a pipeline's
  // list would land on its last binding.
  b.texture_count = d && d->texture_bindings.count < 7 ? 6 : 7;
  b.textures[0] = scene_color;
  // White merely fills the slot until the first bake; in that state the block's grade_lut_idx
  // reads as none.
  b.textures[1] = fs->grade.valid ? fs->grade.texture : r->default_textures[TEXTURE_DEFAULT_WHITE];
  b.textures[2] = p->canvas_texture.gen && p->canvas_tile_px > 0 ? p->canvas_texture
                                                                  : r->default_textures[TEXTURE_DEFAULT_WHITE];
  // The effects write their textures from slot 3 on, so the velocity in slot 6 is set after this
  // call.
  renderer_final_effect_inputs(r, &effects, &b.textures[3]);
  // A layered final reads the bloom layers; without bloom its black default must be layered too.
  if (renderer_final_view_count(r) > 1 && b.textures[3].idx == r->default_textures[TEXTURE_DEFAULT_BLACK].idx &&
      b.textures[3].gen == r->default_textures[TEXTURE_DEFAULT_BLACK].gen)
    b.textures[3] = r->default_array_textures[TEXTURE_DEFAULT_BLACK];
  // The velocity the speed blur follows; a layered final reads it by view, and a single-view
  // default there (no velocity this frame) is the layered black: no motion.
  b.textures[6] = fs->inputs.velocity.gen ? fs->inputs.velocity : r->default_textures[TEXTURE_DEFAULT_BLACK];
  if (renderer_final_view_count(r) > 1 && block.velocity_idx == 0xFFFFFFFFu)
    b.textures[6] = r->default_array_textures[TEXTURE_DEFAULT_BLACK];
  // A plain draw clears the effects' values but leaves their textures bound, so the pipeline's
  // texture slots stay filled.
  if (plain) effects = FinalEffectsBlock{};
  if (!gpu_apply_bindings(&b)) return;
  // A pipeline without a row description gets the two blocks at bindings 0 and 1. With one, the
  // bindings come from its list, and the effects block is left out when the pipeline declares a
  // single block.
  gpu_apply_uniforms_data(d ? d->uniform_blocks.items[0].binding : 0, &block, sizeof block);
  if (!d || d->uniform_blocks.count > 1)
    gpu_apply_uniforms_data(d ? d->uniform_blocks.items[1].binding : 1, &effects, sizeof effects);
  // Three vertices make one triangle, with no vertex buffer bound here.
  gpu_draw(3, 1);
  fs->drawn_row = row;
  fs->drawn_material = material;
  fs->drawn_pipeline = pipeline;
  fs->draws++;
}

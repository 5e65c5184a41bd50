// Walking a registered pass pipeline: the declared order, each pass's load,
// store and discard actions, the description of the targets a pass draws into,
// phase drawing, the frame's output and the declared targets' GPU render
// targets.
#include "engine/core/perf_stats.h"
#include "engine/rendering/renderer_internal.h"

// Marks an empty slot in a pass's targets and ends its phases list early. In targets, entry 0 is
// the colour target, 1 a separate depth target and 2 the resolve target.
static const u8 NONE = 255;
// In a pass's reads, this access value means the target's depth is read; other values count as a
// read of its colour.
static const u8 DEPTH_ACCESS = 254;

// Without a separate depth target, the depth belongs to the colour target. The result is NONE when
// the pass has neither, so callers test targets[0] before they index with it.
static u32 depth_slot_of(const RendererPassDesc* p) { return p->targets[1] != NONE ? p->targets[1] : p->targets[0]; }

// Bit i of merged_mask joins passes i and i + 1 into one GPU pass. With mask 4, pass 2 is
// continued by the next and pass 3 continues the previous.
static b32 continued_by_next(const RendererPipelineState* ps, u32 pass) { return (ps->merged_mask >> pass) & 1u; }
static b32 continues_previous(const RendererPipelineState* ps, u32 pass) {
  return pass > 0 && ((ps->merged_mask >> (pass - 1)) & 1u);
}

// The output_set test matters because output_index means nothing without it and could match an
// ordinary target.
static b32 is_output_slot(const RendererPipelineState* ps, u32 t) {
  return ps->desc.output_set && ps->desc.output_index == t;
}

// A declared count of 0 means the renderer's own sample count.
static u32 target_samples(const RendererState* r, const RendererPipelineTarget* t) {
  return t->sample_count ? t->sample_count : r->sample_count;
}

// Starts one walk over the pipeline with its own copy of the target handles, so rp_acquire_output
// can swap the output for this run without touching the pipeline's handles. The order and begun
// pointers point into the run itself: a plain copy of the struct would still advance the
// original's cursor.
PassPipelineRun* rp_run_init(PassPipelineRun* run, RendererState* r, RendererPipelineState* ps, u32 index,
                             const RendererBeginFrameDesc* desc, const f32 clear[4]) {
  *run = PassPipelineRun{};
  run->index = index;
  run->desc = desc;
  memcpy(run->clear_color, clear, 16);
  run->pipeline = ps;
  for (u32 t = 0; t < ps->desc.target_count; t++) run->targets[t] = ps->handles[t];
  // Run 0 draws to the renderer's output target. Other runs start with whatever handle the
  // pipeline holds in that slot.
  if (ps->desc.output_set && index == 0) run->targets[ps->desc.output_index] = r->output_target;
  // The skip mask is taken once per run, so the load and store actions and the order check in
  // rp_pass_begin work from the same set of passes.
  run->skip = ps->desc.pass_skip ? ps->desc.pass_skip(r, ps->user, 0) : 0;
  run->order = &run->order_cursor;
  run->begun = &run->begun_mask;
  return run;
}

// Fills one row of actions per drawing pass: 0 loads colour, 1 loads depth, 2 discards colour, 3
// discards depth, and 4 says the next use of the colour draws over it without reading it. Loads
// follow from what earlier passes drew, discards from what later passes need. The rows hold for
// one skip mask and one load flag, which are stored beside them.
void rp_pass_load_store(RendererState* r, RendererPipelineState* ps, u32 skip, u32 load) {
  (void)r;
  const RendererPipelineDesc* d = &ps->desc;
  // Bit masks by target index: colours drawn so far, and depths left behind by an earlier pass.
  u32 drawn = 0, stored_depth = 0;
  memset(ps->actions, 0, sizeof ps->actions);
  for (u32 i = 0; i < d->pass_count; i++) {
    const RendererPassDesc* p = &d->passes[i];
    // Hooks, skipped passes and passes without a colour target keep an all-zero row and do not
    // count as having drawn anything.
    if (p->hook || (skip & (1u << i)) || p->targets[0] == NONE) continue;
    u32 b = p->targets[0];
    u32 c = depth_slot_of(p);
    const RendererPipelineTarget* tb = &d->targets[b];
    const RendererPipelineTarget* tc = &d->targets[c];
    // The caller's load request does not reach targets with tile_flag set; those still load when
    // the pass declares it or an earlier pass drew them.
    b32 fc = load && !tb->tile_flag;
    b32 fd = load && !tc->tile_flag;
    u8* a = ps->actions[i];
    // Example: passes 0 and 2 draw target 1 and declare neither load nor clear. At pass 0 drawn is
    // 0, so colour is not loaded; at pass 2 drawn has bit 1 set (value 2), so it is loaded and the
    // first pass's image survives.
    a[0] = !tb->transient && (fc || p->load || (!p->clear_color && (drawn & (1u << b))));
    a[1] = !tc->transient && (fd || p->load || (!p->clear_depth && (stored_depth & (1u << c))));
    b32 depth_needed = 0, redrawn = 0, decided = 0;
    for (u32 j = i + 1; j < d->pass_count; j++) {
      // A skipped pass cannot keep a target alive, which is why the table must be computed again
      // when the skip mask changes.
      if (skip & (1u << j)) continue;
      const RendererPassDesc* q = &d->passes[j];
      b32 reads_b = 0;
      for (u32 k = 0; k < q->read_count && k < 8; k++) {
        // This loop runs for hooks too: a hook counts as a reader of its declared reads, though
        // never as a pass that draws.
        if (q->reads[k].target == b && q->reads[k].access != DEPTH_ACCESS) reads_b = 1;
        if (q->reads[k].target == c && q->reads[k].access == DEPTH_ACCESS) depth_needed = 1;
      }
      b32 draws_b = !q->hook && q->targets[0] == b;
      // A later pass that shares the depth slot keeps the depth alive even if it declares no read
      // of it.
      if (!q->hook && q->targets[0] != NONE && depth_slot_of(q) == c) depth_needed = 1;
      if (draws_b) redrawn = 1;
      // The first later pass that touches the colour settles entry 4; passes after it cannot
      // change the answer.
      if (!decided && (reads_b || draws_b)) {
        decided = 1;
        a[4] = draws_b && !reads_b;
      }
    }
    // Depth is dropped when no later running pass uses it, unless the target asks to keep it or is
    // the output, whose contents must outlast the run.
    a[3] = tc->has_depth && !depth_needed && !tc->keep_depth && !is_output_slot(ps, c);
    // Colour is discarded for multisampled targets alone, and not while a later pass still draws
    // into the same one. Transient targets and the output are left out.
    a[2] = target_samples(r, tb) != 1 && !redrawn && !tb->transient && !is_output_slot(ps, b);
    drawn |= 1u << b;
    // Drawing at a smaller mip level does not mark the depth as stored, so a later pass at level 0
    // does not load depth on its account.
    if (tc->has_depth && p->mip_level == 0) stored_depth |= 1u << c;
  }
  ps->actions_skip = skip;
  ps->actions_load = load;
  ps->actions_valid = 1;
}

// Turns a pass declaration into the description for gpu_begin_pass, using this run's handles. The
// action table is shared by all runs of the pipeline, so it is rebuilt whenever this run's skip
// mask or load flag differs from those it was computed for.
GpuPassDesc rp_declared_pass_desc(RendererState* r, PassPipelineRun* run, u32 pass) {
  RendererPipelineState* ps = run->pipeline;
  u32 load = run->desc ? (u32)(run->desc->no_clear_color != 0) : 0;
  if (!ps->actions_valid || ps->actions_skip != run->skip || ps->actions_load != load)
    rp_pass_load_store(r, ps, run->skip, load);
  GpuPassDesc g = {};
  const RendererPassDesc* p = &ps->desc.passes[pass];
  if (p->targets[0] == NONE) return g;
  u32 b = p->targets[0];
  const RendererPipelineTarget* tb = &ps->desc.targets[b];
  const u8* a = ps->actions[pass];
  // A target with clear_zero keeps the zeros from the initialiser instead of the run's clear
  // colour.
  if (!tb->clear_zero) memcpy(g.clear_color, run->clear_color, 16);
  g.clear_depth = 0.0f;  // reversed depth: far is 0
  g.load_color = a[0];
  g.load_depth = a[1];
  // With several attachments a clear needs a colour for each; they all take the same one. A loaded
  // pass needs none.
  if (tb->color_count > 1 && !a[0]) {
    g.per_attachment_clear = 1;
    for (u32 k = 0; k < tb->color_count && k < 8; k++) memcpy(g.clear_colors[k], g.clear_color, 16);
  }
  g.render_target = run->targets[b];
  if (p->targets[1] != NONE && p->targets[1] != b) g.depth_target = run->targets[p->targets[1]];
  g.mip_level = p->mip_level;
  g.discard_depth = a[3];
  g.discard_color = a[2];
  g.depth_read_only = p->depth_read_only;
  if (p->shading_rate) g.shading_rate_image = r->foveation_image;
  // The opener of a merged pair begins the GPU pass for both, so it binds the next pass's target,
  // while its own colour becomes the tile format. This overrides the fields set above and must
  // stay after them. Depth is discarded by the second pass's row, because the pair ends there.
  if (continued_by_next(ps, pass)) {
    const RendererPassDesc* next = &ps->desc.passes[pass + 1];
    g.render_target = run->targets[next->targets[0]];
    g.depth_target = GpuRenderTarget{};
    g.tile_pass = 1;
    g.tile_format = tb->color_formats[0];
    g.tile_coverage = r->tile_coverage;
    g.discard_color = 0;
    g.discard_depth = ps->actions[pass + 1][3];
  }
  if (p->targets[2] != NONE && p->targets[2] != b) {
    GpuRenderTarget rt = run->targets[p->targets[2]];
    // Merging may already have made the resolve destination the render target; a pass cannot
    // resolve into the target it draws, so the resolve is then left out.
    if (rt.gen != g.render_target.gen || rt.idx != g.render_target.idx) g.resolve_target = rt;
  }
  return g;
}

// Opens a pass and publishes its state on the renderer for the draws that follow. The description
// may be null for hooks and for passes that continue the previous one. Pair it with rp_pass_end,
// which relies on run->current.
void rp_pass_begin(RendererState* r, PassPipelineRun* run, u32 pass, const GpuPassDesc* desc) {
  RendererPipelineState* ps = run->pipeline;
  const RendererPassDesc* p = &ps->desc.passes[pass];
  // Passes may be left out but not repeated or taken backwards: after pass 2 the cursor is 3, so
  // beginning pass 2 again asserts.
  QN_ASSERT_MSG(pass >= *run->order && !(run->skip & (1u << pass)), "rp_pass_begin: % out of declared order",
                p->name ? p->name : "");
  run->current = pass;
  *run->order = pass + 1;
  *run->begun |= 1u << pass;
  // The scope opens before the hook return, so a hook's work is measured too and rp_pass_end has a
  // scope to close.
  if (p->debug_group) perf_gpu_scope_begin(p->debug_group);
  if (p->hook) return;
  r->pass_render_mode = p->render_mode;
  if (continues_previous(ps, pass))
    gpu_next_stage();
  else if (desc)
    gpu_begin_pass(desc);
  // The copy lets renderer_overlay_suspend end the pass and renderer_overlay_resume open it again
  // on the same targets.
  if (desc) r->pass_desc = *desc, r->pass_desc_open = 1;
  if (p->targets[0] == NONE) return;
  GpuRenderTarget t = run->targets[p->targets[0]];
  r->pass_target = t;
  const RendererPipelineTarget* decl = &ps->desc.targets[p->targets[0]];
  // Without a live handle, or with the colour in tile memory, pass_info is not refreshed and
  // pass_open is not set.
  if (!t.gen || decl->tile_memory) {
    r->pass_plain = 0;
    return;
  }
  // Plain means a GPU pass of its own on a target that is not transient, neither opening nor
  // closing a merged pair.
  r->pass_plain = !continues_previous(ps, pass) && !continued_by_next(ps, pass) && !decl->transient;
  r->pass_info =
      rp_pass_target_info(r, ps, pass, run->targets[ps->desc.output_set ? ps->desc.output_index : 0], run->targets);
  r->pass_open = 1;
}

// Hooks open no GPU pass and a continuing pass is already inside one, so neither gets a
// description.
void rp_pass_begin_declared(RendererState* r, PassPipelineRun* run, u32 pass) {
  const RendererPassDesc* p = &run->pipeline->desc.passes[pass];
  if (p->hook || continues_previous(run->pipeline, pass)) {
    rp_pass_begin(r, run, pass, nullptr);
    return;
  }
  GpuPassDesc g = rp_declared_pass_desc(r, run, pass);
  rp_pass_begin(r, run, pass, &g);
}

void rp_pass_end(RendererState* r, PassPipelineRun* run) {
  const RendererPassDesc* p = &run->pipeline->desc.passes[run->current];
  // Suspending has already ended the GPU pass, so ending it here again would be unbalanced.
  QN_ASSERT_MSG(!r->overlay_suspended, "rp_pass_end: % is suspended", p->name ? p->name : "");
  if (p->hook) {
    if (p->debug_group) perf_gpu_scope_end();
    return;
  }
  r->pass_open = 0;
  r->pass_plain = 0;
  r->pass_desc_open = 0;
  r->pass_render_mode = r->render_mode;  // draws outside a declared pass use the renderer's own mode
  // A pass the next one continues keeps its GPU pass and its scope open across the pair.
  if (continued_by_next(run->pipeline, run->current)) return;
  gpu_end_pass();
  if (p->debug_group) perf_gpu_scope_end();
  // The opener returned early with its scope still open. The second pass closes its own scope
  // first and then the opener's, so begins and ends stay nested.
  if (continues_previous(run->pipeline, run->current) && run->pipeline->desc.passes[run->current - 1].debug_group)
    perf_gpu_scope_end();
}

static const Camera* run_camera(const RendererState* r, const PassPipelineRun* run) {
  // The override replaces a camera the run's description supplies; a run without one uses the
  // frame's camera and ignores the override.
  if (run->desc && run->desc->camera) return r->camera_override ? &r->override_camera : run->desc->camera;
  return &r->frame_camera;
}

// The depth pre-pass of the pipeline that this run records: the first pass of that phase not
// skipped, or -1.
static i32 rp_prepass_index(const RendererPipelineState* ps, u32 skip) {
  for (u32 i = 0; i < ps->desc.pass_count; i++) {
    const RendererPassDesc* p = &ps->desc.passes[i];
    if (p->hook || (skip & (1u << i))) continue;
    for (u32 k = 0; k < 4 && p->phases[k] != NONE; k++)
      if (p->phases[k] == RENDERER_PHASE_DEPTH_PREPASS) return (i32)i;
  }
  return -1;
}

// A pre-pass that draws into the pipeline's normals image is the structure pass.
static b32 rp_writes_normals(const RendererPipelineState* ps, const RendererPassDesc* p) {
  // Bit 1 of mapped_images says that image_targets[1] is filled in; without it the entry must not
  // be compared.
  return ps->desc.mapped_images & 2u && p->targets[0] != NONE && p->targets[0] == ps->desc.image_targets[1].target;
}

// What the features after the pre-pass read: the depth it wrote and, from the structure pass,
// the normals.
static void rp_prepass_inputs(RendererState* r, PassPipelineRun* run, RendererPhaseContext* ctx) {
  (void)r;
  const RendererPipelineState* ps = run->pipeline;
  // An index of -1 leaves the context's depth and normals empty, as when the pre-pass is skipped
  // this frame.
  i32 i = ps ? rp_prepass_index(ps, run->skip) : -1;
  if (i < 0) return;
  const RendererPassDesc* p = &ps->desc.passes[i];
  u8 depth_target = p->targets[1] != NONE ? p->targets[1] : p->targets[0];
  if (depth_target != NONE && ps->desc.targets[depth_target].has_depth && run->targets[depth_target].gen)
    ctx->prepass_depth = gpu_get_render_target_depth(run->targets[depth_target]);
  if (rp_writes_normals(ps, p) && run->targets[p->targets[0]].gen)
    ctx->normals = gpu_get_render_target_texture(run->targets[p->targets[0]], 0);
}

// The temporal inputs after the resolve: the motion target when the frame drew one, the colour
// of the opaque geometry and the depth; no reactive mask is drawn, so it reads black. A stereo
// frame's readers sample layered images, so their default is the black 2D array (a plain 2D
// view bound where an array is declared is invalid and can bring the driver down).
static void rp_after_resolve_inputs(RendererState* r, const PassPipelineRun* run, RendererPhaseContext* ctx) {
  GpuTexture black = r->view_count >= 2 ? r->default_array_textures[TEXTURE_DEFAULT_BLACK]
                                        : r->default_textures[TEXTURE_DEFAULT_BLACK];
  GpuRenderTarget motion = {};
  const RendererPipelineState* ps = run->pipeline;
  // The motion target is found by its declared name, so renaming it in a pipeline makes these
  // readers fall back to black. Should two targets share the name, the last one is used.
  for (u32 i = 0; ps && i < ps->desc.target_count; i++)
    if (ps->desc.targets[i].name && !strcmp(ps->desc.targets[i].name, "motion")) motion = run->targets[i];
  b32 drawn = run->index == 0 && r->motion_drawn && motion.gen;
  ctx->motion_vectors = drawn ? gpu_get_render_target_texture(motion, 0) : black;
  ctx->reactive = black;
  // Relies on hdr_color and scene_depth being set already, so rp_draw_phase fills them before it
  // calls this.
  ctx->opaque_color = ctx->hdr_color.gen ? ctx->hdr_color : black;
  ctx->depth_alt = ctx->scene_depth.gen ? ctx->scene_depth : black;
}

// Records one phase into the pass that is open. Run 0 draws the renderer's own lists and then the
// features; other runs record features alone. The context is built once and passed to all features
// of the phase, and fields a phase does not fill stay zero.
void rp_draw_phase(RendererState* r, PassPipelineRun* run, u32 phase) {
  QN_ASSERT_MSG(phase < RENDERER_PHASE_COUNT, "rp_draw_phase: no such phase in a pass");
  // The renderer's own draws come first; the shadow-caster draws come with the shadow feature,
  // so that phase records its features only.
  b32 main_run = run->index == 0;
  if (main_run && phase == RENDERER_PHASE_MOTION) renderer_motion_pass(r);
  if (main_run && phase == RENDERER_PHASE_DEPTH_PREPASS) renderer_draw_depth_prepass(r);
  if (main_run && phase == RENDERER_PHASE_HDR_OPAQUE) renderer_draw_opaque_list(r);
  b32 transparent_list = main_run && phase == RENDERER_PHASE_HDR_TRANSPARENT;
  // The context is not built when no feature would read it. The transparent list needs it even
  // without features.
  if (r->phase_active_count[phase] == 0 && !transparent_list) return;
  RendererPhaseContext ctx = {};
  ctx.camera = run_camera(r, run);
  memcpy(ctx.view_proj, r->scene.view_proj, sizeof ctx.view_proj);
  ctx.width = r->render_width;
  ctx.height = r->render_height;
  ctx.time = r->scene.time;
  // After the resolve and in the overlay, features are placed by the run's camera rather than by
  // the matrix the scene was drawn with.
  if (phase == RENDERER_PHASE_AFTER_RESOLVE || phase == RENDERER_PHASE_OVERLAY)
    memcpy(ctx.view_proj, ctx.camera ? ctx.camera->view_proj : r->scene.view_proj, sizeof ctx.view_proj);
  if (phase == RENDERER_PHASE_OVERLAY) {
    // Overlay features work in the pixels of what they draw into, not at the render size. If
    // neither the output nor the pass target has a handle, both sizes stay 0.
    f32 w = 0, h = 0;
    if (run->index == 0 && r->output_target.gen) {
      gpu_get_render_target_size(r->output_target, 0, &w, &h);
    } else if (r->pass_target.gen) {
      gpu_get_render_target_size(r->pass_target, 0, &w, &h);
    }
    ctx.width = (u32)w;
    ctx.height = (u32)h;
  }
  if (phase == RENDERER_PHASE_HDR_OPAQUE || phase == RENDERER_PHASE_HDR_BACKGROUND ||
      phase == RENDERER_PHASE_AFTER_RESOLVE || phase == RENDERER_PHASE_BEFORE_TRANSPARENT ||
      phase == RENDERER_PHASE_BEFORE_RESOLVE) {
    // Target 0 must be the pipeline's HDR colour. The phases around the resolve get it as a
    // texture, BEFORE_TRANSPARENT gets the scene depth alone, and the opaque and background phases
    // get neither.
    GpuRenderTarget hdr = run->targets[0];
    const b32 colour_phase = phase == RENDERER_PHASE_AFTER_RESOLVE || phase == RENDERER_PHASE_BEFORE_RESOLVE;
    if (colour_phase && hdr.gen) ctx.hdr_color = gpu_get_render_target_texture(hdr, 0);
    if (phase != RENDERER_PHASE_HDR_OPAQUE && phase != RENDERER_PHASE_HDR_BACKGROUND)
      ctx.scene_depth = renderer_scene_depth_texture(r);
  }
  if (phase == RENDERER_PHASE_AFTER_DEPTH_PREPASS) rp_prepass_inputs(r, run, &ctx);
  // The post colour starts each frame as the resolved HDR image; a feature may replace it.
  if (phase == RENDERER_PHASE_AFTER_RESOLVE) {
    r->post_color = ctx.hdr_color;
    rp_after_resolve_inputs(r, run, &ctx);
  }
  RendererMainLight light = renderer_main_light(r);
  // Other phases, and frames without a valid main light, see a zero direction.
  if (light.valid && (phase == RENDERER_PHASE_SHADOW || phase == RENDERER_PHASE_AFTER_SHADOWS ||
                      phase == RENDERER_PHASE_BEFORE_SHADOWS || phase == RENDERER_PHASE_MOTION))
    memcpy(ctx.main_light_direction, light.direction, 12);
  // For run 0 this call stands in for renderer_record_phase, which is not reached for the phase
  // here.
  if (transparent_list) {
    renderer_draw_transparent_list(r, &ctx);
    return;
  }
  if (phase == RENDERER_PHASE_OVERLAY) {
    // The flag is up only while overlay features record, which is the one time
    // renderer_overlay_suspend agrees to leave the pass.
    r->overlay_flag = 1;
    renderer_record_phase(r, phase, &ctx);
    r->overlay_flag = 0;
    QN_ASSERT_MSG(!r->overlay_suspended, "renderer_overlay_suspend without renderer_overlay_resume");
    return;
  }
  renderer_record_phase(r, phase, &ctx);
}

// The UI leaves the overlay pass to capture what was drawn so far and comes back to it: the
// pass ends, and begins again on the same targets with colour and depth kept.
b32 renderer_overlay_suspend(RendererState* r, GpuRenderTarget* out) {
  // Refuses outside overlay recording, without a stored description, or when already suspended. A
  // tile pass is refused too, because its tile contents would not survive being split. On 0
  // nothing has changed and the caller must not resume.
  if (!r || !r->overlay_flag || !r->pass_desc_open || r->pass_desc.tile_pass || r->overlay_suspended) return 0;
  gpu_end_pass();
  r->overlay_suspended = 1;
  if (out) *out = r->pass_desc.render_target;
  return 1;
}

void renderer_overlay_resume(RendererState* r) {
  QN_ASSERT_MSG(r && r->overlay_suspended, "renderer_overlay_resume without renderer_overlay_suspend");
  // Works on a copy, so the stored description keeps its original actions and the overlay can be
  // suspended again later in the same pass.
  GpuPassDesc g = r->pass_desc;
  g.load_color = 1;
  g.load_depth = 1;
  g.clear_depth = 0.0f;
  g.per_attachment_clear = 0;
  gpu_begin_pass(&g);
  r->overlay_suspended = 0;
}

// Describes what a pipeline must match to draw in this pass. It starts from the declaration, then
// lets live handles and finally the output correct it. With null handles the declaration stands,
// apart from the output's part. Hooks and passes without a colour target give an empty result.
RendererTargetInfo rp_pass_target_info(RendererState* r, const RendererPipelineState* ps, u32 pass,
                                       GpuRenderTarget output, const GpuRenderTarget* handles) {
  RendererTargetInfo info = {};
  const RendererPassDesc* p = &ps->desc.passes[pass];
  if (p->hook || p->targets[0] == NONE) return info;
  // A merged opener is described by the next pass's target, the same one rp_declared_pass_desc
  // binds for it.
  u32 ct = continued_by_next(ps, pass) ? ps->desc.passes[pass + 1].targets[0] : p->targets[0];
  u32 dt = p->targets[1] != NONE ? p->targets[1] : ct;
  const RendererPipelineTarget* cd = &ps->desc.targets[ct];
  const RendererPipelineTarget* dd = &ps->desc.targets[dt];
  info.color_count = cd->color_count;
  for (u32 k = 0; k < 6 && k < cd->color_count; k++) info.color_formats[k] = cd->color_formats[k];
  info.sample_count = target_samples(r, cd);
  info.mip_level = p->mip_level;
  info.has_depth = dd->has_depth;
  info.depth_format = dd->depth_format;
  info.view_count = r->view_count > 1 ? r->view_count : 1;
  GpuRenderTarget live = handles ? handles[ct] : GpuRenderTarget{};
  b32 own = !cd->external && !cd->tile_memory && !(cd->follows_output);
  // The live target wins over the declaration, since its sample count or views may differ from
  // what was declared.
  if (own && live.gen && !is_output_slot(ps, ct)) {
    GpuRenderTargetInfo gi = gpu_get_render_target_info(live);
    info.sample_count = gi.sample_count ? gi.sample_count : 1;
    info.view_count = gi.view_count ? gi.view_count : 1;
    for (u32 k = 0; k < info.color_count; k++) info.color_formats[k] = gpu_get_render_target_format(live, k);
    // With a separate depth target, the colour target's own depth says nothing about the pass, so
    // the declared value stays.
    if (ct == dt) info.has_depth = gi.has_depth;
  }
  // A pass that resolves into the output takes the output's format and views but keeps its own
  // samples and depth. With 4-sample colour and a 1-sample output, pipelines still need 4 samples;
  // drawing straight into the output they need 1.
  b32 resolves_output = p->targets[2] != NONE && is_output_slot(ps, p->targets[2]);
  if (is_output_slot(ps, ct) || resolves_output) {
    // Without an output target the pass draws into the back buffer: only its format differs.
    info.color_count = 1;
    info.color_formats[0] = renderer_output_format(output);
    if (output.gen) {
      GpuRenderTargetInfo gi = gpu_get_render_target_info(output);
      info.view_count = gi.view_count ? gi.view_count : 1;
      if (is_output_slot(ps, ct)) {
        info.sample_count = gi.sample_count ? gi.sample_count : 1;
        info.has_depth = gi.has_depth;
      }
    }
  }
  info.tile_pass = continued_by_next(ps, pass) || continues_previous(ps, pass);
  info.tile_stage = continues_previous(ps, pass);
  if (info.tile_pass) {
    // Both halves of a pair report the opener's colour format: if pass 3 continues pass 2, both
    // read it from pass 2's target.
    u32 opener = info.tile_stage ? pass - 1 : pass;
    info.tile_format = ps->desc.targets[ps->desc.passes[opener].targets[0]].color_formats[0];
    info.tile_coverage = r->output_coverage ? 1 : 0;
  }
  return info;
}

// Copies the target's shape into a pipeline description. With no colour formats the description
// keeps its own, and a single view leaves its view_count alone, so the caller's values show
// through in those cases.
void renderer_apply_target_info(const RendererTargetInfo* info, GpuPipelineDesc* d) {
  if (info->color_count) {
    d->color_attachment_count = info->color_count;
    for (u32 k = 0; k < info->color_count && k < 6; k++) d->color_formats[k] = info->color_formats[k];
  }
  d->sample_count = info->sample_count ? info->sample_count : 1;
  d->no_depth = !info->has_depth;
  if (info->has_depth) d->depth_format = info->depth_format;
  if (info->density_map) d->density_map = 1;
  d->tile_pass = info->tile_pass;
  d->tile_stage = info->tile_stage;
  if (info->tile_pass) {
    d->tile_format = info->tile_format;
    d->tile_coverage = info->tile_coverage;
    d->tile_resolve = 0;
  }
  if (info->view_count > 1) d->view_count = info->view_count;
}

// Sets the flag if a vertex-stage texture binding exists but never clears it, so a value set
// earlier stands.
void renderer_mark_vs_bindless(GpuPipelineDesc* d) {
  for (u32 i = 0; i < d->texture_bindings.count && i < QN_ARRAY_COUNT(d->texture_bindings.items); i++)
    if (d->texture_bindings.items[i].stage & GPU_STAGE_VERTEX) d->vs_uses_bindless = 1;
}

// Under output coverage, stage 0 of a tile pass renders attachment 1 as the coverage passthrough:
// a blended draw lays its coverage "over" what lies there (premultiplied), and a pipeline that
// does not write the attachment leaves it untouched.
void renderer_apply_output_coverage(RendererState* r, GpuPipelineDesc* d) {
  if (!r->output_coverage || !d->tile_pass || d->tile_stage || d->tile_input) return;
  // The shared blend state moves to attachment 0 before independent blending is switched on;
  // otherwise the colour attachment would lose its blending.
  if (!d->independent_blend) {
    d->blend_attachments[0] = d->blend;
    d->independent_blend = 1;
  }
  const GpuBlendState& color = d->blend_attachments[0];
  // Source plus destination times one minus source alpha: coverage 0.5 laid over 0.4 gives 0.5 +
  // 0.4 * 0.5 = 0.7.
  GpuBlendState over = {1,
                        GPU_BLEND_ONE,
                        GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                        GPU_BLEND_OP_ADD,
                        GPU_BLEND_ONE,
                        GPU_BLEND_ONE_MINUS_SRC_ALPHA,
                        GPU_BLEND_OP_ADD};
  d->blend_attachments[1] = color.enabled ? over : GpuBlendState{};
  const b32 premultiplied = color.enabled && color.src_factor == GPU_BLEND_ONE;
  const b32 writes_coverage = (d->fs_output_mask & 2u) != 0;
  // Bit 1 of fs_output_mask means the shader outputs to attachment 1. Such a pipeline writes
  // coverage unless it blends with a source factor of one; the rest are masked off, with a warning
  // when a pipeline that writes colour has no coverage output.
  if (!premultiplied && writes_coverage) {
    d->color_write_mask[1] = 0;  // all channels
    return;
  }
  d->color_write_mask[1] = 16;  // none
  if (!premultiplied && !writes_coverage && !d->color_write_disabled)
    QN_LOG_WARN(RLOG, "renderer: '%' writes no coverage: it adds to the passthrough instead of covering it",
                d->name ? d->name : "unnamed");
}

// Hashes the target shape from a pipeline description when one is given, else from info, which may
// then be null. Both branches must put the same field at the same index and set all 16 words, as
// the whole array is hashed.
u64 renderer_target_info_key(const RendererTargetInfo* info, u32 kind, const GpuPipelineDesc* desc) {
  u32 w[16];
  if (desc) {
    w[0] = kind, w[1] = desc->color_attachment_count, w[2] = desc->sample_count ? desc->sample_count : 1;
    // A pipeline description has no mip level, so its key carries 0 there, while info from a pass
    // at level 2 carries 2.
    w[3] = 0, w[4] = !desc->no_depth, w[5] = desc->depth_format, w[6] = desc->tile_pass, w[7] = desc->tile_stage;
    w[8] = desc->tile_format, w[9] = desc->view_count;
    // Formats past the colour count are written as 0, so leftovers there cannot split equal shapes
    // into different keys.
    for (u32 k = 0; k < 6; k++) w[10 + k] = k < desc->color_attachment_count ? desc->color_formats[k] : 0;
  } else {
    w[0] = kind, w[1] = info->color_count, w[2] = info->sample_count ? info->sample_count : 1;
    w[3] = info->mip_level, w[4] = info->has_depth, w[5] = info->depth_format, w[6] = info->tile_pass;
    w[7] = info->tile_stage, w[8] = info->tile_format, w[9] = info->view_count;
    for (u32 k = 0; k < 6; k++) w[10 + k] = k < info->color_count ? info->color_formats[k] : 0;
  }
  return fnv1a64_bytes(w, sizeof w);
}

// Finds the first running pass of the main pipeline that lists the phase and describes its
// targets. No pipeline, an unknown phase or a phase in no running pass gives an empty result, with
// a colour count of 0.
RendererTargetInfo renderer_phase_target_info(RendererState* r, u32 phase) {
  RendererPipelineState* ps = r->main_pipeline;
  if (!ps || phase >= RENDERER_PHASE_COUNT) return RendererTargetInfo{};
  u32 skip = ps->desc.pass_skip ? ps->desc.pass_skip(r, ps->user, phase) : 0;
  for (u32 i = 0; i < ps->desc.pass_count; i++) {
    const RendererPassDesc* p = &ps->desc.passes[i];
    if (p->hook || (skip & (1u << i))) continue;
    for (u32 k = 0; k < 4 && p->phases[k] != NONE; k++) {
      if (p->phases[k] != phase) continue;
      GpuRenderTarget handles[32];
      // The output slot is replaced in a copy, because the pipeline's own handles do not follow
      // the output target.
      memcpy(handles, ps->handles, sizeof handles);
      if (ps->desc.output_set) handles[ps->desc.output_index] = r->output_target;
      RendererTargetInfo info = rp_pass_target_info(r, ps, i, r->output_target, handles);
      if (phase == RENDERER_PHASE_DEPTH_PREPASS) info.structure_pass = rp_writes_normals(ps, p);
      return info;
    }
  }
  return RendererTargetInfo{};
}

// Fits a pipeline to the pass its phase runs in. The order counts: the pipeline's hook may change
// the description after the target shape is applied, and the coverage step then reads the final
// tile and blend fields. make_fallback calls this first and sets its own formats afterwards.
void renderer_phase_pipeline_desc(RendererState* r, u32 phase, GpuPipelineDesc* desc, u32 hint) {
  RendererTargetInfo info = renderer_phase_target_info(r, phase);
  renderer_apply_target_info(&info, desc);
  // With no colour target, as in a depth-only pass or a phase without a pass, colour writes are
  // turned off.
  if (!info.color_count) desc->color_write_disabled = 1;
  RendererPipelineState* ps = r->main_pipeline;
  if (ps && ps->desc.pass_hook) ps->desc.pass_hook(r, ps->user, phase, desc, hint);
  renderer_apply_output_coverage(r, desc);
  renderer_mark_vs_bindless(desc);
}

// Overlay pipelines take the target shape but pass neither through the pipeline's hook nor through
// the coverage step.
void renderer_prepare_overlay_pipeline(RendererState* r, GpuPipelineDesc* desc) {
  desc->cull_mode = GPU_CULL_NONE;
  desc->depth_test = 0;
  desc->depth_write = 0;
  RendererTargetInfo info = renderer_phase_target_info(r, RENDERER_PHASE_OVERLAY);
  renderer_apply_target_info(&info, desc);
  renderer_adapt_scene_params_views(desc, r->view_count);
}

// Asks the application for the output as late as possible and puts it in the run's output slot, so
// it must come before the description of a pass that draws or resolves there. On 0 from the
// callback's target checks, the run is marked skipped and r->output_target stays as it was.
u32 rp_acquire_output(RendererState* r, PassPipelineRun* run) {
  RendererPipelineState* ps = run->pipeline;
  if (run->index == 0 && run->desc && run->desc->acquire_output) {
    GpuRenderTarget t = run->desc->acquire_output(run->desc->acquire_output_user, run);
    if (!t.gen) {
      run->skipped = 1;
      return 0;
    }
    GpuRenderTargetInfo a = gpu_get_render_target_info(t), b = gpu_get_render_target_info(r->output_target);
    f32 aw = 0, ah = 0, bw = 0, bh = 0;
    gpu_get_render_target_size(t, 0, &aw, &ah);
    gpu_get_render_target_size(r->output_target, 0, &bw, &bh);
    // Targets and pipelines were shaped from the previous output_target, so a replacement must
    // agree in samples, views, depth, size and format.
    if (a.sample_count != b.sample_count || a.view_count != b.view_count || a.has_depth != b.has_depth || aw != bw ||
        ah != bh || gpu_get_render_target_format(t, 0) != gpu_get_render_target_format(r->output_target, 0)) {
      QN_LOG_ERROR(RLOG,
                   "renderer: acquire_output returned a target unlike "
                   "output_target (shape, size or format); frame "
                   "skipped");
      run->skipped = 1;
      return 0;
    }
    r->output_target = t;
  }
  if (ps->desc.output_set)
    run->targets[ps->desc.output_index] = run->index == 0 ? r->output_target : run->targets[ps->desc.output_index];
  r->output_acquired = 1;
  return 1;
}

// ---- the declared targets' GPU targets ------------------------------------------------------

// The output in pixels: the window size at the display scale.
static void output_pixel_size(const RendererState* r, u32* w, u32* h) {
  *w = (u32)((f32)r->display_width * (r->display_scale > 0 ? r->display_scale : 1.0f));
  *h = (u32)((f32)r->display_height * (r->display_scale > 0 ? r->display_scale : 1.0f));
}

// Mode 2 is a fixed size, mode 1 the output in pixels and the rest the render size. In mode 1 a
// 1280 x 720 display at scale 1.5 gives 1920 x 1080. A zero side becomes 1, so a target can still
// be made before the sizes are known.
static void target_size(const RendererState* r, const RendererPipelineTarget* t, u32* w, u32* h) {
  if (t->size_mode == 2) {
    *w = t->fixed_width, *h = t->fixed_height;
  } else if (t->size_mode == 1) {
    output_pixel_size(r, w, h);
  } else {
    *w = r->render_width, *h = r->render_height;
  }
  if (!*w) *w = 1;
  if (!*h) *h = 1;
}

// Returns the target that t's first running pass with a resolve resolves into. It is empty when
// there is none, or when the pass names itself or an index out of range.
GpuRenderTarget rp_resolve_source(RendererState* r, const RendererPipelineState* ps, u32 t, GpuRenderTarget output) {
  u32 skip = ps->desc.pass_skip ? ps->desc.pass_skip(r, ps->user, 0) : 0;
  for (u32 i = 0; i < ps->desc.pass_count; i++) {
    const RendererPassDesc* p = &ps->desc.passes[i];
    if (p->hook || (skip & (1u << i)) || p->targets[0] != t || p->targets[2] == NONE) continue;
    u32 into = p->targets[2];
    if (is_output_slot(ps, into)) return output;
    if (into == t || into >= ps->desc.target_count) return GpuRenderTarget{};
    return ps->handles[into];
  }
  return GpuRenderTarget{};
}

// Works out what target t should look like now, without changing anything. needed stays 0 for
// targets the pipeline does not own and for those no running pass draws into; rp_sync_targets
// destroys or leaves out such targets.
RpTargetShape rp_target_shape(RendererState* r, const RendererPipelineState* ps, u32 t, GpuRenderTarget output) {
  const RendererPipelineTarget* d = &ps->desc.targets[t];
  RpTargetShape s = {};
  s.samples = target_samples(r, d);
  s.views = r->view_count > 1 ? r->view_count : 0;
  target_size(r, d, &s.width, &s.height);
  s.format = d->color_count ? d->color_formats[0] : 0;
  if (d->external || d->tile_memory || (d->follows_output && s.samples == 1)) return s;
  // A target is needed when a pass that runs draws into it, as colour or as depth.
  u32 skip = ps->desc.pass_skip ? ps->desc.pass_skip(r, ps->user, 0) : 0;
  b32 depth_use = 0;
  for (u32 i = 0; i < ps->desc.pass_count; i++) {
    const RendererPassDesc* p = &ps->desc.passes[i];
    if (p->hook || (skip & (1u << i))) continue;
    if (p->targets[0] == t || p->targets[1] == t) s.needed = 1;
    if (depth_slot_of(p) == t) depth_use = 1;
  }
  // Depth is allocated when a running pass uses this target as its depth slot or when the target
  // must keep it.
  s.depth_needed = s.needed && d->has_depth && (depth_use || d->keep_depth);
  if (!s.needed || !d->follows_output) return s;
  // Shaped like what its first drawing pass resolves into.
  GpuRenderTarget src = rp_resolve_source(r, ps, t, output);
  f32 w = 0, h = 0;
  if (src.gen) gpu_get_render_target_size(src, 0, &w, &h);
  // With no resolve destination, or one without a size yet, there is nothing to copy the shape
  // from, so the target is not made for now.
  if (!src.gen || w < 1 || h < 1) {
    s.needed = s.depth_needed = 0;
    return s;
  }
  s.width = (u32)w, s.height = (u32)h;
  s.format = gpu_get_render_target_format(src, 0);
  return s;
}

// Creates a target from its declaration and computed shape. A failure is logged and gives an empty
// handle, so the next rp_sync_targets tries again.
static GpuRenderTarget make_target(RendererState* r, const RendererPipelineTarget* t, const RpTargetShape* s) {
  GpuRenderTargetDesc d = {};
  d.name = t->name;
  d.width = s->width;
  d.height = s->height;
  d.color_count = t->color_count;
  for (u32 k = 0; k < t->color_count && k < 6; k++) d.color_formats[k] = t->color_formats[k];
  if (t->follows_output) d.color_formats[0] = s->format;
  d.depth_only = t->color_count == 0;
  d.needs_depth = s->depth_needed;
  d.depth_format = t->depth_format;
  d.sample_count = s->samples;
  d.view_count = s->views;
  d.transient = t->transient;
  d.depth_output = t->keep_depth;
  if (!t->clear_zero) memcpy(d.clear_color, &r->clear_color, 16);
  GpuRenderTarget rt = gpu_make_render_target(&d);
  if (!rt.gen)
    QN_LOG_ERROR(RLOG,
                 "renderer: target % (%x%, % samples) could not be made; its "
                 "passes are skipped",
                 t->name ? t->name : "", s->width, s->height, s->samples);
  return rt;
}

// Brings the pipeline's targets in line with the current sizes, samples and skip mask, and sets a
// bit in changed for each one touched. It returns 0 only when a sample count change is refused;
// the earlier ones are then put back, changed is 0 and no target has been resized or remade.
b32 rp_sync_targets(RendererState* r, RendererPipelineState* ps, u32* changed) {
  *changed = 0;
  u32 n = ps->desc.target_count;
  RpTargetShape shapes[32];
  for (u32 t = 0; t < n; t++) shapes[t] = rp_target_shape(r, ps, t, r->output_target);
  // Sample counts change in place first; one that cannot puts the others back.
  u32 resampled = 0;
  for (u32 t = 0; t < n; t++) {
    const RpTargetShape* s = &shapes[t];
    GpuRenderTarget h = ps->handles[t];
    // Targets that follow the output are remade below instead, and those without a handle have
    // nothing to change in place.
    if (!s->needed || ps->desc.targets[t].follows_output || !h.gen) continue;
    GpuRenderTargetInfo live = gpu_get_render_target_info(h);
    // The negations compare presence only. A target that gains or loses depth must be remade
    // anyway, so its samples are left alone here.
    if (!live.has_depth != !s->depth_needed || ps->shapes[t][2] == s->samples) continue;
    if (!gpu_set_render_target_sample_count(h, s->samples)) {
      // The shapes table still holds the old sample counts, because it is updated only after this
      // loop has succeeded for all targets.
      for (u32 k = 0; k < t; k++)
        if (resampled & (1u << k)) gpu_set_render_target_sample_count(ps->handles[k], ps->shapes[k][2]);
      return 0;
    }
    resampled |= 1u << t;
  }
  for (u32 t = 0; t < n; t++) {
    if (!(resampled & (1u << t))) continue;
    ps->shapes[t][2] = shapes[t].samples;
    *changed |= 1u << t;
  }
  for (u32 t = 0; t < n; t++) {
    const RendererPipelineTarget* d = &ps->desc.targets[t];
    const RpTargetShape* s = &shapes[t];
    GpuRenderTarget* rt = &ps->handles[t];
    u32* shape = ps->shapes[t];
    if (rt->gen) {
      GpuRenderTargetInfo live = gpu_get_render_target_info(*rt);
      // A shape row holds width, height, samples and views. A target resampled above already has
      // its new count there, so it passes this test and keeps its handle.
      b32 same = s->needed && !live.has_depth == !s->depth_needed && shape[2] == s->samples && shape[3] == s->views &&
                 (!d->follows_output || gpu_get_render_target_format(*rt, 0) == s->format);
      if (same) {
        if (shape[0] == s->width && shape[1] == s->height) continue;
        // Size alone can change in place, which keeps the handle valid for those who hold it. A
        // target that follows the output is remade instead.
        if (!d->follows_output) {
          gpu_resize_render_target(*rt, s->width, s->height);
          shape[0] = s->width, shape[1] = s->height;
          *changed |= 1u << t;
          continue;
        }
      }
      gpu_destroy_render_target(*rt);
      *rt = GpuRenderTarget{};
      *changed |= 1u << t;
    }
    if (!s->needed) continue;
    *rt = make_target(r, d, s);
    // The row is written only on success. After a failure it is stale, but it is not read while
    // the handle is empty.
    if (rt->gen) {
      shape[0] = s->width, shape[1] = s->height, shape[2] = s->samples, shape[3] = s->views;
      *changed |= 1u << t;
    }
  }
  return 1;
}

// The load and store actions depend on sample counts, so they are dropped before the pipeline's
// resize callback runs. The callback gets the render size and the output size in pixels.
void rp_sync_targets_notify(RendererState* r, RendererPipelineState* ps, u32 changed) {
  if (!changed) return;
  ps->actions_valid = 0;
  if (!ps->desc.resize) return;
  u32 ow, oh;
  output_pixel_size(r, &ow, &oh);
  ps->desc.resize(r, ps->user, r->render_width, r->render_height, ow, oh);
}

void rp_resize_pipelines(RendererState* r) {
  for (RendererPipelineState* ps = r->pipelines; ps; ps = ps->next) {
    u32 changed = 0;
    // The result can be ignored: a refused sync reports no changes, so the notify call does
    // nothing and the pipeline keeps its old targets.
    rp_sync_targets(r, ps, &changed);
    rp_sync_targets_notify(r, ps, changed);
  }
}

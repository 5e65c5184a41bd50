// forward3d, the built-in main pass pipeline: its targets, its three pass
// tables (NORMAL for FULL output, TILE and DIRECT), the answers it gives
// renderer creation, the passes each frame skips and the pass functions that
// record them.
#include "engine/core/perf_stats.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/thread_context.h"

namespace {

// Row flag bits that fill_pass unpacks into separate bools: clear colour, clear depth, load,
// shading rate and read-only depth. They combine, so CC | CD | SR is 1 + 2 + 8 = 11.
enum : u32 { CC = 1, CD = 2, LOAD = 4, SR = 8, DRO = 16 };
// 255 means "none" both as a target index and as a phase. draw_listed_phases stops at the first
// one, so used phases must come first in a row.
constexpr u8 N = 255;
constexpr u8 D = 254;  // reads the depth

// Rows are initialised by position, so a field added or moved here shifts the meaning of the
// values in each table. A pair in reads is a target index and then an attachment index, with D in
// place of the attachment for the depth.
struct PassRow {
  const char* name;
  u8 open;
  u8 phases[4];
  u8 color, depth, resolve;
  u8 read_count;
  u8 reads[3][2];
  u32 flags;
  u32 writes;
  const char* group;
  u32 in_place;
};

// Pads the phase list with N, so that a one-phase row draws a single phase and a P0 row draws
// none.
#define PH(a, b, c, d) \
  { (u8)(a), (u8)(b), (u8)(c), (u8)(d) }
#define P1(a) PH(a, N, N, N)
#define P0 PH(N, N, N, N)

// A row's position is its pass number. The skip masks, the switch in normal_pass and the motion
// test in forward3d_frame use those numbers as literals, so inserting or moving a row means
// changing them too. Rows 4 to 6 are alternative pre-passes, of which at most one runs per frame;
// rows 12 to 14 are alternative transparent passes and 19 and 20 alternative final passes, chosen
// the same way.
const PassRow k_normal[21] = {
    {"before_shadows", 1, P1(RENDERER_PHASE_BEFORE_SHADOWS), N, N, N, 0, {}, 0, 0x80, nullptr, 0},
    {"shadows", 1, P1(RENDERER_PHASE_SHADOW), N, N, N, 0, {}, 0, 0x20, nullptr, 0},
    {"after_shadows", 1, P1(RENDERER_PHASE_AFTER_SHADOWS), N, N, N, 0, {}, 0, 0, nullptr, 0},
    {"motion", 0, P1(RENDERER_PHASE_MOTION), 6, N, N, 0, {}, CC | CD, 0, "g.motion_vectors", 0},
    {"structure_own_depth", 0, P1(RENDERER_PHASE_DEPTH_PREPASS), 1, N, N, 0, {}, CC | CD, 0, "g.prepass", 0},
    {"structure_hdr_depth", 0, P1(RENDERER_PHASE_DEPTH_PREPASS), 1, 0, N, 0, {}, CC | CD, 0, "g.prepass", 0},
    {"prepass_hdr", 0, P1(RENDERER_PHASE_DEPTH_PREPASS), 0, N, N, 0, {}, CC | CD, 0, "g.prepass", 0},
    {"after_prepass",
     1,
     P1(RENDERER_PHASE_AFTER_DEPTH_PREPASS),
     N,
     N,
     N,
     3,
     {{0, D}, {1, 0}, {1, D}},
     0,
     0,
     nullptr,
     0},
    {"lit", 0, PH(RENDERER_PHASE_HDR_BACKGROUND, RENDERER_PHASE_HDR_OPAQUE, N, N), 0, N, N, 0, {}, SR, 0, nullptr, 0},
    {"depth_copy", 1, P0, N, N, N, 1, {{0, D}}, 0, 0, nullptr, 0},
    {"before_transparent", 1, P1(RENDERER_PHASE_BEFORE_TRANSPARENT), N, N, N, 2, {{0, 0}, {0, D}}, 0, 0, nullptr, 0},
    {"scene_copy", 0, P0, 2, N, N, 1, {{0, 0}}, LOAD, 0, "g.scene_copy", 0},
    {"transparent", 0, P1(RENDERER_PHASE_HDR_TRANSPARENT), 0, N, N, 0, {}, DRO | SR, 0, "g.transparent", 0},
    {"transparent_write", 0, P1(RENDERER_PHASE_HDR_TRANSPARENT), 0, N, N, 0, {}, SR, 0, "g.transparent", 0},
    {"transparent_loaded", 0, P1(RENDERER_PHASE_HDR_TRANSPARENT), 0, N, N, 0, {}, SR, 0, "g.transparent", 0},
    {"before_resolve", 1, P1(RENDERER_PHASE_BEFORE_RESOLVE), N, N, N, 1, {{0, 0}}, 0, 0, nullptr, 0},
    {"view_mode", 1, P0, N, N, N, 0, {}, 0, 0, nullptr, 0},
    {"after_resolve", 1, P1(RENDERER_PHASE_AFTER_RESOLVE), N, N, N, 1, {{0, 0}}, 0, 0x18, nullptr, 0},
    {"final_inputs", 1, P0, N, N, N, 0, {}, 0, 0, nullptr, 0},
    {"final", 0, P1(RENDERER_PHASE_OVERLAY), 3, N, N, 2, {{0, 0}, {0, D}}, LOAD, 0, "g.final+overlay", 0},
    {"final_no_depth", 0, P1(RENDERER_PHASE_OVERLAY), 3, N, N, 1, {{0, 0}}, LOAD, 0, "g.final+overlay", 0},
};

// Copies the shared rows out of k_normal, so it must stay below that table. Motion has to remain
// row 3 and the output-acquiring row has to remain row 5, because the frame code tests those
// numbers for this table and for k_direct alike. The overlay row's in-place mask, 1u << 5, matches
// target 5, the colour that tile_scene draws.
const PassRow k_tile[8] = {
    k_normal[0],
    k_normal[1],
    k_normal[2],
    k_normal[3],
    {"after_prepass", 1, P1(RENDERER_PHASE_AFTER_DEPTH_PREPASS), N, N, N, 0, {}, 0, 0, nullptr, 0},
    {"final_inputs", 1, P0, N, N, N, 0, {}, 0, 0, nullptr, 0},
    {"tile_scene",
     0,
     PH(RENDERER_PHASE_HDR_BACKGROUND, RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_HDR_TRANSPARENT, N),
     5,
     4,
     N,
     0,
     {},
     CC | CD | SR,
     0,
     "g.tile",
     0},
    {"tile_overlays", 0, P1(RENDERER_PHASE_OVERLAY), 4, N, 3, 0, {}, SR, 0, nullptr, 1u << 5},
};

// Row 4 comes from k_tile and not k_normal, because that version of after_prepass declares no
// reads. The last row fills all four phase slots and has no 255 to end it, so draw_listed_phases
// stops there on its count of four.
const PassRow k_direct[7] = {
    k_normal[0],
    k_normal[1],
    k_normal[2],
    k_normal[3],
    k_tile[4],
    {"output", 1, P0, N, N, N, 0, {}, 0, 0, nullptr, 0},
    {"direct",
     0,
     PH(RENDERER_PHASE_HDR_BACKGROUND, RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_HDR_TRANSPARENT,
        RENDERER_PHASE_OVERLAY),
     4,
     N,
     3,
     0,
     {},
     CC | CD | SR,
     0,
     "g.direct",
     0},
};

#undef PH
#undef P1
#undef P0

// Resets the whole description first, so read slots beyond read_count stay zero. The name and
// group pointers are copied as they are; the tables give them string literals, which outlive any
// description.
void fill_pass(RendererPassDesc* p, const PassRow& row, u32 render_mode) {
  *p = RendererPassDesc{};
  p->name = row.name;
  p->hook = row.open;
  p->kind = row.open;
  memcpy(p->phases, row.phases, 4);
  p->targets[0] = row.color;
  p->targets[1] = row.depth;
  p->targets[2] = row.resolve;
  p->read_count = row.read_count;
  for (u32 i = 0; i < row.read_count; i++) p->reads[i] = RendererPassRead{row.reads[i][0], row.reads[i][1]};
  p->in_place_reads = row.in_place;
  p->render_mode = (u8)render_mode;
  p->writes = row.writes;
  p->debug_group = row.group;
  p->clear_color = (row.flags & CC) != 0;
  p->clear_depth = (row.flags & CD) != 0;
  p->load = (row.flags & LOAD) != 0;
  p->shading_rate = (row.flags & SR) != 0;
  p->depth_read_only = (row.flags & DRO) != 0;
}

struct Forward3dUser {
  u32 bucket_report_done;
};

// Once per run at the detailed GPU profile level: the opaque buckets heavy enough to get a zone
// of their own, named as their zones are.
void report_heavy_buckets(RendererState* r, Forward3dUser* u) {
  // Marked done before the loop, so the one report is spent even when the bucket list is empty at
  // that moment.
  if (!u || u->bucket_report_done) return;
  u->bucket_report_done = 1;
  for (u32 i = 0; i < r->buckets.count; i++) {
    const DrawBucket* b = &r->buckets.items[i];
    // per_instance is 64-bit, so the product is too and large instance counts do not wrap. A
    // bucket of 30,000 indices has 10,000 triangles: with 3 instances it totals 30,000 and is
    // logged, with 2 it totals 20,000 and is passed over.
    const u64 per_instance = b->index_count / 3, total = per_instance * b->instance_count;
    if (total <= 29999) continue;
    // A pipeline index past the records gives an empty name, and a record with a null name becomes
    // empty on the next line, so the scan below has a string to walk.
    const char* path = b->pipeline < r->pipeline_record_count ? r->pipeline_records[b->pipeline].name : "";
    const char* tail = path ? path : "";
    // Leaves tail just after the last slash: "a/b/c" gives "c", and a name without a slash is kept
    // whole.
    for (const char* c = tail; *c; c++)
      if (*c == '/') tail = c + 1;
    QN_LOG_INFO(RLOG, "gpu_profile draw: %#%.% order % kind % tris/inst % inst % tris %", tail, b->pipeline,
                b->first_index, b->sort_group, b->extra_pass, per_instance, b->instance_count, total);
  }
}

// The block comes from the renderer's arena, so it lives as long as that arena and nothing here
// frees it. normal_pass gets it back through run->pipeline->user.
void* forward3d_init(RendererState* r, RendererPipelineState*) {
  Forward3dUser* u = arena_push_array<Forward3dUser>(r->arena, 1);
  return u;
}

// The pending count while the sample-count switch builds for it; the frames keep the current one.
u32 samples_now(const RendererState* r) {
  // Both conditions are needed: a running switch whose pending count is zero still answers with
  // the current count.
  return r->sample_prepare_running && r->pending_sample_count ? r->pending_sample_count : r->sample_count;
}

void forward3d_query(RendererState* r, void*, u32 samples, RendererQueryResult* out) {
  *out = RendererQueryResult{};
  out->prepass_needed = r->normals_prepass || r->depth_prepass;
  // With normals at several samples the pre-pass draws into the single-sample structure target and
  // its own depth, which cannot prime a multisampled lit pass. Normals at 1 sample, or a
  // depth-only pre-pass at 4, write the HDR target's depth and do prime it.
  out->prepass_primes_depth = out->prepass_needed && !(r->normals_prepass && samples > 1);
  // Tile coverage needs a device capability this GPU layer does not report.
  out->tile_coverage = 0;
}

// Chooses among k_normal rows 4, 5 and 6 by setting the bits of those that must not run. 0x70
// drops all three, 0x30 leaves prepass_hdr (6), 0x60 leaves structure_own_depth (4) and 0x50
// leaves structure_hdr_depth (5). The tile tables hold none of these rows, hence the early zero.
u32 forward3d_pass_skip(RendererState* r, void*, u32) {
  if (r->output_mode == RENDERER_OUTPUT_TILE) return 0;
  b32 p = r->normals_prepass || r->depth_prepass;
  b32 n = r->normals_prepass;
  b32 m = samples_now(r) > 1;
  if (!p) return 0x70;
  if (!n) return 0x30;
  return m ? 0x60 : 0x50;
}

// The lit pass of a depth-primed frame tests against the pre-pass depth;
// transparent draws keep the G-buffer attachments they must not blend into.
void forward3d_pass_hook(RendererState* r, void*, u32 phase, GpuPipelineDesc* d, u32 hint) {
  if (phase == RENDERER_PHASE_HDR_TRANSPARENT && d->color_attachment_count > 1) {
    // Spreads the shared blend over all eight slots before some are replaced; otherwise attachment
    // 0 would lose the blend the draw asked for once independent blending is on.
    if (!d->independent_blend) {
      for (u32 k = 0; k < 8; k++) d->blend_attachments[k] = d->blend;
      d->independent_blend = 1;
    }
    // Source times zero plus destination times one: the attachment keeps what it already holds.
    GpuBlendState keep = {
        1, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
    // Six attachments is the layout forward3d_desc builds for the mode that is neither FORWARD nor
    // GBUFFER. There slot 4, the R8 one, accumulates by addition while 1, 2, 3 and 5 are left as
    // they were.
    if (d->color_attachment_count == 6) {
      GpuBlendState add = {
          1, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
      d->blend_attachments[1] = d->blend_attachments[2] = d->blend_attachments[3] = d->blend_attachments[5] = keep;
      d->blend_attachments[4] = add;
    } else {
      // In the smaller layout slot 2 keeps its colour, but its alpha adds the source to the
      // destination.
      GpuBlendState g = keep;
      g.src_factor_alpha = GPU_BLEND_ONE;
      d->blend_attachments[2] = g;
    }
  }
  // Tile output is excluded because its tables have no pre-pass row to prime the depth.
  b32 primed = r->prepass_primes_depth && r->output_mode != RENDERER_OUTPUT_TILE;
  if (primed && (phase == RENDERER_PHASE_HDR_OPAQUE || phase == RENDERER_PHASE_HDR_BACKGROUND ||
                 phase == RENDERER_PHASE_HDR_TRANSPARENT)) {
    // The hint decides whether the draw writes depth. The compare must accept equality, since the
    // pre-pass has already stored the depth of the very surfaces drawn again here.
    d->depth_write = hint;
    d->depth_compare = GPU_COMPARE_GREATER_EQUAL;
  }
}

b32 phase_active(const RendererState* r, u32 phase) { return r->phase_active_count[phase] != 0; }

// The NORMAL table's skip mask for this frame: the pre-pass choice, then every
// optional pass with nothing to do.
u32 normal_skip_mask(RendererState* r, void* user) {
  // With no pre-pass, no hooks, no depth or scene copy, view mode 0 and nothing transparent, the
  // mask ends as 0x13FE70, which leaves rows 0 to 3, 7, 8, 18 and 19 to run.
  u32 skip = forward3d_pass_skip(r, user, 0);
  if (!phase_active(r, RENDERER_PHASE_BEFORE_TRANSPARENT)) skip |= 1u << 10;
  if (!r->opaque_depth_copy) skip |= 1u << 9;
  if (!r->scene_color_target.gen) skip |= 1u << 11;
  if (!phase_active(r, RENDERER_PHASE_BEFORE_RESOLVE)) skip |= 1u << 15;
  if (!phase_active(r, RENDERER_PHASE_AFTER_RESOLVE)) skip |= 1u << 17;
  // The view_mode row runs for modes 2 to 5 inclusive.
  if (r->view_mode < 2 || r->view_mode > 5) skip |= 1u << 16;
  // Rows 20 and 14 are skipped in every frame recorded through this mask, which leaves row 19 as
  // the final pass and rows 12 and 13 as the transparent choices.
  skip |= 1u << 20;
  skip |= 1u << 14;
  b32 work = r->transparent_count > 0 || phase_active(r, RENDERER_PHASE_HDR_TRANSPARENT);
  // At most one transparent row survives. Draws that read the scene use row 13; the others use row
  // 12, which declares its depth read-only.
  if (r->transparent_off || !work)
    skip |= (1u << 12) | (1u << 13);
  else
    skip |= r->transparent_reads_scene ? (1u << 12) : (1u << 13);
  return skip;
}

void draw_listed_phases(RendererState* r, PassPipelineRun* run, u32 pass) {
  const RendererPassDesc* p = &run->pipeline->desc.passes[pass];
  for (u32 k = 0; k < 4 && p->phases[k] != 255; k++) {
    // Moves on to the next phase and does not stop, because the direct row lists the overlay phase
    // after the transparent one.
    if (p->phases[k] == RENDERER_PHASE_HDR_TRANSPARENT && r->transparent_off) continue;
    rp_draw_phase(r, run, p->phases[k]);
  }
}

b32 plain_pass(RendererState* r, PassPipelineRun* run, u32 pass) {
  rp_pass_begin_declared(r, run, pass);
  draw_listed_phases(r, run, pass);
  rp_pass_end(r, run);
  return 1;
}

// What the final pass samples: the scene colour (or its override), the scene
// depth and the velocity, with the frame's sharpening.
void hand_final_inputs(RendererState* r, PassPipelineRun* run) {
  RendererFinalInputs in = {};
  GpuRenderTarget hdr = run->targets[0];
  // The post colour when the after-resolve phase ran this frame (a feature such as depth of field
  // may have replaced the resolved image), else the resolved image itself.
  GpuTexture post = phase_active(r, RENDERER_PHASE_AFTER_RESOLVE) ? r->post_color : GpuTexture{};
  // First valid handle wins: the override, then the post colour, then the HDR target's colour 0,
  // and an empty handle if there is none.
  in.scene_color = r->scene_color_override.gen ? r->scene_color_override
                   : post.gen                  ? post
                   : hdr.gen                   ? gpu_get_render_target_texture(hdr, 0)
                                               : GpuTexture{};
  // If the depth was neither resolved nor copied on a multisampled frame, the default depth
  // target's own texture is handed over; without that target the field stays empty.
  if (r->sample_count == 1 || r->opaque_depth_copy) {
    in.scene_depth = renderer_scene_depth_texture(r);
  } else if (r->depth_resolved) {
    in.scene_depth = renderer_scene_depth_texture(r);
  } else if (r->default_depth.gen) {
    in.scene_depth = gpu_get_render_target_depth(r->default_depth);
  }
  // FORWARD mode gives the HDR target a single colour attachment, so there is no attachment 1 to
  // read and black stands for no motion.
  in.velocity = r->render_mode != RENDERER_MODE_FORWARD && hdr.gen ? gpu_get_render_target_texture(hdr, 1)
                                                                   : r->default_textures[TEXTURE_DEFAULT_BLACK];
  // A reduced render scale outside TAAU forces mode 0: mode 2 at scale 0.75 becomes 0. Negative
  // modes also become 0, since the unsigned cast would turn them into huge values.
  b32 below = r->render_mode != RENDERER_MODE_TAAU && r->renderer_render_scale < 1.0f;
  in.sharpening = r->final_sharpen;
  in.sharpening_mode = below ? 0 : (u32)(r->final_sharpen_mode > 0 ? r->final_sharpen_mode : 0);
  in.plain = r->scene_color_override.gen || (r->view_mode >= 1 && r->view_mode <= 3);
  renderer_final_inputs(r, &in);
}

// Returns 0 when the output could not be acquired, which makes forward3d_frame stop; the other
// paths return 1.
b32 normal_pass(RendererState* r, PassPipelineRun* run, u32 pass) {
  switch (pass) {
    case 8: {  // lit
      u32 level = perf_gpu_profile_level();
      if (level != 2) {
        perf_gpu_scope_begin("g.opaque");
        plain_pass(r, run, pass);
        perf_gpu_scope_end();
        return 1;
      }
      report_heavy_buckets(r, (Forward3dUser*)run->pipeline->user);
      perf_gpu_scope_begin("g.opaque.sky");
      // Raised just for the lit draws of this path and lowered before the pass ends, so later
      // passes do not inherit it.
      r->model_zones = 1;
      // The resolve and the colour discard wait for the closing pass, so that its scope
      // measures the end of the pass on its own.
      GpuPassDesc g = rp_declared_pass_desc(r, run, pass);
      // Copied before the edits below, so close still carries the declared resolve and discards
      // that are removed from g. Discarding in the first half would lose the image the second half
      // has to load.
      GpuPassDesc close = g;
      g.resolve_target = GpuRenderTarget{};
      g.discard_color = 0;
      g.discard_depth = 0;
      rp_pass_begin(r, run, pass, &g);
      draw_listed_phases(r, run, pass);
      r->model_zones = 0;
      gpu_end_pass();
      perf_gpu_scope_end();
      perf_gpu_scope_begin("g.opaque.close");
      // Reopens the target that was really bound, if one is recorded, and loads colour and depth,
      // because a clear here would wipe the opaque draws.
      close.render_target = r->pass_target.gen ? r->pass_target : close.render_target;
      close.load_color = 1;
      close.load_depth = 1;
      close.shading_rate_image = GpuTexture{};
      gpu_begin_pass(&close);
      // The first half was ended with a bare gpu_end_pass, so this single rp_pass_end still pairs
      // with the single rp_pass_begin above.
      rp_pass_end(r, run);
      perf_gpu_scope_end();
      return 1;
    }
    case 9: {  // depth_copy
      rp_pass_begin_declared(r, run, pass);
      renderer_resolve_scene_depth(r);
      renderer_copy_opaque_depth(r, run->targets[0]);
      rp_pass_end(r, run);
      return 1;
    }
    case 11: {  // scene_copy
      // The scene colour target is external, so its handle must be in the run before the declared
      // pass begins, as the row names target 2 as its colour.
      run->targets[2] = r->scene_color_target;
      rp_pass_begin_declared(r, run, pass);
      renderer_copy_scene_color(r, run->targets[0]);
      rp_pass_end(r, run);
      return 1;
    }
    case 12:
    case 13:
    case 14:
      // Done before plain_pass opens the render pass, so that draws sampling the scene find its
      // depth already resolved.
      if (r->transparent_reads_scene) renderer_resolve_scene_depth(r);
      return plain_pass(r, run, pass);
    case 18: {  // final_inputs
      rp_pass_begin_declared(r, run, pass);
      hand_final_inputs(r, run);
      rp_pass_end(r, run);
      return 1;
    }
    case 19:
    case 20: {
      rp_pass_begin_declared(r, run, pass);
      // The pass has already begun, so it is ended on failure too; the zero then keeps the frame
      // from recording further passes.
      if (!rp_acquire_output(r, run)) {
        rp_pass_end(r, run);
        return 0;
      }
      draw_listed_phases(r, run, pass);
      rp_pass_end(r, run);
      return 1;
    }
    default:
      return plain_pass(r, run, pass);
  }
}

b32 tile_pass(RendererState* r, PassPipelineRun* run, u32 pass) {
  // Row 5 is final_inputs in the TILE table and output in the DIRECT one, and this one branch
  // serves both. It acquires the output before the later rows that resolve into it. DIRECT leaves
  // the scene colour empty, while TILE passes a black texture. A failed acquire still ends the
  // pass, then stops the frame.
  if (pass == 5) {
    rp_pass_begin_declared(r, run, pass);
    RendererFinalInputs in = {};
    if (!r->direct_output) in.scene_color = r->default_textures[TEXTURE_DEFAULT_BLACK];
    renderer_final_inputs(r, &in);
    u32 ok = rp_acquire_output(r, run);
    rp_pass_end(r, run);
    return ok;
  }
  return plain_pass(r, run, pass);
}

void forward3d_frame(RendererState* r, void* user) {
  PassPipelineRun* run = r->frame_run;
  QN_ASSERT_MSG(run, "forward3d: recorded outside renderer_record_frame");
  b32 tile = r->output_mode == RENDERER_OUTPUT_TILE;
  // Tile frames keep whatever skip mask the run already holds. In the normal path the sharpening
  // is reset before any pass runs, so hand_final_inputs sees zero unless something sets it during
  // this frame.
  if (!tile) {
    run->skip = normal_skip_mask(r, user);
    r->final_sharpen = 0.0f;
    r->final_sharpen_mode = 0;
  }
  r->forward_skip = run->skip;
  const RendererPipelineDesc* d = &run->pipeline->desc;
  // The skipped flag is tested before each pass, so a pass that raises it ends the frame without
  // needing to return 0.
  for (u32 i = 0; i < d->pass_count && !run->skipped; i++) {
    if (run->skip & (1u << i)) continue;
    // Row 3 is the motion pass in all three tables, which is why it is handled before the tile and
    // normal paths split.
    if (i == 3) {
      // The motion pass draws only into a motion target someone supplies.
      u64 h = renderer_acquire_motion_target(r);
      if (!h) continue;
      // The 64-bit value packs the two handle fields: 0x0000000200000005 unpacks to {5, 2}. Zero
      // was ruled out above as "no target".
      run->targets[6] = GpuRenderTarget{(u32)h, (u32)(h >> 32)};
      plain_pass(r, run, i);
      r->motion_drawn = 1;
      continue;
    }
    b32 ok = tile ? tile_pass(r, run, i) : normal_pass(r, run, i);
    if (!ok) break;
  }
}

}  // namespace

// Fills the caller's description from the current output mode, render mode and pre-pass settings,
// so it reflects the renderer at the time of the call. Target indices here are the numbers the
// pass tables use.
RendererPipelineDesc* forward3d_desc(RendererState* r, RendererPipelineDesc* d) {
  *d = RendererPipelineDesc{};
  d->name = "forward3d";
  b32 tile = r->output_mode == RENDERER_OUTPUT_TILE;
  RendererPipelineTarget* t = d->targets;
  t[0].name = r->render_mode == RENDERER_MODE_FORWARD ? "renderer: hdr target" : "renderer: hdr gbuffer target";
  static const u32 forward[1] = {GPU_TEXTURE_FORMAT_R11G11B10F};
  static const u32 gbuffer[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RGBA8};
  static const u32 taau[6] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F, GPU_TEXTURE_FORMAT_RG8,
                              GPU_TEXTURE_FORMAT_R32F,       GPU_TEXTURE_FORMAT_R8,    GPU_TEXTURE_FORMAT_R11G11B10F};
  const u32* formats = r->render_mode == RENDERER_MODE_FORWARD   ? forward
                       : r->render_mode == RENDERER_MODE_GBUFFER ? gbuffer
                                                                 : taau;
  // Must equal the length of the array picked above, since the copy below reads count * 4 bytes
  // from it: 4, 12 or 24.
  u32 count = r->render_mode == RENDERER_MODE_FORWARD ? 1 : r->render_mode == RENDERER_MODE_GBUFFER ? 3 : 6;
  // Tile output gets no colour attachments on the HDR target, because its scene rows draw to
  // targets 4 and 5 instead.
  t[0].color_count = tile ? 0 : count;
  memcpy(t[0].color_formats, formats, count * 4);
  t[0].has_depth = 1;
  t[1] = RendererPipelineTarget{"renderer: structure target"};
  t[1].color_count = 1;
  t[1].color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  t[1].has_depth = 1;
  // Fixed at one sample whatever the frame uses, which is why forward3d_query does not count a
  // multisampled normals pre-pass as priming the depth.
  t[1].sample_count = 1;
  t[1].clear_zero = 1;
  t[2] = RendererPipelineTarget{"scene_color"};
  t[2].color_count = 1;
  t[2].color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
  t[2].sample_count = 1;
  t[2].external = 1;
  t[3] = RendererPipelineTarget{"output"};
  t[3].color_count = 1;
  t[3].color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  t[3].has_depth = 1;
  t[3].sample_count = 1;
  t[3].keep_depth = 1;
  t[3].external = 1;
  t[4] = RendererPipelineTarget{"renderer: tile msaa"};
  t[4].color_count = 1;
  t[4].color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
  t[4].has_depth = 1;
  t[4].transient = 1;
  t[4].follows_output = 1;
  t[5] = RendererPipelineTarget{"tile_hdr"};
  t[5].color_count = 1;
  t[5].color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
  t[5].transient = 1;
  t[5].external = 1;
  t[5].tile_memory = 1;
  t[6] = RendererPipelineTarget{"motion"};
  t[6].color_count = 1;
  t[6].color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
  t[6].has_depth = 1;
  t[6].sample_count = 1;
  t[6].keep_depth = 1;
  t[6].clear_zero = 1;
  t[6].tile_flag = 1;
  t[6].external = 1;
  d->target_count = 7;
  // Index of the "output" target above; it has to follow if the targets are reordered.
  d->output_index = 3;
  d->output_set = 1;
  // Pairs of target and attachment, as in the table reads: the HDR depth, the structure colour,
  // then HDR colours 1 and 0.
  d->image_targets[0] = RendererPassRead{0, 254};
  d->image_targets[1] = RendererPassRead{1, 0};
  d->image_targets[2] = RendererPassRead{0, 1};
  d->image_targets[3] = RendererPassRead{0, 0};
  d->supports_stereo = 1;
  d->init = forward3d_init;
  d->frame = forward3d_frame;
  d->query = forward3d_query;
  d->pass_skip = forward3d_pass_skip;
  d->pass_hook = forward3d_pass_hook;

  const PassRow* rows = k_normal;
  // The count has to match the chosen table: a larger one reads past its end and a smaller one
  // drops the last passes.
  u32 n = 21;
  if (tile) {
    rows = r->direct_output ? k_direct : k_tile;
    n = r->direct_output ? 7 : 8;
    d->mapped_images = 0;
  } else {
    // A mask over the four image_targets entries: 15 is 1111 in binary and 13 is 1101, which drops
    // entry 1, the structure colour, because no pass draws it without the normals pre-pass.
    d->mapped_images = r->normals_prepass ? 15 : 13;
  }
  for (u32 i = 0; i < n; i++) fill_pass(&d->passes[i], rows[i], r->render_mode);
  d->pass_count = n;
  return d;
}

// Builds the description in scratch memory and hands it over for registration. That memory ends
// with scratch_end, so nothing may use d after it; the returned state is what callers keep. A null
// state trips the assert, after the scratch has been released.
RendererPipelineState* forward3d_register(RendererState* r) {
  ScratchScope scratch;
  scratch_begin(&scratch, nullptr, sizeof(RendererPipelineDesc) + QN_KB(4), QN_MB(1));
  RendererPipelineDesc* d = arena_push_array<RendererPipelineDesc>(scratch.arena, 1);
  forward3d_desc(r, d);
  // In this case forward3d_pass_skip leaves structure_hdr_depth, whose depth is that of target 0,
  // so the lit pass is primed without a separate depth pre-pass.
  if (r->normals_prepass && r->sample_count == 1 && !r->depth_prepass)
    QN_LOG_INFO(RLOG,
                "renderer: the normals pre-pass at 1 sample writes the "
                "HDR depth: it is the depth pre-pass");
  if (r->normals_prepass && r->depth_prepass && r->sample_count > 1)
    QN_LOG_INFO(RLOG,
                "renderer: % samples with prepass_normals: the pre-pass is the "
                "single-sample structure pass, the "
                "lit pass is not depth-primed",
                r->sample_count);
  RendererPipelineState* ps = renderer_register_pipeline(r, d);
  scratch_end(&scratch);
  QN_ASSERT_MSG(ps, "renderer: the forward3d tables are invalid");
  return ps;
}

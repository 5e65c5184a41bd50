// Passes on dynamic rendering: a render target (or the back buffer) with its depth, clears as load
// operations, discards of never-initialised attachments as DONT_CARE, multisampled colour and depth
// resolved by resolve attachments at the end of rendering, and multiview by the view mask.
#include <string.h>

#include "engine/gpu/gpu_pipeline_internal.h"

// Opens, advances and closes the one render pass that can be open at a time, recording into the
// frame's command list. gpu_begin_pass checks the targets, fills the shared pass state, gathers
// attachments while queuing their layout changes, flushes those barriers and then begins
// rendering. gpu_next_stage switches a tile pass from its in-tile surfaces to the real target, and
// gpu_end_pass ends rendering and makes the outputs readable or presentable. A refused pass is
// marked skipped and still needs its gpu_end_pass, which clears the mark. State fields on the
// target records follow each image's layout from pass to pass.
struct GpuPassExtra {
  VkImage swap_depth_image;  // the swapchain depth last rendered with
  VkImageLayout swap_depth_layout;
  // Makes the refusal of a depth_target on a swapchain pass log once; render targets carry a flag
  // of their own for this.
  u32 swap_depth_warned;
  // Set while a vkCmdBeginRendering is open, so that gpu_end_pass ends only what was begun.
  u32 rendering;
};
// Describes the open pass and is reset by each gpu_end_pass that closes or clears one. The extra
// state below is separate because the swapchain depth layout has to survive from one pass to the
// next.
static GpuPassState g_pass;
static GpuPassExtra g_px;

GpuPassState* gpu_pass_state() { return &g_pass; }
b32 gpu_pass_skipped() { return g_pass.skipped; }

// Refuses the pass before in_pass is set. The caller still has to call gpu_end_pass; without it
// the next gpu_begin_pass hits its nesting assert.
static void skip(const char* what, const char* reason) {
  QN_LOG_ERROR("gpu", "gpu_begin_pass: %: %; pass skipped", what, reason);
  g_pass.skipped = 1;
}

// Returns the first reason the pair cannot resolve, or null when it can. The first test also rules
// out null records, so the later ones can read both without checking.
static const char* resolve_check(GpuRenderTargetRecord* rt, GpuRenderTargetRecord* rs, const GpuPassDesc* d) {
  if (!rt || !rt->external_resolve || !rs)
    return "outside a tile pass, resolve_target needs an external_resolve render_target and the reverse";
  if (rs->external_resolve) return "resolve_target is external_resolve";
  if (!d->render_target.gen) return "render_target is the swapchain";
  if (rt->sample_count < 2) return "render_target is not multisampled";
  if (rs->sample_count > 1) return "resolve_target is multisampled";
  if (rs->depth_only) return "resolve_target is depth_only";
  if (rs->width != rt->width || rs->height != rt->height) return "resolve_target size differs from render_target";
  // A view count of 0 means a plain target and compares equal to 1.
  if ((rs->view_count ? rs->view_count : 1) != (rt->view_count ? rt->view_count : 1))
    return "resolve_target view count differs from render_target";
  if (rs->formats[0] != rt->formats[0]) return "resolve_target colour format differs from render_target";
  if (rs->depth_output && !rt->has_depth) return "resolve_target submits depth, render_target has none";
  if (rs->depth_output && rs->depth_format != rt->depth_format) return "resolve_target depth format differs";
  return nullptr;
}

// Returns why another target's depth cannot be used, or null. The order matters: the swapchain
// test comes before the first read of rt, and the test for a live record before the first read of
// dt.
static const char* depth_check(GpuRenderTargetRecord* rt, GpuRenderTargetRecord* dt, const GpuPassDesc* d) {
  if (!d->render_target.gen) return "render_target is the swapchain, which has its own depth";
  if (!dt) return "depth_target is not a live render target";
  if (!dt->has_depth || !dt->depth) return "depth_target has no depth buffer";
  if (rt->depth_only) return "render_target is depth_only";
  if (dt->width != rt->width || dt->height != rt->height) return "depth_target size differs from render_target";
  // Attachments of one rendering need matching sample counts, and sharing is limited to
  // single-sampled targets on both sides.
  if (dt->sample_count > 1 || rt->sample_count > 1) return "a multisampled target cannot share depth";
  if ((dt->view_count ? dt->view_count : 1) != (rt->view_count ? rt->view_count : 1))
    return "depth_target view count differs from render_target";
  if (d->mip_level != 0) return "depth is not mipped: mip_level must be 0";
  if (rt->has_depth && rt->depth_format != dt->depth_format) return "depth format differs from render_target's own";
  return nullptr;
}

// Builds a transition of the whole image. The depth argument is 0 for colour, otherwise the value
// from depth_kind.
static GpuBarrier image_barrier(VkImage image, u32 before, u32 after, u32 depth) {
  GpuBarrier b = {};
  b.type = GPU_BARRIER_TRANSITION;
  b.subresource = GPU_ALL_SUBRESOURCES;
  b.before = before;
  b.after = after;
  b.resource = (u64)image;
  b.depth = depth;
  return b;
}

static u32 depth_kind(VkFormat f) { return gpu_aspect_of(f) & VK_IMAGE_ASPECT_STENCIL_BIT ? 2 : 1; }

// Moves the depth of a target to the state; through its texture record when that names the image.
static void depth_to(GpuRenderTargetRecord* r, u32 state) {
  // The record is used only while it still names this very image. For a multisampled target it can
  // name the depth resolve image instead, and then the depth needs a barrier of its own.
  GpuTextureRecord* t = gpu_texture_get(r->depth_texture);
  if (t && t->image == r->depth) {
    // Every state other than depth write, read-only depth included, is passed on as a shader read.
    gpu_texture_transition(t, state, state == GPU_TS_DEPTH_WRITE ? GPU_STATE_DEPTH_WRITE : GPU_STATE_SHADER_READ);
    r->depth_state = state;
    return;
  }
  // Outside the texture record the target's own state field is the only memory of the layout, so
  // it must be updated with each barrier.
  if (r->depth_state != state) {
    GpuBarrier b = image_barrier(r->depth, r->depth_state, state, depth_kind(r->vk_depth));
    gpu_submit_barrier(&b);
    r->depth_state = state;
  }
}

// Vulkan does not allow averaging integer samples, so these integer formats take the value of
// sample zero.
static VkResolveModeFlagBits colour_resolve_mode(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R16_UINT: case VK_FORMAT_R32_UINT: case VK_FORMAT_R8_UINT: return VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    default: return VK_RESOLVE_MODE_AVERAGE_BIT;
  }
}

// Why a tile pass cannot run on the target (null when it can); makes the in-tile surfaces.
static const char* tile_pass_check(GpuRenderTargetRecord* rt, const GpuPassDesc* d) {
  // The chain stops at the first failure; because the null test comes first, the later conditions
  // can read the target.
  const char* why = !rt ? "the swapchain cannot host a tile pass; render into a target"
                    : rt->color_count != 1 || rt->depth_only ? "the target must have exactly one colour attachment"
                    : d->depth_target.gen && gpu_render_target_handle(d->depth_target) != gpu_render_target_handle(d->render_target)
                        ? "depth_target is not supported in a tile pass"
                    : d->mip_level != 0 ? "a tile pass renders mip 0 only"
                    : d->tile_format >= GPU_TEXTURE_FORMAT_COUNT ? "tile_format is not a colour format"
                                                                : nullptr;
  // Surfaces are made only after all the checks have passed, so a refused pass creates none.
  if (!why && !gpu_make_tile_surface(rt, 0, gpu_texture_format_vk(d->tile_format)))
    why = "the in-tile surface could not be made";
  if (!why && d->tile_coverage && !gpu_make_tile_surface(rt, 1, VK_FORMAT_R8_UNORM))
    why = "the coverage surface could not be made";
  return why;
}

// The pass's targets: the render target (null for the back buffer), the resolve target and the
// record owning the depth. False (logged, the pass skipped) when one of them cannot serve.
struct PassTargets {
  GpuRenderTargetRecord* rt;
  GpuRenderTargetRecord* rs;
  GpuRenderTargetRecord* owner;
};

// Resolves the handles to records and runs the checks that fit the pass. It runs before
// open_pass_state, so a refusal leaves in_pass at 0 and records no commands.
static b32 pass_targets(const GpuPassDesc* d, PassTargets* t) {
  t->rt = d->render_target.gen ? gpu_render_target_get(d->render_target) : nullptr;
  t->rs = d->resolve_target.gen ? gpu_render_target_get(d->resolve_target) : nullptr;
  GpuRenderTargetRecord* rt = t->rt;
  if (d->render_target.gen && (!rt || rt->broken)) {
    skip("render_target", "not a live render target");
    return 0;
  }
  // Either side alone triggers the check: an external_resolve target without a resolve target is
  // refused just like a resolve target without such a source.
  if (d->resolve_target.gen || (rt && rt->external_resolve)) {
    const char* why = resolve_check(rt, t->rs, d);
    if (why) {
      skip("resolve_target", why);
      return 0;
    }
  }
  if (d->tile_pass) {
    const char* why = tile_pass_check(rt, d);
    if (why) {
      skip("tile_stage", why);
      return 0;
    }
  }
  t->owner = rt;
  // Naming the pass's own target as depth_target is the same as naming none, so the target keeps
  // its own depth.
  if (d->depth_target.gen && gpu_render_target_handle(d->depth_target) != gpu_render_target_handle(d->render_target)) {
    GpuRenderTargetRecord* dt = gpu_render_target_get(d->depth_target);
    const char* why = depth_check(rt ? rt : nullptr, dt, d);
    if (!rt) why = "render_target is the swapchain, which has its own depth";
    if (why) {
      u32* warned = rt ? &rt->depth_warned : &g_px.swap_depth_warned;
      // The message appears once per target, but the pass is skipped every time.
      if (!*warned)
        QN_LOG_ERROR("gpu", "gpu_begin_pass '%': depth_target: %; pass skipped", rt ? (const char*)rt->name : "swapchain", why);
      *warned = 1;
      g_pass.skipped = 1;
      return 0;
    }
    // From here on the depth comes from the other target, and its layout and never-initialised bit
    // are the ones that change.
    t->owner = dt;
  }
  return 1;
}

// The pass state the draws and gpu_end_pass read.
static void open_pass_state(const GpuPassDesc* d, const PassTargets* t) {
  GpuRenderTargetRecord* rt = t->rt;
  u32 mips = rt ? (rt->depth_only ? 1 : rt->mip_count) : 1;
  g_pass.in_pass = 1;
  // A level past the end falls back to the last mip: level 6 of a target with 4 mips renders to
  // mip 3.
  g_pass.mip = d->mip_level < mips ? d->mip_level : mips - 1;
  g_pass.view_count = rt ? rt->view_count : 1;
  g_pass.sample_count = rt ? rt->sample_count : 1;
  g_pass.tile_stage = d->tile_pass ? 1 : 0;
  g_pass.coverage = d->tile_pass && d->tile_coverage;
  g_pass.depth_read_only = d->depth_read_only;
  g_pass.skip_resolve = d->skip_resolve;
  g_pass.discard_color = d->discard_color;
  // Depth bound read-only may belong to other passes as well, so a request to discard it is
  // ignored.
  g_pass.discard_depth = d->discard_depth && !d->depth_read_only;
  g_pass.target = d->render_target;
  g_pass.resolve = d->resolve_target;
  g_pass.swapchain = rt == nullptr;
  g_pass.color_count = 0;
  g_pass.depth = GpuTexture{};
  // The state exposes the textures that hold the finished image, which are those of the resolve
  // target when there is one.
  GpuRenderTargetRecord* shown = t->rs ? t->rs : rt;
  if (shown && !shown->depth_only) {
    g_pass.color_count = shown->color_count;
    memcpy(g_pass.colors, shown->color_textures, sizeof g_pass.colors);
  }
  if (t->owner) g_pass.depth = t->owner->depth_texture;
  g_gpu->in_pass = 1;
}

// The attachments of one pass as dynamic rendering takes them.
struct PassAttachments {
  VkRenderingAttachmentInfo colours[GPU_RT_MAX_COLORS];
  VkRenderingAttachmentInfo depth;
  u32 colour_count;
  b32 has_depth;
  u32 width, height;
};

// Hands out the next colour slot with store as the default; callers set the view and load
// operation and may change the store. There is no bounds check, so callers must stay within
// GPU_RT_MAX_COLORS.
static VkRenderingAttachmentInfo* next_colour(PassAttachments* p) {
  VkRenderingAttachmentInfo* a = &p->colours[p->colour_count++];
  *a = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  a->imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  a->storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  return a;
}

// Stage 0 of a tile pass renders into the in-tile surface (and the coverage surface).
static void tile_attachments(const GpuPassDesc* d, GpuRenderTargetRecord* rt, PassAttachments* p) {
  for (u32 k = 0; k < (d->tile_coverage ? 2u : 1u); k++) {
    // A surface that gpu_next_stage left readable is moved back here before it is rendered to
    // again.
    if (rt->tile_state[k] != GPU_TS_RENDER_TARGET) {
      GpuBarrier b = image_barrier(rt->tile_image[k], rt->tile_state[k], GPU_TS_RENDER_TARGET, 0);
      gpu_submit_barrier(&b);
      rt->tile_state[k] = GPU_TS_RENDER_TARGET;
    }
    VkRenderingAttachmentInfo* a = next_colour(p);
    a->imageView = rt->tile_view[k];
    // In-tile contents are not kept from pass to pass, so load_color leaves them undefined instead
    // of loading them.
    a->loadOp = d->load_color ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR;
    if (k == 1) {
      // The coverage surface has a single channel and starts from the alpha of the clear colour.
      a->clearValue.color.float32[0] = d->clear_color[3];
    } else {
      const f32* c = d->clear_color;
      b32 zero = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0;
      // An all-zero clear colour stands for "use the target's own". With coverage on, zero is
      // taken literally, so colour and coverage both start at zero.
      if (zero && !d->tile_coverage) c = rt->clear_color;
      memcpy(a->clearValue.color.float32, c, 16);
    }
  }
}

// Colour attachment i resolves into the resolve target, or into the target's own resolve image
// when multisampled and not skipped.
static void colour_resolve(const GpuPassDesc* d, const PassTargets* t, u32 i, VkRenderingAttachmentInfo* a) {
  GpuRenderTargetRecord *rt = t->rt, *rs = t->rs;
  b32 msaa = rt->sample_count > 1;
  // A resolve target comes first, then the target's own resolve images if it is multisampled.
  // Otherwise the attachment stays without a resolve.
  GpuRenderTargetRecord* into = rs ? rs : (msaa && !d->skip_resolve ? rt : nullptr);
  if (!into) return;
  VkImage resolve_image = rs ? rs->color[0] : rt->resolve[i];
  // For a multisampled target the texture record names the single-sampled resolve image, the one
  // shaders read, so the resolve image is compared here and not the rendered one.
  GpuTextureRecord* rt_tex = gpu_texture_get(into->color_textures[rs ? 0 : i]);
  if (rt_tex && rt_tex->image == resolve_image) {
    gpu_texture_transition(rt_tex, GPU_TS_RENDER_TARGET, GPU_STATE_RENDER_TARGET);
  } else {
    u32* state = rs ? &rs->color_state[0] : &rt->resolve_state[i];
    GpuBarrier b = image_barrier(resolve_image, *state, GPU_TS_RENDER_TARGET, 0);
    gpu_submit_barrier(&b);
    *state = GPU_TS_RENDER_TARGET;
  }
  a->resolveMode = colour_resolve_mode(rt->vk_formats[i]);
  a->resolveImageView = rs ? rs->color_views[0][0] : rt->resolve_views[i];
  a->resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // With a resolve in place the samples themselves are no longer needed. Without one the early
  // return above skips this line, and discard_color has no effect on the store.
  if (d->discard_color) a->storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// The target's colour attachments at the pass's mip: cleared or loaded (a never-initialised one
// that is loaded is discarded instead), resolved as the pass asks.
static void colour_attachments(const GpuPassDesc* d, const PassTargets* t, PassAttachments* p) {
  GpuRenderTargetRecord* rt = t->rt;
  // Taken from the pass state because it is already clamped there; open_pass_state has to run
  // first.
  u32 mip = g_pass.mip;
  b32 msaa = rt->sample_count > 1;
  for (u32 i = 0; i < rt->color_count; i++) {
    GpuTextureRecord* tex = gpu_texture_get(rt->color_textures[i]);
    // The record of a multisampled target names its resolve image, so the multisampled image
    // always goes through the barrier branch.
    if (!msaa && tex && tex->image == rt->color[i]) {
      // Only the rendered mip changes layout, across all layers, so the other mips can stay
      // readable during the pass.
      gpu_texture_transition_range(tex, mip, 1, 0, tex->layer_count, GPU_TS_RENDER_TARGET, GPU_STATE_RENDER_TARGET);
    } else if (rt->color_state[i] != GPU_TS_RENDER_TARGET) {
      GpuBarrier b = image_barrier(rt->color[i], rt->color_state[i], GPU_TS_RENDER_TARGET, 0);
      gpu_submit_barrier(&b);
    }
    rt->color_state[i] = GPU_TS_RENDER_TARGET;
    VkRenderingAttachmentInfo* a = next_colour(p);
    a->imageView = rt->color_views[i][mip];
    if (d->load_color) {
      a->loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    } else {
      a->loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      const f32* c = d->per_attachment_clear ? d->clear_colors[i] : d->clear_color;
      // A single clear colour of all zeros means "not given" and falls back to the target's own.
      // Per-attachment colours are used as they are, so that is the way to ask for zero when the
      // target's colour differs.
      b32 zero = !d->per_attachment_clear && c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0;
      if (zero) c = rt->per_attachment_clear ? rt->clear_colors[i] : rt->clear_color;
      memcpy(a->clearValue.color.float32, c, 16);
    }
    // Bit i stands for colour attachment i and bit 8 for depth. A value of 0x103 means colours 0
    // and 1 and the depth are untouched; a pass over both colours leaves 0x100.
    if (rt->never_initialised >> i & 1) {
      if (a->loadOp == VK_ATTACHMENT_LOAD_OP_LOAD) a->loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      rt->never_initialised &= ~(1u << i);
    }
    colour_resolve(d, t, i, a);
  }
}

// A multisampled depth written by the pass resolves (sample zero) into the target's depth resolve
// image or the resolve target's depth.
static void depth_resolve(const GpuPassDesc* d, const PassTargets* t, VkRenderingAttachmentInfo* depth) {
  GpuRenderTargetRecord *rt = t->rt, *rs = t->rs;
  // Depth borrowed from another target or bound read-only is not resolved. A target with
  // depth_output resolves even under skip_resolve, because its depth is a result of the pass.
  b32 resolve_depth = rt->sample_count > 1 && t->owner == rt && !d->depth_read_only &&
                      ((rt->depth_resolve && (!d->skip_resolve || rt->depth_output)) || (rs && rs->depth_output && rs->depth));
  if (!resolve_depth) return;
  GpuRenderTargetRecord* into = rs ? rs : rt;
  VkImage image = rs ? rs->depth : rt->depth_resolve;
  u32* state = rs ? &rs->depth_state : &rt->depth_resolve_state;
  // As with colour, the texture record is used only if it names the image being resolved into;
  // otherwise the tracked state decides whether a barrier is needed.
  GpuTextureRecord* tex = gpu_texture_get(into->depth_texture);
  if (tex && tex->image == image) {
    gpu_texture_transition(tex, GPU_TS_DEPTH_WRITE, GPU_STATE_DEPTH_WRITE);
  } else if (*state != GPU_TS_DEPTH_WRITE) {
    GpuBarrier b = image_barrier(image, *state, GPU_TS_DEPTH_WRITE, depth_kind(into->vk_depth));
    gpu_submit_barrier(&b);
  }
  *state = GPU_TS_DEPTH_WRITE;
  // Averaging depth would give values that lie on no surface, and sample zero is the mode Vulkan
  // requires for depth resolves.
  depth->resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  depth->resolveImageView = rs ? rs->depth_view : rt->depth_resolve_view;
  depth->resolveImageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
}

// The depth of the owner record: written or read-only, cleared or loaded (a never-initialised one
// is discarded instead), resolved when multisampled.
static void depth_attachment(const GpuPassDesc* d, const PassTargets* t, PassAttachments* p) {
  GpuRenderTargetRecord* owner = t->owner;
  // Returning here leaves has_depth at 0, and begin_rendering then passes no depth attachment.
  if (!owner || !owner->has_depth || !owner->depth) return;
  VkRenderingAttachmentInfo* depth = &p->depth;
  depth_to(owner, d->depth_read_only ? GPU_TS_DEPTH_READ : GPU_TS_DEPTH_WRITE);
  p->has_depth = 1;
  depth->imageView = owner->depth_view;
  depth->imageLayout =
      d->depth_read_only ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  // Read-only depth is loaded even when the pass asks for a clear, because a clear would write to
  // it.
  depth->loadOp = d->load_depth || d->depth_read_only ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  // The none operation promises that the pass does not write the depth, which suits the read-only
  // layout; a plain store counts as a write.
  depth->storeOp = d->depth_read_only ? VK_ATTACHMENT_STORE_OP_NONE : VK_ATTACHMENT_STORE_OP_STORE;
  depth->clearValue.depthStencil = {d->clear_depth, 0};
  if (owner->never_initialised >> 8 & 1) {
    if (depth->loadOp == VK_ATTACHMENT_LOAD_OP_LOAD && !d->depth_read_only) depth->loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    // A read-only pass on a target that also has colour writes no depth, so the bit stays set and
    // the next writing pass still discards instead of loading.
    if (!(d->depth_read_only && !owner->depth_only)) owner->never_initialised &= ~(1u << 8);
  }
  // Depth that is itself the output, of a depth-only target or one with depth_output, is stored
  // even if the pass asked to discard it.
  if (g_pass.discard_depth && !owner->depth_only && !owner->depth_output) depth->storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  depth_resolve(d, t, depth);
}

static void target_attachments(const GpuPassDesc* d, const PassTargets* t, PassAttachments* p) {
  GpuRenderTargetRecord* rt = t->rt;
  // Each side is halved per mip and stops at 1: a 256 by 2 target at mip 2 is 64 by 1, since 2
  // shifted by 2 gives 0.
  p->width = rt->width >> g_pass.mip ? rt->width >> g_pass.mip : 1;
  p->height = rt->height >> g_pass.mip ? rt->height >> g_pass.mip : 1;
  if (d->tile_pass)
    tile_attachments(d, rt, p);
  else if (!rt->depth_only)
    colour_attachments(d, t, p);
  // Runs for each kind of pass on a target, so stage 0 of a tile pass also renders with the
  // target's depth.
  depth_attachment(d, t, p);
}

// The back buffer and the swapchain's own depth; false when there is no image to render into this
// frame (the pass's work is dropped).
static b32 swapchain_attachments(const GpuPassDesc* d, PassAttachments* p) {
  GpuDevice* g = g_gpu;
  // Without a swapchain nothing is acquired and the back buffers are used directly; having none at
  // all drops the pass.
  if (g->back_count == 0 || (g->swapchain && !vk_acquire_back_buffer())) {
    // The early return bypasses the flush in gpu_begin_pass, so the batch opened there has to be
    // closed here.
    gpu_barrier_batch_flush();
    // Undoes what open_pass_state set. With only skipped left, gpu_end_pass clears the state and
    // records nothing.
    g_pass.in_pass = 0;
    g->in_pass = 0;
    g_pass.skipped = 1;
    return 0;
  }
  GpuBackBuffer* bb = &g->back[g->back_index];
  p->width = g->swap_width;
  p->height = g->swap_height;
  // The barriers below are recorded directly, so whatever is queued in the batch has to go out
  // ahead of them.
  gpu_barrier_batch_flush();
  VkImageMemoryBarrier2 b[2];
  // The undefined layout lets the driver drop the old image, which is fine when the pass clears
  // it; a load has to name the real layout to keep the contents.
  b[0] = vk_image_barrier(bb->image, VK_IMAGE_ASPECT_COLOR_BIT, d->load_color ? bb->layout : VK_IMAGE_LAYOUT_UNDEFINED,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  b[0].dstStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
  b[0].dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
  u32 n = 1;
  if (g->depth) {
    // The remembered layout counts only for the image it was recorded for; after the depth image
    // is replaced it says nothing about the new one.
    b[1] = vk_image_barrier(g->depth, VK_IMAGE_ASPECT_DEPTH_BIT,
                            d->load_depth && g_px.swap_depth_image == g->depth ? g_px.swap_depth_layout : VK_IMAGE_LAYOUT_UNDEFINED,
                            VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    b[1].dstStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
    b[1].dstAccessMask = VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    n = 2;
    g_px.swap_depth_image = g->depth;
    g_px.swap_depth_layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p->has_depth = 1;
    p->depth.imageView = g->depth_view;
    p->depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p->depth.loadOp = d->load_depth ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
    p->depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    p->depth.clearValue.depthStencil = {d->clear_depth, 0};
  }
  vk_record_image_barriers(g->frame_list, b, n);
  bb->layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkRenderingAttachmentInfo* a = next_colour(p);
  a->imageView = bb->view;
  a->loadOp = d->load_color ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  // The back buffer has no clear colour of its own to fall back on, so zeros are used as given.
  memcpy(a->clearValue.color.float32, d->clear_color, 16);
  g->swapchain_drawn = 1;
  return 1;
}

// Begins dynamic rendering over the attachments; the viewport and scissor cover the pass's area.
static void begin_rendering(const GpuPassDesc* d, const PassTargets* t, PassAttachments* p) {
  GpuDevice* g = g_gpu;
  g_pass.width = p->width;
  g_pass.height = p->height;
  VkRect2D area = {{0, 0}, {p->width, p->height}};
  // Both sizes must be non-zero for the area to apply; otherwise the offsets are ignored and the
  // whole mip is covered.
  if (d->area_width && d->area_height) area = {{(i32)d->area_x, (i32)d->area_y}, {d->area_width, d->area_height}};
  VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = area;  // a clear or a load reaches only the pass's area
  ri.layerCount = 1;
  // One bit per view: 2 views give mask 3. With 0 or 1 view the mask is 0, which turns multiview
  // off.
  ri.viewMask = g_pass.view_count > 1 ? (1u << g_pass.view_count) - 1 : 0;
  ri.colorAttachmentCount = p->colour_count;
  ri.pColorAttachments = p->colours;
  ri.pDepthAttachment = p->has_depth ? &p->depth : nullptr;
  // The swapchain's depth has no target record, so its format is named here; it has no stencil
  // part.
  VkFormat depth_format = t->rt ? (t->owner ? t->owner->vk_depth : VK_FORMAT_UNDEFINED) : VK_FORMAT_D32_SFLOAT;
  // Stencil shares the depth attachment's description, so it gets the same view, layout, load and
  // store.
  ri.pStencilAttachment = p->has_depth && (gpu_aspect_of(depth_format) & VK_IMAGE_ASPECT_STENCIL_BIT) ? &p->depth : nullptr;
  vkCmdBeginRendering(g->frame_list, &ri);
  g_px.rendering = 1;
  if (d->shading_rate_image.gen) {
    // No shading-rate attachments on this device: the pass shades at full rate.
    const char* why = !gpu_shading_rate_caps().supported ? "no variable-rate shading tier 2 on this device"
                      : !t->rt                     ? "the swapchain pass has no rate image"
                                                   : "not a gpu_make_shading_rate_image";
    QN_LOG_ERROR("gpu", "gpu_begin_pass: shading_rate_image: %; the pass shades at full rate", why);
  }
  // y-up clip space and a top-left origin by a negative viewport height.
  VkViewport vp = {(f32)area.offset.x, (f32)(area.offset.y + (i32)area.extent.height), (f32)area.extent.width,
                   -(f32)area.extent.height, 0.0f, 1.0f};
  // For a 1280 by 720 area at the origin the viewport starts at y 720 with height -720, so clip y
  // of 1 lands on row 0 and -1 on row 720.
  vkCmdSetViewport(g->frame_list, 0, 1, &vp);
  vkCmdSetScissor(g->frame_list, 0, 1, &area);
  gpu_record_forget_pipeline();
}

// With no device or a lost one this returns without opening anything, and the matching
// gpu_end_pass then finds no pass and does nothing, so callers need not test for the loss
// themselves.
void gpu_begin_pass(const GpuPassDesc* d) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return;
  if (!g->in_frame) {
    QN_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_begin_pass");
    return;
  }
  // Also fires after a skipped pass that was never ended, since both flags are cleared only by
  // gpu_end_pass or shutdown.
  QN_ASSERT_MSG(!g_pass.in_pass && !g_pass.skipped, "gpu_begin_pass: passes do not nest; end the open pass first");
  g_pass.scissor_empty = 0;
  PassTargets t = {};
  if (!pass_targets(d, &t)) return;
  open_pass_state(d, &t);
  // The zeroed counts matter: next_colour appends at colour_count, and has_depth stays 0 unless a
  // depth is bound.
  PassAttachments p = {};
  p.depth = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  // The attachment helpers only queue their transitions. They have to be recorded before rendering
  // begins, because Vulkan does not allow layout changes of this kind inside it.
  gpu_barrier_batch_open();
  if (t.rt)
    target_attachments(d, &t, &p);
  else if (!swapchain_attachments(d, &p))
    return;
  gpu_barrier_batch_flush();
  begin_rendering(d, &t, &p);
}

void gpu_next_stage() {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost || g_pass.skipped) return;
  GpuRenderTargetRecord* rt = g_pass.in_pass ? gpu_render_target_get(g_pass.target) : nullptr;
  // tile_stage is 1 only between the start of a tile pass and this call, so calling it twice in
  // one pass is refused.
  if (!g_pass.in_pass || g_pass.tile_stage != 1 || !rt) {
    QN_LOG_ERROR("gpu", "gpu_next_stage: not in stage 0 of a tile pass; ignored");
    return;
  }
  // Stage 1: a second rendering into the target after the tile surfaces became readable.
  vkCmdEndRendering(g->frame_list);
  // Rendering has ended just above because the surfaces cannot change to a readable layout while
  // they are attachments.
  gpu_barrier_batch_open();
  for (u32 k = 0; k < (g_pass.coverage ? 2u : 1u); k++) {
    // The old state can be written as a constant, since tile_attachments put each surface in use
    // into it.
    GpuBarrier b = image_barrier(rt->tile_image[k], GPU_TS_RENDER_TARGET, GPU_TS_SHADER_READ, 0);
    gpu_submit_barrier(&b);
    rt->tile_state[k] = GPU_TS_SHADER_READ;
  }
  GpuTextureRecord* t = gpu_texture_get(rt->color_textures[0]);
  if (t && t->image == rt->color[0]) gpu_texture_transition_range(t, 0, 1, 0, t->layer_count, GPU_TS_RENDER_TARGET, GPU_STATE_RENDER_TARGET);
  else if (rt->color_state[0] != GPU_TS_RENDER_TARGET) {
    GpuBarrier b = image_barrier(rt->color[0], rt->color_state[0], GPU_TS_RENDER_TARGET, 0);
    gpu_submit_barrier(&b);
  }
  rt->color_state[0] = GPU_TS_RENDER_TARGET;
  gpu_barrier_batch_flush();
  VkRenderingAttachmentInfo a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  // View 0 of mip 0 is enough, as tile_pass_check admits only targets with one colour attachment
  // and passes at mip 0. No depth is bound in this stage.
  a.imageView = rt->color_views[0][0];
  a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // A single-mip target is overwritten by stage 1: its old contents are discarded.
  a.loadOp = rt->mip_count == 1 ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // Clears the bit of colour 0, which now gets its first contents, so a later pass can load it.
  rt->never_initialised &= ~1u;
  VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {rt->width, rt->height}};
  ri.layerCount = 1;
  ri.viewMask = g_pass.view_count > 1 ? (1u << g_pass.view_count) - 1 : 0;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &a;
  vkCmdBeginRendering(g->frame_list, &ri);
  VkViewport vp = {0, (f32)rt->height, (f32)rt->width, -(f32)rt->height, 0.0f, 1.0f};
  VkRect2D area = {{0, 0}, {rt->width, rt->height}};
  vkCmdSetViewport(g->frame_list, 0, 1, &vp);
  vkCmdSetScissor(g->frame_list, 0, 1, &area);
  g_pass.scissor_empty = 0;
  g_pass.tile_stage = 2;
  // The draws of stage 1 read these views, which the barriers above have made readable.
  g_pass.tile_input = rt->tile_view[0];
  g_pass.coverage_input = g_pass.coverage ? rt->tile_view[1] : VK_NULL_HANDLE;
  gpu_record_forget_pipeline();
}

void gpu_end_pass() {
  GpuDevice* g = g_gpu;
  if (!g) return;
  // A refused pass began no rendering, so clearing the state is all there is to do.
  if (g_pass.skipped) {
    g_pass = GpuPassState{};
    return;
  }
  if (!g_pass.in_pass) return;  // no pass is open: nothing is recorded
  // This runs even on a lost device, so the command list and the flags are left balanced before
  // the loss is tested below.
  if (g_px.rendering) vkCmdEndRendering(g->frame_list);
  g_px.rendering = 0;
  g->in_pass = 0;
  if (g_pass.tile_stage == 1)
    QN_LOG_WARN("gpu", "gpu_end_pass: a tile pass ended in stage 0 (no gpu_next_stage); its output is undefined");
  // The copy keeps the handles and options for the transitions below, while the shared state
  // already shows no open pass.
  GpuPassState p = g_pass;
  g_pass = GpuPassState{};
  gpu_record_forget_pipeline();
  if (g->device_lost) return;
  if (p.swapchain) {
    GpuBackBuffer* bb = &g->back[g->back_index];
    // Without a swapchain the image is not presented and goes to the general layout for other
    // uses.
    VkImageLayout final_layout = g->swapchain ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_GENERAL;
    VkImageMemoryBarrier2 b =
        vk_image_barrier(bb->image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, final_layout);
    b.srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
    b.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
    // Presenting needs no access mask on the destination side; the general layout may be read or
    // written next, so both are made visible.
    b.dstAccessMask = g->swapchain ? 0 : VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    vk_record_image_barriers(g->frame_list, &b, 1);
    bb->layout = final_layout;
    return;
  }
  // The target may have been destroyed while the pass was open; then there is nothing left to
  // move.
  GpuRenderTargetRecord* rt = gpu_render_target_get(p.target);
  if (!rt) return;
  GpuRenderTargetRecord* rs = p.resolve.gen ? gpu_render_target_get(p.resolve) : nullptr;
  gpu_barrier_batch_open();
  // With a resolve target only its images become readable. The multisampled source stays an
  // attachment, ready for its next pass.
  if (rs) {
    GpuTextureRecord* t = gpu_texture_get(rs->color_textures[0]);
    if (t && t->image == rs->color[0]) gpu_texture_transition(t, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
    rs->color_state[0] = GPU_TS_SHADER_READ;
    if (rs->depth_output && rs->depth && rs->depth_state == GPU_TS_DEPTH_WRITE) depth_to(rs, GPU_TS_SHADER_READ);
  } else if (rt->depth_only) {
    depth_to(rt, GPU_TS_SHADER_READ);
  } else if (rt->sample_count > 1) {
    // A skipped resolve wrote nothing, so the resolve images keep the state they had.
    if (!p.skip_resolve) {
      for (u32 i = 0; i < rt->color_count; i++) {
        GpuTextureRecord* t = gpu_texture_get(rt->color_textures[i]);
        if (t && t->image == rt->resolve[i]) gpu_texture_transition(t, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
        rt->resolve_state[i] = GPU_TS_SHADER_READ;
      }
    }
    // The depth write state shows that depth_resolve ran, so a pass without a depth resolve does
    // no work here.
    if (rt->depth_resolve && rt->depth_resolve_state == GPU_TS_DEPTH_WRITE) {
      GpuTextureRecord* t = gpu_texture_get(rt->depth_texture);
      if (t && t->image == rt->depth_resolve) gpu_texture_transition(t, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
      rt->depth_resolve_state = GPU_TS_SHADER_READ;
    }
  } else {
    // Only the colours become readable. The depth of such a target stays in its attachment state
    // and needs a transition before it can be sampled.
    for (u32 i = 0; i < rt->color_count; i++) {
      GpuTextureRecord* t = gpu_texture_get(rt->color_textures[i]);
      if (t && t->image == rt->color[i]) gpu_texture_transition(t, GPU_TS_SHADER_READ, GPU_STATE_SHADER_READ);
      rt->color_state[i] = GPU_TS_SHADER_READ;
    }
  }
  gpu_barrier_batch_flush();
}

void gpu_resolve_render_target_depth(GpuRenderTarget target) {
  GpuDevice* g = g_gpu;
  if (!g || g->device_lost) return;
  GpuRenderTargetRecord* r = gpu_render_target_get(target);
  // A dead target, or one without a depth resolve image, is ignored without a message.
  if (!r || !r->depth_resolve) return;
  // Multisampled depth is resolved by the rendering that writes it (a resolve attachment), so no
  // resolve is ever left pending here.
  if (g->in_pass || !g->in_frame)
    QN_LOG_ERROR("gpu", "gpu_resolve_render_target_depth '%': called inside a pass or outside a frame; depth left unresolved",
                 (const char*)r->name);
}

// Forgets the remembered swapchain depth image along with the warning flag, so a handle from this
// device is not compared with one from the next.
void gpu_passes_shutdown() {
  g_pass = GpuPassState{};
  g_px = GpuPassExtra{};
}

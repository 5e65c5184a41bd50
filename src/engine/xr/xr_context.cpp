// The XR context: creation and teardown, the state queries, the frame loop's guards, quad
// layers and the debug hooks. The runtime half lives in xr_openxr.cpp, the simulator in xr_sim.cpp.
#include <math.h>
#include <string.h>

#include "engine/xr/xr_internal.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// Public entry points check the caller and hand the work to one of two back ends, chosen by
// desc.simulator: the xr_sim_ functions or the xr_rt_ functions. A context is created, given a
// session, and then driven by polling and by frames. frame_phase guards the frame order: a wait
// needs phase 0, a begin takes 1 to 2, and the runtime's end returns it to 0. Quads are slots in
// the context addressed by index; they outlive a session, and their images are acquired between
// begin and end. g_xr_gpu is shared with the runtime half and must be set before targets can be
// made.
const XrGpuServices* g_xr_gpu;
b32 g_xr_instance_lost;

void xr_gpu_services_set(const XrGpuServices* services) { g_xr_gpu = services; }

XrContext* xr_create(const XrCreateDesc* desc) {
  QN_ASSERT(is_main_thread());
  // The context is pushed into its own arena, so destroying that arena in xr_destroy also frees
  // the context and whatever the runtime half pushed into xr->arena.
  Arena* arena = ARENA_CREATE(1ull << 20, 64ull << 10);
  if (!arena) return nullptr;
  arena_set_name(arena, "xr");
  XrContext* xr = (XrContext*)arena_push(arena, sizeof(XrContext), 16, 1);
  xr->arena = arena;
  if (desc) xr->desc = *desc;
  xr->state = XR_STATE_NONE;
  for (u32 h = 0; h < 2; h++) xr->hands[h].profile_row = -1;
  // The loss flag is global, not per context. While it is set, xr_rt_session_create refuses to
  // work, so a new context has to clear it.
  g_xr_instance_lost = 0;
  if (xr->desc.simulator) {
    xr_sim_create(xr);
    return xr;
  }
  if (!xr_rt_create(xr)) {
    // The reason must be copied out before xr_destroy frees the context that holds it. A failure
    // that recorded no reason, with the field still 0, is reported as XR_FAIL_OTHER.
    if (xr->desc.out_reason) *xr->desc.out_reason = xr->failure_reason ? xr->failure_reason : XR_FAIL_OTHER;
    xr_destroy(xr);
    return nullptr;
  }
  return xr;
}

void xr_destroy(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr) return;
  // The order matters: ending the session needs the runtime's functions, the runtime's state lies
  // in the arena, and so the arena goes last. A context whose runtime creation failed halfway
  // takes this path too.
  xr_session_destroy(xr);
  if (xr->rt) xr_rt_destroy(xr);
  arena_destroy(xr->arena);
}

const XrGpuBinding* xr_gpu_binding(XrContext* xr) { return xr && xr->binding.kind ? &xr->binding : nullptr; }

b32 xr_session_running(XrContext* xr) { return xr && xr->running; }
b32 xr_is_simulator(XrContext* xr) { return xr && xr->desc.simulator; }
b32 xr_session_ended(XrContext* xr) { return xr && (xr->ended || g_xr_instance_lost); }
b32 xr_instance_lost() { return g_xr_instance_lost; }
b32 xr_frame_begun(XrContext* xr) { return xr && xr->frame_phase == 2; }
b32 xr_input_replay_active(XrContext*) { return 0; }  // no replay source feeds hand records
const XrFrameState* xr_frame_state(XrContext* xr) { return xr ? &xr->frame : nullptr; }
const XrHandState* xr_hand_state(XrContext* xr, u32 hand) { return xr && hand < 2 ? &xr->hands[hand] : nullptr; }

b32 xr_session_create(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr) return 0;
  if (xr->desc.simulator) return xr_sim_session_create(xr);
  return xr_rt_session_create(xr);
}

void xr_session_destroy(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr) return;
  if (xr->desc.simulator) xr_sim_session_destroy(xr);
  else xr_rt_session_destroy(xr);
}

void xr_poll_events(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr) return;
  if (xr->desc.simulator) xr_sim_poll(xr);
  else xr_rt_poll(xr);
}

void xr_request_exit(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr || xr->exit_requested) return;
  xr->exit_requested = 1;
  // Cancels the wait for a lost session, so xr_rt_poll does not bring it back after the exit was
  // requested.
  xr->lost_waiting = 0;
  if (!xr->desc.simulator) {
    xr_rt_request_exit(xr);
  } else if (!xr->sim.session || !xr->running) {
    // No frame loop is running that could carry the exit through, so the end is declared at once.
    // A running simulator session gets just the flag here.
    xr->ended = 1;
    xr_sim_session_destroy(xr);
  }
}

b32 xr_wait_frame(XrContext* xr, XrFrameState* out) {
  QN_ASSERT(is_main_thread());
  if (!xr || !xr->running) return 0;
  if (xr->frame_phase != 0) {
    QN_LOG_ERROR("xr", "xr: xr_wait_frame before the previous frame ended (one end per begin); refused");
    return 0;
  }
  if (xr->desc.simulator) return xr_sim_wait_frame(xr, out);
  if (!xr_rt_wait_frame(xr)) return 0;
  if (out) *out = xr->frame;
  return 1;
}

void xr_begin_frame(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr) return;
  if (xr->frame_phase != 1 || !xr->running) {
    const char* why = xr->frame_phase == 2 ? "on a frame already begun"
                      : xr->running        ? "without xr_wait_frame"
                                           : "while the session is not running";
    QN_LOG_ERROR("xr", "xr: xr_begin_frame % (one begin per wait); refused", why);
    // A frame waited for in a session that has since stopped cannot be begun. Phase 0 lets the
    // next wait pass once the session runs again.
    if (!xr->running) xr->frame_phase = 0;
    return;
  }
  // The simulator and headless contexts have no runtime frame to open and go straight to phase 2.
  // When xrBeginFrame fails, xr_rt_begin_frame has already put the phase back to 0.
  if (!xr->desc.simulator && !xr->desc.headless && !xr_rt_begin_frame(xr)) return;
  xr->frame_phase = 2;
}

void xr_end_frame(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr || xr->frame_phase == 0) return;
  if (xr->frame_phase == 1) {
    QN_LOG_ERROR("xr", "xr: xr_end_frame without xr_begin_frame (one end per begin); the waited frame ends empty");
    // The missing begin is made up here, so that the waited frame can be ended. If that fails too,
    // the frame is dropped and the phase reset, or each later wait would be refused.
    xr_begin_frame(xr);
    if (xr->frame_phase != 2) {
      xr->frame_phase = 0;
      return;
    }
  }
  if (xr->desc.simulator) {
    xr_sim_end_frame(xr);
    return;
  }
  xr_rt_end_frame(xr);
}

void xr_draw_mirror(XrContext* xr, u32, u32) {
  QN_ASSERT(is_main_thread());
  // Only a frame whose view images were acquired has anything to show, and no frame acquires them.
  (void)xr;
}

// ---- quads -------------------------------------------------------------------------------

static XrQuadSlot* quad_lookup(XrContext* xr, i32 index, const char* op) {
  if (xr && index >= 0 && index < (i32)XR_QUAD_COUNT && xr->quads[index].in_use) return &xr->quads[index];
  QN_LOG_ERROR("xr", "%: quad % does not exist", op, index);
  return nullptr;
}

static b32 sim_has_views(XrContext* xr) { return xr->desc.simulator && xr->sim.session && !xr->desc.headless; }

i32 xr_quad_create(XrContext* xr, const XrQuadDesc* desc) {
  QN_ASSERT(is_main_thread());
  if (!xr || !desc || desc->width <= 0 || desc->height <= 0) {
    QN_LOG_ERROR("xr", "xr_quad_create: needs a size; refused");
    return -1;
  }
  i32 index = -1;
  for (u32 i = 0; i < XR_QUAD_COUNT && index < 0; i++)
    if (!xr->quads[i].in_use) index = (i32)i;
  if (index < 0) {
    QN_LOG_ERROR("xr", "xr_quad_create: all % quads in use; refused", XR_QUAD_COUNT);
    return -1;
  }
  XrQuadSlot* q = &xr->quads[index];
  *q = XrQuadSlot{};
  q->in_use = 1;
  q->width = (u32)desc->width;
  q->height = (u32)desc->height;
  q->head_locked = desc->head_locked != 0;
  q->is_static = desc->is_static != 0;
  // Without a session the slot is merely recorded, and xr_rt_session_create makes its swapchain
  // later. With a session, a failed swapchain frees the slot again.
  if (!xr->desc.simulator && !xr->desc.headless && xr_rt_has_session(xr) && !xr_rt_quad_swapchain_create(xr, q)) {
    *q = XrQuadSlot{};
    return -1;
  }
  if (sim_has_views(xr) && g_xr_gpu) q->target = g_xr_gpu->make_target("xr_sim_quad", q->width, q->height, 1, 0);
  return index;
}

u64 xr_quad_acquire(XrContext* xr, i32 index) {
  QN_ASSERT(is_main_thread());
  XrQuadSlot* q = quad_lookup(xr, index, "xr_quad_acquire");
  if (!q) return 0;
  if (xr->desc.simulator ? (q->target >> 32) == 0 : q->swapchain.handle == 0) return 0;
  if (xr->frame_phase != 2) {
    QN_LOG_ERROR("xr", "xr: xr_quad_acquire outside xr_begin_frame / xr_end_frame; refused");
    return 0;
  }
  // Repeated calls in one frame return the same target. This test must precede the static check:
  // the simulator sets rendered_once at the first acquire, so a second call in that frame would
  // otherwise be refused.
  if (q->acquired_this_frame) return q->target;
  if (q->is_static && (xr->desc.simulator ? q->rendered_once : q->swapchain.has_content)) {
    QN_LOG_ERROR("xr", "xr_quad_acquire: quad % is static and was already rendered; refused", index);
    return 0;
  }
  if (xr->desc.simulator) {
    q->rendered_once = 1;
  } else if (!xr_rt_quad_acquire(xr, q)) {
    return 0;
  }
  q->acquired_this_frame = 1;
  return q->target;
}

void xr_quad_submit(XrContext* xr, i32 index, const f32 pose[7], const f32 size[2], i32 order) {
  QN_ASSERT(is_main_thread());
  XrQuadSlot* q = quad_lookup(xr, index, "xr_quad_submit");
  if (!q) return;
  if (xr->frame_phase == 0) {
    QN_LOG_ERROR("xr", "xr: xr_quad_submit outside a frame; refused");
    return;
  }
  q->submitted_this_frame = 1;
  memcpy(q->pose, pose, sizeof q->pose);
  memcpy(q->size, size, sizeof q->size);
  q->order = order;
}

void xr_quad_destroy(XrContext* xr, i32 index) {
  QN_ASSERT(is_main_thread());
  XrQuadSlot* q = quad_lookup(xr, index, "xr_quad_destroy");
  if (!q) return;
  QN_ASSERT_MSG(!q->acquired_this_frame, "xr_quad_destroy: the quad's image is rendered in the open frame");
  if (xr->desc.simulator && (q->target >> 32) && g_xr_gpu) {
    // The GPU may still be using the target, so its work has to finish before the target is
    // destroyed.
    g_xr_gpu->wait_idle();
    g_xr_gpu->destroy_target(q->target);
  }
  if (!xr->desc.simulator) xr_rt_quad_release(xr, q);
  *q = XrQuadSlot{};
}

// ---- debug hooks ---------------------------------------------------------------------------

b32 xr_mirror_point_to_view(XrContext* xr, u32 window_width, u32 window_height, f32 x, f32 y, f32 view_point[2]) {
  if (!xr) return 0;
  u32 vw = xr->desc.simulator ? xr->eye_width : xr->view_width;
  u32 vh = xr->desc.simulator ? xr->eye_height : xr->view_height;
  return xr_mirror_map(vw, vh, window_width, window_height, x, y, view_point);
}

void xr_debug_set_pose(XrContext* xr, const XrDebugPose* pose) {
  if (!xr) return;
  xr->debug_pose_on = pose != nullptr;
  if (pose) xr->debug_pose = *pose;
}

void xr_debug_set_buttons(XrContext* xr, u32 hand, u32 bit, b32 down) {
  if (!xr || hand > 1) return;
  if (down) {
    // The two masks stay disjoint, so the latest call wins: forcing a bit down and then up leaves
    // it in forced_up alone.
    xr->forced_down[hand] |= bit;
    xr->forced_up[hand] &= ~bit;
  } else {
    xr->forced_up[hand] |= bit;
    xr->forced_down[hand] &= ~bit;
  }
}

void xr_debug_clear_buttons(XrContext* xr) {
  if (!xr) return;
  xr->forced_down[0] = xr->forced_down[1] = xr->forced_up[0] = xr->forced_up[1] = 0;
}

b32 xr_recenter_space(XrContext* xr) {
  QN_ASSERT(is_main_thread());
  if (!xr) return 0;
  if (xr->desc.simulator) {
    if (!xr->sim.session) return 0;
    xr_sim_recenter(xr);
    return 1;
  }
  return xr_rt_recenter(xr);
}

b32 xr_debug_inject_event(XrContext* xr, u32 index) {
  QN_ASSERT(is_main_thread());
  if (!xr) return 0;
  if (xr->desc.simulator) return xr_sim_event(xr, index);
  return xr_rt_inject_event(xr, index);
}

void xr_debug_pose_apply(XrContext* xr) {
  const XrDebugPose* d = &xr->debug_pose;
  // A distance of zero or less falls back to 0.064. With an identity orientation the two views
  // then sit at x -0.032 and +0.032 from the pose; a single view sits at the pose itself.
  f32 e = d->eye_distance > 0.0f ? d->eye_distance : 0.064f;
  b32 fov_given = d->fov[0] != 0.0f || d->fov[1] != 0.0f || d->fov[2] != 0.0f || d->fov[3] != 0.0f;
  static const f32 k_default_fov[4] = {-0.7853982f, 0.7853982f, 0.7853982f, -0.7853982f};
  f32 q[4];
  f32 n = sqrtf(d->orientation[0] * d->orientation[0] + d->orientation[1] * d->orientation[1] +
                d->orientation[2] * d->orientation[2] + d->orientation[3] * d->orientation[3]);
  // A quaternion of length zero cannot be normalized and becomes the identity 0, 0, 0, 1, which
  // leaves the eye offset along X.
  for (u32 i = 0; i < 4; i++) q[i] = n > 0.0f ? d->orientation[i] / n : (i == 3 ? 1.0f : 0.0f);
  u32 count = xr->frame.view_count < 2 ? xr->frame.view_count : 2;
  for (u32 v = 0; v < count; v++) {
    XrView* view = &xr->frame.views[v];
    f32 s = count == 1 ? 0.0f : (v == 0 ? -0.5f : 0.5f);
    f32 offset[3] = {s * e, 0.0f, 0.0f}, turned[3];
    xr_quat_rotate(q, offset, turned);
    for (u32 i = 0; i < 3; i++) view->position[i] = d->position[i] + turned[i];
    memcpy(view->orientation, d->orientation, sizeof view->orientation);
    // A given field of view replaces the located one. Without one, located angles are kept while
    // the views are valid, and otherwise the default of 45 degrees to each side applies.
    if (fov_given) memcpy(view->fov, d->fov, sizeof view->fov);
    else if (!xr->frame.views_valid) memcpy(view->fov, k_default_fov, sizeof view->fov);
  }
  xr->frame.views_valid = 1;
}

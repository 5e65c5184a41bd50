// The desktop simulator: a headset of two 1680 x 1760 eyes rendered with multiview, flown with
// the keyboard and mouse, with a Touch controller on the right hand at the cursor.
#include <initializer_list>
#include <math.h>
#include <string.h>

#include "base/os_clock.h"
#include "engine/xr/xr_internal.h"
#include "lib/log.h"
#include "lib/scalar.h"

// Plays the part of an XR runtime on the desktop by driving the shared XrContext. Polls move the
// session one state at a time and reopen it after a simulated loss; several events just set a flag
// that a later poll acts on. Input gathered between frames is applied when a frame is waited for:
// first the head moves, then the eyes follow from the head, then the right hand follows from the
// left eye. Create the context first and the session second, then pair each frame wait with a
// frame end.
static u64 sim_clock_default() { return os_now_ns(); }
// Another clock can be put here. It has to return nanoseconds; one that stands still or goes back
// gives a frame delta of 0.
u64 (*g_xr_sim_clock)() = sim_clock_default;

#define SIM_EYE_WIDTH 1680u
#define SIM_EYE_HEIGHT 1760u

b32 xr_sim_create(XrContext* xr) {
  xr->view_count = 2;
  strcpy(xr->system_name, "qn simulator");
  xr->eye_width = SIM_EYE_WIDTH;
  xr->eye_height = SIM_EYE_HEIGHT;
  xr->origin_kind = xr->desc.origin == 2 ? 5 : 1;
  // Just w is written, so the context has to come in zeroed for this to be the identity rotation.
  xr->sim.head_q[3] = 1.0f;
  xr->sim.head_p[1] = 1.6f;
  xr->sim.hand_distance = 0.5f;
  xr->profiles_accepted = 1;
  for (u32 h = 0; h < 2; h++) {
    xr->hands[h] = XrHandState{};
    // -1 means no profile. 0 would not do, as it is the row of khr/simple_controller.
    xr->hands[h].profile_row = -1;
  }
  QN_LOG_INFO("xr", "xr: simulator, % x % per eye (Shift+WASD/QE move, right mouse looks, the cursor is the right hand)",
              SIM_EYE_WIDTH, SIM_EYE_HEIGHT);
  return 1;
}

static b32 sim_view_target_create(XrContext* xr) {
  if (!g_xr_gpu) {
    QN_LOG_ERROR("xr", "xr: the simulator's view target could not be created");
    return 0;
  }
  u32 views = g_xr_gpu->max_view_count();
  if (views < 2) {
    QN_LOG_ERROR("xr", "xr: the simulator renders both eyes with multiview; this device has % view(s)", views);
    return 0;
  }
  xr->sim.view_target = g_xr_gpu->make_target("xr_sim_view", SIM_EYE_WIDTH, SIM_EYE_HEIGHT, 2, 1);
  // A handle whose upper 32 bits are zero counts as no target; xr_sim_session_destroy applies the
  // same test.
  if ((xr->sim.view_target >> 32) == 0) {
    QN_LOG_ERROR("xr", "xr: the simulator's view target could not be created");
    return 0;
  }
  // Quads keep in_use across a session loss while their targets are destroyed, so they get new
  // ones here.
  for (u32 i = 0; i < XR_QUAD_COUNT; i++) {
    XrQuadSlot* q = &xr->quads[i];
    if (q->in_use) q->target = g_xr_gpu->make_target("xr_sim_quad", q->width, q->height, 1, 0);
  }
  return 1;
}

// Returns 1 at once if a session is open. The view target comes first: if it fails, the session
// stays closed and a poll that waits after a loss tries again.
b32 xr_sim_session_create(XrContext* xr) {
  if (xr->sim.session) return 1;
  if (!xr->desc.headless && !sim_view_target_create(xr)) return 0;
  xr->exit_requested = xr->ended = 0;
  xr->sim.focus_lost = xr->sim.runtime_exit = xr->sim.profile_none = 0;
  xr->frame_phase = 0;
  // Zero marks that there is no earlier frame, so the time between two sessions does not become
  // one large head movement.
  xr->sim.last_frame_ns = 0;
  xr->sim.session = 1;
  xr->sim.headset_off = 0;
  xr->state = XR_STATE_IDLE;
  xr->running = 0;
  xr->refresh_rates[0] = 72.0f;
  xr->refresh_rates[1] = 90.0f;
  xr->refresh_rates[2] = 120.0f;
  xr->refresh_rate_count = 3;
  xr->refresh_rate = 72.0f;
  QN_LOG_INFO("xr", "xr: session created (simulator)");
  return 1;
}

// Does nothing without a session. exit_requested, ended and lost_waiting are left to the callers,
// which decide whether a new session follows.
void xr_sim_session_destroy(XrContext* xr) {
  if (!xr->sim.session) return;
  xr->refresh_rate_count = 0;
  xr->refresh_rate = 0.0f;
  if (!xr->desc.headless && g_xr_gpu) {
    // Frames in flight may still use the targets, so the GPU has to be idle before they are
    // destroyed.
    g_xr_gpu->wait_idle();
    if (xr->sim.view_target >> 32) g_xr_gpu->destroy_target(xr->sim.view_target);
    for (u32 i = 0; i < XR_QUAD_COUNT; i++) {
      XrQuadSlot* q = &xr->quads[i];
      if (q->target >> 32) g_xr_gpu->destroy_target(q->target);
      q->target = 0;
    }
  }
  xr->sim.view_target = 0;
  xr_sim_profile_set(xr, 0);
  xr->sim.session = 0;
  xr->view_acquired = 0;
  xr->state = XR_STATE_NONE;
  xr->running = 0;
  xr->frame_phase = 0;
}

void xr_sim_set_state(XrContext* xr, i32 state) {
  xr->state = state;
  QN_LOG_INFO("xr", "xr: session state %", xr_state_name(state));
}

// Makes at most one transition per call, so a new session needs four polls to go from IDLE through
// READY, SYNCHRONIZED and VISIBLE to FOCUSED.
void xr_sim_poll(XrContext* xr) {
  if (g_xr_instance_lost) return;
  if (!xr->sim.session) {
    // Cleared only on success, so a failed attempt is repeated on the next poll.
    if (xr->lost_waiting && xr_sim_session_create(xr)) xr->lost_waiting = 0;
    return;
  }
  // An exit from FOCUSED takes three polls: STOPPING, IDLE, then EXITING, where the session is
  // destroyed and the state ends as NONE. From IDLE or READY the first poll goes straight to
  // EXITING.
  if (xr->exit_requested || xr->sim.runtime_exit) {
    if (xr->state == XR_STATE_SYNCHRONIZED || xr->state == XR_STATE_VISIBLE || xr->state == XR_STATE_FOCUSED) {
      xr->running = 0;
      xr->frame_phase = 0;
      xr_sim_set_state(xr, XR_STATE_STOPPING);
    } else if (xr->state == XR_STATE_STOPPING) {
      xr_sim_set_state(xr, XR_STATE_IDLE);
    } else {
      xr_sim_set_state(xr, XR_STATE_EXITING);
      xr->ended = 1;
      xr_sim_session_destroy(xr);
    }
    return;
  }
  // Headset off outranks lost focus. The comparisons below need the state values to rise from
  // SYNCHRONIZED through VISIBLE to FOCUSED.
  i32 target = xr->sim.headset_off  ? XR_STATE_SYNCHRONIZED
               : xr->sim.focus_lost ? XR_STATE_VISIBLE
                                    : XR_STATE_FOCUSED;
  switch (xr->state) {
    case XR_STATE_IDLE:
      xr->running = 1;
      xr_sim_set_state(xr, XR_STATE_READY);
      break;
    case XR_STATE_READY: xr_sim_set_state(xr, XR_STATE_SYNCHRONIZED); break;
    case XR_STATE_SYNCHRONIZED:
      if (target >= XR_STATE_VISIBLE) xr_sim_set_state(xr, XR_STATE_VISIBLE);
      break;
    case XR_STATE_VISIBLE:
      if (target == XR_STATE_FOCUSED) xr_sim_set_state(xr, XR_STATE_FOCUSED);
      else if (target == XR_STATE_SYNCHRONIZED) xr_sim_set_state(xr, XR_STATE_SYNCHRONIZED);
      break;
    case XR_STATE_FOCUSED:
      // Goes down by way of VISIBLE even when the target is SYNCHRONIZED; the next poll takes the
      // second step.
      if (target < XR_STATE_FOCUSED) xr_sim_set_state(xr, XR_STATE_VISIBLE);
      break;
    default: break;
  }
  // Placed after the switch, so the controllers are bound in the same poll that reaches FOCUSED.
  // profile_none stops this from undoing a profile change to none.
  if (xr->state == XR_STATE_FOCUSED && xr->hands[0].profile_row < 0 && xr->hands[1].profile_row < 0 &&
      !xr->sim.profile_none)
    xr_sim_profile_set(xr, 1);
}

void xr_sim_profile_set(XrContext* xr, b32 on) {
  i32 row = on ? xr_profile_index("/interaction_profiles/oculus/touch_controller") : -1;
  for (u32 h = 0; h < 2; h++) {
    XrHandState* hand = &xr->hands[h];
    // Everything up to the masks is cleared; the profile fields are set below.
    memset(hand, 0, offsetof(XrHandState, available_buttons));
    hand->profile_kind = on ? 3 : 0;
    hand->profile_row = row;
    hand->available_buttons = hand->available_axes = 0;
    // The masks differ by hand: the Touch rows bind the menu button on the left alone.
    if (on) xr_profile_button_masks((u32)row, h, &hand->available_buttons, &hand->available_axes);
  }
}

// Height and pitch stay, as recentering moves over the floor and turns about the vertical axis.
// The next frame state reports the flag once.
void xr_sim_recenter(XrContext* xr) {
  xr->sim.head_p[0] = 0.0f;
  xr->sim.head_p[2] = 0.0f;
  xr->sim.yaw = 0.0f;
  xr_yaw_pitch_quat(0.0f, xr->sim.pitch, xr->sim.head_q);
  xr->recentered = 1;
}

static void sim_loss(XrContext* xr) {
  QN_LOG_WARN("xr", "xr: session lost (simulator); recreating it on the next poll");
  xr_sim_session_destroy(xr);
  // A session that is already being left is not reopened.
  if (!xr->exit_requested) xr->lost_waiting = 1;
}

// Returns 1 if the event was taken. Instance loss is tested before the session check because it
// also counts with no session open.
b32 xr_sim_event(XrContext* xr, u32 event) {
  if (g_xr_instance_lost) return 0;
  if (event == XR_EVENT_INSTANCE_LOSS) {
    QN_LOG_WARN("xr", "xr: instance loss pending (simulator); tearing XR down");
    g_xr_instance_lost = 1;
    xr->lost_waiting = 0;
    xr_sim_session_destroy(xr);
    return 1;
  }
  if (!xr->sim.session) return 0;
  switch (event) {
    case XR_EVENT_HEADSET_OFF: xr->sim.headset_off = 1; break;
    case XR_EVENT_HEADSET_ON: xr->sim.headset_off = 0; break;
    case XR_EVENT_FOCUS_LOST: xr->sim.focus_lost = 1; break;
    case XR_EVENT_FOCUS_GAINED: xr->sim.focus_lost = 0; break;
    case XR_EVENT_RUNTIME_RECENTER:
      xr_sim_recenter(xr);
      QN_LOG_INFO("xr", "xr: the runtime recentered the origin (simulator)");
      break;
    case XR_EVENT_PROFILE_CHANGED: {
      // Toggles on the right hand's state: a bound profile is removed, a missing one is bound
      // again.
      b32 none = xr->hands[1].profile_row >= 0;
      xr->sim.profile_none = none;
      xr_sim_profile_set(xr, !none);
      QN_LOG_INFO("xr", "xr: interaction profile changed (simulator): %", none ? "none" : "touch controllers");
      break;
    }
    case XR_EVENT_LOSS_PENDING: sim_loss(xr); break;
    case XR_EVENT_RUNTIME_EXIT:
      xr->sim.runtime_exit = 1;
      xr->lost_waiting = 0;
      break;
    default: return 0;
  }
  return 1;
}

// Movement is a rate, so the last call before a frame wins. Look and scroll are changes and add up
// until xr_sim_wait_frame uses them.
void xr_sim_input(XrContext* xr, const XrSimInput* in) {
  if (!xr || !in || !xr->desc.simulator) return;
  xr->sim.move[0] = in->move_x;
  xr->sim.move[1] = in->move_y;
  xr->sim.move[2] = in->move_z;
  xr->sim.yaw_change += in->look_yaw;
  xr->sim.pitch_change += in->look_pitch;
  xr->sim.cursor[0] = in->pointer_x;
  xr->sim.cursor[1] = in->pointer_y;
  xr->sim.cursor_valid = in->pointer_in_view;
  xr->sim.trigger = in->trigger;
  xr->sim.squeeze = in->grip;
  xr->sim.distance_change += in->scroll;
}

static void sim_eyes(XrContext* xr) {
  // Radians in the order left, right, up, down. The left eye sees 54 degrees outward and 40
  // inward, and the right eye mirrors it.
  static const f32 k_fov[2][4] = {{-0.942478f, 0.698132f, 0.872665f, -0.855211f},
                                  {-0.698132f, 0.942478f, 0.872665f, -0.855211f}};
  for (u32 v = 0; v < 2; v++) {
    XrView* view = &xr->frame.views[v];
    // The eyes sit 64 mm apart along the head's own x axis, so the offset has to be turned with
    // the head.
    f32 offset[3] = {v == 0 ? -0.032f : 0.032f, 0.0f, 0.0f}, turned[3];
    xr_quat_rotate(xr->sim.head_q, offset, turned);
    memcpy(view->orientation, xr->sim.head_q, sizeof view->orientation);
    for (u32 i = 0; i < 3; i++) view->position[i] = xr->sim.head_p[i] + turned[i];
    memcpy(view->fov, k_fov[v], sizeof view->fov);
  }
  xr->frame.views_valid = 1;
  if (xr->debug_pose_on) xr_debug_pose_apply(xr);
}

// The orientation whose -Z is the direction and whose +Y is as close to up as possible.
static void look_rotation(const f32 dir[3], const f32 up_hint[3], f32 q[4]) {
  // Builds the axes as x = up cross z and y = z cross x. Direction (0, 0, -1) with up (0, 1, 0)
  // gives the unit axes, a trace of 3, s = 4 and w = 1, the identity.
  f32 z[3] = {-dir[0], -dir[1], -dir[2]};
  f32 x[3] = {up_hint[1] * z[2] - up_hint[2] * z[1], up_hint[2] * z[0] - up_hint[0] * z[2],
              up_hint[0] * z[1] - up_hint[1] * z[0]};
  f32 n = sqrtf(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  // The direction is parallel to up, so the cross product has no usable length to divide by.
  if (n < 1e-6f) {
    x[0] = 1.0f;
    x[1] = x[2] = 0.0f;
  } else {
    for (u32 i = 0; i < 3; i++) x[i] /= n;
  }
  f32 y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  // Rotation matrix columns x, y, z to a quaternion.
  f32 m00 = x[0], m11 = y[1], m22 = z[2], trace = m00 + m11 + m22;
  // The branches pick the largest quaternion part, so that s, four times that part, is never close
  // to zero as a divisor.
  if (trace > 0.0f) {
    f32 s = sqrtf(trace + 1.0f) * 2.0f;
    q[3] = 0.25f * s;
    q[0] = (y[2] - z[1]) / s;
    q[1] = (z[0] - x[2]) / s;
    q[2] = (x[1] - y[0]) / s;
  } else if (m00 > m11 && m00 > m22) {
    f32 s = sqrtf(1.0f + m00 - m11 - m22) * 2.0f;
    q[3] = (y[2] - z[1]) / s;
    q[0] = 0.25f * s;
    q[1] = (y[0] + x[1]) / s;
    q[2] = (z[0] + x[2]) / s;
  } else if (m11 > m22) {
    f32 s = sqrtf(1.0f + m11 - m00 - m22) * 2.0f;
    q[3] = (z[0] - x[2]) / s;
    q[0] = (y[0] + x[1]) / s;
    q[1] = 0.25f * s;
    q[2] = (z[1] + y[2]) / s;
  } else {
    f32 s = sqrtf(1.0f + m22 - m00 - m11) * 2.0f;
    q[3] = (x[1] - y[0]) / s;
    q[0] = (z[0] + x[2]) / s;
    q[1] = (z[1] + y[2]) / s;
    q[2] = 0.25f * s;
  }
}

static void sim_hands(XrContext* xr) {
  // Done before the focus check, so scrolling also counts while the session is not focused.
  xr->sim.hand_distance = clampf(xr->sim.hand_distance + xr->sim.distance_change, 0.15f, 3.0f);
  if (xr->state != XR_STATE_FOCUSED) {
    for (u32 h = 0; h < 2; h++) {
      XrHandState* hand = &xr->hands[h];
      // Buttons held when focus goes are reported as released for one frame; on the next frame
      // held is 0.
      u32 held = hand->buttons;
      hand->grip_valid = hand->aim_valid = 0;
      hand->trigger = hand->squeeze = 0.0f;
      hand->thumbstick[0] = hand->thumbstick[1] = hand->trackpad[0] = hand->trackpad[1] = 0.0f;
      hand->buttons = hand->pressed = 0;
      hand->released = held;
    }
    return;
  }
  XrHandState* right = &xr->hands[1];
  if (right->profile_row >= 0 && xr->sim.cursor_valid && xr->frame.views_valid) {
    const XrView* eye = &xr->frame.views[0];
    f32 l = tanf(eye->fov[0]), r = tanf(eye->fov[1]), u = tanf(eye->fov[2]), d = tanf(eye->fov[3]);
    // The cursor runs from -1 to 1 with y up. The blend is between tangents, since a flat image is
    // linear in them: cursor (0, 0) gives about (-0.27, 0.02, -1), off the axis because the view
    // is lopsided.
    f32 local[3] = {l + (r - l) * (xr->sim.cursor[0] + 1.0f) * 0.5f, d + (u - d) * (xr->sim.cursor[1] + 1.0f) * 0.5f,
                    -1.0f};
    f32 dir[3];
    xr_quat_rotate(eye->orientation, local, dir);
    f32 n = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (u32 i = 0; i < 3; i++) dir[i] /= n;
    f32 up_local[3] = {0.0f, 1.0f, 0.0f}, up[3], q[4];
    xr_quat_rotate(eye->orientation, up_local, up);
    look_rotation(dir, up, q);
    for (f32* pose : {right->grip_pose, right->aim_pose}) {
      memcpy(pose, q, sizeof q);
      // A pose is a quaternion in 0 to 3 and a position in 4 to 6.
      for (u32 i = 0; i < 3; i++) pose[4 + i] = eye->position[i] + dir[i] * xr->sim.hand_distance;
    }
    right->grip_valid = right->aim_valid = 1;
  }
  XrHandState* left = &xr->hands[0];
  // The left hand has no simulated input, so its buttons come from the forced bits.
  xr_buttons_apply(left, 0, left->buttons, xr->forced_down[0], xr->forced_up[0]);
  // Read before xr_buttons_apply overwrites it; both the hysteresis and the edges need last
  // frame's buttons.
  u32 previous = right->buttons;
  right->trigger = clampf(xr->sim.trigger, 0.0f, 1.0f);
  right->squeeze = clampf(xr->sim.squeeze, 0.0f, 1.0f);
  u32 bits = 0;
  if (xr_analog_pressed(0, right->trigger, (previous & XR_BUTTON_TRIGGER) != 0)) bits |= XR_BUTTON_TRIGGER;
  if (xr_analog_pressed(0, right->squeeze, (previous & XR_BUTTON_SQUEEZE) != 0)) bits |= XR_BUTTON_SQUEEZE;
  // The mask applies to simulated bits only; forced bits are added afterwards and work without a
  // profile.
  xr_buttons_apply(right, bits & right->available_buttons, previous, xr->forced_down[1], xr->forced_up[1]);
}

b32 xr_sim_wait_frame(XrContext* xr, XrFrameState* out) {
  u64 now = g_xr_sim_clock();
  f32 dt = xr->sim.last_frame_ns && now > xr->sim.last_frame_ns ? (f32)((f64)(now - xr->sim.last_frame_ns) * 1e-9) : 0.0f;
  xr->sim.last_frame_ns = now;
  XrFrameState* f = &xr->frame;
  *f = XrFrameState{};
  f->predicted_display_time = (i64)now;
  // At 72 Hz this is 13888888 ns.
  f->predicted_display_period = xr->refresh_rate > 0.0f ? (i64)(1000000000.0 / (f64)xr->refresh_rate) : 0;
  f->frame_delta = dt;
  f->should_render = xr->state == XR_STATE_VISIBLE || xr->state == XR_STATE_FOCUSED;
  f->view_count = 2;
  f->recentered = (u32)xr->recentered;
  xr->recentered = 0;

  xr->sim.yaw += xr->sim.yaw_change;
  // Stays short of straight up or down, at about 86 degrees.
  xr->sim.pitch = clampf(xr->sim.pitch + xr->sim.pitch_change, -1.5f, 1.5f);
  xr_yaw_pitch_quat(xr->sim.yaw, xr->sim.pitch, xr->sim.head_q);
  f32 cy = cosf(xr->sim.yaw), sy = sinf(xr->sim.yaw);
  f32 mx = xr->sim.move[0], my = xr->sim.move[1], mz = xr->sim.move[2];
  // Uses yaw without pitch, so looking up does not lift the head. At yaw 0, a move of z = -1 goes
  // along -z; at a quarter turn it goes along -x.
  xr->sim.head_p[0] += dt * (mx * cy + mz * sy);
  xr->sim.head_p[1] += dt * my;
  xr->sim.head_p[2] += dt * (mz * cy - mx * sy);
  sim_eyes(xr);
  sim_hands(xr);
  // Cleared after sim_hands, which still reads distance_change.
  xr->sim.yaw_change = xr->sim.pitch_change = xr->sim.distance_change = 0.0f;
  xr->last_display_time = f->predicted_display_time;
  xr->frame_phase = 1;
  if (out) *out = *f;
  return 1;
}

void xr_sim_end_frame(XrContext* xr) {
  xr->frame_phase = 0;
  xr->view_acquired = 0;
  for (u32 i = 0; i < XR_QUAD_COUNT; i++) {
    XrQuadSlot* q = &xr->quads[i];
    // A quad has to be submitted again for each frame to stay shown, and it must have been
    // rendered at least once.
    q->shown = q->in_use && q->submitted_this_frame && q->rendered_once;
    q->submitted_this_frame = 0;
    q->acquired_this_frame = 0;
  }
}

// Input snapshot folding, deadzones, pointer capture, recording header, raw producers and the
// set-1 scan code table.
#include "engine/core/input.h"
#include "lib/bytes.h"

#include <math.h>
#include <string.h>

#include "lib/thread_context.h"
#include "os/os.h"

// Collects raw input in one process-wide snapshot and folds a snapshot into held buttons, touches,
// pads and sums that describe a single frame. The push functions append events to the snapshot;
// input_apply_events then ends the previous frame's edges, replays the events in order, compares
// the pads with their last state and lets a touch stand in for the left mouse button. A released
// button stays down until the next fold, and much of the logic relies on that. Scan code
// translation, the stick deadzone, pointer capture and the recording header check stand beside
// this path and keep no input state in the snapshot.
static QnInputSnapshot g_raw_input;

QnInputSnapshot* qn_raw_input() { return &g_raw_input; }

static b32 is_key_event(const QnInputEvent* event) {
  return event->kind == QN_INPUT_KEY_DOWN || event->kind == QN_INPUT_KEY_UP;
}

// Returns 1 when the event was stored and 0 when it was dropped. The qn_push functions ignore the
// result, so an event dropped there leaves no trace.
b32 input_push_event(QnInputSnapshot* snapshot, const QnInputEvent* event) {
  if (snapshot->event_count >= QN_INPUT_MAX_EVENTS) {
    // A full snapshot (a slow frame) still takes key edges: the oldest character, scroll, text
    // or delta event makes room, so a tap is never lost to typing or scrolling.
    if (!is_key_event(event)) return 0;
    u32 victim = QN_INPUT_MAX_EVENTS;
    for (u32 i = 0; i < QN_INPUT_MAX_EVENTS && victim == QN_INPUT_MAX_EVENTS; i++) {
      i32 kind = snapshot->events[i].kind;
      // Touch events are not evicted either, because losing a begin or an end would leave the
      // touch state out of step with the finger.
      if (!is_key_event(&snapshot->events[i]) && kind != QN_INPUT_TOUCH_BEGIN && kind != QN_INPUT_TOUCH_END &&
          kind != QN_INPUT_TOUCH_MOVE)
        victim = i;
    }
    // With 20 key and touch events queued there is nothing to evict, so even a key edge is
    // refused.
    if (victim == QN_INPUT_MAX_EVENTS) return 0;
    // Closes the gap so the remaining events keep their arrival order. With victim 5, the 14
    // events at 6..19 move down one, the count drops to 19 and the new event lands in slot 19.
    memmove(&snapshot->events[victim], &snapshot->events[victim + 1],
            (QN_INPUT_MAX_EVENTS - 1 - victim) * sizeof(QnInputEvent));
    snapshot->event_count--;
  }
  snapshot->events[snapshot->event_count++] = *event;
  return 1;
}

void qn_push_key_event(i32 key, b32 down) {
  // Scan codes without a key translate to QN_KEY_NONE, so callers can pass the result of
  // qn_scan_to_key on without testing it.
  if (key == QN_KEY_NONE) return;
  QnInputEvent event = {};
  event.kind = down ? QN_INPUT_KEY_DOWN : QN_INPUT_KEY_UP;
  event.key = key;
  input_push_event(&g_raw_input, &event);
}

void qn_push_char_event(u32 codepoint) {
  QnInputEvent event = {};
  event.kind = QN_INPUT_CHAR;
  event.codepoint = codepoint;
  input_push_event(&g_raw_input, &event);
}

void qn_push_scroll_event(f32 dx, f32 dy) {
  QnInputEvent event = {};
  event.kind = QN_INPUT_SCROLL;
  event.scroll.dx = dx;
  event.scroll.dy = dy;
  // A scale of 0 marks the deltas as line steps; apply_event would treat a positive scale as
  // pixels per line.
  event.scroll.scale = 0.0f;
  input_push_event(&g_raw_input, &event);
}

// --- scan codes ---------------------------------------------------------------------------

u32 qn_scan_translate(u32 scan_code, b32 extended) {
  // Plain codes 0..88 keep their value and 0 stands for no key. Extended keys reuse plain code
  // numbers, so they move to 96..111: 0x48 with the prefix becomes 103, which the table maps to
  // the up arrow, while plain 0x48 stays 72 and has no key.
  if (!extended) return scan_code < 89 ? scan_code : 0;
  switch (scan_code) {
    case 0x1C: return 96;
    case 0x1D: return 97;
    case 0x38: return 100;
    case 0x47: return 102;
    case 0x48: return 103;
    case 0x49: return 104;
    case 0x4B: return 105;
    case 0x4D: return 106;
    case 0x4F: return 107;
    case 0x50: return 108;
    case 0x51: return 109;
    case 0x52: return 110;
    case 0x53: return 111;
    default: return 0;
  }
}

// Translated codes 0..111 to QnKey; 85 where no key is defined.
static const u8 kScanToKey[112] = {
    // 0x00-0x0F: -, escape, 1..9, 0, minus, equals, backspace, tab
    85, QN_KEY_ESCAPE, QN_KEY_1, QN_KEY_2, QN_KEY_3, QN_KEY_4, QN_KEY_5, QN_KEY_6, QN_KEY_7, QN_KEY_8,
    QN_KEY_9, QN_KEY_0, QN_KEY_MINUS, QN_KEY_EQUALS, QN_KEY_BACKSPACE, QN_KEY_TAB,
    // 0x10-0x1F: Q W E R T Y U I O P [ ] enter lctrl A S
    QN_KEY_Q, QN_KEY_W, QN_KEY_E, QN_KEY_R, QN_KEY_T, QN_KEY_Y, QN_KEY_U, QN_KEY_I, QN_KEY_O, QN_KEY_P,
    QN_KEY_LEFT_BRACKET, QN_KEY_RIGHT_BRACKET, QN_KEY_ENTER, QN_KEY_LEFT_CONTROL, QN_KEY_A, QN_KEY_S,
    // 0x20-0x2F: D F G H J K L ; ' ` lshift \ Z X C V
    QN_KEY_D, QN_KEY_F, QN_KEY_G, QN_KEY_H, QN_KEY_J, QN_KEY_K, QN_KEY_L, QN_KEY_SEMICOLON,
    QN_KEY_APOSTROPHE, QN_KEY_GRAVE, QN_KEY_LEFT_SHIFT, QN_KEY_BACKSLASH, QN_KEY_Z, QN_KEY_X, QN_KEY_C,
    QN_KEY_V,
    // 0x30-0x3F: B N M , . / rshift (kp*) lalt space (caps) F1 F2 F3 F4 F5
    QN_KEY_B, QN_KEY_N, QN_KEY_M, QN_KEY_COMMA, QN_KEY_PERIOD, QN_KEY_SLASH, QN_KEY_RIGHT_SHIFT, 85,
    QN_KEY_LEFT_ALT, QN_KEY_SPACE, 85, QN_KEY_F1, QN_KEY_F2, QN_KEY_F3, QN_KEY_F4, QN_KEY_F5,
    // 0x40-0x4F: F6..F10, then the keypad and locks
    QN_KEY_F6, QN_KEY_F7, QN_KEY_F8, QN_KEY_F9, QN_KEY_F10, 85, 85, 85, 85, 85, 85, 85, 85, 85, 85, 85,
    // 0x50-0x5F: keypad, F11 (0x57), F12 (0x58), unused
    85, 85, 85, 85, 85, 85, 85, QN_KEY_F11, QN_KEY_F12, 85, 85, 85, 85, 85, 85, 85,
    // 0x60-0x6F: the E0 keys as translated
    QN_KEY_ENTER, QN_KEY_RIGHT_CONTROL, 85, 85, QN_KEY_RIGHT_ALT, 85, QN_KEY_HOME, QN_KEY_UP,
    QN_KEY_PAGE_UP, QN_KEY_LEFT, QN_KEY_RIGHT, QN_KEY_END, QN_KEY_DOWN, QN_KEY_PAGE_DOWN, QN_KEY_INSERT,
    QN_KEY_DELETE,
};

QnKey qn_scan_to_key(u32 translated) {
  // The two ranges keep the index inside the 112 entries and send 0, the gap 89..95 and anything
  // above 111 to QN_KEY_NONE.
  if ((translated >= 1 && translated <= 88) || (translated >= 96 && translated <= 111)) {
    return (QnKey)kScanToKey[translated];
  }
  return QN_KEY_NONE;
}

// --- folding snapshots into the state ------------------------------------------------------

static void set_device(QnInputState* state, u32 device) {
  // The flag is only raised here; input_apply_events lowers it once per frame. It therefore stays
  // set even if a later event of the same frame switches back to the first device.
  if (state->last_device != device) state->last_device_changed = 1;
  state->last_device = device;
}

static void clear_button_edges(QnButtonState* button) {
  // The down flag falls one frame after the release. During the release frame both down and
  // released are set, so a tap that starts and ends within one frame is still seen as down,
  // pressed and released.
  if (button->released) button->down = 0;
  button->pressed = 0;
  button->released = 0;
}

static QnTouch* find_active_touch(QnInputState* state, u32 id) {
  for (u32 i = 0; i < QN_INPUT_MAX_TOUCHES; i++) {
    // An ended touch still counts as active until the next fold, so it can be found during the
    // frame in which it ends. The id alone is not enough, since inactive slots keep their old id.
    if (state->touches[i].active && state->touches[i].id == id) return &state->touches[i];
  }
  return nullptr;
}

static void touch_move(QnTouch* touch, f32 x, f32 y, f32 now) {
  touch->prev_x = touch->x;
  touch->prev_y = touch->y;
  touch->last_time = now;
  touch->x = x;
  touch->y = y;
}

static void apply_event(QnInputState* state, const QnInputEvent* event, f32 now) {
  switch (event->kind) {
    case QN_INPUT_KEY_DOWN:
    case QN_INPUT_KEY_UP: {
      i32 key = event->key;
      // QN_KEY_NONE equals QN_KEY_COUNT, so it is rejected here as well, before it could index
      // past the key array or change the last device.
      if (key < 0 || key >= (i32)QN_KEY_COUNT) return;
      QnButtonState* button = &state->keys[key];
      if (event->kind == QN_INPUT_KEY_DOWN) {
        // A slow frame can hold a press and a later repeat, or a release and a new press: the
        // press of the frame stands, and a press after a release keeps the key held.
        if (!button->down || button->released) {
          button->pressed = 1;
          button->released = 0;
        }
        button->down = 1;
      } else {
        // An up event for a key that is not down gives no edge. The down flag is left set on
        // purpose for clear_button_edges to lower.
        button->released = button->down;
      }
      set_device(state, QN_DEVICE_KEYBOARD_MOUSE);
    } break;
    case QN_INPUT_TOUCH_BEGIN: {
      QnTouch* free_touch = nullptr;
      for (u32 i = 0; i < QN_INPUT_MAX_TOUCHES; i++) {
        // A slot whose touch ended this frame is still active and is not reused until the next
        // fold, so its end remains visible to readers.
        if (!state->touches[i].active) {
          free_touch = &state->touches[i];
          break;
        }
      }
      // The fifth concurrent touch is dropped. Its later move and end events find no active touch
      // and then change nothing but the last device.
      if (!free_touch) {
        QN_LOG_INFO("engine", "too many concurrent touches, max %. skipping touch id %", QN_INPUT_MAX_TOUCHES,
                    event->touch.id);
      } else {
        QnTouch* t = free_touch;
        t->id = event->touch.id;
        t->active = 1;
        t->began = 1;
        t->ended = 0;
        t->begin_time = now;
        t->last_time = now;
        t->begin_x = t->x = t->prev_x = event->touch.x;
        t->begin_y = t->y = t->prev_y = event->touch.y;
        t->excluded = 0;
      }
      set_device(state, QN_DEVICE_TOUCH);
    } break;
    case QN_INPUT_TOUCH_END:
    case QN_INPUT_TOUCH_MOVE: {
      QnTouch* t = find_active_touch(state, event->touch.id);
      if (t) {
        if (event->kind == QN_INPUT_TOUCH_END) t->ended = 1;
        touch_move(t, event->touch.x, event->touch.y, now);
      }
      set_device(state, QN_DEVICE_TOUCH);
    } break;
    case QN_INPUT_SCROLL: {
      f32 dx = event->scroll.dx;
      f32 dy = event->scroll.dy;
      f32 scale = event->scroll.scale;
      // Pixel deltas are summed as they came and then divided into lines. A dy of 30 with scale 10
      // adds 30 to precise_scroll_y and 3 to scroll_y; a line step of 3 adds 3 to line_scroll_y
      // and to scroll_y.
      if (scale > 0.0f) {
        state->precise_scroll_x += dx;
        state->precise_scroll_y += dy;
        dx /= scale;
        dy /= scale;
      } else {
        state->line_scroll_x += dx;
        state->line_scroll_y += dy;
      }
      state->scroll_x += dx;
      state->scroll_y += dy;
      set_device(state, QN_DEVICE_KEYBOARD_MOUSE);
    } break;
    case QN_INPUT_CHAR:
      if (state->char_count < QN_INPUT_MAX_CHARS) {
        state->chars[state->char_count++] = event->codepoint;
      } else {
        QN_LOG_WARN("engine", "Character buffer overflow, max %. Skipping char with codepoint %",
                    QN_INPUT_MAX_CHARS, event->codepoint);
      }
      break;
    case QN_INPUT_TEXT:
      if (event->text.text) {
        // At most 1023 bytes are taken, which leaves room for the terminator. A later text event
        // in the same frame replaces this one, and the text stays readable in later frames
        // although text_arrived is cleared.
        size_t n = strnlen(event->text.text, QN_INPUT_TEXT_BYTES - 1);
        memcpy(state->text, event->text.text, n);
        state->text[n] = 0;
      } else {
        state->text[0] = 0;
      }
      state->text_value = event->text.value;
      state->text_arrived = 1;
      break;
    case QN_INPUT_DELTA:
      state->delta_sum += event->delta;
      set_device(state, QN_DEVICE_KEYBOARD_MOUSE);
      break;
    default:
      break;
  }
}

// Pads arrive as levels, not events, so edges come from comparing each raw button with the stored
// one. This needs clear_button_edges to have run first: otherwise a button released last frame
// would still look held and a new press would be missed.
static void apply_pads(QnInputState* state, const QnInputSnapshot* snapshot) {
  for (u32 slot = 0; slot < QN_INPUT_MAX_PADS; slot++) {
    const QnGamepadState* raw = &snapshot->pads[slot];
    QnPadInput* pad = &state->pads[slot];
    u32 now_connected = raw->connected ? 1u : 0u;
    pad->connected_this_frame = now_connected && !pad->connected;
    pad->disconnected_this_frame = !now_connected && pad->connected;
    pad->connected = now_connected;
    b32 new_press = 0;
    for (u32 b = 0; b < QN_PAD_BUTTON_COUNT; b++) {
      QnButtonState* button = &pad->buttons[b];
      if (now_connected && (raw->buttons & (1u << b))) {
        if (!button->down) {
          button->down = 1;
          button->pressed = 1;
          new_press = 1;
        }
      } else if (button->down) {
        button->released = 1;
      }
    }
    if (now_connected) {
      pad->left_x = raw->left_x;
      pad->left_y = raw->left_y;
      pad->right_x = raw->right_x;
      pad->right_y = raw->right_y;
      pad->left_trigger = raw->left_trigger;
      pad->right_trigger = raw->right_trigger;
    } else {
      pad->left_x = pad->left_y = pad->right_x = pad->right_y = 0.0f;
      pad->left_trigger = pad->right_trigger = 0.0f;
    }
    f32 left_len = sqrtf(pad->left_x * pad->left_x + pad->left_y * pad->left_y);
    f32 right_len = sqrtf(pad->right_x * pad->right_x + pad->right_y * pad->right_y);
    // The length is tested, not each axis: a stick at (0.2, 0.2) has length 0.28 and counts as
    // use. When several pads are in use, the highest slot becomes last_pad.
    if (new_press || left_len > 0.25f || right_len > 0.25f) {
      set_device(state, QN_DEVICE_GAMEPAD);
      state->last_pad = slot;
    }
  }
}

static void apply_touch_mouse(QnInputState* state) {
  QnButtonState* left = &state->keys[QN_KEY_MOUSE_LEFT];
  if (state->touch_mouse_active) {
    QnTouch* t = find_active_touch(state, state->touch_mouse_id);
    // The touch that pressed the button keeps driving it until it ends, whatever other touches do.
    if (t && !t->excluded) {
      state->pointer_x = t->x;
      state->pointer_y = t->y;
      if (t->ended) {
        if (left->down) left->released = 1;
        state->touch_mouse_active = 0;
      }
      return;
    }
    // The driving touch is gone or was excluded meanwhile. The press is cancelled without a
    // release edge, so nothing reacts to it as a click, and the loop below may pick another touch.
    left->down = left->pressed = left->released = 0;
    state->touch_mouse_active = 0;
  }
  for (u32 i = 0; i < QN_INPUT_MAX_TOUCHES; i++) {
    QnTouch* t = &state->touches[i];
    if (!(t->active || t->ended) || t->excluded) continue;
    state->pointer_x = t->x;
    state->pointer_y = t->y;
    // Only a touch that began this frame can press, and only when the button is free. An older
    // touch just moves the pointer.
    if (t->began && !left->down) {
      left->pressed = 1;
      left->down = 1;
      // A touch that began and ended in one frame presses and releases at once, so there is
      // nothing to follow next frame.
      if (!t->ended) state->touch_mouse_active = 1;
      state->touch_mouse_id = t->id;
    }
    if (t->ended && left->down) left->released = 1;
    break;
  }
}

// Call once per frame with a state that persists between calls. The order of the steps matters:
// old edges go first, pads compare against the cleaned buttons, and the touch emulation comes last
// because it overrides the pointer position.
void input_apply_events(QnInputState* state, const QnInputSnapshot* snapshot, f32 now) {
  // Edges of the previous frame end here.
  for (u32 k = 0; k < QN_KEY_COUNT; k++) clear_button_edges(&state->keys[k]);
  for (u32 p = 0; p < QN_INPUT_MAX_PADS; p++) {
    for (u32 b = 0; b < QN_PAD_BUTTON_COUNT; b++) clear_button_edges(&state->pads[p].buttons[b]);
  }
  state->scroll_x = state->scroll_y = 0.0f;
  state->precise_scroll_x = state->precise_scroll_y = 0.0f;
  state->line_scroll_x = state->line_scroll_y = 0.0f;
  state->delta_sum = 0.0f;
  state->char_count = 0;
  state->text_arrived = 0;
  for (u32 i = 0; i < QN_INPUT_MAX_TOUCHES; i++) {
    QnTouch* t = &state->touches[i];
    if (!(t->active || t->ended)) continue;
    t->prev_x = t->x;
    t->prev_y = t->y;
    t->began = 0;
    if (t->ended) {
      t->active = 0;
      t->ended = 0;
    }
  }

  // Device kind from pointer motion.
  state->last_device_changed = 0;
  if (snapshot->pointer_dx != 0.0f || snapshot->pointer_dy != 0.0f) set_device(state, QN_DEVICE_KEYBOARD_MOUSE);

  // Events in arrival order.
  u32 count = snapshot->event_count < QN_INPUT_MAX_EVENTS ? snapshot->event_count : QN_INPUT_MAX_EVENTS;
  for (u32 i = 0; i < count; i++) apply_event(state, &snapshot->events[i], now);

  // Clear-all: held keys and touches count as released this frame.
  if (snapshot->clear_all) {
    // Runs after the events, so a key pressed in this same snapshot is released too.
    for (u32 k = 0; k < QN_KEY_COUNT; k++) {
      if (state->keys[k].down) state->keys[k].released = 1;
    }
    for (u32 i = 0; i < QN_INPUT_MAX_TOUCHES; i++) {
      if (state->touches[i].active) {
        state->touches[i].ended = 1;
        state->touches[i].began = 0;
      }
    }
  }

  // Pads.
  apply_pads(state, snapshot);

  // Pointer.
  state->pointer_x = snapshot->pointer_x;
  state->pointer_y = snapshot->pointer_y;
  state->pointer_dx = snapshot->pointer_dx;
  state->pointer_dy = snapshot->pointer_dy;

  // Touch as the left mouse button.
  apply_touch_mouse(state);
}

void input_stick_deadzone(f32 x, f32 y, f32 deadzone, f32* out_x, f32* out_y) {
  f32 length = sqrtf(x * x + y * y);
  // The first test also catches a zero length for any deadzone of 0 or more, and the second a zero
  // divisor below.
  if (length <= deadzone || deadzone >= 1.0f) {
    *out_x = 0.0f;
    *out_y = 0.0f;
    return;
  }
  // Output rises from 0 at the deadzone edge to 1 at full tilt while the direction is kept. With x
  // 0.6, y 0 and deadzone 0.2 the result is 0.4 / 0.8 = 0.5. A corner such as (1, 1) is longer
  // than 1 and is clamped to unit length.
  f32 scaled = (length - deadzone) / (1.0f - deadzone);
  if (scaled > 1.0f) scaled = 1.0f;
  f32 factor = scaled / length;
  *out_x = x * factor;
  *out_y = y * factor;
}

static const InputCursorControl* g_cursor;

// Keeps the pointer, not a copy, so the struct must outlive its use here. Null returns to the
// state without cursor control.
void input_set_cursor_control(const InputCursorControl* control) { g_cursor = control; }

static u32 cursor_captured() { return g_cursor ? g_cursor->is_captured() : 0u; }
static void cursor_set_captured(b32 on) {
  if (g_cursor) g_cursor->set_captured(on);
}

void input_pointer_capture_update(QnPointerCapture* capture, const QnInputState* state, b32 want_capture,
                                  b32 release) {
  QN_ASSERT(is_main_thread());
  if (want_capture && !cursor_captured() && state->keys[QN_KEY_MOUSE_LEFT].pressed) cursor_set_captured(1);
  // Comes after the capture test, so escape or release wins when both happen in one frame; the
  // cursor is then free again and no began edge appears.
  if ((state->keys[QN_KEY_ESCAPE].pressed || release) && cursor_captured()) cursor_set_captured(0);
  u32 before = capture->captured;
  // Asks the window again instead of assuming the request worked. A capture that was refused or
  // that ended elsewhere is reported as it really is.
  u32 now = cursor_captured() ? 1u : 0u;
  capture->captured = now;
  capture->began = now && !before;
  capture->ended = before && !now;
}

void input_captured_mouse_delta(const QnPointerCapture* capture, const QnInputState* state, f32* out_dx,
                                f32* out_dy) {
  // The frame in which capture begins yields zero, because its motion can include movement made
  // while the cursor was still free.
  if (capture->captured && !capture->began) {
    *out_dx = state->pointer_dx;
    *out_dy = state->pointer_dy;
  } else {
    *out_dx = 0.0f;
    *out_dy = 0.0f;
  }
}

u32 input_recording_lane_count(const char* path) {
  u8 header[QN_INPUT_RECORDING_HEADER_BYTES];
  u32 got = os_read_file_range(path, 0, QN_INPUT_RECORDING_HEADER_BYTES, header);
  // A file shorter than the header is not a recording.
  if (got != QN_INPUT_RECORDING_HEADER_BYTES) return 0;
  if (read_le32(header) != QN_INPUT_RECORDING_MAGIC) return 0;
  u32 version = read_le32(header + 4);
  // Versions 3 to 5 are accepted; the lane count is read from byte offset 20 in each of them.
  if (version < 3 || version > 5) return 0;
  return read_le32(header + 20);
}

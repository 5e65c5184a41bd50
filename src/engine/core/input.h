// Input: the raw per-frame snapshot that the window, the editor channel and the gamepad poll
// fill, and the state that folds snapshots into held keys with one-frame edges.
#pragma once

#include "base/base.h"

// Key codes by position on a US layout; QN_KEY_NONE means no key.
enum QnKey : i32 {
  QN_KEY_A = 0, QN_KEY_B, QN_KEY_C, QN_KEY_D, QN_KEY_E, QN_KEY_F, QN_KEY_G, QN_KEY_H, QN_KEY_I,
  QN_KEY_J, QN_KEY_K, QN_KEY_L, QN_KEY_M, QN_KEY_N, QN_KEY_O, QN_KEY_P, QN_KEY_Q, QN_KEY_R,
  QN_KEY_S, QN_KEY_T, QN_KEY_U, QN_KEY_V, QN_KEY_W, QN_KEY_X, QN_KEY_Y, QN_KEY_Z,
  QN_KEY_0 = 26, QN_KEY_1, QN_KEY_2, QN_KEY_3, QN_KEY_4, QN_KEY_5, QN_KEY_6, QN_KEY_7, QN_KEY_8,
  QN_KEY_9,
  QN_KEY_F1 = 36, QN_KEY_F2, QN_KEY_F3, QN_KEY_F4, QN_KEY_F5, QN_KEY_F6, QN_KEY_F7, QN_KEY_F8,
  QN_KEY_F9, QN_KEY_F10, QN_KEY_F11, QN_KEY_F12,
  QN_KEY_UP = 48, QN_KEY_DOWN, QN_KEY_LEFT, QN_KEY_RIGHT,
  QN_KEY_SPACE = 52, QN_KEY_ENTER, QN_KEY_ESCAPE, QN_KEY_TAB, QN_KEY_BACKSPACE, QN_KEY_DELETE,
  QN_KEY_INSERT, QN_KEY_HOME, QN_KEY_END, QN_KEY_PAGE_UP, QN_KEY_PAGE_DOWN,
  QN_KEY_LEFT_SHIFT = 63, QN_KEY_RIGHT_SHIFT, QN_KEY_LEFT_CONTROL, QN_KEY_RIGHT_CONTROL,
  QN_KEY_LEFT_ALT, QN_KEY_RIGHT_ALT,
  QN_KEY_MOUSE_LEFT = 69, QN_KEY_MOUSE_RIGHT, QN_KEY_MOUSE_MIDDLE,
  QN_KEY_LEFT_BRACKET = 72, QN_KEY_RIGHT_BRACKET, QN_KEY_GRAVE, QN_KEY_MINUS, QN_KEY_EQUALS,
  QN_KEY_SEMICOLON, QN_KEY_APOSTROPHE, QN_KEY_COMMA, QN_KEY_PERIOD, QN_KEY_SLASH, QN_KEY_BACKSLASH,
  QN_KEY_MOUSE_4 = 83, QN_KEY_MOUSE_5,
  QN_KEY_NONE = 85,
};
#define QN_KEY_COUNT 85u

// Event kinds of QnInputEvent.
enum QnInputEventKind : i32 {
  QN_INPUT_KEY_DOWN = 0,
  QN_INPUT_KEY_UP = 1,
  QN_INPUT_TOUCH_BEGIN = 2,
  QN_INPUT_TOUCH_END = 3,
  QN_INPUT_TOUCH_MOVE = 4,
  QN_INPUT_SCROLL = 5,
  QN_INPUT_CHAR = 6,
  QN_INPUT_TEXT = 7,
  QN_INPUT_DELTA = 8,
};

#define QN_INPUT_MAX_EVENTS 20u
#define QN_INPUT_MAX_PADS 4u
#define QN_INPUT_MAX_TOUCHES 4u
#define QN_INPUT_MAX_CHARS 16u
#define QN_INPUT_TEXT_BYTES 1024u
#define QN_PAD_BUTTON_COUNT 17u

// Gamepad button bits of QnGamepadState.buttons.
enum QnPadButton : u32 {
  QN_PAD_A = 0, QN_PAD_B, QN_PAD_X, QN_PAD_Y, QN_PAD_LEFT_SHOULDER, QN_PAD_RIGHT_SHOULDER,
  QN_PAD_LEFT_TRIGGER, QN_PAD_RIGHT_TRIGGER, QN_PAD_BACK, QN_PAD_START, QN_PAD_LEFT_STICK,
  QN_PAD_RIGHT_STICK, QN_PAD_DPAD_UP, QN_PAD_DPAD_DOWN, QN_PAD_DPAD_LEFT, QN_PAD_DPAD_RIGHT,
  QN_PAD_GUIDE,
};

// Last device kinds of QnInputState.last_device.
enum QnInputDevice : u32 {
  QN_DEVICE_NONE = 0,
  QN_DEVICE_KEYBOARD_MOUSE = 1,
  QN_DEVICE_TOUCH = 2,
  QN_DEVICE_GAMEPAD = 3,
};

struct QnInputTouchPayload {
  u32 id;
  f32 x, y;
};
struct QnInputScrollPayload {
  f32 dx, dy;
  f32 scale;  // pixels per line when above 0 (precise scrolling), 0 for line steps
};
struct QnInputTextPayload {
  const char* text;  // UTF-8, may be null
  f32 value;
};

// An i32 kind and a payload of four 32-bit words (a text pointer takes the first two).
// Consumers read only the words the kind uses.
struct QnInputEvent {
  i32 kind;
  union {
    i32 key;  // kinds 0 and 1: a QnKey
    QnInputTouchPayload touch;    // kinds 2, 3, 4
    QnInputScrollPayload scroll;  // kind 5
    u32 codepoint;                // kind 6
    QnInputTextPayload text;      // kind 7
    f32 delta;                    // kind 8
    u32 words[4];
  };
};
static_assert(sizeof(QnInputEvent) == 24, "input event layout");

struct QnGamepadState {
  u32 connected;
  u32 buttons;  // QnPadButton bits
  f32 left_x, left_y, right_x, right_y;  // -1..1, y up
  f32 left_trigger, right_trigger;       // 0..1
};

// The raw record the platform side writes during a frame.
struct QnInputSnapshot {
  f32 pointer_x, pointer_y;  // window units
  f32 pointer_dx, pointer_dy;  // accumulated this frame
  u32 clear_all;    // every held key and touch counts as released this frame
  u32 event_count;  // 0..20
  QnInputEvent events[QN_INPUT_MAX_EVENTS];  // arrival order
  QnGamepadState pads[QN_INPUT_MAX_PADS];
};

struct QnButtonState {
  u32 down;
  u32 pressed;   // went down this frame
  u32 released;  // went up this frame
};

struct QnTouch {
  u32 id;
  u32 active;
  u32 began;  // this frame
  u32 ended;  // this frame
  f32 begin_time;
  f32 begin_x, begin_y;
  f32 last_time;
  f32 x, y;
  f32 prev_x, prev_y;
  u32 excluded;  // never drives the touch-as-mouse emulation; cleared when the touch begins
};

struct QnPadInput {
  u32 connected;
  u32 connected_this_frame;
  u32 disconnected_this_frame;
  QnButtonState buttons[QN_PAD_BUTTON_COUNT];
  f32 left_x, left_y, right_x, right_y;
  f32 left_trigger, right_trigger;
};

// Owned by its user, zero-initialised once, updated once per frame.
struct QnInputState {
  f32 pointer_x, pointer_y;
  f32 pointer_dx, pointer_dy;
  f32 scroll_x, scroll_y;                // this frame, in lines
  f32 precise_scroll_x, precise_scroll_y;  // the part that came in pixels, before scaling
  f32 line_scroll_x, line_scroll_y;      // the part that came in line steps
  f32 delta_sum;                         // sum of kind-8 events this frame
  QnButtonState keys[QN_KEY_COUNT];
  QnTouch touches[QN_INPUT_MAX_TOUCHES];
  u32 chars[QN_INPUT_MAX_CHARS];
  u32 char_count;
  char text[QN_INPUT_TEXT_BYTES];
  f32 text_value;
  u32 text_arrived;
  u32 last_device;  // QnInputDevice
  u32 last_device_changed;
  u32 touch_mouse_active;
  u32 touch_mouse_id;
  QnPadInput pads[QN_INPUT_MAX_PADS];
  u32 last_pad;
};

struct QnPointerCapture {
  u32 captured;
  u32 began;  // this frame
  u32 ended;  // this frame
};

// Input recording files start with this header.
#define QN_INPUT_RECORDING_MAGIC 0x43455231u  // "1REC"
#define QN_INPUT_RECORDING_HEADER_BYTES 60u

// Folds one snapshot into the state; now is the app time in seconds.
void input_apply_events(QnInputState* state, const QnInputSnapshot* snapshot, f32 now);
// Radial deadzone rescaled to the remaining range.
void input_stick_deadzone(f32 x, f32 y, f32 deadzone, f32* out_x, f32* out_y);
// Main thread only.
void input_pointer_capture_update(QnPointerCapture* capture, const QnInputState* state, b32 want_capture,
                                  b32 release);
void input_captured_mouse_delta(const QnPointerCapture* capture, const QnInputState* state, f32* out_dx,
                                f32* out_dy);
// Lane count of an input recording, 0 when the file is not one.
u32 input_recording_lane_count(const char* path);

// The process-wide raw snapshot the producers below append to (main thread).
QnInputSnapshot* qn_raw_input();
// Raw producers: each appends only while the raw snapshot holds fewer than 20 events.
void qn_push_key_event(i32 key, b32 down);
void qn_push_char_event(u32 codepoint);
void qn_push_scroll_event(f32 dx, f32 dy);
// Same producers on a given snapshot (the raw one is qn_raw_input()).
b32 input_push_event(QnInputSnapshot* snapshot, const QnInputEvent* event);

// Set-1 scan code (with the E0 prefix as extended) -> translated code -> QnKey.
u32 qn_scan_translate(u32 scan_code, b32 extended);
QnKey qn_scan_to_key(u32 translated);

// Cursor capture lives with the window; the shell hands the pointer-capture controller its
// controls at start-up. Without them the cursor counts as free and cannot be captured.
struct InputCursorControl {
  u32 (*is_captured)();
  void (*set_captured)(b32 on);
};
void input_set_cursor_control(const InputCursorControl* control);

// Input snapshot folding, producers, scan code tables and the recording header.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <string>
#include <vector>

#include "engine/core/input.h"
#include "shell/linux_window.h"
#include "shell/qn_engine.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "support/qn_test_support.h"

namespace {

// The event starts zeroed, so the fields not set here hold no garbage. Any non-zero `down` makes a
// key-down.
QnInputEvent key_event(i32 key, b32 down) {
  QnInputEvent e = {};
  e.kind = down ? QN_INPUT_KEY_DOWN : QN_INPUT_KEY_UP;
  e.key = key;
  return e;
}

// The scale picks the unit: 0 means dx and dy already count lines, while a non-zero scale divides
// them, so dy 30 at scale 10 scrolls 3 lines.
QnInputEvent scroll_event(f32 dx, f32 dy, f32 scale) {
  QnInputEvent e = {};
  e.kind = QN_INPUT_SCROLL;
  e.scroll = {dx, dy, scale};
  return e;
}

// `kind` is stored unchecked, so pass one of the touch kinds. The id ties the begin, move and end
// of one finger together across frames.
QnInputEvent touch_event(i32 kind, u32 id, f32 x, f32 y) {
  QnInputEvent e = {};
  e.kind = kind;
  e.touch = {id, x, y};
  return e;
}

// One frame's snapshot built from a list of events.
struct Frame {
  // Starts with no events and every pad disconnected, so applying a Frame unplugs any pad the
  // state held unless the test fills in snap.pads.
  QnInputSnapshot snap = {};
  // Returns the frame so calls chain, and the chain order is the order in which the fold sees the
  // events. A refused push fails the test but does not stop it.
  Frame& add(const QnInputEvent& e) {
    EXPECT_TRUE(input_push_event(&snap, &e));
    return *this;
  }
};

// One state lives through all the frames of a test, because edges and held keys only show against
// the frame before. GoogleTest builds a new fixture for each test, so the state starts zeroed.
struct InputStateTest : ::testing::Test {
  QnInputState state = {};
  f32 now = 0.0f;
  // Time moves on before the fold, so the first frame runs at 0.016 and no two frames share a
  // time.
  void apply(const QnInputSnapshot& s) {
    now += 0.016f;
    input_apply_events(&state, &s, now);
  }
  // A frame without input is how the tests see one-frame edges expire and postponed releases take
  // effect.
  void apply_empty() { apply(QnInputSnapshot{}); }
  // The index is unchecked, so k must be a valid key code.
  const QnButtonState& key(i32 k) const { return state.keys[k]; }
};

// The shapes the input records keep, checked when this file compiles.
static_assert(sizeof(QnInputEvent) == 24, "an input event is 24 bytes");
// A text payload is a pointer and a float, 16 bytes with padding on a 64-bit target. Those and the
// 8 bytes in front make up the 24 bytes of an event.
static_assert(offsetof(QnInputEvent, key) == 8, "an event's payload starts at byte 8");
static_assert(offsetof(QnInputSnapshot, events) == 24, "a snapshot's events start at byte 24");
static_assert(sizeof(QnGamepadState) == 32, "a gamepad state is 32 bytes");

// A tap shorter than a frame must still be seen by code that only polls `down`. The release is
// therefore recorded at once, but `down` drops on the next apply.
TEST_F(InputStateTest, PressAndReleaseWithinOneFrame) {
  Frame f;
  f.add(key_event(QN_KEY_W, 1)).add(key_event(QN_KEY_W, 0));
  apply(f.snap);
  EXPECT_EQ(key(QN_KEY_W).down, 1u);
  EXPECT_EQ(key(QN_KEY_W).pressed, 1u);
  EXPECT_EQ(key(QN_KEY_W).released, 1u);
  EXPECT_EQ(state.last_device, (u32)QN_DEVICE_KEYBOARD_MOUSE);
  // The device went from none to keyboard and mouse, which is a change. The flag is an edge too
  // and clears on the next frame, though last_device itself stays.
  EXPECT_EQ(state.last_device_changed, 1u);
  apply_empty();
  EXPECT_EQ(key(QN_KEY_W).down, 0u);
  EXPECT_EQ(key(QN_KEY_W).pressed, 0u);
  EXPECT_EQ(key(QN_KEY_W).released, 0u);
  EXPECT_EQ(state.last_device_changed, 0u);
}

TEST_F(InputStateTest, HeldKeyEdgesLastOneFrame) {
  Frame down;
  down.add(key_event(QN_KEY_A, 1));
  apply(down.snap);
  EXPECT_EQ(key(QN_KEY_A).pressed, 1u);
  // A repeated key-down while held is no new press.
  apply(down.snap);
  EXPECT_EQ(key(QN_KEY_A).down, 1u);
  EXPECT_EQ(key(QN_KEY_A).pressed, 0u);
  Frame up;
  up.add(key_event(QN_KEY_A, 0));
  apply(up.snap);
  EXPECT_EQ(key(QN_KEY_A).down, 1u);  // stays down through the frame it went up
  EXPECT_EQ(key(QN_KEY_A).released, 1u);
  apply_empty();
  EXPECT_EQ(key(QN_KEY_A).down, 0u);
  // Key up of a key that is not down reports no release; out-of-range codes are ignored.
  Frame stray;
  // 85 and -1 lie just outside the key range 0..84, one at each end, where an unchecked index
  // would write past the key array.
  stray.add(key_event(QN_KEY_B, 0)).add(key_event(85, 1)).add(key_event(-1, 1));
  apply(stray.snap);
  EXPECT_EQ(key(QN_KEY_B).released, 0u);
}

TEST_F(InputStateTest, ClearAllReleasesHeldKeysAndTouches) {
  Frame f;
  f.add(key_event(QN_KEY_W, 1)).add(touch_event(QN_INPUT_TOUCH_BEGIN, 7, 10, 20));
  apply(f.snap);
  // This snapshot holds no events, so the releases checked below can only come from the clear_all
  // flag.
  QnInputSnapshot clear = {};
  clear.clear_all = 1;
  apply(clear);
  // A forced release follows the same path as a real key-up: `down` lasts through this frame and
  // drops on the next, so readers still get a released edge.
  EXPECT_EQ(key(QN_KEY_W).down, 1u);
  EXPECT_EQ(key(QN_KEY_W).released, 1u);
  EXPECT_EQ(state.touches[0].ended, 1u);
  EXPECT_EQ(state.touches[0].began, 0u);
  apply_empty();
  EXPECT_EQ(key(QN_KEY_W).down, 0u);
  EXPECT_EQ(state.touches[0].active, 0u);
}

TEST_F(InputStateTest, ScrollScaling) {
  // scroll_y is the total in lines. precise_y keeps the undivided amount of scaled events, and
  // line_y collects only events with scale 0, so each row fills one of the two.
  struct Case {
    f32 dx, dy, scale;
    f32 scroll_y, precise_y, line_y;
  } cases[] = {
      {0, 3, 0, 3, 0, 3},
      {0, 30, 10, 3, 30, 0},
      {0, -0.5f, 0, -0.5f, 0, -0.5f},
  };
  // The state carries over between rows, so the rows also check that sums restart each frame:
  // without that, the second row would read 6 instead of 3.
  for (const Case& c : cases) {
    Frame f;
    f.add(scroll_event(c.dx, c.dy, c.scale));
    apply(f.snap);
    EXPECT_FLOAT_EQ(state.scroll_y, c.scroll_y) << c.dy << " scale " << c.scale;
    EXPECT_FLOAT_EQ(state.precise_scroll_y, c.precise_y);
    EXPECT_FLOAT_EQ(state.line_scroll_y, c.line_y);
  }
  // Both kinds in one frame add up; the next frame starts from zero.
  Frame both;
  // The 3 lines plus 30 / 10 from the scaled event give 6. The x value comes from the first event
  // alone.
  both.add(scroll_event(1, 3, 0)).add(scroll_event(0, 30, 10));
  apply(both.snap);
  EXPECT_FLOAT_EQ(state.scroll_y, 6.0f);
  EXPECT_FLOAT_EQ(state.scroll_x, 1.0f);
  apply_empty();
  EXPECT_EQ(state.scroll_y, 0.0f);
  EXPECT_EQ(state.precise_scroll_y, 0.0f);
}

TEST(InputDeadzone, RadialTable) {
  struct Case {
    f32 x, y, dz, ex, ey;
  } cases[] = {
      {0.2f, 0, 0.25f, 0, 0},      {1, 0, 0.25f, 1, 0},       {0.625f, 0, 0.25f, 0.5f, 0},
      {0.25f, 0, 0.25f, 0, 0},     {2, 0, 0.25f, 1, 0},       {0.5f, 0.5f, 1.0f, 0, 0},
      {0, -0.625f, 0.25f, 0, -0.5f}, {0.6f, 0.8f, 0.0f, 0.6f, 0.8f},
  };
  for (const Case& c : cases) {
    // -9 lies outside any valid result, so an output that is left unwritten fails the check.
    f32 x = -9, y = -9;
    input_stick_deadzone(c.x, c.y, c.dz, &x, &y);
    EXPECT_NEAR(x, c.ex, 1e-6) << c.x << "," << c.y << " dz " << c.dz;
    EXPECT_NEAR(y, c.ey, 1e-6) << c.x << "," << c.y << " dz " << c.dz;
  }
}

TEST(InputProducers, TwentyFirstEventIsDropped) {
  // The producers append to one shared snapshot, so the test empties it before use and again at
  // the end to leave nothing for other tests.
  QnInputSnapshot* raw = qn_raw_input();
  *raw = {};
  // Keys 0 to 19 fill the queue. The push of key 20 finds only key events there and is dropped, so
  // the last entry stays 19.
  for (i32 i = 0; i < 21; i++) qn_push_key_event(i, 1);
  ASSERT_EQ(raw->event_count, 20u);
  EXPECT_EQ(raw->events[19].key, 19);
  // Characters and scrolls are dropped as well once the queue is full; they never push out a key
  // event.
  qn_push_char_event('x');
  qn_push_scroll_event(0, 1);
  EXPECT_EQ(raw->event_count, 20u);
  for (u32 i = 0; i < 20; i++) EXPECT_EQ(raw->events[i].kind, QN_INPUT_KEY_DOWN);

  *raw = {};
  qn_push_key_event(QN_KEY_NONE, 1);  // no key: nothing appended
  qn_push_key_event(QN_KEY_Q, 0);
  qn_push_char_event(0x20AC);
  qn_push_scroll_event(0.5f, -2);
  ASSERT_EQ(raw->event_count, 3u);
  EXPECT_EQ(raw->events[0].kind, QN_INPUT_KEY_UP);
  EXPECT_EQ(raw->events[0].key, QN_KEY_Q);
  EXPECT_EQ(raw->events[1].kind, QN_INPUT_CHAR);
  EXPECT_EQ(raw->events[1].codepoint, 0x20ACu);
  EXPECT_EQ(raw->events[2].kind, QN_INPUT_SCROLL);
  EXPECT_EQ(raw->events[2].scroll.dy, -2.0f);
  // The producer takes no scale and stores 0, so the fold counts its amounts as lines.
  EXPECT_EQ(raw->events[2].scroll.scale, 0.0f);
  *raw = {};
}

// A slow frame gathers many events: a press stands through the key's repeats, a release and a
// new press leave the key pressed and held, and a full snapshot still takes a tap.
TEST_F(InputStateTest, SlowFramesKeepEveryPress) {
  Frame repeats;
  // The first event sets the press, and the two repeats find the key already down. They must leave
  // `pressed` alone, or a slow frame would lose the press.
  repeats.add(key_event(QN_KEY_A, 1)).add(key_event(QN_KEY_A, 1)).add(key_event(QN_KEY_A, 1));
  apply(repeats.snap);
  EXPECT_EQ(key(QN_KEY_A).pressed, 1u) << "repeats after the press";

  Frame again;
  // The key is held from the frame before, so this is a release followed by a press. The second
  // event has to cancel the postponed drop of `down`, otherwise the key would read as up on the
  // next frame while still held.
  again.add(key_event(QN_KEY_A, 0)).add(key_event(QN_KEY_A, 1));
  apply(again.snap);
  EXPECT_EQ(key(QN_KEY_A).pressed, 1u) << "released and pressed again";
  apply_empty();
  EXPECT_EQ(key(QN_KEY_A).down, 1u) << "still held after the frame";
  EXPECT_EQ(key(QN_KEY_A).pressed, 0u);

  // Filled to the limit with the characters 'a' to 't', which key edges may displace.
  QnInputSnapshot full = {};
  for (u32 i = 0; i < QN_INPUT_MAX_EVENTS; i++) {
    QnInputEvent c = {};
    c.kind = QN_INPUT_CHAR;
    c.codepoint = 'a' + i;
    ASSERT_TRUE(input_push_event(&full, &c));
  }
  QnInputEvent scroll = scroll_event(0, 1, 0);
  EXPECT_FALSE(input_push_event(&full, &scroll)) << "only key edges displace events";
  QnInputEvent down = key_event(QN_KEY_SPACE, 1), up = key_event(QN_KEY_SPACE, 0);
  // Each key edge removes the oldest character and goes in at the end, so 'a' and 'b' are lost and
  // the count stays at 20.
  EXPECT_TRUE(input_push_event(&full, &down));
  EXPECT_TRUE(input_push_event(&full, &up));
  EXPECT_EQ(full.event_count, (u32)QN_INPUT_MAX_EVENTS);
  EXPECT_EQ(full.events[0].codepoint, (u32)'c') << "the oldest characters made room";
  apply(full);
  EXPECT_EQ(key(QN_KEY_SPACE).pressed, 1u);
  // 18 characters are left in the snapshot, but the state holds 16 per frame, so 'c' to 'r' arrive
  // and the last two are dropped.
  EXPECT_EQ(state.char_count, 16u);
  EXPECT_EQ(state.chars[0], (u32)'c');
}

// Key edges do not displace each other, since that would lose a press or a release. With no
// character to give way, the 21st push returns 0.
TEST_F(InputStateTest, TwentyOneKeyEventsKeepTheFirstTwenty) {
  QnInputSnapshot s = {};
  for (i32 i = 0; i < 21; i++) {
    QnInputEvent e = key_event(i, 1);
    EXPECT_EQ(input_push_event(&s, &e), i < 20 ? 1 : 0);
  }
  apply(s);
  EXPECT_EQ(key(19).down, 1u);
  EXPECT_EQ(key(20).down, 0u);
}

TEST_F(InputStateTest, CharactersTextAndDeltas) {
  Frame f;
  for (u32 i = 0; i < 16; i++) {
    QnInputEvent e = {};
    e.kind = QN_INPUT_CHAR;
    e.codepoint = 'a' + i;
    f.add(e);
  }
  apply(f.snap);
  EXPECT_EQ(state.char_count, 16u);
  EXPECT_EQ(state.last_device, (u32)QN_DEVICE_NONE);  // characters name no device

  // The 17th character of a frame is dropped.
  QnInputSnapshot many = {};
  for (u32 i = 0; i < 17; i++) {
    QnInputEvent e = {};
    e.kind = QN_INPUT_CHAR;
    e.codepoint = 'A' + i;
    // The push accepts all 17, as a snapshot has room for 20. The limit of 16 applies later, in
    // the fold.
    input_push_event(&many, &e);
  }
  apply(many);
  ASSERT_EQ(state.char_count, 16u);
  EXPECT_EQ(state.chars[15], (u32)'A' + 15);

  std::string long_text(1500, 'z');
  QnInputEvent text = {};
  text.kind = QN_INPUT_TEXT;
  // The event carries only the pointer, so long_text must stay alive until the snapshot has been
  // applied.
  text.text = {long_text.c_str(), 2.5f};
  QnInputEvent delta = {};
  delta.kind = QN_INPUT_DELTA;
  delta.delta = 1.25f;
  Frame t;
  t.add(text).add(delta).add(delta);
  apply(t.snap);
  // 1500 characters are cut to 1023, and the copy is still terminated, as strlen relies on.
  EXPECT_EQ(strlen(state.text), 1023u);
  EXPECT_EQ(state.text_value, 2.5f);
  EXPECT_EQ(state.text_arrived, 1u);
  // Deltas add up within a frame: 1.25 + 1.25 = 2.5.
  EXPECT_FLOAT_EQ(state.delta_sum, 2.5f);
  apply_empty();
  EXPECT_EQ(state.text_arrived, 0u);
  EXPECT_EQ(state.delta_sum, 0.0f);
  EXPECT_EQ(strlen(state.text), 1023u);  // text persists until the next text event

  // A null text pointer counts as empty text: it clears what was stored before and still reports
  // an arrival.
  QnInputEvent null_text = {};
  null_text.kind = QN_INPUT_TEXT;
  Frame n;
  n.add(null_text);
  apply(n.snap);
  EXPECT_EQ(state.text[0], 0);
  EXPECT_EQ(state.text_arrived, 1u);
}

// A touch also acts as the left mouse button and moves the pointer, so code that only knows the
// mouse works with a finger.
TEST_F(InputStateTest, TouchesAndTouchMouse) {
  Frame begin;
  begin.add(touch_event(QN_INPUT_TOUCH_BEGIN, 5, 10, 20));
  apply(begin.snap);
  EXPECT_EQ(state.touches[0].active, 1u);
  EXPECT_EQ(state.touches[0].began, 1u);
  EXPECT_EQ(state.last_device, (u32)QN_DEVICE_TOUCH);
  EXPECT_EQ(key(QN_KEY_MOUSE_LEFT).pressed, 1u);
  EXPECT_EQ(key(QN_KEY_MOUSE_LEFT).down, 1u);
  EXPECT_EQ(state.touch_mouse_active, 1u);
  EXPECT_EQ(state.pointer_x, 10.0f);

  Frame move;
  // Id 99 never began, so its move must not disturb the tracked touch or drag the pointer to (1,
  // 1).
  move.add(touch_event(QN_INPUT_TOUCH_MOVE, 5, 30, 40)).add(touch_event(QN_INPUT_TOUCH_MOVE, 99, 1, 1));
  apply(move.snap);
  EXPECT_EQ(state.touches[0].began, 0u);
  // prev_x is the position from the frame before, so x - prev_x gives the movement of this frame,
  // here 20.
  EXPECT_EQ(state.touches[0].prev_x, 10.0f);
  EXPECT_EQ(state.touches[0].x, 30.0f);
  EXPECT_EQ(state.pointer_y, 40.0f);
  EXPECT_EQ(key(QN_KEY_MOUSE_LEFT).pressed, 0u);

  Frame end;
  end.add(touch_event(QN_INPUT_TOUCH_END, 5, 35, 45));
  apply(end.snap);
  EXPECT_EQ(state.touches[0].ended, 1u);
  EXPECT_EQ(key(QN_KEY_MOUSE_LEFT).released, 1u);
  // The touch lets go of the mouse at once, while the left button stays down through this frame
  // like any released key.
  EXPECT_EQ(state.touch_mouse_active, 0u);
  apply_empty();
  EXPECT_EQ(state.touches[0].active, 0u);
  EXPECT_EQ(key(QN_KEY_MOUSE_LEFT).down, 0u);

  // A fifth concurrent touch is skipped.
  Frame five;
  // Slot 0 is free again because the earlier touch expired in the empty frame. Each touch has x
  // equal to its id, which shows below which one drives the pointer.
  for (u32 id = 1; id <= 5; id++) five.add(touch_event(QN_INPUT_TOUCH_BEGIN, id, (f32)id, 0));
  apply(five.snap);
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(state.touches[i].id, i + 1);

  // An excluded touch stops driving the mouse: the left button is cleared.
  state.touches[0].excluded = 1;
  apply_empty();
  // Unlike a release, this clears `down` in the same frame. Touch 2 takes over the pointer but
  // does not press the button.
  EXPECT_EQ(key(QN_KEY_MOUSE_LEFT).down, 0u);
  EXPECT_EQ(state.pointer_x, 2.0f);  // the next touch that is not excluded
}

TEST_F(InputStateTest, GamepadEdgesAndLastDevice) {
  QnInputSnapshot s = {};
  s.pads[2].connected = 1;
  s.pads[2].left_x = 0.3f;
  // Alternating the two devices shows that last_device follows the latest use, and that a stick at
  // 0.3 counts as use without any button.
  for (int frame = 0; frame < 3; frame++) {
    Frame k;
    k.add(key_event(QN_KEY_SPACE, 1));
    apply(k.snap);  // the keyboard was used
    EXPECT_EQ(state.last_device, (u32)QN_DEVICE_KEYBOARD_MOUSE);
    apply(s);  // a resting stick at 0.3 takes it back every frame
    EXPECT_EQ(state.last_device, (u32)QN_DEVICE_GAMEPAD);
    EXPECT_EQ(state.last_pad, 2u);
  }
  EXPECT_EQ(state.pads[2].connected, 1u);

  QnInputSnapshot held = {};
  held.pads[1].connected = 1;
  // Buttons arrive as a bit mask with the button code as the bit number. The fold turns each bit
  // into its own down, pressed and released state.
  held.pads[1].buttons = 1u << QN_PAD_START;
  apply(held);
  EXPECT_EQ(state.pads[1].connected_this_frame, 1u);
  EXPECT_EQ(state.pads[1].buttons[QN_PAD_START].pressed, 1u);
  EXPECT_EQ(state.last_pad, 1u);
  // Held, not newly pressed: the keyboard stays the last device.
  Frame k;
  k.add(key_event(QN_KEY_SPACE, 1));
  // The pads have to be copied in, since a Frame's zeroed pads would read as a disconnect and
  // release the button.
  memcpy(k.snap.pads, held.pads, sizeof held.pads);
  apply(k.snap);
  EXPECT_EQ(state.pads[1].buttons[QN_PAD_START].down, 1u);
  EXPECT_EQ(state.pads[1].buttons[QN_PAD_START].pressed, 0u);
  EXPECT_EQ(state.last_device, (u32)QN_DEVICE_KEYBOARD_MOUSE);

  // Disconnect: held buttons report released, values are zeroed.
  QnInputSnapshot gone = {};
  gone.pads[1].connected = 0;
  // The button bit and the stick value are left set on purpose: a disconnected pad's data must be
  // ignored, not folded in.
  gone.pads[1].buttons = 1u << QN_PAD_START;
  gone.pads[1].left_x = 1.0f;
  apply(gone);
  EXPECT_EQ(state.pads[1].disconnected_this_frame, 1u);
  EXPECT_EQ(state.pads[1].buttons[QN_PAD_START].released, 1u);
  EXPECT_EQ(state.pads[1].left_x, 0.0f);
  // Applying the same snapshot again shows that the disconnect is reported once, on the change,
  // and not for as long as the pad is away.
  apply(gone);
  EXPECT_EQ(state.pads[1].buttons[QN_PAD_START].down, 0u);
  EXPECT_EQ(state.pads[1].disconnected_this_frame, 0u);
}

TEST_F(InputStateTest, PointerMotionNamesTheMouse) {
  QnInputSnapshot s = {};
  s.pointer_x = 100;
  s.pointer_y = 50;
  apply(s);
  EXPECT_EQ(state.last_device, (u32)QN_DEVICE_NONE);  // position alone is no use of the mouse
  EXPECT_EQ(state.pointer_x, 100.0f);
  // Only the movement deltas count as using the mouse, so a pointer resting somewhere does not
  // take over from another device.
  s.pointer_dx = 3;
  apply(s);
  EXPECT_EQ(state.last_device, (u32)QN_DEVICE_KEYBOARD_MOUSE);
  EXPECT_EQ(state.pointer_dx, 3.0f);
}

// A lane context in slot 0 makes the test thread the main thread.
struct MainThreadTest : InputStateTest {
  // The thread keeps a pointer to this context while it is bound, so it has to live as long as the
  // fixture.
  ThreadContext ctx{};
  // Whatever was bound before the test, which may be null; TearDown puts it back.
  ThreadContext* saved = nullptr;
  void SetUp() override {
    saved = tctx_lane();
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QN_MB(1), 0);
    tctx_bind_lane(&ctx);
  }
  void TearDown() override {
    // The capture word is shared by the process, so a test that stops early must not leave it set
    // for the next one.
    qn_set_cursor_captured(0);
    // The old context is bound again before the arenas go, so the thread never points at a context
    // whose arenas are destroyed.
    tctx_bind_lane(saved);
    arena_destroy(ctx.temp_arenas[0]);
    arena_destroy(ctx.temp_arenas[1]);
  }
};

TEST_F(MainThreadTest, PointerCaptureAndCapturedDelta) {
  ASSERT_EQ(window_state()->window, nullptr);  // no window: only the capture word moves
  QnPointerCapture cap = {};
  f32 dx = -1, dy = -1;
  QnInputSnapshot moved = {};
  moved.pointer_dx = 4;
  moved.pointer_dy = -2;

  // Without a click nothing is captured.
  apply(moved);
  input_pointer_capture_update(&cap, &state, 1, 0);
  EXPECT_EQ(cap.captured, 0u);

  Frame click;
  click.add(key_event(QN_KEY_MOUSE_LEFT, 1));
  // The click frame carries motion, so the zero delta below shows that it is held back and not
  // merely absent.
  click.snap.pointer_dx = 4;
  apply(click.snap);
  input_pointer_capture_update(&cap, &state, 1, 0);
  EXPECT_EQ(cap.captured, 1u);
  EXPECT_EQ(cap.began, 1u);
  // Motion in the frame that starts the capture belongs to the free cursor, and passing it on
  // would make a captured view jump.
  input_captured_mouse_delta(&cap, &state, &dx, &dy);
  EXPECT_EQ(dx, 0.0f);  // the frame capture begins reports no delta
  EXPECT_EQ(dy, 0.0f);

  apply(moved);
  input_pointer_capture_update(&cap, &state, 1, 0);
  EXPECT_EQ(cap.began, 0u);
  input_captured_mouse_delta(&cap, &state, &dx, &dy);
  EXPECT_EQ(dx, 4.0f);
  EXPECT_EQ(dy, -2.0f);

  Frame esc;
  esc.add(key_event(QN_KEY_ESCAPE, 1));
  apply(esc.snap);
  input_pointer_capture_update(&cap, &state, 1, 0);
  EXPECT_EQ(cap.captured, 0u);
  EXPECT_EQ(cap.ended, 1u);
  EXPECT_EQ(qn_cursor_is_captured(), 0u);

  // The release flag frees it too.
  Frame up;
  // The left button is still held from the first click. Without this release the next click would
  // be a mere repeat, with no pressed edge to start a capture.
  up.add(key_event(QN_KEY_MOUSE_LEFT, 0));
  apply(up.snap);
  apply(click.snap);
  input_pointer_capture_update(&cap, &state, 1, 0);
  ASSERT_EQ(cap.captured, 1u);
  apply(moved);
  input_pointer_capture_update(&cap, &state, 1, 1);
  EXPECT_EQ(cap.ended, 1u);
  // The frame moved by 4, but the capture has ended, so the delta is zero.
  input_captured_mouse_delta(&cap, &state, &dx, &dy);
  EXPECT_EQ(dx, 0.0f);
}

// No lane context is bound here, so the thread does not count as the main thread. The call runs in
// a child process, and the pattern, with its parentheses escaped, must match the child's error
// output.
TEST(InputPointerCaptureDeath, AssertsTheMainThread) {
  QnPointerCapture cap = {};
  QnInputState state = {};
  EXPECT_DEATH(input_pointer_capture_update(&cap, &state, 1, 0), "assert triggered is_main_thread\\(\\)");
}

// Recording header: magic, version 3..5, lane count at byte 20, 60 bytes needed.
TEST(InputRecording, HeaderTable) {
  TempDir dir{"qn_rec"};
  ASSERT_FALSE(dir.path.empty());
  // `expect` is the lane count for a valid header and 0 for a rejected one. Sizes 59 and 60 test
  // the minimum from both sides, as versions 2, 3, 5 and 6 do for the version range.
  struct Case {
    const char* magic;
    u32 version;
    u32 size;
    u32 expect;
  } cases[] = {
      {"1REC", 3, 60, 6}, {"1REC", 4, 60, 6}, {"1REC", 5, 200, 6}, {"1REC", 6, 60, 0},
      {"1REC", 2, 60, 0}, {"1REC", 5, 59, 0}, {"REC1", 5, 60, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each file is zero-filled to its exact size, and the lane count is always 6, so a result of 0
    // means the header was rejected.
    std::vector<u8> bytes(c.size, 0);
    u32 lanes = 6;
    memcpy(bytes.data(), c.magic, 4);
    if (c.size >= 8) memcpy(bytes.data() + 4, &c.version, 4);
    if (c.size >= 24) memcpy(bytes.data() + 20, &lanes, 4);
    std::string path = dir / ("r" + std::to_string(n++));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, so this must come before the header is read back through
    // the path.
    fclose(f);
    EXPECT_EQ(input_recording_lane_count(path.c_str()), c.expect) << c.magic << " v" << c.version << " " << c.size;
  }
  // A file that cannot be opened gives the same 0 as a bad header, so callers cannot tell the two
  // apart.
  EXPECT_EQ(input_recording_lane_count((dir / "missing").c_str()), 0u);
}

TEST(InputScanCodes, TranslateAndMap) {
  // One scan code can mean two keys, told apart by the extended flag: 0x47 is keypad 7, but
  // extended it is Home. Translation moves known extended codes to 96 and up, keeps plain codes up
  // to 0x58, and turns the rest into 0.
  struct Case {
    u32 scan;
    b32 extended;
    u32 translated;
    i32 key;
  } cases[] = {
      {0x01, 0, 0x01, QN_KEY_ESCAPE},   {0x0B, 0, 0x0B, QN_KEY_0},          {0x10, 0, 0x10, QN_KEY_Q},
      {0x1C, 0, 0x1C, QN_KEY_ENTER},    {0x1C, 1, 96, QN_KEY_ENTER},        {0x1D, 1, 97, QN_KEY_RIGHT_CONTROL},
      {0x1D, 0, 0x1D, QN_KEY_LEFT_CONTROL}, {0x38, 1, 100, QN_KEY_RIGHT_ALT}, {0x47, 1, 102, QN_KEY_HOME},
      {0x48, 1, 103, QN_KEY_UP},        {0x53, 1, 111, QN_KEY_DELETE},      {0x57, 0, 0x57, QN_KEY_F11},
      {0x58, 0, 0x58, QN_KEY_F12},      {0x47, 0, 0x47, QN_KEY_NONE},  // keypad 7
      {0x3A, 0, 0x3A, QN_KEY_NONE},     // caps lock
      {0x59, 0, 0, QN_KEY_NONE},        {0x2A, 1, 0, QN_KEY_NONE},          {0x35, 1, 0, QN_KEY_NONE},
      {0x2B, 0, 0x2B, QN_KEY_BACKSLASH}, {0x29, 0, 0x29, QN_KEY_GRAVE},
  };
  for (const Case& c : cases) {
    u32 t = qn_scan_translate(c.scan, c.extended);
    EXPECT_EQ(t, c.translated) << std::hex << c.scan << " e0 " << c.extended;
    EXPECT_EQ(qn_scan_to_key(t), c.key) << std::hex << c.scan << " e0 " << c.extended;
  }
  EXPECT_EQ(qn_scan_to_key(0), QN_KEY_NONE);
  EXPECT_EQ(qn_scan_to_key(95), QN_KEY_NONE);
  EXPECT_EQ(qn_scan_to_key(112), QN_KEY_NONE);
  // Every key 0..84 except the mouse buttons is reached from exactly one translated code.
  int hits[QN_KEY_COUNT] = {};
  // Runs past the highest translated code, 111, so a stray mapping above the table would show up
  // as an extra hit.
  for (u32 t = 0; t < 128; t++) {
    QnKey k = qn_scan_to_key(t);
    // Codes without a key are skipped before the result is used as an index.
    if (k != QN_KEY_NONE) hits[k]++;
  }
  for (i32 k = 0; k < (i32)QN_KEY_COUNT; k++) {
    // The mouse buttons sit in two separate ranges of the key codes, the second running to the
    // end.
    b32 mouse = (k >= QN_KEY_MOUSE_LEFT && k <= QN_KEY_MOUSE_MIDDLE) || k >= QN_KEY_MOUSE_4;
    // Enter is hit twice, by the main key at 0x1C and by the keypad key at 96.
    EXPECT_EQ(hits[k], mouse ? 0 : (k == QN_KEY_ENTER ? 2 : 1)) << "key " << k;
  }
}

// Runs the whole path of a real key press: SDL scancode to set 1 code and extended flag, then to a
// translated code, then to the key.
QnKey key_of_sdl(SDL_Scancode sc) {
  b32 ext = 0;
  u32 scan = sdl_scancode_to_set1((u32)sc, &ext);
  return qn_scan_to_key(qn_scan_translate(scan, ext));
}

// The loops rely on letters, digits and function keys being consecutive in both enums. SDL places
// 0 after 9, so 0 is checked by itself.
TEST(InputScanCodes, SdlScancodesReachTheirKeys) {
  for (int i = 0; i < 26; i++) EXPECT_EQ(key_of_sdl((SDL_Scancode)(SDL_SCANCODE_A + i)), QN_KEY_A + i) << i;
  for (int i = 0; i < 9; i++) EXPECT_EQ(key_of_sdl((SDL_Scancode)(SDL_SCANCODE_1 + i)), QN_KEY_1 + i) << i;
  EXPECT_EQ(key_of_sdl(SDL_SCANCODE_0), QN_KEY_0);
  for (int i = 0; i < 12; i++) EXPECT_EQ(key_of_sdl((SDL_Scancode)(SDL_SCANCODE_F1 + i)), QN_KEY_F1 + i) << i;
  struct Case {
    SDL_Scancode sc;
    i32 key;
  } cases[] = {
      {SDL_SCANCODE_UP, QN_KEY_UP},           {SDL_SCANCODE_DOWN, QN_KEY_DOWN},
      {SDL_SCANCODE_LEFT, QN_KEY_LEFT},       {SDL_SCANCODE_RIGHT, QN_KEY_RIGHT},
      {SDL_SCANCODE_SPACE, QN_KEY_SPACE},     {SDL_SCANCODE_RETURN, QN_KEY_ENTER},
      {SDL_SCANCODE_KP_ENTER, QN_KEY_ENTER},  {SDL_SCANCODE_ESCAPE, QN_KEY_ESCAPE},
      {SDL_SCANCODE_TAB, QN_KEY_TAB},         {SDL_SCANCODE_BACKSPACE, QN_KEY_BACKSPACE},
      {SDL_SCANCODE_DELETE, QN_KEY_DELETE},   {SDL_SCANCODE_INSERT, QN_KEY_INSERT},
      {SDL_SCANCODE_HOME, QN_KEY_HOME},       {SDL_SCANCODE_END, QN_KEY_END},
      {SDL_SCANCODE_PAGEUP, QN_KEY_PAGE_UP},  {SDL_SCANCODE_PAGEDOWN, QN_KEY_PAGE_DOWN},
      {SDL_SCANCODE_LSHIFT, QN_KEY_LEFT_SHIFT}, {SDL_SCANCODE_RSHIFT, QN_KEY_RIGHT_SHIFT},
      {SDL_SCANCODE_LCTRL, QN_KEY_LEFT_CONTROL}, {SDL_SCANCODE_RCTRL, QN_KEY_RIGHT_CONTROL},
      {SDL_SCANCODE_LALT, QN_KEY_LEFT_ALT},   {SDL_SCANCODE_RALT, QN_KEY_RIGHT_ALT},
      {SDL_SCANCODE_LEFTBRACKET, QN_KEY_LEFT_BRACKET}, {SDL_SCANCODE_RIGHTBRACKET, QN_KEY_RIGHT_BRACKET},
      {SDL_SCANCODE_GRAVE, QN_KEY_GRAVE},     {SDL_SCANCODE_MINUS, QN_KEY_MINUS},
      {SDL_SCANCODE_EQUALS, QN_KEY_EQUALS},   {SDL_SCANCODE_SEMICOLON, QN_KEY_SEMICOLON},
      {SDL_SCANCODE_APOSTROPHE, QN_KEY_APOSTROPHE}, {SDL_SCANCODE_COMMA, QN_KEY_COMMA},
      {SDL_SCANCODE_PERIOD, QN_KEY_PERIOD},   {SDL_SCANCODE_SLASH, QN_KEY_SLASH},
      {SDL_SCANCODE_BACKSLASH, QN_KEY_BACKSLASH},
      {SDL_SCANCODE_KP_7, QN_KEY_NONE},       {SDL_SCANCODE_KP_DIVIDE, QN_KEY_NONE},
      {SDL_SCANCODE_CAPSLOCK, QN_KEY_NONE},   {SDL_SCANCODE_NUMLOCKCLEAR, QN_KEY_NONE},
      {SDL_SCANCODE_LGUI, QN_KEY_NONE},       {SDL_SCANCODE_PAUSE, QN_KEY_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of_sdl(c.sc), c.key) << SDL_GetScancodeName(c.sc);
  // The reverse lookup the layout reader uses.
  EXPECT_EQ(sdl_scancode_from_translated(0x10), (u32)SDL_SCANCODE_Q);
  EXPECT_EQ(sdl_scancode_from_translated(97), (u32)SDL_SCANCODE_RCTRL);
  // 0 is SDL_SCANCODE_UNKNOWN, so a code without a key finds no scancode.
  EXPECT_EQ(sdl_scancode_from_translated(0), 0u);
}

// SDL events as the pump hands them over, without a display.
struct WindowEventTest : ::testing::Test {
  // The handler appends to the shared raw snapshot, so events from another test would shift the
  // indexes checked here.
  void SetUp() override { *qn_raw_input() = {}; }
  void TearDown() override { *qn_raw_input() = {}; }
  // SDL_Event is a union, so all of it is cleared first; fields not set here then read as zero.
  static SDL_Event key(SDL_Scancode sc, b32 down, u16 mod = 0) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
  }
};

TEST_F(WindowEventTest, KeysButtonsWheelMotionAndText) {
  std::vector<SDL_Event> events;
  events.push_back(key(SDL_SCANCODE_W, 1));
  events.push_back(key(SDL_SCANCODE_W, 0));
  events.push_back(key(SDL_SCANCODE_KP_5, 1));  // no key: no event
  SDL_Event b;
  memset(&b, 0, sizeof b);
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.button = SDL_BUTTON_X1;
  events.push_back(b);
  b.type = SDL_MOUSEBUTTONUP;
  // This button was never pressed. The handler still queues the key-up, and it is the fold that
  // ignores a release without a press.
  b.button.button = SDL_BUTTON_RIGHT;
  events.push_back(b);
  SDL_Event w;
  memset(&w, 0, sizeof w);
  w.type = SDL_MOUSEWHEEL;
  // The whole-notch field stays 0 while the precise one holds 0.5, so the scroll can only come
  // from the precise value.
  w.wheel.y = 0;
  w.wheel.preciseY = 0.5f;  // a high-resolution half notch (60 of 120)
  events.push_back(w);
  w.wheel.preciseY = 0.0f;
  w.wheel.preciseX = 1.0f;  // horizontal only: not a wheel-y event
  events.push_back(w);
  SDL_Event m;
  memset(&m, 0, sizeof m);
  m.type = SDL_MOUSEMOTION;
  m.motion.xrel = 3;
  m.motion.yrel = -4;
  events.push_back(m);
  // The same motion is sent twice to show that movement adds up within a frame: 3 + 3 = 6 and -4 -
  // 4 = -8.
  events.push_back(m);
  SDL_Event t;
  memset(&t, 0, sizeof t);
  t.type = SDL_TEXTINPUT;
  // UTF-8 of one, two and three bytes. C3 A9 decodes to (3 << 6) | 0x29 = 0xE9, and E2 82 AC to
  // 0x2000 | 0x80 | 0x2C = 0x20AC.
  strcpy(t.text.text, "a\xC3\xA9\xE2\x82\xAC");  // a, e-acute, euro sign
  events.push_back(t);
  for (const SDL_Event& e : events) linux_window_handle_event(&e);

  QnInputSnapshot* raw = qn_raw_input();
  // Two key events, two buttons, one scroll and three characters make 8. The keypad key and the
  // horizontal wheel add nothing, and motion goes to the pointer deltas.
  ASSERT_EQ(raw->event_count, 8u);
  EXPECT_EQ(raw->events[0].kind, QN_INPUT_KEY_DOWN);
  EXPECT_EQ(raw->events[0].key, QN_KEY_W);
  EXPECT_EQ(raw->events[1].kind, QN_INPUT_KEY_UP);
  EXPECT_EQ(raw->events[2].key, QN_KEY_MOUSE_4);
  EXPECT_EQ(raw->events[3].kind, QN_INPUT_KEY_UP);
  EXPECT_EQ(raw->events[3].key, QN_KEY_MOUSE_RIGHT);
  EXPECT_EQ(raw->events[4].kind, QN_INPUT_SCROLL);
  EXPECT_EQ(raw->events[4].scroll.dy, 0.5f);
  EXPECT_EQ(raw->events[4].scroll.dx, 0.0f);
  EXPECT_EQ(raw->events[4].scroll.scale, 0.0f);
  EXPECT_EQ(raw->events[5].codepoint, (u32)'a');
  EXPECT_EQ(raw->events[6].codepoint, 0xE9u);
  EXPECT_EQ(raw->events[7].codepoint, 0x20ACu);
  EXPECT_EQ(raw->pointer_dx, 6.0f);
  EXPECT_EQ(raw->pointer_dy, -8.0f);

  // Down and up of one frame fold into down, pressed and released.
  QnInputState state = {};
  input_apply_events(&state, raw, 0.0f);
  EXPECT_EQ(state.keys[QN_KEY_W].pressed + state.keys[QN_KEY_W].released + state.keys[QN_KEY_W].down, 3u);
  EXPECT_FLOAT_EQ(state.scroll_y, 0.5f);
}

TEST_F(WindowEventTest, TwentyFirstEventOfAFrameIsLost) {
  // Eleven pairs make 22 events, so the last pair does not fit. Key-ups have odd indexes, which is
  // why entry 19 is one.
  for (int i = 0; i < 11; i++) {
    SDL_Event down = key(SDL_SCANCODE_A, 1), up = key(SDL_SCANCODE_A, 0);
    linux_window_handle_event(&down);
    linux_window_handle_event(&up);
  }
  QnInputSnapshot* raw = qn_raw_input();
  ASSERT_EQ(raw->event_count, 20u);
  EXPECT_EQ(raw->events[19].kind, QN_INPUT_KEY_UP);
}

// The quit request is sticky, so Alt+F4 runs in a child process.
TEST_F(WindowEventTest, AltF4RequestsQuit) {
  // The exit code tells the outcomes apart: 5 if F4 alone asks to quit, 4 if Alt+F4 does not, and
  // 3 if both behave. _exit ends the child without running the exit handlers it inherited from the
  // test program.
  EXPECT_EXIT(
      {
        SDL_Event plain = key(SDL_SCANCODE_F4, 1);
        linux_window_handle_event(&plain);
        if (qn_quit_requested()) _exit(5);
        SDL_Event alt = key(SDL_SCANCODE_F4, 1, KMOD_LALT);
        linux_window_handle_event(&alt);
        _exit(qn_quit_requested() ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace

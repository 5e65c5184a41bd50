// Gamepads: the conversions, evdev decoding from recorded events, HID report layouts, slots
// shared by both pad families, and a virtual pad through uinput where the machine allows one.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "shell/qn_gamepad.h"
#include "os/os_linux_pad.h"
#include "support/qn_test_support.h"

namespace {

// The QN_PAD_ values are bit positions and need this shift, whereas the OS_PAD_ values are masks
// already.
constexpr u32 bit(u32 b) { return 1u << b; }

// A DualShock-4-style USB report (id 0x01, short layout): sticks, buttons 0..2, triggers.
std::vector<u8> short_report(u8 lx, u8 ly, u8 rx, u8 ry, u8 b0, u8 b1, u8 b2, u8 lt, u8 rt, u32 size = 64) {
  std::vector<u8> r(size, 0);
  u8 bytes[] = {0x01, lx, ly, rx, ry, b0, b1, b2, lt, rt};
  memcpy(r.data(), bytes, size < 10 ? size : 10);
  return r;
}

// A DualSense-style USB report (id 0x01, 64 bytes, long layout): triggers before the buttons.
std::vector<u8> long_report(u8 lx, u8 ly, u8 rx, u8 ry, u8 lt, u8 rt, u8 b0, u8 b1, u8 b2) {
  std::vector<u8> r(64, 0);
  // Byte 7 has no parameter. Its nonzero 0x55 makes a decoder that reads the buttons one byte
  // early report buttons no case expects.
  u8 bytes[] = {0x01, lx, ly, rx, ry, lt, rt, 0x55, b0, b1, b2};
  memcpy(r.data(), bytes, sizeof bytes);
  return r;
}

TEST(GamepadConvert, PadRecordSticksTriggersAndButtons) {
  // The range is lopsided: -32768 / 32767 lies just below -1, so the conversion has to clamp it,
  // and -32768 and -32767 both give exactly -1.
  struct Case {
    i16 stick;
    f32 expect;
  } sticks[] = {{-32768, -1.0f}, {32767, 1.0f}, {0, 0.0f}, {-32767, -1.0f}, {16384, 16384.0f / 32767.0f}};
  for (auto& c : sticks) {
    OsPadState in = {};
    in.thumb_lx = in.thumb_ly = in.thumb_rx = in.thumb_ry = c.stick;
    QnGamepadState out = {};
    gamepad_convert_pad(&in, &out);
    EXPECT_EQ(out.left_x, c.expect) << c.stick;
    EXPECT_EQ(out.left_y, c.expect) << "the record's up is already positive";
    EXPECT_EQ(out.right_y, c.expect);
  }
  // The button bit comes on at 30 of 255, while the analog value has no dead zone: 29 gives no bit
  // but still 29 / 255.
  struct Trigger {
    u8 value;
    b32 bit_set;
  } triggers[] = {{29, 0}, {30, 1}, {0, 0}, {255, 1}};
  for (auto& t : triggers) {
    OsPadState in = {};
    in.left_trigger = t.value;
    in.right_trigger = t.value;
    QnGamepadState out = {};
    gamepad_convert_pad(&in, &out);
    EXPECT_EQ((out.buttons & bit(QN_PAD_LEFT_TRIGGER)) != 0, t.bit_set != 0) << (int)t.value;
    EXPECT_EQ((out.buttons & bit(QN_PAD_RIGHT_TRIGGER)) != 0, t.bit_set != 0) << (int)t.value;
    EXPECT_FLOAT_EQ(out.left_trigger, t.value / 255.0f);
  }
  OsPadState in = {};
  in.buttons = OS_PAD_A | OS_PAD_Y | OS_PAD_BACK | OS_PAD_GUIDE | OS_PAD_DPAD_LEFT | OS_PAD_RIGHT_THUMB;
  QnGamepadState out = {};
  gamepad_convert_pad(&in, &out);
  EXPECT_EQ(out.buttons, bit(QN_PAD_A) | bit(QN_PAD_Y) | bit(QN_PAD_BACK) | bit(QN_PAD_GUIDE) |
                             bit(QN_PAD_DPAD_LEFT) | bit(QN_PAD_RIGHT_STICK));
  EXPECT_EQ(out.connected, 1u);
}

TEST(GamepadConvert, HidReports) {
  // Sticks map as (v - 127.5) / 127.5, so the resting byte 128 gives 0.5 / 127.5 and not 0, with y
  // negated. The low half of b0 is the hat, counted clockwise from 0 for up, with 8 and 15 meaning
  // no direction. The high half holds the four face buttons: 0x24 is hat 4, down, plus A. b1
  // carries the shoulders in bits 0 and 1, and back, start and the stick buttons in bits 4 to 7.
  struct Case {
    const char* what;
    GamepadHidClass cls;
    std::vector<u8> report;
    b32 read;
    f32 left_x, left_y;
    u32 buttons;  // expected, the trigger bits included
  } cases[] = {
      {"stick 0 / 255, y negated", GAMEPAD_HID_CLASS_1, short_report(0, 0, 255, 255, 0x08, 0, 0, 0, 0), 1, -1.0f,
       1.0f, 0},
      {"hat 7: up and left", GAMEPAD_HID_CLASS_1, short_report(128, 128, 128, 128, 0x07, 0, 0, 0, 0), 1, 0.5f / 127.5f,
       -0.5f / 127.5f, bit(QN_PAD_DPAD_UP) | bit(QN_PAD_DPAD_LEFT)},
      {"hat 15: no d-pad", GAMEPAD_HID_CLASS_1, short_report(128, 128, 128, 128, 0x0F, 0, 0, 0, 0), 1,
       0.5f / 127.5f, -0.5f / 127.5f, 0},
      {"trigger 29 no bit, 30 bit", GAMEPAD_HID_CLASS_1, short_report(128, 128, 128, 128, 0x08, 0, 0, 29, 30), 1,
       0.5f / 127.5f, -0.5f / 127.5f, bit(QN_PAD_RIGHT_TRIGGER)},
      {"face and shoulder buttons", GAMEPAD_HID_CLASS_1, short_report(128, 128, 128, 128, 0xF8, 0xF3, 0x01, 0, 0), 1,
       0.5f / 127.5f, -0.5f / 127.5f,
       bit(QN_PAD_X) | bit(QN_PAD_A) | bit(QN_PAD_B) | bit(QN_PAD_Y) | bit(QN_PAD_LEFT_SHOULDER) |
           bit(QN_PAD_RIGHT_SHOULDER) | bit(QN_PAD_BACK) | bit(QN_PAD_START) | bit(QN_PAD_LEFT_STICK) |
           bit(QN_PAD_RIGHT_STICK) | bit(QN_PAD_GUIDE)},
      {"class 2, 10 bytes of id 0x01: short layout", GAMEPAD_HID_CLASS_2,
       short_report(0, 255, 128, 128, 0x02, 0, 0, 0, 255, 10), 1, -1.0f, -1.0f,
       bit(QN_PAD_DPAD_RIGHT) | bit(QN_PAD_RIGHT_TRIGGER)},
      {"class 2, 64 bytes of id 0x01: long layout", GAMEPAD_HID_CLASS_2,
       long_report(255, 0, 128, 128, 255, 0, 0x24, 0, 0), 1, 1.0f, 1.0f,
       bit(QN_PAD_DPAD_DOWN) | bit(QN_PAD_A) | bit(QN_PAD_LEFT_TRIGGER)},
      {"9 bytes: too short", GAMEPAD_HID_CLASS_1, short_report(0, 0, 0, 0, 0, 0, 0, 0, 0, 9), 0, 0, 0, 0},
      {"foreign report id", GAMEPAD_HID_CLASS_1, {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 0, 0, 0},
      {"id 0x11 of class 1 needs 12 bytes", GAMEPAD_HID_CLASS_1, {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {"unsupported class", GAMEPAD_HID_UNSUPPORTED, short_report(0, 0, 0, 0, 0, 0, 0, 0, 0), 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    QnGamepadState out = {};
    b32 read = gamepad_convert_hid(c.cls, c.report.data(), (u32)c.report.size(), &out);
    EXPECT_EQ(read != 0, c.read != 0) << c.what;
    if (!read) continue;
    EXPECT_FLOAT_EQ(out.left_x, c.left_x) << c.what;
    EXPECT_FLOAT_EQ(out.left_y, c.left_y) << c.what;
    EXPECT_EQ(out.buttons, c.buttons) << c.what;
  }
  // Bluetooth form of class 2 (id 0x31, one extra byte) and of class 1 (id 0x11, two extra bytes).
  std::vector<u8> bt2(78, 0);
  // The sticks start at byte 2. The triggers and the unused byte follow, so b0 sits at 9 and b1 at
  // 10, where 0x20 is start.
  u8 bt2_bytes[] = {0x31, 0x00, 255, 0, 0, 0, 0, 0, 0, 0x08, 0x20, 0};
  memcpy(bt2.data(), bt2_bytes, sizeof bt2_bytes);
  QnGamepadState out = {};
  ASSERT_TRUE(gamepad_convert_hid(GAMEPAD_HID_CLASS_2, bt2.data(), (u32)bt2.size(), &out));
  EXPECT_EQ(out.left_x, 1.0f);
  EXPECT_EQ(out.buttons, bit(QN_PAD_START));
  // Twelve bytes are the least this form accepts, since the right trigger is the last of them. out
  // still holds the previous result, whose left_x of 1 must be overwritten.
  u8 bt1[12] = {0x11, 0xC0, 0x00, 0, 255, 0, 0, 0x08, 0, 0, 0, 0};
  ASSERT_TRUE(gamepad_convert_hid(GAMEPAD_HID_CLASS_1, bt1, sizeof bt1, &out));
  EXPECT_EQ(out.left_x, -1.0f);
  EXPECT_EQ(out.left_y, -1.0f);
}

TEST(GamepadConvert, HidClassesAndDescriptors) {
  EXPECT_EQ(gamepad_hid_class(0x054C, 0x05C4), GAMEPAD_HID_CLASS_1);
  EXPECT_EQ(gamepad_hid_class(0x054C, 0x0BA0), GAMEPAD_HID_CLASS_1);
  EXPECT_EQ(gamepad_hid_class(0x054C, 0x0CE6), GAMEPAD_HID_CLASS_2);
  EXPECT_EQ(gamepad_hid_class(0x054C, 0x0DF2), GAMEPAD_HID_CLASS_2);
  // Vendor and product have to match together: this vendor with another product is unsupported,
  // and so is a known product under another vendor.
  EXPECT_EQ(gamepad_hid_class(0x054C, 0x0268), GAMEPAD_HID_UNSUPPORTED);
  EXPECT_EQ(gamepad_hid_class(0x045E, 0x05C4), GAMEPAD_HID_UNSUPPORTED);
  // Report descriptors: a game pad, a keyboard, and a game pad usage given in four bytes.
  const u8 pad[] = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x30, 0xC0};
  const u8 keyboard[] = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
  // The data bytes are little endian and read 0x00010005: usage page 1 in the upper half, usage 5
  // in the lower. No separate page item is needed before it.
  const u8 extended[] = {0x0B, 0x05, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0};
  // The prefix 0x0B announces four data bytes but one follows, so the walk has to stop at the end
  // of the buffer.
  const u8 truncated[] = {0x05, 0x01, 0x0B, 0x05};
  EXPECT_TRUE(os_pad_hid_descriptor_is_gamepad(pad, sizeof pad));
  EXPECT_FALSE(os_pad_hid_descriptor_is_gamepad(keyboard, sizeof keyboard));
  EXPECT_TRUE(os_pad_hid_descriptor_is_gamepad(extended, sizeof extended));
  EXPECT_FALSE(os_pad_hid_descriptor_is_gamepad(truncated, sizeof truncated));
}

// A recording of an Xbox-class pad's event node: ranges as the device reported them, then
// events as read (type, code, value).
struct RecordedEvent {
  u16 type, code;
  i32 value;
};

const OsPadAxisRange kXboxRanges[OS_PAD_AXIS_COUNT] = {
    {-32768, 32767}, {-32768, 32767}, {-32768, 32767}, {-32768, 32767}, {0, 1023}, {0, 1023}, {-1, 1}, {-1, 1},
};

// Four SYN_REPORT events close four reports. Axes and buttons not mentioned in a report keep their
// earlier values.
const RecordedEvent kRecording[] = {
    {EV_KEY, BTN_SOUTH, 1}, {EV_ABS, ABS_X, -32768}, {EV_ABS, ABS_Y, -32768}, {EV_SYN, SYN_REPORT, 0},
    {EV_ABS, ABS_RZ, 1023}, {EV_ABS, ABS_HAT0X, -1}, {EV_ABS, ABS_HAT0Y, -1}, {EV_KEY, BTN_WEST, 1},
    {EV_SYN, SYN_REPORT, 0},
    // The kernel's buffer overran: what follows up to the next report is stale.
    {EV_SYN, SYN_DROPPED, 0}, {EV_KEY, BTN_NORTH, 1}, {EV_SYN, SYN_REPORT, 0},
    {EV_KEY, BTN_SOUTH, 0}, {EV_ABS, ABS_Y, 32767}, {EV_ABS, ABS_HAT0X, 0}, {EV_SYN, SYN_REPORT, 0},
};

TEST(GamepadEvdev, RecordedEventsDecode) {
  OsPadEvdev pad;
  os_pad_evdev_reset(&pad, kXboxRanges);
  std::vector<OsPadState> reports;
  for (auto& e : kRecording) {
    os_pad_evdev_apply(&pad, e.type, e.code, e.value);
    if (e.type == EV_SYN && e.code == SYN_REPORT) reports.push_back(pad.state);
  }
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].packet, 1u);
  EXPECT_EQ(reports[0].buttons, OS_PAD_A);
  EXPECT_EQ(reports[0].thumb_lx, -32768);
  // Negating -32768 gives 32768, which does not fit an i16, so the result saturates at 32767.
  EXPECT_EQ(reports[0].thumb_ly, 32767) << "the node's up is negative; the record's is positive";
  EXPECT_EQ(reports[1].right_trigger, 255);
  EXPECT_EQ(reports[1].buttons, OS_PAD_A | OS_PAD_X | OS_PAD_DPAD_LEFT | OS_PAD_DPAD_UP);
  EXPECT_EQ(reports[2].buttons, reports[1].buttons) << "events after a drop are skipped to the next report";
  // The flag outlives the report that ended the skipping and is still set after the next one, so
  // applying these events does not clear it.
  EXPECT_TRUE(pad.resync);
  EXPECT_EQ(reports[3].packet, 4u);
  EXPECT_EQ(reports[3].buttons, OS_PAD_X | OS_PAD_DPAD_UP) << "A released, the hat back to up only";
  QnGamepadState out = {};
  gamepad_convert_pad(&reports[3], &out);
  EXPECT_EQ(out.left_y, -1.0f);
  EXPECT_EQ(out.left_x, -1.0f);
}

TEST(GamepadEvdev, AxisScaling) {
  // Values outside the range are clamped, so -5 counts as 0. Negation comes after scaling, which
  // is why 255 gives -32767 and not -32768. An empty range {0, 0} gives 0 instead of a division by
  // zero.
  struct Case {
    i32 value;
    OsPadAxisRange range;
    b32 negate;
    i16 expect;
  } cases[] = {
      {0, {0, 255}, 0, -32768},    {255, {0, 255}, 0, 32767},   {0, {0, 255}, 1, 32767},
      {255, {0, 255}, 1, -32767},  {-5, {0, 255}, 0, -32768},   {0, {-32768, 32767}, 0, 0},
      {0, {-32768, 32767}, 1, 0},  {7, {0, 0}, 0, 0},
  };
  for (auto& c : cases)
    EXPECT_EQ(os_pad_scale_stick(c.value, c.range, c.negate), c.expect) << c.value << " " << c.range.max;
  EXPECT_EQ(os_pad_scale_trigger(0, {0, 1023}), 0);
  EXPECT_EQ(os_pad_scale_trigger(1023, {0, 1023}), 255);
  // 120 * 255 / 1023 is 29.9 and is cut to 29, just under the 30 at which the button bit comes on.
  EXPECT_EQ(os_pad_scale_trigger(120, {0, 1023}), 29);
  // A pad whose triggers are buttons only.
  OsPadAxisRange no_triggers[OS_PAD_AXIS_COUNT] = {};
  OsPadEvdev pad;
  os_pad_evdev_reset(&pad, no_triggers);
  // With an empty range there is no analog value to read, so the button press alone sets the
  // trigger to its full 255.
  os_pad_evdev_apply(&pad, EV_KEY, BTN_TL2, 1);
  EXPECT_EQ(pad.state.left_trigger, 255);
}

// ---- slots, users and HID devices over a scripted source --------------------------------------

struct FakePads {
  OsPadState users[GAMEPAD_USERS] = {};
  b32 present[GAMEPAD_USERS] = {};
  u32 get_state_calls = 0;
  u32 probes = 0;
  // Device handle to vendor and product. A device without an entry plays one whose ids cannot be
  // read.
  std::map<u64, std::pair<u32, u32>> hid_ids;
};
// The source's functions take no context pointer, so they find the current test's fake through
// this. SetUp has to set it before the first gamepad call.
FakePads* g_fake_pads;

u32 fake_get_state(u32 user, OsPadState* out) {
  g_fake_pads->get_state_calls++;
  if (!g_fake_pads->present[user]) return OS_PAD_NOT_CONNECTED;
  *out = g_fake_pads->users[user];
  return 0;
}
void fake_probe() { g_fake_pads->probes++; }
b32 fake_hid_info(u64 device, u32* vendor, u32* product) {
  auto it = g_fake_pads->hid_ids.find(device);
  if (it == g_fake_pads->hid_ids.end()) return 0;
  *vendor = it->second.first;
  *product = it->second.second;
  return 1;
}
const GamepadSource kFakeSource = {fake_get_state, fake_probe, fake_hid_info, nullptr, nullptr};

struct GamepadSlots : ::testing::Test {
  FakePads fake;
  void SetUp() override {
    g_fake_pads = &fake;
    // Installed before gamepad_init, so that whatever is asked of the pads from then on goes to
    // the fake and not to the machine.
    gamepad_set_source(&kFakeSource);
    gamepad_init(nullptr, 0);
  }
  // The fake dies with the fixture, so the functions that reach it through the global are taken
  // out first.
  void TearDown() override { gamepad_set_source(nullptr); }
  const QnGamepadState& slot(u32 i) { return qn_raw_input()->pads[i]; }
  void send_hid(u64 device, const std::vector<u8>& report) {
    GamepadHidInput in = {device, (u32)report.size(), 1, report.data()};
    gamepad_hid_report(&in);
  }
};

TEST_F(GamepadSlots, FifthPadWaitsForASlot) {
  fake.hid_ids[0x51] = {0x054C, 0x09CC};
  fake.hid_ids[0x52] = {0x054C, 0x0CE6};
  for (u32 i = 0; i < 3; i++) {
    fake.present[i] = 1;
    // Each user holds a different button, so slot i shows whose state it carries. The packet
    // numbers are all 0, and a newly found pad still has to be converted.
    fake.users[i].buttons = (u16)(OS_PAD_A << i);
  }
  gamepad_poll();
  EXPECT_EQ(fake.probes, 1u) << "pads are looked for at start";
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(slot(i).buttons, bit(QN_PAD_A + i)) << i;
  // A PlayStation pad takes the fourth slot at its first report; a second one finds none.
  send_hid(0x51, short_report(128, 128, 128, 128, 0x08, 0x20, 0, 0, 0));
  send_hid(0x52, long_report(0, 0, 0, 0, 0, 0, 0x28, 0, 0));
  gamepad_poll();
  EXPECT_EQ(slot(3).buttons, bit(QN_PAD_START));
  // Unplugging the first Xbox-class pad frees slot 0 on the next poll; the waiting pad takes it.
  fake.present[0] = 0;
  gamepad_poll();
  EXPECT_EQ(slot(0).connected, 0u);
  // The earlier report was not kept for later: slot 0 stayed empty at the last poll, and the pad
  // gets it by sending another one.
  send_hid(0x52, long_report(0, 0, 0, 0, 0, 0, 0x28, 0, 0));
  gamepad_poll();
  EXPECT_EQ(slot(0).connected, 1u);
  EXPECT_EQ(slot(0).buttons, bit(QN_PAD_A));
  // Removing a HID device frees its slot at once.
  gamepad_hid_device_change(0x51, 0);
  gamepad_poll();
  EXPECT_EQ(slot(3).connected, 0u);
  EXPECT_EQ(slot(3).buttons, 0u);
}

TEST_F(GamepadSlots, UsersConvertOnNewPacketsAndAreProbedOnlyWhenAsked) {
  fake.present[1] = 1;
  // A changed packet number is what marks a user's state as new. The stick below is changed once
  // without it and once with it.
  fake.users[1].packet = 7;
  fake.users[1].thumb_lx = 32767;
  gamepad_poll();
  EXPECT_EQ(slot(0).left_x, 1.0f) << "the first pad takes the lowest slot whatever its user index";
  // Same packet number: the slot keeps what it converted.
  fake.users[1].thumb_lx = -32768;
  gamepad_poll();
  EXPECT_EQ(slot(0).left_x, 1.0f);
  fake.users[1].packet = 8;
  gamepad_poll();
  EXPECT_EQ(slot(0).left_x, -1.0f);
  // Absent users are not asked every frame, only after a probe.
  u32 calls = fake.get_state_calls;
  gamepad_poll();
  EXPECT_EQ(fake.get_state_calls - calls, 1u);
  fake.present[3] = 1;
  gamepad_poll();
  EXPECT_EQ(slot(1).connected, 0u);
  // User 3 is already there but stays unseen until this probe, and then takes slot 1, the lowest
  // one free.
  gamepad_probe_all();
  gamepad_poll();
  EXPECT_EQ(slot(1).connected, 1u);
  EXPECT_EQ(fake.probes, 2u);
}

TEST_F(GamepadSlots, ForeignAndUnknownHidDevicesAreIgnored) {
  fake.hid_ids[0x61] = {0x046D, 0xC21D};  // another vendor's pad
  send_hid(0x61, short_report(0, 0, 0, 0, 0, 0, 0, 0, 0));
  send_hid(0x62, short_report(0, 0, 0, 0, 0, 0, 0, 0, 0));  // ids unreadable
  gamepad_poll();
  for (u32 i = 0; i < GAMEPAD_SLOTS; i++) EXPECT_EQ(slot(i).connected, 0u);
  // A short report from a known pad takes a slot but leaves it at rest.
  fake.hid_ids[0x63] = {0x054C, 0x05C4};
  // Eight bytes are fewer than the ten a report needs. Decoded all the same, they would show A,
  // d-pad up and left_x at -1.
  send_hid(0x63, short_report(0, 0, 0, 0, 0x20, 0, 0, 0, 0, 8));
  gamepad_poll();
  EXPECT_EQ(slot(0).connected, 1u);
  EXPECT_EQ(slot(0).buttons, 0u);
  EXPECT_EQ(slot(0).left_x, 0.0f);
}

TEST(GamepadDevices, NodesThatAreNoPadsAreSkipped) {
  TempDir dir{"qn_pads"};
  for (const char* name : {"event0", "event7", "hidraw0", "mouse0"}) {
    FILE* f = fopen((dir / name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  // The table of open pads is shared by the process, so pads left open earlier are closed first.
  os_pad_evdev_close_all();
  os_pad_evdev_probe(dir.c_str());
  OsPadState state;
  for (u32 user = 0; user < OS_PAD_USERS; user++) EXPECT_EQ(os_pad_evdev_get_state(user, &state), OS_PAD_NOT_CONNECTED);
  u32 arrivals = 0;
  os_pad_hid_probe(dir.c_str(), [](u64, void* n) { ++*(u32*)n; }, &arrivals);
  EXPECT_EQ(arrivals, 0u);
  os_pad_evdev_probe("/nonexistent/qn_pads");
  EXPECT_FALSE(os_pad_evdev_open((dir / "missing").c_str()));
}

// ---- a virtual pad through uinput ---------------------------------------------------------------

TEST(GamepadUinput, VirtualPadReachesTheSnapshot) {
  int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
  if (fd < 0) GTEST_SKIP() << "/dev/uinput is not usable here (" << strerror(errno) << ")";
  ioctl(fd, UI_SET_EVBIT, EV_KEY);
  ioctl(fd, UI_SET_EVBIT, EV_ABS);
  ioctl(fd, UI_SET_KEYBIT, BTN_SOUTH);
  ioctl(fd, UI_SET_KEYBIT, BTN_EAST);
  for (int code : {ABS_X, ABS_Y}) ioctl(fd, UI_SET_ABSBIT, code);
  struct uinput_user_dev dev = {};
  snprintf(dev.name, sizeof dev.name, "qn test pad");
  dev.id.bustype = BUS_USB;
  dev.id.vendor = 0x045E;
  dev.id.product = 0x028E;
  // With this range an ABS_X of 255 scales to 32767, and an ABS_Y of 0, which is up, also becomes
  // 32767 once negated.
  dev.absmin[ABS_X] = dev.absmin[ABS_Y] = 0;
  dev.absmax[ABS_X] = dev.absmax[ABS_Y] = 255;
  if (write(fd, &dev, sizeof dev) != (ssize_t)sizeof dev || ioctl(fd, UI_DEV_CREATE) != 0) {
    close(fd);
    GTEST_SKIP() << "uinput refused to create a device";
  }
  char name[64] = {};
  std::string node;
  // The kernel returns the name of the input device, but the event node has a number of its own,
  // so the candidates are tried in turn.
  if (ioctl(fd, UI_GET_SYSNAME(sizeof name), name) >= 0) {
    // The event node sits beside the input device's sysfs folder; wait for its device node.
    for (int i = 0; i < 64 && node.empty(); i++) {
      std::string candidate = "/dev/input/event" + std::to_string(i);
      std::string sys = std::string("/sys/devices/virtual/input/") + name + "/event" + std::to_string(i);
      if (access(sys.c_str(), F_OK) == 0) node = candidate;
    }
  }
  // The device manager opens the node to us a moment after it appears; a node that stays closed
  // for a minute belongs to a machine that does not give this user input devices.
  if (!node.empty()) wait_until([&] { return access(node.c_str(), R_OK) == 0; }, 60000, 10000);
  // Asked again because the wait above may have run out. The device is destroyed before the skip
  // so that it does not linger.
  if (node.empty() || access(node.c_str(), R_OK) != 0) {
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
    GTEST_SKIP() << "the virtual pad's event node did not appear";
  }
  // Empties the table so that the virtual pad becomes user 0, the one read below.
  os_pad_evdev_close_all();
  ASSERT_TRUE(os_pad_evdev_open(node.c_str()));
  auto emit = [&](u16 type, u16 code, i32 value) {
    struct input_event e = {};
    e.type = type;
    e.code = code;
    e.value = value;
    ASSERT_EQ(write(fd, &e, sizeof e), (ssize_t)sizeof e);
  };
  emit(EV_KEY, BTN_EAST, 1);
  emit(EV_ABS, ABS_X, 255);
  emit(EV_ABS, ABS_Y, 0);
  // Ends the group: packet counts reports, so without this the wait below would not be met.
  emit(EV_SYN, SYN_REPORT, 0);
  OsPadState state = {};
  // The report arrives through the kernel: read until it has been taken.
  ASSERT_TRUE(wait_until([&] { return os_pad_evdev_get_state(0, &state) == 0 && state.packet >= 1; }));
  EXPECT_EQ(state.buttons, OS_PAD_B);
  EXPECT_EQ(state.thumb_lx, 32767);
  EXPECT_EQ(state.thumb_ly, 32767);
  EXPECT_GE(state.packet, 1u);
  ioctl(fd, UI_DEV_DESTROY);
  close(fd);
  EXPECT_TRUE(wait_until([&] { return os_pad_evdev_get_state(0, &state) == OS_PAD_NOT_CONNECTED; }))
      << "a removed node is a disconnect";
  os_pad_evdev_close_all();
}

}  // namespace

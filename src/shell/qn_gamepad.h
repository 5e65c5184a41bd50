// Gamepads: up to four pads in the four pad slots of the raw input snapshot, filled from
// Xbox-class pads (one pad record per user index) and PlayStation-class HID reports. A pad takes
// the lowest free slot when it first shows up and keeps it until it disconnects. Main thread only.
#pragma once

#include "engine/core/input.h"
#include "base/base.h"
#include "os/os_linux_pad.h"

#define GAMEPAD_SLOTS 4u
#define GAMEPAD_USERS 4u
#define GAMEPAD_HID_DEVICES 8u
#define GAMEPAD_TRIGGER_THRESHOLD 0.1176f

// PlayStation report families.
enum GamepadHidClass : u32 {
  GAMEPAD_HID_UNSUPPORTED = 0,
  GAMEPAD_HID_CLASS_1 = 1,
  GAMEPAD_HID_CLASS_2 = 2,
};

// One raw HID input record: count reports of size_hid bytes each.
struct GamepadHidInput {
  u64 device;
  u32 size_hid;
  u32 count;
  const u8* data;
};

// Where pads come from. The platform's devices by default; tests install their own.
struct GamepadSource {
  // 0 and the state, or non-zero when the user has no pad.
  u32 (*get_state)(u32 user, OsPadState* out);
  // Opens pads that appeared (called when a probe of all users is due).
  void (*probe)();
  // Vendor and product of a HID device; false when it cannot be read or is not HID.
  b32 (*hid_info)(u64 device, u32* vendor, u32* product);
  // Delivers waiting HID reports and arrivals and removals through the functions below.
  void (*hid_pump)();
  // True when device nodes changed since the last call.
  b32 (*nodes_changed)();
};

// Null restores the platform's devices.
void gamepad_set_source(const GamepadSource* source);

// extra_flags: 1 keeps HID pads working while another window has the focus (embedded).
void gamepad_init(void* window, u32 extra_flags);
void gamepad_poll();
void gamepad_hid_device_change(u64 device, b32 arrived);
void gamepad_hid_report(const GamepadHidInput* input);
void gamepad_probe_all();

// Pure conversions.
GamepadHidClass gamepad_hid_class(u32 vendor, u32 product);
void gamepad_convert_pad(const OsPadState* in, QnGamepadState* out);
// Reads one report into the pad state; false when the report is ignored (short, foreign id).
b32 gamepad_convert_hid(GamepadHidClass cls, const u8* report, u32 size, QnGamepadState* out);

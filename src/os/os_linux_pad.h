// Pad devices of this platform: Xbox-class pads read from evdev event nodes into one pad record
// per user index, HID game pads read as raw reports from hidraw nodes, and a watch on the device
// folders that tells when nodes come and go. The shell's gamepad module converts what these give.
#pragma once

#include "base/base.h"

// Button bits of OsPadState.buttons.
#define OS_PAD_DPAD_UP 0x0001u
#define OS_PAD_DPAD_DOWN 0x0002u
#define OS_PAD_DPAD_LEFT 0x0004u
#define OS_PAD_DPAD_RIGHT 0x0008u
#define OS_PAD_START 0x0010u
#define OS_PAD_BACK 0x0020u
#define OS_PAD_LEFT_THUMB 0x0040u
#define OS_PAD_RIGHT_THUMB 0x0080u
#define OS_PAD_LEFT_SHOULDER 0x0100u
#define OS_PAD_RIGHT_SHOULDER 0x0200u
#define OS_PAD_GUIDE 0x0400u
#define OS_PAD_A 0x1000u
#define OS_PAD_B 0x2000u
#define OS_PAD_X 0x4000u
#define OS_PAD_Y 0x8000u

#define OS_PAD_USERS 4u
#define OS_PAD_HID_NODES 8u
#define OS_PAD_SONY_VENDOR 0x054Cu
// What a get-state call returns for a user without a pad.
#define OS_PAD_NOT_CONNECTED 1167u

// One pad as the shell reads it: sticks -32768..32767 with up positive, triggers 0..255, and a
// packet number that advances with every completed report of the device.
struct OsPadState {
  u32 packet;
  u16 buttons;
  u8 left_trigger, right_trigger;
  i16 thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};

// The axes an event node reports, in the order of OsPadEvdev.ranges.
enum OsPadAxis : u32 {
  OS_PAD_AXIS_LX, OS_PAD_AXIS_LY, OS_PAD_AXIS_RX, OS_PAD_AXIS_RY,
  OS_PAD_AXIS_LT, OS_PAD_AXIS_RT, OS_PAD_AXIS_HAT_X, OS_PAD_AXIS_HAT_Y,
  OS_PAD_AXIS_COUNT,
};

struct OsPadAxisRange {
  i32 min, max;  // max <= min: the axis is absent
};

// The decoding state of one event node: the pad record, the axis ranges read from the device,
// the hat and whether events are being dropped until the next report.
struct OsPadEvdev {
  OsPadState state;
  OsPadAxisRange ranges[OS_PAD_AXIS_COUNT];
  i32 hat_x, hat_y;
  u32 analog_triggers;  // bit 0 left, bit 1 right: the trigger has an axis (digital buttons ignored)
  u32 dropping;         // the kernel dropped events: skip to the next report, then resync
  u32 resync;           // set when a report ended a dropped stretch
};

// Starts decoding with the given ranges (centred sticks, released buttons, packet 0).
void os_pad_evdev_reset(OsPadEvdev* pad, const OsPadAxisRange ranges[OS_PAD_AXIS_COUNT]);
// Applies one input event (type, code, value as the kernel gives them).
void os_pad_evdev_apply(OsPadEvdev* pad, u16 type, u16 code, i32 value);
// Scales an axis value into -32768..32767 over its range; negate turns it over (for y axes).
i16 os_pad_scale_stick(i32 value, OsPadAxisRange range, b32 negate);
u8 os_pad_scale_trigger(i32 value, OsPadAxisRange range);

// ---- the devices ----------------------------------------------------------------------------

// Opens every Xbox-class event node not open yet into a free user index (unreadable nodes and
// nodes of the Sony vendor are skipped). folder is null for /dev/input.
void os_pad_evdev_probe(const char* folder);
// Reads what the user's node has; 0 and the state, or OS_PAD_NOT_CONNECTED (a node that went
// away is closed).
u32 os_pad_evdev_get_state(u32 user, OsPadState* out);
// Opens a node directly into a free user index (tests hand uinput nodes here); false when it is
// not an Xbox-class pad or no index is free.
b32 os_pad_evdev_open(const char* path);
void os_pad_evdev_close_all();

// A hidraw node: its handle (never 0), ids and the last report read.
struct OsPadHidNode {
  u64 handle;
  u32 vendor, product;
};

// Opens the game-pad hidraw nodes not open yet; each one opened is reported through arrived.
// folder is null for /dev.
void os_pad_hid_probe(const char* folder, void (*arrived)(u64 handle, void* user), void* user);
// Ids of an open node; false when the handle names none.
b32 os_pad_hid_info(u64 handle, u32* vendor, u32* product);
// Reads every open node: a node with reports hands its last one to report (size bytes), a node
// that went away is closed and handed to removed.
void os_pad_hid_read_all(void (*report)(u64 handle, const u8* data, u32 size, void* user),
                         void (*removed)(u64 handle, void* user), void* user);
void os_pad_hid_close_all();
// True when a report descriptor declares a game pad (usage page 1, usage 5).
b32 os_pad_hid_descriptor_is_gamepad(const u8* descriptor, u32 size);

// ---- device-node changes ----------------------------------------------------------------------

// Watches the two device folders; false when no watch could be made.
b32 os_pad_watch_open();
// True when a node was created or removed in a watched folder since the last call.
b32 os_pad_watch_changed();
void os_pad_watch_close();

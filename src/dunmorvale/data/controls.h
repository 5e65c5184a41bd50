// The player's settings and key and pad bindings as the controls file stores them, and the
// names of their actions and settings.
#pragma once

#include "base/base.h"

// Actions of the controls record.
enum ActionIndex : u32 {
  ACTION_FORWARD = 0, ACTION_BACK, ACTION_LEFT, ACTION_RIGHT, ACTION_FIRE, ACTION_AIM, ACTION_LIFT,
  ACTION_DASH, ACTION_SLASH, ACTION_VENT, ACTION_HOVER, ACTION_SALVO, ACTION_DRONES, ACTION_OVERDRIVE,
  ACTION_SWAP_GUN, ACTION_DRAW_SWORD, ACTION_KICK, ACTION_COUNT,
};

enum SettingIndex : u32 {
  SETTING_MOUSE_SENSITIVITY = 0,
  SETTING_STICK_SENSITIVITY = 1,
  SETTING_INVERT_LOOK = 2,
  SETTING_AIM_MODE = 3,
  SETTING_DEAD_ZONE = 4,
  SETTING_SOUND_CAPTIONS = 10,
  SETTING_FRAME_LIMIT = 17,
  SETTING_COUNT = 20,
};

// The player's settings and bindings (240 bytes, little-endian words).
struct ControlsRecord {
  u32 magic;
  u32 version;
  u32 setting_count;
  i32 settings[20];
  u32 key_count;
  u32 keys[17];
  u32 pad_count;
  u32 pads[17];  // 17: no pad button
  u32 check;
};
static_assert(sizeof(ControlsRecord) == 240, "ControlsRecord is 240 bytes");

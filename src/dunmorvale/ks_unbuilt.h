// Call counts of the stand-ins for modules this build does not have yet, so that the shell's
// call order can be checked without them.
#pragma once

#include "lib/base.h"

enum KsUnbuilt : u32 {
  KS_UNBUILT_MODE_FLOW,
  KS_UNBUILT_BOSS_DOWN_STEP,
  KS_UNBUILT_WEAPON_SELECT,
  KS_UNBUILT_OVERDRIVE_STEP,
  KS_UNBUILT_KICK_SLASH,
  KS_UNBUILT_PURSUE,
  KS_UNBUILT_ENCOUNTER,
  KS_UNBUILT_PROFILE_LOAD,
  KS_UNBUILT_PROFILE_SAVE,
  KS_UNBUILT_CONTROLS_LOAD,
  KS_UNBUILT_QUALITY_APPLY,
  KS_UNBUILT_SETTINGS_INPUT,
  KS_UNBUILT_MENU_SCREEN_INPUT,
  KS_UNBUILT_MENU_LIST_INPUT,
  KS_UNBUILT_SCENE_BUILD,
  KS_UNBUILT_FX_FRAME,
  KS_UNBUILT_HUD_FRAME,
  KS_UNBUILT_SOUND_DIRECTOR,
  KS_UNBUILT_CUE_PLAY,
  KS_UNBUILT_COUNT,
};

u32 ks_unbuilt_calls(KsUnbuilt which);
void ks_unbuilt_reset();

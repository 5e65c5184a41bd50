// Call counts of the stand-ins for the game modules not written yet, so that the shell's call
// order can be checked without them.
#pragma once

#include "base/base.h"

enum KsUnbuilt : u32 {
  KS_UNBUILT_FX_FRAME,
  KS_UNBUILT_ENEMY_DRAW,
  KS_UNBUILT_COUNT,
};

u32 ks_unbuilt_calls(KsUnbuilt which);
void ks_unbuilt_reset();

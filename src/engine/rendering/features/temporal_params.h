// How the temporal feature is added: software or hardware upscaling and its settings.
#pragma once

#include "base/base.h"

struct RendererTemporalAddDesc {
  u32 software;
  u32 settings[3];
  u32 hardware_pending;
};

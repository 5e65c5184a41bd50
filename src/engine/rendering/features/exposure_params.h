// Auto exposure's parameters: the metering mode, the EV limits and the adaptation speeds.
#pragma once

#include "base/base.h"

enum AutoExposureMetering : u32 {
  AUTO_EXPOSURE_METER_AVERAGE = 0,
  AUTO_EXPOSURE_METER_SPOT = 1,
  AUTO_EXPOSURE_METER_CENTER = 2,
};
struct AutoExposureParams {
  f32 limit_min_ev;
  f32 limit_max_ev;
  f32 compensation_ev;
  f32 speed_dark_to_light;
  f32 speed_light_to_dark;
  f32 percentile_low;
  f32 percentile_high;
  u32 metering;  // AutoExposureMetering
};
static_assert(sizeof(AutoExposureParams) == 32, "auto exposure params are 32 bytes");

// The scene's environment as the game sets it.
#pragma once

#include "base/base.h"

// The scene's environment from an `HdrEnvironmentBlobAsset` (null desc or handle 0: cleared).
struct RendererEnvironmentDesc {
  u64 environment;
  f32 intensity;  // 0 or less: the asset's own
  b32 lighting_only;
};

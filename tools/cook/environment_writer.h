// The one writer of HDR environments: the KTX cube of half-float texels (every level of the mip
// chain, six faces a level) and the `HdrEnvironmentBlobAsset` that names it. The cooker and the
// tests write environments through it.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

// Radiance along a unit direction (x right, y up, z forward), linear RGB.
using RadianceFn = void (*)(const f32 dir[3], f32 rgb[3]);

// A KTX 1 cube of RGBA16F texels, `size` a face at level 0 and every level down to 1 x 1; each
// texel of each level is the radiance at its centre direction (faces +X, -X, +Y, -Y, +Z, -Z).
std::vector<u8> ktx_cube_rgba16f(u32 size, RadianceFn radiance);
// The environment blob. `cubemap` is the cube's path without the variant suffix and extension,
// starting with '/'; the loader appends "_<variant>.ktx".
std::vector<u8> hdr_environment_blob(const std::string& cubemap, f32 intensity, u32 source_width,
                                     u32 source_height);

}  // namespace cook

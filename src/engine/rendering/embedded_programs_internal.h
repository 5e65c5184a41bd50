// The renderer's embedded programs as shader variant blobs, read in place: the depth pre-pass,
// shadow caster and final programs, and the material shader every final material shares.
#pragma once

#include "base/base.h"

struct ShaderVariantBlobAsset;
struct MaterialShaderBlobAsset;

// The depth pre-pass variants of the static program: depth alone, or with the normals written;
// the multiview form places each view through its own camera and leaves out the LOD rows a view
// did not pick, as the colour pass does.
const ShaderVariantBlobAsset* renderer_standard_depth_variant(b32 normals, b32 multiview = 0);
// The normals pre-pass for materials whose normal map is the renderer's flat default (mono only);
// its faceted form takes each triangle's normal from its first corner (flat), for the pool's
// faceted index copies.
const ShaderVariantBlobAsset* renderer_flat_normal_depth_variant(b32 faceted = 0);
// The shadow caster programs (vertex stage only): casts drawn into their cascades' viewports,
// placed by the static vertex stage or, for geometry with joints, by the skinned one; this form
// also writes what a material's own fragment stage reads.
const ShaderVariantBlobAsset* renderer_shadow_caster_variant(b32 skinned);
// The same caster vertex stages writing the position only, which the standard casters draw with.
const ShaderVariantBlobAsset* renderer_shadow_depth_caster_variant(b32 skinned);
// The final program: the one that encodes sRGB itself (UNORM outputs), or the one that leaves the
// encoding to an sRGB output's view, each in its mono or multiview form (one layer per view); and
// the material shader every final material shares.
const ShaderVariantBlobAsset* renderer_final_variant(b32 srgb_output, b32 multiview = 0);
// The cooked effect form of the final program for effect bits without source sampling (display,
// noise, both), which leaves out the other effects' code; null for the other bits.
const ShaderVariantBlobAsset* renderer_final_fx_variant(u32 bits);
const struct MaterialShaderBlobAsset* renderer_final_material_shader();

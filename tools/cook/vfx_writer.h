// Lays out cooked effects (VfxBlobAsset: emitter elements naming a texture and a particle
// material) and cooked effect graphs (VfxGraphAsset: GPU particle systems naming a shader stem and
// an optional mesh), every reference, text and array linked and the header stamped.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

struct CookVfxElement {
  std::string texture;   // path of a TextureBlobAsset, or empty
  std::string material;  // path of a ParticleMaterialBlobAsset, or empty
  std::vector<u8> parameters;  // the emitter's settings, at most 344 bytes, zero-filled after
};

struct CookVfxSystem {
  std::string stem;            // shader stem: "<stem>_material", "<stem>_cs" and "<stem>" are loaded
  std::string mesh;            // path of a ModelBlobAsset, or empty
  std::vector<u8> parameters;  // the system's settings, at most 104 bytes, zero-filled after
};

std::vector<u8> cook_vfx_blob(const std::vector<CookVfxElement>& elements);
std::vector<u8> cook_vfx_graph_blob(const std::vector<CookVfxSystem>& systems);

}  // namespace cook

// The game's material sources: the ".qnt" text of a MaterialBlobAsset read into the writer's
// record, and the shader they draw with.
#pragma once

#include <string>
#include <vector>

#include "material/material_writer.h"

namespace cook {

// The one shader the game's materials draw with: the standard material.
inline constexpr const char* kStandardShaderSource = "shaders/renderer_standard.glsl";
inline constexpr const char* kStandardShaderName = "renderer_standard";

// Reads a material source: "type MaterialBlobAsset", "version 1", "---", then one field a line
// (render state, a "blend" line followed by its seven fields, "properties N" followed by
// N groups of "name", "type", "value"). False with the line at fault in `error`.
bool parse_material_source(const std::string& text, CookMaterial* material, std::string* error);

// An opaque material of the game's sources by its colour: the models' solids of that colour
// draw with it. `path` is the source path a model's submesh names.
struct PaletteMaterial {
  std::string path;
  f32 color[4];
};
// Read once from the sources (sorted by name); empty when they cannot be read, and then every
// model keeps its vertex colours.
const std::vector<PaletteMaterial>& cook_material_palette();
// The palette material of exactly this colour, or null.
const PaletteMaterial* cook_palette_find(const f32 color[4]);

}  // namespace cook

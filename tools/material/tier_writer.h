// Lays out the GPU tier table blob from the adapter list (src/engine/rendering/tiers/): one
// GpuTierEntryBlob per row, its name and model texts linked, the header stamped.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

struct CookTierRow {
  std::string name, model;
  f32 fps_1080p = 0;
  b32 mobile = 0;
};

// Reads "name | model | fps | mobile" rows ('#' starts a comment line). A row whose name is not
// in normalised form (lower-case letters and digits, single spaces), whose model does not stand
// as whole words in its name, or whose figures do not parse, fails with its line in `error`.
bool parse_tier_rows(const std::string& text, std::vector<CookTierRow>* rows, std::string* error);

std::vector<u8> cook_gpu_tier_table_blob(const std::vector<CookTierRow>& rows);

}  // namespace cook

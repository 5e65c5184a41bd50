// The game's models as the cooker builds them from the shape library.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "cook/shapes.h"

namespace cook {

// The model table's 201 names in index order, then the three city models.
std::vector<std::string> cooked_model_names();
// Where a model's blob goes under the cooked root ("dunmorvale/<name>/<name>.qna"); names ending
// in "_far" are the far variant of the name before it.
std::string cooked_model_path(const std::string& name);
// The shapes of one model; false for a name the cooker does not know.
bool build_model(const std::string& name, ShapeMesh& shape);
// The ModelBlobAsset of one shape mesh.
std::vector<u8> cook_shape_model(const std::string& name, const ShapeMesh& shape);

}  // namespace cook

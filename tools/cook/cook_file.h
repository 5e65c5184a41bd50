// Writing a cooked file so that a game reading the tree meanwhile never sees it half written.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

// Makes the file at `path` hold `bytes`, making the folders on the way. A file that already holds
// exactly these bytes is left as it is (its time stamp too); otherwise the bytes go to a new file
// beside it that is then renamed over it, so a reader with the old file open keeps its old bytes.
// False with a message on failure; the old file is then unchanged.
bool replace_file(const std::string& path, const std::vector<u8>& bytes, std::string& error);

}  // namespace cook

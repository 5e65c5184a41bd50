// The writer of "catalog.qna": one row per cooked file, for the cooker and for the tests and
// benchmarks that build an install folder.
#pragma once

#include <vector>

#include "base/base.h"
#include "cook/cook_entry.h"

// The catalog blob of the given entries, in their order.
std::vector<u8> cook_catalog_blob(const std::vector<CookEntry>& entries);

// Radix sort internals for the library's own tests.
#pragma once

#include "base/base.h"

// Set, the small-count path takes the portable insertion sort even where the CPU has the vector
// network, so that both give the same order on one machine.
extern b32 g_radix_sort_portable_only;

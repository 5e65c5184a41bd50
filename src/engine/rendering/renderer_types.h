// The renderer's reflected records, as one table sorted by name that start-up registers.
#pragma once

#include "base/base.h"

struct TypeDesc;

const TypeDesc* const* renderer_type_table(u32* count);
// Registers the table with the type table; called once by start-up, before the table is finalised.
void renderer_register_types();

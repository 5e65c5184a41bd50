// The UI's reflected records, as one table sorted by name that start-up registers.
#pragma once

#include "base/base.h"

struct TypeDesc;

const TypeDesc* const* ui_type_table(u32* count);
// Registers the table with the type table; called once by start-up, before the table is finalised.
void ui_register_types();

// The engine's reflected types that live beyond the asset system (GPU, renderer, physics, the core
// library's counted string, the entity chunk root): the shell sees every engine library, so their
// table is declared here and registered by start-up right after the asset system's.
#pragma once

#include "base/base.h"

struct TypeDesc;

// The table, sorted by type name in byte order.
const TypeDesc* const* engine_subsystem_type_table(u32* count);

// Registers the table with the type table; called by qn_init after engine_register_types and before
// the app's types and the table's finalisation.
void engine_register_subsystem_types();

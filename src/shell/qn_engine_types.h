// The engine's reflected types that live beyond the asset system: the core library's counted
// string, the colliders, the font blobs, the GPU layer's and the renderer's records. Each library
// owns its table; the shell sees every engine library, so it registers them at start-up.
#pragma once

// Registers each library's table with the type table; called by qn_init after
// engine_register_types and before the app's types and the table's finalisation.
void engine_register_subsystem_types();

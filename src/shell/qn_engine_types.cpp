// Start-up registers the reflected types of the engine's libraries beyond the asset system's: each
// library declares and registers its own records.
#include "shell/qn_engine_types.h"

#include "engine/font/font_blob.h"
#include "engine/gpu/gpu_types.h"
#include "engine/physics/physics_types.h"
#include "engine/rendering/renderer_types.h"
#include "engine/ui/ui_types.h"
#include "lib/reflect.h"

void engine_register_subsystem_types() {
  lib_register_types();
  physics_register_types();
  font_register_types();
  gpu_register_types();
  renderer_register_types();
  ui_register_types();
}

// Built only by the layer-table test: another library's internals are not visible to the game.
#include "engine/gpu/gpu_internal.h"

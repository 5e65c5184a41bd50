// Built only by the layer-table test: the UI does not link the renderer, so this must not compile.
#include "engine/rendering/renderer.h"

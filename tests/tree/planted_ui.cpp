// Built only by the layer-table test: the UI does not link the audio library, so this must not compile.
#include "engine/audio/audio.h"

// The developer summaries the game writes when it shuts down.
#pragma once

#include "dunmorvale/game/ks_game.h"

// The run summaries of a traced run (--ks-frame-trace); a player run writes none.
void shutdown_summaries(KsGame* game);

// The game and the driver's builders of the HUD's, the menus' and the screens' inputs, for the
// tests that hand a step the game's own values.
#pragma once

#include "dunmorvale/game/hud_reads.h"
#include "dunmorvale/game/ks_game.h"

// A game's view for the length of one call: pass `Hud(g)` where a step takes the HUD's view of
// the game.
#pragma once

#include "dunmorvale/game/ks_game.h"

struct Hud {
  HudGame view;
  explicit Hud(KsGame* g) : view(hud_game(g)) {}
  operator HudGame*() { return &view; }
};

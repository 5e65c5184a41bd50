// A game's views for the length of one call: pass `Files(g)` or `Hud(g)` where a step takes
// the saved files' or the HUD's view of the game.
#pragma once

#include "dunmorvale/game/ks_game.h"

struct Files {
  SaveFiles view;
  explicit Files(KsGame* g) : view(save_files(g)) {}
  operator SaveFiles*() { return &view; }
};

struct Hud {
  HudGame view;
  explicit Hud(KsGame* g) : view(hud_game(g)) {}
  operator HudGame*() { return &view; }
};

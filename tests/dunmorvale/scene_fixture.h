// A test's call into the scene: SceneView(game) is the scene's view of the game, built for the
// one statement it appears in, as the frame driver builds it for each of its calls.
#pragma once

#include "dunmorvale/game/ks_game.h"

struct SceneView {
  SceneFrame frame;
  explicit SceneView(KsGame* game) : frame(scene_frame(game)) {}
  operator SceneFrame*() { return &frame; }
};

// Stand-ins for the game modules not written yet: the draws of the storm strike, the bile shots,
// the yard gate, the Empress and the Vazer.
// Each answers as that module does when it has nothing to work with: nothing drawn, nothing applied.
// None reports a success it did not have.
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/core/combat_links.h"
#include "dunmorvale/core/ks_services.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/tools/harness.h"
#include "dunmorvale/world/model_table.h"
#include "dunmorvale/modes/mode_flow.h"
#include "dunmorvale/modes/progression.h"

// ---- world scene and effects --------------------------------------------------------------
// The storm front's strike, the Mires' bile shots, the yard gate, the Brood Empress and the
// Vazer Ovovezaru are not drawn yet.
void empress_draw(KsGame*) {}
void vazer_draw(KsGame*) {}
void storm_strike_draw(KsGame*) {}
void bile_draw(KsGame*) {}
void yard_gate_draw(KsGame*) {}

// ---- developer harnesses ----------------------------------------------------
// Harness pieces written by other hands: nothing is stepped.

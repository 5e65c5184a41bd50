// Stand-ins for the game modules not written yet: the settings screen's input and graphics apply,
// and the draws of the storm strike, the bile shots, the yard gate, the Empress and the Vazer.
// Each answers as that module does when it has nothing to work with: nothing drawn, nothing applied.
// None reports a success it did not have; the ones the frame's order is checked by
// count their calls.
#include <atomic>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/core/combat_links.h"
#include "dunmorvale/core/ks_services.h"
#include "dunmorvale/core/ks_unbuilt.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/tools/harness.h"
#include "dunmorvale/world/model_table.h"
#include "dunmorvale/modes/mode_flow.h"
#include "dunmorvale/modes/progression.h"

static std::atomic<u32> g_calls[KS_UNBUILT_COUNT];

static void note(KsUnbuilt which) { g_calls[which].fetch_add(1, std::memory_order_relaxed); }

u32 ks_unbuilt_calls(KsUnbuilt which) { return g_calls[which].load(std::memory_order_relaxed); }
void ks_unbuilt_reset() {
  for (auto& c : g_calls) c.store(0, std::memory_order_relaxed);
}

// ---- menus and settings: no setting is applied -----------------------
// Nothing applied leaves applied_key at 0, which keeps the frame limiter off.
void quality_apply(KsGame*) { note(KS_UNBUILT_QUALITY_APPLY); }
u32 settings_input(KsGame*, QnContext*, QnPadInput*) {
  note(KS_UNBUILT_SETTINGS_INPUT);
  return 0;
}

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

// Stand-ins for the game modules not written yet: the enemy draws and the effects frame.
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

// ---- world scene and effects --------------------------------------------------------------
// The enemy draws belong to the scene build: nothing is drawn.
void hunter_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void mire_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void shrieker_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void guard_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void fx_frame(KsGame*) { note(KS_UNBUILT_FX_FRAME); }

// ---- developer harnesses ----------------------------------------------------
// Harness pieces written by other hands: nothing is stepped.

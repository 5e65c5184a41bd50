// Stand-ins for the game modules not written yet: the settings screen's input and graphics apply,
// the HUD, the world scene build, the enemy draws and the effects frame, the director's boss,
// storm-front, mode, mire, hive and bed sound modules.
// Each answers as that module does when it has nothing to work with: nothing drawn, no voice.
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

// ---- menus, HUD and settings: nothing is drawn, no setting is applied -----------------------
// Nothing applied leaves applied_key at 0, which keeps the frame limiter off.
void quality_apply(KsGame*) { note(KS_UNBUILT_QUALITY_APPLY); }
u32 settings_input(KsGame*, QnContext*, QnPadInput*) {
  note(KS_UNBUILT_SETTINGS_INPUT);
  return 0;
}
void hud_frame(KsGame*) { note(KS_UNBUILT_HUD_FRAME); }

// ---- world scene and effects --------------------------------------------------------------
void scene_build(KsGame*) { note(KS_UNBUILT_SCENE_BUILD); }
// The enemy draws belong to the scene build: nothing is drawn.
void hunter_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void mire_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void shrieker_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void guard_draw(KsGame*, const KsEnemy*, u32) { note(KS_UNBUILT_ENEMY_DRAW); }
void fx_frame(KsGame*) { note(KS_UNBUILT_FX_FRAME); }

// ---- the boss, storm-front, mode, mire, hive and bed sound modules: nothing plays; a module's
// own word is consumed ------
void homecoming_flight_sound(KsGame*) {}
void mire_voice_sound(KsGame*) {}
void storm_front_sound(KsGame*) {}
u32 raid_lift_engine_running(const KsGame*) { return 0; }
void raid_lift_sound(KsGame*) {}
u32 hive_sound_active(const KsGame*) { return 0; }
void hive_sound(KsGame* game, u32) { game->run.cues.hive_word = 0; }
void gauntlet_cue_sound(KsGame*) {}
void burst_sounds(KsGame*, u32) {}
// No bed clip exists to start: the beds never run.
u32 ambient_beds_start(KsGame*) { return 0; }
void convoy_clear_chime(KsGame*, u32) {}
void ambient_bed_sounds(KsGame*) {}
void boss_loop_sounds(KsGame*, u32) {}

// ---- developer harnesses ----------------------------------------------------
// Harness pieces written by other hands: nothing is stepped.

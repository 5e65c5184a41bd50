// The input records of the scene's enemy, wreck and boss draws and of its fight effects, filled
// from the game's fields and the run's owners' fields.
#pragma once

#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/regent_fx.h"
#include "dunmorvale/scene/fight_reads.h"

struct KsGame;

// The scene's records the enemy and wreck draws write, with the given slots.
EnemyDraws enemy_draws(KsGame* game, SceneSlots* slots);
EnemyDrawReads enemy_draw_reads(const KsGame* game);
WreckPassReads wreck_pass_reads(const KsGame* game);
BossDrawReads boss_draw_reads(const KsGame* game);
// What the Regent duel's sounds and particles write, and what they read with the given slots.
RegentFxOut regent_fx_out(KsGame* game);
RegentFxReads regent_fx_reads(const KsGame* game, const SceneSlots* slots);
// What the frame's fight effects read of the run.
FightFxReads fight_fx_reads(const KsGame* game);

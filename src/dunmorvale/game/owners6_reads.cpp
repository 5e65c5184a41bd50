#include "dunmorvale/game/owners6_reads.h"

#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/ks_game.h"

void duel_fx_frame(KsGame* g, const SceneSlots* slots) {
  regent_duel_fx(regent_fx_out(g), regent_fx_reads(g, slots));
  g->run.duel.duel_events = 0;
}

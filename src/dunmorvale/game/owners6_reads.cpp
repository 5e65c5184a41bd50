#include "dunmorvale/game/owners6_reads.h"

#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/sound/sound_director.h"

void sound_cues_gather(KsGame* g) {
  KsRun& run = g->run;
  sound_inputs_gather(&g->director.inputs, run.strikes, run.encounter.strike_warn_point, run.campaign.cache.picked_up);
  run.campaign.cache.picked_up = 0;
  run.strikes.strike_flags = 0;
  run.strikes.flier_cue_flags = 0;
}

void duel_fx_frame(KsGame* g, const SceneSlots* slots) {
  regent_duel_fx(regent_fx_out(g), regent_fx_reads(g, slots));
  g->run.duel.duel_events = 0;
}

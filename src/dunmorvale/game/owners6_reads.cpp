/*
 * Both steps read the run's one-frame cue words before zeroing them; clearing first would lose the
 * cues, and leaving them set would hand the same cues to the next frame again.
 */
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
  const RegentFxReads reads = regent_fx_reads(g, slots);
  // The held wind-up voice is settled before the frame's event plays.
  voice_request_apply(&g->sound, regent_windup_voice(g->duel_fx, g->sound, reads));
  regent_duel_fx(regent_fx_out(g), reads);
  g->run.duel.duel_events = 0;
}

// The Hollow Regent duel's result: a cut of the reaction tick is not drawn, and a duel that is
// over ends the run, marks the Regent's fall and rewards the campaign.
#include "dunmorvale/game/regent_result.h"

#include "dunmorvale/game/combat_run_reads.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"

u32 regent_duel_result(KsRun* run, u32 engaged) {
  if (run->stillwater.reaction_tick != 0 && run->stillwater.reaction_tick == run->tick) {
    run->shots.cut.tick = 0;
    run->shots.cut.flags &= ~0x4u;
  }
  if (run->hull > 0.0f && (!engaged || run->attack.boss_hull > 0.0f)) return 0;
  run->screen = run->hull > 0.0f ? SCREEN_RESULT : SCREEN_DEFEAT;
  if (run->screen == SCREEN_RESULT) {
    if ((run->duel.duel_events & 0x40u) == 0) {
      const BossBody boss_body = boss_body_of(*run);
      run->duel.duel_event_point = boss_core_point(boss_body);
      run->duel.duel_events |= 0x40u;
    }
    run->duel.duel_event_warden = 0;
    if (run->modes.regent_campaign != 0)
      profile_run_reward(&run->profile, &run->progress, &run->profile_dirty, reward_writes(*run), reward_reads(*run),
                         run->modes.regent_campaign);
  }
  QN_LOG_INFO("dunmorvale", "KS Regent result % ticks % clashes %", run->screen, run->tick, run->stillwater.blocks);
  return 1;
}

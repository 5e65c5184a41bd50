// The raid's pickup passes on the run: the modes step the pass (modes/raid.cpp); a secured pass
// lifts the frame, pays its research and opens the result screen, and stills the frame's every
// motion group, so applying it is the driver's.
#include "dunmorvale/game/raid_pass.h"

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/game/ks_run.h"
#include "dunmorvale/modes/raid.h"
#include "lib/log.h"

namespace {

// The frame comes to rest for the lift: no input, no motion, no action under way.
void pilot_still(KsRun* run) {
  run->controls = KsControls{};
  run->pilot_velocity = vec3{0, 0, 0};
  run->loco.move_velocity = vec3{0, 0, 0};
  run->motion.kick_tick = run->kick_slash.kick_slash_tick = run->sword.slash_tick = run->sword.piston_tick = 0;
  run->sword.piston_recoil = 0;
  run->sword.swing_phase = run->weapons.blade_weight = run->weapons.lunge_weight = 0.0f;
  run->loco.dash_timer = 0.0f;
  run->shared.lunge_active = 0;
}

void pass_secured(KsRun* run) {
  const KsRaid& r = run->modes.raid;
  run->modes.raid_lift_point = run->pilot_position;
  const u32 reward = run->results.run_research / 24 + 6 * r.missed + 4;
  run->profile.research += reward;
  run->progress.research_gain = reward;
  pilot_still(run);
  run->profile_dirty = 1;
  run->screen = SCREEN_RESULT;
  raid_pass_secured(&run->modes.raid);
  QN_LOG_INFO("dunmorvale", "KS raid secured pass % tick % kills % research +% total %", r.missed + 1, run->tick,
              run->kills, reward, run->profile.research);
}

}  // namespace

void raid_pass_step(KsRun* run) {
  if (run->screen != SCREEN_LIVE) return;
  if (run->hull <= 0.0f) {
    run->screen = SCREEN_DEFEAT;
    raid_pass_lost(&run->modes.raid);
    QN_LOG_INFO("dunmorvale", "KS raid lost wave % kills % missed %", run->wave, run->kills, run->modes.raid.missed);
    return;
  }
  const RaidPassReads in{.tick = run->tick, .kills = run->kills, .pilot_position = run->pilot_position};
  if (raid_pass_advance(&run->modes.raid, in)) pass_secured(run);
}

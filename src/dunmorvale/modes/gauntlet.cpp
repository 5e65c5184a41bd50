// The Gauntlet's kit locks, the board's kit pick, the leg card and the result pose. The board's
// flow and the leg starts rebuild the run and are the driver's (game/mode_starts.cpp).
#include "dunmorvale/modes/gauntlet.h"

#include <math.h>

#include "dunmorvale/data/ks_math.h"
#include "lib/log.h"
#include "dunmorvale/modes/run_rules.h"
#include "dunmorvale/modes/modes_records.h"

namespace {

f32 smooth(f32 x) { return sat_s(x); }

}  // namespace

u32 kit_unlocked(const ProfileRecord& profile, u32 kit) {
  // The research needed is 23, 36 and 49 for kits 0 to 2; bit 1 or bit 2 of owned_kits must be set
  // as well.
  return kit < 3 && profile.research >= 23 + 13 * kit && (profile.owned_kits & 6u) != 0;
}

void gauntlet_board_pick(KsGauntlet* gauntlet, u32 option_pick, i32 cycle_step) {
  if (option_pick >= 1 && option_pick <= 3) {
    gauntlet->kit = option_pick - 1;
    return;
  }
  const i32 step = cycle_step < 0 ? -1 : (cycle_step > 0 ? 1 : 0);
  // Adding 3 keeps the sum from going negative: kit 0 stepped back gives 2. The inner modulo
  // brings a stored kit above 2 back into range first.
  gauntlet->kit = (u32)(((i32)(gauntlet->kit % 3) + step + 3) % 3);
}

void gauntlet_card_fade(KsKillResults* results, const KsControls& c, u32 tick, u32 stage_tick) {
  KsKillResults& r = *results;
  if (!(r.gauntlet_leg_card > 0.0f)) return;
  const f32 t = (f32)(tick - stage_tick);
  // The eased argument runs from 0 at 25.2 ticks after the stage start to 1 at 153.6.
  const f32 ceiling = 1.0f - smooth((t - 25.2f) / 128.4f);
  const f32 move = c.move_x * c.move_x + c.move_y * c.move_y;
  const f32 look = c.look_yaw * c.look_yaw + c.look_pitch * c.look_pitch;
  const bool action = c.fire_held || c.fire_pressed || c.aim || c.lift_held || c.lift_pressed || c.hover_held ||
                      c.dash_pressed || c.dash_held || c.vent_pressed || c.slash_pressed || c.kick_pressed ||
                      c.overdrive_pressed || c.salvo_pressed || c.drones_pressed || c.swap_gun_pressed ||
                      c.draw_sword_pressed;
  f32 card = r.gauntlet_leg_card;
  // Both sums are squares, so the limits are a stick length of 0.1 and a look of 0.001. Steady
  // input takes a card at 1 down to 0 in six ticks.
  if (action || move > 0.01f || look > 0.000001f) card -= 0.19f;
  // The smaller value wins, so input can only hasten the fade and the card never rises again here.
  card = card < ceiling ? card : ceiling;
  r.gauntlet_leg_card = card > 0.0f ? card : 0.0f;
}

u32 gauntlet_result_pose(KsKillResults* results, f32* pilot_pitch, f32 hangar_clock) {
  KsKillResults& re = *results;
  const f32 a = hangar_clock;
  // The three eases start at 0.09, 0.38 and 0.2 on the clock and each spans about one unit, so the
  // parts move in overlap rather than together.
  const f32 s1 = smooth((a - 0.09f) * 0.925926f);
  const f32 s2 = smooth((a - 0.38f) * 0.9259259f);
  const f32 s3 = smooth((a - 0.2f) * 1.1627908f);
  re.result_pose[0] = 0.91f - 0.85f * s1;
  *pilot_pitch = 0.03f * sinf(2.3f * a) - (0.51f * s1 + 0.13f);
  re.result_pose[1] = 0.42f - 0.55f * s2;
  re.result_pose[2] = 0.047f * sinf(1.22f * a) - 0.43f * s3;
  re.result_pose[3] = 0.016f * sinf(1.8f * a) + 0.15f * s2 - 0.24f;
  // Nothing is remembered between calls: the first frame is known only by a clock of exactly 0,
  // which the caller must pass.
  return a == 0.0f;
}

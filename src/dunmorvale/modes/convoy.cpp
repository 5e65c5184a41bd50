// Convoy launches, escort lift, clears with their hull patch, and the vehicles' poses.
#include "dunmorvale/modes/convoy.h"

#include <math.h>

#include "dunmorvale/data/ks_records.h"
#include "lib/log.h"

static f32 smooth(f32 x) {
  const f32 c = clamp01(x);
  return c * c * (3.0f - 2.0f * c);
}

f32 convoy_progress(const KsRun* run, u32 n) {
  const KsConvoy& c = run->campaign.convoy;
  const f32 start = c.launched == 1 ? -36.0f : -144.0f;
  return (f32)(run->tick - c.launch_tick) * 0.3f + start - 19.0f * (f32)n;
}

f32 convoy_escort_lift(const KsRun* run) {
  const vec3 p = run->pilot_position;
  const f32 off_road = (fabsf(p.z - KS_CONVOY_ROAD_Z) - 25.0f) / 23.0f;
  const f32 climb = fminf(35.0f, p.y + 14.0f + clampf(0.12f * run->pilot_velocity.y, 0.0f, 3.2f));
  const f32 above = (p.y - 22.0f) / 14.0f;
  return (1.0f - smooth(off_road)) * climb * (1.0f - smooth(above));
}

static void convoy_clear(KsRun* run) {
  KsConvoy& c = run->campaign.convoy;
  c.cleared += 1;
  c.clear_tick = run->tick;
  const f32 cap = (f32)(0.6 * (f64)run->max_hull);  // 60 % to the nearest float, never above it
  if (run->profile.completed == 0 && run->hull > 0.0f && run->hull < cap) {
    run->hull = fminf(run->hull + 80.0f, cap);
    run->run_events |= KS_EVENT_MENU_CUE;
  }
  run->run_events |= KS_EVENT_CONVOY_CLEAR;
  QN_LOG_INFO("dunmorvale", "KS convoy % clear at % s", c.cleared, run->tick / 60);
}

void convoy_step(KsRun* run) {
  if (run->mode != RUN_CAMPAIGN || run->boss_kind != BOSS_BEHEMOTH || run->screen != SCREEN_LIVE || run->stress) return;
  KsConvoy& c = run->campaign.convoy;
  // Convoys start only at the very beginning of a sortie.
  if (c.launched == 0 && run->tick > 1) return;
  if (c.cleared < c.launched) {
    c.lift = fmaxf(convoy_escort_lift(run), c.lift - 0.11666667f);
    if (convoy_progress(run, 3) >= 174.0f) convoy_clear(run);
  } else if (c.launched < KS_CONVOY_MAX && run->tick >= 2220u * c.launched && run->kills >= 4u * c.launched) {
    c.launch_tick = run->tick;
    c.lift = 0.0f;
    c.launched += 1;
    QN_LOG_INFO("dunmorvale", "KS convoy % launched at % s", c.launched, run->tick / 60);
  }
  // The sound director's view of the convoys.
  run->cues.convoys_launched = c.launched;
  run->cues.convoys_cleared = c.cleared;
  run->cues.convoy_clear_tick = c.clear_tick;
}

static f32 road_height(f32 u) { return 15.0f - 0.3f * fmaxf(0.0f, fabsf(u - 15.0f) - 85.0f); }

void convoy_vehicle_pose(ConvoyVehiclePose* out, const KsRun* run, u32 n) {
  const f32 c = convoy_progress(run, n);
  const f32 ride = road_height(c) + 0.095f * sinf(3.2f * run->mission_time + 2.45f * (f32)n);
  const f32 near = clampf((fabsf(c - run->pilot_position.x) - 17.0f) / 29.0f, 0.0f, 1.0f);
  const f32 deck = clampf((ride - 4.61f) / 8.0f, 0.0f, 1.0f);
  const f32 raise = fmaxf(0.0f, fmaxf(run->campaign.convoy.lift, convoy_escort_lift(run)) - (ride + 0.39f));
  *out = ConvoyVehiclePose{};
  out->position[0] = c;
  out->position[1] = (1.0f - smooth(near)) * raise * smooth(deck) + ride + 0.39f;
  out->position[2] = KS_CONVOY_ROAD_Z;
  const f32 pitch = atan2f(road_height(c + 5.0f) - road_height(c - 5.0f), 10.0f);
  out->rotation[2] = sinf(0.5f * pitch);
  out->rotation[3] = cosf(0.5f * pitch);
}

// Convoy launches, escort lift, clears with their hull patch, and the vehicles' poses.
#include "dunmorvale/modes/convoy.h"

#include <math.h>

#include "dunmorvale/data/ks_records.h"
#include "lib/log.h"

static f32 smooth(f32 x) {
  const f32 c = clamp01(x);
  return c * c * (3.0f - 2.0f * c);
}

f32 convoy_progress(const KsConvoy& c, u32 tick, u32 n) {
  // The first convoy starts 108 m further along than later ones, and vehicles trail each other by
  // 19 m. Vehicle 2 of the first convoy, 100 ticks after launch, is at 30 - 36 - 38 = -44.
  const f32 start = c.launched == 1 ? -36.0f : -144.0f;
  return (f32)(tick - c.launch_tick) * 0.3f + start - 19.0f * (f32)n;
}

f32 convoy_escort_lift(vec3 p, f32 climb_speed) {
  // Full lift holds within 25 m of the road's centre line and is gone at 48 m.
  const f32 off_road = (fabsf(p.z - KS_CONVOY_ROAD_Z) - 25.0f) / 23.0f;
  // At height 10 and climbing at 20 m/s over the road, the lift is 10 + 14 + 2.4 = 26.4. The last
  // factor fades it out between heights 22 and 36.
  const f32 climb = fminf(35.0f, p.y + 14.0f + clampf(0.12f * climb_speed, 0.0f, 3.2f));
  const f32 above = (p.y - 22.0f) / 14.0f;
  return (1.0f - smooth(off_road)) * climb * (1.0f - smooth(above));
}

static void convoy_clear(KsConvoy& c, f32* hull, u32* run_events, const ConvoyStepReads& in) {
  c.cleared += 1;
  c.clear_tick = in.escort.tick;
  const f32 cap = (f32)(0.6 * (f64)in.max_hull);  // 60 % to the nearest float, never above it
  // With a maximum of 1000, a hull of 550 is patched to 600, not 630; one already at 600 or more
  // gets nothing and no menu cue.
  if (in.completed == 0 && *hull > 0.0f && *hull < cap) {
    *hull = fminf(*hull + 80.0f, cap);
    *run_events |= KS_EVENT_MENU_CUE;
  }
  *run_events |= KS_EVENT_CONVOY_CLEAR;
  QN_LOG_INFO("dunmorvale", "KS convoy % clear at % s", c.cleared, in.escort.tick / 60);
}

ConvoyCues convoy_step(KsConvoy* convoy, f32* hull, u32* run_events, const ConvoyStepReads& in) {
  if (in.mode != RUN_CAMPAIGN || in.boss_kind != BOSS_BEHEMOTH || in.screen != SCREEN_LIVE || in.stress) return ConvoyCues{};
  KsConvoy& c = *convoy;
  const u32 tick = in.escort.tick;
  // Convoys start only at the very beginning of a sortie.
  if (c.launched == 0 && tick > 1) return ConvoyCues{};
  if (c.cleared < c.launched) {
    // Lift rises at once with the pilot but sinks by at most 0.1167 per tick, so a brief dip does
    // not drop the vehicles.
    c.lift = fmaxf(convoy_escort_lift(in.escort.pilot_position, in.escort.climb_speed), c.lift - 0.11666667f);
    // Vehicle 3 is the rearmost, so the convoy clears only once all four are past 174; the first
    // takes about 890 ticks.
    if (convoy_progress(c, tick, 3) >= 174.0f) convoy_clear(c, hull, run_events, in);
  } else if (c.launched < KS_CONVOY_MAX && tick >= 2220u * c.launched && in.kills >= 4u * c.launched) {
    c.launch_tick = tick;
    c.lift = 0.0f;
    c.launched += 1;
    QN_LOG_INFO("dunmorvale", "KS convoy % launched at % s", c.launched, tick / 60);
  }
  // The sound director's view of the convoys.
  return ConvoyCues{.set = 1, .launched = c.launched, .cleared = c.cleared, .clear_tick = c.clear_tick};
}

// The road is level at 15 from u = -70 to 100 and falls 0.3 per metre beyond; at u = 120 it is at
// 9.
static f32 road_height(f32 u) { return 15.0f - 0.3f * fmaxf(0.0f, fabsf(u - 15.0f) - 85.0f); }

void convoy_vehicle_pose(ConvoyVehiclePose* out, const KsConvoy& convoy, const ConvoyEscort& escort, u32 n) {
  const f32 c = convoy_progress(convoy, escort.tick, n);
  const f32 ride = road_height(c) + 0.095f * sinf(3.2f * escort.mission_time + 2.45f * (f32)n);
  const f32 near = clampf((fabsf(c - escort.pilot_position.x) - 17.0f) / 29.0f, 0.0f, 1.0f);
  // Lift fades out on the low road ends: none at a ride height of 4.61, full from 12.61.
  const f32 deck = clampf((ride - 4.61f) / 8.0f, 0.0f, 1.0f);
  const f32 lift = convoy_escort_lift(escort.pilot_position, escort.climb_speed);
  // Only the part above the resting height counts, so a low lift never pulls a vehicle into the
  // road.
  const f32 raise = fmaxf(0.0f, fmaxf(convoy.lift, lift) - (ride + 0.39f));
  *out = ConvoyVehiclePose{};
  out->position[0] = c;
  out->position[1] = (1.0f - smooth(near)) * raise * smooth(deck) + ride + 0.39f;
  out->position[2] = KS_CONVOY_ROAD_Z;
  const f32 pitch = atan2f(road_height(c + 5.0f) - road_height(c - 5.0f), 10.0f);
  // Half the pitch goes into z and w, as a quaternion turning about the z axis needs.
  out->rotation[2] = sinf(0.5f * pitch);
  out->rotation[3] = cosf(0.5f * pitch);
}

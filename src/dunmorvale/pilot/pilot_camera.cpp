// The pilot frame's look input, automatic turn toward a boss, upper-body aim offsets, the
// third-person camera boom, field of view, aim ray and muzzle point.
#include <math.h>

#include "dunmorvale/world/city.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/pilot/pilot_records.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

f32 horizontal(vec3 v) { return sqrtf(v.x * v.x + v.z * v.z); }

void auto_turn(const LookReads& in, const KsControls& controls, const KsPilotCamera& camera, f32* pilot_yaw,
               f32* pilot_pitch) {
  const KsControls* c = &controls;
  // pilot_look_step lowers manual_look_timer with a floor of 0.0f, so the exact comparison with
  // zero holds once the hold time has run out.
  if (!(c->aim && in.boss_phase != 0 && in.boss_hull > 0.0f && camera.manual_look_timer == 0.0f)) return;
  const u32 kind = in.boss_kind;
  const bool part_target = kind == BOSS_STORM || kind == BOSS_EMPRESS || kind == BOSS_REGENT;
  const vec3 target = in.boss_turn_target;
  const vec3 p = in.pilot_position;
  vec3 to = target - p;
  f32 d = horizontal(to);
  f32 h = wrap_angle(atan2f(to.x, to.z) - *pilot_yaw);
  // Aims beside this boss by a sideways offset of 10.5, scaled by how clear the boom was last
  // tick. At d = 21 with camera_clear = 1 it adds atan2(10.5, 21), about 0.46 rad.
  if (kind == BOSS_EMPRESS) h = wrap_angle(h + atan2f(10.5f * in.camera_clear, d));
  // The turn speed is proportional to the heading error and reaches its cap of 1.27 rad per second
  // at an error of about 0.28 rad.
  if (d > (part_target ? 11.0f : 25.0f) && fabsf(h) < (part_target ? 1.39f : 0.91f)) {
    *pilot_yaw = wrap_angle(*pilot_yaw + clampf(4.5f * h, -1.27f, 1.27f) / kTicksPerSecond);
    // The 8.5 is the height at which pilot_camera_boom starts its boom. In the other branch d is
    // above 25, so d - 15 stays positive.
    if (part_target) {
      *pilot_pitch = toward(*pilot_pitch, clampf(atan2f(target.y - 8.5f - p.y, d), -1.15f, 0.94f), 0.0722565f);
    } else {
      *pilot_pitch = toward(*pilot_pitch, clampf(atan2f(1.5f - p.y, d - 15.0f), -1.15f, 0.94f), 0.0455945f);
    }
  }
}

void aim_offsets(const LookReads& in, KsPilotCamera& camera, KsPilotMotion& motion, f32 pilot_yaw, f32 pilot_pitch,
                 f32 yaw_before) {
  // Without a target the torso leads the turn: yaw_before dates from the start of the tick, so
  // look input and automatic turn both count. A change of 0.051 rad already reaches the 0.36 limit
  // below.
  f32 yaw_lead = 7.0f * wrap_angle(pilot_yaw - yaw_before);
  f32 pitch_lead = 0.69f * pilot_pitch;
  f32 arm_yaw = 0.0f, arm_pitch = 0.0f;
  bool has_target = in.lunge_active || in.has_aim_target;
  vec3 target = in.lunge_active ? in.lunge_target : in.aim_target_point;
  if (camera.manual_look_timer == 0.0f && (in.sword_drawn || in.swing_phase > 0.0f) && has_target) {
    vec3 to = target - in.pilot_position;
    f32 d = horizontal(to);
    f32 h = wrap_angle(atan2f(to.x, to.z) - pilot_yaw);
    if (d > 1.0f && fabsf(h) < 0.86f && fabsf(in.dash_envelope) < 0.01f) {
      f32 dy = to.y;
      yaw_lead = h;
      pitch_lead = atan2f(dy - 9.6f, d);
      // K is the target's sideways distance and o its forward distance from the arm. The floor of
      // 3.0 on o keeps a very close target from swinging the angle wildly: at h = 0 and d = 4, o
      // would be 1.49 and becomes 3.0.
      f32 K = sinf(h) * d + 0.12f, o = maxf(cosf(h) * d - 2.51f, 3.0f);
      arm_yaw = clampf(atan2f(K, o), -0.42f, 0.42f) + 0.105f;
      arm_pitch = 0.116f - clampf(atan2f(dy - 7.35f, sqrtf(K * K + o * o)), -0.39f, 0.43f) +
                  0.42f * clampf(pitch_lead, -0.295f, 0.37f);
    }
  }
  // The easing runs on ticks without a target too, which brings the arm offsets back to zero.
  camera.arm_yaw_offset = toward(camera.arm_yaw_offset, arm_yaw, 0.181269288f);
  camera.arm_pitch_offset = toward(camera.arm_pitch_offset, arm_pitch, 0.181269288f);
  motion.aim_yaw_offset = toward(motion.aim_yaw_offset, clampf(yaw_lead, -0.36f, 0.36f), 0.208110452f);
  motion.aim_pitch_offset = toward(motion.aim_pitch_offset, clampf(pitch_lead, -0.295f, 0.37f), 0.221199214f);
}

}  // namespace

void pilot_look_step(KsPilotCamera& camera, KsPilotMotion& motion, f32* pilot_yaw, f32* pilot_pitch, const KsControls& controls,
                     const LookReads& in, f32 yaw_before) {
  const KsControls* c = &controls;
  // The boss-entrance framing fades out, faster while the player acts.
  if (camera.intro_camera_weight > 0.0f) {
    bool active = c->dash_pressed || c->lift_held || c->slash_pressed || (c->move_x * c->move_x + c->move_y * c->move_y) > 0.01f ||
                  (c->look_yaw * c->look_yaw + c->look_pitch * c->look_pitch) > 1e-6f;
    // Both ticks are converted before the subtraction, so it can go negative without unsigned
    // wrap. The ramp's argument runs from 0 at 25.2 ticks to 1 at 153.6.
    f32 fade = 1.0f - sat_s(((f32)in.tick - (f32)in.stage_tick - 25.2f) / 128.4f);
    // Taking the minimum with the old weight means the framing can't come back. Steady activity
    // removes a full weight of 1 in six ticks.
    camera.intro_camera_weight = maxf(0.0f, minf(camera.intro_camera_weight - (active ? 0.19f : 0.0f), fade));
  }
  // Look input.
  *pilot_yaw = wrap_angle(*pilot_yaw - c->look_yaw);
  *pilot_pitch = clampf(*pilot_pitch + c->look_pitch, -1.15f, 0.94f);
  // Counting down before re-arming gives a tick with look input the full 0.68, and auto_turn then
  // skips that same tick.
  camera.manual_look_timer = maxf(camera.manual_look_timer - kTickSeconds, 0.0f);
  if (fabsf(c->look_yaw) + fabsf(c->look_pitch) > 0.001f) camera.manual_look_timer = 0.68f;
  // Automatic turning toward the target, then the arm's aim offsets.
  auto_turn(in, controls, camera, pilot_yaw, pilot_pitch);
  aim_offsets(in, camera, motion, *pilot_yaw, *pilot_pitch, yaw_before);
}

void pilot_camera_boom(KsPilotCamera& camera, f32* camera_clear, f32* camera_side, f32* camera_dist, const BoomReads& in,
                       const KsCity* city) {
  const vec3 p = in.pilot_position;
  const vec3 O = p + vec3{0.0f, 8.5f, 0.0f};
  const vec3 side_axis = in.pilot_right;
  f32 extra = 0.0f, e = 0.0f;
  if (in.boss_phase != 0) {
    // f is 1 up to entrance time 2 and falls to 0 at 3, so the boom is up to 3.5 longer early in
    // the entrance. At f = 0.5 the extra is 7.0 * 0.25 = 1.75.
    f32 f = clamp01(3.0f - in.entrance_time);
    extra = (10.5f - 7.0f * f) * f * f;
    e = sat_s(f);
  }
  vec3 B = in.aim_dir * (-19.5f - extra);
  // The boom starts 8.5 above the pilot, so this floor keeps its end at height 1.0 or more: p.y +
  // 8.5 - 7.5 - p.y = 1.0.
  B.y = maxf(B.y, -7.5f - p.y);
  f32 s = (in.boss_kind == BOSS_BEHEMOTH || in.boss_kind == BOSS_EMPRESS ? 4.8f : 2.6f) * e + (in.mode == RUN_BACKLASH ? 7.2f : 5.7f);
  const vec3 L = in.pilot_right * s;

  // The look point follows the clear part of the boom; a wall pulls it in at once.
  f32 H = city_ray_fraction_wide(city, O, B + L, side_axis);
  *camera_clear = minf(toward(*camera_clear, H, 0.12482667f), H);
  // Uses the full side offset, before the span clamp and the side choice below, so the look point
  // does not jump when the eye changes sides.
  camera.camera_look = O + (B + L) * *camera_clear;
  // Under the span the end point is kept below its deck.
  vec3 end = B + L;
  const f32 y_before = end.y;
  span_ceiling_clamp(O, &end);
  // Only B is rebuilt, with L left alone, because the side factors below scale L on its own. The
  // ray must be cast again for the lowered end.
  if (end.y < y_before) {
    B = end - L;
    H = city_ray_fraction_wide(city, O, end, side_axis);
  }
  // A blocked boom tries the other side.
  f32 chosen = 1.0f, best = H;
  // Each candidate must beat the best so far by more than 0.065, which stops near ties from
  // flipping the side. From H = 0.40, a result of 0.45 is refused and 0.70 is taken; the next
  // would need more than 0.765.
  if (H < 0.85f) {
    static const f32 kFactors[4] = {0.5f, 0.0f, -0.5f, -1.0f};
    for (f32 f : kFactors) {
      if (best >= 0.9f) break;
      f32 h = city_ray_fraction_wide(city, O, B + L * f, side_axis);
      if (h > best + 0.065f) {
        best = h;
        chosen = f;
      }
    }
  }
  // The side factor eases toward the choice unless the eased boom is blocked.
  *camera_side = toward(*camera_side, chosen, 0.194801688f);
  f32 final_fraction = city_ray_fraction_wide(city, O, B + L * *camera_side, side_axis);
  // Snaps to the chosen side only when the eased boom is below 0.44 and the choice offers more
  // than 0.61. The fraction in best was measured for exactly that side, so no further ray is
  // needed.
  if (!(final_fraction >= 0.44f || best <= 0.61f)) {
    *camera_side = chosen;
    final_fraction = best;
  }
  // The eye comes in at once and goes back out slowly.
  *camera_dist = minf(toward(*camera_dist, final_fraction, 0.11011821f), final_fraction);
  camera.camera_eye = O + (B + L * *camera_side) * *camera_dist;
  camera.camera_near_fade = 1.0f - sat_s((*camera_dist - 0.18f) / 0.42f);
  // A camera pulled in near a wall rises, when there is room above it.
  f32 r = clamp01((*camera_dist - 0.24f) * 2.0833333f);
  // lift grows from 0 at distance 0.24 to 4.35 at 0.72, and the eye rises by what is left. At
  // 0.48, r is 0.5 and the rise is 2.175; it happens in full or not at all.
  f32 lift = (13.05f - 8.7f * r) * r * r;
  if (lift < 4.35f) {
    f32 up = 4.35f - lift;
    if (city_ray_fraction(city, camera.camera_eye, vec3{0.0f, up, 0.0f}) == 1.0f) camera.camera_eye.y += up;
  }
}

// With a horizontal unit vector as forward, the result also has unit length.
vec3 pilot_aim_dir(vec3 forward, f32 pitch) {
  f32 cp = cosf(pitch);
  return vec3{forward.x * cp, sinf(pitch), forward.z * cp};
}

vec3 pilot_muzzle_point(vec3 gun_hand, vec3 aim_dir, u32 sunbreak_selected, u32 kit) {
  f32 barrel = sunbreak_selected ? 5.5f : (kit == 2 ? 4.8f : (kit == 3 ? 5.78f : 5.33f));
  return gun_hand + aim_dir * barrel;
}

// Must run after pilot_camera_boom, because the aim ray starts at camera_eye. It may bend
// gun.aim_dir, so anything that needs the final aim has to come later.
void pilot_camera_step(KsPilotCamera& camera, KsGunAim& gun, f32* camera_fov, const KsControls& controls,
                       const KsPilotMotion& motion, const CameraReads& in, const KsCity* city) {
  const KsControls* c = &controls;
  const vec3 fwd = motion.pilot_forward;
  // Ground assist.
  const bool manual = camera.manual_look_timer != 0.0f;
  f32 w = 0.0f;
  if (c->aim && in.boss_phase == 0 && !in.sword_drawn && !motion.stomping && !manual)
    w = (1.0f - sat_s(in.pilot_position.y / 9.0f)) * sat_s((in.threat_meter - 0.21f) * 1.4925373f);
  if (manual)
    camera.ground_assist_weight = toward_rate(camera.ground_assist_weight, 0.0f, 19.0f);
  else
    camera.ground_assist_weight = toward_rate(camera.ground_assist_weight, w, w > camera.ground_assist_weight ? 9.0f : 7.0f);
  // Behemoth aim assist.
  if (c->aim && in.boss_kind == BOSS_BEHEMOTH && in.boss_phase != 0 && in.boss_hull > 0.0f && !manual) {
    vec3 v = in.boss_position - in.pilot_position;
    f32 a = dot(v, fwd);
    f32 y = clamp01((a / maxf(length(v), 1.0f) - 0.65f) * 3.030303f);
    // Bends the aim away from pilot_right, up to 9 units over the distance a + 23, whose floor is
    // 42. Facing the boss at a = 100 with a clear boom, k is -9 / 123, about -0.073.
    f32 k = (18.0f * y - 27.0f) * y * y * in.camera_clear / maxf(a + 23.0f, 42.0f);
    gun_aim_set(gun, normalize_or_zero(gun.aim_dir + motion.pilot_right * k));
  }
  // Field of view.
  f32 fov;
  if (motion.stomping) {
    fov = 86.0f;
  } else if (in.dash_timer > 0.5f) {
    fov = 79.0f;
  } else if (c->aim) {
    fov = in.boss_kind == BOSS_EMPRESS ? 63.0f : (in.boss_kind == BOSS_STORM ? 62.0f : 56.0f);
    f32 t = in.boss_charge_time;
    if (t > 0.0f) {
      f32 a = clamp01(t / 0.77f);
      // Widens by up to 16 degrees as t reaches 0.77, then the last factor takes it out between
      // 1.35 and 2.9.
      fov += (48.0f - 32.0f * a) * a * a * (1.0f - sat_s((t - 1.35f) / 1.55f));
    }
  } else {
    f32 g = clamp01((motion.ground_speed - 15.0f) / 27.0f);
    fov = 65.0f + (15.0f - 10.0f * g) * g * g + 6.0f * motion.skate_weight;
  }
  *camera_fov = toward(*camera_fov, fov, 0.139292f);
  // Aim ray into the city or onto the ground.
  vec3 ray = gun.aim_dir * 340.0f;
  f32 f = city_line_of_fire(city, camera.camera_eye, ray);
  // The ground at height zero is tested apart from the city, only for a falling ray, which also
  // rules out a division by zero. From height 10 with ray.y = -170 the fraction is 0.059.
  if (ray.y < 0.0f) f = minf(f, camera.camera_eye.y / -ray.y);
  camera.aim_ray_end = camera.camera_eye + ray * f;
}

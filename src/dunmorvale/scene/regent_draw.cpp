// The Hollow Regent and its wardens on screen: the posed body in fifteen slots and a jaw, a dead
// warden fading out, the ichor strands with their drips, the shoulder spatter, the finisher's
// bile, and the ground telegraphs of every attack. The developer audit lines (--ks-enemy-audit)
// are written here, on frames that ran a simulation step.
#include "dunmorvale/scene/regent_draw.h"

#include <math.h>

#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/scene/tell_lights.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "dunmorvale/poses/poses.h"

namespace {

// Model kinds of the model table.
enum : u32 {
  M_RIGHT_ARM = 180,
  M_LEFT_ARM = 182,
  M_LEFT_CUFF = 183,
  M_RIGHT_THIGH = 184,
  M_RIGHT_SHIN = 185,
  M_RIGHT_FOOT = 186,
  M_LEFT_THIGH = 187,
  M_LEFT_SHIN = 188,
  M_LEFT_FOOT = 189,
  M_SWORD = 190,
  M_CHEST = 191,
  M_HIPS = 192,
  M_BRACER = 193,
  M_FIST = 194,
  M_ICHOR = KS_MODEL_REGENT_ICHOR,
  M_BILE = KS_MODEL_REGENT_BILE,
  M_JAW = 197,
  M_SKULL = 198,
  M_WARDEN_A_HEAD = 199,
  M_WARDEN_B_HEAD = 200,
  M_TRACER = KS_MODEL_TRACER,
  M_SUNBREAK_FLASH = 173,
  M_TELL = 174,
  M_ALARM = 176,
};

// These values are compared with rig->attack_kind. regent_fx.cpp keeps its own copies of 4, 5 and
// 6, so a renumbering has to reach both files.
enum : u32 { KIND_CUT = 0, KIND_THRUST = 1, KIND_REACH = 2, KIND_PRESSURE = 3, KIND_FINISHER = 4, KIND_LANCE = 5, KIND_NOVA = 6 };

constexpr u32 kRunScreenLive = 0;
constexpr u32 kRunScreenResult = 5;
const char* const kAuditSource = "regent_draw";

vec3 uniform(f32 s) { return vec3{s, s, s}; }

void submit(SceneSlots* slots, u32 slot, u32 kind, vec3 p, quat r, vec3 scale) { model_slot_submit(slots, slot, kind, p, r, scale); }


// phase_left runs down from phase_length, so this rises from 0 at the start of the current phase,
// whichever phase that is.
f32 elapsed_of(const RegentRig* rig) { return rig->phase_length - rig->phase_left; }

f32 combat_flashes(const ControlsRecord& controls) {
  // The clamp bounds the widths built from this setting. At 20 a struck line starts 0.0105 * 20 +
  // 0.12 = 0.33 wide; at 0 it still starts at 0.12, so the tells are drawn even with flashes off.
  return clampf((f32)controls.settings[KS_SETTING_COMBAT_FLASHES], 0.0f, 20.0f);
}

// Distance from p to the segment a..b (nearest point with its parameter clamped to 0..1).
f32 point_segment_distance(vec3 p, vec3 a, vec3 b) {
  const vec3 ab = b - a;
  const f32 l2 = dot(ab, ab);
  // A zero-length segment would divide by zero, so t stays 0 and the result is the distance to a.
  const f32 t = l2 > 0.0f ? clamp01(dot(p - a, ab) / l2) : 0.0f;
  return length(p - (a + ab * t));
}

// Measures the finished pose against the rig and changes neither. Lengths divided by s are in
// unscaled body units; the others are in world units.
void audit_lines(u32 tick, const RegentRig* rig, const RegentPose* P, vec3 B, RegentVariant v) {
  const f32 s = P->scale;
  if (rig->attack_phase == 2 && rig->attack_kind == KIND_LANCE) {
    qn_log_impl(LOG_INFO, "dunmorvale", kAuditSource, __LINE__, "KS beam hand % %", tick,
                fa_f64(length(P->free_arm.end - rig->beam_origin), 6));
  }
  // The point 0.76 below the grip on the sword's own y axis. The stance line gives the free hand's
  // distance to it.
  const vec3 pommel = P->grip + qrot(P->blade_rotation, vec3{0.0f, -0.76f, 0.0f}) * s;
  qn_log_impl(LOG_INFO, "dunmorvale", kAuditSource, __LINE__, "KS stance % % % % % % % %", tick, rig->attack_phase,
              rig->attack_kind, length(P->free_arm.end - pommel) / s, P->pelvis.y / s, P->neck.x, P->neck.y,
              P->neck.z);
  // Both points are rebuilt from the fist and the grip with their rotations, so the two distances
  // logged from them stay near zero while the sword sits in the fist and the blade tip follows the
  // grip.
  const vec3 hand = P->fist + qrot(P->grip_rotation, vec3{0.08f, -0.34f, 0.065f}) * s;
  const vec3 tip = P->grip + qrot(P->blade_rotation, vec3{0.0f, 8.5f, -0.5f}) * s;
  qn_log_impl(LOG_INFO, "dunmorvale", kAuditSource, __LINE__, "KS gait % % % % % % % % % % % % % % % %", tick,
              length(rig->velocity) / s, rig->gait_weight, rig->pelvis_twist, fa_f64(length(P->grip - hand), 7),
              fa_f64(length(P->blade_tip - tip), 7), fa_f64(length(P->legs[0].end - rig->feet[0].position), 6),
              fa_f64(length(P->legs[1].end - rig->feet[1].position), 6), B.x, B.z, rig->yaw, P->pelvis.x, P->pelvis.z,
              P->blade_tip.x, P->blade_tip.z, rig->stride_phase);
  const vec3 u = normalize_or_zero(P->blade_tip - P->grip);
  qn_log_impl(LOG_INFO, "dunmorvale", kAuditSource, __LINE__,
              "KS rig % % % % % % % % % % % % % % % % % % % % % % %", v, tick, rig->attack_phase, rig->attack_kind,
              rig->phase_left, rig->reaction_timer, rig->reaction_kind,
              point_segment_distance(rig->aim_point, P->blade_base, P->blade_tip), P->legs[0].end.x, P->legs[0].end.y,
              P->legs[0].end.z, P->legs[1].end.x, P->legs[1].end.y, P->legs[1].end.z, u.x, u.y, u.z, P->grip.x,
              P->grip.y, P->grip.z, P->blade_tip.y, rig->feet[0].step_length, rig->feet[1].step_length);
}

// kinds runs from the root of the limb to its end, and the parts take slot, slot + 1 and slot + 2.
void limb_models(SceneSlots* slots, u32 slot, const u32 kinds[3], const RegentLimb& limb, f32 s) {
  submit(slots, slot, kinds[0], limb.root, limb.upper_rotation, uniform(s));
  submit(slots, slot + 1, kinds[1], limb.joint, limb.lower_rotation, uniform(s));
  submit(slots, slot + 2, kinds[2], limb.end, limb.base_rotation, uniform(s));
}

// The ground marker pair and, for a raised target, the upright rings and the drop line of one
// reach or pressure target; returns the slots it used.
u32 target_tells(SceneSlots* slots, u32 T, vec3 target, f32 p, f32 w) {
  // The pair lies at a fixed height of 0.2, whatever the height of the target.
  const vec3 ground{target.x, 0.2f, target.z};
  submit(slots, T, M_TELL, ground, quat_identity(), vec3{7.0f, 4.0f, 7.0f});
  // The inner marker grows from 0.12 to 6.88 + 0.12 = 7, so it meets the fixed outer one just as p
  // reaches 1, at the strike.
  const f32 r = 6.88f * p + 0.12f;
  submit(slots, T + 1, M_TELL, ground, quat_identity(), vec3{r, 3.0f, r});
  // A target at height 2 or lower is told by the ground pair alone. The count matters to the
  // caller, which places a second target's markers right after the first.
  if (!(target.y > 2.0f)) return 2;
  submit(slots, T + 2, M_TELL, target, qx(0.5f * KS_PI), vec3{7.0f, 3.0f, 7.0f});
  submit(slots, T + 3, M_TELL, target, qz(0.5f * KS_PI), vec3{7.0f, 3.0f, 7.0f});
  segment_draw(slots, T + 4, M_ALARM, ground, target, w);
  return 5;
}

// The ghost sword that drops onto a pressure target (i 0: the current target, 1: the previous).
void pressure_ghost(SceneSlots* slots, const RegentRig* rig, RegentVariant v, u32 i, vec3 target, f32 p) {
  const f32 side = i == 0 ? -1.0f : 1.0f;
  // Time since the strike began, counted from a phase_left of 0.34. It is 0 in the wind-up, which
  // keeps hI at 0 and the sword hanging.
  const f32 u = rig->attack_phase == 2 ? 0.34f - rig->phase_left : 0.0f;
  // Three ramps shape the ghost. It grows in over the first 0.28 of the wind-up, falls between
  // 0.03 and 0.17 into the strike, and shrinks away from 0.22 on.
  const f32 hA = clamp01(3.5714285f * p);
  const f32 hI = clamp01((u - 0.03f) * 7.142857f);
  const f32 hJ = 1.0f - sat_s((u - 0.22f) * 7.692308f);
  const f32 S = 1.42f * s01(hA) * hJ;
  if (!(S > 0.01f)) return;
  const f32 drop = s01(hI);
  const quat q = qy(rig->facing) * qz(KS_PI + (0.42f - 0.22f * drop) * side) * qy(1.12f * side);
  // R is where the blade's tip belongs. During the wind-up it sinks from 14 to 11 above its final
  // height, then the drop takes the remainder to zero. The final height is 5 below the target but
  // at least 0.28.
  const vec3 R{target.x, (1.0f - drop) * (14.0f - 3.0f * p) + maxf(target.y - 5.0f, 0.28f), target.z};
  // Subtracting the turned and scaled tip offset puts the tip on R for any lean or size, so the
  // sword grows out of its tip.
  const vec3 at = R - qrot(q, vec3{0.0f, 8.5f, -0.5f}) * S;
  const u32 N = slots->slot_count;
  // Counted from the T of regent_attack_tells, the ghosts take T + 12 to T + 15. The two
  // target_tells calls before them end at T + 9 at the latest, so the ranges do not meet.
  submit(slots, N + 20 * v - 573 + i, M_SWORD, at, q, vec3{S, 0.85f * S, S});
  segment_draw(slots, N + 20 * v - 571 + i, M_ALARM, R, at + qrot(q, vec3{0.0f, 0.85f, 0.35f}) * S, 0.13f * S);
}

}  // namespace

// The pose is solved once and all later steps read it. The body parts are submitted on every call,
// dead or alive; only the effects and the telegraphs stop at death or on the result screen.
void regent_draw(SceneSlots* slots, KsEffects* fx, const FxFrameReads& frame, f32 hangar_clock, const RegentRig* rig, vec3 B,
                 RegentVariant v, u32 b) {
  const u32 N = slots->slot_count;
  const u32 tick = frame.tick;
  const bool warden = v == 1 || v == 2;
  // A death_tick of 0 means alive and leaves m at 0. The signed cast turns a death_tick ahead of
  // tick into a small negative age instead of a huge one.
  const f32 m = warden && rig->death_tick ? (f32)(i32)(tick - rig->death_tick) : 0.0f;
  // Progress of the ending, handed to the pose. A warden's starts 6 ticks after death and is
  // complete at 42; the Regent's takes 1.8 of the hangar clock and stays 0 off the result screen.
  f32 f = 0.0f;
  if (!warden)
    f = frame.screen == kRunScreenResult ? clamp01(hangar_clock / 1.8f) : 0.0f;
  else
    f = clamp01((m - 6.0f) / 36.0f);

  RegentPose P;
  regent_rig_pose(&P, rig, B, v, tick, f);
  const f32 s = P.scale;

  if (slots->frame_steps > 0 && qn_has_flag("--ks-enemy-audit")) audit_lines(tick, rig, &P, B, v);

  const bool alive_on_run = frame.screen != kRunScreenResult && rig->death_tick == 0;
  // The jaw lies outside the block b to b + 14, with one slot for each variant: N - 568, N - 567
  // and N - 566.
  const u32 jaw_slot = N - 568 + v;
  submit(slots, b, M_HIPS, P.pelvis, P.pelvis_rotation, uniform(s));
  submit(slots, b + 13, M_CHEST, P.waist, P.trunk_rotation, uniform(s));
  submit(slots, b + 14, M_FIST, P.fist, P.grip_rotation, uniform(s));
  submit(slots, jaw_slot, M_JAW, P.head, P.head_rotation, uniform(s));
  if (alive_on_run) {
    // Four strand slots per fighter: N - 589 on for variant 0, N - 605 on for variant 1 and N -
    // 601 on for variant 2.
    const u32 e = v == 0 ? N - 589 : N - 609 + 4 * v;
    regent_body_effects(slots, fx, frame, rig, &P, e);
  }
  const u32 head = v == 1 ? M_WARDEN_A_HEAD : (v == 2 ? M_WARDEN_B_HEAD : M_SKULL);
  submit(slots, b + 1, head, P.neck, P.chest_rotation, uniform(s));
  submit(slots, b + 2, M_RIGHT_ARM, P.sword_arm.root, P.sword_arm.upper_rotation, uniform(s));
  submit(slots, b + 3, M_BRACER, P.sword_arm.joint, P.sword_arm.lower_rotation, uniform(s));
  submit(slots, b + 4, M_LEFT_ARM, P.free_arm.root, P.free_arm.upper_rotation, uniform(s));
  submit(slots, b + 5, M_LEFT_CUFF, P.free_arm.joint, P.free_arm.lower_rotation, uniform(s));
  static const u32 right_leg[3] = {M_RIGHT_THIGH, M_RIGHT_SHIN, M_RIGHT_FOOT};
  static const u32 left_leg[3] = {M_LEFT_THIGH, M_LEFT_SHIN, M_LEFT_FOOT};
  limb_models(slots, b + 6, right_leg, P.legs[0], s);
  limb_models(slots, b + 9, left_leg, P.legs[1], s);
  // regent_fx_clash_point finds the enemy blade in this slot and multiplies model lengths by this
  // scale. Its tip at 10 becomes 10 * 0.85 = 8.5 times s, the same offset audit_lines and
  // pressure_ghost use, so the three have to change together.
  submit(slots, b + 12, M_SWORD, P.grip, P.blade_rotation, vec3{s, 0.85f * s, s});

  if (warden) {
    // The fade covers ticks 40 to 54 after death, when the ending pose is nearly complete.
    const f32 fade = sat_s((m - 40.0f) / 14.0f);
    for (u32 i = 0; i <= 15; i++) {
      const u32 slot = i < 15 ? b + i : jaw_slot;
      // The slot array is indexed directly here, so an index past its end has to be skipped.
      if (slot >= KS_SCENE_SLOTS) continue;
      ModelSlot* ms = &slots->model_slots[slot];
      // The second test keeps the call running at 40 ticks or fewer for a slot that still carries
      // a fade level, so a living warden's slots are handled too.
      if (m > 40.0f || ms->fade_level != 0) occlusion_fade_apply(slots, ms, fade);
    }
  }

  if (alive_on_run) regent_attack_tells(slots, frame.controls, rig, B, v);
}

// Bursts need the live screen and at least one tick in the frame, so frames drawn between ticks do
// not fire them again. Strands and bile are submitted regardless and take their motion from tick.
void regent_body_effects(SceneSlots* slots, KsEffects* fx, const FxFrameReads& frame, const RegentRig* rig, const RegentPose* P,
                         u32 e) {
  const u32 N = slots->slot_count;
  const u32 tick = frame.tick;
  const u32 n = slots->frame_steps;
  const f32 s = P->scale;
  const bool live_step = n > 0 && frame.screen == kRunScreenLive;

  // Shoulder spatter, alternating sides, faster while striking or in the last stage.
  if (live_step) {
    const u32 q = rig->attack_phase == 2 || rig->duel_stage == 2 ? 2 : 4;
    // True when a multiple of q fell within the n ticks this frame ran, so a frame of several
    // ticks does not miss it. With tick 10, q 4 and n 3, 10 % 4 = 2 is below 3 because tick 8 was
    // among them. A frame still gives one spatter at most.
    if (tick % q < n) {
      const f32 side = (tick / q) % 2 == 1 ? 1.0f : -1.0f;
      const vec3 origin = P->waist + qrot(P->trunk_rotation, vec3{1.24f * side, 1.49f, -0.25f}) * s;
      particle_burst(fx, fx->spatter_emitter[0], 1, origin, quat_from_to(vec3{0, 0, 1}, vec3{0.43f * side, 1.0f, -0.37f}), 1.38f,
            0.74f * s);
      particle_burst(fx, fx->spatter_emitter[1], 1, origin, quat{0, 0, 0, 0}, 1.55f, 1.14f * s);
    }
  }

  // The finisher's splash where it lands.
  if (live_step && rig->attack_kind == KIND_FINISHER && rig->attack_phase == 2) {
    const vec3 at{rig->attack_target.x, 0.3f, rig->attack_target.z};
    // Until phase_left falls to 0.28 the splash is thrown onward along the line from the breast to
    // the landing point; after that it rises straight up and weaker.
    if (rig->phase_left > 0.28f)
      particle_burst(fx, fx->ground_emitter, 3, at, quat_from_to(vec3{0, 0, 1}, at - P->breast), 2.2f, 0.92f * s);
    else
      particle_burst(fx, fx->ground_emitter, 3, at, quat_from_to(vec3{0, 0, 1}, vec3{0, 1, 0}), 0.54f, 0.92f * s);
  }

  // Ichor strands swaying under the head and the shoulders, and their drips.
  const f32 slam = regent_finisher_weight(rig);
  // Strands 0 and 1 hang from the head, 2 and 3 from the trunk at the shoulders; odd numbers are
  // on the +x side.
  for (u32 i = 0; i < 4; i++) {
    const f32 side = i % 2 == 1 ? 1.0f : -1.0f;
    const f32 fi = (f32)i;
    const vec3 anchor = i < 2 ? P->head + qrot(P->head_rotation, vec3{0.18f * side, -0.14f, 0.29f}) * s
                              : P->waist + qrot(P->trunk_rotation, vec3{0.96f * side, 1.41f, 0.45f}) * s;
    // Each strand has its own speed and starting phase, so the four do not sway in step.
    const f32 a = (0.43f * fi + 1.9f) * (f32)tick / kTicksPerSecond + 2.4f * fi;
    const vec3 vel = rig->velocity;
    // The strand hangs down, swings in a small ellipse and trails against the body's velocity.
    const vec3 d{0.08f * sinf(a) - 0.018f * vel.x, -1.0f - 0.018f * vel.y, 0.09f * cosf(a) - 0.018f * vel.z};
    // Length in units of s. The shoulder strands vary between 0.64 and 1.22, the head ones between
    // 0.18 and 0.76, plus up to 0.52 as slam rises to 1.
    const f32 k = 0.47f + 0.29f * sinf(a) + (i >= 2 ? 0.46f : 0.52f * slam);
    submit(slots, e + i, M_ICHOR, anchor, quat_from_to(vec3{0, -1, 0}, d), vec3{0.82f * s, k * s, 0.82f * s});
    // A drip falls when cosf(a) turns negative within this frame's ticks, which is where sinf(a)
    // peaks and the strand is longest. The step per tick is the speed in a divided by 60, so it
    // agrees with a only while kTicksPerSecond is 60.
    if (live_step && cosf(a) < 0.0f && cosf(a - (f32)n * (0.0071666674f * fi + 0.031666666f)) >= 0.0f) {
      particle_burst(fx, fx->ground_emitter, 2, anchor + normalize_or_zero(d) * (k * s), quat{0.706825f, 0.0f, 0.0f, 0.707388f},
            0.19f, 0.8f * s);
    }
  }

  // The finisher's bile at the breast, spat in an arc onto the target while striking.
  if (slam > 0.01f) {
    submit(slots, N - 525, M_BILE, P->breast, P->head_rotation, uniform(0.56f * slam * s));
    if (rig->attack_phase == 2) {
      const f32 el = elapsed_of(rig);
      // a0 is the tail of the stream and a0 + a1 its head, as fractions of the path. The head
      // lands at 0.28 and the tail leaves the breast at 0.54. At 0.14 the stream covers 0 to 0.5,
      // at 0.68 it covers 0.5 to 1, and by 0.82 nothing is left.
      const f32 a0 = clamp01((el - 0.54f) / 0.28f);
      const f32 a1 = clamp01(el / 0.28f) - a0;
      if (a1 >= 0.01f) {
        const vec3 from = P->breast;
        const vec3 to = rig->attack_target;
        const f32 t = (f32)tick;
        // The stream thins out once less than a fifth of the path is covered.
        const f32 across_base = minf(0.7f * s, 1.0f) * minf(5.0f * a1, 1.0f);
        vec3 prev{};
        for (u32 i = 0; i <= 16; i++) {
          const f32 L = a0 + a1 * (f32)i / 16.0f;
          // Zero at both ends and 0.25 in the middle, so the arch and the wobble leave the breast
          // and the landing point fixed. The arch adds about 9.2 * 0.25 = 2.3 at its top.
          const f32 bow = L * (1.0f - L);
          const vec3 pt{from.x + (to.x - from.x) * L + 1.84f * sinf(0.3f * t - 8.0f * L) * bow,
                        from.y + (0.12f - from.y) * L + (9.2f + 1.24f * cosf(0.43333337f * t - 12.0f * L)) * bow,
                        from.z + (to.z - from.z) * L};
          // The first point only seeds prev. The 16 pieces then fill N - 524 to N - 509, after the
          // blob's own slot.
          if (i > 0) {
            const vec3 dir = pt - prev;
            const quat rot = quat_from_to(vec3{0, -1, 0}, dir) * qy(13.0f * L - 0.25f * t);
            const f32 w = (0.83f + 0.22f * sinf(23.0f * L - 0.5166667f * t)) * across_base;
            submit(slots, N - 525 + i, M_BILE, (prev + pt) * 0.5f, rot, vec3{w, 1.14f * length(dir) + 0.12f, w});
          }
          prev = pt;
        }
      }
    }
  }
}

void regent_attack_tells(SceneSlots* slots, const ControlsRecord& controls, const RegentRig* rig, vec3 B, RegentVariant v) {
  if (rig->attack_phase != 1 && rig->attack_phase != 2) return;
  // Twenty slots apart per variant: N - 585, N - 565 and N - 545. The longest user, the NOVA
  // telegraph, reaches T + 16, which for variant 0 is N - 569, just before the jaw slots.
  const u32 T = slots->slot_count + 20 * v - 585;
  const u32 kind = rig->attack_kind;
  if (kind == KIND_LANCE || kind == KIND_NOVA) {
    regent_power_tells(slots, controls, rig, T);
    return;
  }
  // Wind-up progress, held at 1 through the strike so the markers stay at full size. The floor on
  // phase_length avoids a division by zero.
  const f32 p =
      rig->attack_phase == 2 ? 1.0f : clamp01(1.0f - rig->phase_left / maxf(rig->phase_length, 0.001f));
  const f32 w = 0.14f * p + 0.075f;
  const f32 h = 0.23f;
  const vec3 target = rig->attack_target;

  switch (kind) {
    case KIND_FINISHER: {
      // The landing marker outlasts the wind-up and goes once phase_left is down to 0.54.
      if (rig->attack_phase == 1 || rig->phase_left > 0.54f) {
        const vec3 at{target.x, 0.18f, target.z};
        const f32 r = 4.96f * p + 0.04f;
        submit(slots, T, M_TELL, at, quat_identity(), vec3{5.0f, 3.0f, 5.0f});
        submit(slots, T + 1, M_TELL, at, quat_identity(), vec3{r, 2.0f, r});
      }
      break;
    }
    case KIND_THRUST: {
      const f32 fc = cosf(rig->facing), fs = sinf(rig->facing);
      // Facing points along (sin, cos) in x and z, so this is the level direction across it.
      // Offset by 4 each way, it gives a lane 8 wide.
      const vec3 side{fc, 0.0f, -fs};
      const vec3 o{rig->attack_origin.x, h, rig->attack_origin.z};
      const vec3 t{target.x, h, target.z};
      segment_draw(slots, T, M_ALARM, o + side * 4.0f, t + side * 4.0f, w);
      segment_draw(slots, T + 1, M_ALARM, o - side * 4.0f, t - side * 4.0f, w);
      segment_draw(slots, T + 2, M_ALARM, t - side * 4.0f, t + side * 4.0f, w);
      // The centre line runs from the origin toward the target and reaches it when p is 1.
      segment_draw(slots, T + 3, M_TRACER, o, o + (t - o) * p, w);
      break;
    }
    case KIND_REACH:
    case KIND_PRESSURE: {
      const u32 used = target_tells(slots, T, target, p, w);
      if (kind == KIND_PRESSURE) {
        target_tells(slots, T + used, rig->previous_target, p, w);
        pressure_ghost(slots, rig, v, 0, target, p);
        pressure_ghost(slots, rig, v, 1, rig->previous_target, p);
      }
      break;
    }
    case KIND_CUT: {
      const f32 r = v == 1 ? 11.6f : (v == 2 ? 14.4f : 24.0f);
      // The fan starts 75 degrees to one side of facing. Its 14 steps of about 10.7 degrees span
      // 150, ending as far on the other side.
      const f32 theta0 = rig->facing - 1.3089969f;
      const vec3 centre{B.x, h, B.z};
      auto arc_point = [&](u32 i) {
        const f32 th = theta0 + 0.18699957f * (f32)i;
        return vec3{B.x + r * sinf(th), h, B.z + r * cosf(th)};
      };
      // Two straight edges and 14 arc pieces use T to T + 15.
      segment_draw(slots, T, M_ALARM, centre, arc_point(0), w);
      for (u32 i = 1; i <= 14; i++) segment_draw(slots, T + i, M_ALARM, arc_point(i - 1), arc_point(i), w);
      segment_draw(slots, T + 15, M_ALARM, arc_point(14), centre, w);
      break;
    }
    default:
      break;
  }
}

void regent_power_tells(SceneSlots* slots, const ControlsRecord& controls, const RegentRig* rig, u32 L) {
  if (rig->attack_phase != 1 && rig->attack_phase != 2) return;
  const bool strike = rig->attack_phase == 2;
  const f32 e = elapsed_of(rig);
  // Ramp that ends the strike's tells, running from 0.015 to 0.17 into the phase. Only strike
  // branches use it, so the wind-up is unaffected.
  const f32 I = sat_s((e - 0.015f) / 0.155f);
  const f32 J = clamp01(e / maxf(rig->phase_length, 0.001f));
  if (strike && I > 0.98f) return;
  const f32 K = combat_flashes(controls);
  const f32 fade = 1.0f - I;
  // In the wind-up the lines thicken with the square of the progress, from 0.056 to 0.13, so most
  // of the change comes late.
  const f32 line = strike ? (0.0105f * K + 0.12f) * fade : 0.074f * J * J + 0.056f;

  if (rig->attack_kind == KIND_LANCE) {
    const vec3 O = rig->beam_origin, E = rig->beam_end;
    const vec3 span = E - O;
    const f32 len = length(span);
    // A beam this short has no usable direction, and the division below would fail at zero length.
    if (!(len >= 0.1f)) return;
    const vec3 dir = span * (1.0f / len);
    const quat rot = quat_from_to(vec3{1, 0, 0}, dir);
    const f32 c = strike ? fade : 1.0f;
    // Four lines parallel to the beam, 2.4 away on both cross axes, outline its width and close in
    // as the strike fades.
    const vec3 ay = qrot(rot, vec3{0, 1, 0}) * (2.4f * c);
    const vec3 az = qrot(rot, vec3{0, 0, 1}) * (2.4f * c);
    segment_draw(slots, L, M_ALARM, O + ay, E + ay, line);
    segment_draw(slots, L + 1, M_ALARM, O - ay, E - ay, line);
    segment_draw(slots, L + 2, M_ALARM, O + az, E + az, line);
    segment_draw(slots, L + 3, M_ALARM, O - az, E - az, line);
    // The point of the beam closest to the target, clamped so that it stays between O and E.
    const vec3 nearest = O + dir * clampf(dot(rig->attack_target - O, dir), 0.0f, len);
    const f32 W = strike ? 2.4f * fade : 2.4f;
    submit(slots, L + 4, M_TELL, nearest, rot, vec3{W, 2.0f, W});
    submit(slots, L + 5, M_TELL, E, rot, vec3{W, 2.0f, W});
    submit(slots, L + 6, M_TELL, O, rot, vec3{W, 3.0f, W});
    // This marker slides from the nearest point back to O as J goes to 1, shrinking from 3.96 to
    // 1.584 during the wind-up.
    const f32 r = c * (strike ? 2.4f : 3.96f - 2.376f * J);
    submit(slots, L + 7, M_TELL, nearest + (O - nearest) * J, rot, vec3{r, 3.0f, r});
    if (strike) {
      segment_draw(slots, L + 8, M_TRACER, O, E, (0.027f * K + 0.49f) * fade);
      // The flare is left out entirely at a flash setting of 0, while the beam line keeps its base
      // width.
      if (K > 0.0f)
        submit(slots, L + 9, M_SUNBREAK_FLASH, O, quat_from_to(vec3{0, 0, 1}, dir), uniform(0.0925f * K * fade));
    } else {
      segment_draw(slots, L + 8, M_ALARM, O, nearest, 0.17f * J * J + 0.04f);
    }
    return;
  }

  if (rig->attack_kind != KIND_NOVA) return;
  const vec3 c = rig->attack_origin;
  // Height of the posts around the ring; in the strike they sink to the ground with the fade.
  const f32 q = strike ? 7.0f * fade : 7.0f;
  if (!strike) submit(slots, L, M_TELL, c + vec3{0.0f, 0.14f, 0.0f}, quat_identity(), vec3{23.0f, 3.0f, 23.0f});
  // The ring grows from 1.61 to 22.08 in the wind-up and from 22.31 toward the rim at 23 in the
  // strike.
  const f32 ring = strike ? 0.69f * J + 22.31f : 20.47f * J + 1.61f;
  const f32 ring_h = strike ? 6.0f * fade : 1.7f;
  const f32 ring_y = strike ? c.y + 0.14f + 0.32f * q : c.y + 0.22f;
  submit(slots, L + 1, M_TELL, vec3{c.x, ring_y, c.z}, quat_identity(), vec3{ring, ring_h, ring});
  // Negative, so the spokes point from the rim inward; they lengthen from 0.8 to 2.7 before the
  // strike.
  const f32 reach = strike ? -3.0f * fade : -0.8f - 1.9f * J;
  const f32 spoke = strike ? (0.01365f * K + 0.156f) * fade : 0.0962f * J * J + 0.0728f;
  // Seven posts a seventh of a turn apart at radius 23, the same places where regent_fx_event sets
  // off its bursts. Posts take L + 2 to L + 8 and spokes L + 9 to L + 15.
  for (u32 i = 0; i < 7; i++) {
    const f32 a = 0.89759797f * (f32)i;
    const vec3 out{sinf(a), 0.0f, cosf(a)};
    const vec3 foot{c.x + 23.0f * out.x, c.y + 0.14f, c.z + 23.0f * out.z};
    segment_draw(slots, L + 2 + i, M_ALARM, foot, vec3{foot.x, c.y + q, foot.z}, line);
    segment_draw(slots, L + 9 + i, M_TRACER, foot, foot + out * reach, spoke);
  }
  if (strike) submit(slots, L + 16, M_TELL, c + vec3{0.0f, q, 0.0f}, quat_identity(), vec3{23.0f, 3.0f * fade, 23.0f});
}

// The swept contact of the pilot's blade with the limbs of the Regent and its wardens.
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

constexpr f32 kBladeThickness = 0.26f;
constexpr f32 kRootFromGrip = 0.95f;

struct BladeSegment {
  vec3 root, tip;
};

// The blade from its root (0.95 m out from the grip) to the tip, rebuilt from the tip and the
// point at 0.77 of the blade length.
BladeSegment blade_from_history(const SlashArcEntry& e) {
  const vec3 length_vec = (e.tip - e.inner) * (1.0f / 0.23f);
  const vec3 grip = e.tip - length_vec;
  return BladeSegment{grip + normalize_or_zero(length_vec) * kRootFromGrip, e.tip};
}

}  // namespace

u32 regent_blade_contact(const KsSword& sword, const BladeContactReads& in, const KsCity* city, const RegentRig* rig,
                         vec3 body, RegentVariant variant, vec3* contact) {
  if (sword.slash_tick == 0 || (in.fall_tick != 0 && in.fall_tick == sword.slash_tick)) return 0;
  f32 w = 0.319f;
  if (sword.slash_tick == sword.piston_tick) {
    w = 0.235f;
  } else if (in.prompt_slash_tick == sword.slash_tick && in.prompt_state == 1) {
    w = 0.369f;
  }
  if (sword.blade_history_count == 0 || sword.swing_phase > 0.667f || sword.swing_phase < 0.75f - w) return 0;
  const BladeSegment now = blade_from_history(sword.blade_history[in.tick % 12]);
  const BladeSegment before =
      sword.blade_history_count == 1 ? now : blade_from_history(sword.blade_history[(in.tick + 11) % 12]);
  const vec3 chest = in.pilot_position + vec3{0, 6.0f, 0};
  if (!city_segment_clear(city, chest, now.root)) return 0;

  RegentPose pose;
  regent_rig_pose(&pose, rig, body, variant, in.tick, 0.0f);
  const RegentLimb* limbs[4] = {&pose.sword_arm, &pose.free_arm, &pose.legs[0], &pose.legs[1]};
  vec3 a[10], b[10];
  a[0] = pose.blade_base, b[0] = pose.blade_tip;
  a[1] = pose.pelvis, b[1] = pose.neck;
  for (u32 l = 0; l < 4; l++) {
    a[2 + 2 * l] = limbs[l]->joint, b[2 + 2 * l] = limbs[l]->root;
    a[3 + 2 * l] = limbs[l]->joint, b[3 + 2 * l] = limbs[l]->end;
  }
  // The fighter's own blade counts only while its strike is still winding toward the pilot.
  const bool blade_open = rig->attack_phase < 2 || (rig->attack_phase == 2 && rig->attack_kind < REGENT_ACID &&
                                                    rig->phase_left > 0.17f && rig->strike_landed == 0);
  const vec3 move = rig->velocity * (kTickSeconds);
  for (u32 i = 0; i < 10; i++) {
    if (i == 0 && !blade_open) continue;
    const f32 r = (i == 1 ? 1.45f : i == 0 ? 0.48f : i <= 5 ? 0.63f : 0.78f) * pose.scale;
    vec3 point;
    if (swept_hit_test(city, before.root, before.tip, now.root, now.tip, kBladeThickness, a[i], b[i], move, r,
                       &point)) {
      if (contact) *contact = point;
      return 1;
    }
  }
  return 0;
}

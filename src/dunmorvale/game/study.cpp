// Study captures: offscreen developer runs that hold the scene camera on one subject (the
// pilot frame, a hunter, a boss, a single model) and log measurements, plus the gait pass of
// the enemy review. The study hunter and its scripted pounce live here as well; the tell
// lights and the reviews read them.
#include <math.h>
#include <string.h>

#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/poses/poses.h"
#include "shell/qn_engine.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "dunmorvale/bosses/empress.h"
#include "dunmorvale/bosses/vazer.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/pose_reads.h"

namespace {


// S(x) = 3c² − 2c³, c = x clamped to 0..1.
f32 smooth01(f32 x) {
  const f32 c = clamp01(x);
  return 3.0f * c * c - 2.0f * c * c * c;
}

// The unsigned value of a flag; false when the flag is absent or its value does not parse.
bool flag_value_u32(const char* flag, u32* out) {
  const char* v = qn_flag_value(flag);
  return v && cstr_parse_u32(v, out);
}

// A 32-bit integer truncated toward zero, saturating at the ends; not-a-number is 0.
i32 trunc_i32(f32 x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0f) return 2147483647;
  if (x <= -2147483648.0f) return (-2147483647 - 1);
  return (i32)x;
}

// Height of the study hunter's framing point and the eye offset, by hunter kind.
f32 study_hunter_height(u32 kind) {
  switch (kind) {
    case HUNTER_MIRE: return 3.2f;
    case HUNTER_CHAMPION: return 2.8f;
    case HUNTER_GUARD: return 3.7f;
    default: return 2.1f;
  }
}

vec3 study_hunter_eye(u32 kind) {
  if (kind == HUNTER_RIPPER) return vec3{7.0f, 2.0f, 10.0f};
  if (kind <= HUNTER_MIRE) return vec3{8.68f, 2.48f, 12.4f};
  return vec3{9.73f, 2.78f, 13.9f};
}

void draw_study_hunter(KsGame* game, const KsEnemy* h) {
  SceneSlots slots = scene_slots(game);
  const EnemyDraws out = enemy_draws(game, &slots);
  const EnemyDrawReads reads = enemy_draw_reads(game);
  switch (h->kind) {
    case HUNTER_RIPPER:
    case HUNTER_STALKER: hunter_draw(out, reads, h, 0); break;
    case HUNTER_MIRE: mire_draw(out, reads, h, 0); break;
    case HUNTER_SHRIEKER: shrieker_draw(out, reads, h, 0); break;
    default: guard_draw(out, reads, h, 0); break;
  }
}

// The orbit angle in whole degrees: whole seconds × step + start, reduced to 0..359. Reducing
// each factor first keeps the product exact for any flag values.
i64 orbit_degrees(f32 mission_time, u32 start, u32 step) {
  i64 secs = 0;
  if (mission_time == mission_time) secs = (i64)clampf(mission_time, -9.0e18f, 9.0e18f);
  i64 d = ((secs % 360) * (i64)(step % 360) + (i64)(start % 360)) % 360;
  return d < 0 ? d + 360 : d;
}

}  // namespace

void study_hunter_make(KsEnemy* out, u32 study_kind) {
  memset(out, 0, sizeof *out);
  // The shrieker hovers.
  out->position = vec3{-3.0f, study_kind == STUDY_SHRIEKER ? 7.0f : 0.0f, -143.0f};
  out->hit_points = 1.0f;
  out->age = 2.0f;
  out->kind = study_kind - STUDY_RIPPER;
}

void pounce_timing(KsEnemy* out, KsEnemy* h, f32 t) {
  // A melee pounce at a target 10 m straight ahead; the strike lands at t = 1.5 s and stops
  // short of the target.
  h->position.z = -113.0f;
  h->target_point = vec3{h->position.x, h->position.y, -103.0f};
  const f32 stop = h->kind == HUNTER_STALKER ? 5.4f : 4.45f;
  h->lunge = vec3{0.0f, 0.0f, 10.0f - stop};
  h->age += t;
  if (t >= 1.5f) {
    h->attack_time = 2.5f - (t - 1.5f);
    // The body covers 82 % of the lunge in 0.448 s from t = 1.542.
    h->position += h->lunge * (0.82f * smooth01((t - 1.542f) * 2.2321427f));
  } else {
    // The wind-up shows only for its own length before the strike.
    const f32 length = h->kind == HUNTER_STALKER ? 0.87f : 0.69f + 0.039f * (f32)(h->variant % 4);
    if (1.5f - t <= length) h->windup = 1.5f - t;
  }
  *out = *h;
}

void study_hunter_subject(KsEnemy* out, const KsGame* game) {
  if (game->review_index) {
    *out = game->review_hunter;
  } else {
    study_hunter_make(out, game->study_kind);
  }
  if (out->kind <= HUNTER_STALKER && qn_has_flag("--ks-study-pounce")) pounce_timing(out, out, game->run.mission_time);
}

void mesh_study_log(const MechPose* pose, u32 tick, u32 index, vec3 point, quat rotation) {
  const quat h_inv = qconj(pose->hip_rot);
  // qrot normalises and turns a zero rotation into a zero point.
  const vec3 p = qrot(h_inv, point - pose->pelvis);
  const quat r = qmul(h_inv, rotation);
  QN_LOG_INFO("dunmorvale", "KS mesh % % % % % % % % %", tick, index, trunc_i32(p.x * 10000.0f),
              trunc_i32(p.y * 10000.0f), trunc_i32(p.z * 10000.0f), trunc_i32(r.x * 10000.0f),
              trunc_i32(r.y * 10000.0f), trunc_i32(r.z * 10000.0f), trunc_i32(r.w * 10000.0f));
}

void grip_audit(KsRun* run) {
  MechPose pose;
  mech_base_pose_now(&pose, pilot_pose_reads(*run));
  const BladePose blade = blade_pose(pilot_pose_reads(*run), pose, 0.75f - run->sword.swing_phase);
  // Only a held sword is measured.
  if (!(blade.weight > 0.46f)) return;
  const u32 tick = run->tick;
  mesh_study_log(&pose, tick, 0, mech_chest_point(&pose), pose.chest_rot);
  for (u32 arm = 0; arm < 2; arm++) {
    const f32 side = arm == 0 ? -1.0f : 1.0f;  // right arm, then left
    const MechArmPose a = mech_arm_pose(pilot_pose_reads(*run), &pose, &blade, side);
    mesh_study_log(&pose, tick, 1 + arm, mech_shoulder_point(&pose, side), a.upper_rot);
    mesh_study_log(&pose, tick, 3 + arm, a.elbow, a.fore_rot);
  }
  mesh_study_log(&pose, tick, 5, blade.right_grip, blade.grip_rot);
  mesh_study_log(&pose, tick, 6, blade.left_grip, blade.blade_rot);
}

// Kept whole: a table of the study kinds, each a few lines of camera and subject, kept side by side.
void study_driver(KsGame* game) {
  KsRun* run = &game->run;
  const u32 kind = game->study_kind;
  if (kind == STUDY_PILOT && game->frame_steps > 0 && qn_has_flag("--ks-audit-armor")) grip_audit(run);
  bool wide = qn_has_flag("--ks-study-wide");
  if (wide && kind >= STUDY_BOSS) return;

  f32 fov = 40.0f;
  vec3 target = run->pilot_position;
  vec3 offset{0.0f, 0.0f, 0.0f};
  switch (kind) {
    case STUDY_PILOT:
      target = run->pilot_position + vec3{0.0f, 6.1f, 0.0f};
      offset = vec3{12.0f, 2.1f, 17.0f};
      break;
    case STUDY_RIPPER:
    case STUDY_STALKER:
    case STUDY_MIRE:
    case STUDY_SHRIEKER:
    case STUDY_CHAMPION:
    case STUDY_GUARD: {
      KsEnemy h;
      study_hunter_make(&h, kind);
      const u32 hunter_kind = h.kind;
      const bool pounce = hunter_kind <= HUNTER_STALKER && qn_has_flag("--ks-study-pounce");
      if (pounce) pounce_timing(&h, &h, run->mission_time);
      draw_study_hunter(game, &h);
      if (pounce) {
        target = vec3{-3.0f, 3.0f, -109.5f};
        fov = 43.0f;
        offset = hunter_kind == HUNTER_RIPPER ? vec3{14.0f, 3.1f, 6.4f} : vec3{17.22f, 3.813f, 7.872f};
      } else {
        target = h.position + vec3{0.0f, study_hunter_height(hunter_kind), 0.0f};
        offset = study_hunter_eye(hunter_kind);
      }
      break;
    }
    case STUDY_BOSS:
    case STUDY_BOSS_HIGH:
      target = run->boss_position + vec3{0.0f, kind == STUDY_BOSS ? 11.0f : 14.0f, 0.0f};
      offset = vec3{-19.0f, 10.0f, -52.0f};
      break;
    case STUDY_STORM_HEAD: {
      const StormPart& head = run->boss_fronts.storm_parts[0];
      target = head.position;
      offset = qrot(head.rotation, vec3{24.0f, 6.0f, 42.0f});
      break;
    }
    case STUDY_AUTOCANNON:
    case STUDY_POD:
    case STUDY_SWORD: {
      static const u32 kModel[3] = {13, 102, 100};
      static const vec3 kTarget[3] = {{-4.0f, 5.0f, -138.5f}, {-4.0f, 5.0f, -141.0f}, {-4.0f, 5.0f, -137.9f}};
      static const vec3 kOffset[3] = {{5.0f, 2.1f, 3.4f}, {3.0f, 1.9f, 3.9f}, {2.0f, 11.0f, 2.0f}};
      const vec3 at{-4.0f, 5.0f, -141.0f};
      const vec3 one{1.0f, 1.0f, 1.0f};
      SceneSlots slots = scene_slots(game);
      model_slot_submit(&slots, 17, kModel[kind - STUDY_AUTOCANNON], at, quat_identity(), one);
      if (kind == STUDY_SWORD) model_slot_submit(&slots, 18, 101, at, quat_identity(), one);
      target = kTarget[kind - STUDY_AUTOCANNON];
      offset = kOffset[kind - STUDY_AUTOCANNON];
      break;
    }
    default:
      break;
  }

  if (kind == STUDY_PILOT && qn_has_flag("--ks-study-grip")) {
    MechPose pose;
    mech_base_pose_now(&pose, pilot_pose_reads(*run));
    const quat r = pose.body_rot;  // qrot normalises; a zero rotation gives zero vectors
    const vec3 p = pose.pelvis;
    fov = 44.0f;
    if (wide) {
      target = p + qrot(r, vec3{0.0f, 1.2f, 0.46f});
      offset = qrot(r, vec3{-7.4f, 2.4f, 7.8f});
      wide = false;
    } else if (qn_has_flag("--ks-study-knuckles")) {
      target = p + qrot(r, vec3{0.24f, 1.42f, 1.75f});
      offset = qrot(r, vec3{-2.25f, -1.05f, 3.76f});
      fov = 41.0f;
    } else {
      target = p + qrot(r, vec3{0.1f, 1.53f, 1.32f});
      offset = qrot(r, vec3{3.88f, 0.82f, 4.96f});
    }
  }

  u32 orbit = 0;
  if (kind == STUDY_PILOT && flag_value_u32("--ks-study-orbit", &orbit)) {
    MechPose pose;
    mech_base_pose_now(&pose, pilot_pose_reads(*run));
    u32 step = 0;
    if (!flag_value_u32("--ks-study-step", &step)) step = 0;
    const f32 theta = (f32)orbit_degrees(run->mission_time, orbit, step) * (KS_PI / 180.0f);
    target = pose.pelvis - vec3{0.0f, 0.8f, 0.0f};
    offset = qrot(pose.body_rot, vec3{40.0f * sinf(theta), 2.4f, 40.0f * cosf(theta)});
    fov = 36.0f;
    wide = false;  // the orbit keeps its own distance
  }

  if (wide) {
    fov = 68.0f;
    offset.x *= 1.75f;
    offset.z *= 1.75f;
    offset.y = offset.y * 1.75f + (kind == STUDY_SHRIEKER ? -6.0f : 3.0f);
  }

  const vec3 eye = target + offset;
  scene_camera_aim(&game->scene_view.camera, eye, target, fov);
}

void gait_review_step(KsGame* game, u32 r, u32 n) {
  KsRun* run = &game->run;
  if (r < 1 || r > 16 || n < 1) return;
  const f32 mt = run->mission_time;
  f32 speed, gait;
  if (r <= 6) {
    KsEnemy* h = &game->review_hunter;
    if (n == 1) {
      memset(h, 0, sizeof *h);
      h->kind = r - 1;
      h->position = vec3{0.0f, r == 4 ? 15.0f : 0.0f, -92.0f};
      h->spawn_point = vec3{0.0f, 0.0f, 0.0f};
      h->hit_points = 500.0f;
      h->age = 1.38f;
      h->slot = 1;
      h->variant = 2;
      h->runner = r == 1 && qn_has_flag("--ks-runt") ? 1u : 0u;
    }
    // The pilot stands c metres in front and backs away to 66 m over 0.94 s from 1.83 s on.
    static const f32 kStand[6] = {6.78f, 6.78f, 33.0f, 21.0f, 9.7f, 34.5f};
    const f32 c = kStand[r - 1];
    const f32 e = clamp01((mt - 1.83f) * 1.0638299f);
    run->pilot_position = vec3{h->position.x, 0.0f, h->position.z + c + e * e * (3.0f - 2.0f * e) * (66.0f - c)};
    const HunterReads reads{.pilot_position = run->pilot_position, .pilot_velocity = run->pilot_velocity,
                            .pilot_stepped = run->pilot_update.pilot_stepped, .tick = run->tick,
                            .mission_time = run->mission_time, .stress = run->stress, .run_started = run->run_started};
    hunter_step(h, reads, &game->city);
    speed = h->ground_speed;
    gait = h->run_weight;
  } else {
    const u32 boss = r <= 10 ? 0u : (r <= 13 ? 2u : 4u);
    if (n == 1) {
      static const f32 kHull[3] = {12600.0f, 19000.0f, 4620.0f};
      static const f32 kCooldown[3] = {0.08f, 1.04f, 2.74f};
      run->boss_kind = boss;
      run->boss_phase = r <= 13 ? 1u : 3u;
      run->attack.attack_count = r <= 10 ? 0u : 1u;
      run->attack.boss_hull = kHull[boss / 2];
      run->attack.attack_cooldown = kCooldown[boss / 2];
      run->pilot_position = vec3{0.0f, 0.0f, -71.0f};
      run->hull = run->max_hull;
      for (f32& hp : run->attack.node_hp) hp = 350.0f;
      if (boss == 0) {
        run->behemoth.boss_heading = vec3{0.0f, 0.0f, 1.0f};
        run->entrance_time = 2.15f;
      }
    }
    // The attack's active time: the pilot's timer step that counts it down does not run here.
    run->boss_recoil -= kTickSeconds;
    if (boss == 0) {
      const vec3 kept = run->boss_position;
      boss_cues_apply(*run, behemoth_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), &game->city));
      const BossBody boss_body = boss_body_of(*run);
      walker_legs_step(&run->walker, boss_body, kept, run->boss_stagger, run->boss_recoil, run->boss_windup);
    } else if (boss == 2) {
      boss_cues_apply(*run, storm_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr));
    } else {
      // The pilot circles the arena centre at 53 m, slowly at first, faster from 1.92 s on.
      const f32 c = clamp01((mt - 1.92f) * 0.74626863f);
      const f32 a = (5.85f - 3.9f * c) * c * c + 0.46f * mt;
      run->pilot_position = vec3{-53.0f * sinf(a), 0.0f, -53.0f * cosf(a)};
      boss_cues_apply(*run, empress_step(run_hit_groups(*run), run_boss_step_groups(*run), run_hit_reads(*run), run_boss_step_reads(*run), nullptr));
    }
    speed = run->walker.boss_speed;
    gait = run->walker.boss_gait;
  }
  if (n % 12 == 0) QN_LOG_INFO("dunmorvale", "Gait % tick % speed % run %", r, n, speed, gait);
}

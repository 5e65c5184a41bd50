// What the gun's shots look like: a ribbon for every bolt in flight with a flare at its head, a
// ribbon and a burst for every impact the shot log gained, and a streak where a bolt went
// through one target into the next. One pass per simulation tick; with the shot audit on, one
// log line per bolt fired and per new impact.
#include <math.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/ks_scene.h"
#include "lib/log.h"
#include "dunmorvale/pilot/pilot_records.h"

namespace {

// Every caller gets the setting as a float, so strengths and sizes below scale with it smoothly.
f32 flashes(const SceneReads& reads) { return (f32)reads.controls.settings[KS_SETTING_COMBAT_FLASHES]; }

// With a null color the descriptor keeps the value that d{} gave it, and multipliers[2] is left at
// its starting value in every burst.
void burst(KsEffects* fx, u64 emitter, u32 count, vec3 at, quat rot, const f32* color, f32 mul_a, f32 mul_b, f32 mul_d) {
  ParticleBurstDesc d{};
  d.count = count;
  burst_set_position(&d, at);
  burst_set_rotation(&d, rot);
  if (color) d.color = ColorF32{color[0], color[1], color[2], color[3]};
  d.multipliers[0] = mul_a;
  d.multipliers[1] = mul_b;
  d.multipliers[3] = mul_d;
  particle_emitter_burst(fx, emitter, &d);
}

// All four components are zero, so this is not the identity turn, which has w = 1. It is passed
// for bursts that have no direction of their own.
constexpr quat kNone{0.0f, 0.0f, 0.0f, 0.0f};

vec3 eye(const Camera& camera) { return vec3{camera.pos[0], camera.pos[1], camera.pos[2]}; }

// The audit flag: set by the effects' start-up, or read once from the command line when the
// effects were not set up (no particle system).
u32 audit_on(KsFightFx* fight, KsEffects* fx) {
  // audit_read is set before the command line is consulted, so the question is asked at most once,
  // and a flag that start-up already raised is kept.
  if (!fight->audit_read) {
    fight->audit_read = 1;
    if (!fx->shot_audit) fx->shot_audit = shot_audit_wanted();
  }
  return fx->shot_audit;
}

}  // namespace

// Draws only the last stretch of the path behind the head P1: 13 units, or 19 for a punch. An
// ordinary bolt 52 units from its start gives o = 0.25, so the tail Q lies 13 units behind P1; on
// a path shorter than the limit o is 1 and Q is P0.
void shot_trail_draw(KsEffects* fx, const Camera& camera, vec3 P0, vec3 P1, u32 punch, f32 a) {
  const f32 L = length(P1 - P0);
  // Besides hiding specks, this keeps the division by L below away from zero.
  if (L < 0.025f) return;
  const f32 o = minf((punch ? 19.0f : 13.0f) / L, 1.0f);
  const vec3 Q{fmaf(o, P0.x - P1.x, P1.x), fmaf(o, P0.y - P1.y, P1.y), fmaf(o, P0.z - P1.z, P1.z)};
  // Widens distant ribbons so they stay visible: v is 0 up to 24 units from the camera and 1 from
  // 110, which takes A smoothly from 1 to 2.35.
  const f32 v = clamp01((length(eye(camera) - P1) - 24.0f) / 86.0f);
  const f32 A = 1.0f + v * v * (4.05f - 2.7f * v);
  const f32 B = A * (punch ? 1.49f : 1.09f);
  const f32 c[4] = {punch ? 0.12f : 2.8f, punch ? 1.55f : 0.78f, punch ? 2.4f : 0.12f, a};
  const f32 hot[4] = {2.8f, 2.6f, punch ? 3.0f : 1.56f, a};
  const u64 t = fx->trail_streak;
  // All ribbons here share trail_streak, so the cut has to come before the first point or this
  // ribbon would join the previous one.
  fx_trail_cut(fx, t);
  fx_trail_point(fx, t, Q, nullptr, (punch ? 0.12665f : 0.09265f) * A, c);
  fx_trail_point(fx, t, Q + (P1 - Q) * 0.72f, nullptr, (punch ? 0.9536f : 0.6976f) * A, c);
  // The widest point and the hot colour sit at 94% of the way to the head; the last point narrows
  // again, which gives the bolt its pointed tip.
  fx_trail_point(fx, t, Q + (P1 - Q) * 0.94f, nullptr, B, hot);
  fx_trail_point(fx, t, P1, nullptr, (punch ? 0.4172f : 0.3052f) * A, c);
}

// d is the number of impacts already drawn in this pass and thins out the later ones. F is the
// flash strength: at zero the flash and both kinds of sparks are skipped, while smoke, drops and
// debris remain.
void shot_impact_fx(KsEffects* fx, const KsPilotMotion& motion, const ShotLogEntry* H, u32 d, f32 F) {
  const KsEffects* e = fx;
  const f32 q = fx_quality(*fx);
  const u32 flags = H->code;
  const bool plain = !(flags & 0x6u), big = (flags & 0x8u) != 0;
  // A big hit that is not the first of its pass gets 1.7 * 0.82 = 1.394.
  const f32 G = (big ? 1.7f : (plain ? 0.97f : 1.24f)) * (d > 0 ? 0.82f : 1.0f);
  const vec3 m = H->start - H->point;
  // Points back along the shot. When start and hit point nearly coincide there is no direction to
  // normalize, so the pilot's backward direction stands in.
  const vec3 mh = dot(m, m) > 0.001f ? m * (1.0f / length(m)) : -motion.pilot_forward;
  if (F > 0.0f) {
    const f32 c[4] = {plain ? 1.0f : 0.52f, plain ? 0.61f : 0.89f, plain ? 0.24f : 1.0f, F};
    burst(fx, e->fx_flash_small, 1, H->point, kNone, c, 0.0f, G, 0.0f);
  }
  // From the sixth impact of a pass on, only the flash above is drawn, which bounds the particles
  // one tick can ask for.
  if (d >= 5) return;
  if (flags & 0x10u) {
    // The added constant keeps a few particles even when quality is low; at q = 1 this asks for 5.
    // The other counts work the same way.
    burst(fx, e->fx_smoke_puff, (u32)truncf(3.0f * q) + 2, H->point, kNone, nullptr, 0.0f, 0.66f, 0.0f);
    return;
  }
  if (!plain) {
    if (F > 0.0f) {
      // Odd and even tags throw their sparks to opposite sides of the pilot's view.
      const f32 s = (H->tag & 1u) ? 1.0f : -1.0f;
      const f32 white[4] = {1.0f, 1.0f, 1.0f, F};
      burst(fx, e->fx_blue_sparks, (u32)truncf(((flags & 0x4u) ? 11.0f : 5.0f) * q) + 3, H->point,
            fx_turn(mh + motion.pilot_right * (1.6f * s) + vec3{0.0f, 1.1f, 0.0f}), white, 0.0f, G, 0.0f);
    }
    // A hit with bit 0x2 but neither 0x4 nor 0x8 ends with its sparks; the others go on to the
    // drops.
    if (!(flags & 0xCu)) return;
  }
  burst(fx, e->fx_ichor_drops, (u32)truncf((big ? 14.0f : 7.0f) * q) + 3, H->point, fx_turn(mh), nullptr, big ? 1.2f : 0.73f, G,
        0.0f);
  burst(fx, e->fx_ichor_spray, (u32)truncf(5.0f * q) + 2, H->point, kNone, nullptr, 0.56f, G, 0.31f);
  if (big) {
    if (F > 0.0f && d < 3) {
      const f32 c[4] = {1.0f, 0.63f, 0.31f, F};
      burst(fx, e->fx_hot_sparks, (u32)truncf(4.0f * q) + 3, H->point, quat{-0.7071068f, 0.0f, 0.0f, 0.7071068f}, c, 0.64f,
            0.86f, 0.0f);
    }
  } else if (!(flags & 0x4u)) {
    return;
  }
  const f32 c[4] = {0.55f, 0.39f, 0.71f, 1.0f};
  burst(fx, e->fx_debris, (u32)truncf(5.0f * q) + 3, H->point, kNone, c, 0.0f, G, 0.0f);
}

void shot_view_frame(KsFightFx* fight, KsEffects* fx, const Camera& camera, const SceneReads& reads) {
  const SceneReads* in = &reads;
  KsFightFx* s = fight;
  const u32 audit = audit_on(fight, fx);
  // A serial below the last one seen means the numbering began again. Without this reset the new
  // impacts would be passed over as already drawn.
  if (in->shots.shot_serial < s->shot_serial_seen) s->shot_serial_seen = 0;
  const u32 steps = reads.frame_steps;
  // Frames drawn between ticks stop here, so one tick never emits its bursts twice.
  if (steps == 0 || in->tick == s->shot_tick_seen) return;
  s->shot_tick_seen = in->tick;
  // At a setting of 20, F and a are both 1. At 0 the flashes vanish, but ribbons keep an alpha of
  // 0.45.
  const f32 fl = flashes(reads), F = 0.05f * fl;
  const f32 a = 0.0275f * fl + 0.45f;
  const u32 bolts = in->shots.bullet_count < 8 ? in->shots.bullet_count : 8;
  for (u32 i = 0; i < bolts; i++) {
    const GunBullet& b = in->shots.bullets[i];
    // In its first tick a bolt is drawn from the muzzle of the current pose, so the ribbon meets
    // the gun on screen.
    const vec3 S = b.fire_tick == in->tick ? mech_muzzle_point(in->pose) : b.start;
    shot_trail_draw(fx, camera, S, b.current, b.heavy, a);
    if (F > 0.0f) {
      const f32 c[4] = {b.heavy ? 0.27f : 1.0f, b.heavy ? 0.92f : 0.59f, b.heavy ? 1.0f : 0.13f, F};
      const f32 grow = 1.0f + sat_s((length(eye(camera) - b.current) - 27.0f) / 69.0f);
      burst(fx, fx->fx_flash_small, 1, b.current, kNone, c, 0.0f, grow * (b.heavy ? 0.84f : 0.58f), 0.0f);
    }
    if (audit && b.fire_tick == in->tick)
      QN_LOG_INFO("dunmorvale", "KS bolt % frame % tick % punch % distance %", b.serial, reads.frames_after_ready, in->tick,
                  b.heavy, length(b.start - b.current));
  }
  const f32 e = 0.014575f * fl + 0.2385f;
  u32 n = 0;
  const u32 count = in->shots.shot_log_count < 16 ? in->shots.shot_log_count : 16;
  for (u32 i = 0; i < count; i++) {
    const ShotLogEntry& H = in->shots.shot_log[i];
    // Takes entries from the ticks this frame stepped through: with 3 steps at tick 100, ticks 98
    // to 100. The serial test rejects those drawn before, and since the mark moves inside the loop
    // it relies on the log running in rising serial order.
    if (in->tick - H.tick >= steps || H.serial <= s->shot_serial_seen) continue;
    s->shot_serial_seen = H.serial;
    vec3 S = H.start;
    // The latest earlier entry with the same tag wins, so S becomes the bolt's previous hit point.
    // Entries skipped above are searched too.
    for (u32 j = 0; j < i; j++)
      if (in->shots.shot_log[j].tag == H.tag) S = in->shots.shot_log[j].point;
    const vec3 through_d = S - H.start;
    const u32 through = dot(through_d, through_d) > 0.0001f;
    const vec3 span = S - H.point;
    // 361 is 19 squared, the longest tail shot_trail_draw shows. Over a wider gap this thin streak
    // spans the whole way between the two targets.
    if (through && dot(span, span) > 361.0f) {
      const f32 c[4] = {0.13f, 1.2f, 2.0f, e};
      const u64 t = fx->trail_streak;
      fx_trail_cut(fx, t);
      fx_trail_point(fx, t, S, nullptr, 0.49f, c);
      fx_trail_point(fx, t, (S + H.point) * 0.5f, nullptr, 0.29f, c);
      fx_trail_point(fx, t, H.point, nullptr, 0.49f, c);
    }
    shot_trail_draw(fx, camera, S, H.point, H.code & 0x20u, a);
    shot_impact_fx(fx, in->motion, &H, n, F);
    // Counts only the impacts drawn in this pass, which is what shot_impact_fx thins by.
    n++;
    if (audit)
      QN_LOG_INFO("dunmorvale", "KS bolt impact % frame % tick % age % flags % through % at % % %", H.tag, reads.frames_after_ready,
                  H.tick, in->tick - H.tick, H.code, through, H.point.x, H.point.y, H.point.z);
  }
}

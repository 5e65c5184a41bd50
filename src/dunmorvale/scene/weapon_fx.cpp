// The weapon and contact events of the frame's steps as particles, scorch ribbons and short
// flash models: flashes, scorch marks, explosions, contact sprays and the slam ring; the dash and
// skid effects; the per-frame weapon pass that scrolls the trails and runs the shot view; and the
// glint and arcs of a blade slash's first contact.
#include <math.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/fight_fx.h"
#include "dunmorvale/scene/fight_reads.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/weapons/weapons_records.h"

namespace {

// Callers multiply this setting by 0.05 to get a particle alpha, so a setting of 20 gives 1.0. At
// zero they leave out the bright particles but still draw smoke, debris and scorch marks.
f32 flashes_of(const ControlsRecord& controls) { return (f32)controls.settings[KS_SETTING_COMBAT_FLASHES]; }

// Negative and NaN inputs give 0, because converting them straight to unsigned is undefined in
// C++. Callers add at least 1, so a low quality thins a burst without emptying it: 2.0 * 0.4 gives
// 0, plus 1 is one particle.
u32 trunc_u(f32 x) { return x > 0.0f ? (u32)x : 0u; }

}  // namespace

// ---- effect builders ---------------------------------------------------------------------------

quat fx_turn(vec3 v) {
  // A zero vector has no direction to turn to, so the result is the identity and the emitter keeps
  // its own z axis. The squared length is tested after normalising, which yields exactly zero in
  // that case.
  const vec3 u = normalize_or_zero(v);
  if (dot(u, u) == 0.0f) return quat{0.0f, 0.0f, 0.0f, 1.0f};
  return arc_from_z(u);
}

// Tells whether a logged shot already stands for this hit, so weapon_contact_fx does not draw the
// same contact twice. A match needs the same tick, bit 0x10 clear in the code, and a distance
// under 6 units (36 squared).
bool hit_logged_nearby(const KsShots& shots, const EnemyHit* hit) {
  // The log is a ring of 16 entries whose count keeps growing, so the scan covers the filled slots
  // and never reads past the array. Slot order does not matter to the search.
  const u32 n = shots.shot_log_count < 16 ? shots.shot_log_count : 16;
  for (u32 i = 0; i < n; i++) {
    const ShotLogEntry& e = shots.shot_log[i];
    const vec3 d = e.point - hit->position;
    if (e.tick == hit->tick && !(e.code & 0x10u) && dot(d, d) < 36.0f) return true;
  }
  return false;
}

// The flash setting becomes the alpha, and v goes into the burst's size multiplier. With the
// setting at zero no burst is made at all, rather than an invisible one.
void flash_burst(KsEffects* fx, const ControlsRecord& controls, vec3 P, f32 v) {
  const f32 F = 0.05f * flashes_of(controls);
  if (F > 0.0f) FxBurst(1, P).color(1.0f, 1.0f, 1.0f, F).mul(0.0f, v).on(fx, fx->fx_flash_large);
}

// Lays a straight strip of length w along z, centred on P. For w = 10 the three points lie at z
// offsets -5, 0 and +5. The height is fixed just above zero whatever P.y is, so callers check
// first that the contact was near the ground.
void scorch_mark(KsEffects* fx, vec3 P, f32 w) {
  const u64 t = fx->trail_scorch;
  static const f32 kColor[4] = {0.14f, 0.09f, 0.08f, 0.78f};
  // The cut has to come before the new points, or this mark would be joined to the previous one by
  // a long ribbon.
  fx_trail_cut(fx, t);
  for (i32 i = -1; i <= 1; i++)
    {
    const vec3 up{0.0f, 1.0f, 0.0f};
    fx_trail_point(fx, t, vec3{P.x, 0.064f, P.z + 0.5f * (f32)i * w}, &up, w, kColor);
  }
}

// Quality scales the fireball and debris counts, with 4 of each as the floor: quality 1 gives 18
// and 32, quality 0 gives 4 and 4. The two smoke bursts have fixed counts and are delayed so that
// smoke follows the fire. A burst at height 7 or more leaves no ground mark.
void explosion_burst(KsEffects* fx, const ControlsRecord& controls, vec3 P) {
  const KsEffects* e = fx;
  const f32 q = fx_quality(*fx);
  flash_burst(fx, controls, P, 4.0f);
  FxBurst(trunc_u(14.0f * q) + 4, P).mul(0.0f, 1.23f).on(fx, e->fx_fireball);
  FxBurst(9, P).later(0.12f).on(fx, e->fx_blast_smoke);
  FxBurst(5, P).later(0.39f).on(fx, e->fx_blast_smoke);
  FxBurst(trunc_u(28.0f * q) + 4, P).mul(0.0f, 1.35f).on(fx, e->fx_debris);
  if (P.y < 7.0f) scorch_mark(fx, P, 10.0f);
}

// The shared look of a contact at P, spraying along D. The flags heavy and ichor are independent
// and may both be set, as the dash hit does; size scales the flash, the sparks, the puff and the
// ground mark.
void blade_contact_fx(KsEffects* fx, const ControlsRecord& controls, vec3 P, vec3 D, u32 heavy, u32 ichor, f32 size) {
  const KsEffects* e = fx;
  const f32 q = fx_quality(*fx), F = 0.05f * flashes_of(controls);
  flash_burst(fx, controls, P, size);
  if (F > 0.0f) {
    // Heavy wins over ichor here. At quality 1 that makes 23 sparks for a heavy contact, 7 for
    // ichor and 11 for a plain one.
    const f32 c = heavy ? 22.0f : (ichor ? 6.0f : 10.0f);
    FxBurst(trunc_u(c * q) + 1, P)
        .rot(fx_turn(vec3{D.x, D.y + 0.49f, D.z}))
        .color(1.0f, 1.0f, 1.0f, F)
        .mul(heavy ? 1.0f : 0.59f, size)
        .on(fx, e->fx_hot_sparks);
  }
  // The count goes by heavy but the colour asks for ichor first, so a contact with both flags
  // gives 2 puffs in the ichor colour.
  FxBurst puff(heavy ? 2 : 6, P);
  if (ichor)
    puff.color(0.49f, 0.96f, 0.09f, 0.71f);
  else if (heavy)
    puff.color(0.54f, 0.66f, 0.83f, 0.45f);
  else
    puff.color(1.0f, 1.0f, 1.0f, 1.0f);
  puff.mul(0.0f, size).on(fx, e->fx_smoke_puff);
  // This quaternion is a turn of -90 degrees about x, which takes the emitter's z axis to straight
  // up, so the drops leave upwards whatever D is.
  if (ichor) FxBurst(8, P).rot(quat{-0.7071068f, 0.0f, 0.0f, 0.7071068f}).mul(0.65f, 0.0f).on(fx, e->fx_ichor_drops);
  if (P.y < 1.6f) scorch_mark(fx, P, 1.35f * size);
}

// Draws the landing ring from 16 spokes. The small sine terms shift angle, distance and delay by
// spoke index, so the ring looks uneven yet comes out the same each time.
void slam_impact_fx(KsEffects* fx, const ControlsRecord& controls, vec3 touchdown_point) {
  const KsEffects* e = fx;
  const f32 q = fx_quality(*fx);
  const vec3 P = touchdown_point;
  if (P.y < 0.1f) scorch_mark(fx, P, 12.0f);
  // The bursts start 0.53 above the touchdown point, while the scorch test above uses the unraised
  // height.
  const vec3 Pp = P + vec3{0.0f, 0.53f, 0.0f};
  flash_burst(fx, controls, Pp, 4.3f);
  FxBurst(trunc_u(42.0f * q) + 6, Pp).mul(1.37f, 1.14f).on(fx, e->fx_debris);
  const u32 n = trunc_u(2.0f * q) + 1;
  const vec3 base{P.x, Pp.y, P.z};
  for (u32 i = 0; i < 16; i++) {
    const f32 fi = (f32)i;
    // 0.3926991 is a sixteenth of a full turn, so the spokes close the circle. t lies in -1..1 and
    // is reused below for distance, delay and size.
    const f32 th = 0.3926991f * fi + 0.12f * sinf(7.1f * fi), t = sinf(2.37f * fi);
    const vec3 u{sinf(th), 0.0f, cosf(th)};
    // Three puffs per spoke run outwards: with t = 0 they stand at 3.4, 7.7 and 12.0 units and
    // start after 0.02, 0.075 and 0.13. Even at t = -1 the first delay is 0.01, so it stays
    // positive.
    for (u32 j = 0; j < 3; j++)
      FxBurst(n, base + u * (4.3f * (f32)j + 3.4f + 0.77f * t))
          .color(0.96f, 0.89f, 0.82f, 0.92f)
          .later(0.055f * (f32)j + 0.02f + 0.01f * t)
          .mul(0.0f, 1.83f + 0.26f * t)
          .on(fx, e->fx_smoke_puff);
    // Every second spoke adds paler smoke, between 6.5 and 11.1 units out, filling the gap between
    // the puffs.
    if (i % 2 == 0)
      FxBurst(n, base + u * (8.8f + 2.3f * t))
          .color(0.83f, 0.91f, 1.0f, 0.82f)
          .later(0.13f + 0.05f * t)
          .mul(0.53f, 0.73f + 0.16f * t)
          .on(fx, e->fx_blast_smoke);
  }
}

// Kept whole: the dash's effects over its phases, each reading the same burn state.
void dash_fx(KsEffects* fx, const FxFrameReads& frame, const FightFxReads& in) {
  const KsEffects* e = fx;
  const u32 steps = frame.frame_steps;
  // Without a step of the pilot in this frame the ages below have not advanced, and running on
  // would emit the same bursts again.
  if (steps < 1 || !in.pilot_update.pilot_stepped || frame.screen != SCREEN_LIVE) return;
  const f32 q = fx_quality(*fx), fl = flashes_of(frame.controls), F = 0.05f * fl;
  const f32 S = (f32)steps;
  bool skid = false;
  f32 A;
  vec3 D;
  // A skid is placed on the dash's own time line by adding 32 to its age, so it plays the closing
  // phase, ages 32 to 40, without the earlier ones. It takes precedence over a running dash. The
  // limit S + 9 here becomes S + 41 after the shift, matching the cut-off below.
  if (in.motion.skid_tick && ticks_since(frame.tick, in.motion.skid_tick) < S + 9.0f) {
    skid = true;
    A = ticks_since(frame.tick, in.motion.skid_tick) + 32.0f;
    D = in.loco.skid_dir;
  } else {
    // Tick 0 stands for no dash, and the return also skips the hit burst at the end of the
    // function.
    const u32 dash = scene_dash_tick(in.kick_slash);
    if (!dash) return;
    A = ticks_since(frame.tick, dash);
    D = in.motion.dash_dir;
  }
  const bool hit_now = KS_DASH_HIT_TICK && ticks_since(frame.tick, KS_DASH_HIT_TICK) < S;
  // At this age even the oldest step of the frame, A - S + 1, is 42 or more, past the last window,
  // which ends at 40. A dash hit in this frame still goes on to its own burst.
  if (A >= S + 41.0f && !hit_now) return;
  const vec3 pilot = frame.pilot_position;
  // With the camera closer than 0.31 the leg effects are dropped, unless the eye is at least 12
  // units above the pilot. The hit burst below does not depend on this.
  const bool visible = in.camera_dist >= 0.31f || pilot.y + 12.0f <= in.camera.camera_eye.y;
  if (A < S + 41.0f && visible) {
    MechPose M;
    mech_base_pose_now(&M, in.pilot_pose);
    const quat hip = qnormalize(M.hip_rot);
    const f32 y0 = pilot.y + 0.16f;
    const vec3 vel = in.pilot_velocity;
    for (u32 k = 0; k < 2; k++) {
      const f32 sg = k == 0 ? -1.0f : 1.0f;
      const vec3 H = mech_hip_point(&M, sg);
      const MechLegPose leg = mech_leg_pose(in.pilot_pose, &M, sg, H);
      const vec3 f = leg.foot;
      const vec3 N = M.pelvis + qrot(hip, vec3{0.612f * sg, 1.26f, -2.09f});
      const quat J = fx_turn(vec3{0.18f * sg * D.z - D.x, -0.14f, -0.18f * sg * D.x - D.z});
      const f32 gx = f.x - 0.39f * D.x, gz = f.z - 0.39f * D.z;
      // Replays the steps this frame covered, newest first, so the amount emitted follows
      // simulated time and not the frame rate. With A = 10 and 3 steps the ages are 10, 9 and 8;
      // with A = 1 the loop stops after ages 1 and 0, since nothing happened before the start.
      for (u32 j = 0; j < steps && (f32)j <= A; j++) {
        const f32 a = A - (f32)j;
        // Ages below 32 belong to the dash, so a skid must stop here or it would play the dash's
        // earlier windows.
        if (skid && a < 32.0f) break;
        const f32 back = (f32)j / kTicksPerSecond;
        // Moves the emitters back along the velocity to where they were at that step. Without it
        // the bursts of a long frame would pile up in one place.
        const f32 Gx = gx - back * vel.x, Gz = gz - back * vel.z;
        const vec3 Nj = N - vel * back;
        const u32 ai = (u32)a;
        // The ground effects need the pilot below 0.85. Both feet emit up to age 20, but from 32
        // to 40 just the first one does.
        if ((a < 20.0f || (a >= 32.0f && a <= 40.0f && k == 0)) && pilot.y < 0.85f) {
          // Ages 0, 16 and 35 are accents with larger bursts on both feet. Between them the rings
          // are staggered by foot: at age 3 the first foot emits, at age 5 the second, at age 4
          // neither.
          const bool hard = ai == 0 || ai == 16 || ai == 35;
          if (hard || (ai + k) % 3 == 0)
            FxBurst(trunc_u((hard ? 6.0f : 1.0f) * q) + 1, vec3{Gx - 0.42f * D.x, y0 - 0.42f * D.y, Gz - 0.42f * D.z})
                .color(0.77f, 0.98f, 1.31f, 0.85f)
                .mul(0.64f, hard ? 0.83f : 0.58f, 0.54f)
                .on(fx, e->fx_dust_ring);
          if (F > 0.0f) {
            const f32 w = sinf(1.76f * a + sg);
            // The sine makes the stream flicker, and the accent values sit just above its range:
            // the spread swings between 0.39 and 0.54 against 0.57 for an accent, so accents stand
            // out.
            const f32 ee = hard ? 0.57f : 0.4676f + 0.0768f * w, uu = hard ? 0.37f : 0.2932f + 0.0576f * w;
            const f32 cc = hard ? 0.55f : 0.374f + 0.132f * w, mm = hard ? 1.37f : 1.162f + 0.156f * w;
            FxBurst(trunc_u(q * fl * cc) + 1, vec3{Gx, y0, Gz})
                .rot(fx_turn(vec3{ee * sg * D.z - D.x, uu, -(ee * sg * D.x + D.z)}))
                .color(4.6f, 0.64f, 0.076f, F)
                .mul(mm, 1.72f, 0.26f)
                .on(fx, e->fx_cyan_streaks);
            if (hard || (ai + k) % 2 == 0)
              FxBurst(trunc_u((hard ? 17.0f : 5.0f) * q * F) + 1, vec3{Gx, y0, Gz})
                  .color(1.0f, 0.91f, 0.74f, F)
                  .mul(hard ? 0.65f : 0.34f, 0.63f, 0.52f)
                  .on(fx, e->fx_sparks);
          }
        }
        if (k == 0 && F > 0.0f && a >= 32.0f && a <= 39.0f && (skid || in.kick_slash.kick_slash_turn != 0.0f) && pilot.y < 0.85f) {
          // The weight rises until age 34 and falls from there towards 40. It drives count and
          // size together, so the streaks swell and fade instead of popping.
          const f32 w = (1.0f - sat_s((a - 34.0f) / 6.0f)) * sat_s((a - 31.0f) / 3.0f);
          const vec3 V{D.x - 0.23f * D.z, -0.21f, 0.23f * D.x + D.z};
          FxBurst(trunc_u(q * fl * w * 0.7f) + 1, vec3{f.x + 0.65f * V.x, f.y - 0.1365f, f.z + 0.65f * V.z})
              .rot(fx_turn(V))
              .color(0.56f, 1.56f, 3.3f, F)
              .mul(0.72f + 0.92f * w, 1.19f + 1.2f * w, 0.35f)
              .on(fx, e->fx_cyan_streaks);
        }
        if (F > 0.0f && a >= 9.0f && a <= 24.0f) {
          // Same shape as the other streaks: rising from age 8, full at 16, gone by 25. There is
          // no height test, so this jet also burns in the air.
          const f32 w = (1.0f - sat_s((a - 16.0f) / 9.0f)) * sat_s((a - 8.0f) / 8.0f);
          FxBurst(trunc_u(q * fl * w * 0.9f) + 1, Nj)
              .rot(J)
              .color(0.68f, 1.21f, 2.96f, F)
              .mul(1.12f + 1.54f * w, 1.3f + 1.74f * w, 0.82f)
              .on(fx, e->fx_cyan_streaks);
        }
      }
    }
  }
  if (F > 0.0f && hit_now) {
    const vec3 Q = KS_DASH_POINT;
    FxBurst(trunc_u(3.6f * q * fl) + 1, Q).color(1.0f, 0.92f, 0.72f, F).mul(1.27f, 1.06f, 1.31f).on(fx, e->fx_sparks);
    // Two mirrored fans go off to either side of the dash direction, one tilted up and the other
    // down.
    for (i32 s = -1; s <= 1; s += 2) {
      const f32 sg = (f32)s;
      FxBurst(trunc_u(2.3f * q * fl) + 1, Q)
          .rot(fx_turn(vec3{0.27f * D.x - sg * D.z, 0.43f * sg, 0.27f * D.z + sg * D.x}))
          .color(1.15f, 1.48f, 2.2f, F)
          .mul(2.58f, 2.5f, 1.26f)
          .on(fx, e->fx_cyan_streaks);
    }
  }
}

// Returns 1 when the run is live and its tick has not gone back, otherwise 0. Frozen screens hold
// the trails still, and other screens wipe them.
u32 weapon_trails_frame(KsEffects* fx, KsFightFx* s, const FxFrameReads& frame) {
  const u32 steps = frame.frame_steps;
  const bool frozen = frame.screen == SCREEN_PAUSED || frame.screen == SCREEN_RANK_UP;
  // The scroll takes simulated seconds, so a frame of two steps moves the trails twice as far.
  // While frozen it is called with 0.
  fx_trail_scroll(fx, frozen ? 0.0f : (f32)steps / kTicksPerSecond);
  if (frozen) {
    s->fx_tick = frame.tick;
    return 0;
  }
  // A tick lower than the last one seen means that time was restarted. The trails and the seen
  // markers must go with it, or a new hit could equal an old marker and be taken as already shown.
  if (frame.screen != SCREEN_LIVE || frame.tick < s->fx_tick) {
    fx_trail_clear(fx, fx->trail_flame);
    fx_trail_clear(fx, fx->trail_scorch);
    fx_trail_clear(fx, fx->trail_streak);
    s->shot_serial_seen = s->shot_tick_seen = 0;
    s->fx_dash_hit_seen = 0;
    s->fx_tick = frame.tick;
    return 0;
  }
  s->fx_tick = frame.tick;
  return 1;
}

void weapon_contact_fx(KsEffects* fx, KsScene* scene, KsFightFx* s, const FxFrameReads& frame, const FightFxReads& in,
                       const KsFrameHits& hits) {
  const KsEffects* e = fx;
  const u32 steps = frame.frame_steps;
  const u32 ev = in.run_events;
  const f32 fl = flashes_of(frame.controls);
  // The landing event alone is not enough: the touchdown must also be recent, because its stored
  // point is where the ring is drawn.
  if ((ev & KS_EVENT_LANDING) && in.motion.touchdown_tick && ticks_since(frame.tick, in.motion.touchdown_tick) < 6.0f) slam_impact_fx(fx, frame.controls, in.loco.touchdown_point);
  const u32 kick = in.motion.kick_tick;
  const f32 kick_age = ticks_since(frame.tick, kick);
  // The kick must be the one that registered the hit, 9 to 15 ticks old, with the last hit on this
  // very tick. The steps test keeps a frame without simulation from drawing it again.
  if (kick && kick == in.shots.kick_hit_tick && kick_age >= 9.0f && kick_age <= 15.0f &&
      in.damage.last_hit_tick == frame.tick && steps)
    blade_contact_fx(fx, frame.controls, in.damage.last_hit_point, in.motion.pilot_forward, 0, 1, 1.48f);
  const bool light = in.kit <= 1 && !in.shared.sunbreak_selected;
  const u32 log = in.shots.shot_log_count;
  // The count is tested first because (0 - 1) % 16 would pick a slot that was never written. The
  // newest entry lies one before the count: with 17 logged it is slot 0.
  const bool logged = log && steps > 0 && ticks_since(frame.tick, in.shots.shot_log[(log - 1) % 16].tick) < (f32)steps;
  // A shot logged in this frame removes the deflect bit from evp, and the tests on evp below then
  // skip the deflect burst. ev keeps the full set.
  const u32 evp = logged ? ev & ~KS_EVENT_ARMOR_DEFLECT : ev;
  // The trail may be active just inside phases 0.37 to 0.68 of a swing. This line only ever
  // switches it off.
  if (in.sword.swing_phase <= 0.37f || in.sword.swing_phase >= 0.68f) scene->trail_active = 0;
  // The window of 5 ticks catches a hit that fell between drawn frames, and the seen marker makes
  // sure it is drawn once.
  if (KS_DASH_HIT_TICK && KS_DASH_HIT_TICK != s->fx_dash_hit_seen && ticks_since(frame.tick, KS_DASH_HIT_TICK) < 5.0f) {
    s->fx_dash_hit_seen = KS_DASH_HIT_TICK;
    blade_contact_fx(fx, frame.controls, KS_DASH_POINT, in.motion.pilot_right, 1, 1, 1.6f);
  }
  // Says whether the general hit burst further down may run. The light weapons clear it, whether
  // or not they fired in this frame.
  bool strike = true;
  if (ev & KS_EVENT_FIRE) {
    const vec3 M = mech_muzzle_point(in.pilot_pose);
    if (light) {
      flash_burst(fx, frame.controls, M, in.shots.streak_heavy ? 0.93f : 0.62f);
      strike = false;
    } else {
      flash_burst(fx, frame.controls, M, 1.34f);
      const vec3 end = in.strike_end_point;
      const vec3 d = end - in.camera.muzzle_point;
      // The end of the strike gets a contact if it lies within 110 units (12100 squared) of the
      // muzzle, and neither a lunge candidate nor a live shell is present.
      if (!in.blade_specials.lunge_candidate && !in.weapons.shell_live && dot(d, d) < 12100.0f)
        blade_contact_fx(fx, frame.controls, end, -in.motion.pilot_forward, 0, 0, 0.84f);
    }
  } else if (light) {
    strike = false;
  }
  // Fallback for a shot that hit while the frame recorded no enemy hits. With hits recorded, the
  // loop below places the contacts itself.
  if (strike && (ev & KS_EVENT_HIT) && (ev & KS_EVENT_FIRE) && hits.count == 0 && !in.weapons.shell_live)
    blade_contact_fx(fx, frame.controls, in.damage.last_hit_point, -in.motion.pilot_forward, (evp & KS_EVENT_ARMOR_DEFLECT) != 0, 1, 1.0f);
  // At most 4 hits are drawn per frame, which bounds the particle cost when many land together.
  const u32 n = hits.count < 4 ? hits.count : 4;
  for (u32 i = 0; i < n; i++) {
    const EnemyHit& H = hits.hits[i];
    // The spray goes back against the hit's direction. A bleed is drawn without the heavy flag and
    // a light hit without ichor; other kinds get both.
    if (!hit_logged_nearby(in.shots, &H)) blade_contact_fx(fx, frame.controls, H.position, -H.direction, H.kind != HIT_BLEED, H.kind != HIT_LIGHT, 0.87f);
  }
  const u32 rev = in.sword.reversal_tick;
  const bool reversal = in.boss_body.kind != BOSS_REGENT && rev && ticks_since(frame.tick, rev) < (f32)steps;
  if ((evp & KS_EVENT_ARMOR_BLOCK) || (evp & KS_EVENT_ARMOR_DEFLECT) || reversal) {
    // One burst covers block, deflect and reversal, in that order of precedence. A block has no
    // contact point of its own here, so it is drawn 8 units above the pilot's position.
    const vec3 P = (evp & KS_EVENT_ARMOR_BLOCK)     ? frame.pilot_position + vec3{0.0f, 8.0f, 0.0f}
                   : (evp & KS_EVENT_ARMOR_DEFLECT) ? in.damage.last_hit_point
                                       : in.blade_specials.reversal_point;
    blade_contact_fx(fx, frame.controls, P, in.motion.pilot_forward, 1, 0, 2.0f);
    if (fl != 0.0f) FxBurst(1, P).on(fx, e->fx_shock_ring);
  }
  if (ev & KS_EVENT_SHELL_BURST) explosion_burst(fx, frame.controls, in.shots.shell_position);
  const u32 wrecks = in.wreck_count < 32 ? in.wreck_count : 32;
  for (u32 i = 0; i < wrecks; i++) {
    const WreckSnapshot& W = in.wrecks[i];
    FxBurst(12, W.position).color(0.48f, 0.36f, 0.69f, 1.0f).mul(0.0f, 1.74f * W.scale).on(fx, e->fx_debris);
    // Wrecks with no kill type also get the ichor spray. Its scale is set on the burst's
    // description directly, not through the multiplier the debris uses.
    if (W.kill_type == KILL_NONE) {
      FxBurst b(23, W.position);
      b.d.scale = W.scale;
      b.on(fx, e->fx_ichor_spray);
    }
  }
  // Ground puffs need the pilot below height 1. A landing gives 19 puffs, a launch or strong
  // thrust 3, placed behind the movement; the thrust case also needs a step so that it does not
  // repeat on idle frames.
  if (frame.pilot_position.y < 1.0f && ((evp & (KS_EVENT_LAUNCH | KS_EVENT_LANDING)) || (in.motion.thrust_level > 0.52f && steps != 0)))
    FxBurst((evp & KS_EVENT_LANDING) ? 19 : 3, frame.pilot_position - in.motion.move_dir * 1.8f).mul(0.0f, 1.47f).on(fx, e->fx_smoke_puff);
}

// Uses up to five consecutive model slots from a: the glint in a, the arcs in a + 1 to a + 3, and
// the dash slash's second glint in a + 4. The caller must keep that range free for one cut. F
// scales every size and at zero or below turns the effect off.
void slash_contact_fx(SceneSlots* slots, const BladeCut& cut, u32 tick, u32 a, f32 F) {
  const u32 c = cut.tick;
  if (!c) return;
  const f32 d = tick_age(tick, c), t = d / kTicksPerSecond;
  // 0.188 seconds is the longest life in kLife, so nothing could be drawn after it.
  if (t >= 0.188f || F <= 0.0f) return;
  const vec3 K = cut.point;
  const vec3 V = vec3{slots->camera.pos[0], slots->camera.pos[1], slots->camera.pos[2]} - K;
  const f32 r = length(V);
  // With the camera exactly on the contact point there is no view direction, and z stands in for
  // it instead of a division by zero.
  const vec3 n = r > 0.0f ? V * (1.0f / r) : vec3{0.0f, 0.0f, 1.0f};
  const u32 wide = cut.dash_slash != 0;
  // The distance factor takes the effect from nothing at 2 units from the camera to full size at
  // 9, so it does not fill the view up close. With F = 1, a killing dash slash at 9 units or more
  // gives 1.06 + 0.21 + 0.13 = 1.40.
  const f32 W = (1.06f + 0.21f * (f32)wide + 0.13f * (f32)(cut.killed != 0)) * F * sat_s((r - 2.0f) / 7.0f);
  if (W < 0.025f) return;
  const vec3 G = K + n * 1.27f + vec3{0.0f, 0.74f, 0.0f};
  // The cut's tick serves as its seed: the roll differs between cuts but stays the same over the
  // frames of one cut.
  const f32 h = (f32)(c % 31);
  const vec3 D = cut.normal;
  const vec3 bx = normalize_or_zero(vec3{n.z, 0.0f, -n.x});
  // A basis whose z axis faces the camera and whose x axis is level, so the flat glint is seen
  // from the front.
  const quat B = quat_from_axes(bx, cross(n, bx), n);
  if (t < 0.074f) {
    // Full size for about half a tick, then shrinking to nothing by about 4.4 ticks. The x scale
    // grows slightly with age, so the glint stretches as it fades.
    const f32 e = (1.0f - sat_s((d - 0.54f) / 3.9f)) * W;
    const f32 beta = 0.065f * sinf(0.614f * h);
    model_slot_submit(slots, a, 169, G, B * quat{0.0f, 0.0f, sinf(beta), cosf(beta)}, vec3{(1.0f + 0.15f * d) * e, e, e});
  }
  static const f32 kLife[3] = {0.155f, 0.112f, 0.188f};
  static const f32 kM[3] = {2.9f, 1.595f, 1.218f}, kL[3] = {1.0f, 0.55f, 0.42f}, kK[3] = {2.96f, 1.04f, 3.83f};
  for (u32 i = 0; i < 3; i++) {
    const f32 start = (f32)i / kTicksPerSecond;
    // The three arcs start one tick apart, but each ends at its own kLife measured from the cut,
    // because the start is taken off both parts of the fraction.
    const f32 u = (t - start) / (kLife[i] - start);
    // Written as a negated range so that a NaN is skipped as well.
    if (!(u >= 0.0f && u < 1.0f)) continue;
    // The middle arc flies the opposite way from the other two.
    const vec3 Di = i == 1 ? -D : D;
    const f32 X = sat_s((u - 0.34f) / 0.66f);
    const f32 v = clamp01(u / 0.42f), p = clamp01(u / 0.27f);
    // The cubic is a smoothstep scaled by 0.73, so the width grows from 0.27 to 1.0 by u = 0.42
    // and closes again after 0.49. The length below works alike, from 0.62 to 1.11 by u = 0.27,
    // then shrinks to zero at the end of the life.
    const f32 sw = (1.0f - sat_s((u - 0.49f) / 0.51f)) * ((2.19f - 1.46f * v) * v * v + 0.27f) * kL[i] * W;
    const f32 sl = ((1.47f - 0.98f * p) * p * p + 0.62f) * kL[i] * W * (1.0f - X);
    // (2 - u) * u slows down as it goes: 0.75 of the way at half the life and all of it at the
    // end. The second term pushes the centre further out while the arc shortens.
    const f32 reach = (2.0f - u) * u * W * kK[i] + kM[i] * W * X;
    const f32 sag = i == 2 ? 0.71f : 0.24f;
    const f32 gam = 0.925f * (f32)i + 0.307f * h + 0.115f * u;
    model_slot_submit(slots, a + 1 + i, 168, G + Di * reach - vec3{0.0f, sag * u * u, 0.0f},
                      fx_turn(Di) * quat{0.0f, 0.0f, sinf(gam), cosf(gam)}, vec3{sw, sw, sl});
  }
  if (wide && t >= 0.049f && t < 0.119f) {
    // A parabola over time: q is zero at 2.94 ticks, where the glint peaks at 0.41 * W, and it is
    // smaller on either side.
    const f32 q = d / 4.2f - 0.7f;
    const f32 z = (1.0f - q * q) * W * 0.41f;
    const f32 reach = (0.26666668f * d + 1.456f) * W;
    model_slot_submit(slots, a + 4, 169, G + D * reach, B * quat{0.0f, 0.0f, 0.32876918f, 0.94441032f}, vec3{z, z, z});
  }
}

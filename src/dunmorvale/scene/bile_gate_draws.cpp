// Bile globs on their arcs with landing tells, trails and the pools they leave, and the yard
// gates built from eight concrete pieces: standing, jolted by hits, or blown out and tumbling
// once breached. Stateless apart from the slots.
#include <math.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "dunmorvale/weapons/weapons_records.h"
#include "dunmorvale/hunters/hunters_records.h"

namespace {

constexpr quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};

// A zero vector has no direction, so it gives the identity rotation.
quat turn_onto(vec3 v) {
  const vec3 u = normalize_or_zero(v);
  return dot(u, u) == 0.0f ? kIdentity : arc_from_z(u);
}

vec3 arc_point(const BileShot& b, f32 H, f32 u) { return lerp3(b.from, b.target, u) + vec3{0.0f, H * u * (1.0f - u), 0.0f}; }

}  // namespace

// Each glob has five slots: the glob, its landing tell and three trail pieces. Six globs cover N -
// 699 to N - 670, and the six pools follow at N - 669 to N - 664, so changing either count moves
// the other's range.
void bile_draw(SceneSlots* slots, const KsBile& bile, const KsBladeSpecials& blade_specials, u32 tick) {
  const u32 N = slots->slot_count;
  const u32 count = bile.glob_count < 6 ? bile.glob_count : 6;
  for (u32 i = 0; i < count; i++) {
    const BileShot& b = bile.bile_shots[i];
    const u32 base = N - 699 + 5 * i;
    const bool low = b.flag != 0;
    const f32 H = low ? 5.0f : 31.0f;
    const f32 age = tick_age(tick, b.start_tick);
    // A shot of no flight time is already at its target.
    const f32 flight = (f32)b.flight_ticks;
    const f32 t = b.flight_ticks ? age / flight : 1.0f;
    // The glob is placed at b.start and turned toward the arc point 0.01 of the flight ahead of t.
    model_slot_submit(slots, base, 149, b.start, turn_onto(arc_point(b, H, t + 0.01f) - b.start) * qz(0.16f * age),
                      low ? vec3{1.34f, 1.34f, 1.34f} : vec3{1.0f, 1.0f, 1.0f});
    if (!low) {
      const quat tell = b.target.y > 8.0f ? arc_from_y(b.target - b.from) : kIdentity;
      model_slot_submit(slots, base + 1, 174, b.target, tell, vec3{7.0f, 3.0f, 7.0f});
    }
    // A shot without flight time keeps its glob and tell but gets no trail, since the steps below
    // divide by flight.
    if (!b.flight_ticks) continue;
    for (u32 j = 0; j < 3; j++) {
      // Each trail piece spans two ticks of flight, cut off at the launch point. With 20 flight
      // ticks and t at 0.3 the pieces run 0.3 to 0.2, 0.2 to 0.1 and 0.1 to 0.
      const f32 a = maxf(t - 2.0f * (f32)j / flight, 0.0f);
      const f32 c = maxf(t - 2.0f * (f32)(j + 1) / flight, 0.0f);
      if (!(a > c)) continue;
      const vec3 A = arc_point(b, H, a), B = arc_point(b, H, c);
      if (low) {
        segment_draw(slots, base + 2 + j, 170, A, B, 0.44f - 0.1276f * (f32)j);
      } else {
        const f32 w = 0.19f - 0.0551f * (f32)j;
        model_slot_submit(slots, base + 2 + j, 163, B, turn_onto(A - B), vec3{w, w, length(A - B)});
      }
    }
  }
  for (u32 j = 0; j < 6; j++) {
    // A start tick of 0 marks an unused pool.
    const u32 start = blade_specials.acid_pool_ticks[j];
    if (!start) continue;
    const f32 d = tick_age(tick, start);
    // The pool grows over 14.4 ticks, with s going from 0.18 to 0.82 + 0.18 = 1, and starts to
    // shrink after 70.8 ticks.
    const f32 gr = clamp01(d / 14.4f);
    const f32 f = sat_s((d - 70.8f) / 61.2f);
    const f32 s = (1.0f - f) * ((2.46f - 1.64f * gr) * gr * gr + 0.18f);
    if (s > 0.01f) model_slot_submit(slots, N - 669 + j, 150, blade_specials.acid_pools[j], qy(1.93f * (f32)j), vec3{5.0f * s, s, 5.0f * s});
  }
}

// Each gate takes eight slots, so six gates cover slot_count - 757 to slot_count - 710. Positions
// are worked out afresh from the gate's block centre and the ticks since the breach.
void yard_gate_draw(SceneSlots* slots, const KsCity& city, u32 tick) {
  const u32 first = slots->slot_count - 757;
  const u32 gates = city.gate_count < 6 ? city.gate_count : 6;
  for (u32 gi = 0; gi < gates; gi++) {
    if (city.gate_first + gi >= city.block_count) break;
    const YardGate& gate = city.gates[gi];
    const PhysicsVec3 c0 = city.blocks[city.gate_first + gi].box.center;
    for (u32 i = 0; i < 8; i++) {
      const bool lower = i < 4;
      // Four columns at -1.5, -0.5, 0.5 and 1.5 put the pieces 1.625 and 4.875 either side of the
      // centre; sg is the side.
      const f32 w = (f32)(i % 4) - 1.5f;
      const f32 sg = w >= 0.0f ? 1.0f : -1.0f;
      f32 x = c0.x + 3.25f * w, y = c0.y + (lower ? -1.68f : 1.72f), z = c0.z;
      f32 pitch = 0.0f, turn = 0.0f, roll = 0.0f;
      // Until the breach, each hit spreads the columns and rolls the lower and upper rows in
      // opposite directions.
      if (!gate.breached_tick) {
        const f32 n = (f32)gate.hits;
        roll = (lower ? 0.018f : -0.018f) * n * sg;
        x += 0.0585f * n * w;
      } else {
        const f32 a = tick_age(tick, gate.breached_tick), e = a / kTicksPerSecond;
        const vec3 p = gate.push_dir;
        // A scatter of 0 to 12 taken from the indices alone, so a piece keeps the same path from
        // frame to frame. Within a gate all eight values differ.
        const f32 c = (f32)((5 * i + 7 * gi) % 13);
        const f32 D = (lower ? 0.0f : 3.0f) + 0.23077f * c;
        const f32 U = D + 3.5f;
        // A piece resting below the launch height has no rise to fall back through: the
        // root's argument stops at 0.
        const f32 Dp = sqrtf(maxf(U * U + 60.0f * (y - 1.4f), 0.0f)) + D;
        // T is when the rise (U - 15m)m brings the piece back to height 1.4, leaving the push's
        // own y out. Starting at 1.4 with D 0, U is 3.5 and T is 7/30, where the rise is 0 again.
        const f32 T = (Dp + 3.5f) / 30.0f;
        const f32 m = minf(T, e);
        // 2Dp + 7 is 60 times T. From that tick s runs for 18.6 ticks and adds a hop that peaks at
        // 0.525.
        const f32 s = clamp01((a - 2.0f * Dp - 7.0f) / 18.6f);
        const f32 I = (0.16f * s + m) * (8.0f + 0.3077f * c);
        x += I * p.x;
        z += I * p.z;
        y = y + I * p.y + (U - 15.0f * m) * m + 2.1f * (1.0f - s) * s;
        // The tumble ends with the hop: with s at 1 and m at T the numerator equals (Dp + 7.4) /
        // 30, so J is exactly 1.
        const f32 J = minf((0.13f * s + m) / ((Dp + 7.4f) / 30.0f), 1.0f);
        x += sg * ((1.0f - expf(-0.28333f * a)) * 3.65f + (1.85f + 0.1538f * c) * J);
        pitch = (lower ? 1.57f : 4.71f) * J;
        turn = (0.17f + 0.0769f * c) * sg * J;
        roll = 3.14f * sg * J;
      }
      model_slot_submit(slots, first + 8 * gi + i, lower ? 59 : 58, vec3{x, y, z}, qx(pitch) * qy(turn) * qz(roll), vec3{1.0f, 1.0f, 1.0f});
    }
  }
}

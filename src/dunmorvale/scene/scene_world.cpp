// The world around the pilot: the street items (wreck and utility span, made once outside the
// slots, thinned by the graphics quality and burning), the city fires, the budget line of offscreen measurements, the
// hive's spires, roots and breach, the convoy craft and the shot flashes and tracers.
#include <math.h>
#include <string.h>

#include "dunmorvale/poses/poses.h"
#include "dunmorvale/modes/modes_records.h"
#include "dunmorvale/modes/convoy.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/scene/render_capacity.h"
#include "dunmorvale/scene/world_look.h"
#include "dunmorvale/scene/scene_shapes.h"
#include "engine/gpu/gpu_timer.h"
#include "engine/rendering/renderer.h"
#include "lib/log.h"
#include "shell/qn_engine.h"
#include "dunmorvale/hunters/hunters_records.h"

namespace {

// Surrounds the pilot with scenery by three routes. Street items are lasting renderer instances
// whose visibility is set again only when the inputs that decide it change; hive props, convoy
// craft and shot flashes are submitted to fixed model slots on each call; fires and smoke are
// effect bursts paced by simulation ticks. The wreck and span models must be uploaded before the
// first active street pass, because the items are built once and take the model handles as they
// are then. Hive and convoy slots are counted back from the end of the slot table, so their
// offsets and counts have to change together.
constexpr quat kIdentity{0.0f, 0.0f, 0.0f, 1.0f};


// Whether item i's wreck and span show at quality q; r: the first stage's result screen.
bool wreck_shown(u32 i, u32 q) { return q >= 2 || (q == 1 && i % 3 != 1) || (q == 0 && i % 2 == 0); }
// With r set, the spans of items 4 and 5 are hidden at every quality. Otherwise quality 1 keeps
// every third span, 8 of 24, and quality 0 keeps none.
bool span_shown(u32 i, u32 q, u32 r) { return !(r && (i == 4 || i == 5)) && (q >= 2 || (q == 1 && i % 3 == 0)); }

// Clears the whole light first, so nothing from an earlier frame stays in fields that are not set
// here.
void light_point(SceneLight* l, vec3 p, f32 radius, vec3 color, f32 intensity) {
  memset(l, 0, sizeof *l);
  l->position = p;
  l->radius = radius;
  l->color = color;
  l->intensity = intensity;
}

// The eight city fires that burn among the blocks, each phased by its index.
const vec3 kCityFires[8] = {{-36, 12, -154}, {63, 19, -75}, {-63, 26, 55},   {36, 22, 132},
                            {-145, 21, -84}, {-40, 48, 185}, {51, 47, 132}, {-156, 45, -86}};

// A frame's embers and dust drifting ahead of the camera, the city fires, and the flames, sparks
// and smoke of each burning street wreck near the camera; q is the graphics quality.
void street_fires(KsEffects* fx, const KsScene* sc, const SceneWorldReads& run, u32 q) {
  const KsEffects* e = fx;
  const u32 n = run.frame_steps, tick = run.tick;
  const vec3 eye = run.eye, aim = run.aim;
  // The remainder test asks whether one of the n ticks just run was a multiple of the period, so
  // no beat is lost when a frame runs several. With period 4, tick 9 and n 2, 9 % 4 is 1, which
  // passes because tick 8 was among them; n 0 fails.
  if (q >= 2 || tick % (q == 0 ? 4u : 2u) < n) city_fires_update(fx, run);
  const bool nightfall = (run.directive_set & KS_DIRECTIVE_NIGHTFALL) != 0;
  if (run.boss_kind == BOSS_BEHEMOTH && (run.mode != RUN_CAMPAIGN || !nightfall))
    FxBurst(n, eye + aim * 19.0f).color(1.0f, 0.87f, 0.66f, 0.49f).mul(0.18f, 0.33f, 11.0f).on(fx, e->fx_embers);
  if (tick % 6 < n)
    FxBurst(3, vec3{eye.x + 64.0f * aim.x + 18.0f * sinf(0.013f * (f32)tick), 0.26f, eye.z + 64.0f * aim.z})
        .color(0.67f, 0.74f, 0.81f, 0.26f)
        .mul(0.14f, 3.8f, 13.0f)
        .on(fx, e->fx_dust_ring);
  for (u32 i = 0; i < sc->street_item_count; i++) {
    // Every third wreck stays unlit even where it is shown, which leaves 16 of the 24 burning at
    // quality 1 and up, and 8 at quality 0.
    if (!wreck_shown(i, q) || i % 3 == 1) continue;
    const vec3 F = sc->street_items[i].fire_point;
    const vec3 fromPilot = F - run.pilot_position, fromEye = F - eye;
    // Both limits are squared: 45 units from the pilot in the regent fight, and 95 units from the
    // eye in the test below.
    if (run.boss_kind == BOSS_REGENT && dot(fromPilot, fromPilot) < 2025.0f) continue;
    if (dot(fromEye, fromEye) >= 9025.0f) continue;
    const vec3 at{F.x + 0.38f * sinf(0.41f * (f32)tick + (f32)i), F.y, F.z};
    FxBurst(q >= 2 ? 2 * n : n, at).mul(0.12f, 0.25f, 0.26f).on(fx, e->fx_flame);
    // Adding the index staggers the wrecks, so they don't all throw sparks or smoke on the same
    // tick.
    if ((tick + i) % 11 < n) FxBurst(2, at).mul(0.24f, 0.52f).on(fx, e->fx_sparks);
    if ((tick + i) % 5 < n) FxBurst(1, F).mul(1.0f, 0.32f, 0.18f).on(fx, e->fx_smoke_column);
  }
}

}  // namespace

void city_fires_update(KsEffects* fx, const SceneWorldReads& run) {
  const KsEffects* e = fx;
  const u32 n = run.frame_steps;
  const vec3 eye = run.eye, aim = run.aim;
  const bool storm = run.boss_kind == BOSS_STORM_FRONT || run.boss_kind == BOSS_STORM;
  // Setting value 20 gives a weight of 1; at 0 the flashes are skipped below while flames and
  // smoke go on.
  const f32 w = 0.05f * (f32)run.controls.settings[KS_SETTING_COMBAT_FLASHES];
  for (u32 k = 0; k < 8; k++) {
    const vec3 P = kCityFires[k];
    const vec3 d = P - eye;
    // Drops fires behind the camera plane and those closer than 26 units, 676 being the square.
    if (dot(d, aim) < 0.0f || dot(d, d) < 676.0f) continue;
    const u32 ev = run.tick + 137 * k;
    // Steps through 0, 1 and 2, changing every 8 ticks, so successive puffs start higher and
    // further along -x. At ev 17, 17 / 8 is 2, so the puff starts 8 units up.
    const f32 f = (f32)((ev / 8) % 3);
    if (ev % 4 < n) FxBurst(1, P).mul(0.26f, 2.6f, 1.5f).on(fx, e->fx_flame);
    if (ev % 8 < n) {
      if (k >= 5)
        FxBurst(1, vec3{P.x - 1.92f * f, P.y + 4.0f * f, P.z}).color(0.37f, 0.35f, 0.32f, 1.0f).mul(1.7f, 2.5f).on(fx, e->fx_blast_smoke);
      FxBurst(1, vec3{P.x - 1.64f * f, P.y + 4.0f * f, P.z})
          .color(0.64f, 0.61f, 0.65f, 1.0f)
          .mul(storm ? 1.85f : 1.24f, 1.6f)
          .on(fx, e->fx_smoke_column);
    }
    if (w <= 0.0f) continue;
    // A storm's lightning flashes twice, seven ticks apart.
    const u32 m = ev % (19 * k + 443);
    if (!(m < n || (storm && m >= 7 && m < 7 + n))) continue;
    FxBurst flash(1, storm ? P + vec3{0.0f, 36.0f, 0.0f} : P);
    if (storm)
      flash.color(0.37f, 0.78f, 2.0f, w);
    else if (run.boss_kind == BOSS_HIVE_FRONT || run.boss_kind == BOSS_EMPRESS)
      flash.color(1.0f, 0.15f, 0.7f, w);
    else
      flash.color(1.0f, 0.58f, 0.17f, w);
    flash.mul(0.0f, storm ? 9.0f : 5.0f).on(fx, e->fx_flash_large);
  }
}

// Lays out 24 items in pairs, even ones on the +x side of their street and odd ones on the -x
// side. Positions depend only on the index, so each build gives the same street.
void street_items_build(KsScene* sc, RendererState* r, const u64 (&wreck_model)[2], const u64 (&span_model)[2]) {
  sc->street_item_count = 24;
  for (u32 i = 0; i < 24; i++) {
    StreetItem* it = &sc->street_items[i];
    const f32 s = (i % 2 == 0) ? 1.0f : -1.0f;
    f32 c, b, z0, z1, z2;
    if (i < 12) {
      c = 0.0f;
      // The first 12 line the middle street, with pairs 64 units apart. Item 5 has b 128 and z0
      // -49, and the odd-side shift below brings it to -35.
      b = 64.0f * (f32)(i / 2);
      z0 = b - 177.0f, z1 = b - 173.0f, z2 = b - 58.0f;
    } else {
      // The other 12 fall into two side streets of six, at x -110 and 115, with pairs 151 units
      // apart.
      c = i < 18 ? -110.0f : 115.0f;
      b = 151.0f * (f32)((i % 6) / 2);
      z0 = b - 157.0f, z1 = b - 153.0f, z2 = b - 38.0f;
    }
    if (s < 0.0f) z0 += 14.0f, z1 += 14.0f, z2 += 14.0f;
    const f32 fi = (f32)i;
    f32 turn = 0.48f * sinf(3.7f * fi + 0.7f);
    if (s < 0.0f) turn += KS_PI;
    it->wreck_pos = vec3{c + s * 15.8f + s * 1.1f * sinf(1.7f * fi), 0.0f, z0};
    it->wreck_turn = turn;
    // The offset runs 1.92 units along the wreck's own heading, so the fire stays on the same part
    // of the wreck however it is turned.
    it->fire_point = it->wreck_pos + vec3{1.92f * sinf(turn), 1.17f, 1.92f * cosf(turn)};
    // Only items 2 and 3 meet this: b is 64, so z2 is 6 and 20, and their spans go to z -92
    // instead of -109 and -95.
    it->span_pos = vec3{c + s * 20.6f, 0.0f, fabsf(z2) < 22.0f ? -92.0f : z1};
    it->wreck_fade = it->span_fade = 0;
    // Without a renderer the positions are still complete, and the fires need them.
    if (!r) continue;
    // Street items never move: their shadows are kept in the static shadow cache.
    ModelInstanceDesc d{};
    d.casts_shadow = 1;
    d.static_shadow = 1;
    if (wreck_model[1]) {
      d.model = wreck_model[1];
      const quat q = qy(turn);
      d.transform = InstanceTransform{{it->wreck_pos.x, it->wreck_pos.y, it->wreck_pos.z}, {q.x, q.y, q.z, q.w}, {1, 1, 1}};
      it->wreck = model_instantiate(r, &d);
    }
    if (span_model[1]) {
      d.model = span_model[1];
      const quat q = s < 0.0f ? qy(KS_PI) : kIdentity;
      d.transform = InstanceTransform{{it->span_pos.x, it->span_pos.y, it->span_pos.z}, {q.x, q.y, q.z, q.w}, {1, 1.65f, 1}};
      it->span = model_instantiate(r, &d);
    }
  }
  sc->street_shown = 0;
  // Zero passes makes the next street_scenery call set the visibility of every instance, whatever
  // the stored state says.
  sc->street_passes = 0;
}

void street_scenery(KsScene* sc, KsEffects* fx, RendererState* renderer, const u64 (&wreck_model)[2],
                    const u64 (&span_model)[2], const SceneWorldReads& run, u32 active) {
  if (active && run.offscreen && qn_has_flag("--ks-city-budget")) {
    const GpuFrameStats gs = gpu_frame_stats_get();
    const RendererFrameStats* rs = renderer ? renderer_get_stats(renderer) : nullptr;
    QN_LOG_INFO("dunmorvale", "City budget tick % draws % indirect % triangles % shadow % buckets %", run.tick, gs.draws,
                gs.indirect_draws, gs.triangles, rs ? rs->shadow_indices : 0u, rs ? rs->buckets : 0u);
  }
  // Built at the first active call; the count is nonzero from then on, so it doesn't happen again.
  if (!sc->street_item_count && active) street_items_build(sc, renderer, wreck_model, span_model);
  const u32 q = (u32)clampf((f32)run.controls.settings[13], 0.0f, 3.0f);
  const u32 flag = run.boss_kind == BOSS_BEHEMOTH && run.screen == SCREEN_BOSS_FALLING;
  // Instances are touched only on the first pass or when activity, quality or the flag changes.
  // Calls with active 0 come through here too, which is how the items get hidden.
  if (sc->street_item_count && (!sc->street_passes || active != sc->street_shown || q != sc->street_quality ||
                                flag != sc->street_flag)) {
    sc->street_passes++;
    sc->street_shown = active;
    sc->street_quality = q;
    sc->street_flag = flag;
    RendererState* r = renderer;
    for (u32 i = 0; i < sc->street_item_count && r; i++) {
      const StreetItem& it = sc->street_items[i];
      if (it.wreck) model_instance_set_visible(r, it.wreck, active && wreck_shown(i, q));
      if (it.span) model_instance_set_visible(r, it.span, active && span_shown(i, q, flag));
    }
  }
  // Effects are emitted per simulation step, so a frame without one adds nothing, and the
  // visibility pass above has to come before this return.
  if (!active || run.frame_steps < 1 || run.screen != SCREEN_LIVE) return;
  street_fires(fx, sc, run, q);
}

// Answers from the state stored by the last visibility pass, not from the current settings, so it
// agrees with what the instances were told.
u32 street_item_visible(const KsScene& scene, u32 i, u32 span) {
  const KsScene* sc = &scene;
  if (!sc->street_shown) return 0;
  return span ? span_shown(i, sc->street_quality, sc->street_flag) : wreck_shown(i, sc->street_quality);
}

void hive_props_draw(SceneSlots* slots, KsScene* sc, const KsFronts& fr, const SceneWorldReads& run) {
  // Intensity 0 comes first, so each early return below leaves the breach light off.
  light_point(&sc->breach_light, vec3{}, 23.0f, vec3{1.0f, 0.28f, 0.03f}, 0.0f);
  const bool homecoming = run.screen == SCREEN_RESULT && run.mode == RUN_CAMPAIGN && run.homecoming_result;
  if (!(run.boss_kind >= BOSS_HIVE_FRONT && run.screen != SCREEN_HANGAR && !homecoming)) return;
  // Slots run upward from N - 663: 12 spires, 7 roots, the core, its 5 petals, 6 rift blooms and
  // their 24 petals, ending at N - 609. Raising one count runs into the next group.
  const u32 N = slots->slot_count;
  const vec3 eye = run.eye;
  struct Spire {
    f32 x, z;
    i32 k;
    f32 h, w;
  };
  static const Spire kSpires[12] = {{48, 47.5f, 2, 1.12f, 1.21f},  {37.5f, 78, -1, 0.77f, 0.92f}, {-76, 53.5f, 2, 0.71f, 0.85f},
                                    {-64, 70, 1, 0.49f, 0.84f},    {-37, 153, 1, 0.59f, 0.63f},   {63, 128, 2, 0.49f, 1.18f},
                                    {-76, -48.5f, 0, 0.62f, 0.83f}, {76, -48.5f, 0, 0.79f, 0.8f}, {-55, -149, 0, 0.68f, 1.11f},
                                    {53, -149, 0, 0.52f, 0.76f},   {-146, 83, 1, 0.91f, 1.2f},    {146, -98, -1, 0.46f, 0.9f}};
  for (u32 i = 0; i < 12; i++) {
    const Spire& s = kSpires[i];
    const vec3 p{s.x, 0.0f, s.z};
    const vec3 d = p - eye;
    // The bound is 245 units squared; the roots below use 155. A prop out of range is simply not
    // submitted this frame.
    if (dot(d, d) >= 60025.0f) continue;
    model_slot_submit(slots, N - 663 + i, 139, p, qy((f32)s.k * 0.5f * KS_PI), vec3{s.w, s.h, s.w});
  }
  static const f32 kRoots[7][3] = {{32, 33, 1.3f},     {-42, 42, 1.48f}, {14, -38, 1.63f}, {-17, -61, 1.28f},
                                   {0, 3, 1.32f},      {-28, 104, 1.51f}, {27, -130, 1.34f}};
  for (u32 i = 0; i < 7; i++) {
    const vec3 p{kRoots[i][0], 0.0f, kRoots[i][1]};
    const vec3 d = p - eye;
    if (dot(d, d) >= 24025.0f) continue;
    const f32 w = kRoots[i][2];
    model_slot_submit(slots, N - 651 + i, 140, p, qy(0.32f * p.x + p.z), vec3{w, 1.0f, w});
  }
  // The breach grows at the breach point and blooms at each open rift; the simulation's hive
  // front keeps its points and ticks.
  u32 open = run.rift_count;
  // At most six rifts are drawn: a seventh would reach into the slots past the rift blooms.
  if (open > 6) open = 6;
  const u32 sealed = fr.sealed_tick;
  // Closing runs from 0 to 1 over 24 ticks after the seal, so 12 ticks give 0.5. The unsigned
  // difference stays right when the tick counter wraps, and a sealed tick of 0 means not sealed.
  const f32 c = sealed ? clamp01((f32)(u32)(run.tick - sealed) / 24.0f) : 0.0f;
  if (!(open > 0 || (sealed && c < 1.0f))) return;
  // The breach's start time and wave are not kept by the simulation: both read as 0.
  const f32 time = run.mission_time;
  const f32 l = time + 1.65f;
  // From mission time 0 on, l is at least 1.65, so o and t are 1 and the opening curves rest at
  // their end values; grow is then 1 and W is 3.54 - 2.36 = 1.18.
  const f32 o = clamp01(l / 1.65f), t = o * o;
  const f32 u = sinf((9.0f - 6.0f * o) * t + 14.0f * l);
  f32 grow = 1.0f, W = 1.18f;
  if (open > 0) {
    const f32 a = clamp01(l / 0.27f);
    grow = 3.0f * a * a - 2.0f * a * a * a;
    W = (3.54f - 2.36f * a) * a * a;
  }
  // Shrinks slowly at first while closing: c 0.5 still leaves 0.75 of the size.
  const f32 A = 1.0f - c * c, B = A * grow;
  if (B <= 0.01f) return;
  const f32 F = (1.26f - 0.84f * o) * t;
  const vec3 bp = fr.breach_a;
  // The core goes at once when the breach is sealed, while the petals stay, folding by up to 0.81
  // radians more as they shrink.
  if (!sealed)
    model_slot_submit(slots, N - 644, 142, bp, kIdentity, vec3{A * W, ((0.57f - 0.38f * o) * t + 1.24f + 0.06f * u) * B, A * W});
  for (u32 i = 0; i < 5; i++) {
    const quat q = qy(1.2566f * (f32)i) * qx(0.065f * sinf(9.0f * l + 1.2566f * (f32)i) + F + 0.81f * c + 0.12f);
    model_slot_submit(slots, N - 643 + i, 141, bp, q, vec3{B, B, B});
  }
  const f32 flashes = (f32)run.controls.settings[8];
  // The flash setting scales only the pulsing part; at 0 a steady 440000 times B remains.
  light_point(&sc->breach_light, bp + vec3{0.0f, 4.0f, 0.0f}, 23.0f,
              sealed ? vec3{0.47f, 1.0f, 0.06f} : vec3{1.0f, 0.28f, 0.03f},
              (((6900000.0f - 4600000.0f * o) * t + 360000.0f * u) * flashes * 0.05f + 440000.0f) * B);
  const f32 f1 = (3.0f - 2.0f * o) * t, f2 = (3.39f - 2.26f * o) * t + 0.55f, f3 = (7.35f - 4.9f * o) * t + 0.12f;
  for (u32 i = 0; i < open; i++) {
    // The rift at the breach point already has the large breach drawn on it; once sealed, the
    // second breach rift is left out as well.
    if (i == fr.breach_a_rift || (sealed && i == fr.breach_b_rift)) continue;
    const vec3 rp = fr.rifts[i];
    const f32 fi = (f32)i;
    const f32 bx = 0.09f * sinf(14.0f * time + fi) + f2;
    model_slot_submit(slots, N - 638 + i, 167, rp, qy(1.9f * fi), vec3{bx, f3, bx});
    for (u32 j = 0; j < 4; j++) {
      const quat q = qy(1.5708f * (f32)j + 1.9f * fi) * qx(0.085f * sinf(8.0f * l + (f32)j + fi) + 0.7f * f1 + 0.08f);
      // Four slots per rift: rift 5, petal 3 lands on N - 609, the last slot of this group.
      model_slot_submit(slots, N - 632 + 4 * i + j, 141, rp, q, vec3{0.64f, 0.6f * f1 + 0.03f, 0.54f});
    }
  }
}

void convoy_draw(SceneSlots* slots, KsScene* sc, const SceneReads& reads) {
  const SceneReads* in = &reads;
  const u32 N = slots->slot_count;
  const KsConvoy& cv = in->campaign.convoy;
  for (u32 n = 0; n < 4; n++) {
    SceneLight* l = &sc->convoy_lights[n];
    light_point(l, vec3{}, 9.0f, vec3{1.0f, 0.59f, 0.21f}, 0.0f);
    // The light was just set to zero, so a craft skipped here or by the height test leaves no glow
    // behind.
    if (!(in->boss_kind == BOSS_BEHEMOTH && cv.cleared < cv.launched)) continue;
    ConvoyVehiclePose pose;
    const ConvoyEscort escort{.tick = in->tick,
                              .mission_time = in->mission_time,
                              .pilot_position = in->pilot_position,
                              .climb_speed = in->pilot_velocity.y};
    convoy_vehicle_pose(&pose, cv, escort, n);
    const vec3 p{pose.position[0], pose.position[1], pose.position[2]};
    if (!(p.y > -6.0f)) continue;
    const quat r = qnormalize(quat{pose.rotation[0], pose.rotation[1], pose.rotation[2], pose.rotation[3]});
    model_slot_submit(slots, N - 143 + 2 * n, 127, p, r, vec3{1.0f, 1.0f, 1.0f});
    // Each craft blinks twice in a 63-tick cycle, shifted by 17 ticks from its neighbour. Craft 1
    // at tick 50 has beat 67 % 63 = 4, which is lit.
    const u32 beat = (17u * n + in->tick) % 63u;
    if (beat < 6u || (beat >= 11u && beat < 16u)) model_slot_submit(slots, N - 142 + 2 * n, 128, p, r, vec3{1.0f, 1.0f, 1.0f});
    l->position = p + qrot(r, vec3{6.0f, 1.4f, -0.5f});
    // Fades the light in as it climbs from y -1 to y 2. Halfway, f 0.5 gives 390000 * 0.25 =
    // 97500, and the full value is 195000.
    const f32 f = clamp01((l->position.y + 1.0f) / 3.0f);
    l->intensity = (585000.0f - 390000.0f * f) * f * f;
  }
}

void shot_flash_models(SceneSlots* slots, const SceneReads& reads, u32 b, f32 F, const MechGunPose* gun) {
  const SceneReads* in = &reads;
  const auto& beam = in->sunbreak;
  const u32 shot = in->weapons.sunbreak_shot_tick;
  const f32 t = ticks_since(in->tick, shot);
  // A shot tick of 0 means no shot, so age alone can't start the flash.
  if (shot && t / kTicksPerSecond < 0.25f && beam.sunbreak_point_count != 0) {
    // Three overlapping ramps in ticks since the shot: a fades the muzzle flash from 1.5 to 9.3,
    // bb thins the tracers from 3.9 to 14.4, and c pulls their tails forward from 0.9 to 13.3.
    const f32 a = clamp01(0.12820514f * t - 0.1923077f), bb = clamp01(0.095238104f * t - 0.37142858f),
              c = clamp01(0.0805153f * t - 0.072463766f);
    const f32 Sa = s01(a), Sb = s01(bb), Sc = s01(c);
    if (Sa < 0.99f && F > 0.0f) {
      const f32 theta = 0.85f * (f32)in->shots.shot_serial + 0.01f * t;
      const quat R = arc_from_z(normalize_or_zero(beam.sunbreak_dir)) * qz(2.0f * theta);
      const f32 v = clamp01(0.21929826f * t);
      // Before fading, the flash widens from 2.6 to 7 while its length drops from 11 to 5, both
      // settled once v reaches 1 at about 4.6 ticks.
      const f32 width = ((13.200001f - 8.8f * v) * v * v + 2.6f) * (1.0f - Sa) * F;
      const f32 len = (11.0f - (18.0f - 12.0f * v) * v * v) * (1.0f - Sa);
      model_slot_submit(slots, b + 2, 173, beam.sunbreak_origin, R, vec3{width, width, len});
    }
    if (Sb < 0.99f) {
      // Thirteen tracers at most: slots past b + 18 belong to the arc cuffs.
      const u32 count = beam.sunbreak_point_count < 13 ? beam.sunbreak_point_count : 13;
      const vec3 O = beam.sunbreak_origin;
      for (u32 i = 0; i < count; i++) {
        const vec3 P = beam.sunbreak_points[i];
        // The tail runs from the origin towards the hit point, and two of every three tracers lag,
        // by factors 0.903 and 0.806, so they don't all shorten alike.
        const f32 k = Sc * (1.0f - 0.097f * (f32)(i % 3));
        const vec3 start{std::fma(k, P.x - O.x, O.x), std::fma(k, P.y - O.y, O.y), std::fma(k, P.z - O.z, O.z)};
        // F scales only the first term, so the tracers stay visible at F 0, unlike the muzzle
        // flash.
        const f32 thick = i == 0 ? F * 0.2958f * (1.0f - Sb) + 0.2142f * (1.0f - Sb)
                                 : F * 0.08932f * (1.0f - Sb) + 0.06468f * (1.0f - Sb);
        segment_draw(slots, b + 6 + i, KS_MODEL_TRACER, start, P, thick);
      }
    }
  }
  const u32 touch = in->motion.touchdown_tick;
  const f32 d = ticks_since(in->tick, touch);
  if (touch && d < 25.0f && F > 0.0f) {
    for (u32 r = 0; r < 2; r++) {
      const f32 fr = (f32)r;
      const f32 dd = d - 4.08f * fr;
      // The second ring starts 4.08 ticks after the first and each lasts 19.92 ticks, so both end
      // within the 25-tick window.
      const f32 x = 0.050200805f * d - 0.20481929f * fr;
      if (!(x >= 0.0f && x < 1.0f)) continue;
      const f32 m = r == 0 ? 18.0f : 13.0f;
      // Growth slows to a stop just as the ring ends: with F 1 the first goes from 0.95 to about
      // 18.95, passing 14.5 at 10 ticks.
      const f32 size = sqrtf(F) * ((dd / 30.0f - 0.0008366801f * dd * dd) * 3.0120482f * m + 0.95f);
      const f32 th = (2.0f * fr + 0.06526104f * d - 0.26626506f * fr) / 2.0f;
      const quat q{0.7068252f * cosf(th), 0.7073882f * sinf(th), 0.7068252f * sinf(th), 0.7073882f * cosf(th)};
      const vec3 sp = in->loco.touchdown_point;
      model_slot_submit(slots, b + r, 171, vec3{sp.x, sp.y + 0.89f + 0.46f * fr - 0.002041298f * dd * dd, sp.z}, q,
                        vec3{size, size, 3.0f});
    }
  }
  const f32 kick = in->gun.shot_kick_time;
  if (kick > 0.0f && !in->shared.sunbreak_selected && F > 0.0f && in->kit != 3) {
    // Full size while the kick time is at least 0.0625, then smaller in proportion below that.
    const f32 k = clamp01(16.0f * kick);
    f32 p = 0.89f, q = 2.047f;
    // Kit 2 takes its size ahead of the heavy streak, so the streak doesn't change its flash.
    if (in->kit == 2) p = 3.8f, q = 8.74f;
    else if (in->shots.streak_heavy) p = 1.23f, q = 2.829f;
    model_slot_submit(slots, b + 4, 173, gun->muzzle, gun->rot * qz(0.76f * (f32)in->tick),
                      vec3{p * k * F, p * k * F, q * k * F});
  }
}

void scene_first_ready(const SceneAssets& a, KsScene* scene, u32 slot_count) {
  RendererState* r = a.renderer;
  if (!r || !a.assets) return;
  // Entry 0 is the asset and entry 1 receives the uploaded model, which street_items_build later
  // reads; with no asset entry 1 is left as it was.
  if (a.wreck_model[0]) a.wreck_model[1] = renderer_upload_model(r, a.assets, a.wreck_model[0]);
  if (a.span_model[0]) a.span_model[1] = renderer_upload_model(r, a.assets, a.span_model[0]);
  const u64 city = a.city_model ? renderer_upload_model(r, a.assets, a.city_model) : 0;
  if (city) {
    ModelInstanceDesc d{};
    d.model = city;
    d.transform = InstanceTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    d.casts_shadow = 1;
    d.static_shadow = 1;  // the city never moves
    scene->city_instance = model_instantiate(r, &d);
  }
  QN_LOG_INFO("dunmorvale", "KS scene: city instance %, street wreck %, utility span %, % slots",
              scene->city_instance ? "made" : "missing", a.wreck_model[1] ? "uploaded" : "missing",
              a.span_model[1] ? "uploaded" : "missing", slot_count);
  // The models are uploaded: their real submesh counts tell whether the renderer holds every
  // slot live at once.
  u64 table[KS_MODEL_COUNT];
  for (u32 k = 0; k < KS_MODEL_COUNT; k++) table[k] = a.models[k].model;
  KsSceneModels models;
  ks_scene_models_uploaded(r, table, a.wreck_model[1], a.span_model[1], city, &models);
  KsRenderCapacities need;
  ks_render_capacities_plan(&models, WORLD_LIGHT_COUNT, &need);
  ks_render_capacities_check(r, &need);
}

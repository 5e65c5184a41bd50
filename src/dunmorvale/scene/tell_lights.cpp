// The hunters' tell lights, moved once per drawn frame. They only write renderer lights.
#include "dunmorvale/scene/tell_lights.h"

#include <math.h>

#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/poses/poses.h"
#include "engine/ecs/ecs.h"
#include "engine/rendering/features/clustered_lights_params.h"

// Smoothstep: input is clamped first, so the result stays within 0 to 1 and is flat at both ends.
static f32 smooth(f32 x) {
  const f32 c = clamp01(x);
  return 3.0f * c * c - 2.0f * c * c * c;
}

static f32 mix(f32 a, f32 b, f32 t) { return a + (b - a) * t; }
static vec3 mix3(vec3 a, vec3 b, f32 t) { return vec3{mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)}; }

// Returns how strongly a hunter announces its attack, from 0 to 1. In the first group the tell
// grows as the timer falls: call_time from 0.71 to 0.14, or windup from 0.57 to 0.12. A running
// call hides the windup.
f32 tell_light_tell(const KsEnemy* h) {
  switch (h->kind) {
    case HUNTER_MIRE:
    case HUNTER_CHAMPION:
    case HUNTER_GUARD:
      if (h->call_time > 0.0f) return 1.0f - smooth((h->call_time - 0.14f) * 1.754386f);
      if (h->windup > 0.0f) return 1.0f - smooth((h->windup - 0.12f) * 2.2222223f);
      return 0.0f;
    case HUNTER_RIPPER:
    case HUNTER_STALKER: {
      const f32 t = h->windup;
      if (!(t > 0.0f)) return 0.0f;
      // Three factors: a fade in as t falls from 0.64 to 0.43, a dim hold at 0.32 until 0.39 that
      // climbs to full at 0.25, and a fade to zero below 0.12. So t = 0.41 gives 0.32 and t = 0.2
      // gives 1.
      return (1.0f - 0.68f * smooth((t - 0.25f) * 7.142858f)) * (1.0f - smooth((t - 0.43f) * 4.761905f)) *
             smooth(t * 8.333334f);
    }
    default:
      return 0.0f;
  }
}

f32 tell_light_size(u32 kind) {
  if (kind == HUNTER_RIPPER) return 1.0f;
  // The range test depends on the order of the kinds in their enum; a kind inserted between these
  // two gets this size as well.
  if (kind >= HUNTER_STALKER && kind <= HUNTER_SHRIEKER) return 1.2f;
  return 1.58f;
}

// Turns an offset about the vertical axis by the bearing b.
static vec3 turn(vec3 o, f32 cb, f32 sb) { return vec3{o.x * cb + o.z * sb, o.y, o.z * cb - o.x * sb}; }

// w is the target's size and scales offset, radius and distances; c is the hit reaction and t the
// tell.
static void light_place(const KsTellLights* tl, const TellLightReads& g, u64 light, vec3 p, f32 w, f32 c, f32 t) {
  const vec3 cam{g.camera.pos[0], g.camera.pos[1], g.camera.pos[2]};
  // Full within 33 * w of the camera and zero from 57 * w, so a target of size 1.2 fades between
  // 39.6 and 68.4 units. At zero the light is switched off and not updated.
  const f32 v = 1.0f - smooth((length(p - cam) - 33.0f * w) / (24.0f * w));
  const u32 on = v > 0.0f;
  if (tl->set_enabled) tl->set_enabled(g.renderer, light, on);
  if (!on) return;
  const f32 flashes = (f32)g.controls.settings[KS_SETTING_COMBAT_FLASHES];
  const f32 h = 0.05f * flashes * t;
  const f32 r = 0.05f * flashes * c;
  // The offsets are turned by the bearing from camera to target, so the light keeps its side as
  // seen by the player: negative z, as in b, lies toward the camera.
  const f32 bearing = atan2f(p.x - cam.x, p.z - cam.z);
  const f32 cb = cosf(bearing), sb = sinf(bearing);
  const vec3 a = turn(vec3{4.2f, 3.9f, 1.35f}, cb, sb);
  const vec3 b = turn(vec3{1.0f, 2.1f, -4.5f}, cb, sb);
  // The hit is blended last and so wins over the tell, here and in the colours below.
  const vec3 o = mix3(mix3(a, vec3{0.0f, 3.8f, 0.0f}, h), b, r);
  RendererLocalLightDesc d{};
  const vec3 at = p + o * w;
  d.position[0] = at.x, d.position[1] = at.y, d.position[2] = at.z;
  d.radius = 8.7f * w;
  d.color[0] = mix(0.94f + 0.06f * h, 1.0f, r);
  d.color[1] = mix(0.45f - 0.334f * h, 0.87f, r);
  d.color[2] = mix(0.32f - 0.288f * h, 0.66f, r);
  // The first term keeps the light on when flashes are set to 0. The factor w * w offsets the
  // greater distance at which a larger target's light stands.
  d.intensity = (245000.0f + 57500.0f * flashes * t + 147500.0f * flashes * c) * w * w * v;
  if (tl->update) tl->update(g.renderer, light, &d);
}

static void light_off(const KsTellLights* tl, const TellLightReads& g, u64 light) {
  if (tl->set_enabled) tl->set_enabled(g.renderer, light, 0);
}

void tell_lights_step_hunters(const KsTellLights& lights, const TellLightReads& run, const KsEnemy* const* hunters,
                              u32 hunter_count, const KsEnemy* study_subject) {
  const KsTellLights* tl = &lights;
  const bool allowed = run.screen != SCREEN_HANGAR && !(run.mode == RUN_CAMPAIGN && run.screen == SCREEN_BOSS_DOWN);
  const u32 count = tl->count < KS_TELL_LIGHTS ? tl->count : KS_TELL_LIGHTS;
  // Each light is either placed or switched off on every pass, so none stays behind when its
  // hunter is gone.
  for (u32 i = 0; i < count; i++) {
    const u64 light = tl->lights[i];
    if (!allowed) {
      light_off(tl, run, light);
      continue;
    }
    // Hunter i is paired with light i, and this index belongs to the boss, so the hunter in that
    // position gets no light from the pool.
    if (i == KS_TELL_BOSS_LIGHT) {
      if (!(run.boss_hull > 0.0f) || run.boss_phase == 0) {
        light_off(tl, run, light);
        continue;
      }
      const bool vazer = run.boss_kind == BOSS_STORM;
      const f32 w = vazer ? 3.2f : 5.4f;
      const vec3 p = vazer ? run.storm_part : run.boss_position + vec3{0.0f, 13.0f, 0.0f};
      light_place(tl, run, light, p, w, run.boss_flinch, 0.0f);
      continue;
    }
    const KsEnemy* h = i < hunter_count ? hunters[i] : nullptr;
    // A hunter study lights its subject with light 0 in place of the pool's first hunter.
    if (i == 0 && i < hunter_count && study_subject) h = study_subject;
    if (!h || !(h->hit_points > 0.0f)) {
      light_off(tl, run, light);
      continue;
    }
    vec3 p;
    hunter_aim_point(&p, h);
    // The hit fades over 5 ticks; after 2 about 65% of its strength is left. Both ticks become
    // floats before subtracting, so a hit tick ahead of run.tick gives a negative age that clamps
    // to 0 instead of wrapping.
    const f32 c = h->hit.strength * (1.0f - smooth(((f32)run.tick - (f32)h->hit.tick) * 0.2f));
    light_place(tl, run, light, p, tell_light_size(h->kind), c, tell_light_tell(h));
  }
}

void tell_lights_step(const KsTellLights& lights, EcsWorld* w, const EcsEntity* hunter_entities, u32 hunter_count,
                      const TellLightReads& reads, const KsEnemy* study_subject) {
  if (!lights.count) return;
  const KsEnemy* hunters[32] = {};
  u32 n = hunter_count < 32 ? hunter_count : 32;
  if (w && n) {
    const u64 component = ecs_component_register(w, sizeof(KsEnemy), 4, "KsEnemy");
    // Slots without the component may hold null; the step function treats those as no hunter and
    // turns their light off.
    for (u32 i = 0; i < n; i++) hunters[i] = (const KsEnemy*)ecs_get_component(w, hunter_entities[i], component);
  } else {
    // Without a world the pool counts as empty: hunter lights go off, yet the boss light is still
    // handled.
    n = 0;
  }
  tell_lights_step_hunters(lights, reads, hunters, n, study_subject);
}

// The effects' resources, made once at start-up: the nine effect textures, the trail system
// with its three trails and the particle system with the emitters every effect bursts on. They
// are made through the game's particle interface (KsParticleApi); without one nothing is made
// and every burst goes nowhere.
#include <stddef.h>
#include <string.h>

#include "dunmorvale/scene/ks_scene.h"
#include "lib/thread_context.h"
#include "shell/qn_engine.h"

namespace {

// emitter_make turns this layer into albedo handle 0, the same result as for a layer that was not
// built.
constexpr i32 kNone = -1;

// Fills a row's first two columns: the byte offset of the KsEffects member and its name as text.
// The new emitter's handle is written at that offset, so the member named here must be a u64.
#define EMITTER(field) offsetof(KsEffects, field), #field

// Emitters of the weapons and explosions (made with the trails), then those of the world.
// Columns: field, name, max particles, life (random), size start (max), size end (max),
// velocity, velocity random, gravity, drag, shape, radius, param, shape size, speed (random),
// texture layer, emissive, velocity stretch, soft fade, collide (restitution, friction),
// colour keys (r, g, b, a, time).
const KsEmitterLook kWeaponEmitters[] = {
    {EMITTER(fx_flash_small), 64, 0.051f, 0, 1.85f, 0, 0.19f, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, {0, 0, 0},
     0, 0, 0, 4, 0, 0, 0, 0, 0, 2, {{1, 1, 1, 1, 0}, {1, 1, 1, 0, 1}}},
    {EMITTER(fx_blue_sparks), 128, 0.17f, 0.35f, 0.16f, 0, 0.03f, 0, {0, 0, 0}, {0, 0, 0}, {0, -24, 0}, 0, 5, 0, 0,
     {0.32f, 0, 0}, 46, 16, 3, 4, 0.065f, 0, 0, 0, 0, 3, {{1, 1, 1, 1, 0}, {0.43f, 0.76f, 1, 0.8f, 0.46f}, {0.12f, 0.33f, 0.9f, 0, 1}}},
    {EMITTER(fx_flash_large), 64, 0.083f, 0, 3, 0, 0.21f, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, {0, 0, 0}, 0, 0,
     0, 8, 0, 0, 0, 0, 0, 3, {{1, 1, 0.94f, 1, 0}, {1, 0.66f, 0.21f, 0.89f, 0.39f}, {1, 0.2f, 0.04f, 0, 1}}},
    {EMITTER(fx_smoke_puff), 256, 0.48f, 0, 0.85f, 0, 3.4f, 0, {0, 3, 0}, {8, 3, 8}, {0, 0, 0}, 0.94f, 0, 0, 0, {0, 0, 0},
     0, 0, 1, 0, 0, 0.31f, 0, 0, 0, 2, {{0.86f, 0.8f, 0.72f, 0.76f, 0}, {0.33f, 0.34f, 0.4f, 0, 1}}},
    {EMITTER(fx_hot_sparks), 384, 0.38f, 0.6f, 0.14f, 0, 0.026f, 0, {0, 0, 0}, {0, 0, 0}, {0, -39, 0}, 0, 5, 0, 0,
     {0.62f, 0, 0}, 37, 21, 3, 6, 0.095f, 0, 0, 0, 0, 3, {{1, 1, 0.88f, 1, 0}, {1, 0.53f, 0.09f, 1, 0.38f}, {1, 0.13f, 0.01f, 0, 1}}},
    {EMITTER(fx_shock_ring), 16, 0.2f, 0, 1, 0, 13, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, {0, 0, 0}, 0, 0, 5, 3,
     0, 0, 0, 0, 0, 2, {{0.48f, 0.96f, 1, 1, 0}, {0.04f, 0.26f, 1, 0, 1}}},
    {EMITTER(fx_fireball), 192, 0.42f, 0.4f, 2, 0, 6, 9, {0, 9, 0}, {0, 0, 0}, {0, 0, 0}, 0.91f, 1, 0.86f, 0, {0, 0, 0}, 24,
     0, 4, 3.4f, 0, 0.56f, 0, 0, 0, 4,
     {{1, 0.96f, 0.67f, 1, 0}, {1, 0.48f, 0.055f, 0.96f, 0.28f}, {0.76f, 0.09f, 0.01f, 0.68f, 0.61f}, {0.15f, 0.07f, 0.045f, 0, 1}}},
    {EMITTER(fx_blast_smoke), 256, 1.89f, 0.41f, 3, 0, 10, 0, {-2, 8, 0}, {3, 4, 3}, {0, 0, 0}, 0, 1, 2, 0, {0, 0, 0}, 0,
     0, 1, 0, 0, 1, 0, 0, 0, 3, {{0.59f, 0.23f, 0.08f, 0.41f, 0}, {0.085f, 0.08f, 0.092f, 0.73f, 0.14f}, {0.32f, 0.33f, 0.38f, 0, 1}}},
    {EMITTER(fx_debris), 512, 0.93f, 0.5f, 0.22f, 0.8f, 0.13f, 0, {0, 12, 0}, {18, 9, 18}, {0, -44, 0}, 0, 0, 0, 0,
     {0, 0, 0}, 0, 0, 2, 0, 0, 0, 1, 0.24f, 0, 3, {{0.49f, 0.38f, 0.31f, 1, 0}, {0.14f, 0.12f, 0.17f, 1, 0.23f}, {0.08f, 0.06f, 0.09f, 0, 1}}},
    {EMITTER(fx_jet_flame), 192, 0.16f, 0, 0.96f, 0, 0.23f, 0, {0, 0, 0}, {2, 2, 2}, {0, 0, 0}, 0, 5, 0, 0, {0.15f, 0, 0},
     28, 0, 4, 3, 0, 0, 0, 0, 0, 3, {{0.88f, 1, 1, 0.91f, 0}, {0.09f, 0.52f, 1, 0.49f, 0.42f}, {0.4f, 0.73f, 1, 0, 1}}},
};

// Rows 6, 7, 10 and 11 are also reached by index from kDuelEmitters, so inserting or moving a row
// above them changes the duel's looks with no compile error. The integer just before the colour
// keys is their count: fx_burn_smoke gives 5 and lists five keys. Key times rise from 0 to 1, and
// the last key of each row has alpha 0, so a particle has faded out by the end of its life instead
// of vanishing at once.
const KsEmitterLook kWorldEmitters[] = {
    {EMITTER(fx_rain), 2560, 0.81f, 0.08f, 0.019f, 0.041f, 0.025f, 0, {7, -43, 1.6f}, {1, 2, 0.5f}, {2, -9, 0}, 1, 3, 0, 1,
     {54, 7, 56}, 0, 0, kNone, 1.26f, 0.49f, 0.32f, 0, 0, 0, 4,
     {{0.71f, 0.83f, 1, 0, 0}, {0.62f, 0.74f, 0.96f, 0.37f, 0.13f}, {0.53f, 0.68f, 0.88f, 0.28f, 0.85f}, {0.45f, 0.54f, 0.78f, 0, 1}}},
    {EMITTER(fx_splash), 512, 0.18f, 0.32f, 0.047f, 0, 0.015f, 0, {0.45f, 2.5f, 0.13f}, {1.64f, 1.03f, 1.64f}, {0, -30, 0},
     0.973f, 1, 0.055f, 0, {0, 0, 0}, 0, 0, kNone, 1.29f, 0.63f, 0, 0, 0, 0, 3,
     {{0.64f, 0.84f, 1, 0.68f, 0}, {0.55f, 0.75f, 0.92f, 0.29f, 0.45f}, {0.16f, 0.36f, 0.64f, 0, 1}}},
    {EMITTER(fx_dust_puff), 1536, 1.25f, 0.32f, 0.33f, 0.5f, 1.24f, 1.79f, {-0.81f, 0.89f, 0.12f}, {0.97f, 0.82f, 0.87f},
     {0, 0, 0}, 0.983f, 1, 0.12f, 0, {0, 0, 0}, 0, 0, 1, 0.27f, 0, 0.25f, 0, 0, 0, 4,
     {{1, 0.79f, 0.48f, 0.79f, 0}, {0.74f, 0.72f, 0.71f, 0.58f, 0.09f}, {0.38f, 0.41f, 0.47f, 0.32f, 0.46f}, {0.39f, 0.41f, 0.5f, 0, 1}}},
    {EMITTER(fx_flame), 256, 0.39f, 0.49f, 0.83f, 1.65f, 3.73f, 0, {0, 7, 0}, {3, 3, 3}, {0, 0, 0}, 0.948f, 1, 0.82f, 0,
     {0, 0, 0}, 12, 6, 4, 3.3f, 0, 0, 0, 0, 0, 4,
     {{1, 0.71f, 0.26f, 0.97f, 0}, {1, 0.26f, 0.035f, 0.93f, 0.26f}, {0.085f, 0.035f, 0.036f, 0.63f, 0.58f}, {0.043f, 0.044f, 0.046f, 0, 1}}},
    {EMITTER(fx_embers), 768, 3.1f, 0.26f, 0.042f, 0.133f, 0.014f, 0, {-2.1f, 2.8f, 0.12f}, {1.2f, 1.4f, 1.6f},
     {-0.35f, 0.43f, 0.13f}, 0.998f, 1, 0.85f, 0.93f, {0, 0, 0}, 1.5f, 1.1f, kNone, 3.47f, 0, 0, 0, 0, 0, 4,
     {{1, 0.63f, 0.21f, 0, 0}, {1, 0.47f, 0.072f, 0.9f, 0.092f}, {0.97f, 0.15f, 0.032f, 0.68f, 0.54f}, {0.77f, 0.038f, 0.026f, 0, 1}}},
    {EMITTER(fx_burn_smoke), 128, 1.24f, 0.37f, 0.28f, 0.69f, 2.36f, 4.26f, {-1.39f, 3.74f, 0.22f}, {0.65f, 1.02f, 0.63f},
     {-0.46f, 5.85f, 0.06f}, 0.981f, 5, 0.22f, 0, {0.43f, 0, 0}, 3.8f, 1.37f, kNone, 0, 0, 0.39f, 0, 0, 0, 5,
     {{0.84f, 0.34f, 0.075f, 0.43f, 0}, {0.084f, 0.068f, 0.079f, 0.57f, 0.088f}, {0.13f, 0.128f, 0.15f, 0.36f, 0.31f},
      {0.26f, 0.265f, 0.3f, 0.19f, 0.62f}, {0.21f, 0.22f, 0.24f, 0, 1}}},
    {EMITTER(fx_ichor_drops), 1024, 0.34f, 0.56f, 0.09f, 0.24f, 0.02f, 0, {0, 1.5f, 0}, {0, 0, 0}, {0, -42, 0}, 0.966f, 5,
     0.29f, 0, {0.44f, 0, 0}, 18, 11, 3, 0.84f, 0.096f, 0, 1, 0.13f, 0.69f, 4,
     {{0.93f, 1, 0.45f, 1, 0}, {0.48f, 1, 0.04f, 1, 0.16f}, {0.17f, 0.52f, 0.012f, 0.84f, 0.57f}, {0.047f, 0.21f, 0.01f, 0, 1}}},
    {EMITTER(fx_ichor_spray), 3072, 0.67f, 0.76f, 0.061f, 0.31f, 0.023f, 0, {0, 4, 0}, {2, 6, 2}, {0, -41, 0}, 0.972f, 1,
     0.8f, 0.77f, {0, 0, 0}, 19, 10, 3, 0.69f, 0.102f, 0, 1, 0.17f, 0.65f, 4,
     {{0.87f, 1, 0.23f, 1, 0}, {0.36f, 0.83f, 0.025f, 1, 0.25f}, {0.17f, 0.42f, 0.009f, 0.7f, 0.76f}, {0.09f, 0.26f, 0.02f, 0, 1}}},
    {EMITTER(fx_ichor_mist), 1024, 0.52f, 0.61f, 0.64f, 1.52f, 3.6f, 0, {0, 3, 0}, {0, 0, 0}, {0, 0, 0}, 0.94f, 1, 1.21f, 0,
     {0, 0, 0}, 11, 6, kNone, 0, 0, 0.65f, 0, 0, 0, 3,
     {{0.71f, 0.86f, 0.051f, 0.51f, 0}, {0.37f, 0.56f, 0.024f, 0.22f, 0.31f}, {0.12f, 0.28f, 0.05f, 0, 1}}},
    {EMITTER(fx_smoke_column), 896, 5.6f, 0.26f, 1.3f, 4.7f, 13, 26, {-3.5f, 6.9f, 0.34f}, {2.1f, 1.4f, 1.5f}, {0, 0, 0},
     0.999f, 1, 1.85f, 0.85f, {0, 0, 0}, 0, 0, kNone, 0, 0, 3.1f, 0, 0, 0, 4,
     {{0.96f, 0.22f, 0.035f, 0.15f, 0}, {0.19f, 0.135f, 0.121f, 0.39f, 0.085f}, {0.125f, 0.114f, 0.135f, 0.29f, 0.31f}, {0.28f, 0.25f, 0.27f, 0, 1}}},
    {EMITTER(fx_dust_ring), 1536, 0.93f, 0.75f, 0.43f, 1.12f, 2, 4.4f, {0, 1.4f, 0}, {0.5f, 1.3f, 0.5f}, {0, 0, 0}, 0.98f,
     6, 0.6f, 0.8f, {3.1415927f, 0, 0}, 6, 4, 1, 0.05f, 0, 0.95f, 0, 0, 0, 3,
     {{0.62f, 0.48f, 0.4f, 0.31f, 0}, {0.48f, 0.38f, 0.33f, 0.1f, 0.44f}, {0.42f, 0.32f, 0.26f, 0, 1}}},
    {EMITTER(fx_sparks), 2048, 0.51f, 0.88f, 0.082f, 0.19f, 0.016f, 0, {0, 5, 0}, {0, 0, 0}, {0, -31, 0}, 0.988f, 1, 0.25f,
     0, {0, 0, 0}, 20, 14, kNone, 5.5f, 0.24f, 0, 1, 0.41f, 0.4f, 3,
     {{1, 0.88f, 0.58f, 1, 0}, {1, 0.32f, 0.07f, 1, 0.31f}, {0.8f, 0.043f, 0.02f, 0, 1}}},
    {EMITTER(fx_cyan_streaks), 1536, 0.17f, 0.84f, 0.024f, 0.076f, 0.01f, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.98f, 5,
     0.44f, 0, {0.24f, 0, 0}, 17, 12, kNone, 2.3f, 0.16f, 0, 0, 0, 0, 3,
     {{0.5f, 1, 1, 1, 0}, {0.08f, 0.55f, 1, 0.82f, 0.3f}, {0.17f, 0.2f, 0.9f, 0, 1}}},
};

#undef EMITTER

// The trails: field, texture layer, blend (0 additive, 1 multiply), min spacing, life,
// subdivisions, orientation mode, shaping factor.
const KsTrailLook kTrails[] = {
    {offsetof(KsEffects, trail_streak), "trail_streak", 8, 0, 0.0f, 0.046f, 1, 0, 0.0f},
    {offsetof(KsEffects, trail_flame), "trail_flame", 6, 0, 0.06f, 0.155f, 3, 0, 0.08f},
    {offsetof(KsEffects, trail_scorch), "trail_scorch", 7, 1, 0.0f, 6.0f, 1, 2, 0.0f},
};

// The duel's own emitters, looked after the world's: the two spatters as the ichor spray and
// drops, the ground as the dust ring, event and strike flashes, side and parry-side sparks, the
// impact's hot sparks and the nova's shock ring.
struct DuelEmitter {
  // Byte offset in KsEffects where the duel emitter's own handle goes; it replaces the offset held
  // in the shared look.
  size_t field;
  const KsEmitterLook* shared;  // the effects emitter whose look it takes
};

// The indices refer to row positions in the two tables above and must be kept in step with them.
// spatter_emitter holds two handles: the first takes the spray, and the second, one u64 further
// on, takes the drops.
const DuelEmitter kDuelEmitters[] = {
    {offsetof(KsEffects, spatter_emitter), &kWorldEmitters[7]},
    {offsetof(KsEffects, spatter_emitter) + sizeof(u64), &kWorldEmitters[6]},
    {offsetof(KsEffects, ground_emitter), &kWorldEmitters[10]},
    {offsetof(KsEffects, event_emitter), &kWeaponEmitters[2]},
    {offsetof(KsEffects, strike_emitter), &kWeaponEmitters[0]},
    {offsetof(KsEffects, side_emitter), &kWorldEmitters[11]},
    {offsetof(KsEffects, parry_side_emitter), &kWeaponEmitters[1]},
    {offsetof(KsEffects, impact_emitter), &kWeaponEmitters[4]},
    {offsetof(KsEffects, nova_emitter), &kWeaponEmitters[5]},
};

// Turns a table offset into a pointer to the handle member. Nothing checks the offset, so it has
// to come from offsetof on a u64 member of KsEffects, or on an element of such an array.
u64* handle(KsEffects* fx, size_t offset) { return (u64*)((u8*)fx + offset); }

// Creates one emitter in fx->particles and stores its handle where the look says. The particle
// system must exist, and the textures must already be built, because the albedo is resolved here
// once and not looked up again.
void emitter_make(KsEffects* fx, const KsEmitterLook* look) {
  const KsParticleApi* api = &fx->api;
  // The sign is tested before the cast, since -1 as a u32 would be a huge index. With nine
  // textures built, layer 4 gives textures[4]; if building failed and the count is 0, the same
  // look gets 0 and the emitter is still created.
  const u64 albedo = look->texture >= 0 && (u32)look->texture < fx->texture_count ? fx->textures[look->texture] : 0;
  *handle(fx, look->field) = api->emitter_create(api->context, fx->particles, look, albedo);
}

// Creates one trail in fx->trails, so the trail system has to be made first. The layer is used
// directly as an index, unlike in emitter_make, so a row must name a real layer; the present rows
// use 6, 7 and 8.
void trail_make(KsEffects* fx, const KsTrailLook* look) {
  const KsParticleApi* api = &fx->api;
  *handle(fx, look->field) = api->trail_create(api->context, fx->trails, look, fx->textures[look->texture]);
}

// Gives the duel separate emitters that look like the shared ones, so each has its own handle to
// burst on.
void duel_emitters_make(KsEffects* fx) {
  for (const DuelEmitter& d : kDuelEmitters) {
    // A copy, because the tables are const and only the target offset may differ. The name is
    // copied too, so a duel emitter is created under the name of the emitter it imitates.
    KsEmitterLook look = *d.shared;
    look.field = d.field;
    emitter_make(fx, &look);
  }
}

}  // namespace

// Draws the nine layers into scratch memory and makes a texture of each. Textures are appended at
// texture_count, which must be 0 on entry for layer n to land in textures[n], the index the look
// tables rely on.
void effects_textures_build(KsEffects* fx) {
  const KsParticleApi* api = &fx->api;
  // 96 by 96 pixels of 4 bytes, 36864 bytes a layer and 331776 for all nine.
  const u32 layer_bytes = 96 * 96 * 4;
  ScratchScope scratch;
  // Without scratch memory the count stays 0, and setup goes on with untextured emitters.
  if (!scratch_begin(&scratch, nullptr, 9 * layer_bytes + 64, 9 * layer_bytes + QN_KB(64))) return;
  u8* pixels = (u8*)arena_push(scratch.arena, 9 * layer_bytes, 16, 0);
  if (pixels) {
    effect_texture_pixels(pixels);
    // Layers lie back to back, so layer 2 starts at byte 73728. A missing texture_make ends the
    // loop at once with nothing counted. A returned handle is stored whatever its value, which
    // keeps later layers at their own index.
    for (u32 n = 0; n < 9 && api->texture_make; n++)
      fx->textures[fx->texture_count++] = api->texture_make(api->context, 96, 96, pixels + (size_t)n * layer_bytes);
  }
  // Runs also when the push failed, because the scope was already opened. The pixels are gone
  // after this, so it has to follow the last texture_make.
  scratch_end(&scratch);
}

// Needs both flags; the audit flag alone answers 0.
u32 shot_audit_wanted() { return qn_has_flag("--offscreen") && qn_has_flag("--ks-shot-audit"); }

// Makes the textures, the trails and the weapon emitters. particles_setup calls it only once the
// required functions and the particle system are known to exist, so nothing here tests for them.
void fx_setup(KsEffects* fx) {
  const KsParticleApi* api = &fx->api;
  // First, because every emitter and trail below takes its texture handle at creation.
  effects_textures_build(fx);
  fx->shot_audit = shot_audit_wanted();
  // The 3 matches the number of rows in kTrails; a further trail needs both changed.
  fx->trails = api->trail_system_create(api->context, 3, 1024);
  trail_make(fx, &kTrails[0]);
  emitter_make(fx, &kWeaponEmitters[0]);
  emitter_make(fx, &kWeaponEmitters[1]);
  trail_make(fx, &kTrails[1]);
  trail_make(fx, &kTrails[2]);
  // Starts at 2 because rows 0 and 1 were made between the trails above; starting at 0 would
  // create them twice and overwrite their first handles.
  for (u32 i = 2; i < sizeof kWeaponEmitters / sizeof kWeaponEmitters[0]; i++) emitter_make(fx, &kWeaponEmitters[i]);
}

// Entry point of the setup: the system first, then textures, trails and weapon emitters, then the
// world's, then the duel's copies.
void particles_setup(KsEffects* fx) {
  const KsParticleApi* api = &fx->api;
  // These four functions are called without further tests, so one missing stops the whole setup.
  // texture_make is not among them, since its absence only costs the textures.
  if (!api->system_create || !api->emitter_create || !api->trail_system_create || !api->trail_create) return;
  fx->particles = api->system_create(api->context, 18944);
  // Leaves before fx_setup, so without a system no textures are built and shot_audit is not set
  // either.
  if (!fx->particles) return;
  fx_setup(fx);
  for (const KsEmitterLook& look : kWorldEmitters) emitter_make(fx, &look);
  duel_emitters_make(fx);
}

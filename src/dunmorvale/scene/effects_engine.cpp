// The engine's particle and trail systems behind the game's particle interface: emitters made
// from the effects' looks, effect textures from their pixels, bursts, the frame's particle and
// trail updates, and the release of all of it at shutdown.
#include <string.h>

#include "dunmorvale/scene/ks_scene.h"
#include "engine/gpu/gpu_texture.h"
#include "engine/rendering/features/particles.h"
#include "engine/rendering/features/trails.h"
#include "engine/rendering/renderer.h"
#include "lib/thread_context.h"

namespace {

// The api's context is the renderer the effects draw through (the view that installs them lives
// only for the call).
RendererState* renderer_of(void* context) { return (RendererState*)context; }

// The generation goes in the upper 32 bits and the index in the lower: generation 1 with index 5
// becomes 0x100000005. The release treats a handle of 0 as no texture.
u64 texture_handle(GpuTexture t) { return (u64)t.gen << 32 | t.idx; }
// The inverse of texture_handle; the cast to u32 drops the generation from the index.
GpuTexture texture_of(u64 h) { return GpuTexture{(u32)h, (u32)(h >> 32)}; }

// Creates the particle system and registers it with the renderer as a feature, which
// effects_engine_release undoes. Without a renderer, or when creation fails, the result is null,
// and emitter creation and bursts accept that.
void* engine_system_create(void* context, u32 pool_capacity) {
  RendererState* r = renderer_of(context);
  if (!r) return nullptr;
  ParticleSystemInitDesc d{};
  d.renderer = r;
  d.particles_per_material = pool_capacity;
  ParticleSystem* s = particle_system_create(&d);
  if (s) particle_system_add_feature(s, r);
  return s;
}

// The look's columns in the emitter's own fields. Every particle comes from a burst (rate 0);
// the emitter's colour is white, so that a burst without a colour of its own takes the look's
// colour over life (a zero colour would pack to transparent black and draw nothing).
void emitter_desc_from_look(const KsEmitterLook* look, u64 albedo, ParticleEmitterDesc* d) {
  // Clearing first gives the fields that no look column fills a value of zero instead of stack
  // contents.
  memset(d, 0, sizeof *d);
  d->max_particles = look->max_particles;
  d->life = look->life;
  d->life_random = look->life_random;
  d->size[0] = look->size_start;
  d->size_max[0] = look->size_start_max;
  d->size[1] = look->size_end;
  d->size_max[1] = look->size_end_max;
  d->velocity[0] = look->velocity.x, d->velocity[1] = look->velocity.y, d->velocity[2] = look->velocity.z;
  d->gravity[0] = look->gravity.x, d->gravity[1] = look->gravity.y, d->gravity[2] = look->gravity.z;
  d->drag = look->drag;
  d->velocity_random[0] = look->velocity_random.x;
  d->velocity_random[1] = look->velocity_random.y;
  d->velocity_random[2] = look->velocity_random.z;
  // A negative shape falls back to shape 0, since a plain cast would turn it into a huge unsigned
  // number.
  d->shape = look->shape >= 0 ? (u32)look->shape : 0u;
  d->shape_radius = look->shape_radius;
  d->shape_param = look->shape_param;
  d->shape_size[0] = look->shape_size.x, d->shape_size[1] = look->shape_size.y, d->shape_size[2] = look->shape_size.z;
  d->speed = look->speed;
  d->speed_random = look->speed_random;
  d->color = ColorF32{1.0f, 1.0f, 1.0f, 1.0f};
  // Keys beyond PARTICLE_MAX_COLOR_STOPS are dropped, which keeps the writes inside the emitter's
  // array.
  const u32 keys = look->key_count < PARTICLE_MAX_COLOR_STOPS ? look->key_count : PARTICLE_MAX_COLOR_STOPS;
  for (u32 i = 0; i < keys; i++) {
    // Five floats per key: red, green, blue, alpha and the time in the particle's life.
    const f32* k = look->keys[i];
    d->color_over_life[i].color = ColorF32{k[0], k[1], k[2], k[3]};
    d->color_over_life[i].time = k[4];
  }
  d->color_over_life_count = keys;
  d->texture = texture_of(albedo);
  d->emissive = look->emissive;
  d->velocity_stretch = look->velocity_stretch;
  d->soft_fade = look->soft_fade;
  d->collide = look->collide != 0;
  d->restitution = look->restitution;
  d->friction = look->friction;
}

// Returns 0 when there is no system. The descriptor lives on the stack for the length of the call.
u64 engine_emitter_create(void*, void* system, const KsEmitterLook* look, u64 albedo) {
  if (!system) return 0;
  ParticleEmitterDesc d;
  emitter_desc_from_look(look, albedo, &d);
  return particle_emitter_create((ParticleSystem*)system, &d);
}

// The trail counterpart of engine_system_create, with the same null results. max_trails limits the
// ribbons and total_samples is the sample budget for the whole system.
void* engine_trail_system_create(void* context, u32 max_trails, u32 total_samples) {
  RendererState* r = renderer_of(context);
  if (!r) return nullptr;
  TrailSystemDesc d{};
  d.renderer = r;
  d.max_trails = max_trails;
  d.max_samples_total = total_samples;
  TrailSystem* t = trail_system_create(&d);
  if (t) trail_system_add_feature(t, r);
  return t;
}

u64 engine_trail_create(void*, void* trails, const KsTrailLook* look, u64 texture) {
  if (!trails) return 0;
  TrailDesc d{};
  d.min_distance = look->min_spacing;
  d.life = look->life;
  d.orientation = look->orientation;
  d.subdivisions = look->subdivisions;
  d.width_scale_tail = look->shaping;
  d.fade_over_age = 1;
  d.albedo = texture_of(texture);
  // Blend 0 adds and blend 1 multiplies. Any other value leaves both flags off.
  d.additive = look->blend == 0;
  d.multiply = look->blend == 1;
  return trail_create((TrailSystem*)trails, &d);
}

// Expects width * height * 4 bytes, the layout effect_texture_pixels writes for each of its
// images.
u64 engine_texture_make(void*, u32 width, u32 height, const void* rgba8) {
  return texture_handle(gpu_make_texture_from_pixels(width, height, rgba8, GPU_TEXTURE_FORMAT_RGBA8));
}

void engine_burst(void* system, u64 emitter, const ParticleBurstDesc* desc) {
  if (system) particle_emitter_burst((ParticleSystem*)system, emitter, desc);
}

f32 engine_quality_scale(void* system) { return particle_system_quality_scale((const ParticleSystem*)system); }

void engine_update(void* system, f32 dt, const Camera* camera) {
  ParticleUpdateDesc d{dt, camera};
  particle_system_update((ParticleSystem*)system, &d);
}

void engine_trail_point(void* trails, u64 trail, const f32 position[3], const f32* normal, f32 width,
                        const f32 color[4]) {
  if (!trails) return;
  const ColorF32 c{color[0], color[1], color[2], color[3]};
  // The normal is optional, and null selects the call that takes none.
  if (normal)
    trail_add_point_with_normal((TrailSystem*)trails, trail, position, normal, width, &c);
  else
    trail_add_point((TrailSystem*)trails, trail, position, width, &c);
}

void engine_trail_cut(void* trails, u64 trail) {
  if (trails) trail_cut((TrailSystem*)trails, trail);
}

void engine_trail_clear(void* trails, u64 trail) {
  if (trails) trail_clear((TrailSystem*)trails, trail);
}

// The step that ages the trails. It takes the frame's dt, so calling it twice in a frame would age
// them twice as fast.
void engine_trail_scroll(void* trails, f32 dt) {
  if (trails) trail_system_tick((TrailSystem*)trails, dt);
}

}  // namespace

// Fills the function table through which the effects reach the engine. It has to run before
// anything is created through the table. The renderer is kept as a plain pointer in context, so it
// must outlive the later create calls.
void effects_engine_install(KsEffects* fx, RendererState* renderer) {
  KsParticleApi* a = &fx->api;
  a->context = renderer;
  a->system_create = engine_system_create;
  a->emitter_create = engine_emitter_create;
  a->trail_system_create = engine_trail_system_create;
  a->trail_create = engine_trail_create;
  a->texture_make = engine_texture_make;
  a->burst = engine_burst;
  a->quality_scale = engine_quality_scale;
  a->update = engine_update;
  a->trail_point = engine_trail_point;
  a->trail_cut = engine_trail_cut;
  a->trail_clear = engine_trail_clear;
  a->trail_scroll = engine_trail_scroll;
}

void effects_trails_frame(const KsEffects& fx, const Camera& camera, f32 dt) {
  TrailSystem* t = (TrailSystem*)fx.trails;
  // fx.trails is an untyped pointer, so the cast is valid only if this file's functions made it.
  // Comparing trail_create with engine_trail_create checks that before the trail system is used.
  if (!t || fx.api.trail_create != engine_trail_create) return;
  (void)dt;  // the weapon effects age the trails once a frame (fx_trail_scroll)
  trail_system_update(t, &camera);
}

// Tears down what the installed functions made. Features leave the renderer before their systems
// are destroyed, so it keeps no reference to a dead one, and the textures go last because emitters
// and trails refer to them.
void effects_engine_release(KsEffects* fx, RendererState* renderer) {
  // With another implementation in the table, the pointers and handles aren't the engine's and are
  // left alone.
  if (fx->api.system_create != engine_system_create) return;
  if (fx->trails) {
    trail_system_remove_feature((TrailSystem*)fx->trails, renderer);
    trail_system_destroy((TrailSystem*)fx->trails);
  }
  ParticleSystem* s = (ParticleSystem*)fx->particles;
  // A feature_id of 0 means the system has no feature registered, so there is nothing to remove.
  if (s && renderer && s->feature_id) renderer_remove_feature(renderer, s->feature_id);
  if (s) particle_system_destroy(s);
  for (u32 i = 0; i < fx->texture_count; i++)
    if (fx->textures[i]) gpu_destroy_texture(texture_of(fx->textures[i]));
  // Clearing the pointers and the count makes a second call find nothing to free.
  fx->trails = nullptr;
  fx->particles = nullptr;
  fx->texture_count = 0;
}

// Particle bursts and the frame update: the pending and frame burst queues, the per-material
// spawn accounting that turns rates and bursts into emit commands and burst origins, and the
// order in which materials are initialised and simulated.
#include <string.h>

#include "engine/core/perf_stats.h"
#include "engine/rendering/features/particles.h"
#include "lib/log.h"
#include "lib/thread_context.h"

template <typename T>
static T* grow_list(Arena* arena, T* items, u32 count, u32* capacity) {
  if (count < *capacity) return items;
  u32 next = *capacity < 8 ? 8 : *capacity * 2;
  T* fresh = arena_push_array<T>(arena, next);
  memcpy(fresh, items, sizeof(T) * count);
  *capacity = next;
  return fresh;
}

// Links frame record `index` (1-based) at the end of its emitter's chain.
static void chain_append(ParticleSystem* s, ParticleEmitter* e, u32 index) {
  if (e->last_burst) s->frame[e->last_burst - 1].next = index;
  else e->first_burst = index;
  e->last_burst = index;
}

void particle_burst_queue_frame(ParticleSystem* s, u64 emitter, const ParticleBurstDesc* desc) {
  ParticleEmitter* e = handle_array_get(&s->emitters, emitter);
  if (!e) return;
  s->frame = grow_list(s->frame_arena, s->frame, s->frame_count, &s->frame_capacity);
  ParticleFrameBurst& r = s->frame[s->frame_count++];
  r.emitter = emitter;
  r.desc = *desc;
  r.next = 0;
  chain_append(s, e, s->frame_count);
}

void particle_emitter_burst(ParticleSystem* s, u64 emitter, const ParticleBurstDesc* desc) {
  if (!desc || desc->count == 0 || !handle_array_get(&s->emitters, emitter)) return;
  if (desc->delay > 0.0f) {
    s->pending = grow_list(s->pending_arena, s->pending, s->pending_count, &s->pending_capacity);
    ParticlePendingBurst& p = s->pending[s->pending_count++];
    p.emitter = emitter;
    p.desc = *desc;
    p.delay = desc->delay;
    return;
  }
  particle_burst_queue_frame(s, emitter, desc);
}

void particle_emitter_burst_at(ParticleSystem* s, u64 emitter, u32 count, const f32 position[3], f32 delay) {
  ParticleBurstDesc d = {};
  d.count = count;
  if (position) memcpy(d.position, position, sizeof d.position);
  d.delay = delay;
  particle_emitter_burst(s, emitter, &d);
}

void particle_frame_bursts_compact(ParticleSystem* s) {
  for (u32 i = 0; i < s->emitters.count; i++) s->emitters.dense[i].first_burst = s->emitters.dense[i].last_burst = 0;
  u32 n = s->frame_count;
  s->frame_count = 0;
  for (u32 i = 0; i < n; i++) {
    ParticleFrameBurst r = s->frame[i];
    if (r.desc.count == 0) continue;
    ParticleEmitter* e = handle_array_get(&s->emitters, r.emitter);
    if (!e) continue;
    r.next = 0;
    s->frame[s->frame_count++] = r;
    chain_append(s, e, s->frame_count);
  }
}

// How many spawn links lead to the material at most (0 for one no link spawns into): a parent is
// simulated before its children, whose emit passes read what its records wrote.
static u32 link_depth(ParticleSystem* s, u64 material) {
  u32 depth = 0;
  for (u32 i = 0; i < s->link_count; i++) {
    const ParticleEmitter* e = handle_array_get(&s->emitters, s->links[i].child);
    if (!e || e->material != material) continue;
    const u32 d = link_depth(s, s->links[i].parent) + 1;  // links make no cycle (refused when added)
    if (d > depth) depth = d;
  }
  return depth;
}

static u64 dispatch_key(ParticleSystem* s, u64 material) {
  return (u64)link_depth(s, material) << 32 | particle_material_get(s, material)->created_index;
}

void particle_dispatch_order_rebuild(ParticleSystem* s) {
  // Storage order is creation order while no material is ever removed; sort by creation index
  // (after the spawn links' depth) so the order holds regardless.
  u32 n = s->materials.count;
  for (u32 i = 0; i < n; i++) s->dispatch_order[i] = s->materials.dense[i].handle;
  for (u32 i = 1; i < n; i++) {
    u64 h = s->dispatch_order[i];
    u64 key = dispatch_key(s, h);
    u32 j = i;
    while (j > 0 && dispatch_key(s, s->dispatch_order[j - 1]) > key) {
      s->dispatch_order[j] = s->dispatch_order[j - 1];
      j--;
    }
    s->dispatch_order[j] = h;
  }
  s->dispatch_order_count = n;
  s->dispatch_order_dirty = 0;
}

static f32 burst_multiplier(f32 m, f32 scale) { return (m > 0.0f ? m : 1.0f) * scale; }

static b32 any_nonzero(const f32* v, u32 n) {
  for (u32 i = 0; i < n; i++)
    if (v[i] != 0.0f) return 1;
  return 0;
}

static void fill_origin(const ParticleEmitter* e, const ParticleBurstDesc& b, u32 served, ParticleBurstOrigin* o) {
  memset(o, 0, sizeof *o);
  memcpy(o->position, b.position, sizeof o->position);
  f32 scale = b.scale > 0.0f ? b.scale : 1.0f;
  o->speed_mul = burst_multiplier(b.multipliers[0], scale);
  o->size_mul = burst_multiplier(b.multipliers[1], scale);
  o->life_mul = burst_multiplier(b.multipliers[2], scale);
  o->brightness_mul = burst_multiplier(b.multipliers[3], scale);
  if (any_nonzero(b.rotation, 4)) memcpy(o->rotation, b.rotation, sizeof o->rotation);
  else if (any_nonzero(e->desc.rotation, 4)) memcpy(o->rotation, e->desc.rotation, sizeof o->rotation);
  else o->rotation[3] = 1.0f;
  o->count = served;
  const f32 c[4] = {b.color.r, b.color.g, b.color.b, b.color.a};
  o->color = particle_pack_color(any_nonzero(c, 4) ? b.color : e->desc.color);
  memcpy(o->extra, b.extra, sizeof o->extra);
}

// Spawn accounting of one ready material: writes each emitter's params and spawn count, then
// uploads the frame's emit commands and burst origins.
static void account_material(ParticleSystem* s, ParticleMaterial* m, f32 dt) {
  u32 g = s->frame_count < m->origin_capacity ? s->frame_count : m->origin_capacity;
  u64 need = (u64)(m->pool_size ? m->pool_size : 1) * sizeof(ParticleEmitCommand) +
             (u64)(g ? g : 1) * sizeof(ParticleBurstOrigin) + 64;
  ScratchScope sc;
  scratch_begin(&sc, nullptr, need, need);
  ParticleEmitCommand* cmds = arena_push_array<ParticleEmitCommand>(sc.arena, m->pool_size ? m->pool_size : 1);
  ParticleBurstOrigin* origins = arena_push_array<ParticleBurstOrigin>(sc.arena, g ? g : 1);
  u32 used = 0, written = 0;
  u32* params = (u32*)gpu_staged_buffer_ptr(&m->params);
  for (u32 slot = 0; slot < m->emitters.count; slot++) {
    ParticleEmitter* e = handle_array_get(&s->emitters, m->emitters.items[slot]);
    if (!e) continue;
    particle_emitter_write_params_into(s, e, m, params);
    u32 rate_spawns = 0;
    if (e->desc.rate > 0.0f) {
      f32 w = e->desc.rate * dt + e->spawn_accumulator;
      f32 whole = (f32)(u32)w;
      e->spawn_accumulator = w - whole;
      rate_spawns = (u32)whole;
    }
    u32 n = rate_spawns < e->capacity ? rate_spawns : e->capacity;
    for (u32 k = 0; k < n && written < m->pool_size; k++) cmds[written++] = ParticleEmitCommand{e->slot, k};
    u32 remaining = e->capacity - n;
    for (u32 idx = e->first_burst; idx && used < g; idx = s->frame[idx - 1].next) {
      ParticleFrameBurst& r = s->frame[idx - 1];
      u32 count = r.desc.count;
      r.desc.count = 0;
      u32 take = count < remaining ? count : remaining;
      if (take == 0) continue;
      u32 j = used++;
      fill_origin(e, r.desc, take, &origins[j]);
      for (u32 k = 0; k < take && written < m->pool_size; k++)
        cmds[written++] = ParticleEmitCommand{e->slot, (k & 0xFFFFu) | ((j + 1) << 16)};
      n += take;
      remaining -= take;
    }
    u32* words = params + e->slot * PARTICLE_PARAMS_WORDS;
    words[3] = n;
    if (n > 0) {
      f32 life = e->desc.max_life > 0.0f ? e->desc.max_life : e->desc.life * (1.0f + e->desc.life_random * 0.5f);
      if (life > m->keep_alive_seconds) m->keep_alive_seconds = life;
      m->keep_alive_frames = 2;
      m->spawned_this_frame += n;
    }
  }
  if (written) gpu_update_buffer(m->emit_commands, cmds, written * (u32)sizeof(ParticleEmitCommand));
  gpu_update_buffer(m->burst_origins, origins, (used ? used : 1) * (u32)sizeof(ParticleBurstOrigin));
  scratch_end(&sc);
}

b32 particle_material_active(const ParticleMaterial* m) {
  return m->spawned_this_frame > 0 || m->keep_alive_seconds > 0.0f || m->keep_alive_frames > 0;
}

// A child material of a spawn link runs while its parent does (its particles may be spawned on the
// GPU this frame), and keeps running for its own emitter's life after.
static b32 linked_parent_active(ParticleSystem* s, ParticleMaterial* m) {
  b32 active = 0;
  for (u32 i = 0; i < s->link_count; i++) {
    const ParticleEmitter* e = handle_array_get(&s->emitters, s->links[i].child);
    const ParticleMaterial* parent = particle_material_get(s, s->links[i].parent);
    if (!e || e->material != m->handle || !parent || !particle_material_active(parent)) continue;
    const f32 life = e->desc.max_life > 0.0f ? e->desc.max_life : e->desc.life * (1.0f + e->desc.life_random * 0.5f);
    if (life > m->keep_alive_seconds) m->keep_alive_seconds = life;
    m->keep_alive_frames = 2;
    active = 1;
  }
  return active;
}

void particle_system_update(ParticleSystem* s, const ParticleUpdateDesc* desc) {
  if (!is_main_thread() || !desc) return;
  if (s->emitters.count == 0) return;
  f32 dt = desc->dt;
  perf_scope_begin("p.spawn");

  for (u32 i = 0; i < s->pending_count;) {
    ParticlePendingBurst& p = s->pending[i];
    p.delay -= dt;
    if (p.delay > 0.0f) {
      i++;
      continue;
    }
    if (handle_array_get(&s->emitters, p.emitter)) particle_burst_queue_frame(s, p.emitter, &p.desc);
    s->pending[i] = s->pending[--s->pending_count];
  }

  Frustum planes = {};
  if (desc->camera) camera_frustum_planes(desc->camera, &planes);
  gpu_staged_buffer_flush(&s->material_buffer);

  for (u32 i = 0; i < s->materials.count; i++) {
    ParticleMaterial* m = &s->materials.dense[i];
    m->spawned_this_frame = 0;
    if (m->emitter_count == 0 || !particle_material_ready(s, m)) continue;
    account_material(s, m, dt);
  }
  particle_frame_bursts_compact(s);
  perf_scope_end();
  perf_scope_begin("p.record");
  // The simulation's dispatches have a GPU zone of their own: they are recorded before the
  // renderer's frame, outside its passes and features.
  const b32 zone = perf_gpu_profile_level() != 0 && !perf_gpu_scope_is_open();
  if (zone) perf_gpu_scope_begin("f.particles_sim");
  if (s->dispatch_order_dirty) particle_dispatch_order_rebuild(s);
  for (u32 i = 0; i < s->link_count; i++) s->links[i].parent_ran = 0;  // records are a frame's own
  for (u32 i = 0; i < s->materials.count; i++) particle_emitter_init_dispatch(s, &s->materials.dense[i]);

  // The simulated materials' emitter params go up together, up to 64 at a time, their copies
  // under one pair of barriers; each simulation's own flush then finds nothing left.
  for (u32 i = 0; i < s->dispatch_order_count;) {
    ParticleMaterial* batch[64];
    GpuStagedBuffer* params[64];
    u32 n = 0, flushed = 0;
    for (; i < s->dispatch_order_count && n < 64; i++) {
      ParticleMaterial* m = particle_material_get(s, s->dispatch_order[i]);
      if (!m || !particle_material_ready(s, m)) continue;
      if (!linked_parent_active(s, m) && !particle_material_active(m)) continue;
      batch[n++] = m;
      if (m->emitter_count) params[flushed++] = &m->params;
    }
    gpu_staged_buffers_flush(params, flushed);
    for (u32 k = 0; k < n; k++) {
      ParticleMaterial* m = batch[k];
      particle_material_simulate(s, m, desc, &planes);
      if (m->keep_alive_seconds > 0.0f) m->keep_alive_seconds -= dt;
      else if (m->keep_alive_frames > 0) m->keep_alive_frames--;
    }
  }
  if (zone) perf_gpu_scope_end();
  perf_scope_end();
}

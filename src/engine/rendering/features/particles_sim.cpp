// The particle simulation's GPU passes: the system's compute programs, the initialisation of new
// emitters and each active material's chain of emit, kickoff, simulate, cull and finish. Every
// pass first moves the buffers it writes to storage use (a storage-to-storage barrier when they
// are already there) and the buffers it reads to read use, so no pass races the one before it,
// in this frame or the next.
#include <string.h>

#include "engine/rendering/features/particles.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

enum ParticleProgram : u32 {
  PARTICLE_PROGRAM_EMITTER_INIT = 0,
  PARTICLE_PROGRAM_EMIT = 1,
  PARTICLE_PROGRAM_KICKOFF = 2,
  PARTICLE_PROGRAM_CULL = 3,
  PARTICLE_PROGRAM_FINISH = 4,
};

// One program's description: its code, uniform block in slot 0, read buffers (strides) and
// read-write buffers (strides).
static void program_desc(GpuComputePipelineDesc* d, const char* name, const char* code, u32 group, u32 uniform_size,
                         u32 reads, const u32* read_strides, u32 writes, const u32* write_strides, b32 background) {
  *d = GpuComputePipelineDesc{};
  d->name = name;
  const GpuShaderBlob* cs = gpu_shader_blob(code);
  if (cs) d->cs_code = cs->code, d->cs_code_len = cs->size;
  d->uniform_blocks.count = 1;
  d->uniform_blocks.items[0] = {GPU_STAGE_COMPUTE, uniform_size, 0, 0, fnv1a32("_Params")};
  d->srv_buffers.count = reads;
  for (u32 i = 0; i < reads; i++) d->srv_buffers.items[i] = {GPU_STAGE_COMPUTE, i, 1, read_strides[i], 0};
  d->uav_buffers.count = writes;
  for (u32 i = 0; i < writes; i++) d->uav_buffers.items[i] = {GPU_STAGE_COMPUTE, i, 0, write_strides[i], 0};
  d->thread_group_x = group;
  d->thread_group_y = d->thread_group_z = 1;
  d->compile_async = background;
}

const GpuComputePipelineDesc* particle_default_sim_desc() {
  static GpuComputePipelineDesc d;
  static b32 built = 0;
  if (!built) {
    const u32 reads[5] = {176, 4, 4, 4, 80}, writes[4] = {112, 4, 4, 4};
    program_desc(&d, "default_cs", "particle_default_cs.comp", 64, 224, 5, reads, 4, writes, 0);
    built = 1;
  }
  return &d;
}

void particle_system_make_programs(ParticleSystem* s) {
  GpuComputePipelineDesc d;
  b32 bg = s->has_renderer;
  {
    const u32 r[1] = {16}, w[2] = {4, 4};
    program_desc(&d, "particle_emitter_init", "particle_emitter_init.comp", 64, 16, 1, r, 2, w, bg);
    s->programs[PARTICLE_PROGRAM_EMITTER_INIT] = gpu_make_compute_pipeline(&d);
  }
  {
    const u32 r[4] = {4, 176, 80, 4}, w[4] = {112, 4, 4, 4};
    program_desc(&d, "particle_emit", "particle_emit.comp", 64, 16, 4, r, 4, w, bg);
    s->programs[PARTICLE_PROGRAM_EMIT] = gpu_make_compute_pipeline(&d);
  }
  {
    const u32 r[2] = {176, 4}, w[3] = {4, 4, 4};
    program_desc(&d, "particle_kickoff", "particle_kickoff.comp", 1, 16, 2, r, 3, w, bg);
    s->programs[PARTICLE_PROGRAM_KICKOFF] = gpu_make_compute_pipeline(&d);
  }
  {
    const u32 r[3] = {4, 4, 112}, w[2] = {4, 4};
    program_desc(&d, "particle_cull", "particle_cull.comp", 64, 112, 3, r, 2, w, bg);
    s->programs[PARTICLE_PROGRAM_CULL] = gpu_make_compute_pipeline(&d);
  }
  {
    const u32 r[1] = {4}, w[1] = {4};
    program_desc(&d, "particle_finish", "particle_finish.comp", 1, 16, 1, r, 1, w, bg);
    s->programs[PARTICLE_PROGRAM_FINISH] = gpu_make_compute_pipeline(&d);
  }
}

GpuComputePipeline particle_sim_pipeline(ParticleSystem* s, const GpuComputePipelineDesc* desc) {
  u32 h = fnv1a32(desc->name ? desc->name : "");
  for (u32 i = 0; i < s->sim_cache_count; i++)
    if (s->sim_cache[i].hash == h) return s->sim_cache[i].pipeline;
  GpuComputePipelineDesc copy = *desc;
  copy.compile_async = s->has_renderer;
  GpuComputePipeline p = gpu_make_compute_pipeline(&copy);
  if (s->sim_cache_count < s->max_materials) s->sim_cache[s->sim_cache_count++] = {h, p};
  return p;
}

b32 particle_programs_ready(const ParticleSystem* s, GpuComputePipeline sim) {
  for (u32 i = 0; i < PARTICLE_PROGRAM_COUNT; i++)
    if (gpu_compute_pipeline_status(s->programs[i]) != 1) return 0;
  return gpu_compute_pipeline_status(sim) == 1;
}

// Moves what a pass writes to storage use and what it reads to read use.
static void pass_barriers(const GpuBuffer* writes, u32 write_count, const GpuBuffer* reads, u32 read_count) {
  for (u32 i = 0; i < write_count; i++) gpu_buffer_barrier(writes[i], GPU_STATE_STORAGE);
  for (u32 i = 0; i < read_count; i++) gpu_buffer_barrier(reads[i], GPU_STATE_SHADER_READ);
}

static void bind(const GpuBuffer* reads, u32 read_count, const GpuBuffer* writes, u32 write_count) {
  GpuComputeBindings b = {};
  b.srv_buffer_count = read_count;
  memcpy(b.srv_buffers, reads, sizeof(GpuBuffer) * read_count);
  b.uav_buffer_count = write_count;
  memcpy(b.uav_buffers, writes, sizeof(GpuBuffer) * write_count);
  gpu_apply_compute_bindings(&b);
}

static void run(GpuComputePipeline program, const void* uniforms, u32 uniform_size, const GpuBuffer* reads,
                u32 read_count, const GpuBuffer* writes, u32 write_count) {
  pass_barriers(writes, write_count, reads, read_count);
  gpu_apply_compute_pipeline(program);
  bind(reads, read_count, writes, write_count);
  gpu_apply_compute_uniforms(0, uniforms, uniform_size);
}

void particle_emitter_init_groups(const ParticleSystem* s, const ParticleMaterial* m, u32 out[3]) {
  u32 largest = PARTICLE_COUNTERS_PER_EMITTER;
  for (u32 i = 0; i < m->pending_init.count; i++) {
    u32 slot = m->pending_init.items[i];
    const ParticleEmitter* e = handle_array_get((HandleArray<ParticleEmitter>*)&s->emitters, m->emitters.items[slot]);
    if (e && e->capacity > largest) largest = e->capacity;
  }
  out[0] = (largest + 63) / 64;
  out[1] = m->pending_init.count;
  out[2] = 1;
}

void particle_emitter_init_dispatch(ParticleSystem* s, ParticleMaterial* m) {
  GpuComputePipeline program = s->programs[PARTICLE_PROGRAM_EMITTER_INIT];
  if (m->pending_init.count == 0 || gpu_compute_pipeline_status(program) != 1) return;
  u32 n = m->pending_init.count;
  u32 groups[3];
  particle_emitter_init_groups(s, m, groups);
  u32 bytes = n * (u32)sizeof(ParticleEmitterInit);
  ScratchScope sc = {};
  scratch_begin(&sc, nullptr, bytes + 64, bytes + 64);
  ParticleEmitterInit* all = arena_push_array<ParticleEmitterInit>(sc.arena, n);
  for (u32 i = 0; i < n; i++) {
    u32 slot = m->pending_init.items[i];
    ParticleEmitter* e = handle_array_get(&s->emitters, m->emitters.items[slot]);
    all[i] = ParticleEmitterInit{e ? e->pool_offset : 0, e ? e->capacity : 0, PARTICLE_COUNTERS_PER_EMITTER * slot + 1, 0};
  }
  gpu_update_buffer(m->init_records, all, bytes);
  scratch_end(&sc);
  m->pending_init.count = 0;

  const u32 uniforms[4] = {n, 0, 0, 0};
  const GpuBuffer reads[1] = {m->init_records}, writes[2] = {m->dead, m->counters};
  run(program, uniforms, sizeof uniforms, reads, 1, writes, 2);
  gpu_dispatch(groups[0], groups[1], groups[2]);
  m->last_init_groups[0] = groups[0];
  m->last_init_groups[1] = groups[1];
  m->last_init_groups[2] = groups[2];
}


struct SimUniforms {
  f32 view_proj[16];
  f32 right[3];
  f32 dt;
  f32 up[3];
  u32 current;
  f32 planes[6][4];
  f32 collision[4];
  u32 collision_words[4];
};
static_assert(sizeof(SimUniforms) == 224, "the simulation block is 224 bytes");

struct CullUniforms {
  f32 planes[6][4];
  u32 enabled;
  u32 stride_words;
  u32 zero[2];
};
static_assert(sizeof(CullUniforms) == 112, "the cull block is 112 bytes");

void particle_material_simulate(ParticleSystem* s, ParticleMaterial* m, const ParticleUpdateDesc* desc,
                                const Frustum* planes) {
  if (m->emitter_count == 0) return;
  gpu_staged_buffer_flush(&m->params);
  u32 cur = m->ping_pong & 1u;
  GpuBuffer current = m->alive[cur], next = m->alive[cur ^ 1u];
  GpuBuffer params = m->params.gpu, shared = s->material_buffer.gpu;

  if (m->spawned_this_frame > 0) {
    const u32 uniforms[4] = {m->spawned_this_frame, cur, 0, 0};
    const GpuBuffer reads[4] = {m->emit_commands, params, m->burst_origins, shared};
    const GpuBuffer writes[4] = {m->particles, current, m->dead, m->counters};
    run(s->programs[PARTICLE_PROGRAM_EMIT], uniforms, sizeof uniforms, reads, 4, writes, 4);
    gpu_dispatch((m->spawned_this_frame + 63) / 64, 1, 1);
  }
  {
    const u32 uniforms[4] = {m->emitters.count, cur, 0, 0};
    const GpuBuffer reads[2] = {params, current};
    const GpuBuffer writes[3] = {m->counters, m->merged_alive, m->dispatch_args};
    run(s->programs[PARTICLE_PROGRAM_KICKOFF], uniforms, sizeof uniforms, reads, 2, writes, 3);
    gpu_dispatch(1, 1, 1);
  }
  gpu_buffer_barrier(m->dispatch_args, GPU_STATE_INDIRECT);
  gpu_buffer_barrier(m->merged_alive, GPU_STATE_SHADER_READ);
  {
    SimUniforms u = {};
    if (desc->camera) {
      memcpy(u.view_proj, desc->camera->view_proj, sizeof u.view_proj);
      particle_camera_axes(desc->camera, u.right, u.up);
    }
    u.dt = desc->dt;
    u.current = cur;
    memcpy(u.planes, planes->planes, sizeof u.planes);
    memcpy(u.collision, s->collision_params, sizeof u.collision);
    const GpuBuffer reads[5] = {params, m->merged_alive, m->dispatch_args, shared, m->burst_origins};
    const GpuBuffer writes[4] = {m->particles, next, m->dead, m->counters};
    run(m->sim, &u, sizeof u, reads, 5, writes, 4);
    gpu_dispatch_indirect(m->dispatch_args, 0);
    m->ping_pong ^= 1u;
  }
  gpu_buffer_barrier(m->particles, GPU_STATE_SHADER_READ);
  {
    CullUniforms u = {};
    memcpy(u.planes, planes->planes, sizeof u.planes);
    u.enabled = desc->camera ? 1u : 0u;
    u.stride_words = m->stride_words;
    const GpuBuffer reads[3] = {m->merged_alive, m->dispatch_args, m->particles};
    const GpuBuffer writes[2] = {m->counters, m->visible};
    run(s->programs[PARTICLE_PROGRAM_CULL], &u, sizeof u, reads, 3, writes, 2);
    gpu_dispatch_indirect(m->dispatch_args, 0);
  }
  gpu_buffer_barrier(m->counters, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(m->draw_indirect, GPU_STATE_STORAGE);
  {
    const u32 uniforms[4] = {m->indices_per_particle, 0, 0, 0};
    const GpuBuffer reads[1] = {m->counters}, writes[1] = {m->draw_indirect};
    run(s->programs[PARTICLE_PROGRAM_FINISH], uniforms, sizeof uniforms, reads, 1, writes, 1);
    gpu_dispatch(1, 1, 1);
  }
  gpu_buffer_barrier(m->draw_indirect, GPU_STATE_INDIRECT);
  gpu_buffer_barrier(m->visible, GPU_STATE_SHADER_READ);
  gpu_buffer_barrier(m->particles, GPU_STATE_SHADER_READ);
  m->simulated_updates++;
}

// The particle simulation's GPU passes: the system's compute programs, the initialisation of new
// emitters and each active material's chain of emit, kickoff, simulate, cull and finish. Binding
// a pass's buffers moves those it writes to storage use (a storage-to-storage barrier when they
// are already there) and those it reads to read use, all in one barrier command, so no pass races
// the one before it, in this frame or the next; the barriers between passes go out together too.
#include <string.h>

#include <type_traits>

#include "engine/rendering/features/particles.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_blobs.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// ---- the embedded programs ----

#define PARTICLE_EMBEDDED(n)     \
  const unsigned char* embed_##n(); \
  unsigned long long embed_##n##_size();
// Every use declares two functions, one giving a blob's bytes and one its size, which the table in
// particle_shader_variant calls to resolve that blob.
PARTICLE_EMBEDDED(particle_emitter_init)
PARTICLE_EMBEDDED(particle_emit)
PARTICLE_EMBEDDED(particle_kickoff)
PARTICLE_EMBEDDED(particle_cull)
PARTICLE_EMBEDDED(particle_finish)
PARTICLE_EMBEDDED(particle_spawn_kickoff)
PARTICLE_EMBEDDED(particle_emit_records)
PARTICLE_EMBEDDED(particle_default_cs)
PARTICLE_EMBEDDED(particle_default)
PARTICLE_EMBEDDED(particle_default_multiview)
PARTICLE_EMBEDDED(particle_default_fog)
PARTICLE_EMBEDDED(particle_default_fog_multiview)
PARTICLE_EMBEDDED(particle_default_fog_clouds)
PARTICLE_EMBEDDED(particle_default_fog_clouds_multiview)
#undef PARTICLE_EMBEDDED

const ShaderVariantBlobAsset* particle_shader_variant(u32 which) {
#define PARTICLE_VARIANT(n) \
  (const ShaderVariantBlobAsset*)renderer_embedded_blob(embed_##n(), embed_##n##_size(), "ShaderVariantBlobAsset")
  // The order must follow the PARTICLE_VARIANT values, since the caller's number is the index. The
  // seven compute programs come first because particle_system_make_programs uses one loop index
  // for the variant, the name and the slot in s->programs. Being a static local, the table is
  // filled once, on the first call.
  static const ShaderVariantBlobAsset* const k_table[PARTICLE_VARIANT_COUNT] = {
      PARTICLE_VARIANT(particle_emitter_init),
      PARTICLE_VARIANT(particle_emit),
      PARTICLE_VARIANT(particle_kickoff),
      PARTICLE_VARIANT(particle_cull),
      PARTICLE_VARIANT(particle_finish),
      PARTICLE_VARIANT(particle_spawn_kickoff),
      PARTICLE_VARIANT(particle_emit_records),
      PARTICLE_VARIANT(particle_default_cs),
      PARTICLE_VARIANT(particle_default),
      PARTICLE_VARIANT(particle_default_multiview),
      PARTICLE_VARIANT(particle_default_fog),
      PARTICLE_VARIANT(particle_default_fog_multiview),
      PARTICLE_VARIANT(particle_default_fog_clouds),
      PARTICLE_VARIANT(particle_default_fog_clouds_multiview),
  };
#undef PARTICLE_VARIANT
  // A number past the table gives null, which particle_compute_desc_from_variant turns into a
  // failure.
  return which < PARTICLE_VARIANT_COUNT ? k_table[which] : nullptr;
}

// Copies a cooked binding list into a description's list; false when it holds more than fit.
template <typename List>
static b32 copy_bindings(const BlobPtr* p, const char* type, List* out) {
  using Item = std::remove_reference_t<decltype(out->items[0])>;
  u32 n = 0;
  const Item* items = blob_array<Item>(p, type, &n);
  // Checked before anything is written, so an oversized list leaves the destination's count and
  // items as they were.
  if (n > sizeof out->items / sizeof out->items[0]) return 0;
  out->count = n;
  memcpy(out->items, items, n * sizeof out->items[0]);
  return 1;
}

// Builds the description in place, resetting it first so that no earlier content survives. It
// returns 0 when there is no variant, no compute stage or a binding list that does not fit; the
// name is set even then.
b32 particle_compute_desc_from_variant(const ShaderVariantBlobAsset* v, const char* name, GpuComputePipelineDesc* d) {
  *d = GpuComputePipelineDesc{};
  d->name = name;
  u32 n = 0;
  if (!v || !v->has_cs) return 0;
  // The code is not copied here: the description points at the variant's bytes, so the blob must
  // stay loaded for as long as the description is used.
  d->cs_code = blob_array<u8>(&v->cs_bytecode, "u8", &n);
  d->cs_code_len = n;
  if (!copy_bindings(&v->uniform_blocks, "GpuUniformBlockDesc", &d->uniform_blocks) ||
      !copy_bindings(&v->srv_buffers, "GpuStructuredBufferDesc", &d->srv_buffers) ||
      !copy_bindings(&v->uav_buffers, "GpuStructuredBufferDesc", &d->uav_buffers) ||
      !copy_bindings(&v->texture_bindings, "GpuTextureBindingDesc", &d->texture_bindings) ||
      !copy_bindings(&v->sampler_bindings, "GpuSamplerBindingDesc", &d->sampler_bindings))
    return 0;
  d->push_constants_size = v->push_constants_size;
  d->push_constants_stage = v->push_constants_stage;
  d->push_constants_binding = v->push_constants_binding;
  // A group size of zero in the variant counts as 1, so the sizes are never zero.
  d->thread_group_x = v->thread_group_x ? v->thread_group_x : 1;
  d->thread_group_y = v->thread_group_y ? v->thread_group_y : 1;
  d->thread_group_z = v->thread_group_z ? v->thread_group_z : 1;
  d->has_srv_heap = v->has_srv_heap;
  return 1;
}

// ---- the system's programs ----

// The simulation program's description reads its bindings, group size and the particles' stride
// (its first read-write buffer's) from the embedded variant.
const GpuComputePipelineDesc* particle_default_sim_desc() {
  static GpuComputePipelineDesc d;
  static b32 built = 0;
  if (!built) {
    particle_compute_desc_from_variant(particle_shader_variant(PARTICLE_VARIANT_DEFAULT_CS), "default_cs", &d);
    built = 1;
  }
  return &d;
}

// Program i is built from variant i, which is why the passes below can index s->programs with
// PARTICLE_VARIANT_EMIT and its siblings.
void particle_system_make_programs(ParticleSystem* s) {
  static const char* const k_names[PARTICLE_PROGRAM_COUNT] = {
      "particle_emitter_init", "particle_emit",          "particle_kickoff",     "particle_cull",
      "particle_finish",       "particle_spawn_kickoff", "particle_emit_records"};
  for (u32 i = 0; i < PARTICLE_PROGRAM_COUNT; i++) {
    GpuComputePipelineDesc d;
    particle_compute_desc_from_variant(particle_shader_variant(i), k_names[i], &d);
    // With a renderer the pipelines compile in the background, so a pass has to see status 1
    // before it uses one; without a renderer they are made synchronously.
    d.compile_async = s->has_renderer;
    s->programs[i] = gpu_make_compute_pipeline(&d);
  }
}

// The cache compares only the hash of the name: a second description under a name already cached
// gets the first one's pipeline, whatever its code, so different programs need different names.
// The pipeline returned may still be compiling; particle_programs_ready tells when it can run.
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

// True once all the shared programs and this simulation pipeline have status 1. One missing
// program is enough to say no, because a material's passes feed each other and cannot run in part.
b32 particle_programs_ready(const ParticleSystem* s, GpuComputePipeline sim) {
  for (u32 i = 0; i < PARTICLE_PROGRAM_COUNT; i++)
    if (gpu_compute_pipeline_status(s->programs[i]) != 1) return 0;
  return gpu_compute_pipeline_status(sim) == 1;
}

// The position in each array is the binding slot, so a caller's order must match what its program
// declares. The counts are not checked against the arrays in GpuComputeBindings.
static void bind(const GpuBuffer* reads, u32 read_count, const GpuBuffer* writes, u32 write_count) {
  GpuComputeBindings b = {};
  b.srv_buffer_count = read_count;
  memcpy(b.srv_buffers, reads, sizeof(GpuBuffer) * read_count);
  b.uav_buffer_count = write_count;
  memcpy(b.uav_buffers, writes, sizeof(GpuBuffer) * write_count);
  gpu_apply_compute_bindings(&b);
}

// Sets up a pass but does not dispatch it, because some callers know their group count and others
// take it from a GPU buffer. The uniforms go to slot 0.
static void run(GpuComputePipeline program, const void* uniforms, u32 uniform_size, const GpuBuffer* reads,
                u32 read_count, const GpuBuffer* writes, u32 write_count) {
  gpu_apply_compute_pipeline(program);
  bind(reads, read_count, writes, write_count);
  gpu_apply_compute_uniforms(0, uniforms, uniform_size);
}

// Sizes the pass as a grid: x covers the longest run of 64-thread groups an emitter needs, y has
// one row per pending emitter. A largest capacity of 1000 gives (1000 + 63) / 64 = 16 groups, or
// 1024 threads. Starting from PARTICLE_COUNTERS_PER_EMITTER keeps x wide enough for the counters
// of a very small emitter.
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
  GpuComputePipeline program = s->programs[PARTICLE_VARIANT_EMITTER_INIT];
  // While the program is not ready the pending list is left alone, so a later call picks up the
  // same emitters.
  if (m->pending_init.count == 0 || gpu_compute_pipeline_status(program) != 1) return;
  u32 n = m->pending_init.count;
  u32 groups[3];
  // Must come before the pending list is cleared below, since its count becomes the number of
  // rows.
  particle_emitter_init_groups(s, m, groups);
  u32 bytes = n * (u32)sizeof(ParticleEmitterInit);
  ScratchScope sc = {};
  scratch_begin(&sc, nullptr, bytes + 64, bytes + 64);
  ParticleEmitterInit* all = arena_push_array<ParticleEmitterInit>(sc.arena, n);
  for (u32 i = 0; i < n; i++) {
    u32 slot = m->pending_init.items[i];
    ParticleEmitter* e = handle_array_get(&s->emitters, m->emitters.items[slot]);
    // An emitter that is gone still gets a record, with capacity 0, so that records and rows stay
    // matched. Its counters start at word PARTICLE_COUNTERS_PER_EMITTER * slot + 1: slot 0 begins
    // at word 1, leaving word 0 outside the per-emitter ranges.
    all[i] = ParticleEmitterInit{e ? e->pool_offset : 0, e ? e->capacity : 0, PARTICLE_COUNTERS_PER_EMITTER * slot + 1, 0};
  }
  gpu_update_buffer(m->init_records, all, bytes);
  scratch_end(&sc);
  // Cleared so that the next call does not run the pass again over emitters already in use,
  // rewriting their dead list and counters.
  m->pending_init.count = 0;

  const u32 uniforms[4] = {n, 0, 0, 0};
  const GpuBuffer reads[1] = {m->init_records}, writes[2] = {m->dead, m->counters};
  run(program, uniforms, sizeof uniforms, reads, 1, writes, 2);
  gpu_dispatch(groups[0], groups[1], groups[2]);
  m->last_init_groups[0] = groups[0];
  m->last_init_groups[1] = groups[1];
  m->last_init_groups[2] = groups[2];
}


// Laid out for the shader's constant block: each three-float vector is followed by a scalar that
// fills its 16-byte row, so fields cannot be reordered here alone. The sizes add up as 64 + 16 +
// 16 + 96 + 16 + 16 = 224.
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
  // Pads the block to whole 16-byte rows: 96 + 4 + 4 + 8 = 112.
  u32 zero[2];
};
static_assert(sizeof(CullUniforms) == 112, "the cull block is 112 bytes");

// Records one update of a material. The CPU knows only how many particles it spawns itself; the
// simulate and cull passes take their group counts from dispatch_args, which the kickoff writes on
// the GPU. The planes are read even without a camera, so the pointer must be valid.
void particle_material_simulate(ParticleSystem* s, ParticleMaterial* m, const ParticleUpdateDesc* desc,
                                const Frustum* planes) {
  if (m->emitter_count == 0) return;
  // Comes before every pass, as the emit, kickoff and simulate passes read the parameters from the
  // GPU copy.
  gpu_staged_buffer_flush(&m->params);
  // The two alive lists swap roles each update. With ping_pong at 0, new particles join alive[0],
  // the simulation writes alive[1], and the flip makes alive[1] the current list of the next
  // update.
  u32 cur = m->ping_pong & 1u;
  GpuBuffer current = m->alive[cur], next = m->alive[cur ^ 1u];
  GpuBuffer params = m->params.gpu, shared = s->material_buffer.gpu;

  if (m->spawned_this_frame > 0) {
    // The count is the uniform's; the commands stand in for the unread GPU count.
    const u32 uniforms[4] = {m->spawned_this_frame, cur, 0, 0};
    const GpuBuffer reads[5] = {m->emit_commands, params, m->burst_origins, shared, m->emit_commands};
    const GpuBuffer writes[4] = {m->particles, current, m->dead, m->counters};
    run(s->programs[PARTICLE_VARIANT_EMIT], uniforms, sizeof uniforms, reads, 5, writes, 4);
    // Rounds up to whole groups of 64: 100 spawned particles need (100 + 63) / 64 = 2 groups.
    gpu_dispatch((m->spawned_this_frame + 63) / 64, 1, 1);
  }
  // Belongs between the emission above and the kickoff: it adds to the same current list, which
  // the kickoff is about to read.
  particle_spawn_links_emit(s, m);
  {
    const u32 uniforms[4] = {m->emitters.count, cur, 0, 0};
    const GpuBuffer reads[2] = {params, current};
    const GpuBuffer writes[3] = {m->counters, m->merged_alive, m->dispatch_args};
    run(s->programs[PARTICLE_VARIANT_KICKOFF], uniforms, sizeof uniforms, reads, 2, writes, 3);
    gpu_dispatch(1, 1, 1);
  }
  {
    const GpuBuffer b[2] = {m->dispatch_args, m->merged_alive};
    const u32 to[2] = {GPU_STATE_INDIRECT, GPU_STATE_SHADER_READ};
    // The kickoff has just written both buffers; they must leave storage use before the arguments
    // size a dispatch and the merged list is read.
    gpu_buffer_barriers(b, to, 2);
  }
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
    // Flipped only after the spawn links have emitted into the current list. The passes below do
    // not use the alive lists, so they are unaffected.
    m->ping_pong ^= 1u;
  }
  gpu_buffer_barrier(m->particles, GPU_STATE_SHADER_READ);
  {
    CullUniforms u = {};
    memcpy(u.planes, planes->planes, sizeof u.planes);
    // Without a camera the flag is 0, telling the program not to rely on the planes.
    u.enabled = desc->camera ? 1u : 0u;
    // One cull program serves all materials, whose particles can differ in size, so the stride has
    // to come with the uniforms.
    u.stride_words = m->stride_words;
    const GpuBuffer reads[3] = {m->merged_alive, m->dispatch_args, m->particles};
    const GpuBuffer writes[2] = {m->counters, m->visible};
    run(s->programs[PARTICLE_VARIANT_CULL], &u, sizeof u, reads, 3, writes, 2);
    gpu_dispatch_indirect(m->dispatch_args, 0);
  }
  {
    const GpuBuffer b[2] = {m->counters, m->draw_indirect};
    const u32 to[2] = {GPU_STATE_SHADER_READ, GPU_STATE_STORAGE};
    // The arguments were left in indirect use by the previous update and have to return to storage
    // use before the finish pass writes them.
    gpu_buffer_barriers(b, to, 2);
  }
  {
    const u32 uniforms[4] = {m->indices_per_particle, 0, 0, 0};
    const GpuBuffer reads[1] = {m->counters}, writes[1] = {m->draw_indirect};
    run(s->programs[PARTICLE_VARIANT_FINISH], uniforms, sizeof uniforms, reads, 1, writes, 1);
    gpu_dispatch(1, 1, 1);
  }
  {
    const GpuBuffer b[3] = {m->draw_indirect, m->visible, m->particles};
    const u32 to[3] = {GPU_STATE_INDIRECT, GPU_STATE_SHADER_READ, GPU_STATE_SHADER_READ};
    // Leaves the buffers as particle_system_draw needs them: the arguments for the indirect draw,
    // the visible indices and particles for reading in the shaders.
    gpu_buffer_barriers(b, to, 3);
  }
  // Last, because it reads this update's merged list, dispatch arguments and simulated particles
  // to work out what the children spawn.
  particle_spawn_links_record(s, m);
  m->simulated_updates++;
}

// ---- spawn links ----

void particle_spawn_links_record(ParticleSystem* s, const ParticleMaterial* parent) {
  for (u32 i = 0; i < s->link_count; i++) {
    ParticleSpawnLink* l = &s->links[i];
    if (l->parent != parent->handle) continue;
    const ParticleEmitter* child = handle_array_get(&s->emitters, l->child);
    // A link whose child emitter no longer exists is passed over, and its parent_ran stays as it
    // was.
    if (!child) continue;
    {
      const u32 uniforms[4] = {};
      const GpuBuffer reads[1] = {parent->dispatch_args}, writes[2] = {l->counts, l->args};
      // The number of parent particles is known only on the GPU, so this small pass derives the
      // link's own dispatch arguments from the parent's.
      run(s->programs[PARTICLE_VARIANT_SPAWN_KICKOFF], uniforms, sizeof uniforms, reads, 1, writes, 2);
      gpu_dispatch(1, 1, 1);
    }
    gpu_buffer_barrier(l->args, GPU_STATE_INDIRECT);
    {
      // The child's slot and colour are taken now, so a colour changed later affects only records
      // written after it.
      const u32 uniforms[4] = {l->per_particle, child->slot, l->room, particle_pack_color(child->desc.color)};
      const GpuBuffer reads[3] = {parent->merged_alive, l->args, parent->particles};
      const GpuBuffer writes[3] = {l->counts, l->commands, l->origins};
      run(s->programs[PARTICLE_VARIANT_EMIT_RECORDS], uniforms, sizeof uniforms, reads, 3, writes, 3);
      gpu_dispatch_indirect(l->args, 0);
    }
    // Tells particle_spawn_links_emit that commands are waiting. They are consumed at the child's
    // next update, which is in the same frame only if the child is simulated after its parent.
    l->parent_ran = 1;
  }
}

void particle_spawn_links_emit(ParticleSystem* s, ParticleMaterial* child) {
  for (u32 i = 0; i < s->link_count; i++) {
    ParticleSpawnLink* l = &s->links[i];
    const ParticleEmitter* e = handle_array_get(&s->emitters, l->child);
    if (!e || e->material != child->handle || !l->parent_ran) continue;
    // Taken down at once so that the same commands are not emitted again if the child updates
    // before the parent has run once more.
    l->parent_ran = 0;
    // Whole bursts only: the records drop a burst that would pass the last multiple of its size.
    const u32 room = l->room / l->per_particle * l->per_particle;
    // The third word is 1 here and 0 for CPU spawns: it makes the program take the count from
    // l->counts, bound as the fifth buffer, with room as the upper bound. With a room of 1000 and
    // 24 per particle, the bound is 41 * 24 = 984.
    const u32 uniforms[4] = {room, child->ping_pong & 1u, 1, 0};
    const GpuBuffer reads[5] = {l->commands, child->params.gpu, l->origins, s->material_buffer.gpu, l->counts};
    const GpuBuffer writes[4] = {child->particles, child->alive[child->ping_pong & 1u], child->dead, child->counters};
    run(s->programs[PARTICLE_VARIANT_EMIT], uniforms, sizeof uniforms, reads, 5, writes, 4);
    // Sized for the bound, not the real count, which the CPU does not have: 984 gives 16 groups.
    gpu_dispatch((room + 63) / 64, 1, 1);
  }
}

// GPU particles: the particle system, its materials (a pool of particles, its GPU lists and a
// slice of named properties in the shared particle material buffer), emitters (a fixed range of
// one material's pool plus the parameters its particles are born with), bursts and the frame
// update. Creation, property writes, bursts and the update run on the main thread.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/gpu/gpu_memory.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/camera.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_settings.h"
#include "lib/handle.h"
#include "lib/memory.h"
#include "lib/random.h"
#include "lib/string_builder.h"

struct RendererState;
struct RendererPhaseContext;

#define PARTICLE_PARAMS_WORDS 44u
#define PARTICLE_COUNTERS_PER_EMITTER 9u
#define PARTICLE_MAX_ORIGINS 32767u
#define PARTICLE_MAX_COLOR_STOPS 8u
#define PARTICLE_MAX_PROPERTIES 64u
#define PARTICLE_INDICES_PER_PARTICLE 6u
#define PARTICLE_PROGRAM_COUNT 7u

struct ParticleSystemInitDesc {
  u64 render_target;  // GpuRenderTarget handle; used when no renderer is given
  u32 sample_count;
  u32 particles_per_material;
  u32 max_emitters;
  u32 max_materials;
  u32 max_emitters_per_material;
  u32 material_data_reserve_u32;
  RendererState* renderer;
  u8 render_lists;
  const char* name;
};

struct ParticleColorStop {
  ColorF32 color;
  f32 time;
};

struct ParticleEmitterDesc {
  u32 max_particles;
  f32 rate;
  f32 life;
  f32 life_random;
  f32 size[2];
  f32 size_max[2];
  b32 size_linked;
  f32 velocity[3];
  f32 gravity[3];
  f32 drag;
  f32 velocity_random[3];
  u32 shape;
  f32 shape_radius;
  f32 shape_param;
  f32 shape_size[3];
  f32 speed;
  f32 speed_random;
  f32 rotation[4];  // x, y, z, w; all zero means identity
  b32 shape_flag;
  ColorF32 color;
  ParticleColorStop color_over_life[PARTICLE_MAX_COLOR_STOPS];
  u32 color_over_life_count;
  GpuTexture texture;
  ColorF32 tint;  // all zero means white
  f32 emissive;
  f32 velocity_stretch;
  f32 soft_fade;
  b32 collide;
  f32 restitution;
  f32 friction;
  u64 material;  // 0 makes a material of the emitter's own
  f32 sim_param;
  f32 sim_vector[4];
  f32 sim_limit;
  f32 max_life;  // 0: life × (1 + life_random / 2)
};

struct ParticleEmitter {
  u32 pool_offset;
  u32 counter_base;
  u32 slot;
  u32 capacity;
  u64 material;
  u32 owns_material;
  ParticleEmitterDesc desc;
  f32 position[3];
  f32 spawn_accumulator;
  u32 first_burst;  // 1-based index in the frame-burst list, 0 = none
  u32 last_burst;
};

// The GPU record of one emitter (176 bytes).
struct ParticleEmitterParams {
  u32 pool_offset;
  u32 pool_offset_again;
  u32 counter_base;
  u32 spawn_count;
  f32 position[3];
  f32 life;
  f32 velocity[3];
  f32 life_random;
  f32 velocity_random[3];
  f32 random;
  f32 shape_size[3];
  f32 shape_radius;
  f32 rotation[4];
  f32 shape_param;
  f32 speed;
  u32 shape;
  u32 shape_flag;
  u32 color;
  u32 material_base;
  u32 stride_words;
  u32 capacity;
  f32 speed_random;
  f32 one;
  f32 sim_param;
  f32 sim_limit;
  u32 zero[4];
  f32 sim_vector[4];
};
static_assert(sizeof(ParticleEmitterParams) == PARTICLE_PARAMS_WORDS * 4, "emitter params are 176 bytes");

struct ParticleBurstDesc {
  u32 count;
  f32 position[3];
  f32 rotation[4];
  f32 scale;
  ColorF32 color;
  f32 delay;
  f32 extra[4];
  f32 multipliers[4];  // speed, size, life, brightness
};

struct ParticleUpdateDesc {
  f32 dt;
  const Camera* camera;
};

struct ParticleEmitCommand {
  u32 slot;
  u32 index;  // low 16 bits: k; high 16 bits: burst origin + 1, 0 for a rate spawn
};
static_assert(sizeof(ParticleEmitCommand) == 8, "an emit command is 8 bytes");

struct ParticleBurstOrigin {
  f32 position[3];
  f32 size_mul;
  f32 rotation[4];
  u32 count;
  u32 color;
  f32 speed_mul;
  f32 brightness_mul;
  f32 extra[4];
  f32 life_mul;
  u32 zero[3];
};
static_assert(sizeof(ParticleBurstOrigin) == 80, "a burst origin is 80 bytes");

struct ParticleEmitterInit {
  u32 pool_offset;
  u32 capacity;
  u32 counter_base;
  u32 zero;
};

struct ParticleMaterialDesc {
  const GpuComputePipelineDesc* sim;
  const GpuPipelineDesc* render;
  const GpuPipelineDesc* render_fog;
  const GpuPipelineDesc* render_fog_clouds;
  u32 stride_words;
  u32 data_size_words;
  u32 property_count;
  MaterialPropertyDesc properties[PARTICLE_MAX_PROPERTIES];
  u32 texture_count;
  MaterialTextureDesc textures[PARTICLE_MAX_PROPERTIES];
  u32 pool_size;
};

// A list grown by doubling from the material's arena (from 8 entries), with an optional ceiling.
template <typename T>
struct ParticleList {
  T* items;
  u32 count;
  u32 capacity;
  u32 ceiling;  // 0 = none
};

struct ParticleRange {
  u32 offset;
  u32 count;
};

struct ParticleRenderVariant {
  GpuPipeline pipeline;
  i32 scene_params_slot;
  i32 lighting_slot;
};

struct ParticleProperty {
  u32 name_hash;
  u32 type;
  u32 offset;       // words into the material's slice
  u32 array_count;  // 1 for a single value
  GpuTexture texture;
};

struct ParticleMaterial {
  u32 base_word;
  u32 range_token;
  u32 data_size;
  GpuComputePipeline sim;
  u32 pool_size;
  u32 cursor;
  u32 ping_pong;
  u32 stride_words;
  GpuBuffer particles, alive[2], dead, counters, init_records, visible, merged_alive, dispatch_args, draw_indirect,
      emit_commands, burst_origins;
  u32 origin_capacity;
  u32 indices_per_particle;
  GpuStagedBuffer params;
  ParticleList<u64> emitters;  // by slot, 0 for an empty slot
  ParticleList<ParticleRange> free_ranges;
  ParticleList<ParticleRange> deferred_releases;
  ParticleList<u32> free_slots;
  ParticleList<u32> pending_init;
  Arena* arena;
  u32 emitter_count;  // live emitters
  u32 spawned_this_frame;
  f32 keep_alive_seconds;
  u32 keep_alive_frames;
  ParticleRenderVariant variants[3];
  u32 property_count;
  ParticleProperty properties[PARTICLE_MAX_PROPERTIES];
  u32 texture_count;
  MaterialTextureDesc textures[PARTICLE_MAX_PROPERTIES];
  u64 handle;
  u32 created_index;
  u64 source_asset;       // the ParticleMaterialBlobAsset it was made from, 0 for none
  b32 released;           // its asset was unloaded: never simulated or drawn again
  u64 simulated_updates;  // updates that simulated the material (a tool and test counter)
  u32 last_init_groups[3];  // the groups of the last emitter initialisation (a tool and test record)
};

struct ParticlePendingBurst {
  u64 emitter;
  ParticleBurstDesc desc;
  f32 delay;
};

struct ParticleFrameBurst {
  u64 emitter;
  ParticleBurstDesc desc;
  u32 next;  // 1-based, 0 = last of its emitter
};

struct ParticleSimCacheEntry {
  u32 hash;
  GpuComputePipeline pipeline;
};

// A shared render pipeline: the description it was built from is retained (its name copied) so
// that a sample-count change can build it again; `pending` holds the rebuilt pipeline between the
// prepare and the commit (or cancel) of such a change.
struct ParticleRenderCacheEntry {
  u32 hash;
  GpuPipeline pipeline;
  GpuPipelineDesc* desc;
  GpuPipeline pending;
};

// A spawn link: every particle of the parent material that dies bursts `per_particle` particles
// of the child emitter where it died. The bursts are written on the GPU after the parent's
// simulation into the link's own buffers, which the child's emit pass reads in the same frame.
struct ParticleSpawnLink {
  u64 parent;  // material
  u64 child;   // emitter
  u32 per_particle;
  u32 room;  // emit commands and burst origins the link holds a frame: the child's max_particles
  GpuBuffer counts, args, commands, origins;
  b32 parent_ran;  // the parent was simulated this frame, so its records are fresh
};

struct ParticleSystem {
  Arena* arena;
  Allocator allocator;
  u64 render_target;
  RendererState* renderer;
  b32 has_renderer;
  u8 render_lists;
  String64Bytes name;
  GpuTexture white, depth_zero;
  // init, emit, kickoff, cull, finish, spawn kickoff, emit records
  GpuComputePipeline programs[PARTICLE_PROGRAM_COUNT];
  u32 sample_count;
  u32 particles_per_material;
  u32 max_emitters_per_material;
  u32 max_materials;
  Arena* emitter_arena;
  Allocator emitter_allocator;
  HandleArray<ParticleEmitter> emitters;
  Arena* material_arena;
  Allocator material_allocator;
  HandleArray<ParticleMaterial> materials;
  Arena* sim_cache_arena;
  ParticleSimCacheEntry* sim_cache;
  u32 sim_cache_count;
  ParticleRenderCacheEntry* render_cache;  // 3 × max_materials
  u32 render_cache_count;
  Arena* render_desc_arena;
  Arena* buffer_arena;
  Allocator buffer_allocator;
  GpuStagedBuffer material_buffer;
  Arena* pending_arena;
  ParticlePendingBurst* pending;
  u32 pending_count, pending_capacity;
  Arena* frame_arena;
  ParticleFrameBurst* frame;
  u32 frame_count, frame_capacity;
  Rng rng;
  f32 spawn_scale;
  u32 feature_id;
  Arena* links_arena;
  ParticleSpawnLink* links;  // max_materials of them
  u32 link_count;
  u64* dispatch_order;
  u32 dispatch_order_count;
  b32 dispatch_order_dirty;
  f32 collision_params[4];
  f32 collision_words[3];
  u32 collision_mode;
  u32 materials_created;
};

ParticleSystem* particle_system_create(const ParticleSystemInitDesc* desc);
// Releases the system's GPU buffers, textures and arenas at shutdown, so that the GPU layer's
// leak check stays quiet; no handle of the system is valid afterwards.
void particle_system_destroy(ParticleSystem* s);
u64 particle_emitter_create(ParticleSystem* s, const ParticleEmitterDesc* desc);
f32 particle_system_quality_scale(const ParticleSystem* s);
void particle_emitter_write_params(ParticleSystem* s, ParticleEmitter* e);
// The same for an emitter of material m, into the params' mapped words (the frame's accounting
// looks both up once for all of the material's emitters).
void particle_emitter_write_params_into(ParticleSystem* s, ParticleEmitter* e, ParticleMaterial* m, u32* words);

// Materials and their named properties. A writer writes at most its property's words; a name
// the material lacks changes nothing.
const ParticleMaterialDesc* particle_material_default_desc();
const ParticleMaterialDesc* particle_emitter_default_material_desc();
u64 particle_material_create(ParticleSystem* s, const ParticleMaterialDesc* desc);
ParticleMaterial* particle_material_get(ParticleSystem* s, u64 material);
b32 particle_material_ready(const ParticleSystem* s, const ParticleMaterial* m);
void particle_material_set_float(ParticleSystem* s, u64 material, const char* name, f32 value);
void particle_material_set_uint(ParticleSystem* s, u64 material, const char* name, u32 value);
void particle_material_set_vec2(ParticleSystem* s, u64 material, const char* name, const f32 value[2]);
void particle_material_set_vec3(ParticleSystem* s, u64 material, const char* name, const f32 value[3]);
void particle_material_set_vec4(ParticleSystem* s, u64 material, const char* name, const f32 value[4]);
void particle_material_set_texture(ParticleSystem* s, u64 material, const char* name, GpuTexture texture);
void particle_material_set_array_word(ParticleSystem* s, u64 material, const char* name, u32 index, u32 word);
// The words of a property in the shared buffer's CPU copy, null when the material or name is unknown.
const u32* particle_material_property_words(ParticleSystem* s, u64 material, const char* name, u32* out_words);

// Drawing: the built-in sprite pipeline description, the cached pipeline of a description shaped
// for the renderer's transparent pass (none without a renderer), the draw of every active
// material, and the render feature that records it.
const GpuPipelineDesc* particle_default_render_desc();
// The built-in fog programs: "default_fog" (fog_clouds 0) and "default_fog_clouds" (1).
const GpuPipelineDesc* particle_default_fog_render_desc(b32 fog_clouds);
GpuPipeline particle_material_pipeline(ParticleSystem* s, const GpuPipelineDesc* desc);
// A fog description's working copy carrying the plain description's render state.
void particle_pipeline_desc_variant(GpuPipelineDesc* out, const GpuPipelineDesc* fog, const GpuPipelineDesc* plain);
// The uniform slots of "_SceneParams" and "_QnLighting" in a variant's description, -1 for none.
void particle_variant_bind_slots(ParticleRenderVariant* v, const GpuPipelineDesc* desc);
// The variant a draw uses under a fog mode (0 none, 1 fog, 2 fog with clouds): the fog variant
// when it has a pipeline, else the plain one.
const ParticleRenderVariant* particle_draw_variant(const ParticleMaterial* m, u32 fog_mode);
void particle_system_draw(ParticleSystem* s, const RendererPhaseContext* ctx);
u32 particle_system_add_feature(ParticleSystem* s, RendererState* r);

// Bursts and the frame update.
void particle_emitter_burst(ParticleSystem* s, u64 emitter, const ParticleBurstDesc* desc);
// Links `parent_material` to `child_emitter` (of another material): each parent particle that dies
// bursts `per_particle` child particles where it died. Returns the link's number from 1; 0 when
// refused (logged): an unknown handle, a child of the parent's own material, no particles, or the
// system's max_materials links already made.
u32 particle_spawn_link_add(ParticleSystem* s, u64 parent_material, u64 child_emitter, u32 per_particle);
// The links' passes: after a parent's simulation, its links' records; in a child's, the links'
// emit passes before its kickoff.
void particle_spawn_links_record(ParticleSystem* s, const ParticleMaterial* parent);
void particle_spawn_links_emit(ParticleSystem* s, ParticleMaterial* child);
void particle_emitter_burst_at(ParticleSystem* s, u64 emitter, u32 count, const f32 position[3], f32 delay);
void particle_burst_queue_frame(ParticleSystem* s, u64 emitter, const ParticleBurstDesc* desc);
void particle_frame_bursts_compact(ParticleSystem* s);
void particle_dispatch_order_rebuild(ParticleSystem* s);
void particle_system_update(ParticleSystem* s, const ParticleUpdateDesc* desc);
// Spawned this frame, or still within its keep-alive seconds or frames.
b32 particle_material_active(const ParticleMaterial* m);
// The embedded particle programs, cooked at build time by the material cooker's variant writer:
// the system's compute programs (in the order of ParticleSystem::programs), the built-in
// simulation program "default_cs" and the sprite programs with their multiview twins.
enum ParticleShaderVariant : u32 {
  PARTICLE_VARIANT_EMITTER_INIT = 0,
  PARTICLE_VARIANT_EMIT,
  PARTICLE_VARIANT_KICKOFF,
  PARTICLE_VARIANT_CULL,
  PARTICLE_VARIANT_FINISH,
  PARTICLE_VARIANT_SPAWN_KICKOFF,
  PARTICLE_VARIANT_EMIT_RECORDS,
  PARTICLE_VARIANT_DEFAULT_CS,
  PARTICLE_VARIANT_DEFAULT,
  PARTICLE_VARIANT_DEFAULT_MULTIVIEW,
  PARTICLE_VARIANT_DEFAULT_FOG,
  PARTICLE_VARIANT_DEFAULT_FOG_MULTIVIEW,
  PARTICLE_VARIANT_DEFAULT_FOG_CLOUDS,
  PARTICLE_VARIANT_DEFAULT_FOG_CLOUDS_MULTIVIEW,
  PARTICLE_VARIANT_COUNT
};
struct ShaderVariantBlobAsset;
const ShaderVariantBlobAsset* particle_shader_variant(u32 which);
// A compute pipeline description (named `name`) of a compute variant's code, bindings, push
// constants and group size; false when the variant has no compute program or too many bindings.
b32 particle_compute_desc_from_variant(const ShaderVariantBlobAsset* v, const char* name, GpuComputePipelineDesc* d);

// The simulation's GPU side: the system's programs, the built-in simulation program, and the
// passes the update records.
void particle_system_make_programs(ParticleSystem* s);
const GpuComputePipelineDesc* particle_default_sim_desc();
GpuComputePipeline particle_sim_pipeline(ParticleSystem* s, const GpuComputePipelineDesc* desc);
b32 particle_programs_ready(const ParticleSystem* s, GpuComputePipeline sim);
void particle_emitter_init_groups(const ParticleSystem* s, const ParticleMaterial* m, u32 out[3]);
void particle_emitter_init_dispatch(ParticleSystem* s, ParticleMaterial* m);
void particle_material_simulate(ParticleSystem* s, ParticleMaterial* m, const ParticleUpdateDesc* desc,
                                const Frustum* planes);

// RGBA8 with red in the lowest byte; each channel clamped to [0, 1], × 255 and truncated.
u32 particle_pack_color(ColorF32 c);
// The camera's rotation applied to +X and +Y.
void particle_camera_axes(const Camera* c, f32 right[3], f32 up[3]);
f32 particle_srgb_to_linear(f32 c);

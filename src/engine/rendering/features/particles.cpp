// The particle system: records, materials and their property slices, emitters and their pool
// ranges, and the per-emitter parameter records the simulation reads.
#include "engine/rendering/features/particles.h"

#include <math.h>
#include <string.h>

#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// ---- small helpers ------------------------------------------------------------------------------

u32 particle_pack_color(ColorF32 c) {
  f32 ch[4] = {c.r, c.g, c.b, c.a};
  u32 out = 0;
  for (u32 i = 0; i < 4; i++) {
    // The NaN test has to come first: every comparison with NaN is false, so it would otherwise
    // pass both clamps and reach the integer cast.
    f32 v = ch[i] != ch[i] ? 0.0f : ch[i] < 0.0f ? 0.0f : ch[i] > 1.0f ? 1.0f : ch[i];
    // Red lands in the lowest byte and alpha in the highest, and the fraction is cut off, not
    // rounded. Opaque red gives 0xFF0000FF, and a channel of 0.5 gives 127.
    out |= (u32)(v * 255.0f) << (8 * i);
  }
  return out;
}

// The sRGB decoding curve: linear near black, a power curve above it, so 0.5 becomes about 0.214.
// Values above 1 are not clamped.
f32 particle_srgb_to_linear(f32 c) {
  return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

// A ceiling of 0 means the list may grow without limit. The ceiling is consulted only when the
// list grows, not for the first 8 entries.
template <typename T>
static void list_init(ParticleList<T>* l, Arena* arena, u32 ceiling) {
  l->items = arena_push_array<T>(arena, 8);
  l->count = 0;
  l->capacity = 8;
  l->ceiling = ceiling;
}

// Growing moves the entries to a new block, so a pointer into `items` does not survive a push. The
// old block stays in the arena until the arena is destroyed. The entries move by memcpy, so T must
// be trivially copyable.
template <typename T>
static void list_push(ParticleList<T>* l, Arena* arena, const T& v) {
  if (l->count == l->capacity) {
    u32 next = l->capacity * 2;
    // With a ceiling of 12 the capacity goes from 8 to 12 instead of 16. Once the list is full at
    // its ceiling, `next` no longer exceeds the count and the assert below fires.
    if (l->ceiling && next > l->ceiling) next = l->ceiling;
    QN_ASSERT_MSG(next > l->count, "particle list full (ceiling %)", l->ceiling);
    T* items = arena_push_array<T>(arena, next);
    memcpy(items, l->items, sizeof(T) * l->count);
    l->items = items;
    l->capacity = next;
  }
  l->items[l->count++] = v;
}

static Arena* named_arena(u64 reserve, const char* name) {
  Arena* a = ARENA_CREATE(reserve, 0);
  arena_set_name(a, name);
  return a;
}

// Creates a storage buffer, with readback allowed when the usage is exactly GPU write. Without
// `zeroed` no initial data is given, so the contents must be written before they are read.
static GpuBuffer storage_buffer(u32 size, u32 stride, u32 usage, const char* label, b32 zeroed) {
  GpuBufferDesc d = {};
  d.kind = GPU_BUFFER_STORAGE;
  d.usage = usage;
  d.size = size;
  d.stride = stride;
  d.label = label;
  d.allow_readback = usage == GPU_BUFFER_USAGE_GPU_WRITE;
  ScratchScope sc = {};
  if (zeroed) {
    scratch_begin(&sc, nullptr, size + 64, size + 64);
    d.data = arena_push(sc.arena, size, 16, 1);
  }
  GpuBuffer b = gpu_make_buffer(&d);
  // d.data points into the scratch arena, so the scope closes only after the buffer has been made.
  if (zeroed) scratch_end(&sc);
  return b;
}

// ---- the system -------------------------------------------------------------------------------

ParticleSystem* particle_system_create(const ParticleSystemInitDesc* desc) {
  // A null description means all defaults; below, each size or count left at 0 is replaced by its
  // default.
  ParticleSystemInitDesc d = desc ? *desc : ParticleSystemInitDesc{};
  Arena* arena = named_arena(QN_KB(64), "particle: system struct");
  ParticleSystem* s = arena_push_array<ParticleSystem>(arena, 1);
  s->arena = arena;
  arena_allocator(&s->allocator, arena);
  s->render_target = d.render_target;
  s->renderer = d.renderer;
  s->has_renderer = d.renderer != nullptr;
  s->render_lists = d.render_lists;
  string64_from_cstr(&s->name, d.name ? d.name : "particles");
  // The seed is fixed, so the same sequence of calls draws the same random numbers in each run.
  rng_init(&s->rng, 12345);
  s->spawn_scale = 1.0f;

  // With a renderer the pipelines match its passes from the start: a renderer made with several
  // samples gives no sample-count change for the feature to follow.
  s->sample_count = d.sample_count ? d.sample_count : d.renderer && renderer_active_sample_count(d.renderer) ? renderer_active_sample_count(d.renderer) : 1;
  s->particles_per_material = d.particles_per_material ? d.particles_per_material : 8192;
  u32 max_emitters = d.max_emitters ? d.max_emitters : 64;
  s->max_materials = d.max_materials ? d.max_materials : 72;
  s->max_emitters_per_material = d.max_emitters_per_material ? d.max_emitters_per_material : 64;
  QN_ASSERT_MSG(s->max_emitters_per_material <= 65535, "max_emitters_per_material exceeds the dispatch group limit");
  u32 reserve = d.material_data_reserve_u32 ? d.material_data_reserve_u32 : 2097152u;
  // The ceiling is kept from falling below the buffer's initial count of 131072 words: a request
  // for 1000 words becomes 131072.
  if (reserve < 131072u) reserve = 131072u;

  s->emitter_arena = named_arena(QN_MB(64), "particle: emitters");
  arena_allocator(&s->emitter_allocator, s->emitter_arena);
  handle_array_init(&s->emitters, &s->emitter_allocator, max_emitters, max_emitters);
  s->material_arena = named_arena(QN_MB(64), "particle: materials");
  arena_allocator(&s->material_allocator, s->material_arena);
  handle_array_init(&s->materials, &s->material_allocator, s->max_materials, s->max_materials);

  s->sim_cache_arena = named_arena(QN_MB(1), "particle: sim pipeline cache");
  s->sim_cache = arena_push_array<ParticleSimCacheEntry>(s->sim_cache_arena, s->max_materials);
  // Three entries per material: the plain render program and its two fog variants.
  s->render_cache = arena_push_array<ParticleRenderCacheEntry>(s->sim_cache_arena, 3 * s->max_materials);
  s->render_desc_arena = named_arena(QN_MB(4), "particle: render pipeline descs");

  s->buffer_arena = named_arena(QN_MB(16), "particle: material_buffer bookkeeping");
  arena_allocator(&s->buffer_allocator, s->buffer_arena);
  GpuStagedBufferDesc sd = {};
  sd.kind = GPU_BUFFER_STORAGE;
  sd.element_size = 4;
  sd.initial_count = 131072u;
  sd.ceiling_count = reserve;
  sd.label = "particle materials";
  sd.range_allocator = &s->buffer_allocator;
  sd.config_key = "ParticleSystemInitDesc.material_data_reserve_u32";
  gpu_staged_buffer_create(&s->material_buffer, &sd);

  s->pending_arena = named_arena(QN_GB(1), "particle: pending bursts");
  s->pending_capacity = 64;
  s->pending = arena_push_array<ParticlePendingBurst>(s->pending_arena, s->pending_capacity);
  s->frame_arena = named_arena(QN_GB(1), "particle: frame bursts");
  s->frame_capacity = 256;
  s->frame = arena_push_array<ParticleFrameBurst>(s->frame_arena, s->frame_capacity);
  s->links_arena = named_arena(QN_MB(1), "particle: spawn links");
  s->dispatch_order = arena_push_array<u64>(s->links_arena, s->max_materials);
  // The array has a fixed size of max_materials and never grows, which is why
  // particle_spawn_link_add refuses a link beyond that number.
  s->links = arena_push_array<ParticleSpawnLink>(s->links_arena, s->max_materials);
  s->dispatch_order_dirty = 1;

  u32 white = 0xFFFFFFFFu;
  s->white = gpu_make_texture_from_pixels(1, 1, &white, GPU_TEXTURE_FORMAT_RGBA8);
  u16 zero = 0;
  s->depth_zero = gpu_make_texture_r16(1, 1, &zero);
  particle_system_make_programs(s);
  return s;
}

// Frees the material's own buffers and arena but leaves its entry in the table. Its pipelines are
// not touched, because they come from the system's caches, which the system's destruction empties
// once for all materials.
static void material_release(ParticleMaterial* m) {
  GpuBuffer* buffers[] = {&m->particles,     &m->alive[0],     &m->alive[1],   &m->dead,
                          &m->counters,      &m->init_records, &m->visible,    &m->merged_alive,
                          &m->dispatch_args, &m->draw_indirect, &m->emit_commands, &m->burst_origins};
  for (GpuBuffer* b : buffers) gpu_destroy_buffer(*b);
  gpu_staged_buffer_destroy(&m->params);
  arena_destroy(m->arena);
}

void particle_system_destroy(ParticleSystem* s) {
  if (!s) return;
  // This goes first, so that the unloader can no longer reach the system's materials once they
  // start to be released.
  particle_material_assets_forget(s);
  for (u32 i = 0; i < s->materials.count; i++) material_release(&s->materials.dense[i]);
  for (u32 i = 0; i < s->link_count; i++) {
    GpuBuffer* buffers[] = {&s->links[i].counts, &s->links[i].args, &s->links[i].commands, &s->links[i].origins};
    for (GpuBuffer* b : buffers) gpu_destroy_buffer(*b);
  }
  gpu_staged_buffer_destroy(&s->material_buffer);
  for (u32 i = 0; i < PARTICLE_PROGRAM_COUNT; i++) gpu_destroy_compute_pipeline(s->programs[i]);
  for (u32 i = 0; i < s->sim_cache_count; i++) gpu_destroy_compute_pipeline(s->sim_cache[i].pipeline);
  for (u32 i = 0; i < s->render_cache_count; i++) {
    gpu_destroy_pipeline(s->render_cache[i].pipeline);
    // A cache entry can hold a second pipeline besides the current one; a zero generation means
    // there is none.
    if (s->render_cache[i].pending.gen) gpu_destroy_pipeline(s->render_cache[i].pending);
  }
  gpu_destroy_texture(s->white);
  gpu_destroy_texture(s->depth_zero);
  Arena* arenas[] = {s->emitter_arena, s->material_arena, s->sim_cache_arena, s->buffer_arena,
                     s->pending_arena, s->frame_arena,    s->links_arena,     s->render_desc_arena};
  for (Arena* a : arenas) arena_destroy(a);
  // The system struct itself lives in this arena, so it must go last: `s` is invalid afterwards.
  arena_destroy(s->arena);
}

f32 particle_system_quality_scale(const ParticleSystem* s) { return s->spawn_scale; }

// ---- materials ----------------------------------------------------------------------------------

static void default_desc_fill(ParticleMaterialDesc* d) {
  struct Row {
    const char* name;
    u32 type;
    u16 offset;
    u32 array;
  };
  // Offsets count words and the rows follow one another without gaps. The color array takes 8
  // stops of 4 words, 17 to 48, so its times start at 49. The last row sits at 74, which gives the
  // data size of 75. A new row has to keep the offsets, the data size and the programs that read
  // them in step.
  static const Row rows[] = {
      {"tint", MAT_PROP_VEC4, 0, 0},           {"emissive", MAT_PROP_FLOAT, 4, 0},
      {"albedo", MAT_PROP_TEXTURE, 5, 0},      {"gravity", MAT_PROP_VEC3, 6, 0},
      {"drag", MAT_PROP_FLOAT, 9, 0},          {"size_range", MAT_PROP_VEC2, 10, 0},
      {"size_random", MAT_PROP_VEC2, 12, 0},   {"size_link", MAT_PROP_FLOAT, 14, 0},
      {"size_ease", MAT_PROP_FLOAT, 15, 0},    {"color_over_life_count", MAT_PROP_UINT, 16, 0},
      {"color_over_life", MAT_PROP_VEC4, 17, 8}, {"color_over_life_times", MAT_PROP_FLOAT, 49, 8},
      {"additive", MAT_PROP_FLOAT, 57, 0},     {"plane_right", MAT_PROP_VEC3, 58, 0},
      {"plane_up", MAT_PROP_VEC3, 61, 0},      {"velocity_align", MAT_PROP_FLOAT, 64, 0},
      {"spin", MAT_PROP_FLOAT, 65, 0},         {"spin_rand", MAT_PROP_FLOAT, 66, 0},
      {"angle_base", MAT_PROP_FLOAT, 67, 0},   {"angle_rand", MAT_PROP_FLOAT, 68, 0},
      {"z_offset", MAT_PROP_FLOAT, 69, 0},     {"velocity_stretch", MAT_PROP_FLOAT, 70, 0},
      {"soft_fade", MAT_PROP_FLOAT, 71, 0},    {"collide", MAT_PROP_UINT, 72, 0},
      {"restitution", MAT_PROP_FLOAT, 73, 0},  {"friction", MAT_PROP_FLOAT, 74, 0},
  };
  d->data_size_words = 75;
  // Zero leaves the particle stride to particle_material_create, which takes it from the
  // simulation program.
  d->stride_words = 0;
  d->property_count = sizeof rows / sizeof rows[0];
  for (u32 i = 0; i < d->property_count; i++) {
    MaterialPropertyDesc& p = d->properties[i];
    p.name = rows[i].name;
    p.type = rows[i].type;
    p.offset = rows[i].offset;
    p.array_count = rows[i].array;
  }
  d->texture_count = 1;
  d->textures[0].name = "albedo";
  d->sim = particle_default_sim_desc();
  d->render = particle_default_render_desc();
  d->render_fog = particle_default_fog_render_desc(0);
  d->render_fog_clouds = particle_default_fog_render_desc(1);
}

static ParticleMaterialDesc default_desc() {
  ParticleMaterialDesc d = {};
  default_desc_fill(&d);
  return d;
}

// Built on the first call and shared from then on, so the pointer stays valid. A caller that wants
// to change something copies it first, as particle_emitter_create does to set the pool size.
const ParticleMaterialDesc* particle_material_default_desc() {
  static const ParticleMaterialDesc d = default_desc();
  return &d;
}

// The emitters' variant; its render state (premultiplied blending, no culling, depth test
// without writes) belongs to the plain pipeline description the render programs bring.
const ParticleMaterialDesc* particle_emitter_default_material_desc() {
  static const ParticleMaterialDesc d = *particle_material_default_desc();
  return &d;
}

// The words of one element; callers multiply by the array count themselves. A texture takes one
// word, its index, through the default case.
static u32 property_words(u32 type) {
  switch (type) {
    case MAT_PROP_VEC2: return 2;
    case MAT_PROP_VEC3: case MAT_PROP_COLOR3: return 3;
    case MAT_PROP_VEC4: case MAT_PROP_COLOR4: return 4;
    case MAT_PROP_MAT4: return 16;
    default: return 1;
  }
}

ParticleMaterial* particle_material_get(ParticleSystem* s, u64 material) {
  return handle_array_get(&s->materials, material);
}

// The material is assembled in a local and copied into the table at the end. Its slice of the
// shared material buffer, its own GPU buffers and its lists are all set up before the handle
// exists.
u64 particle_material_create(ParticleSystem* s, const ParticleMaterialDesc* desc) {
  ParticleMaterial m = {};
  m.arena = named_arena(QN_KB(64), "particle: material");
  m.pool_size = desc->pool_size ? desc->pool_size : s->particles_per_material;
  m.keep_alive_frames = 2;
  // The stride comes from the description if given, otherwise from the first writable buffer the
  // simulation program declares, converted from bytes to words, otherwise it is 8. A declared
  // stride of 48 bytes gives 12 words.
  u32 declared = desc->sim && desc->sim->uav_buffers.count ? desc->sim->uav_buffers.items[0].element_stride / 4 : 8;
  m.stride_words = desc->stride_words ? desc->stride_words : declared;
  if (desc->sim) m.sim = particle_sim_pipeline(s, desc->sim);
  for (u32 i = 0; i < 3; i++) m.variants[i].scene_params_slot = m.variants[i].lighting_slot = -1;
  if (desc->render) {
    m.variants[0].pipeline = particle_material_pipeline(s, desc->render);
    particle_variant_bind_slots(&m.variants[0], desc->render);
  }
  // The fog variants draw with the plain variant's render state.
  if (s->has_renderer && desc->render && desc->render_fog && desc->render_fog_clouds) {
    // Both fog descriptions must be present, or neither variant is made. The pipeline is built
    // from a working copy that combines the fog program with the plain description, while the bind
    // slots are taken from the fog program's own description.
    const GpuPipelineDesc* fogs[2] = {desc->render_fog, desc->render_fog_clouds};
    for (u32 i = 0; i < 2; i++) {
      GpuPipelineDesc work;
      particle_pipeline_desc_variant(&work, fogs[i], desc->render);
      m.variants[i + 1].pipeline = particle_material_pipeline(s, &work);
      particle_variant_bind_slots(&m.variants[i + 1], fogs[i]);
    }
  }
  // A description without a size still gets 4 words, so the slice is never empty.
  m.data_size = desc->data_size_words ? desc->data_size_words : 4;
  // base_word is where the slice starts in the shared buffer. Property offsets are relative to it,
  // and emitters pass it on to the simulation as material_base.
  m.base_word = gpu_staged_buffer_alloc(&s->material_buffer, m.data_size, &m.range_token);
  m.indices_per_particle = PARTICLE_INDICES_PER_PARTICLE;
  m.origin_capacity = m.pool_size < PARTICLE_MAX_ORIGINS ? m.pool_size : PARTICLE_MAX_ORIGINS;

  // P sizes the buffers that hold something per particle, E those that hold something per emitter
  // slot.
  u32 P = m.pool_size, E = s->max_emitters_per_material;
  const u32 W = GPU_BUFFER_USAGE_GPU_WRITE, C = GPU_BUFFER_USAGE_CPU_WRITE;
  m.particles = storage_buffer(P * m.stride_words * 4, m.stride_words * 4, W, "particle: particles", 0);
  m.alive[0] = storage_buffer(P * 4, 4, W, "particle: alive a", 0);
  m.alive[1] = storage_buffer(P * 4, 4, W, "particle: alive b", 0);
  m.dead = storage_buffer(P * 4, 4, W, "particle: dead list", 0);
  // One leading word, then a block of counters for each emitter slot. The counter_base computed in
  // particle_emitter_create follows this layout, so the two must change together.
  m.counters = storage_buffer((PARTICLE_COUNTERS_PER_EMITTER * E + 1) * 4, 4, W, "particle: counters", 1);
  m.init_records = storage_buffer(E * 16, 16, C, "particle: emitter init records", 0);
  m.visible = storage_buffer(P * 4, 4, W, "particle: visible indices", 0);
  m.merged_alive = storage_buffer(P * 4, 4, W, "particle: merged alive", 0);
  m.dispatch_args = storage_buffer(16, 4, W, "particle: dispatch args", 1);
  m.draw_indirect = storage_buffer(20, 4, W, "particle: draw indirect", 1);
  m.emit_commands = storage_buffer(P * 8, 4, C, "particle: emit commands", 0);
  m.burst_origins = storage_buffer(m.origin_capacity * 80, 80, C, "particle: burst origins", 0);
  GpuStagedBufferDesc pd = {};
  pd.kind = GPU_BUFFER_STORAGE;
  pd.element_size = 4;
  pd.initial_count = E * PARTICLE_PARAMS_WORDS;
  pd.ceiling_count = E * PARTICLE_PARAMS_WORDS;
  pd.label = "particle: emitter params";
  gpu_staged_buffer_create(&m.params, &pd);
  // The whole buffer is claimed in one piece, so a slot's record is found by multiplying the slot
  // by PARTICLE_PARAMS_WORDS. No token is kept, as records are not given back one by one.
  gpu_staged_buffer_alloc(&m.params, E * PARTICLE_PARAMS_WORDS, nullptr);

  // The emitter and init lists cannot exceed the number of slots E; the free and deferred lists
  // have no ceiling.
  list_init(&m.emitters, m.arena, E);
  list_init(&m.free_ranges, m.arena, 0);
  list_init(&m.deferred_releases, m.arena, 0);
  list_init(&m.free_slots, m.arena, 0);
  list_init(&m.pending_init, m.arena, E);

  u32* words = (u32*)gpu_staged_buffer_ptr(&s->material_buffer) + m.base_word;
  u32 count = desc->property_count < PARTICLE_MAX_PROPERTIES ? desc->property_count : PARTICLE_MAX_PROPERTIES;
  for (u32 i = 0; i < count; i++) {
    const MaterialPropertyDesc& pd2 = desc->properties[i];
    ParticleProperty& p = m.properties[m.property_count++];
    p.name_hash = fnv1a32(pd2.name);
    p.type = pd2.type;
    p.offset = pd2.offset;
    p.array_count = pd2.array_count ? pd2.array_count : 1;
    u32 n = pd2.type == MAT_PROP_VEC4 ? 4 * p.array_count : property_words(pd2.type);
    // A property that reaches past the slice is cut to what fits: at offset 2 with 4 words in a
    // slice of 4, only 2 are filled. One that starts beyond the slice gets none, so a neighbour's
    // slice is not overwritten.
    if (p.offset + n > m.data_size) n = p.offset < m.data_size ? m.data_size - p.offset : 0;
    // Textures start as "no texture" and everything else as 0, until a setter writes a value.
    u32 fill = pd2.type == MAT_PROP_TEXTURE ? 0xFFFFFFFFu : 0u;
    for (u32 w = 0; w < n; w++) words[p.offset + w] = fill;
  }
  gpu_staged_buffer_mark_dirty(&s->material_buffer, m.base_word, m.data_size);
  m.texture_count = desc->texture_count < PARTICLE_MAX_PROPERTIES ? desc->texture_count : PARTICLE_MAX_PROPERTIES;
  memcpy(m.textures, desc->textures, sizeof(MaterialTextureDesc) * m.texture_count);
  m.created_index = s->materials_created++;

  u64 h = handle_array_add(&s->materials, m);
  // The handle is known only after the add, so it is written into the stored copy and not into the
  // local.
  handle_array_get(&s->materials, h)->handle = h;
  s->dispatch_order_dirty = 1;
  return h;
}

b32 particle_material_ready(const ParticleSystem* s, const ParticleMaterial* m) {
  // A material whose asset was released is never ready again, with or without a renderer.
  if (m->released) return 0;
  // With a renderer every program and the plain render pipeline must have compiled.
  if (!s->has_renderer) return 1;
  // Only the plain variant's pipeline is asked for; the fog variants do not hold the material
  // back.
  return particle_programs_ready(s, m->sim) && gpu_pipeline_status(m->variants[0].pipeline) == 1;
}

// Properties are matched by the hash of their name, and the first match wins. `out` is written
// only on success, so callers test the returned property before they use the material.
static ParticleProperty* find_property(ParticleSystem* s, u64 material, const char* name, ParticleMaterial** out) {
  ParticleMaterial* m = particle_material_get(s, material);
  if (!m || !name) return nullptr;
  u32 h = fnv1a32(name);
  for (u32 i = 0; i < m->property_count; i++)
    if (m->properties[i].name_hash == h) {
      *out = m;
      return &m->properties[i];
    }
  return nullptr;
}

// Writes n words at element `element` of a property, never past the property's own words.
static void write_property(ParticleSystem* s, u64 material, const char* name, u32 element, const u32* value, u32 n,
                           const char* writer) {
  ParticleMaterial* m = nullptr;
  ParticleProperty* p = find_property(s, material, name, &m);
  if (!p) return;
  u32 width = property_words(p->type);
  // Both `element` and this total count words, not array elements: a vec4 array of 8 has a width
  // of 4 and a total of 32.
  u32 total = p->type == MAT_PROP_TEXTURE ? 1u : width * p->array_count;
  if (element >= total) {
    QN_LOG_ERROR("rendering", "%: index % is past the end of property '%' of particle material % (% words); nothing written",
                 writer, element, name, material, total);
    return;
  }
  // One call writes at most one element: a vec4 written to a vec3 property logs an error and
  // stores its first 3 words.
  if (n > width) {
    QN_LOG_ERROR("rendering", "%: property '%' of particle material % holds % words; only those are written", writer,
                 name, material, width);
    n = width;
  }
  // A write that starts inside the property but runs past its end is shortened: 4 words at index
  // 30 of 32 become 2.
  if (element + n > total) n = total - element;
  u32 at = p->offset + element;
  // The declared layout may exceed the slice, so the write is also limited to the slice. Without
  // this it could land in another material's data.
  if (at >= m->data_size) return;
  if (at + n > m->data_size) n = m->data_size - at;
  u32* words = (u32*)gpu_staged_buffer_ptr(&s->material_buffer) + m->base_word;
  memcpy(words + at, value, n * 4);
  // Marks just the words that were written, not the whole slice.
  gpu_staged_buffer_mark_dirty(&s->material_buffer, m->base_word + at, n);
}

// The bits of the float are stored as they are. The property's declared type is not compared, only
// its size, so the caller has to pick the setter that fits the program's use of the word. The same
// holds for the setters below.
void particle_material_set_float(ParticleSystem* s, u64 material, const char* name, f32 value) {
  write_property(s, material, name, 0, (const u32*)&value, 1, "particle_material_set_float");
}
void particle_material_set_uint(ParticleSystem* s, u64 material, const char* name, u32 value) {
  write_property(s, material, name, 0, &value, 1, "particle_material_set_uint");
}
void particle_material_set_vec2(ParticleSystem* s, u64 material, const char* name, const f32 value[2]) {
  write_property(s, material, name, 0, (const u32*)value, 2, "particle_material_set_vec2");
}
void particle_material_set_vec3(ParticleSystem* s, u64 material, const char* name, const f32 value[3]) {
  write_property(s, material, name, 0, (const u32*)value, 3, "particle_material_set_vec3");
}
void particle_material_set_vec4(ParticleSystem* s, u64 material, const char* name, const f32 value[4]) {
  write_property(s, material, name, 0, (const u32*)value, 4, "particle_material_set_vec4");
}
void particle_material_set_texture(ParticleSystem* s, u64 material, const char* name, GpuTexture texture) {
  GpuTextureInfo info;
  // A texture without valid info gets the index of all ones, the "no texture" value.
  u32 index = gpu_get_texture_info(texture, &info) ? gpu_get_texture_srv_index(texture) : 0xFFFFFFFFu;
  ParticleMaterial* m = nullptr;
  ParticleProperty* p = find_property(s, material, name, &m);
  // The draw binds only a texture that exists.
  if (p) p->texture = index != 0xFFFFFFFFu ? texture : GpuTexture{};
  write_property(s, material, name, 0, &index, 1, "particle_material_set_texture");
}
void particle_material_set_array_word(ParticleSystem* s, u64 material, const char* name, u32 index, u32 word) {
  // The index counts words, so a vec4 array of 8 takes 0 .. 31.
  write_property(s, material, name, index, &word, 1, "particle_material_set_array_word");
}

// Reads the staged memory, so it shows what the setters last wrote without asking the GPU. The
// count covers the whole array: 32 for a vec4 array of 8. Null means an unknown material or
// property.
const u32* particle_material_property_words(ParticleSystem* s, u64 material, const char* name, u32* out_words) {
  ParticleMaterial* m = nullptr;
  ParticleProperty* p = find_property(s, material, name, &m);
  if (!p) return nullptr;
  if (out_words) *out_words = p->type == MAT_PROP_TEXTURE ? 1u : property_words(p->type) * p->array_count;
  return (const u32*)gpu_staged_buffer_ptr(&s->material_buffer) + m->base_word + p->offset;
}

// ---- emitters -----------------------------------------------------------------------------------

static b32 all_zero(const f32* v, u32 n) {
  // Negative zero counts as zero and NaN does not.
  for (u32 i = 0; i < n; i++)
    if (v[i] != 0.0f) return 0;
  return 1;
}

// Used only for a material the emitter made for itself; a material shared through the description
// keeps the values it already has.
static void write_emitter_properties(ParticleSystem* s, u64 mh, const ParticleEmitterDesc* d) {
  f32 tint[4] = {d->tint.r, d->tint.g, d->tint.b, d->tint.a};
  // A tint left at all zeros is taken as unset and becomes white. Black with an alpha of 1 has a
  // non-zero component and is kept.
  if (all_zero(tint, 4)) tint[0] = tint[1] = tint[2] = tint[3] = 1.0f;
  particle_material_set_vec4(s, mh, "tint", tint);
  particle_material_set_float(s, mh, "emissive", d->emissive);
  // Without a texture the property keeps the "no texture" value from the material's creation.
  if (d->texture.gen) particle_material_set_texture(s, mh, "albedo", d->texture);
  particle_material_set_vec3(s, mh, "gravity", d->gravity);
  particle_material_set_float(s, mh, "drag", d->drag);
  particle_material_set_float(s, mh, "velocity_stretch", d->velocity_stretch);
  particle_material_set_float(s, mh, "soft_fade", d->soft_fade);
  particle_material_set_uint(s, mh, "collide", d->collide ? 1u : 0u);
  particle_material_set_float(s, mh, "restitution", d->restitution);
  particle_material_set_float(s, mh, "friction", d->friction);
  particle_material_set_vec2(s, mh, "size_range", d->size);
  f32 random[2];
  // The program receives a base size and a spread: size 0.5 with a maximum of 2 gives a spread of
  // 1.5. A maximum of 0 means unset and gives no spread.
  for (u32 i = 0; i < 2; i++) random[i] = d->size_max[i] != 0.0f ? d->size_max[i] - d->size[i] : 0.0f;
  particle_material_set_vec2(s, mh, "size_random", random);
  particle_material_set_float(s, mh, "size_link", d->size_linked ? 1.0f : 0.0f);
  // Stops beyond PARTICLE_MAX_COLOR_STOPS are dropped, and the count written is the reduced one.
  u32 stops = d->color_over_life_count < PARTICLE_MAX_COLOR_STOPS ? d->color_over_life_count : PARTICLE_MAX_COLOR_STOPS;
  particle_material_set_uint(s, mh, "color_over_life_count", stops);
  for (u32 i = 0; i < stops; i++) {
    const ParticleColorStop& c = d->color_over_life[i];
    // Stop colors are given in sRGB and stored linear. Alpha is not a color value and passes
    // through unchanged.
    f32 lin[4] = {particle_srgb_to_linear(c.color.r), particle_srgb_to_linear(c.color.g),
                  particle_srgb_to_linear(c.color.b), c.color.a};
    for (u32 w = 0; w < 4; w++) {
      u32 bits;
      memcpy(&bits, &lin[w], 4);
      // The array is addressed by word, so component 1 of stop 2 is word 9.
      particle_material_set_array_word(s, mh, "color_over_life", 4 * i + w, bits);
    }
    u32 t;
    memcpy(&t, &c.time, 4);
    particle_material_set_array_word(s, mh, "color_over_life_times", i, t);
  }
}

u64 particle_emitter_create(ParticleSystem* s, const ParticleEmitterDesc* desc) {
  ParticleEmitter e = {};
  e.desc = *desc;
  u64 mh = desc->material;
  // Without a material the emitter gets a private one whose pool is exactly its own max_particles,
  // so its range fills that pool.
  if (mh == 0) {
    ParticleMaterialDesc md = *particle_emitter_default_material_desc();
    md.pool_size = desc->max_particles;
    mh = particle_material_create(s, &md);
    e.owns_material = 1;
    write_emitter_properties(s, mh, desc);
  }
  ParticleMaterial* m = particle_material_get(s, mh);
  QN_ASSERT_MSG(m != nullptr, "particle_emitter_create: invalid material handle");
  e.material = mh;
  e.capacity = desc->max_particles;

  b32 placed = 0;
  // Takes the first freed range that is large enough, before any untouched part of the pool. A
  // range at 100 with 50 particles serves a request for 20 at offset 100 and remains as 30
  // particles at 120.
  for (u32 i = 0; i < m->free_ranges.count; i++) {
    ParticleRange& r = m->free_ranges.items[i];
    if (r.count < e.capacity) continue;
    e.pool_offset = r.offset;
    r.offset += e.capacity;
    r.count -= e.capacity;
    if (r.count == 0) {
      // An exactly used up range is removed by moving the later ones down, which keeps their
      // order.
      memmove(&r, &r + 1, sizeof r * (m->free_ranges.count - i - 1));
      m->free_ranges.count--;
    }
    placed = 1;
    break;
  }
  if (!placed) {
    // The sum is made in 64 bits, so a huge capacity cannot wrap around and slip past the check.
    QN_ASSERT_MSG((u64)m->cursor + e.capacity <= m->pool_size, "particle pool overflow for material");
    e.pool_offset = m->cursor;
    m->cursor += e.capacity;
  }

  u32 slot;
  // A freed slot is reused before a new one is opened. The slot number selects both the emitter's
  // parameter record and its counter block, so no two live emitters may share one.
  if (m->free_slots.count) {
    slot = m->free_slots.items[--m->free_slots.count];
  } else {
    QN_ASSERT_MSG(m->emitters.count < s->max_emitters_per_material,
                  "too many emitters per material - raise ParticleSystemInitDesc.max_emitters_per_material");
    slot = m->emitters.count;
  }
  e.slot = slot;
  // The added 1 skips the single word at the front of the counter buffer.
  e.counter_base = PARTICLE_COUNTERS_PER_EMITTER * slot + 1;

  u64 h = handle_array_add(&s->emitters, e);
  // A new slot equals the list's count and is appended; a reused one lies below it and is
  // overwritten in place. Either way the emitter's handle sits at the index of its slot.
  if (slot == m->emitters.count) list_push(&m->emitters, m->arena, h);
  else m->emitters.items[slot] = h;
  m->emitter_count++;
  list_push(&m->pending_init, m->arena, slot);
  // The record is written from the stored emitter, after the pool range, slot and counter base
  // have been settled.
  particle_emitter_write_params(s, handle_array_get(&s->emitters, h));
  return h;
}

// An emitter whose material no longer exists is skipped silently.
void particle_emitter_write_params(ParticleSystem* s, ParticleEmitter* e) {
  ParticleMaterial* m = particle_material_get(s, e->material);
  if (m) particle_emitter_write_params_into(s, e, m, (u32*)gpu_staged_buffer_ptr(&m->params));
}

// Builds the complete record from the emitter's description and current position, then copies it
// into the slot's place in `words`. Every call rewrites all fields.
void particle_emitter_write_params_into(ParticleSystem* s, ParticleEmitter* e, ParticleMaterial* m, u32* words) {
  const ParticleEmitterDesc& d = e->desc;
  ParticleEmitterParams p = {};
  p.pool_offset = p.pool_offset_again = e->pool_offset;
  p.counter_base = e->counter_base;
  p.spawn_count = 0;
  memcpy(p.position, e->position, sizeof p.position);
  p.life = d.life;
  memcpy(p.velocity, d.velocity, sizeof p.velocity);
  p.life_random = d.life_random;
  memcpy(p.velocity_random, d.velocity_random, sizeof p.velocity_random);
  // Each call draws a new number, so rewriting an emitter's record changes this value and advances
  // the generator shared by the whole system.
  p.random = rng_range_f32(&s->rng, 0.0f, 1000.0f);
  memcpy(p.shape_size, d.shape_size, sizeof p.shape_size);
  p.shape_radius = d.shape_radius;
  // A rotation left at all zeros is not a valid quaternion and is taken as unset: it becomes the
  // identity (0, 0, 0, 1).
  if (all_zero(d.rotation, 4)) {
    p.rotation[3] = 1.0f;
  } else {
    memcpy(p.rotation, d.rotation, sizeof p.rotation);
  }
  p.shape_param = d.shape_param;
  p.speed = d.speed;
  p.shape = d.shape;
  p.shape_flag = d.shape_flag ? 1u : 0u;
  p.color = particle_pack_color(d.color);
  // With the slice's start and the particle stride in the record, the simulation can find both the
  // material's properties and its particles.
  p.material_base = m->base_word;
  p.stride_words = m->stride_words;
  p.capacity = e->capacity;
  p.speed_random = d.speed_random;
  p.one = 1.0f;
  p.sim_param = d.sim_param;
  // The fourth component of sim_vector is taken off the limit, and the result is not allowed below
  // 0: a limit of 5 with a component of 2 gives 3, a limit of 1 gives 0.
  f32 limit = d.sim_limit - d.sim_vector[3];
  p.sim_limit = limit > 0.0f ? limit : 0.0f;
  memcpy(p.sim_vector, d.sim_vector, sizeof p.sim_vector);
  u32 first = e->slot * PARTICLE_PARAMS_WORDS;
  memcpy(words + first, &p, sizeof p);
  gpu_staged_buffer_mark_dirty(&m->params, first, PARTICLE_PARAMS_WORDS);
}

// ---- spawn links --------------------------------------------------------------------------------

// True when the links lead from material `from` to material `to` (through any chain of links).
static b32 links_reach(const ParticleSystem* s, u64 from, u64 to, u32 depth) {
  // A material reaches itself, so a link from a material to one of its own emitters is refused as
  // well.
  if (from == to) return 1;
  // A chain without repeats cannot be longer than the number of links, so this ends the recursion
  // whatever the links look like.
  if (depth > s->link_count) return 0;
  for (u32 i = 0; i < s->link_count; i++) {
    const ParticleSpawnLink* l = &s->links[i];
    const ParticleEmitter* e = handle_array_get((HandleArray<ParticleEmitter>*)&s->emitters, l->child);
    // A link whose child emitter is gone leads nowhere and is passed over.
    if (l->parent == from && e && links_reach(s, e->material, to, depth + 1)) return 1;
  }
  return 0;
}

// Validates everything before touching the link array, so a refused link leaves no trace. The
// result is the link's position counted from 1, which keeps 0 free to mean refusal.
u32 particle_spawn_link_add(ParticleSystem* s, u64 parent_material, u64 child_emitter, u32 per_particle) {
  const ParticleEmitter* child = handle_array_get(&s->emitters, child_emitter);
  if (!particle_material_get(s, parent_material) || !child || per_particle == 0) {
    QN_LOG_ERROR("rendering", "particle_spawn_link_add: an unknown material or emitter, or no particles per death");
    return 0;
  }
  // The links must not form a loop. With A spawning into B, a link from B to an emitter of A is
  // refused because A already reaches B; chains such as A to B to C are caught the same way.
  if (links_reach(s, child->material, parent_material, 0)) {
    QN_LOG_ERROR("rendering", "particle_spawn_link_add: the child's material spawns into the parent already (or is it)");
    return 0;
  }
  // One death must fit into the child's range: an emitter of 10 particles cannot take bursts of
  // 16.
  if (child->capacity < per_particle) {
    QN_LOG_ERROR("rendering", "particle_spawn_link_add: the child emitter holds % particles, fewer than one burst of %",
                 child->capacity, per_particle);
    return 0;
  }
  if (s->link_count >= s->max_materials) {
    QN_LOG_ERROR("rendering", "particle_spawn_link_add: % links made (max_materials); link refused", s->link_count);
    return 0;
  }
  ParticleSpawnLink* l = &s->links[s->link_count];
  *l = ParticleSpawnLink{};
  l->parent = parent_material;
  l->child = child_emitter;
  l->per_particle = per_particle;
  // The child's capacity at this moment fixes the size of the command and origin buffers below, at
  // one command and one origin per particle it can hold.
  l->room = child->capacity;
  const u32 W = GPU_BUFFER_USAGE_GPU_WRITE;
  // The counts and dispatch arguments start zeroed; the commands and origins are created without
  // initial contents.
  l->counts = storage_buffer(16, 4, W, "particle: link counts", 1);
  l->args = storage_buffer(16, 4, W, "particle: link dispatch args", 1);
  l->commands = storage_buffer(l->room * (u32)sizeof(ParticleEmitCommand), 4, W, "particle: link emit commands", 0);
  l->origins = storage_buffer(l->room * (u32)sizeof(ParticleBurstOrigin), 80, W, "particle: link burst origins", 0);
  // A new link can change which material has to come before another, so the order must be worked
  // out again.
  s->dispatch_order_dirty = 1;
  return ++s->link_count;
}


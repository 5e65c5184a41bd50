// The particle system's CPU side on lavapipe buffers: emitter records and their parameter
// bytes, the material properties an emitter writes, bursts and the frame update's accounting.
#include <math.h>
#include <string.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/particles.h"
#include "engine/rendering/renderer_blobs.h"
#include "gpu/gpu_test_util.h"
#include "lib/checksum.h"

namespace {

// Checks the particle system without giving it a renderer: tests create emitters and bursts, run
// frame updates, then compare the CPU records, the staged parameter words and the GPU buffers with
// expected values. make() has to run before the other helpers, since they go through sys, which
// starts null. Emitters and materials are held as u64 handles; a helper resolves an emitter handle
// through sys->emitters and from there reaches its material. update() wraps one system update in a
// GPU frame and waits for the device, so the read-back helpers see finished results. ParticlesGpu
// adds a single emitter and reads the counters the compute programs leave.
struct Particles : GpuTest {
  ParticleSystem* sys = nullptr;
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_NE(init(), nullptr) << error_text;
  }
  // The system goes first, while the GPU device that GpuTest closes is still there to release its
  // buffers and pipelines.
  void TearDown() override {
    particle_system_destroy(sys);
    GpuTest::TearDown();
  }
  // Calling this again replaces the system, so handles and ParticleMaterial pointers from the
  // earlier one must not be used afterwards. The first call passes null to the destroy function,
  // which therefore has to accept it. A limit of 0 does not mean none: make(100) leaves the
  // emitter limit at 0 and its test still places two emitters.
  ParticleSystem* make(u32 per_material = 0, u32 per_material_emitters = 0) {
    particle_system_destroy(sys);
    ParticleSystemInitDesc d = {};
    d.particles_per_material = per_material;
    d.max_emitters_per_material = per_material_emitters;
    sys = particle_system_create(&d);
    return sys;
  }
  // Reads the staged CPU side of the parameters, so no GPU read-back is needed. The cast to u32*
  // comes before the addition because the record size is counted in words: slot 1 starts
  // PARTICLE_PARAMS_WORDS words in. The result is a copy that later updates do not change. The
  // emitter handle must be live, as the looked-up pointer is used unchecked.
  ParticleEmitterParams params(u64 emitter) {
    ParticleEmitter* e = handle_array_get(&sys->emitters, emitter);
    ParticleMaterial* m = particle_material_get(sys, e->material);
    ParticleEmitterParams p;
    memcpy(&p, (u32*)gpu_staged_buffer_ptr(&m->params) + e->slot * PARTICLE_PARAMS_WORDS, sizeof p);
    return p;
  }
  ParticleMaterial* material_of(u64 emitter) {
    return particle_material_get(sys, handle_array_get(&sys->emitters, emitter)->material);
  }
  // Copies the property's bits without converting them, so an integer property such as a count
  // comes out as a meaningless float; read those with word().
  std::vector<f32> floats(u64 material, const char* name) {
    u32 n = 0;
    const u32* w = particle_material_property_words(sys, material, name, &n);
    std::vector<f32> out(n);
    if (w) memcpy(out.data(), w, n * 4);
    return out;
  }
  // An unknown name or an index past the property gives a marker value that no test expects, so
  // the comparison fails instead of reading out of bounds.
  u32 word(u64 material, const char* name, u32 i = 0) {
    u32 n = 0;
    const u32* w = particle_material_property_words(sys, material, name, &n);
    return w && i < n ? w[i] : 0xDEADBEEFu;
  }
  // One call is one whole GPU frame. The wait at the end is what lets a test read counters and
  // buffers straight away. Without a camera nothing is culled: the burst tests see as many visible
  // particles as live ones.
  void update(f32 dt, const Camera* camera = nullptr) {
    ParticleUpdateDesc u = {dt, camera};
    gpu_begin_frame();
    particle_system_update(sys, &u);
    gpu_end_frame();
    gpu_wait_idle();
  }
  // Both first and n count words and are turned into bytes here. A failed read marks the test as
  // failed and returns zeros, so the caller's own comparison may fail as well.
  std::vector<u32> gpu_words(GpuBuffer b, u32 first, u32 n) {
    std::vector<u32> out(n);
    EXPECT_TRUE(gpu_debug_read_buffer(b, first * 4, n * 4, out.data()));
    return out;
  }
  // This is the count of the latest update, not a running total; it returns to 0 in an update that
  // spawns nothing.
  u32 spawned(u64 emitter) { return params(emitter).spawn_count; }
  // The 8 bytes per entry are the two words slot and index. n must not exceed what the last update
  // wrote if every entry is to be meaningful.
  std::vector<ParticleEmitCommand> commands(ParticleMaterial* m, u32 n) {
    std::vector<ParticleEmitCommand> out(n);
    EXPECT_TRUE(gpu_debug_read_buffer(m->emit_commands, 0, n * 8, out.data()));
    return out;
  }
  // The 80 bytes are the size of one origin record in the GPU buffer. They must equal
  // sizeof(ParticleBurstOrigin), or the read no longer fills the vector exactly.
  std::vector<ParticleBurstOrigin> origins(ParticleMaterial* m, u32 n) {
    std::vector<ParticleBurstOrigin> out(n);
    EXPECT_TRUE(gpu_debug_read_buffer(m->burst_origins, 0, n * 80, out.data()));
    return out;
  }
};

// Everything else stays zero, and tests rely on it: with rate 0 only bursts spawn particles, and
// with material 0 the emitter makes a material of its own.
ParticleEmitterDesc small_desc(u32 capacity = 16) {
  ParticleEmitterDesc d = {};
  d.max_particles = capacity;
  d.life = 1.0f;
  return d;
}

TEST_F(Particles, ParamsRecordBytesFollowTheDescription) {
  make();
  // Colour channels are clamped to 0..1, scaled by 255 and truncated, with red in the lowest byte:
  // 0.5 gives 127 (7F), so the first row packs to FF007FFF; in the second, 2 becomes FF, -1
  // becomes 00 and 0.25 becomes 3F. An all-zero rotation turns into the identity quaternion. The
  // expected limit is sim_limit minus sim_vector[3], not below 0: 5 - 2 = 3, while 1 - 2 gives 0.
  struct Case {
    f32 rotation[4];
    ColorF32 color;
    f32 sim_limit, sim_w;
    f32 want_rotation[4];
    u32 want_color;
    f32 want_limit;
  } cases[] = {
      {{0, 0, 0, 0}, {1, 0.5f, 0, 1}, 5, 2, {0, 0, 0, 1}, 0xFF007FFFu, 3},
      {{0, 0.6f, 0, 0.8f}, {2, -1, 0.25f, 0}, 1, 2, {0, 0.6f, 0, 0.8f}, 0x003F00FFu, 0},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, {0, 0, 0, 1}, 0u, 0},
  };
  for (const Case& c : cases) {
    ParticleEmitterDesc d = small_desc(12);
    memcpy(d.rotation, c.rotation, sizeof d.rotation);
    d.color = c.color;
    d.sim_limit = c.sim_limit;
    d.sim_vector[3] = c.sim_w;
    d.velocity[1] = -43.0f;
    d.shape = 3;
    d.shape_size[0] = 54.0f;
    d.speed_random = 0.5f;
    d.shape_flag = 7;
    u64 e = particle_emitter_create(sys, &d);
    ParticleEmitterParams p = params(e);
    ParticleMaterial* m = material_of(e);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(p.rotation[i], c.want_rotation[i]);
    EXPECT_EQ(p.color, c.want_color);
    EXPECT_EQ(p.sim_limit, c.want_limit);
    // Each case's emitter has its own material, so its range starts at 0 every time, however many
    // emitters were made before it.
    EXPECT_EQ(p.pool_offset, 0u);
    EXPECT_EQ(p.pool_offset_again, 0u);
    // Counter word 0 is the material's total live count, so the first emitter's counters begin at
    // word 1.
    EXPECT_EQ(p.counter_base, 1u);
    EXPECT_EQ(p.spawn_count, 0u);
    EXPECT_EQ(p.velocity[1], -43.0f);
    EXPECT_EQ(p.shape, 3u);
    EXPECT_EQ(p.shape_size[0], 54.0f);
    // Any non-zero flag is stored as 1; the description gave 7.
    EXPECT_EQ(p.shape_flag, 1u);
    EXPECT_EQ(p.speed_random, 0.5f);
    EXPECT_EQ(p.one, 1.0f);
    EXPECT_EQ(p.stride_words, 28u);
    EXPECT_EQ(p.capacity, 12u);
    EXPECT_EQ(p.material_base, m->base_word);
    EXPECT_GE(p.random, 0.0f);
    EXPECT_LT(p.random, 1000.0f);
    EXPECT_EQ(m->pool_size, 12u);  // an emitter-owned material holds exactly its range
  }
  // The record sits at the offsets the simulation program reads.
  EXPECT_EQ(offsetof(ParticleEmitterParams, random), 0x3cu);
  EXPECT_EQ(offsetof(ParticleEmitterParams, rotation), 0x50u);
  EXPECT_EQ(offsetof(ParticleEmitterParams, color), 0x70u);
  EXPECT_EQ(offsetof(ParticleEmitterParams, sim_limit), 0x8cu);
  EXPECT_EQ(offsetof(ParticleEmitterParams, sim_vector), 0xa0u);
}

TEST_F(Particles, EmitterWritesItsMaterialProperties) {
  make();
  ParticleEmitterDesc d = small_desc();
  d.size[0] = 1;
  d.size[1] = 2;
  d.size_max[1] = 3;
  d.size_linked = 1;
  d.gravity[1] = -9.0f;
  d.drag = 1.0f;
  d.collide = 1;
  // One more than the eight stops a material holds, to show that the stored count is cut to 8.
  d.color_over_life_count = 9;
  for (u32 i = 0; i < 8; i++) d.color_over_life[i] = {{0.5f, 0.04045f, 1.0f, 0.25f}, 0.125f * (f32)i};
  u64 e = particle_emitter_create(sys, &d);
  u64 m = handle_array_get(&sys->emitters, e)->material;

  EXPECT_EQ(floats(m, "tint"), (std::vector<f32>{1, 1, 1, 1}));  // zero tint is white
  EXPECT_EQ(floats(m, "size_range"), (std::vector<f32>{1, 2}));
  // The spread is size_max minus size, not below 0: on x the maximum was left at 0 under a size of
  // 1, which gives 0, and on y 3 - 2 gives 1.
  EXPECT_EQ(floats(m, "size_random"), (std::vector<f32>{0, 1}));
  EXPECT_EQ(floats(m, "size_link")[0], 1.0f);
  EXPECT_EQ(floats(m, "gravity"), (std::vector<f32>{0, -9, 0}));
  EXPECT_EQ(floats(m, "drag")[0], 1.0f);
  EXPECT_EQ(word(m, "collide"), 1u);
  EXPECT_EQ(word(m, "albedo"), 0xFFFFFFFFu);  // no texture given: none
  EXPECT_EQ(word(m, "color_over_life_count"), 8u);
  std::vector<f32> stops = floats(m, "color_over_life");
  std::vector<f32> times = floats(m, "color_over_life_times");
  ASSERT_EQ(stops.size(), 32u);
  for (u32 i = 0; i < 8; i++) {
    // Stops are converted from sRGB to linear, alpha excepted. 0.5 becomes ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214. 0.04045 is the top of the curve's straight part, so it is simply
    // divided by 12.92. Alpha stays 0.25.
    EXPECT_NEAR(stops[4 * i + 0], 0.214f, 1e-3f);
    EXPECT_FLOAT_EQ(stops[4 * i + 1], 0.04045f / 12.92f);
    EXPECT_FLOAT_EQ(stops[4 * i + 2], 1.0f);
    EXPECT_EQ(stops[4 * i + 3], 0.25f);
    EXPECT_EQ(times[i], 0.125f * (f32)i);
  }
  // What emitters leave alone stays at its initial value.
  EXPECT_EQ(floats(m, "spin")[0], 0.0f);
  EXPECT_EQ(floats(m, "plane_up"), (std::vector<f32>{0, 0, 0}));
}

TEST_F(Particles, NamedWritersStayInsideTheirProperty) {
  make();
  u64 m = particle_material_create(sys, particle_material_default_desc());
  const f32 gravity[3] = {1, 2, 3};
  particle_material_set_vec3(sys, m, "gravity", gravity);
  particle_material_set_float(sys, m, "drag", 0.5f);

  // A vec4 written to a float touches that float alone.
  const f32 wide[4] = {7, 8, 9, 10};
  // The part that fits is still written and the excess is reported: 7 lands in emissive, while 8,
  // 9 and 10 must reach no other property, which the untouched albedo word checks. An array index
  // past the end differs, as nothing at all is written then.
  std::string log = logged([&] { particle_material_set_vec4(sys, m, "emissive", wide); });
  EXPECT_EQ(floats(m, "emissive")[0], 7.0f);
  EXPECT_EQ(word(m, "albedo"), 0xFFFFFFFFu);
  EXPECT_EQ(count_of(log, "ERROR"), 1u) << log;
  EXPECT_NE(log.find("emissive"), std::string::npos);
  const f32 wide_gravity[4] = {4, 5, 6, 99};
  particle_material_set_vec4(sys, m, "gravity", wide_gravity);
  EXPECT_EQ(floats(m, "gravity"), (std::vector<f32>{4, 5, 6}));
  EXPECT_EQ(floats(m, "drag")[0], 0.5f);

  // Array words: the last one is written, the one past the end is refused with one ERROR.
  particle_material_set_array_word(sys, m, "color_over_life_times", 7, 0x3F800000u);
  EXPECT_EQ(floats(m, "color_over_life_times")[7], 1.0f);
  log = logged([&] { particle_material_set_array_word(sys, m, "color_over_life_times", 8, 0x40000000u); });
  EXPECT_EQ(count_of(log, "ERROR"), 1u) << log;
  EXPECT_NE(log.find("color_over_life_times"), std::string::npos);
  EXPECT_EQ(floats(m, "additive")[0], 0.0f);  // the word after the array
  // Eight stops of four words make 31 the last valid index; the first time value stays 0, so the
  // write did not spill over.
  particle_material_set_array_word(sys, m, "color_over_life", 31, 0x3F800000u);
  EXPECT_EQ(floats(m, "color_over_life")[31], 1.0f);
  EXPECT_EQ(floats(m, "color_over_life_times")[0], 0.0f);

  // An invalid texture writes -1; an unknown name and an unknown material change nothing.
  particle_material_set_float(sys, m, "albedo", 3.0f);
  // Albedo held -1 from the start, so 3.0 was written first to make sure the -1 read next comes
  // from this call.
  particle_material_set_texture(sys, m, "albedo", GpuTexture{});
  EXPECT_EQ(word(m, "albedo"), 0xFFFFFFFFu);
  particle_material_set_float(sys, m, "no_such_property", 3.0f);
  particle_material_set_float(sys, m + 1, "drag", 3.0f);
  EXPECT_EQ(floats(m, "drag")[0], 0.5f);
}

TEST_F(Particles, EmittersShareAGivenMaterial) {
  make(100);
  ParticleMaterialDesc md = *particle_material_default_desc();
  u64 m = particle_material_create(sys, &md);
  ParticleEmitterDesc d = small_desc(30);
  d.material = m;
  d.tint = {0.5f, 0.5f, 0.5f, 1};
  u64 a = particle_emitter_create(sys, &d);
  // 30 + 70 fills the pool of 100 exactly, which must be accepted; the later request for a single
  // particle is the first that overflows.
  d.max_particles = 70;
  u64 b = particle_emitter_create(sys, &d);
  ParticleEmitter* ea = handle_array_get(&sys->emitters, a);
  ParticleEmitter* eb = handle_array_get(&sys->emitters, b);
  EXPECT_EQ(ea->material, m);
  EXPECT_EQ(eb->material, m);
  EXPECT_EQ(ea->pool_offset, 0u);
  EXPECT_EQ(eb->pool_offset, 30u);
  EXPECT_EQ(ea->slot, 0u);
  EXPECT_EQ(eb->slot, 1u);
  EXPECT_EQ(ea->counter_base, 1u);
  // Each emitter takes nine counter words after the shared word 0, so slot 1 starts at 1 + 9 = 10.
  EXPECT_EQ(eb->counter_base, 10u);
  EXPECT_EQ(params(b).pool_offset, 30u);
  EXPECT_EQ(params(b).counter_base, 10u);
  EXPECT_EQ(word(m, "tint"), 0u);  // a given material is used unchanged
  ParticleMaterial* pm = particle_material_get(sys, m);
  // Both emitters wait here until an update initialises their ranges; no update has run yet.
  EXPECT_EQ(pm->pending_init.count, 2u);
  d.max_particles = 1;
  EXPECT_DEATH(particle_emitter_create(sys, &d), "particle pool overflow for material");
  // Only the upper 32 bits of the handle change, so its low half still points at a live material
  // and the mismatch above must be what refuses it.
  d.material = m + (1ull << 32);
  EXPECT_DEATH(particle_emitter_create(sys, &d), "particle_emitter_create: invalid material handle");
}

// The programs are the embedded variants: compute ones for the system's programs and "default_cs",
// drawing ones (mono, then the multiview twin) for the sprites; the built-in descriptions carry
// their code, and a material of the built-in simulation program takes the particle stride its
// first read-write buffer declares.
TEST_F(Particles, ProgramsAndStrideComeFromTheEmbeddedVariants) {
  // The order of the variant numbers matters: everything up to PARTICLE_VARIANT_DEFAULT_CS is
  // compute, and from PARTICLE_VARIANT_DEFAULT on the drawing programs come in pairs. An even
  // distance from it is the mono program and an odd one its multiview twin. A variant inserted
  // between the two of a pair would break the parity test for those after it.
  for (u32 i = 0; i < PARTICLE_VARIANT_COUNT; i++) {
    const ShaderVariantBlobAsset* v = particle_shader_variant(i);
    ASSERT_NE(v, nullptr) << i;
    const b32 compute = i <= PARTICLE_VARIANT_DEFAULT_CS;
    EXPECT_EQ(v->has_cs != 0, compute) << i;
    EXPECT_EQ(v->has_vs && v->has_fs, !compute) << i;
    EXPECT_EQ(v->uses_view_index != 0, !compute && (i - PARTICLE_VARIANT_DEFAULT) % 2 == 1) << i;
  }
  u32 n = 0;
  const ShaderVariantBlobAsset* cs = particle_shader_variant(PARTICLE_VARIANT_DEFAULT_CS);
  const ShaderVariantBlobAsset* sprite = particle_shader_variant(PARTICLE_VARIANT_DEFAULT);
  const ShaderVariantBlobAsset* twin = particle_shader_variant(PARTICLE_VARIANT_DEFAULT_MULTIVIEW);
  // These compare addresses, so a description has to point into the embedded blob itself; an equal
  // copy of the code would fail.
  EXPECT_EQ(particle_default_sim_desc()->cs_code, blob_array<u8>(&cs->cs_bytecode, "u8", &n));
  EXPECT_EQ(particle_default_render_desc()->vs_code, blob_array<u8>(&sprite->vs_bytecode, "u8", &n));
  EXPECT_EQ(particle_default_render_desc()->multiview_fs_code, blob_array<u8>(&twin->fs_bytecode, "u8", &n));

  const GpuStructuredBufferDesc* writes = blob_array<GpuStructuredBufferDesc>(&cs->uav_buffers, "GpuStructuredBufferDesc", &n);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(writes[0].name_hash, fnv1a32("_Particles"));
  EXPECT_EQ(writes[0].element_stride, 112u);
  make();
  ParticleEmitterDesc d = small_desc();
  u64 e = particle_emitter_create(sys, &d);
  EXPECT_EQ(material_of(e)->stride_words * 4, writes[0].element_stride);
  EXPECT_EQ(params(e).stride_words * 4, writes[0].element_stride);
}

TEST_F(Particles, EmitterLimitsStopTheProgram) {
  // The death test runs its statement in a child process, so this process still has no system when
  // the next line makes one at the highest accepted limit.
  EXPECT_DEATH(make(0, 65536), "max_emitters_per_material exceeds the dispatch group limit");
  EXPECT_NE(make(0, 65535), nullptr);
  EXPECT_EQ(sys->max_emitters_per_material, 65535u);

  // The pool of 64 has ample room for three emitters of 4, so the third can only fail on the limit
  // of two emitters.
  make(64, 2);
  u64 m = particle_material_create(sys, particle_material_default_desc());
  ParticleEmitterDesc d = small_desc(4);
  d.material = m;
  particle_emitter_create(sys, &d);
  particle_emitter_create(sys, &d);
  EXPECT_DEATH(particle_emitter_create(sys, &d), "too many emitters per material");
}

TEST_F(Particles, DelayedBurstsWaitTheirTime) {
  make();
  ParticleEmitterDesc d = small_desc();
  u64 e = particle_emitter_create(sys, &d);
  const f32 at[3] = {1, 2, 3};
  particle_emitter_burst_at(sys, e, 0, at, 0.0f);
  EXPECT_EQ(sys->frame_count + sys->pending_count, 0u);  // a count of 0 queues nothing
  particle_emitter_burst_at(sys, e, 5, at, 0.25f);
  u32 per_update[4];
  // With steps of 0.1 s the elapsed time is 0.1, 0.2, 0.3, so the delay of 0.25 s is first passed
  // in the third update, and the burst is served once.
  for (u32 i = 0; i < 4; i++) {
    update(0.1f);
    per_update[i] = spawned(e);
  }
  EXPECT_EQ(per_update[0], 0u);
  EXPECT_EQ(per_update[1], 0u);
  EXPECT_EQ(per_update[2], 5u);
  EXPECT_EQ(per_update[3], 0u);

  // A burst queued after an update is served by the next one.
  particle_emitter_burst_at(sys, e, 3, at, 0.0f);
  update(0.1f);
  EXPECT_EQ(spawned(e), 3u);
  ParticleBurstOrigin o = origins(material_of(e), 1)[0];
  EXPECT_EQ(o.count, 3u);
  EXPECT_EQ(o.position[2], 3.0f);

  // Bursts on a stale handle are dropped.
  particle_emitter_burst_at(sys, e + (1ull << 32), 3, at, 0.0f);
  EXPECT_EQ(sys->frame_count, 0u);
}

TEST_F(Particles, RateCarriesItsFraction) {
  make();
  ParticleEmitterDesc d = small_desc();
  d.rate = 30.0f;
  u64 e = particle_emitter_create(sys, &d);
  u32 got[6];
  for (u32 i = 0; i < 6; i++) {
    update(1.0f / 60.0f);
    got[i] = spawned(e);
  }
  // 30 per second over 1/60 s is half a particle per update. The half is kept, so every second
  // update reaches a whole particle and spawns it; dropping it would spawn nothing at all.
  const u32 want[6] = {0, 1, 0, 1, 0, 1};
  for (u32 i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << "update " << i;
  // A rate spawn's command names the slot, k 0 and no burst.
  ParticleEmitCommand c = commands(material_of(e), 1)[0];
  EXPECT_EQ(c.slot, 0u);
  EXPECT_EQ(c.index, 0u);
}

TEST_F(Particles, BurstsClipAtCapacityAndWriteTheirOrigins) {
  make();
  ParticleEmitterDesc d100 = small_desc(100), d8 = small_desc(8);
  u64 e = particle_emitter_create(sys, &d100);
  u64 other = particle_emitter_create(sys, &d8);
  ParticleBurstDesc b = {};
  b.count = 80;
  b.position[0] = 4.0f;
  b.scale = 2.0f;
  b.multipliers[1] = 3.0f;
  b.multipliers[3] = -1.0f;
  b.extra[2] = 9.0f;
  b.color = {0, 0, 1, 0};
  particle_emitter_burst(sys, e, &b);
  ParticleBurstDesc b2 = {};
  b2.count = 50;
  b2.rotation[1] = 1.0f;
  particle_emitter_burst(sys, e, &b2);
  particle_emitter_burst_at(sys, other, 2, b.position, 0.0f);
  update(1.0f / 60.0f);
  EXPECT_EQ(spawned(e), 100u);
  EXPECT_EQ(spawned(other), 2u);
  EXPECT_EQ(sys->frame_count, 0u);  // the clipped 30 are lost

  ParticleMaterial* m = material_of(e);
  // The sum belongs to this material alone; the two particles of the other emitter count in that
  // emitter's own material.
  EXPECT_EQ(m->spawned_this_frame, 100u);
  std::vector<ParticleBurstOrigin> o = origins(m, 2);
  EXPECT_EQ(o[0].count, 80u);
  EXPECT_EQ(o[1].count, 20u);
  EXPECT_EQ(o[0].position[0], 4.0f);
  EXPECT_EQ(o[0].speed_mul, 2.0f);
  // Each multiplier is the burst's scale times its own entry, and an entry of 0 or less counts as
  // 1. So size is 2 × 3 = 6, while life (0) and brightness (-1) both give 2. A scale of 0 also
  // counts as 1, as the second burst shows.
  EXPECT_EQ(o[0].size_mul, 6.0f);
  EXPECT_EQ(o[0].life_mul, 2.0f);
  EXPECT_EQ(o[0].brightness_mul, 2.0f);
  EXPECT_EQ(o[0].extra[2], 9.0f);
  EXPECT_EQ(o[0].color, 0x00FF0000u);
  EXPECT_EQ(o[0].rotation[3], 1.0f);  // neither burst nor emitter turned: identity
  EXPECT_EQ(o[1].rotation[1], 1.0f);
  EXPECT_EQ(o[1].speed_mul, 1.0f);
  std::vector<ParticleEmitCommand> c = commands(m, 100);
  // The upper 16 bits hold the burst's origin number plus one, leaving 0 to mean no burst; the
  // lower 16 bits count within the burst. Command 80 is therefore the first particle of the second
  // burst, and 99 its twentieth.
  EXPECT_EQ(c[0].index, (1u << 16) | 0u);
  EXPECT_EQ(c[79].index, (1u << 16) | 79u);
  EXPECT_EQ(c[80].index, (2u << 16) | 0u);
  EXPECT_EQ(c[99].index, (2u << 16) | 19u);
  EXPECT_EQ(c[99].slot, 0u);
}

TEST_F(Particles, MoreBurstsThanOriginsCarryOver) {
  make();
  ParticleEmitterDesc d = small_desc(256);
  u64 e = particle_emitter_create(sys, &d);
  const f32 at[3] = {};
  // An update has 256 origin slots. Bursts without a slot stay queued, unlike particles clipped by
  // the capacity, which are lost. The emitter also holds 256, so the first update clips nothing.
  for (u32 i = 0; i < 300; i++) particle_emitter_burst_at(sys, e, 1, at, 0.0f);
  update(0.1f);
  EXPECT_EQ(spawned(e), 256u);
  EXPECT_EQ(sys->frame_count, 44u);  // no origin slot left: they wait
  update(0.1f);
  // The first 256 particles are still alive here, yet 44 are counted: spawn_count is what the CPU
  // asks for in this update, limited by the capacity and not by the free places.
  EXPECT_EQ(spawned(e), 44u);
  EXPECT_EQ(sys->frame_count, 0u);
}

TEST_F(Particles, KeepAliveCoversTheLongestLifeAndTwoFrames) {
  make();
  ParticleEmitterDesc d = small_desc();
  d.life = 2.0f;
  d.life_random = 0.5f;
  u64 e = particle_emitter_create(sys, &d);
  ParticleMaterial* m = material_of(e);
  const f32 at[3] = {};
  for (u32 i = 0; i < 3; i++) update(0.25f);  // a new material runs its two frames
  EXPECT_EQ(m->simulated_updates, 2u);
  particle_emitter_burst_at(sys, e, 1, at, 0.0f);
  // The longest life is 2 + 0.5 = 2.5 s, which is ten updates of 0.25 s. Fourteen updates are more
  // than the twelve needed, so the last two must be skipped.
  for (u32 i = 0; i < 14; i++) update(0.25f);
  // Ten updates of 0.25 s from the spawning one, then two frames.
  EXPECT_EQ(m->simulated_updates, 2u + 10u + 2u);
  EXPECT_FALSE(particle_material_active(m));
}

}  // namespace

namespace {

// Reads what the compute programs wrote. live() is the total for the whole material, but visible()
// reads word 9, the last of the nine counter words of slot 0, so it only covers a material's first
// emitter. That is enough here because one_emitter() creates just one.
struct ParticlesGpu : Particles {
  u64 emitter = 0;
  ParticleMaterial* mat = nullptr;
  // Each call builds a new system and refreshes both emitter and mat; a pointer copied from mat
  // earlier is dead after it.
  void one_emitter(u32 capacity, f32 life = 1.0f) {
    make();
    ParticleEmitterDesc d = small_desc(capacity);
    d.life = life;
    d.size[0] = d.size[1] = 0.5f;
    emitter = particle_emitter_create(sys, &d);
    mat = material_of(emitter);
  }
  u32 live() { return gpu_words(mat->counters, 0, 1)[0]; }
  u32 visible() { return gpu_words(mat->counters, 9, 1)[0]; }
  u32 draw_count() { return gpu_words(mat->draw_indirect, 0, 1)[0]; }
};

TEST_F(ParticlesGpu, BurstsBecomeLiveAndDrawnParticles) {
  const u32 sizes[] = {1, 63, 64, 65, 4096};
  const f32 at[3] = {0, 0, -5};
  for (u32 n : sizes) {
    // A fresh system per size keeps particles of the previous round out of the counts.
    one_emitter(4096);
    particle_emitter_burst_at(sys, emitter, n, at, 0.0f);
    update(1.0f / 60.0f);
    EXPECT_EQ(live(), n);
    EXPECT_EQ(gpu_words(mat->counters, 1, 1)[0], n) << "the emitter's own live count";
    EXPECT_EQ(visible(), n);
    // A sprite is drawn as two triangles, six vertices per visible particle, all in a single
    // instance.
    EXPECT_EQ(draw_count(), 6 * visible());
    EXPECT_EQ(gpu_words(mat->draw_indirect, 1, 1)[0], 1u);
  }
  // More than the range holds: the range size.
  one_emitter(100);
  particle_emitter_burst_at(sys, emitter, 80, at, 0.0f);
  particle_emitter_burst_at(sys, emitter, 80, at, 0.0f);
  update(1.0f / 60.0f);
  EXPECT_EQ(live(), 100u);
  particle_emitter_burst_at(sys, emitter, 50, at, 0.0f);  // the range is full: dropped
  update(1.0f / 60.0f);
  EXPECT_EQ(live(), 100u);
  EXPECT_EQ(draw_count(), 600u);
}

TEST_F(ParticlesGpu, ParticlesDieAndTheMaterialRests) {
  one_emitter(64, 0.25f);
  const f32 at[3] = {0, 0, -5};
  particle_emitter_burst_at(sys, emitter, 10, at, 0.0f);
  update(0.1f);
  EXPECT_EQ(live(), 10u);
  // The alive lists swap roles with every simulated update: the first leaves the survivors in list
  // b, counted at base + 3, the next in list a, at base + 2.
  EXPECT_EQ(mat->ping_pong, 1u);
  EXPECT_EQ(gpu_words(mat->counters, 1 + 3, 1)[0], 10u) << "alive list b holds them";
  update(0.1f);
  EXPECT_EQ(mat->ping_pong, 0u);
  EXPECT_EQ(gpu_words(mat->counters, 1 + 2, 1)[0], 10u) << "then list a";
  update(0.1f);  // age 0.3 > life 0.25
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(draw_count(), 0u);
  EXPECT_EQ(gpu_words(mat->counters, 1 + 1, 1)[0], 64u) << "every index is back on the dead stack";
  u64 simulated = mat->simulated_updates;
  for (u32 i = 0; i < 6; i++) update(0.1f);
  EXPECT_FALSE(particle_material_active(mat));
  u64 rested = mat->simulated_updates;
  // The material keeps simulating for a while after its last particle has died, but must stop
  // before these six updates are over.
  EXPECT_LT(rested, simulated + 6);
  update(0.1f);
  EXPECT_EQ(mat->simulated_updates, rested);
  // A new burst reuses the freed range.
  particle_emitter_burst_at(sys, emitter, 64, at, 0.0f);
  update(0.1f);
  EXPECT_EQ(live(), 64u);
}

TEST_F(ParticlesGpu, CullingDropsParticlesBehindTheCamera) {
  one_emitter(256);
  CameraDesc cd = {};
  cd.target[2] = -1.0f;  // looking down -Z from the origin
  Camera cam = camera_init(&cd);
  camera_update_matrices(&cam, 256, 144);
  const f32 ahead[3] = {0, 0, -5}, behind[3] = {0, 0, 5};
  particle_emitter_burst_at(sys, emitter, 20, ahead, 0.0f);
  particle_emitter_burst_at(sys, emitter, 30, behind, 0.0f);
  update(1.0f / 60.0f, &cam);
  // Culling affects drawing only: all 50 particles are simulated, and the 20 ahead give 6 × 20 =
  // 120 vertices.
  EXPECT_EQ(live(), 50u);
  EXPECT_EQ(visible(), 20u);
  EXPECT_EQ(draw_count(), 120u);
}

TEST_F(ParticlesGpu, TheSystemMakesItsSevenComputePrograms) {
  make();
  for (u32 i = 0; i < PARTICLE_PROGRAM_COUNT; i++) {
    // The programs must be usable as soon as the system is created; nothing waits for them here.
    ASSERT_NE(sys->programs[i].gen, 0u) << i;
    EXPECT_EQ(gpu_compute_pipeline_status(sys->programs[i]), 1u) << i;
  }
  EXPECT_EQ(PARTICLE_PROGRAM_COUNT, 7u);
}

// A spawn link bursts its child emitter where each parent particle dies: five parents at one point
// living 0.15 s, three children each (the child emitter's own material, living 0.25 s, at rest).
// Nothing is spawned while the parents live; the update in which they die spawns fifteen children
// at the parents' point, and no more after. Once those are gone, thirty deaths fill the link's room
// of 64 with 21 whole bursts of three and drop the rest. Links that would loop, or go into the parent's own material,
// are refused.
TEST_F(ParticlesGpu, ASpawnLinkBurstsItsChildWhereAParentDies) {
  make();
  ParticleEmitterDesc pd = small_desc(64);
  pd.life = 0.15f;
  const u64 parent = particle_emitter_create(sys, &pd);
  ParticleEmitterDesc cd = small_desc(64);
  cd.life = 0.25f;
  const u64 child = particle_emitter_create(sys, &cd);
  ASSERT_NE(material_of(parent), material_of(child));
  const u64 parent_material = material_of(parent)->handle, child_material = material_of(child)->handle;
  // A successful call returns the link's non-zero number, a refused one 0. The count per death
  // must lie between 1 and the child's capacity, here 64.
  ASSERT_EQ(particle_spawn_link_add(sys, parent_material, child, 3), 1u);
  EXPECT_EQ(particle_spawn_link_add(sys, child_material, parent, 1), 0u) << "a loop";
  EXPECT_EQ(particle_spawn_link_add(sys, parent_material, parent, 1), 0u) << "into its own material";
  EXPECT_EQ(particle_spawn_link_add(sys, parent_material, child, 0), 0u) << "no particles";
  EXPECT_EQ(particle_spawn_link_add(sys, parent_material, child, 65), 0u) << "more than the child holds";
  ParticleMaterial* pm = material_of(parent);
  ParticleMaterial* cm = material_of(child);
  auto live_of = [&](ParticleMaterial* m) { return gpu_words(m->counters, 0, 1)[0]; };

  const f32 at[3] = {1.0f, 2.0f, -5.0f};
  particle_emitter_burst_at(sys, parent, 5, at, 0.0f);
  update(0.1f);
  EXPECT_EQ(live_of(pm), 5u);
  EXPECT_EQ(live_of(cm), 0u) << "no parent has died";
  update(0.1f);  // age 0.2 > life 0.15
  EXPECT_EQ(live_of(pm), 0u);
  ASSERT_EQ(live_of(cm), 15u);
  // Live particles may sit at any index, so the whole range is read and scanned. The first three
  // words of a particle are its position, and word 12 is 0 for a dead one.
  std::vector<u32> words = gpu_words(cm->particles, 0, 64 * cm->stride_words);
  u32 at_point = 0;
  for (u32 i = 0; i < 64; i++) {
    const u32* q = &words[i * cm->stride_words];
    f32 pos[3];
    memcpy(pos, q, sizeof pos);
    if (q[12] == 0) continue;  // not alive
    at_point += fabsf(pos[0] - at[0]) < 1e-4f && fabsf(pos[1] - at[1]) < 1e-4f && fabsf(pos[2] - at[2]) < 1e-4f;
  }
  EXPECT_EQ(at_point, 15u) << "every child starts where its parent died";
  update(0.1f);
  EXPECT_EQ(live_of(cm), 15u) << "no parent died since";

  // Particles age in the update that spawns them, so the first children reach 0.3 s in the next
  // update and die. The new parents reach 0.2 s one update later. Their 30 deaths ask for 90
  // children: 21 bursts make 63, and a 22nd would need 66 of the 64 places.
  particle_emitter_burst_at(sys, parent, 30, at, 0.0f);
  update(0.1f);
  EXPECT_EQ(live_of(cm), 0u) << "the first children lived their 0.25 s";
  update(0.1f);
  EXPECT_EQ(live_of(cm), 63u) << "21 bursts of three fill 63 of the 64";
}

TEST_F(ParticlesGpu, NewEmittersAreInitialisedOnce) {
  one_emitter(4);
  update(0.1f);
  EXPECT_EQ(mat->last_init_groups[0], 1u);
  EXPECT_EQ(mat->last_init_groups[1], 1u);
  EXPECT_EQ(mat->last_init_groups[2], 1u);
  EXPECT_EQ(mat->pending_init.count, 0u);
  // A new range has all its indices on the dead stack in falling order. Of the emitter's nine
  // counters only the second, the stack's height, is not zero: it equals the capacity of 4.
  std::vector<u32> dead = gpu_words(mat->dead, 0, 4);
  EXPECT_EQ(dead, (std::vector<u32>{3, 2, 1, 0}));
  EXPECT_EQ(gpu_words(mat->counters, 1, 9), (std::vector<u32>{0, 4, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace

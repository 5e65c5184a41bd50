// Cooked particle materials through the asset system: what the routines list and bind on mono
// and stereo renderers, a material loaded from cooked files with its texture drawn by an emitter,
// a material whose simulation variant has no compute program refused, a material whose own
// simulation program is cooked into its compute variant moving its particles as that program says,
// and the unloader retiring a material whose asset goes.
#include <unistd.h>

#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "effects_draw_util.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/features/particles.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/renderer_blobs.h"
#include "material/material_writer.h"
#include "material/variant_writer.h"

namespace particle_material_assets_tests {

using namespace effects_draw;

u32 g_views = 1;
u32 fake_view_count() { return g_views; }

cook::CookMaterialProperty texture_property(const char* name, const char* path) {
  cook::CookMaterialProperty p;
  p.name = name;
  p.type = MAT_PROP_TEXTURE;
  p.texture = path;
  return p;
}

cook::CookMaterialProperty vec4_property(const char* name, f32 x, f32 y, f32 z, f32 w) {
  cook::CookMaterialProperty p;
  p.name = name;
  p.type = MAT_PROP_VEC4;
  p.values[0] = x, p.values[1] = y, p.values[2] = z, p.values[3] = w;
  return p;
}

AssetHandle fake_handle(u32 i) { return ((u64)1 << 32) | i; }

AssetHandle handle_in(const u32 halves[2]) {
  AssetHandle h;
  memcpy(&h, halves, sizeof h);
  return h;
}

AssetHandle texture_handle(const ParticleMaterialBlobAsset* m, u32 property) {
  u32 n = 0;
  const MaterialPropertyBlob* p = blob_array<MaterialPropertyBlob>(&m->properties, "MaterialPropertyBlob", &n);
  AssetHandle h;
  memcpy(&h, asset_ref_handle_at(&p[property].value.texture), sizeof h);
  return h;
}

struct Routines : OneLaneTest {
  void TearDown() override {
    asset_set_view_count_source(nullptr);
    g_views = 1;
    OneLaneTest::TearDown();
  }
  std::vector<std::string> listed(const std::vector<u8>& blob) {
    AssetDependencyList l{};
    Allocator a;
    arena_allocator(&a, ctx.temp_arenas[0]);
    particle_material_blob_dependencies(&l, blob.data(), (u32)blob.size(), 0, &a);
    std::vector<std::string> paths;
    for (u32 i = 0; i < l.count; i++) {
      EXPECT_EQ(l.items[i].raw, 0u);
      paths.push_back(l.items[i].path);
    }
    return paths;
  }
  void fix(std::vector<u8>& blob, u32 handles) {
    std::vector<AssetHandle> d;
    for (u32 i = 0; i < handles; i++) d.push_back(fake_handle(i + 1));
    Allocator a;
    arena_allocator(&a, ctx.temp_arenas[0]);
    AssetFixupArgs args{blob.data(), (u32)blob.size(), blob.data(), "fx", 0, 0, d.data(), handles, nullptr, &a};
    EXPECT_EQ(particle_material_blob_fixup(&args), blob.data());
  }
};

// Programs first (material shader, simulation, render, source, then the fog pair), then the
// textures in property order; the fixup binds them in the same order.
TEST_F(Routines, ProgramsThenTexturesAreListedAndBoundInOrder) {
  asset_set_view_count_source(fake_view_count);
  cook::CookParticleMaterial cm;
  cm.source = "shaders/ember.glsl";
  cm.properties = {texture_property("albedo", "fx/a.png"), vec4_property("tint", 1, 1, 1, 1),
                   texture_property("albedo2", "fx/b.png")};
  cm.fog = 0;
  std::vector<u8> plain = cook::cook_particle_material_blob(cm);
  EXPECT_EQ(listed(plain), (std::vector<std::string>{"/shaders/ember_material.qnt", "cooked/shaders/ember_cs_vulkan.qna",
                                                     "cooked/shaders/ember_vulkan.qna", "shaders/ember.glsl",
                                                     "fx/a.png", "fx/b.png"}));
  fix(plain, 6);
  const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)plain.data();
  EXPECT_EQ(handle_in(m->material_shader_handle), fake_handle(1));
  EXPECT_EQ(handle_in(m->sim_variant_handle), fake_handle(2));
  EXPECT_EQ(handle_in(m->render_variant_handle), fake_handle(3));
  EXPECT_EQ(handle_in(m->fog_variant_handle), 0u);
  EXPECT_EQ(texture_handle(m, 0), fake_handle(5));
  EXPECT_EQ(texture_handle(m, 2), fake_handle(6));

  // With fog and stereo: six shader entries, the fog names carrying the keyword hash.
  cm.fog = 1;
  g_views = 2;
  std::vector<u8> fogged = cook::cook_particle_material_blob(cm);
  const std::vector<std::string> six = listed(fogged);
  ASSERT_EQ(six.size(), 8u);
  const u64 h = fnv1a64("QN_MULTIVIEW");
  char hex[32];
  snprintf(hex, sizeof hex, "%llx", (unsigned long long)h);
  EXPECT_EQ(six[2], std::string("cooked/shaders/ember_") + hex + "_vulkan.qna");
  EXPECT_EQ(six[4], std::string("cooked/shaders/ember_") + hex + "_fog_vulkan.qna");
  EXPECT_EQ(six[5], std::string("cooked/shaders/ember_") + hex + "_fog_clouds_vulkan.qna");
  EXPECT_EQ(six[6], "fx/a.png");
  fix(fogged, 8);
  m = (const ParticleMaterialBlobAsset*)fogged.data();
  EXPECT_EQ(handle_in(m->fog_variant_handle), fake_handle(5));
  EXPECT_EQ(handle_in(m->fog_clouds_variant_handle), fake_handle(6));
  EXPECT_EQ(texture_handle(m, 0), fake_handle(7));
  EXPECT_EQ(texture_handle(m, 2), fake_handle(8));

  // Fewer handles than shader entries: no shader handle is written, the textures take the first.
  std::vector<u8> short_list = cook::cook_particle_material_blob(cm);
  fix(short_list, 2);
  m = (const ParticleMaterialBlobAsset*)short_list.data();
  EXPECT_EQ(handle_in(m->material_shader_handle), 0u);
  EXPECT_EQ(texture_handle(m, 0), fake_handle(1));
  EXPECT_EQ(texture_handle(m, 2), fake_handle(2));

  // Without a source only the textures are listed; with neither, nothing.
  cm.source.clear();
  EXPECT_EQ(listed(cook::cook_particle_material_blob(cm)), (std::vector<std::string>{"fx/a.png", "fx/b.png"}));
  cm.properties = {vec4_property("tint", 1, 0, 0, 1)};
  EXPECT_TRUE(listed(cook::cook_particle_material_blob(cm)).empty());
}

// A texture path reaching past the blob's end is refused before it is listed.
TEST_F(Routines, ATexturePathPastTheEndListsNothing) {
  cook::CookParticleMaterial cm;
  cm.properties = {texture_property("albedo", "fx/a.png")};
  std::vector<u8> blob = cook::cook_particle_material_blob(cm);
  const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)blob.data();
  const u32 path = (u32)offsetof(ParticleMaterialBlobAsset, properties) + (u32)m->properties.offset +
                   (u32)offsetof(MaterialPropertyBlob, value) + 4;  // the path's length
  const u32 huge = 1u << 20;
  memcpy(blob.data() + path, &huge, 4);
  std::vector<std::string> paths;
  const std::string log = logged([&] { paths = listed(blob); });
  EXPECT_TRUE(paths.empty());
  EXPECT_NE(log.find("ParticleMaterialBlobAsset field properties.value.texture lies outside"), std::string::npos) << log;
}

// ---- loads from cooked files ---------------------------------------------------------------------

std::vector<u8> texture_blob(const char* image) {
  BlobWriter w(sizeof(TextureBlobAsset));
  w.ref(offsetof(TextureBlobAsset, image), image);
  TextureBlobAsset* t = w.at<TextureBlobAsset>(0);
  t->format = TEX_FORMAT_RGBA8;
  t->width = t->height = 4;
  return w.finish("TextureBlobAsset");
}

// The plain sprite program's vertex or fragment module, as the build embedded it.
std::vector<u32> sprite_spirv(b32 fragment) {
  const ShaderVariantBlobAsset* v = particle_shader_variant(PARTICLE_VARIANT_DEFAULT);
  u32 n = 0;
  const u8* code = blob_array<u8>(fragment ? &v->fs_bytecode : &v->vs_bytecode, "u8", &n);
  std::vector<u32> words(n / 4);
  memcpy(words.data(), code, words.size() * 4);
  return words;
}

// A module the test program's build compiled beside it.
std::vector<u32> probe_spirv(const char* file) {
  std::vector<u32> words;
  FILE* f = fopen((std::string(QN_TEST_PROBE_DIR) + "/" + file).c_str(), "rb");
  if (!f) return words;
  u32 w;
  while (fread(&w, 4, 1, f) == 1) words.push_back(w);
  fclose(f);
  return words;
}

cook::CookShaderProperty shader_property(const char* name, u32 type, u16 offset) {
  cook::CookShaderProperty p;
  p.name = name;
  p.type = type;
  p.offset = offset;
  return p;
}

struct ParticleMaterialFiles : EffectsDraw {
  TempDir dir{"qn_particle_material_assets"};
  std::string saved_cwd;
  AssetSystem* assets = nullptr;
  GpuRenderTarget output{};
  RendererState* r = nullptr;
  ParticleSystem* s = nullptr;
  void SetUp() override {
    EffectsDraw::SetUp();
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    AssetSystemCreateDesc d = {};
    d.reserve_size = QN_MB(16);
    d.lane_reserve_size = QN_MB(32);
    d.commit_size = QN_KB(256);
    assets = asset_system_create(&d);
    ASSERT_TRUE(assets);
    r = black_renderer(&output);
    ASSERT_TRUE(r);
    renderer_register_asset_unloaders(r, assets);
    ParticleSystemInitDesc sd = {};
    sd.renderer = r;
    sd.particles_per_material = 64;
    s = particle_system_create(&sd);
    ASSERT_NE(particle_system_add_feature(s, r), 0u);
  }
  void TearDown() override {
    if (s) particle_system_destroy(s);
    if (r) renderer_shutdown(r);
    if (output.gen) gpu_destroy_render_target(output);
    asset_set_view_count_source(nullptr);
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    EffectsDraw::TearDown();
  }
  AssetHandle load(const char* path) {
    AssetRequestDesc rd = {};
    rd.path = path;
    rd.type_name = "ParticleMaterialBlobAsset";
    const AssetHandle h = asset_request_ex(assets, &rd, 0);
    step_until([&] { return asset_pending_work(assets) == 0; }, [&] { asset_update(assets); }, path);
    return h;
  }
  void frame(const Camera* cam, f32 dt = 0.0f) {
    RendererBeginFrameDesc f = {};
    f.camera = cam;
    gpu_begin_frame();
    ParticleUpdateDesc u = {dt, cam};
    particle_system_update(s, &u);
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
  }
  // An emitter of long-lived white particles on material `mh`.
  u64 white_emitter(u64 mh) {
    ParticleEmitterDesc ed = {};
    ed.max_particles = 8;
    ed.life = 100.0f;
    ed.color = ColorF32{1, 1, 1, 1};
    ed.material = mh;
    return particle_emitter_create(s, &ed);
  }
  // Bursts one particle at `at` once the material's programs have compiled (in the background),
  // the burst's frame and those after it stepping by dt; false when they never compile.
  b32 burst_one_when_ready(u64 emitter, ParticleMaterial* m, const Camera* cam, const f32 at[3], f32 dt) {
    return wait_until([&] {
      if (particle_material_ready(s, m)) {
        particle_emitter_burst_at(s, emitter, 1, at, 0.0f);
        frame(cam, dt);
        return true;
      }
      frame(cam);
      return false;
    }, kHangGuardMs, 10000);
  }
};

// A material without a source draws with the built-in programs; its albedo is the texture its
// asset loaded, and the sprite in the middle of the screen takes that texture's colour. When the
// asset goes, the material lets go of the texture and draws nothing more.
TEST_F(ParticleMaterialFiles, ATexturedMaterialLoadsDrawsAndIsRetiredWithItsAsset) {
  std::vector<u8> texels;
  for (u32 i = 0; i < 16; i++) texels.insert(texels.end(), {255, 128, 0, 255});
  write_file("cooked/fx/ember_tex.qna", texture_blob("fx/ember_tex"));
  write_file("cooked/fx/ember_tex_rgba8.ktx.zst", zstd_compress(rtest::ktx_rgba8(4, 4, 1, texels)));
  cook::CookParticleMaterial cm;
  cm.properties = {texture_property("albedo", "fx/ember_tex.png"), vec4_property("size_range", 0.5f, 0.5f, 0, 0),
                   vec4_property("tint", 1, 1, 1, 1)};
  cm.properties[1].type = MAT_PROP_VEC2;
  write_file("cooked/fx/ember.qna", cook::cook_particle_material_blob(cm));

  const AssetHandle asset = load("fx/ember.qnt");
  ASSERT_EQ(asset_get_state(assets, asset), ASSET_STATE_READY);
  const ParticleMaterialBlobAsset* blob = (const ParticleMaterialBlobAsset*)asset_get_data(assets, asset);
  const AssetHandle tex = texture_handle(blob, 0);
  EXPECT_TRUE(asset_is_ready(assets, tex));
  EXPECT_STREQ(asset_get_path(assets, tex), "cooked/fx/ember_tex.qna");

  const u64 mh = particle_material_create_from_asset(s, assets, asset);
  ASSERT_NE(mh, 0u);
  const GpuTexture albedo = renderer_texture_from_asset(r, assets, tex);
  ASSERT_NE(albedo.gen, 0u);
  EXPECT_EQ(*particle_material_property_words(s, mh, "albedo", nullptr), gpu_get_texture_srv_index(albedo));

  ParticleMaterial* m = particle_material_get(s, mh);
  Camera cam = rtest::front_camera(W, H);
  const f32 at[3] = {0, 0, 0};
  ASSERT_TRUE(burst_one_when_ready(white_emitter(mh), m, &cam, at, 0.0f)) << "the particle pipelines never compiled";
  frame(&cam);
  f32 c[3];
  frame_check::decode_r11g11b10(hdr_pixels(r)[(H / 2) * W + W / 2], c);
  ASSERT_GT(c[0], 0.3f);
  EXPECT_NEAR(c[1] / c[0], 128.0f / 255.0f, 0.05f);
  EXPECT_LT(c[2], 0.02f);

  asset_release(assets, asset);
  EXPECT_FALSE(asset_get_entry(assets, asset));
  EXPECT_FALSE(particle_material_ready(s, m));
  EXPECT_EQ(*particle_material_property_words(s, mh, "albedo", nullptr), 0xFFFFFFFFu);
  frame(&cam);
  frame_check::decode_r11g11b10(hdr_pixels(r)[(H / 2) * W + W / 2], c);
  EXPECT_EQ(c[0], 0.0f);
}

// A material with a source and fog loads its material shader and the four program variants from
// their cooked paths; its simulation variant carries no compute program, so no material is made
// from it, nor from one whose material shader path holds a blob of another type.
TEST_F(ParticleMaterialFiles, ProgramsLoadByTheirCookedPathsAndAVariantWithoutComputeIsRefused) {
  std::vector<u8> render;
  std::string error;
  ASSERT_TRUE(cook::cook_shader_variant_blob(sprite_spirv(0), sprite_spirv(1),
                                             &render, &error))
      << error;
  cook::CookParticleMaterialShader sh;
  sh.material_data_size = 4;
  cook::CookShaderProperty tint;
  tint.name = "tint";
  tint.type = MAT_PROP_VEC4;
  sh.properties.push_back(tint);
  write_file("cooked/shaders/ember_material.qna", cook::cook_particle_material_shader_blob(sh));
  for (const char* v : {"ember_cs", "ember", "ember_fog", "ember_fog_clouds"})
    write_file(std::string("cooked/shaders/") + v + "_vulkan.qna", render);
  cook::CookParticleMaterial cm;
  cm.source = "shaders/ember.glsl";
  write_file("cooked/fx/ember.qna", cook::cook_particle_material_blob(cm));

  const AssetHandle asset = load("fx/ember.qnt");
  ASSERT_EQ(asset_get_state(assets, asset), ASSET_STATE_READY);
  const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)asset_get_data(assets, asset);
  struct Bound {
    const u32* handle;
    const char* path;
  };
  const Bound bound[] = {{m->material_shader_handle, "cooked/shaders/ember_material.qna"},
                         {m->sim_variant_handle, "cooked/shaders/ember_cs_vulkan.qna"},
                         {m->render_variant_handle, "cooked/shaders/ember_vulkan.qna"},
                         {m->fog_variant_handle, "cooked/shaders/ember_fog_vulkan.qna"},
                         {m->fog_clouds_variant_handle, "cooked/shaders/ember_fog_clouds_vulkan.qna"}};
  for (const Bound& b : bound) {
    EXPECT_TRUE(asset_is_ready(assets, handle_in(b.handle))) << b.path;
    EXPECT_STREQ(asset_get_path(assets, handle_in(b.handle)), b.path);
  }
  u64 mh = 1;
  const std::string log = logged([&] { mh = particle_material_create_from_asset(s, assets, asset); });
  EXPECT_EQ(mh, 0u);
  EXPECT_NE(log.find("the simulation variant has no usable compute program"), std::string::npos) << log;
  EXPECT_EQ(s->materials.count, 0u);

  // A program path holding a blob of another type: the asset loads, no material is made from it.
  write_file("cooked/shaders/ash_material.qna", render);
  for (const char* v : {"ash_cs", "ash", "ash_fog", "ash_fog_clouds"})
    write_file(std::string("cooked/shaders/") + v + "_vulkan.qna", render);
  cm.source = "shaders/ash.glsl";
  write_file("cooked/fx/ash.qna", cook::cook_particle_material_blob(cm));
  const AssetHandle ash = load("fx/ash.qnt");
  ASSERT_EQ(asset_get_state(assets, ash), ASSET_STATE_READY);
  const std::string refused = logged([&] { mh = particle_material_create_from_asset(s, assets, ash); });
  EXPECT_EQ(mh, 0u);
  EXPECT_NE(refused.find("particle material cooked/fx/ash.qna: its programs are not loaded; refused"), std::string::npos)
      << refused;
  EXPECT_EQ(s->materials.count, 0u);
}

// A material whose source names its own simulation program: the program is cooked into the
// material's compute variant by the shared writer, the material is loaded from the files and made
// from the asset with the particle stride the program declares, and its particle moves at the
// material's "drift" (position = drift × age) as that program says, where the built-in program
// would have accelerated it by the same words taken as gravity. The sprite is drawn where it went.
TEST_F(ParticleMaterialFiles, AMaterialsOwnSimulationProgramMovesItsParticles) {
  std::vector<u8> sim, render;
  std::string error;
  const std::vector<u32> drift_cs = probe_spirv("particle_drift_probe.comp.spv");
  ASSERT_FALSE(drift_cs.empty());
  ASSERT_TRUE(cook::cook_compute_variant_blob(drift_cs, &sim, &error)) << error;
  ASSERT_TRUE(cook::cook_shader_variant_blob(sprite_spirv(0), sprite_spirv(1),
                                             &render, &error))
      << error;
  // The built-in sprite's words, with "drift" where the built-in program reads its gravity.
  cook::CookParticleMaterialShader sh;
  sh.material_data_size = particle_material_default_desc()->data_size_words;
  sh.properties = {shader_property("tint", MAT_PROP_VEC4, 0), shader_property("drift", MAT_PROP_VEC3, 6),
                   shader_property("size_range", MAT_PROP_VEC2, 10)};
  write_file("cooked/shaders/drift_material.qna", cook::cook_particle_material_shader_blob(sh));
  write_file("cooked/shaders/drift_cs_vulkan.qna", sim);
  write_file("cooked/shaders/drift_vulkan.qna", render);
  cook::CookParticleMaterial cm;
  cm.source = "shaders/drift.glsl";
  cm.fog = 0;
  cm.properties = {vec4_property("tint", 1, 1, 1, 1), vec4_property("drift", 1.0f, 0.5f, 0.0f, 0),
                   vec4_property("size_range", 0.2f, 0.2f, 0, 0)};
  cm.properties[1].type = MAT_PROP_VEC3;
  cm.properties[2].type = MAT_PROP_VEC2;
  write_file("cooked/fx/drift.qna", cook::cook_particle_material_blob(cm));

  const AssetHandle asset = load("fx/drift.qnt");
  ASSERT_EQ(asset_get_state(assets, asset), ASSET_STATE_READY);
  const u64 mh = particle_material_create_from_asset(s, assets, asset);
  ASSERT_NE(mh, 0u);
  ParticleMaterial* m = particle_material_get(s, mh);
  EXPECT_EQ(m->stride_words, 28u) << "the stride of the program's particle records";

  Camera cam = rtest::front_camera(W, H);
  const f32 at[3] = {0, 0, 0}, dt = 0.1f;
  ASSERT_TRUE(burst_one_when_ready(white_emitter(mh), m, &cam, at, dt)) << "the particle pipelines never compiled";
  for (u32 i = 0; i < 4; i++) frame(&cam, dt);  // five simulated steps with the burst's

  std::vector<f32> records(64 * 28);
  ASSERT_TRUE(gpu_debug_read_buffer(m->particles, 0, (u32)records.size() * 4, records.data()));
  u32 alive = 0;
  for (u32 p = 0; p < 64; p++) {
    const f32* q = &records[p * 28];
    u32 flag;
    memcpy(&flag, &q[12], 4);
    if (!flag) continue;
    alive++;
    EXPECT_NEAR(q[3], 5 * dt, 1e-5f) << "its age";
    EXPECT_NEAR(q[0], 1.0f * q[3], 1e-5f);
    EXPECT_NEAR(q[1], 0.5f * q[3], 1e-5f);
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
  }
  EXPECT_EQ(alive, 1u);

  const std::vector<u32> px = hdr_pixels(r);
  const f32 moved[3] = {0.5f, 0.25f, 0.0f};
  f32 there[2], start[2], c[3];
  camera_world_to_screen(cam.view_proj, moved, (f32)W, (f32)H, there);
  camera_world_to_screen(cam.view_proj, at, (f32)W, (f32)H, start);
  frame_check::decode_r11g11b10(px[(u32)there[1] * W + (u32)there[0]], c);
  EXPECT_GT(c[0], 0.3f) << "the sprite is drawn where the program moved it";
  frame_check::decode_r11g11b10(px[(u32)start[1] * W + (u32)start[0]], c);
  EXPECT_EQ(c[0], 0.0f) << "and no longer where it started";
}

}  // namespace particle_material_assets_tests

// Cooked models drawn lit by the renderer's own instance lists with the embedded standard
// material: a cube model and a material blob that point at copies of the embedded variant and
// material shader, checked against the cube's analytic silhouette and the Lambert ratio of its
// faces. Set QN_SAVE_FRAMES=1 to write cooked_model_output.png and the HDR targets
// (cooked_model_hdr_*.png) for a person to look at.
#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "cook/model_writer.h"
#include "engine/assets/asset.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "engine/core/perf_stats.h"
#include "engine/rendering/material_internal.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "material/material_writer.h"
#include "renderer_test_util.h"
#include "surface_oracle.h"
#include "test_shapes.h"

namespace cooked_model_tests {

using namespace rtest;
using namespace frame_check;

constexpr u32 W = 256, H = 144;

// A temporary install folder the test runs in while it lives, its assets loaded with the
// renderer's material routines; the frames it saves are written where the test started.
struct InstallFolder {
  TempDir dir{"qn_cooked_model"};
  std::string saved;
  InstallFolder(RendererState* r, AssetSystem* assets) {
    char buf[4096];
    saved = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0);
    renderer_register_asset_unloaders(r, assets);
  }
  ~InstallFolder() {
    asset_set_view_count_source(nullptr);
    EXPECT_EQ(chdir(saved.c_str()), 0);
  }
  void leave() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

struct CookedModel : CookedFrameTest {
  void SetUp() override {
    GpuTest::SetUp();
    start(W, H);
  }
  RendererState* make(RendererInitDesc d = {}) {
    output = own_output(&d, W, H);
    d.clear_color = ColorF32{0.2f, 0.3f, 0.4f, 1.0f};
    d.max_submesh_instances = 256;
    d.max_model_instances = 64;
    r = renderer_init(&d);
    return r;
  }
  // The cooked cube model, instanced once turned +45 degrees about y.
  u64 turned_cube() {
    cook::CookMesh mesh;
    mesh.name = "cube";
    mesh.submeshes.push_back(cube_submesh());
    return turned(mesh);
  }
  // A half-size cube right of the centre drawn with a transparent material that reads the scene
  // colour copy; its material's handle.
  u64 scene_reading_glass() {
    RendererMaterial tm = {};
    tm.pipeline_index = material_record_of(r, renderer_default_material(r, 0))->pipeline_index;
    tm.transparent = 1;
    tm.reads_scene_color = 1;
    tm.lod_fade_pipeline = -1;
    tm.shadow_pipeline = -1;
    tm.data_key = fnv1a64("reads the scene");
    u64 reader = renderer_create_material(r, "reads the scene", &tm);
    EXPECT_NE(reader, 0u);
    u64 glass = turned_cube();
    InstanceTransform right = at(1.2f, 0, 0);
    right.scale[0] = right.scale[1] = right.scale[2] = 0.5f;
    model_instance_set_transform(r, glass, &right);
    model_instance_set_material(r, glass, reader);
    return reader;
  }
  // A cooked model of the mesh, instanced once turned +45 degrees about y.
  u64 turned(const cook::CookMesh& mesh) {
    std::string path = "cube" + std::to_string(blobs.size()) + ".glb";
    u64 model = renderer_upload_model(r, assets, entry(path, "ModelBlobAsset", cook::cook_model_blob({mesh})));
    EXPECT_NE(model, 0u);
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = at(0, 0, 0);
    md.transform.rotation[1] = sinf((f32)M_PI / 8);
    md.transform.rotation[3] = cosf((f32)M_PI / 8);
    return model_instantiate(r, &md);
  }
  // Asks the asset system for a cooked file and runs its steps until nothing is pending.
  AssetHandle load(const char* path, const char* type) {
    AssetRequestDesc rd = {};
    rd.path = path;
    rd.type_name = type;
    const AssetHandle h = asset_request_ex(assets, &rd, 0);
    step_until([&] { return asset_pending_work(assets) == 0; }, [&] { asset_update(assets); }, path);
    return h;
  }
  std::vector<u32> read_back(GpuRenderTarget t) {
    std::vector<u32> px(W * H);
    EXPECT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_texture(t, 0), 0, 0, px.data(), px.size() * 4));
    return px;
  }
};

TEST_F(CookedModel, DefaultMaterialsAreTheEmbeddedStandardPrograms) {
  ASSERT_TRUE(make());
  for (u32 i = 0; i < 3; i++) {
    RendererMaterial* m = material_record_of(r, r->default_materials[i]);
    ASSERT_TRUE(m) << i;
    ASSERT_GE(m->pipeline_index, 0) << i;
    const RendererPipelineRecord* rec = renderer_pipeline_record(r, m->pipeline_index);
    EXPECT_NE(rec->pipeline.gen, 0u) << i;
    // The pool, the draw records, the instance list, the transforms and the material words.
    u32 have = 0;
    for (u32 k = 0; k < rec->storage_count; k++) have |= 1u << rec->storage_semantics[k];
    EXPECT_EQ(have & 0x102Eu, 0x102Eu) << i;
    // The shared layout: colours and values first, then the 2D textures with their defaults.
    const struct {
      const char* name;
      u32 type, offset, default_texture;
    } layout[] = {{"color", MAT_PROP_COLOR4, 0, 0},
                  {"metallic", MAT_PROP_FLOAT, 4, 0},
                  {"smoothness", MAT_PROP_FLOAT, 5, 0},
                  {"emission_color", MAT_PROP_COLOR3, 6, 0},
                  {"emission_intensity", MAT_PROP_FLOAT, 9, 0},
                  {"albedo", MAT_PROP_TEXTURE, 10, TEXTURE_DEFAULT_WHITE},
                  {"normal_map", MAT_PROP_TEXTURE, 11, TEXTURE_DEFAULT_NORMAL},
                  {"orm_map", MAT_PROP_TEXTURE, 12, TEXTURE_DEFAULT_ORM},
                  {"occlusion_strength", MAT_PROP_FLOAT, 13, 0},
                  {"alpha_cutoff_offset", MAT_PROP_FLOAT, 14, 0},
                  {"emission_map", MAT_PROP_TEXTURE, 15, TEXTURE_DEFAULT_WHITE}};
    ASSERT_EQ(m->mat.properties.count, std::size(layout));
    for (u32 k = 0; k < std::size(layout); k++) {
      const MaterialProperty* p = &m->mat.properties.items[k];
      EXPECT_STREQ(p->name, layout[k].name);
      EXPECT_EQ(p->type, layout[k].type) << layout[k].name;
      EXPECT_EQ(p->offset, layout[k].offset) << layout[k].name;
      if (p->type != MAT_PROP_TEXTURE) continue;
      EXPECT_EQ(p->texture_kind, 0u) << layout[k].name;
      EXPECT_EQ(p->default_texture, layout[k].default_texture) << layout[k].name;
      MaterialTextureRef t;
      memcpy(&t, p->value, sizeof t);
      const GpuTexture want = renderer_default_texture(r, 0, layout[k].default_texture);
      EXPECT_TRUE(t.texture.idx == want.idx && t.texture.gen == want.gen) << layout[k].name;
    }
    const u32* words = material_slice(r, m);
    EXPECT_EQ(wf(words[0]), 1.0f);
    EXPECT_EQ(wf(words[3]), 1.0f);
    EXPECT_EQ(wf(words[4]), 0.0f);   // a dielectric
    EXPECT_EQ(wf(words[5]), 0.0f);   // matte until the material says otherwise
    EXPECT_EQ(wf(words[9]), 0.0f);   // glows only when told to
    EXPECT_EQ(wf(words[13]), 1.0f);  // an occlusion map darkens fully unless told otherwise
    EXPECT_EQ(wf(words[14]), -1.0f);  // no cutout: nothing is cut
  }
  EXPECT_NE(material_record_of(r, renderer_default_material(r, 1))->pipeline_index,
            material_record_of(r, renderer_default_material(r, 0))->pipeline_index);
}

// The frame the game draws with (G-buffer, normals pre-pass priming the depth) and the plain
// forward one give the same lit cube.
struct CubeCase {
  const char* name;
  b32 gbuffer, prepass_normals;
};
class CookedCube : public CookedModel, public ::testing::WithParamInterface<CubeCase> {};

TEST_P(CookedCube, IsDrawnLitByTheInstanceLists) {
  RendererInitDesc desc = {};
  desc.gbuffer_enabled = GetParam().gbuffer;
  desc.prepass_normals = GetParam().prepass_normals;
  ASSERT_TRUE(make(desc));
  const f32 to_light[3] = {0.3f, 0.2f, 1.0f};
  light_from(r, to_light);

  // The install: the cube model and its material blob at their cooked paths, beside copies of
  // the embedded standard variant and material shader the material's dependencies name.
  InstallFolder install(r, assets);
  const u8* v = (const u8*)renderer_standard_variant(0);
  u32 shader_size = 0;
  const u8* sh = (const u8*)renderer_standard_material_shader(&shader_size);
  write_file("cooked/shaders/standard_static_vulkan.qna", v, renderer_standard_variant_size(0));
  write_file("cooked/shaders/standard_static_material.qna", sh, shader_size);
  cook::CookMaterial cm;
  cm.shader_source = "/shaders/standard_static.glsl";
  cook::CookMaterialProperty color;
  color.name = "color";
  color.type = MAT_PROP_COLOR4;
  color.values[0] = 1.0f, color.values[1] = 0.5f, color.values[2] = 0.25f, color.values[3] = 1.0f;
  cm.properties.push_back(color);
  std::vector<u8> material_bytes = cook::cook_material_blob(cm);
  {
    // The variant this renderer's frame draws the material with (the G-buffer one has its own
    // keyword path) holds the same standard program.
    std::vector<u8> listed = material_bytes;
    Allocator a;
    arena_allocator(&a, ctx.temp_arenas[0]);
    AssetDependencyList deps = {};
    material_blob_dependencies(&deps, listed.data(), (u32)listed.size(), 1, &a);
    for (u32 i = 0; i < deps.count; i++)
      if (!strncmp(deps.items[i].path, "cooked/shaders/", 15))
        write_file(deps.items[i].path, v, renderer_standard_variant_size(0));
  }
  write_file("cooked/materials/orange.qna", material_bytes);
  cook::CookMesh mesh;
  mesh.name = "cube";
  mesh.submeshes.push_back(cube_submesh());
  write_file("cooked/models/cube/cube.qna", cook::cook_model_blob({mesh}));

  const AssetHandle material_asset = load("materials/orange.qnt", "MaterialBlobAsset");
  ASSERT_EQ(asset_get_state(assets, material_asset), ASSET_STATE_READY);
  MaterialBlobAsset* blob = (MaterialBlobAsset*)asset_get_data(assets, material_asset);
  EXPECT_TRUE(asset_is_ready(assets, (AssetHandle)blob->variant_handle));
  EXPECT_TRUE(asset_is_ready(assets, (AssetHandle)blob->material_shader_handle));
  const u64 material = renderer_create_material_from_asset(r, assets, blob);
  ASSERT_NE(material, 0u);
  const AssetHandle model_asset = load("models/cube.glb", "ModelBlobAsset");
  ASSERT_EQ(asset_get_state(assets, model_asset), ASSET_STATE_READY);
  const u64 model = renderer_upload_model(r, assets, model_asset);
  ASSERT_NE(model, 0u);
  const f32 c = cosf((f32)M_PI / 4), s = sinf((f32)M_PI / 4);
  ModelInstanceDesc md = {};
  md.model = model;
  md.transform = at(0, 0, 0);
  md.transform.rotation[1] = sinf((f32)M_PI / 8);
  md.transform.rotation[3] = cosf((f32)M_PI / 8);
  u64 instance = model_instantiate(r, &md);
  ASSERT_NE(instance, 0u);
  model_instance_set_material(r, instance, material);

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);

  std::vector<u32> px = read_back(renderer_main_target(r, 0));
  if (!desc.gbuffer_enabled) {  // the G-buffer frame leaves the background to the sky
    f32 clear[3];
    decode_r11g11b10(px[0], clear);
    EXPECT_NEAR(clear[0], renderer_srgb_to_linear(0.2f), 0.01f);
  }

  const f32 model_matrix[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  std::vector<std::array<f32, 2>> sil = cube_silhouette(cam, model_matrix, 0.5f, W, H);
  // The G-buffer frame is drawn jittered: its picture sits jitter.x right and jitter.y up.
  f32 jitter[2];
  renderer_get_jitter(r, jitter);
  for (auto& p : sil) p[0] += jitter[0], p[1] -= jitter[1];
  FaceSplit faces = split_faces(px, W, H, sil);
  ASSERT_GT(faces.area, 1000u);
  EXPECT_LE(faces.wrong, faces.area / 100) << faces.wrong << " of " << faces.area;
  ASSERT_GT(faces.n_left, 100u);
  ASSERT_GT(faces.n_right, 100u);
  // Each face answers as the oracle surface does at its centre: red 1 and green the sRGB 0.5 made
  // linear, a dielectric of smoothness 0 whose white lobe adds to both; each channel keeps 6
  // mantissa bits.
  using namespace surface_oracle;
  const f64 g = renderer_srgb_to_linear(0.5f);
  const v3 l = unit({to_light[0], to_light[1], to_light[2]});
  auto face = [&](const v3& n) {
    const v3 eye = {cam.pos[0] - 0.5 * n[0], cam.pos[1] - 0.5 * n[1], cam.pos[2] - 0.5 * n[2]};
    return response(surface({1, g, 0}, 0, 1), n, unit(eye), l);
  };
  const v3 left = face({-c, 0, s}), right = face({s, 0, c});  // the turned -x and +z faces
  EXPECT_NEAR(faces.left[0] / faces.right[0], left[0] / right[0], 0.02 * left[0] / right[0])
      << faces.left[0] << " " << faces.right[0];
  EXPECT_NEAR(faces.right[1] / faces.right[0], right[1] / right[0], g / 32);
  EXPECT_NEAR(faces.left[1] / faces.left[0], left[1] / left[0], g / 32);

  install.leave();
  GpuTexture out_texture = gpu_get_render_target_texture(output, 0);
  std::vector<u32> out(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(out_texture, 0, 0, out.data(), out.size() * 4));
  OutputSplit o = split_output(out, W, H, sil);
  EXPECT_EQ(o.background_off, 0u);
  EXPECT_LT(o.left_green, o.right_green);
  if (getenv("QN_SAVE_FRAMES")) {
    if (!desc.gbuffer_enabled && !desc.prepass_normals) save_png("cooked_model_output.png", W, H, (const u8*)out.data());
    std::vector<u8> hdr8 = hdr_preview(px);
    save_png((std::string("cooked_model_hdr_") + GetParam().name + ".png").c_str(), W, H, hdr8.data());
  }
}

// Templates live at indices 0 to 65,534 (0xFFFF is none): the 65,536th is refused with one ERROR
// for the renderer's lifetime; equal keys share through the map, and a released template's index
// is the next one taken, without a new record.
TEST_F(CookedModel, DrawTemplatesStopBelowTheNoneIndex) {
  ASSERT_TRUE(make());
  u64 material = renderer_default_material(r, 0);
  RendererSubmesh s = {};
  s.index_count = 3;
  const u32 before = r->draw_templates.count;
  for (u32 i = before; i < RENDERER_MAX_DRAW_TEMPLATES - 1; i++) {
    s.first_index = 1000000 + i;
    ASSERT_EQ(renderer_draw_template(r, &s, material), i);
  }
  s.first_index = 3;
  EXPECT_EQ(renderer_draw_template(r, &s, material), 65534u);  // the 65,535th is live
  s.first_index = 6;
  std::string log = logged([&] { EXPECT_EQ(renderer_draw_template(r, &s, material), RENDERER_NO_BUCKET); });
  EXPECT_EQ(count_in(log, "renderer: draw template ceiling (65535) reached; those instances will not draw"), 1u) << log;
  s.first_index = 9;
  log = logged([&] { EXPECT_EQ(renderer_draw_template(r, &s, material), RENDERER_NO_BUCKET); });
  EXPECT_EQ(log.find("ceiling"), std::string::npos) << log;
  s.first_index = 3;
  EXPECT_EQ(renderer_draw_template(r, &s, material), 65534u);  // an equal key shares
  EXPECT_EQ(r->draw_templates.items[65534].refs, 2u);
  // Every key is still found after the map's growth and deletions in the middle of its runs.
  for (u32 i = 100; i < 200; i++) renderer_draw_template_release(r, (u16)i);
  for (u32 i = before; i < 20000; i += 997) {
    if (i >= 100 && i < 200) continue;
    s.first_index = 1000000 + i;
    EXPECT_EQ(renderer_draw_template(r, &s, material), i);
  }
  s.first_index = 12;
  EXPECT_EQ(renderer_draw_template(r, &s, material), 199u);  // the last freed first
  EXPECT_EQ(r->draw_templates.count, RENDERER_MAX_DRAW_TEMPLATES);
  renderer_draw_template_release(r, RENDERER_NO_BUCKET);  // none: nothing happens
}

// Two instances of one model share one template per submesh; it lives until the last one goes,
// and its index is the next one a new template takes.
TEST_F(CookedModel, InstancesShareTheirTemplates) {
  ASSERT_TRUE(make());
  u64 mat = opaque_material(r, "m", 1);
  ModelInstanceDesc d = {};
  d.model = box_model(r, 0, mat);
  u64 a = model_instantiate(r, &d), b = model_instantiate(r, &d);
  const u16 t = renderer_get_submesh_instance(r, renderer_get_model_instance(r, a)->lods[0].meshes[0].handles[0])
                    ->draw_template;
  EXPECT_EQ(renderer_get_submesh_instance(r, renderer_get_model_instance(r, b)->lods[0].meshes[0].handles[0])
                ->draw_template,
            t);
  EXPECT_EQ(r->draw_templates.items[t].refs, 2u);
  model_instance_destroy(r, a);
  EXPECT_EQ(r->draw_templates.items[t].refs, 1u);
  model_instance_destroy(r, b);
  EXPECT_EQ(r->draw_templates.items[t].refs, 0u);
  const u32 count = r->draw_templates.count;
  ModelInstanceDesc other = {};
  other.model = box_model(r, 36, mat);
  u64 c = model_instantiate(r, &other);
  EXPECT_EQ(renderer_get_submesh_instance(r, renderer_get_model_instance(r, c)->lods[0].meshes[0].handles[0])
                ->draw_template,
            t);
  EXPECT_EQ(r->draw_templates.count, count);
}

// Two cubes, a small one in front of a large one, in two materials: whichever the lists draw
// first, the front cube keeps its colour where they overlap, in a plain frame and in frames whose
// depth the pre-pass primes (the lit pass then tests GREATER_EQUAL and writes no depth). Each case's
// renderer draws both orders: the materials trade cubes between the two frames.
TEST_F(CookedModel, TheNearerCubeHidesTheFartherWhateverTheirOrder) {
  struct Case {
    const char* name;
    b32 depth_prepass, prepass_normals;
    u32 samples;  // switched to while running
  };
  // With both pre-passes, 4 samples leave the depth unprimed: the lit pass tests and writes depth.
  const Case cases[] = {{"forward", 0, 0, 1},
                        {"depth pre-pass", 1, 0, 1},
                        {"normals pre-pass", 0, 1, 1},
                        {"both pre-passes, 4 samples", 1, 1, 4},
                        {"depth pre-pass, 4 samples", 1, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (r) renderer_shutdown(r);
    RendererInitDesc desc = {};
    desc.depth_prepass = c.depth_prepass;
    desc.prepass_normals = c.prepass_normals;
    ASSERT_TRUE(make(desc));
    const f32 to_light[3] = {0.0f, 0.0f, 1.0f};
    light_from(r, to_light);
    cook::CookMesh mesh;
    mesh.submeshes.push_back(cube_submesh());
    u64 model = renderer_upload_model(r, assets, entry("cube" + std::to_string(blobs.size()) + ".glb", "ModelBlobAsset",
                                                       cook::cook_model_blob({mesh})));
    u64 red = standard_material(ColorF32{1, 0, 0, 1}), blue = standard_material(ColorF32{0, 0, 1, 1});
    ModelInstanceDesc md = {};
    md.model = model;
    md.transform = at(0, 0, 0);
    u64 near = model_instantiate(r, &md);
    md.transform = at(0, 0, -2);
    md.transform.scale[0] = md.transform.scale[1] = md.transform.scale[2] = 3.0f;
    u64 far = model_instantiate(r, &md);
    EXPECT_EQ(r->static_depth_record >= 0, c.depth_prepass || c.prepass_normals);
    Camera cam = front_camera(W, H);
    for (u32 swap = 0; swap < 2; swap++) {
      SCOPED_TRACE(swap ? "swapped" : "in order");
      model_instance_set_material(r, near, swap ? blue : red);
      model_instance_set_material(r, far, swap ? red : blue);
      draw_settled_frame(r, &cam);
      if (c.samples > 1 && r->sample_count != c.samples) {
        ASSERT_TRUE(renderer_set_sample_count(r, c.samples));
        RendererBeginFrameDesc f = {};
        f.camera = &cam;
        step_until([&] { return r->sample_count == c.samples; }, [&] { draw_until_compiled(r, &f); },
                   "the switch of sample count");
        ASSERT_EQ(r->sample_count, c.samples);
        draw_settled_frame(r, &cam);
      }
      // The HDR target at one sample; the multisampled one is read through the output.
      std::vector<u32> px = read_back(c.samples > 1 ? output : renderer_main_target(r, 0));
      auto colour = [&](u32 p, f32 out[3]) {
        if (c.samples == 1) return decode_r11g11b10(p, out);
        for (u32 k = 0; k < 3; k++) out[k] = (f32)((p >> (8 * k)) & 255) / 255.0f;
      };
      f32 centre[3], edge[3];
      colour(px[(H / 2) * W + W / 2], centre);  // the near cube
      colour(px[(H / 2) * W + W / 2 + 50], edge);  // the far cube alone
      u32 near_channel = swap ? 2 : 0, far_channel = swap ? 0 : 2;
      EXPECT_GT(centre[near_channel], 0.1f);
      // A dielectric's white lobe adds about 1 % of its lit colour head-on (compared in linear
      // light: the output is sRGB encoded, and it dithers).
      auto linear = [&](f32 v) { return c.samples > 1 ? renderer_srgb_to_linear(v) : v; };
      EXPECT_LE(linear(centre[far_channel]), 0.02f * linear(centre[near_channel]) + (c.samples > 1 ? 1.0f / 255 : 0.0f));
      EXPECT_GT(edge[far_channel], 0.1f);
    }
  }
}

// A model with a far row in another colour: close by it draws its own row, and once its screen
// size falls below the far row's switch coverage the far row draws in its place.
TEST_F(CookedModel, FarRowDrawsInPlaceOfTheNearOne) {
  struct Case {
    f32 switch_coverage;
    u32 row;
  } cases[] = {{0.1f, 0}, {10.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switch_coverage);
    if (r) renderer_shutdown(r);
    ASSERT_TRUE(make());
    const f32 to_light[3] = {0.0f, 0.0f, 1.0f};
    light_from(r, to_light);
    cook::CookMesh mesh;
    mesh.submeshes.push_back(cube_submesh());
    std::vector<u8> blob = cook::cook_model_blob({mesh});
    u64 near_model = renderer_upload_model(r, assets, entry("near" + std::to_string(blobs.size()) + ".glb", "ModelBlobAsset", blob));
    u64 far_model = renderer_upload_model(r, assets, entry("far" + std::to_string(blobs.size()) + ".glb", "ModelBlobAsset", blob));
    ModelInstanceDesc md = {};
    md.model = near_model;
    md.transform = at(0, 0, 0);
    u64 instance = model_instantiate(r, &md);
    add_lod(r, instance, far_model, c.switch_coverage);
    model_instance_set_material(r, instance, standard_material(ColorF32{1, 0, 0, 1}));
    u64 blue = standard_material(ColorF32{0, 0, 1, 1});
    const ModelInstanceLod* far_row = &renderer_get_model_instance(r, instance)->lods[1];
    submesh_instance_set_material(r, far_row->meshes[0].handles[0], blue);
    Camera cam = front_camera(W, H);
    draw_settled_frame(r, &cam);
    EXPECT_EQ(renderer_get_model_instance(r, instance)->current_lod, c.row);
    f32 centre[3];
    decode_r11g11b10(read_back(renderer_main_target(r, 0))[(H / 2) * W + W / 2], centre);
    EXPECT_GT(centre[c.row == 0 ? 0 : 2], 0.1f);
    // The other colour shows only as the white lobe's hundredth of the lit one.
    EXPECT_LE(centre[c.row == 0 ? 2 : 0], 0.02f * centre[c.row == 0 ? 0 : 2]);
  }
}

// The output's pixels that are neither the background nor one of the two faces' colours: the
// silhouette's partly covered pixels.
static u32 mixed_pixels(const std::vector<u32>& px) {
  const u32 pure[3] = {px[0], px[(H / 2) * W + W / 2 - 15], px[(H / 2) * W + W / 2 + 15]};
  u32 mixed = 0;
  for (u32 p : px) {
    u32 nearest = ~0u;
    for (u32 q : pure) {
      u32 d = 0;
      for (u32 c = 0; c < 24; c += 8) d += (u32)abs((i32)((p >> c) & 255) - (i32)((q >> c) & 255));
      nearest = d < nearest ? d : nearest;
    }
    mixed += nearest > 24;
  }
  return mixed;
}

// The sample count changes at run time: 3 and 8 are refused on lavapipe, 4 is compiled over
// frames and then smooths the cube's edges, and 1 again takes the kept pipelines at once.
TEST_F(CookedModel, SampleCountSwitchesWhileRunning) {
  ASSERT_TRUE(make());
  const f32 to_light[3] = {0.3f, 0.2f, 1.0f};
  light_from(r, to_light);
  u64 instance = turned_cube();
  model_instance_set_material(r, instance, standard_material(ColorF32{1.0f, 0.5f, 0.25f, 1.0f}));
  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  const u32 mixed_one = mixed_pixels(read_back(output));
  EXPECT_LT(mixed_one, 20u);

  for (u32 refused : {3u, 8u}) {
    std::string log = logged([&] { EXPECT_FALSE(renderer_set_sample_count(r, refused)); });
    EXPECT_NE(log.find("renderer_set_sample_count: " + std::to_string(refused) +
                       " samples is not selectable here (supported mask 5); refused"),
              std::string::npos)
        << log;
  }
  EXPECT_TRUE(renderer_set_sample_count(r, 0));  // 0 is 1, the count in use
  EXPECT_EQ(r->pending_sample_count, 0u);

  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  std::string log = logged([&] {
    EXPECT_TRUE(renderer_set_sample_count(r, 4));
    step_until([&] { return r->sample_count == 4; }, [&] { draw_until_compiled(r, &f); }, "the switch to 4 samples");
  });
  EXPECT_NE(log.find("renderer: 1 -> 4 samples requested; compiling"), std::string::npos) << log;
  EXPECT_EQ(count_in(log, "renderer: 1 -> 4 samples"), 2u) << log;  // requested, then committed
  ASSERT_EQ(r->sample_count, 4u);
  draw_settled_frame(r, &cam);
  const u32 mixed_four = mixed_pixels(read_back(output));
  EXPECT_GT(mixed_four, mixed_one + 100) << mixed_one;

  // Back to one sample: the pipelines kept from before are ready, so the next frame commits.
  EXPECT_TRUE(renderer_set_sample_count(r, 1));
  draw_settled_frame(r, &cam);
  EXPECT_EQ(r->sample_count, 1u);
  EXPECT_EQ(mixed_pixels(read_back(output)), mixed_one);
}

// Depth-only instance draws write the cube's depth into the feature's target: the same depth the
// lit pass leaves in the scene's target, and nothing outside the cube.
TEST_F(CookedModel, DepthOnlyInstanceDrawsWriteAFeaturesDepth) {
  ASSERT_TRUE(make());
  u64 instance = turned_cube();
  ASSERT_NE(instance, 0u);
  DepthViewFeature view;
  view.slots = first_row_slots(r, instance);
  ASSERT_TRUE(view.add(r, "depth_view", W, H));

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  DepthAgreement a = depth_agreement(view.target, renderer_main_target(r, 0), 0, W, H, 1e-6f);
  EXPECT_GT(a.covered, 1000u);
  EXPECT_LE(a.differ, a.covered / 100) << a.differ << " of " << a.covered;
  gpu_destroy_render_target(view.target);
}

// A feature's view pass draws through its own view: seen from a camera 1.5 to the right of the
// main one, the cube's depth lands inside the silhouette of its corners projected through that
// view, around the projected centre, and not in the middle of the image where the main camera
// sees it.
TEST_F(CookedModel, AFeatureViewPassDrawsThroughItsOwnView) {
  ASSERT_TRUE(make());
  u64 instance = turned_cube();
  ASSERT_NE(instance, 0u);
  CameraDesc cd = {{1.5f, 0, 3}, {1.5f, 0, 0}};
  cd.fov = 60;
  Camera side = camera_init(&cd);
  camera_update_matrices(&side, W, H);
  RendererView side_view = {};
  RendererViewHistory history = {};
  renderer_view_from_camera(&side_view, &side, side.proj, W, H, 1, &history);
  DepthViewFeature view;
  view.slots = first_row_slots(r, instance);
  view.view = &side_view;
  ASSERT_TRUE(view.add(r, "side_view", W, H));

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  // The turned cube's corners through the side view: a box of pixels holding its silhouette.
  f32 lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  const f32 c = 0.70710678f;
  for (u32 k = 0; k < 8; k++) {
    const f32 x = (k & 1) ? 0.5f : -0.5f, y = (k & 2) ? 0.5f : -0.5f, z = (k & 4) ? 0.5f : -0.5f;
    const f32 p[3] = {c * x + c * z, y, -c * x + c * z};
    f32 s[2];
    camera_world_to_screen(side.view_proj, p, (f32)W, (f32)H, s);
    for (u32 a = 0; a < 2; a++) lo[a] = fminf(lo[a], s[a]), hi[a] = fmaxf(hi[a], s[a]);
  }
  f32 centre[2];
  const f32 origin[3] = {0, 0, 0};
  camera_world_to_screen(side.view_proj, origin, (f32)W, (f32)H, centre);
  ASSERT_LT(hi[0], W / 2.0f) << "the side view sees the cube left of the middle";
  std::vector<f32> depth(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(view.target), 0, 0, depth.data(),
                                          depth.size() * 4));
  u32 covered = 0, outside = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      if (depth[y * W + x] <= 0.0f) continue;
      covered++;
      const f32 px = x + 0.5f, py = y + 0.5f;
      outside += px < lo[0] - 1 || px > hi[0] + 1 || py < lo[1] - 1 || py > hi[1] + 1;
    }
  EXPECT_GT(covered, 1000u);
  EXPECT_EQ(outside, 0u) << "of " << covered << " covered texels";
  EXPECT_GT(depth[(u32)centre[1] * W + (u32)centre[0]], 0.0f) << "the cube's centre through the side view";
  EXPECT_EQ(depth[(H / 2) * W + W / 2], 0.0f) << "the middle, where the main camera sees the cube";
  if (getenv("QN_SAVE_FRAMES")) {
    // The side view's depth, nearer brighter, with the corners' box outlined in red.
    std::vector<u8> rgba(W * H * 4, 0);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        u8* o = &rgba[(y * W + x) * 4];
        o[0] = o[1] = o[2] = (u8)fminf(depth[y * W + x] * 4.0f * 255.0f, 255.0f);
        o[3] = 255;
        const bool edge_x = (x == (u32)lo[0] || x == (u32)hi[0]) && y >= (u32)lo[1] && y <= (u32)hi[1];
        const bool edge_y = (y == (u32)lo[1] || y == (u32)hi[1]) && x >= (u32)lo[0] && x <= (u32)hi[0];
        if (edge_x || edge_y) o[0] = 255, o[1] = o[2] = 0;
      }
    save_png("feature_side_view_depth.png", W, H, rgba.data());
  }
  gpu_destroy_render_target(view.target);
}

// A material that skips the depth pre-pass places (or discards) its own fragments: its depth-only
// instance draws use the depth-only form of its own pipeline, and land where the lit pass put the
// cube's depth.
TEST_F(CookedModel, DepthOnlyDrawsOfAMaterialSkippingThePrepassUseItsOwnProgram) {
  ASSERT_TRUE(make());
  u64 instance = turned_cube();
  ASSERT_NE(instance, 0u);
  u64 own = renderer_builtin_material(r, "skips the pre-pass", renderer_standard_variant(0),
                                      renderer_standard_material_shader(nullptr), nullptr, 1);
  ASSERT_NE(own, 0u);
  model_instance_set_material(r, instance, own);
  RendererPipelineRecord* rec = renderer_pipeline_record(r, material_record_of(r, own)->pipeline_index);
  const u32 variants = rec->variant_count;
  DepthViewFeature view;
  view.slots = first_row_slots(r, instance);
  ASSERT_TRUE(view.add(r, "depth_view", W, H));

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  EXPECT_EQ(rec->variant_count, variants + 1) << "no depth-only form of the material's own pipeline";
  DepthAgreement a = depth_agreement(view.target, renderer_main_target(r, 0), 0, W, H, 1e-6f);
  EXPECT_GT(a.covered, 1000u);
  EXPECT_LE(a.differ, a.covered / 100) << a.differ << " of " << a.covered;
  gpu_destroy_render_target(view.target);
}

// A feature asks, outside a view pass, whether the instances it means to draw can be drawn: only
// once the pipeline of every visible instance in a drawn render list has compiled.
TEST_F(CookedModel, InstanceDrawsAreReadyOnceTheirPipelinesCompiled) {
  ASSERT_TRUE(make());
  u64 instance = turned_cube();
  ASSERT_NE(instance, 0u);
  std::vector<u64> slots = first_row_slots(r, instance);
  ASSERT_FALSE(slots.empty());
  Camera cam = front_camera(W, H);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  draw_until_compiled(r, &f);

  RendererTargetInfo info = {};
  info.color_count = 1;
  info.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
  info.has_depth = 1;
  info.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
  info.sample_count = 1;
  RendererDrawInstancesDesc d = {};
  d.instances = slots.data();
  d.count = (u32)slots.size();
  ASSERT_TRUE(renderer_draw_instances_ready(r, &info, &d));

  // The cube's record loses its compiled pipeline, as while it is rebuilt.
  SubmeshInstance* si = handle_array_get(&r->submesh_instances, slots[0]);
  ASSERT_TRUE(si);
  const u8 visible_flags = si->flags;
  RendererPipelineRecord* rec = renderer_pipeline_record(r, r->draw_templates.items[si->draw_template].pipeline);
  const GpuPipeline compiled = rec->pipeline;
  rec->pipeline = GpuPipeline{};
  struct {
    u8 render_lists;
    bool hidden;
    bool ready;
  } cases[] = {
      {0, false, false},       // the main list, drawn in the renderer's render mode
      {1, false, false},
      {1 << 3, false, true},   // a further pipeline that does not exist: nothing to draw
      {0, true, true},         // a hidden instance is not drawn
  };
  for (auto& c : cases) {
    d.render_lists = c.render_lists;
    si->flags = c.hidden ? (u8)(visible_flags & ~SUBMESH_FLAG_VISIBLE) : visible_flags;
    EXPECT_EQ(renderer_draw_instances_ready(r, &info, &d), c.ready) << (u32)c.render_lists << " " << c.hidden;
  }
  si->flags = visible_flags;
  rec->pipeline = compiled;
  d.render_lists = 0;
  EXPECT_TRUE(renderer_draw_instances_ready(r, &info, &d));
}

// A record's pipeline for another pass configuration is made once per key and then kept.
TEST_F(CookedModel, PipelineVariantsAreMadeOncePerKey) {
  ASSERT_TRUE(make());
  u64 instance = turned_cube();
  ASSERT_NE(instance, 0u);
  const u64 slot = first_row_slots(r, instance).at(0);
  SubmeshInstance* si = handle_array_get(&r->submesh_instances, slot);
  ASSERT_TRUE(si);
  RendererPipelineRecord* rec = renderer_pipeline_record(r, r->draw_templates.items[si->draw_template].pipeline);
  const u32 before = rec->variant_count;
  GpuPipeline a = renderer_pipeline_variant(r, rec, 0x1234);
  GpuPipeline again = renderer_pipeline_variant(r, rec, 0x1234);
  GpuPipeline b = renderer_pipeline_variant(r, rec, 0x5678);
  ASSERT_NE(a.gen, 0u);
  EXPECT_TRUE(a.idx == again.idx && a.gen == again.gen);
  EXPECT_FALSE(a.idx == b.idx && a.gen == b.gen);
  EXPECT_EQ(rec->variant_count, before + 2);
  gpu_test_wait_pending_pipelines();
  EXPECT_EQ(gpu_pipeline_status(a), 1u);
}

// At the detailed GPU profile level the lit pass is split so that its end is timed on its own:
// the picture stays the same, and the opaque draws heavy enough for a zone of their own are
// named once per run.
TEST_F(CookedModel, DetailedGpuProfileKeepsTheFrameAndNamesHeavyDraws) {
  ASSERT_TRUE(make());
  const f32 to_light[3] = {0.3f, 0.2f, 1.0f};
  light_from(r, to_light);
  // The cube's 12 triangles drawn 2501 times over: 30,012 triangles in one instance.
  cook::CookSubmesh heavy = cube_submesh();
  std::vector<u16> once = heavy.indices;
  for (u32 k = 1; k < 2501; k++) heavy.indices.insert(heavy.indices.end(), once.begin(), once.end());
  cook::CookMesh mesh;
  mesh.name = "heavy cube";
  mesh.submeshes.push_back(heavy);
  ASSERT_NE(turned(mesh), 0u);

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  const std::vector<u32> plain = read_back(output);
  perf_gpu_profile_set(2);
  std::string log = logged([&] {
    draw_settled_frame(r, &cam);
    draw_settled_frame(r, &cam);
  });
  const std::vector<u32> detailed = read_back(output);
  bool closing_scope = false;
  for (u32 i = 0; i < perf_gpu_scope_count(); i++) closing_scope |= !strcmp(perf_gpu_scope_name(i), "g.opaque.close");
  perf_gpu_profile_set(0);
  EXPECT_TRUE(closing_scope) << "the end of the lit pass is not timed on its own";
  EXPECT_EQ(count_in(log, "gpu_profile draw: "), 1u) << log;
  EXPECT_NE(log.find("tris/inst 30012 inst 1 tris 30012"), std::string::npos) << log;
  u32 differ = 0;
  for (u32 i = 0; i < W * H; i++) differ += plain[i] != detailed[i];
  EXPECT_EQ(differ, 0u);
}

// A transparent material reading the scene gets the opaque depth copy and the scene colour copy:
// both hold the frame as the opaque pass left it, so they equal the HDR target texel for texel
// wherever the transparent cube (on the right) did not draw, and the scene block names the colour
// copy. The opaque cube sits above the middle, so a copy turned upside down cannot pass.
TEST_F(CookedModel, TransparentSceneReadersGetTheOpaqueCopies) {
  RendererInitDesc desc = {};
  desc.scene_color_copy_enabled = 1;
  desc.scene_color_copy_scale = 1.0f;
  ASSERT_TRUE(make(desc));
  const f32 to_light[3] = {0.3f, 0.2f, 1.0f};
  light_from(r, to_light);
  u64 opaque = turned_cube();
  InstanceTransform left = at(-0.8f, 0.45f, 0);
  model_instance_set_transform(r, opaque, &left);
  u64 reader = scene_reading_glass();
  ASSERT_NE(reader, 0u);

  Camera cam = front_camera(W, H);
  draw_settled_frame(r, &cam);
  ASSERT_TRUE(r->opaque_depth_copy);
  EXPECT_NE(renderer_scene_block(r)->scene_color_idx, 0xFFFFFFFFu);
  GpuRenderTarget copy = {};
  for (u32 i = 0; i < r->transient_count; i++)
    if (r->transient_pool[i].name && strcmp(r->transient_pool[i].name, "renderer: scene color copy") == 0)
      copy = r->transient_pool[i].target;
  ASSERT_NE(copy.gen, 0u);

  GpuRenderTarget hdr = renderer_main_target(r, 0);
  std::vector<u32> scene = read_back(hdr), copied = read_back(copy);
  std::vector<f32> depth(W * H), depth_copy(W * H);
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(hdr), 0, 0, depth.data(), depth.size() * 4));
  ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(r->opaque_depth_target), 0, 0,
                                          depth_copy.data(), depth_copy.size() * 4));
  u32 lit = 0, deep = 0, differ = 0, right_differ = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      u32 i = y * W + x;
      b32 same = depth[i] == depth_copy[i] && copies_r11g11b10(scene[i], copied[i]);
      if (x < W / 2) {
        lit += scene[i] != scene[0];
        deep += depth_copy[i] > 0.0f;
        differ += !same;
      } else {
        right_differ += !same;
      }
    }
  EXPECT_GT(lit, 500u);
  EXPECT_GT(deep, 500u);
  EXPECT_GT(unlike_its_mirror(scene, W, H), 500u) << "the scene is symmetric top to bottom";
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(right_differ, 100u);  // the transparent cube drew after the copies
}

// In a frame whose lit pass tests against the pre-pass depth, the opaque depth copy still holds
// the depth the opaque geometry left, texel for texel: for a cube the pre-pass draws, and for a
// cutout cube the pre-pass leaves out, whose depth only the lit pass writes.
TEST_F(CookedModel, ThePrimedFramesOpaqueDepthCopyHoldsTheLitPassDepth) {
  for (b32 cutout : {0, 1}) {
    SCOPED_TRACE(cutout ? "cutout" : "pre-pass drawn");
    if (r) renderer_shutdown(r);
    RendererInitDesc desc = {};
    desc.depth_prepass = 1;
    desc.scene_color_copy_enabled = 1;
    desc.scene_color_copy_scale = 1.0f;
    ASSERT_TRUE(make(desc));
    ASSERT_TRUE(r->prepass_primes_depth);
    const f32 to_light[3] = {0.3f, 0.2f, 1.0f};
    light_from(r, to_light);
    cook::CookMaterial cm;
    cm.shader_source = "/shaders/standard_static.glsl";
    cm.alpha_cutoff = cutout;
    cook::CookMaterialProperty colour;
    colour.name = "color";
    colour.type = MAT_PROP_COLOR4;
    colour.values[0] = 0.8f, colour.values[1] = 0.5f, colour.values[2] = 0.2f, colour.values[3] = 1.0f;
    cm.properties.push_back(colour);
    u64 opaque = turned_cube();
    model_instance_set_material(r, opaque, cooked_material(cm));
    InstanceTransform left = at(-0.8f, 0.45f, 0);
    model_instance_set_transform(r, opaque, &left);
    scene_reading_glass();

    Camera cam = front_camera(W, H);
    draw_settled_frame(r, &cam);
    ASSERT_TRUE(r->opaque_depth_copy);
    GpuRenderTarget hdr = renderer_main_target(r, 0);
    std::vector<f32> depth(W * H), depth_copy(W * H);
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(hdr), 0, 0, depth.data(), depth.size() * 4));
    ASSERT_TRUE(gpu_debug_read_back_texture(gpu_get_render_target_depth(r->opaque_depth_target), 0, 0,
                                            depth_copy.data(), depth_copy.size() * 4));
    u32 deep = 0, differ = 0;
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W / 2; x++) {
        u32 i = y * W + x;
        deep += depth[i] > 0.0f;
        differ += depth[i] != depth_copy[i];
      }
    EXPECT_GT(deep, 500u);
    EXPECT_EQ(differ, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, CookedCube,
                         ::testing::Values(CubeCase{"forward", 0, 0}, CubeCase{"primed", 0, 1},
                                           CubeCase{"gbuffer", 1, 1}),
                         [](const ::testing::TestParamInfo<CubeCase>& i) { return std::string(i.param.name); });

}  // namespace cooked_model_tests

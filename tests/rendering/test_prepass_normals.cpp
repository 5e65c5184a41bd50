// The normals pre-pass on lavapipe: every pixel of two turned cubes holds the world normal of the
// face a ray through its centre meets first, and its own material's smoothness; the rest stays
// cleared. A normal-mapped face holds the mapped normal, the one the lit pass shades with. A map of
// one texel draws as a uniform map of that texel.
#include <math.h>
#include <string.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/blendshape.h"
#include "engine/rendering/geometry_pool.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/state_probe_internal.h"
#include "frame_check.h"
#include "renderer_test_util.h"
#include "test_shapes.h"

namespace {

using namespace rtest;

constexpr u32 kW = 96, kH = 64;

struct Captured {
  GpuTexture normals, hdr;
};

struct NormalsPrepass : CookedFrameTest {
  Captured seen{};
  GpuTexture& normals = seen.normals;
  std::vector<GpuTexture> textures;

  static void capture(RendererState*, const RendererPhaseContext* ctx, void* user) {
    ((Captured*)user)->normals = ctx->normals;
  }
  static void capture_hdr(RendererState*, const RendererPhaseContext* ctx, void* user) {
    ((Captured*)user)->hdr = ctx->hdr_color;
  }

  void SetUp() override {
    GpuTest::SetUp();
    start(kW, kH);
    if (HasFatalFailure()) return;
    RendererInitDesc d = {};
    output = own_output(&d, kW, kH);
    d.max_submesh_instances = 16;
    d.max_model_instances = 4;
    d.depth_prepass = 1;
    d.prepass_normals = 1;
    d.clear_color = ColorF32{0, 0, 0, 1};
    r = renderer_init(&d);
    ASSERT_TRUE(r);
    RendererFeatureDesc fd = {};
    fd.name = "test_normals";
    fd.user_data = &seen;
    fd.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = capture;
    fd.record[RENDERER_PHASE_AFTER_RESOLVE] = capture_hdr;
    ASSERT_NE(renderer_add_feature(r, &fd), 0u);
  }
  // Draws a settled frame and reads back its pre-pass normals (RGBA8) and its resolved colour.
  void read_frame(const Camera& cam, std::vector<u8>* normal_px, std::vector<u32>* hdr_px) {
    draw_settled_frame(r, &cam);
    ASSERT_TRUE(seen.normals.gen);
    ASSERT_TRUE(seen.hdr.gen);
    normal_px->resize(kW * kH * 4);
    hdr_px->resize(kW * kH);
    ASSERT_TRUE(gpu_debug_read_back_texture(seen.normals, 0, 0, normal_px->data(), normal_px->size()));
    ASSERT_TRUE(gpu_debug_read_back_texture(seen.hdr, 0, 0, hdr_px->data(), hdr_px->size() * 4));
  }
  void TearDown() override {
    if (r) renderer_shutdown(r), r = nullptr;
    for (GpuTexture t : textures) gpu_destroy_texture(t);
    if (output.gen) gpu_destroy_render_target(output), output = {};
    CookedFrameTest::TearDown();
  }
};

// A unit rotation about axis (x, y, z) by angle a, as x, y, z, w.
void axis_angle(f32 x, f32 y, f32 z, f32 a, f32 q[4]) {
  const f32 n = sqrtf(x * x + y * y + z * z), s = sinf(a * 0.5f) / n;
  q[0] = x * s, q[1] = y * s, q[2] = z * s, q[3] = cosf(a * 0.5f);
}

void rotate(const f32 q[4], const f32 v[3], f32 out[3]) {
  // v + 2 q.xyz x (q.xyz x v + w v)
  const f32 t[3] = {q[1] * v[2] - q[2] * v[1] + q[3] * v[0], q[2] * v[0] - q[0] * v[2] + q[3] * v[1],
                    q[0] * v[1] - q[1] * v[0] + q[3] * v[2]};
  out[0] = v[0] + 2.0f * (q[1] * t[2] - q[2] * t[1]);
  out[1] = v[1] + 2.0f * (q[2] * t[0] - q[0] * t[2]);
  out[2] = v[2] + 2.0f * (q[0] * t[1] - q[1] * t[0]);
}

struct Box {
  f32 centre[3];
  f32 rotation[4];
  f32 smoothness;
};

// The first face of a box that the ray o + t d meets: its world normal, the distance and how far
// inside the face the hit lies (the smallest margin to its edges); false on a miss.
bool hit_box(const Box& b, const f32 o[3], const f32 d[3], f32 normal[3], f32* t_hit, f32* margin) {
  const f32 inv[4] = {-b.rotation[0], -b.rotation[1], -b.rotation[2], b.rotation[3]};
  f32 rel[3] = {o[0] - b.centre[0], o[1] - b.centre[1], o[2] - b.centre[2]}, lo[3], ld[3];
  rotate(inv, rel, lo);
  rotate(inv, d, ld);
  f32 t0 = -1e30f, t1 = 1e30f;
  int axis = -1;
  for (int k = 0; k < 3; k++) {
    f32 a = (-0.5f - lo[k]) / ld[k], c = (0.5f - lo[k]) / ld[k];
    if (a > c) std::swap(a, c);
    if (a > t0) t0 = a, axis = k;
    t1 = fminf(t1, c);
  }
  if (t0 > t1 || t0 <= 0.0f) return false;
  f32 local[3] = {0, 0, 0};
  local[axis] = lo[axis] + t0 * ld[axis] > 0 ? 1.0f : -1.0f;
  rotate(b.rotation, local, normal);
  *t_hit = t0;
  *margin = 1.0f;
  for (int k = 0; k < 3; k++)
    if (k != axis) *margin = fminf(*margin, 0.5f - fabsf(lo[k] + t0 * ld[k]));
  return true;
}

TEST_F(NormalsPrepass, EachPixelHoldsItsFacesNormalAndItsMaterialsSmoothness) {
  Box boxes[2] = {{{-0.75f, 0.1f, 0.0f}, {}, 0.2f}, {{0.8f, -0.1f, 0.2f}, {}, 0.85f}};
  axis_angle(0.3f, 1.0f, 0.2f, 0.7f, boxes[0].rotation);
  axis_angle(-0.8f, 0.5f, 0.1f, 0.9f, boxes[1].rotation);
  for (const Box& b : boxes) {
    InstanceTransform t = at(b.centre[0], b.centre[1], b.centre[2]);
    memcpy(t.rotation, b.rotation, sizeof t.rotation);
    u64 i = instance(cube_submesh(), b.smoothness < 0.5f ? "rough" : "smooth", t);
    u64 m = standard_material({0.5f, 0.5f, 0.5f, 1.0f});
    ASSERT_NE(m, 0u);
    material_set_float(r, m, "smoothness", b.smoothness);
    model_instance_set_material(r, i, m);
  }
  Camera cam = front_camera(kW, kH);
  draw_settled_frame(r, &cam);
  ASSERT_TRUE(normals.gen);
  std::vector<u8> px(kW * kH * 4);
  ASSERT_TRUE(gpu_debug_read_back_texture(normals, 0, 0, px.data(), px.size()));

  f32 inv[16];
  ASSERT_TRUE(mat4_inverse(inv, cam.view_proj));
  auto unproject = [&](f32 nx, f32 ny, f32 nz, f32 out[3]) {
    f32 c[4];
    for (int i = 0; i < 4; i++) c[i] = inv[i] * nx + inv[4 + i] * ny + inv[8 + i] * nz + inv[12 + i];
    for (int i = 0; i < 3; i++) out[i] = c[i] / c[3];
  };
  u32 checked[2] = {}, cleared = 0;
  u32 faces[2][6] = {};
  f32 worst_normal = 0, worst_smooth = 0;
  for (u32 y = 0; y < kH; y++)
    for (u32 x = 0; x < kW; x++) {
      const f32 nx = 2.0f * (x + 0.5f) / kW - 1.0f, ny = 1.0f - 2.0f * (y + 0.5f) / kH;
      f32 a[3], b[3], d[3];
      unproject(nx, ny, 0.9f, a);
      unproject(nx, ny, 0.1f, b);
      for (int k = 0; k < 3; k++) d[k] = b[k] - a[k];
      int nearest = -1;
      f32 best = 1e30f, n[3] = {}, margin = 0;
      for (int i = 0; i < 2; i++) {
        f32 ni[3], t, mi;
        if (hit_box(boxes[i], cam.pos, d, ni, &t, &mi) && t < best) best = t, nearest = i, memcpy(n, ni, sizeof n), margin = mi;
      }
      const u8* p = &px[(y * kW + x) * 4];
      if (nearest < 0) {
        // Two pixels off every box: nothing was drawn there.
        bool near = false;
        for (int oy = -2; oy <= 2 && !near; oy++)
          for (int ox = -2; ox <= 2 && !near; ox++) {
            const f32 qx = 2.0f * (x + 0.5f + ox) / kW - 1.0f, qy = 1.0f - 2.0f * (y + 0.5f + oy) / kH;
            unproject(qx, qy, 0.9f, a);
            unproject(qx, qy, 0.1f, b);
            for (int k = 0; k < 3; k++) d[k] = b[k] - a[k];
            f32 ni[3], t, mi;
            near = hit_box(boxes[0], cam.pos, d, ni, &t, &mi) || hit_box(boxes[1], cam.pos, d, ni, &t, &mi);
          }
        if (!near) {
          cleared++;
          EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << ", " << y;
        }
        continue;
      }
      if (margin < 0.06f) continue;  // near a face's edge, where the pixel may see its neighbour
      checked[nearest]++;
      for (int k = 0; k < 3; k++)
        if (fabsf(n[k]) > 0.5f) faces[nearest][k * 2 + (n[k] > 0)]++;
      for (int k = 0; k < 3; k++) worst_normal = fmaxf(worst_normal, fabsf(p[k] / 255.0f - (n[k] * 0.5f + 0.5f)));
      worst_smooth = fmaxf(worst_smooth, fabsf(p[3] / 255.0f - boxes[nearest].smoothness));
    }
  for (int i = 0; i < 2; i++) {
    EXPECT_GT(checked[i], 150u) << "box " << i;
    u32 seen = 0;
    for (u32 f : faces[i]) seen += f > 10;
    EXPECT_GE(seen, 2u) << "box " << i << " shows at least two faces";
  }
  EXPECT_GT(cleared, 2000u);
  EXPECT_LT(worst_normal, 1.6f / 255.0f);
  EXPECT_LT(worst_smooth, 1.1f / 255.0f);
}

// A faceted range (every corner of a triangle carries the face's normal) is drawn from the pool's
// faceted copy by the flat form's faceted program once both exist: the structure target and the
// lit colour over its primed depth are those the flat form gives from the range itself, pixel for
// pixel, for turned, stretched and mirrored cubes.
TEST_F(NormalsPrepass, AFacetedRangeDrawsTheNormalsOfItsOwnCorners) {
  const f32 to_light[3] = {0.4f, 0.6f, 1.0f};
  light_from(r, to_light);
  const struct {
    const char* name;
    f32 x, y, z, scale[3], axis[3], angle;
  } boxes[] = {{"turned", -0.75f, 0.1f, 0.0f, {1, 1, 1}, {0.3f, 1.0f, 0.2f}, 0.7f},
               {"stretched", 0.8f, -0.1f, 0.2f, {0.6f, 1.3f, 0.9f}, {-0.8f, 0.5f, 0.1f}, 0.9f},
               {"mirrored", 0.0f, 0.55f, -0.3f, {-0.7f, 0.5f, 0.8f}, {0.1f, 0.2f, 1.0f}, 0.5f}};
  u64 model = 0;
  for (const auto& b : boxes) {
    InstanceTransform t = at(b.x, b.y, b.z);
    axis_angle(b.axis[0], b.axis[1], b.axis[2], b.angle, t.rotation);
    memcpy(t.scale, b.scale, sizeof t.scale);
    const u64 i = instance(cube_submesh(), b.name, t);
    ASSERT_NE(i, 0u);
    model = renderer_get_model_instance(r, i)->model;
  }
  Camera cam = front_camera(kW, kH);
  std::vector<u8> faceted_n, flat_n;
  std::vector<u32> faceted_c, flat_c;
  read_frame(cam, &faceted_n, &faceted_c);
  if (HasFatalFailure()) return;
  const RendererSubmesh* s = handle_array_get(&r->submeshes, renderer_get_model(r, model)->meshes[0].submeshes[0]);
  ASSERT_TRUE(s);
  ASSERT_NE(geometry_pool_find_faceted_indices(r->geometry, s->first_index, s->index_count), GEOMETRY_NOT_REVERSED);
  ASSERT_GE(r->faceted_depth_record, 0);
  ASSERT_EQ(gpu_pipeline_status(r->pipeline_records[r->faceted_depth_record].pipeline), 1u);
  const i32 faceted = r->faceted_depth_record;
  r->faceted_depth_record = -1;
  read_frame(cam, &flat_n, &flat_c);
  r->faceted_depth_record = faceted;
  if (HasFatalFailure()) return;
  u32 covered = 0, normals_differ = 0, colours_differ = 0;
  for (u32 i = 0; i < kW * kH; i++) {
    covered += flat_n[i * 4 + 3] != 0 || flat_n[i * 4 + 2] != 0;
    normals_differ += memcmp(&faceted_n[i * 4], &flat_n[i * 4], 4) != 0;
    colours_differ += faceted_c[i] != flat_c[i];
  }
  EXPECT_GT(covered, kW * kH / 8);
  EXPECT_EQ(normals_differ, 0u) << "of " << covered << " pixels drawn";
  EXPECT_EQ(colours_differ, 0u);
}

// The front face of the unit cube (uv = (x + 0.5, y + 0.5)) seen head-on with a normal map of four
// 8 x 8 blocks, each a texel (r, g) that decodes to x = (r - 128) / 127 along growing u and
// y = (g - 128) / 127 along falling v. At each quarter's centre the pre-pass holds that decoded
// normal, and the lit colour there is the flat face's times N.L of the pre-pass normal over the
// flat N.L: both passes bend the normal alike.
TEST_F(NormalsPrepass, ANormalMappedFaceHoldsTheNormalTheLitPassShadesWith) {
  const f32 to_light[3] = {0.45f, -0.3f, 1.0f};
  light_from(r, to_light);
  const f32 len = sqrtf(0.45f * 0.45f + 0.3f * 0.3f + 1.0f);
  const f32 l[3] = {0.45f / len, -0.3f / len, 1.0f / len};
  const u64 material = renderer_clone_material(r, renderer_default_material(r, 0));
  ASSERT_NE(material, 0u);
  InstanceTransform t = at(0, 0, 0);
  model_instance_set_material(r, instance(cube_submesh(), "cube", t), material);
  Camera cam = front_camera(kW, kH);

  // Blocks by (u, v) quarter, as (red, green) texels.
  const u32 blocks[2][2][2] = {{{200, 128}, {128, 60}}, {{70, 180}, {150, 100}}};
  std::vector<u32> texels(16 * 16);
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      const u32* b = blocks[y / 8][x / 8];
      texels[y * 16 + x] = b[0] | b[1] << 8 | 0xFF000000u;
    }
  auto frame = [&](std::vector<u8>* normal_px, std::vector<u32>* hdr_px) { read_frame(cam, normal_px, hdr_px); };
  std::vector<u8> flat_n, mapped_n;
  std::vector<u32> flat_c, mapped_c;
  material_set_texture(r, material, "normal_map", renderer_default_texture(r, 0, TEXTURE_DEFAULT_NORMAL));
  frame(&flat_n, &flat_c);
  textures.push_back(gpu_make_texture_from_pixels(16, 16, texels.data(), GPU_TEXTURE_FORMAT_RGBA8));
  ASSERT_NE(textures.back().gen, 0u);
  material_set_texture(r, material, "normal_map", textures.back());
  frame(&mapped_n, &mapped_c);
  if (HasFatalFailure()) return;

  for (u32 v = 0; v < 2; v++)
    for (u32 u = 0; u < 2; u++) {
      SCOPED_TRACE(testing::Message() << "quarter " << u << v);
      const f32 p[3] = {u ? 0.25f : -0.25f, v ? 0.25f : -0.25f, 0.5f};
      f32 screen[2];
      camera_world_to_screen(cam.view_proj, p, (f32)kW, (f32)kH, screen);
      const u32 at_px = (u32)screen[1] * kW + (u32)screen[0];
      const f32 dx = ((f32)blocks[v][u][0] - 128.0f) / 127.0f, dy = ((f32)blocks[v][u][1] - 128.0f) / 127.0f;
      const f32 want[3] = {dx, -dy, sqrtf(1.0f - dx * dx - dy * dy)};
      f32 n[3], flat[3];
      for (u32 k = 0; k < 3; k++) {
        n[k] = mapped_n[at_px * 4 + k] / 255.0f * 2.0f - 1.0f;
        flat[k] = flat_n[at_px * 4 + k] / 255.0f * 2.0f - 1.0f;
        EXPECT_NEAR(n[k], want[k], 2.5f / 255.0f) << "pre-pass normal, axis " << k;
      }
      EXPECT_NEAR(flat[2], 1.0f, 2.5f / 255.0f) << "the flat map leaves the face's own normal";
      f32 lit[3], lit_flat[3];
      decode_r11g11b10(mapped_c[at_px], lit);
      decode_r11g11b10(flat_c[at_px], lit_flat);
      ASSERT_GT(lit_flat[0], 0.02f);
      const f32 ratio = (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / (flat[0] * l[0] + flat[1] * l[1] + flat[2] * l[2]);
      EXPECT_NEAR(lit[0] / lit_flat[0], ratio, 0.03f * ratio) << "lit colour against the pre-pass normal's N.L";
    }
}

// A map of one texel reads as that texel wherever it is sampled: each of the standard material's
// maps given as a 1 x 1 image and as a 4 x 4 image of the same texel draws the same pre-pass
// normals and the same lit colours: unlike the default map's, or like them for a flat normal map.
TEST_F(NormalsPrepass, AOneTexelMapDrawsAsAUniformMapOfThatTexel) {
  const f32 to_light[3] = {0.45f, -0.3f, 1.0f};
  light_from(r, to_light);
  RendererSceneSettings scene = {};
  scene.ambient = ColorF32{1, 1, 1, 1};
  scene.ambient_intensity = 0.5f;
  renderer_set_scene_settings(r, &scene);
  const u64 material = renderer_clone_material(r, renderer_default_material(r, 0));
  ASSERT_NE(material, 0u);
  // The ORM map's red, green and blue scale the occlusion, the roughness and the metalness.
  material_set_float(r, material, "metallic", 1.0f);
  material_set_float(r, material, "smoothness", 0.7f);
  material_set_float(r, material, "occlusion_strength", 1.0f);
  model_instance_set_material(r, instance(cube_submesh(), "cube", at(0, 0, 0)), material);
  Camera cam = front_camera(kW, kH);
  auto frame = [&](std::vector<u8>* normal_px, std::vector<u32>* hdr_px) { read_frame(cam, normal_px, hdr_px); };
  const struct {
    const char* map;
    u32 defaults, texel;
    bool as_default;
  } cases[] = {
      {"albedo", TEXTURE_DEFAULT_WHITE, 200u | 90u << 8 | 40u << 16 | 0xFF000000u, false},
      {"normal_map", TEXTURE_DEFAULT_NORMAL, 190u | 80u << 8 | 0xFF000000u, false},
      {"normal_map", TEXTURE_DEFAULT_NORMAL, 128u | 128u << 8 | 0xFF000000u, true},  // flat
      {"orm_map", TEXTURE_DEFAULT_ORM, 150u | 100u << 8 | 200u << 16 | 0xFF000000u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.map << " texel " << std::hex << c.texel);
    std::vector<u8> n_default, n_one, n_uniform;
    std::vector<u32> c_default, c_one, c_uniform;
    material_set_texture(r, material, c.map, renderer_default_texture(r, 0, c.defaults));
    frame(&n_default, &c_default);
    textures.push_back(gpu_make_texture_from_pixels(1, 1, &c.texel, GPU_TEXTURE_FORMAT_RGBA8));
    ASSERT_NE(textures.back().gen, 0u);
    material_set_texture(r, material, c.map, textures.back());
    frame(&n_one, &c_one);
    const std::vector<u32> texels(16, c.texel);
    textures.push_back(gpu_make_texture_from_pixels(4, 4, texels.data(), GPU_TEXTURE_FORMAT_RGBA8));
    ASSERT_NE(textures.back().gen, 0u);
    material_set_texture(r, material, c.map, textures.back());
    frame(&n_uniform, &c_uniform);
    if (HasFatalFailure()) return;
    u32 normals_differ = 0, colours_differ = 0, unlike_default = 0, normals_unlike_default = 0, covered = 0;
    for (u32 i = 0; i < kW * kH; i++) {
      covered += n_default[i * 4 + 3] != 0;  // the cleared structure target is zero off the cube
      normals_differ += memcmp(&n_one[i * 4], &n_uniform[i * 4], 4) != 0;
      colours_differ += c_one[i] != c_uniform[i];
      unlike_default += c_one[i] != c_default[i];
      normals_unlike_default += memcmp(&n_one[i * 4], &n_default[i * 4], 4) != 0;
    }
    EXPECT_EQ(normals_differ, 0u) << "pre-pass normals";
    EXPECT_EQ(colours_differ, 0u) << "lit colours";
    EXPECT_GT(covered, kW * kH / 16);
    if (c.as_default) {
      // The default map's frame is drawn with the pre-pass form that leaves the map out, the
      // one-texel image's with the form that reads it: both give the same normals.
      const GpuPipeline flat_form = renderer_flat_depth_pipeline(r);
      ASSERT_NE(flat_form.gen, 0u);
      EXPECT_EQ(gpu_pipeline_status(flat_form), 1u);
      EXPECT_EQ(unlike_default, 0u) << "lit colours against the default map's";
      EXPECT_EQ(normals_unlike_default, 0u) << "pre-pass normals against the default map's";
    } else {
      EXPECT_GT(unlike_default, covered / 2) << "the map is read: " << covered << " pixels drawn";
    }
    material_set_texture(r, material, c.map, renderer_default_texture(r, 0, c.defaults));
  }
}

// A skinned mesh with targets takes part in the pre-pass as its lit program places it: the unit
// cube, skinned to one joint, whose target lowers its top face by 0.5 m (weight 1) and whose joint
// moves it 0.3 m along x. The structure target holds the front normal over the moved, lowered front
// face and nothing where only the rest shape would lie; the depth-primed lit pass draws that face
// whole (its depth equals the pre-pass's) and nothing at the rest shape's place.
TEST_F(NormalsPrepass, ASkinnedMorphingMeshIsInThePrePassAsItIsDrawn) {
  const f32 to_light[3] = {0.0f, 0.0f, 1.0f};
  light_from(r, to_light);
  cook::CookSubmesh sub = cube_submesh();
  skin_to_one_joint(&sub);
  const f32 down[3] = {0.0f, -0.5f, 0.0f};
  const cook::CookMesh mesh =
      one_target_mesh("skinned_lowering_cube", std::move(sub), down, [](const f32* p) { return p[1] >= 0.0f; });
  const u64 model = renderer_upload_model(r, assets, entry("skinned_lowering_cube.glb", "ModelBlobAsset",
                                                           cook::cook_model_blob({mesh}, 1)));
  ASSERT_NE(model, 0u);
  ModelInstanceDesc md = {};
  md.model = model;
  md.transform = at(0, 0, 0);
  const u64 cube = model_instantiate(r, &md);
  ASSERT_NE(cube, 0u);
  const ModelInstance* mi = renderer_get_model_instance(r, cube);
  ASSERT_GE(mi->palette, 0);
  const InstanceMeshTable* table = &mi->lods[0].meshes[0];
  ASSERT_NE(table->morph_weights >> 32, 0u);
  const f32 moved[12] = {1, 0, 0, 0.3f, 0, 1, 0, 0, 0, 0, 1, 0}, one = 1.0f;
  gpu_stream_buffer_write(renderer_bone_palette(r), (u32)mi->palette, moved, 1);
  for (u32 c = 0; c < 2; c++)
    gpu_stream_buffer_write(&renderer_blendshapes(r)->weights, table->weights_offset + c * renderer_blendshapes(r)->weights_total, &one, 1);
  Camera cam = front_camera(kW, kH);
  std::vector<u8> normal_px;
  std::vector<u32> hdr_px;
  read_frame(cam, &normal_px, &hdr_px);
  if (HasFatalFailure()) return;
  // Front-face points (z = 0.5): inside the drawn face (x in [-0.2, 0.8], y in [-0.5, 0]), and
  // where only the rest shape (x, y in [-0.5, 0.5]) would lie.
  const struct {
    f32 x, y;
    bool drawn;
  } spots[] = {{0.3f, -0.25f, true}, {-0.1f, -0.4f, true}, {0.7f, -0.1f, true}, {0.6f, -0.45f, true},
               {-0.35f, 0.25f, false}, {0.3f, 0.3f, false}, {-0.4f, -0.3f, false}};
  for (const auto& s : spots) {
    SCOPED_TRACE(testing::Message() << "face point (" << s.x << ", " << s.y << ")");
    const f32 p[3] = {s.x, s.y, 0.5f};
    f32 screen[2];
    camera_world_to_screen(cam.view_proj, p, (f32)kW, (f32)kH, screen);
    const u32 i = (u32)screen[1] * kW + (u32)screen[0];
    const u8* n = &normal_px[i * 4];
    f32 lit[3];
    decode_r11g11b10(hdr_px[i], lit);
    if (s.drawn) {
      EXPECT_NEAR(n[0], 128, 2);
      EXPECT_NEAR(n[1], 128, 2);
      EXPECT_EQ(n[2], 255);
      EXPECT_GT(lit[0], 0.05f) << "the lit pass drew the face over its primed depth";
    } else {
      EXPECT_EQ(n[0] | n[1] | n[2] | n[3], 0) << "the rest shape is not in the pre-pass";
      EXPECT_LT(lit[0], 0.01f);
    }
  }
}

}  // namespace

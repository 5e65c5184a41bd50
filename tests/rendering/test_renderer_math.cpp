// Renderer rules that need no device: camera and view formulas, GPU record layouts, the LOD
// rules and the capacity plan.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "engine/gpu/gpu_pipeline.h"
#include "engine/rendering/capacity_plan_internal.h"
#include "engine/rendering/draw_data_internal.h"
#include "engine/rendering/grade_internal.h"
#include "engine/rendering/lod_internal.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_feature.h"
#include "engine/rendering/view_constants_internal.h"
#include "lib/offset_allocator.h"
#include "support/qn_test_support.h"

namespace {

// Camera matrices are column-major: element (row, col) is m[col * 4 + row].
f32 elem(const f32* m, int row, int col) { return m[col * 4 + row]; }

// Takes apart the default view and projection matrices and compares them with the formulas. The
// camera sits at z = 3 with no rotation, so the view matrix only moves the world by -3 in z.
TEST(RendererCamera, DefaultLooksAtTheOriginFromThreeUnitsBack) {
  Camera c = camera_init(nullptr);
  EXPECT_FLOAT_EQ(c.pos[2], 3.0f);
  EXPECT_FLOAT_EQ(c.fov, 60.0f);
  EXPECT_FLOAT_EQ(c.aspect, 16.0f / 9.0f);
  EXPECT_NEAR(c.rot[3], 1.0f, 1e-6f);  // identity: looking down -Z
  EXPECT_FLOAT_EQ(elem(c.view, 2, 3), -3.0f);
  // The tangent of half the vertical field of view: 60 degrees times pi / 360 is 30 degrees in
  // radians, giving about 0.577 and a vertical scale of about 1.732.
  f32 t = tanf(60.0f * 3.14159265f / 360.0f);
  EXPECT_NEAR(elem(c.proj, 1, 1), 1.0f / t, 1e-5f);
  EXPECT_NEAR(elem(c.proj, 0, 0), 1.0f / (t * 16.0f / 9.0f), 1e-5f);
  // Reversed depth with no far plane in clip terms: depth = n (f + d) / ((f - n) d).
  f32 n = 0.3f, f = 10000.0f;
  // The near distance, a middle one and the far distance. With n = 0.3 and f = 10000 the depth is
  // about 1.00006, 0.03 and 0.00006, so nearer is greater and neither end is exactly 1 or 0.
  for (f32 d : {0.3f, 10.0f, 10000.0f}) {
    // A point at distance d ahead has view z = -d, and clip w is d for this projection.
    f32 z = elem(c.proj, 2, 2) * -d + elem(c.proj, 2, 3), w = d;
    EXPECT_NEAR(z / w, n * (f + d) / ((f - n) * d), 1e-5f) << d;
  }
}

// Limits apply when the camera is made and again when it is rebuilt, so fields that a caller edits
// in between are corrected as well.
TEST(RendererCamera, FieldOfViewAndPlanesAreClamped) {
  CameraDesc d = {};
  d.position[2] = 3.0f;
  // Held at 179 degrees, whose half angle of 89.5 still has a finite tangent; the vertical scale
  // comes out near 0.0087.
  d.fov = 200.0f;
  Camera c = camera_init(&d);
  EXPECT_NEAR(elem(c.proj, 1, 1), 1.0f / tanf(179.0f * 3.14159265f / 360.0f), 1e-6f);
  EXPECT_FLOAT_EQ(c.near_plane, 0.3f);
  EXPECT_FLOAT_EQ(c.far_plane, 10000.0f);
  // Zeroed by hand after creation. The rebuild must put back the same 0.3 and 10000 that a desc
  // without planes gets.
  c.near_plane = 0.0f;
  c.far_plane = 0.0f;
  // The size given here sets the aspect, 100 / 50 = 2, in place of the default 16 / 9.
  camera_rebuild(&c, 100, 50);
  EXPECT_FLOAT_EQ(c.near_plane, 0.3f);
  EXPECT_FLOAT_EQ(c.far_plane, 10000.0f);
  EXPECT_FLOAT_EQ(c.aspect, 2.0f);
}

// A division by w = 0 would give infinity or NaN, so such a point is expected at the centre of the
// screen. The origin, straight ahead, lands there by the ordinary path.
TEST(RendererCamera, PointOnTheCameraPlaneMapsToTheScreenCentre) {
  Camera c = camera_init(nullptr);
  f32 out[2];
  f32 on_plane[3] = {1.0f, 1.0f, 3.0f};  // view-space z = 0, so clip w = 0
  camera_world_to_screen(c.view_proj, on_plane, 640.0f, 480.0f, out);
  EXPECT_FLOAT_EQ(out[0], 320.0f);
  EXPECT_FLOAT_EQ(out[1], 240.0f);
  f32 ahead[3] = {0.0f, 0.0f, 0.0f};
  camera_world_to_screen(c.view_proj, ahead, 640.0f, 480.0f, out);
  EXPECT_NEAR(out[0], 320.0f, 1e-3f);
  EXPECT_NEAR(out[1], 240.0f, 1e-3f);
  f32 up[3] = {0.0f, 1.0f, 0.0f};  // y up in the world is toward the top of the screen
  camera_world_to_screen(c.view_proj, up, 640.0f, 480.0f, out);
  EXPECT_LT(out[1], 240.0f);
}

TEST(RendererViews, InverseIsExactOrZero) {
  f32 m[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1}, inv[16], prod[16];
  // The inverse is multiplied back and the product compared with the identity, so the test does
  // not list the inverse's own values.
  ASSERT_TRUE(mat4_inverse(inv, m));
  mat4_mul_rows(prod, m, inv);
  // Elements 0, 5, 10 and 15 are the diagonal, the indices divisible by 5.
  for (int i = 0; i < 16; i++) EXPECT_NEAR(prod[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
  // The second group of four is twice the first, so the determinant is 0 and no inverse exists.
  f32 singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(mat4_inverse(inv, singular));
  // The array still held the first inverse, so zeros here show that a failed call clears its
  // output and does not leave old values behind.
  for (f32 v : inv) EXPECT_EQ(v, 0.0f);
}

// Two views in a row share one history. The second must get last frame's matrix and position
// expressed relative to the new origin, or the whole scene would seem to move when the origin
// shifts.
TEST(RendererViews, HistoryFollowsAnOriginShift) {
  Camera c = camera_init(nullptr);
  RendererViewDesc d = {};
  memcpy(d.view, c.view, sizeof d.view);
  memcpy(d.projection, c.proj, sizeof d.projection);
  d.position[0] = 2.0f;
  d.width = 16;
  d.height = 9;
  // A zeroed history means there is no earlier frame: the first view reports a reset and uses its
  // own matrix as the previous one.
  RendererViewHistory h = {};
  RendererView first, second;
  renderer_view_from_matrices(&first, &d, &h);
  EXPECT_EQ(first.history_reset, 1u);
  EXPECT_EQ(0, memcmp(first.prev_view_proj, first.view_proj_unjittered, sizeof first.prev_view_proj));

  d.origin[0] = 1;  // the world moved one unit: the same camera sits one unit less in x
  renderer_view_from_matrices(&second, &d, &h);
  EXPECT_EQ(second.history_reset, 0u);
  // A point at x in the new coordinates was at x + 1 in the old ones. Putting that into the old
  // matrix adds its first column to its translation column and changes nothing in the first
  // column.
  for (int c4 = 0; c4 < 4; c4++) {
    EXPECT_FLOAT_EQ(second.prev_view_proj[12 + c4],
                    first.view_proj_unjittered[12 + c4] + first.view_proj_unjittered[c4]);
    EXPECT_FLOAT_EQ(second.prev_view_proj[c4], first.view_proj_unjittered[c4]);
  }
  // The earlier position of 2 minus the shift of 1.
  EXPECT_FLOAT_EQ(second.prev_position[0], 1.0f);
}

TEST(RendererViews, JitterOnlyMovesProjectionRowTwo) {
  Camera c = camera_init(nullptr);
  RendererViewDesc d = {};
  memcpy(d.view, c.view, sizeof d.view);
  memcpy(d.projection, c.proj, sizeof d.projection);
  d.jitter[0] = 0.25f;
  d.jitter[1] = -0.5f;
  RendererView v;
  renderer_view_from_matrices(&v, &d, nullptr);
  // Elements 8 and 9 are the first two rows of the third column, which multiply view z. Every
  // other element must be the projection as given.
  for (int i = 0; i < 16; i++) {
    f32 expect = d.projection[i] + (i == 8 ? 0.25f : i == 9 ? -0.5f : 0.0f);
    EXPECT_FLOAT_EQ(v.proj[i], expect) << i;
  }
  // Passing no history always counts as a reset.
  EXPECT_EQ(v.history_reset, 1u);
  // The tangents come back from the projection: fov 60 at 16/9.
  f32 t = tanf(60.0f * 3.14159265f / 360.0f);
  EXPECT_NEAR(v.tan_top, t, 1e-5f);
  EXPECT_NEAR(v.tan_left, -t * 16.0f / 9.0f, 1e-5f);
  // A camera view of the same matrices gives the same axes.
  RendererView cv;
  // The same matrices by the other route, so the two ways of building a view must agree on the
  // axes.
  renderer_view_from_camera(&cv, &c, c.proj, 16, 9, 1, nullptr);
  EXPECT_NEAR(cv.forward[2], -1.0f, 1e-6f);
  EXPECT_NEAR(v.forward[2], -1.0f, 1e-6f);
  EXPECT_NEAR(cv.right[0], v.right[0], 1e-6f);
}

// The scene block's jitter terms give back, at a point's NDC depth, the NDC shift the jittered
// projection gives that point: for the camera's perspective projection (the same shift at every
// depth) and for an orthographic one (a shift that grows with depth).
TEST(RendererViews, JitterTermsGiveEachDepthsShift) {
  Camera c = camera_init(nullptr);
  // Orthographic, view depths -1 to -9 onto NDC depth 1 to 0 (nearer is greater).
  const f32 ortho[16] = {0.5f, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 1.125f, 1};
  // The perspective matrix has clip w = -z and the orthographic one has w = 1. That is why the
  // same change in the third column acts differently in the two.
  for (const f32* proj : {(const f32*)c.proj, ortho}) {
    f32 jittered[16];
    memcpy(jittered, proj, sizeof jittered);
    // At z = -4 this adds 0.048 to clip x. The perspective projection divides by 4 and gets 0.012,
    // as at every depth, while the orthographic one keeps 0.048.
    jittered[8] -= 0.012f;
    jittered[9] += 0.007f;
    SceneParams sp = {};
    renderer_jitter_terms(jittered, proj, &sp);
    for (f32 z : {-1.5f, -4.0f, -8.5f}) {
      const f32 p[4] = {0.3f, -0.2f, z, 1.0f};
      f32 a[4] = {}, b[4] = {};
      // Transforms the point by both matrices, column-major, so a is the jittered clip position
      // and b the plain one.
      for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) a[i] += p[k] * jittered[k * 4 + i], b[i] += p[k] * proj[k * 4 + i];
      // For the orthographic case the x shift is 0.108 - 0.096 * depth, which means a jitter_ndc
      // of 0.108 and a jitter_depth of 8 / 9. At z = -4 the depth is 0.625 and the result is 0.048
      // again. In perspective the depth term has to vanish.
      const f32 depth = b[2] / b[3], scale = 1.0f - sp.jitter_depth * depth;
      EXPECT_NEAR(a[0] / a[3] - b[0] / b[3], sp.jitter_ndc[0] * scale, 1e-6f) << z;
      EXPECT_NEAR(a[1] / a[3] - b[1] / b[3], sp.jitter_ndc[1] * scale, 1e-6f) << z;
    }
  }
  // No jitter, no terms.
  SceneParams sp = {};
  // Preset to a nonzero value, so the zero expected below must have been written by the call.
  sp.jitter_ndc[0] = 1.0f;
  renderer_jitter_terms(c.proj, c.proj, &sp);
  EXPECT_EQ(sp.jitter_ndc[0], 0.0f);
  EXPECT_EQ(sp.jitter_depth, 0.0f);
}

// ---- the blocks against the shaders' own layout ---------------------------------------------
// The offsets glslang gave every member of a uniform block (OpMemberDecorate ... Offset), read from
// the embedded SPIR-V by the member names (OpName, OpMemberName).
struct ReflectedMember {
  std::string name;
  u32 offset;
};

static std::vector<ReflectedMember> reflect_words(const u32* words, u32 count, const char* shader, const char* block);

// Finds the embedded program by name and passes its code on as 32-bit words; the blob size is in
// bytes. A missing program is reported and gives an empty list, so a null blob is never read.
static std::vector<ReflectedMember> reflect_block(const char* shader, const char* block) {
  const GpuShaderBlob* found = gpu_shader_blob(shader);
  EXPECT_NE(found, nullptr) << shader;
  if (!found) return {};
  return reflect_words((const u32*)found->code, found->size / 4, shader, block);
}

// Makes one pass over the instructions, collecting type names, member names and member offsets by
// id, and joins them afterwards. Collecting first means the result does not depend on the order in
// which they occur.
static std::vector<ReflectedMember> reflect_words(const u32* words, u32 count, const char* shader, const char* block) {
  // The SPIR-V magic number, which also fails if the words are in the wrong byte order.
  EXPECT_EQ(words[0], 0x07230203u) << shader << " is not SPIR-V";
  const u32 op_name = 5, op_member_name = 6, op_member_decorate = 72, decoration_offset = 35;
  std::map<u32, std::string> names;
  std::map<u32, std::map<u32, std::string>> member_names;
  std::map<u32, std::map<u32, u32>> offsets;
  // Instructions start after the five-word header.
  for (u32 at = 5; at < count;) {
    // The first word of an instruction holds its length in words in the high half and its opcode
    // in the low half. The length includes this word.
    u32 length = words[at] >> 16, op = words[at] & 0xFFFF;
    // A length of 0 would never advance the loop, and one beyond the end would read past the code.
    if (length == 0 || at + length > count) break;
    const u32* w = words + at;
    // Names are zero-terminated text packed into the words after the operands: one operand here,
    // and two for a member name, which also has the member index.
    if (op == op_name) names[w[1]] = (const char*)(w + 2);
    if (op == op_member_name) member_names[w[1]][w[2]] = (const char*)(w + 3);
    // Other member decorations use the same opcode, so the kind in w[3] has to be checked before
    // w[4] is taken as an offset.
    if (op == op_member_decorate && w[3] == decoration_offset) offsets[w[1]][w[2]] = w[4];
    at += length;
  }
  std::vector<ReflectedMember> out;
  for (const auto& [id, name] : names) {
    // Several ids can carry the same name. Those without any member offsets are passed over, and
    // the first one that has them is used.
    if (name != block || !offsets.count(id)) continue;
    // The map is ordered by member index, so the result follows the order of declaration in the
    // shader.
    for (const auto& [member, offset] : offsets[id]) out.push_back({member_names[id][member], offset});
    break;
  }
  // An empty result counts as a failure; otherwise a misspelt block name would give nothing to
  // compare and the layout tests would pass.
  EXPECT_FALSE(out.empty()) << shader << " declares no block " << block;
  return out;
}

// Every member the shader's block declares sits where the C++ record puts it.
static void expect_members_match(const std::vector<ReflectedMember>& members, const char* shader, const char* block,
                                 const std::map<std::string, u32>& cpp) {
  // Works in one direction only: C++ members that the shader does not declare are not noticed
  // here. The tests that compare the member counts cover the other direction.
  for (const ReflectedMember& m : members) {
    auto it = cpp.find(m.name);
    if (it == cpp.end()) {
      // Reports and goes on, so one run lists every member that does not match.
      ADD_FAILURE() << shader << ": " << block << "." << m.name << " has no member in the C++ record";
      continue;
    }
    EXPECT_EQ(m.offset, it->second) << shader << ": " << block << "." << m.name;
  }
}

static void expect_block_matches(const char* shader, const char* block, const std::map<std::string, u32>& cpp) {
  expect_members_match(reflect_block(shader, block), shader, block, cpp);
}

// Uses the member's name as both the map key and the offsetof argument, so it fits only members
// spelt alike in C++ and in the shader. The others are written out by hand in the tables.
#define AT(T, m) {#m, (u32)offsetof(T, m)}

TEST(RendererLayouts, SceneParamsMatchTheShaders) {
  // The lights are a nested struct in C++ but plain members of the shader's block, so their
  // offsets are this base plus the offset inside LightParams.
  const u32 lights = (u32)offsetof(SceneParams, lights);
  const std::map<std::string, u32> scene = {
      AT(SceneParams, view_proj), AT(SceneParams, view), AT(SceneParams, view_proj_unjittered),
      AT(SceneParams, prev_view_proj), AT(SceneParams, camera_pos), AT(SceneParams, time),
      AT(SceneParams, scene_color_idx), AT(SceneParams, scene_depth_idx), AT(SceneParams, xform_count),
      AT(SceneParams, bone_cur_base), AT(SceneParams, bone_prev_base), AT(SceneParams, bs_weights_cur_base),
      AT(SceneParams, bs_weights_prev_base), AT(SceneParams, texture_lod_bias), AT(SceneParams, pre_exposure),
      AT(SceneParams, render_width), AT(SceneParams, render_height), AT(SceneParams, near_plane),
      AT(SceneParams, far_plane), AT(SceneParams, sample_count), AT(SceneParams, view_flags),
      AT(SceneParams, view_mode), AT(SceneParams, prev_time), {"jitter_x", (u32)offsetof(SceneParams, jitter_ndc)},
      {"jitter_y", (u32)offsetof(SceneParams, jitter_ndc) + 4}, AT(SceneParams, jitter_depth),
      AT(SceneParams, lod_origin), AT(SceneParams, inv_view_proj_rot), AT(SceneParams, volume_view_proj_rot),
      {"directional", lights + (u32)offsetof(LightParams, directional)},
      {"ambient", lights + (u32)offsetof(LightParams, ambient)},
      {"ambient_intensity", lights + (u32)offsetof(LightParams, ambient_intensity)},
      {"directional_count", lights + (u32)offsetof(LightParams, directional_count)}};
  for (const char* shader : {"renderer_standard.frag", "renderer_standard.vert"})
    expect_block_matches(shader, "SceneParams", scene);
  expect_block_matches("renderer_standard.frag", "DirectionalLight",
                       {AT(DirectionalLight, direction), AT(DirectionalLight, word), AT(DirectionalLight, color),
                        AT(DirectionalLight, intensity)});
  // The standard fragment program reads the whole block up to the light count.
  EXPECT_EQ(reflect_block("renderer_standard.frag", "SceneParams").size(), scene.size());
  // So do both stages of every embedded standard material variant.
  const std::map<std::string, u32> light = {AT(DirectionalLight, direction), AT(DirectionalLight, word),
                                            AT(DirectionalLight, color), AT(DirectionalLight, intensity)};
  for (u32 p = 0; p < RENDERER_STANDARD_PROGRAM_COUNT; p++) {
    const ShaderVariantBlobAsset* v = renderer_standard_variant(p);
    // Checks the vertex and fragment code of each variant separately, since each carries its own
    // copy of the block declaration.
    for (const BlobPtr* code : {&v->vs_bytecode, &v->fs_bytecode}) {
      u32 n = 0;
      // The count comes back in bytes, because the blob is read as u8; dividing by 4 gives the
      // words that the parser expects.
      const u32* words = (const u32*)blob_array<u8>(code, "u8", &n);
      std::string label = "standard variant " + std::to_string(p);
      std::vector<ReflectedMember> members = reflect_words(words, n / 4, label.c_str(), "_SceneParams");
      // With equal counts and every shader member found in the table, no table entry can be
      // missing from the shader.
      EXPECT_EQ(members.size(), scene.size()) << label;
      expect_members_match(members, label.c_str(), "_SceneParams", scene);
      expect_members_match(reflect_words(words, n / 4, label.c_str(), "QnDirectionalLight"), label.c_str(),
                           "QnDirectionalLight", light);
    }
  }
}

TEST(RendererLayouts, FinalAndGradeBlocksMatchTheShaders) {
  // Where the shader's name differs, the entry gives it by hand, as with edge_tint, which starts
  // at edge_tint_pulse. Padding is listed too, because the member counts are compared.
  const std::map<std::string, u32> final_block = {
      AT(FinalParams, scene_color_idx), AT(FinalParams, grade_lut_idx), AT(FinalParams, depth_idx),
      AT(FinalParams, velocity_idx), AT(FinalParams, material_offset), AT(FinalParams, draw_mode),
      AT(FinalParams, sharpening), AT(FinalParams, post_exposure), AT(FinalParams, output_width),
      AT(FinalParams, output_height), AT(FinalParams, plain), AT(FinalParams, brightness),
      AT(FinalParams, vignette_color), AT(FinalParams, vignette_intensity), AT(FinalParams, vignette_center),
      AT(FinalParams, vignette_aspect), AT(FinalParams, vignette_smoothness), AT(FinalParams, gamma),
      AT(FinalParams, chromatic_aberration), AT(FinalParams, scene_texel), AT(FinalParams, canvas_idx),
      AT(FinalParams, flash_color), AT(FinalParams, flash), AT(FinalParams, edge_tint_color),
      AT(FinalParams, edge_tint_amount), AT(FinalParams, desaturate_tint), AT(FinalParams, desaturate),
      {"edge_tint", (u32)offsetof(FinalParams, edge_tint_pulse)}, AT(FinalParams, vignette_inner),
      AT(FinalParams, vignette_outer), AT(FinalParams, canvas_strength), AT(FinalParams, canvas_inv_tile),
      AT(FinalParams, fade), AT(FinalParams, grain), AT(FinalParams, time), AT(FinalParams, tile_samples),
      AT(FinalParams, edge_tint2_color), AT(FinalParams, edge_tint2_amount),
      {"edge_tint2", (u32)offsetof(FinalParams, edge_tint2_pulse)}, AT(FinalParams, dither),
      AT(FinalParams, speed_blur), AT(FinalParams, debug_nan), {"z1", (u32)offsetof(FinalParams, _z1)}};
  // Both final programs are fed the same C++ record, so both have to agree with it.
  expect_block_matches("renderer_final.frag", "FinalParams", final_block);
  expect_block_matches("renderer_final_srgb.frag", "FinalParams", final_block);
  EXPECT_EQ(reflect_block("renderer_final.frag", "FinalParams").size(), final_block.size());

  // Base of a run of padding that the shader declares as three separate members, at 0, 4 and 8
  // bytes from here.
  const u32 z = (u32)offsetof(GradeLutParams, _z0);
  const std::map<std::string, u32> grade_block = {
      AT(GradeLutParams, wb_gains), AT(GradeLutParams, contrast), AT(GradeLutParams, color_filter),
      AT(GradeLutParams, saturation), AT(GradeLutParams, hue_shift), AT(GradeLutParams, exposure),
      AT(GradeLutParams, tonemap_mode), AT(GradeLutParams, aces), AT(GradeLutParams, split_shadows),
      AT(GradeLutParams, split_balance), AT(GradeLutParams, split_highlights), AT(GradeLutParams, split_on),
      AT(GradeLutParams, mixer_red), AT(GradeLutParams, mixer_on), AT(GradeLutParams, mixer_green),
      AT(GradeLutParams, display_saturation), AT(GradeLutParams, mixer_blue), AT(GradeLutParams, display_s_curve),
      AT(GradeLutParams, display_shadow_tint), AT(GradeLutParams, display_shadow_range),
      AT(GradeLutParams, display_highlight_tint), AT(GradeLutParams, display_highlight_start),
      AT(GradeLutParams, display_on), {"z0", z}, {"z1", z + 4}, {"z2", z + 8}, AT(GradeLutParams, display_gain),
      {"z3", (u32)offsetof(GradeLutParams, _z1)}, AT(GradeLutParams, display_lift),
      {"z4", (u32)offsetof(GradeLutParams, _z2)}, AT(GradeLutParams, display_midtone_tint),
      {"z5", (u32)offsetof(GradeLutParams, _z3)}};
  expect_block_matches("renderer_grade.comp", "GradeLutParams", grade_block);
  EXPECT_EQ(reflect_block("renderer_grade.comp", "GradeLutParams").size(), grade_block.size());
}

#undef AT

// No shader declares these: the draw data is read by offset, the projection override follows the lights.
TEST(RendererLayouts, DrawDataAndOverrideOffsets) {
  // Fixed numbers, because there is no shader declaration to read them from. Moving a member means
  // changing both the number here and the code that reads at that offset.
  EXPECT_EQ(offsetof(SceneParams, projection_override), 656u);
  EXPECT_EQ(offsetof(QnProjectionOverride, band), 192u);
  EXPECT_EQ(offsetof(DrawData, palette), 12u);
  EXPECT_EQ(offsetof(DrawData, box_extent), 28u);
  EXPECT_EQ(offsetof(DrawData, uv_min), 40u);
  EXPECT_EQ(offsetof(DrawData, morph_base), 48u);
  EXPECT_EQ(offsetof(DrawData, flags), 56u);
  EXPECT_EQ(offsetof(DrawData, transform_offset), 60u);
}

// Fixes how a float becomes a 16-bit half: extra bits are cut off, values too large become
// infinity, and values below the smallest normal half become zero with their sign kept.
TEST(RendererLayouts, HalfTruncation) {
  struct Case {
    f32 in;
    u16 out;
  } cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {1.0f + 1.5f / 1024.0f, 0x3C01},  // truncated, not rounded
      {65504.0f, 0x7BFF},
      {65536.0f, 0x7C00},
      {-1e30f, 0xFC00},
      {6.1035156e-05f, 0x0400},
      {3.0517578e-05f, 0x0000},
      {-3.0517578e-05f, 0x8000},
      {NAN, 0x7C00},
  };
  // Near 1 a half has steps of 1 / 1024, so 1 plus 1.5 steps gives 0x3C01, where rounding would
  // give 0x3C02. 2^-14 is the smallest normal half, 0x0400, while 2^-15 already becomes zero. NaN
  // is stored as infinity.
  for (const Case& c : cases) EXPECT_EQ(renderer_half_trunc(c.in), c.out) << c.in;
}

// Builds one draw record and follows each input to its place: box corners become an extent, the UV
// values are packed as two halves per word, and the layout flags are masked.
TEST(RendererLayouts, DrawDataFromASubmesh) {
  RendererSubmesh s = {};
  s.first_index = 300;
  s.vertex_base = 7;
  // Minimum corner, then maximum corner. The z extent is 5 - (-3) = 8.
  f32 box[6] = {-1, -2, -3, 1, 2, 5};
  memcpy(s.box, box, sizeof box);
  s.uv_min[0] = 0.5f;
  // Beyond the largest finite half of 65504, so it is stored as infinity, 0x7C00, in the upper
  // half of the word.
  s.uv_min[1] = 70000.0f;
  s.uv_extent[0] = 1.0f;
  // All eight bits are set, but only the low six, 0x3F, reach the record's flags.
  s.layout_flags = 0xFF;
  RendererMaterial m = {};
  m.buffer_view.first = 44;
  // The last two arguments are the transform offset and the palette. A palette of -1 is kept as it
  // is, and a submesh without morph data gets all ones as its base.
  DrawData d = draw_data_build(&s, &m, 120, -1);
  EXPECT_EQ(d.first_index, 300u);
  EXPECT_EQ(d.material_offset, 44u);
  EXPECT_EQ(d.palette, -1);
  EXPECT_FLOAT_EQ(d.box_extent[2], 8.0f);
  EXPECT_EQ(d.uv_min, 0x3800u | (0x7C00u << 16));
  EXPECT_EQ(d.uv_extent, 0x3C00u);
  EXPECT_EQ(d.morph_base, 0xFFFFFFFFu);
  EXPECT_EQ(d.flags, 0xFF00003Fu);
  EXPECT_EQ(d.transform_offset, 120u);
}

TEST(RendererLayouts, PackedTransform) {
  // Position, rotation and scale. They take six words: three full floats for the position, then
  // 16-bit values for the rest.
  InstanceTransform t = {{1.5f, -2.0f, 3.0f}, {0.0f, 0.6f, 0.0f, -0.8f}, {1.0f, 1e-5f, -70000.0f}};
  u32 w[6];
  renderer_pack_transform(&t, w);
  f32 p;
  memcpy(&p, &w[1], 4);
  EXPECT_EQ(p, -2.0f);
  // w < 0: the whole rotation is negated, so y becomes -0.6.
  EXPECT_EQ((i16)(w[3] >> 16), (i16)-19660);
  EXPECT_EQ((i16)(w[3] & 0xFFFF), 0);
  EXPECT_EQ(w[4] & 0xFFFF, 0x3C00u);
  EXPECT_EQ(w[5] & 0xFFFF, 0u);    // below 2^-14 stores 0
  EXPECT_EQ(w[5] >> 16, 0xFC00u);  // past the half range: -infinity
}

// Coverage falls with distance, and a coarser LOD is taken when it drops below that LOD's value.
// Going back needs 5 % more, so an instance near a switch does not flicker between two LODs.
TEST(RendererLod, SelectionHysteresisAndCulling) {
  // The first entry is the largest float, and the others are the switch points to LOD 1 and LOD 2.
  const f32 cov[3] = {3.4028235e38f, 0.5f, 0.2f};
  struct Case {
    const char* what;
    f32 cull;
    u32 current;
    // Selection looks at c and culling at d, so a row can test one while holding the other at 1.
    f32 c, d;
    u32 expect;
  } cases[] = {
      {"at the switch point the finer LOD wins", 0, 0, 0.5f, 1, 0},
      {"just below it the coarser", 0, 0, 0.49f, 1, 1},
      {"the coarser holds below 105 %", 0, 1, 0.52f, 1, 1},
      {"and yields above it", 0, 1, 0.53f, 1, 0},
      {"far away the coarsest", 0, 0, 0.1f, 1, 2},
      {"below the cull coverage culled", 0.1f, 0, 1, 0.099f, 3},
      {"a culled instance stays culled below 1.05x", 0.1f, 3, 1, 0.104f, 3},
      {"and returns at 1.05x", 0.1f, 3, 1, 0.106f, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lod_select(cov, sizeof(f32), 3, c.cull, c.current, c.c, c.d), c.expect) << c.what;
  // With a single LOD and no cull threshold even a tiny coverage selects LOD 0.
  EXPECT_EQ(lod_select(cov, sizeof(f32), 1, 0, 0, 0.001f, 1), 0u);
  // The margin is the camera travel to the nearest switch distance, less a small slack.
  f32 m = lod_change_margin(cov, sizeof(f32), 2, 0, 0, 10.0f, 2.0f, 2.0f);
  // The coverage is 2 / 10 = 0.2 and reaches the 0.5 switch at distance 2 / 0.5 = 4, so the camera
  // can travel 6 before the choice may change.
  EXPECT_NEAR(m, 6.0f - 0.001f - 0.001f, 1e-5f);
}

// Per-view rows over thresholds (1.0, 0.5, 0.25): a coarser row as soon as the coverage drops
// below its threshold, a finer one only 5 % past the current row's, a culled view back only 5 %
// past the cull threshold.
TEST(RendererLod, ViewRowsPickWithHysteresis) {
  const f32 t[3] = {1.0f, 0.5f, 0.25f};
  struct Case {
    const char* what;
    f32 cull;
    u8 current;
    f32 coverage;
    u8 expect;
  } cases[] = {
      {"0.49 keeps row 1", 0, 1, 0.49f, 1},
      {"0.2 goes to row 2", 0, 1, 0.2f, 2},
      {"row 2 holds at 0.26", 0, 2, 0.26f, 2},
      {"and leaves at 0.2625 and more", 0, 2, 0.27f, 1},
      {"row 0 is no candidate: large coverage gives 0", 0, 2, 5.0f, 0},
      {"below the cull threshold culled", 0.01f, 0, 0.0099f, 3},
      {"a culled view stays below 1.05x", 0.01f, 3, 0.0104f, 3},
      {"and returns above it", 0.01f, 3, 0.0106f, 2},
  };
  for (const Case& c : cases) {
    // The row is both input and output: it goes in as the current choice and comes back as the new
    // one, so it starts from a copy.
    u8 row = c.current;
    // A single view with both scales at 1, so the coverage is compared as given. The switch from
    // row 2 back to row 1 is at 0.25 * 1.05 = 0.2625, and the return from culled is at 0.01 * 1.05
    // = 0.0105.
    lod_pick(t, sizeof(f32), 3, c.cull, &c.coverage, 1, 1.0f, 1.0f, &row);
    EXPECT_EQ(row, c.expect) << c.what;
  }
  // Each view keeps its own row; the scales apply to selection and culling apart.
  const f32 coverage[2] = {0.6f, 0.52f};
  // The two views start in different rows, and their scaled coverages of 0.3 and 0.26 are close.
  // The different results therefore come from hysteresis.
  u8 rows[2] = {0, 2};
  lod_pick(t, sizeof(f32), 3, 0.1f, coverage, 2, 0.5f, 1.0f, rows);
  EXPECT_EQ(rows[0], 1);  // 0.3 picks row 1 ...
  EXPECT_EQ(rows[1], 2);  // ... which a view at row 2 reaches only from 0.2625, not at 0.26
  // Starts from the rows left by the previous call. Only the cull scale changes, from 1 to 0.15.
  lod_pick(t, sizeof(f32), 3, 0.1f, coverage, 2, 0.5f, 0.15f, rows);
  EXPECT_EQ(rows[0], 3);  // 0.09 and 0.078 are below the cull threshold
  EXPECT_EQ(rows[1], 3);
}

// Near a switch two LODs are drawn together with complementary dither patterns. The selection
// gives both LODs, their fade codes and the margin until the choice can change.
TEST(RendererLod, CrossFadeSelection) {
  const f32 cov[2] = {3.4028235e38f, 0.5f};
  LodFadeSelection s;
  // Well inside LOD 0: no fade.
  lod_select_fade(&s, cov, 2, 0, 0.2f, 10.0f, 10.0f, 10.0f);
  EXPECT_EQ(s.lod_a, 0u);
  // 2 is the number of LODs and stands for none, so only lod_a is drawn and no fade is needed.
  EXPECT_EQ(s.lod_b, 2u);
  EXPECT_EQ(s.fade_a, 0u);
  // Half way through the fade range past the switch: LOD 0 fades out at step 8 while LOD 1 fades in.
  lod_select_fade(&s, cov, 2, 0, 0.2f, 10.0f, 5.5f, 5.5f);
  EXPECT_EQ(s.lod_a, 0u);
  EXPECT_EQ(s.lod_b, 1u);
  // The coverage is 5.5 / 10 = 0.55, the middle of a range from 0.5 up to 0.6, which is 20 % above
  // the switch. Step 8 is in the upper four bits for the LOD that fades out and in the lower four
  // for the one that fades in.
  EXPECT_EQ(s.fade_a, 0x80u);
  EXPECT_EQ(s.fade_b, 0x08u);
  EXPECT_GT(s.margin, 0.0f);
  EXPECT_LT(s.margin, 1.0f);  // the next dither step is near
  // Below the switch point: LOD 1 alone.
  lod_select_fade(&s, cov, 2, 0, 0.2f, 10.0f, 4.0f, 4.0f);
  EXPECT_EQ(s.lod_a, 1u);
  EXPECT_EQ(s.lod_b, 2u);
  // Below the cull coverage: culled.
  lod_select_fade(&s, cov, 2, 0.1f, 0.2f, 10.0f, 10.0f, 0.9f);
  // The last coverage of 0.9 / 10 = 0.09 is below the threshold of 0.1, so both entries hold the
  // none value and nothing is drawn.
  EXPECT_EQ(s.lod_a, 2u);
  EXPECT_EQ(s.lod_b, 2u);
}

// The result is a mask with one bit per frustum in the set, so one call tells which views can see
// the box.
TEST(RendererLod, BoxTestAgainstTheCameraFrustum) {
  Camera c = camera_init(nullptr);
  FrustumSet set = {};
  set.frusta[0] = c.frustum;
  set.count = 1;
  // The camera is at z = 3 looking down -Z: this box around the origin is in front of it, and the
  // next one, at z 5 to 6, is behind it.
  f32 ahead[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  f32 behind[6] = {-0.5f, -0.5f, 5.0f, 0.5f, 0.5f, 6.0f};
  f32 aside[6] = {100, 0, 0, 101, 1, 1};
  f32 nan_box[6] = {NAN, 0, 0, 1, 1, 1};
  EXPECT_EQ(frustum_set_test_aabb(&set, ahead), 1u);
  EXPECT_EQ(frustum_set_test_aabb(&set, behind), 0u);
  EXPECT_EQ(frustum_set_test_aabb(&set, aside), 0u);
  set.frusta[1] = c.frustum;
  set.count = 2;
  // The same frustum twice gives bits 0 and 1, which is 3.
  EXPECT_EQ(frustum_set_test_aabb(&set, ahead), 3u);
  // The frusta are still stored, but with a count of 0 none may be tested, so the mask is empty.
  set.count = 0;
  EXPECT_EQ(frustum_set_test_aabb(&set, ahead), 0u);
  set.count = 1;
  EXPECT_EQ(frustum_set_test_aabb(&set, nan_box), 0u);  // NaN comparisons fail the plane
}

// ---- capacity plan ---------------------------------------------------------------------

RendererPools plan(RendererInitDesc d, u32 lanes) {
  // Defaults go in first, because the planner takes its sizes from the desc. Being a by-value
  // copy, the desc is filled in without touching the caller's.
  renderer_apply_desc_defaults(&d);
  return renderer_plan_pools(&d, lanes);
}

TEST(RendererPools, DefaultsOnFourLanes) {
  RendererPools p = plan(RendererInitDesc{}, 4);
  EXPECT_EQ(p.S, 8192u);
  EXPECT_EQ(p.P, 1u);
  EXPECT_EQ(p.Y, 2048u);
  EXPECT_EQ(p.Z, 2304u);
  EXPECT_EQ(p.TR, 1024u);
  EXPECT_EQ(p.H, 512u);
  // The table is counted in units, and units times 8 must come to 2 MB.
  EXPECT_EQ(p.instance_table_units * 8, QN_MB(2));
  EXPECT_EQ(p.Bs, 0u);
}

// Zero fields get defaults, some of them derived from other fields, and values that are too large
// are clamped. The pool sizes at the end show the result of planning with one lane.
TEST(RendererPools, DescDefaultsAndClamps) {
  RendererInitDesc d = {};
  d.max_passes_per_instance = 9;
  d.max_submesh_instances = 100000;
  renderer_apply_desc_defaults(&d);
  EXPECT_EQ(d.max_passes_per_instance, 5u);
  // Derived from the submesh instances when not set: 100000 / 16 = 6250. The transform records
  // below follow the same field one to one.
  EXPECT_EQ(d.max_transparent_instances, 6250u);
  EXPECT_EQ(d.max_lods, 8u);
  EXPECT_EQ(d.max_transform_records, 100000u);

  // Reset to zero so that nothing filled in by the first call is taken for a caller's choice in
  // the second.
  d = {};
  d.max_transparent_instances = 40000;
  std::string log = logged([&] { renderer_apply_desc_defaults(&d); });
  EXPECT_EQ(d.max_transparent_instances, 32768u);
  EXPECT_NE(
      log.find("renderer: max_transparent_instances 40000 exceeds 32768 (the sort key's 16-bit draw index); clamped"),
      std::string::npos)
      << log;
  EXPECT_EQ(d.max_passes_per_instance, 1u);

  RendererInitDesc b = {};
  b.max_batch_instances = 8;
  // The 8 requested plus one more, rounded up the way the offset allocator rounds sizes.
  EXPECT_EQ(plan(b, 1).Bs, oa_round_size(9));
  RendererInitDesc big = {};
  big.max_submesh_instances = 1u << 23;
  // 2^23 submesh instances without batch instances are still accepted. The death test below starts
  // from the same number.
  EXPECT_EQ(plan(big, 1).S, 1u << 23);
}

TEST(RendererPoolsDeathTest, LimitsStopCreation) {
  RendererInitDesc d = {};
  d.max_submesh_instances = 1u << 23;
  // One batch instance is enough to go over: the total becomes 8388610, two more than the 8388608
  // that was accepted above.
  d.max_batch_instances = 1;
  EXPECT_DEATH(plan(d, 1), "assert triggered: renderer: 8388610 draw slots exceed the lit word's 23-bit slot");
  // 16 x 2^24 x 255 units wrap to a tiny table in 32 bits; in 64 they are refused.
  RendererInitDesc m = {};
  m.max_model_instances = 1u << 24;
  m.max_lods = 255;
  EXPECT_DEATH(plan(m, 1),
               "assert triggered: renderer: model instance tables full; raise "
               "RendererInitDesc.max_model_instances or max_submesh_instances");
}

}  // namespace

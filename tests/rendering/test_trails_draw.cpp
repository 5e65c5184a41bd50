// Trails on screen: a straight ribbon facing the camera, drawn by the renderer's transparent phase
// at 256 × 144, covers the area its vertices span, and a cut leaves the gap between its runs
// empty; ribbons tessellated on 1, 2 or 8 lanes draw the same frame; a ribbon with a depth falloff
// fades in front of the opaque scene. Set QN_SAVE_FRAMES=1 to write trails.png and
// trails_depth_falloff.png. Each trail draws through a material of the renderer's own, whose words
// place and colour its ribbon.
#include <math.h>
#include <string.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/trails.h"
#include "engine/rendering/material_internal.h"
#include "effects_draw_util.h"
#include "engine/rendering/pipeline_records_internal.h"
#include "engine/rendering/state_probe_internal.h"

namespace {

using namespace effects_draw;
using TrailsDraw = EffectsDraw;

// The screen position of a world point.
void project(const Camera& cam, f32 x, f32 y, f32 z, f32 out[2]) {
  const f32 p[3] = {x, y, z};
  camera_world_to_screen(cam.view_proj, p, (f32)W, (f32)H, out);
}

f32 edge(const f32 a[2], const f32 b[2], f32 x, f32 y) {
  return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}

bool in_triangle(const f32 a[2], const f32 b[2], const f32 c[2], f32 x, f32 y) {
  const f32 e0 = edge(a, b, x, y), e1 = edge(b, c, x, y), e2 = edge(c, a, x, y);
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// The pixel centres the ribbon's vertices cover on the CPU: two triangles per segment between
// vertices i and i + 1 at position ± side, as the ribbon is drawn.
std::vector<u8> cpu_coverage(const Camera& cam, const TrailVertex* v, u32 count) {
  std::vector<u8> covered(W * H, 0);
  for (u32 i = 0; i + 1 < count; i++) {
    f32 q[4][2];
    for (u32 k = 0; k < 4; k++) {
      const TrailVertex& t = v[i + (k >= 2)];
      const f32 sign = (k == 0 || k == 3) ? -1.0f : 1.0f;
      project(cam, t.position[0] + sign * t.side[0], t.position[1] + sign * t.side[1], t.position[2] + sign * t.side[2],
              q[k]);
    }
    // Corners: 0 = i - side, 1 = i + side, 2 = i+1 + side, 3 = i+1 - side.
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++) {
        const f32 cx = (f32)x + 0.5f, cy = (f32)y + 0.5f;
        if (in_triangle(q[0], q[1], q[2], cx, cy) || in_triangle(q[0], q[2], q[3], cx, cy)) covered[y * W + x] = 1;
      }
  }
  return covered;
}

// A system of three trails drawn by r's transparent phase.
TrailSystem* drawn_trails(RendererState* r) {
  TrailSystemDesc sd = {};
  sd.renderer = r;
  sd.max_trails = 3;
  sd.max_samples_total = 1024;
  TrailSystem* s = trail_system_create(&sd);
  trail_system_add_feature(s, r);
  return s;
}

// Once the renderer's pipelines are compiled: one tick of dt, the lanes' update and a frame.
void draw_ticked_frame(RendererState* r, TrailSystem* s, const Camera& cam, f32 dt) {
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  rtest::draw_until_compiled(r, &f);
  gpu_begin_frame();
  trail_system_tick(s, dt);
  trail_system_update(s, &cam);
  renderer_draw_frame(r, &f);
  gpu_end_frame();
  gpu_wait_idle();
}

TEST_F(TrailsDraw, StraightRibbonCoversItsAreaAndACutLeavesAGap) {
  GpuRenderTarget output = {};
  RendererState* r = black_renderer(&output);
  ASSERT_TRUE(r);

  TrailSystem* s = drawn_trails(r);
  ASSERT_NE(s->feature_id, 0u);
  TrailDesc td = {};
  td.additive = 1;
  const u64 trail = trail_create(s, &td);
  ASSERT_TRUE(handle_array_get(&s->trails, trail)->visible);

  // Two straight runs along x at the camera's height, 0.3 wide, with a cut between them.
  const f32 width = 0.3f;
  const ColorF32 white = {1, 1, 1, 1};
  const f32 xs[2][3] = {{-1.6f, -1.2f, -0.8f}, {0.4f, 0.8f, 1.2f}};
  for (u32 run = 0; run < 2; run++) {
    if (run) trail_cut(s, trail);
    for (f32 x : xs[run]) {
      const f32 p[3] = {x, 0.0f, 0.0f};
      trail_add_point(s, trail, p, width, &white);
    }
  }
  const Camera cam = rtest::front_camera(W, H);
  draw_ticked_frame(r, s, cam, 0.0f);
  ASSERT_GT(handle_array_get(&s->trails, trail)->vertex_count, 6u);

  const std::vector<u32> px = hdr_pixels(r);
  const Trail* t = handle_array_get(&s->trails, trail);
  const std::vector<u8> expect = cpu_coverage(cam, s->vertices + t->first_vertex, t->vertex_count);
  u32 area = 0;
  for (u8 c : expect) area += c;
  f32 gap0[2], gap1[2];
  project(cam, -0.8f, 0.0f, 0.0f, gap0);
  project(cam, 0.4f, 0.0f, 0.0f, gap1);
  u32 lit = 0, in_gap = 0;
  for (u32 y = 0; y < H; y++)
    for (u32 x = 0; x < W; x++) {
      f32 c[3];
      frame_check::decode_r11g11b10(px[y * W + x], c);
      if (c[0] < 0.5f) continue;
      lit++;
      if ((f32)x > gap0[0] + 1.0f && (f32)x + 1.0f < gap1[0] - 1.0f) in_gap++;
    }
  // The runs' CPU area: 1.2 m of ribbon 0.3 m wide at 3 m, several hundred pixels.
  ASSERT_GT(area, 300u);
  EXPECT_NEAR((f32)lit, (f32)area, 0.02f * (f32)area);
  EXPECT_EQ(in_gap, 0u) << "a cut joins nothing";

  if (getenv("QN_SAVE_FRAMES")) {
    std::vector<u8> hdr8 = frame_check::hdr_preview(px);
    save_png("trails.png", W, H, hdr8.data());
  }
  trail_system_remove_feature(s, r);
  trail_system_destroy(s);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

// Three curved trails (one cut, one closed) tessellated on 1, 2 and 8 lanes: the vertex array and
// the frame drawn from it are the same bytes.
TEST_F(TrailsDraw, RibbonsTessellatedOnAnyLaneCountDrawTheSameFrame) {
  GpuRenderTarget output = {};
  RendererState* r = black_renderer(&output);
  ASSERT_TRUE(r);
  Camera cam = rtest::front_camera(W, H);
  RendererBeginFrameDesc f = {};
  f.camera = &cam;
  std::vector<std::vector<u8>> vertices;
  std::vector<std::vector<u32>> frames;
  for (u32 lanes : {1u, 2u, 8u}) {
    TrailSystem* s = drawn_trails(r);
    ASSERT_NE(s->feature_id, 0u);
    for (u32 k = 0; k < 3; k++) {
      TrailDesc td = {};
      td.additive = 1;
      td.closed = k == 2;
      const u64 h = trail_create(s, &td);
      const ColorF32 c = {0.3f + 0.3f * (f32)k, 0.6f, 1.0f - 0.3f * (f32)k, 1};
      for (u32 i = 0; i < 30; i++) {
        const f32 a = 0.21f * (f32)i;
        const f32 p[3] = {(0.6f + 0.35f * (f32)k) * cosf(a), 0.5f * sinf(a) - 0.3f + 0.25f * (f32)k, 0.4f * sinf(2 * a)};
        trail_add_point(s, h, p, 0.05f + 0.004f * (f32)i, &c);
        if (k == 1 && i == 14) trail_cut(s, h);
      }
    }
    trail_system_tick(s, 0.0f);
    {
      TestLanes group(lanes, QN_MB(8));
      group.run([&](u32) { trail_system_update(s, &cam); });
    }
    tctx_bind_lane(&ctx);
    ASSERT_GT(s->uploaded_vertices, 100u);
    rtest::draw_until_compiled(r, &f);
    gpu_begin_frame();
    renderer_draw_frame(r, &f);
    gpu_end_frame();
    gpu_wait_idle();
    const u8* bytes = (const u8*)s->vertices;
    vertices.emplace_back(bytes, bytes + s->uploaded_vertices * sizeof(TrailVertex));
    frames.push_back(hdr_pixels(r));
    trail_system_remove_feature(s, r);
    trail_system_destroy(s);
  }
  u32 lit = 0;
  for (u32 p : frames[0]) lit += p != frames[0][0];
  EXPECT_GT(lit, 500u) << "the ribbons are on screen";
  for (u32 i = 1; i < 3; i++) {
    EXPECT_TRUE(vertices[i] == vertices[0]) << "lane count " << (i == 1 ? 2 : 8);
    EXPECT_TRUE(frames[i] == frames[0]) << "lane count " << (i == 1 ? 2 : 8);
  }
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

// Two trails, each with its own material: the second's "sample_base" is its share of the vertex
// buffer and its blend flags are its own; a "tint" written to the first recolours only its ribbon,
// and the tick's scrolling reaches the second's "tex_mul_add".
TEST_F(TrailsDraw, EachTrailDrawsThroughItsOwnMaterial) {
  GpuRenderTarget output = {};
  RendererState* r = black_renderer(&output);
  ASSERT_TRUE(r);
  TrailSystem* s = drawn_trails(r);
  TrailDesc plain = {}, scrolled = {};
  scrolled.additive = 1;
  scrolled.uv_scroll[0] = 0.5f;
  const u64 a = trail_create(s, &plain), b = trail_create(s, &scrolled);
  const Trail* ta = handle_array_get(&s->trails, a);
  const Trail* tb = handle_array_get(&s->trails, b);
  ASSERT_TRUE(ta->visible && tb->visible);
  ASSERT_NE(ta->material, tb->material);
  auto words = [&](u64 material) { return material_slice(r, material_record_of(r, material)); };
  auto word_f = [&](u64 material, u32 i) {
    f32 v;
    memcpy(&v, words(material) + i, 4);
    return v;
  };
  EXPECT_EQ(words(ta->material)[4], 0u);
  EXPECT_EQ(words(tb->material)[4], s->vertices_per_trail);
  const f32 expect_b[] = {1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1};  // words 0..16, sample_base skipped
  for (u32 i = 0; i < 17; i++) {
    if (i != 4) {
      EXPECT_EQ(word_f(tb->material, i), expect_b[i]) << "word " << i;
    }
  }
  EXPECT_EQ(word_f(ta->material, 16), 0.0f);

  const f32 red[4] = {1, 0, 0, 1};
  material_set_vec4(r, ta->material, "tint", red);
  const ColorF32 white = {1, 1, 1, 1};
  for (f32 x : {-1.0f, 0.0f, 1.0f}) {
    const f32 pa[3] = {x, 0.5f, 0.0f}, pb[3] = {x, -0.5f, 0.0f};
    trail_add_point(s, a, pa, 0.3f, &white);
    trail_add_point(s, b, pb, 0.3f, &white);
  }
  const Camera cam = rtest::front_camera(W, H);
  draw_ticked_frame(r, s, cam, 4.0f);
  EXPECT_EQ(word_f(tb->material, 7), 2.0f) << "4 s of scrolling at 0.5 per second";
  EXPECT_EQ(word_f(ta->material, 7), 0.0f);

  const std::vector<u32> px = hdr_pixels(r);
  f32 at_a[2], at_b[2], ca[3], cb[3];
  project(cam, 0.0f, 0.5f, 0.0f, at_a);
  project(cam, 0.0f, -0.5f, 0.0f, at_b);
  frame_check::decode_r11g11b10(px[(u32)at_a[1] * W + (u32)at_a[0]], ca);
  frame_check::decode_r11g11b10(px[(u32)at_b[1] * W + (u32)at_b[0]], cb);
  EXPECT_GT(ca[0], 0.5f);
  EXPECT_LT(ca[1], 0.05f) << "the first trail is tinted red";
  EXPECT_GT(cb[0], 0.5f);
  EXPECT_GT(cb[1], 0.5f) << "the second trail keeps its white";
  trail_system_remove_feature(s, r);
  trail_system_destroy(s);
  renderer_shutdown(r);
  gpu_destroy_render_target(output);
}

// A stereo renderer gives each trail the multiview variant (the mono one is refused by a two-view
// pass). Only the choice is checked: the stereo frame itself is not drawn here.
TEST_F(TrailsDraw, AStereoRendererGivesTrailsTheMultiviewVariant) {
  GpuRenderTarget eyes = {};
  RendererState* r = rtest::stereo_renderer(&eyes);
  ASSERT_TRUE(r);
  ASSERT_EQ(renderer_view_count(r), 2u);
  TrailSystem* s = drawn_trails(r);
  TrailDesc td = {};
  const Trail* t = handle_array_get(&s->trails, trail_create(s, &td));
  ASSERT_TRUE(t && t->visible);
  const RendererMaterial* m = material_record_of(r, t->material);
  ASSERT_GE(m->pipeline_index, 0);
  EXPECT_EQ(renderer_pipeline_record(r, m->pipeline_index)->base->uses_view_index, 1u);
  trail_system_remove_feature(s, r);
  trail_system_destroy(s);
  renderer_shutdown(r);
  gpu_destroy_render_target(eyes);
}

// A ribbon 3 m in front of the camera (along its axis, everywhere on it) crossing in front of a
// wall that covers the left half of the screen: with "depth_falloff" f > 0 the half over the wall
// keeps clamp((wall distance − 3) / f, 0, 1) of the other half's light; with 0 it is not faded and
// the frame keeps no depth copy for it.
TEST_F(TrailsDraw, DepthFalloffFadesARibbonNearTheSceneBehindIt) {
  struct Case {
    f32 wall, falloff, kept;
  };
  const Case cases[] = {{3.4f, 1.0f, 0.4f}, {3.2f, 0.25f, 0.8f}, {3.9f, 1.0f, 0.9f}, {3.4f, 0.25f, 1.0f},
                        {3.4f, 0.0f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "wall " << k.wall << " falloff " << k.falloff);
    GpuRenderTarget output = {};
    RendererState* r = black_renderer(&output);
    ASSERT_TRUE(r);
    const Camera cam = rtest::front_camera(W, H);
    Wall wall = {};
    ASSERT_TRUE(add_wall(r, &cam, k.wall, &wall));
    TrailSystem* s = drawn_trails(r);
    TrailDesc td = {};
    td.additive = 1;
    td.depth_falloff = k.falloff;
    const u64 trail = trail_create(s, &td);
    const ColorF32 white = {1, 1, 1, 1};
    for (f32 x : {-1.6f, -0.8f, 0.0f, 0.8f, 1.6f}) {
      const f32 p[3] = {x, 0.0f, 0.0f};
      trail_add_point(s, trail, p, 0.4f, &white);
    }
    draw_ticked_frame(r, s, cam, 0.0f);
    EXPECT_EQ(renderer_transparent_scene_depth(r).gen != 0, k.falloff > 0.0f) << "the depth copy the fade reads";

    const std::vector<u32> px = hdr_pixels(r);
    f32 left[3], right[3];
    frame_check::decode_r11g11b10(px[(H / 2) * W + W / 4], left);
    frame_check::decode_r11g11b10(px[(H / 2) * W + 3 * W / 4], right);
    ASSERT_GT(right[0], 0.5f);
    EXPECT_NEAR(left[0] / right[0], k.kept, 0.03f) << left[0] << " " << right[0];
    if (getenv("QN_SAVE_FRAMES") && &k == &cases[0])
      save_scaled_png("trails_depth_falloff.png", px, right[0]);  // the unfaded half white

    trail_system_remove_feature(s, r);
    trail_system_destroy(s);
    gpu_destroy_pipeline(wall.pipeline);
    renderer_shutdown(r);
    gpu_destroy_render_target(output);
  }
}

}  // namespace

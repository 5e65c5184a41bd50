// Trails on the CPU: the ring of samples (points, cuts, expiry, scrolling), the ribbon
// tessellator's vertex counts, ends and widths, and the lane split of the update.
#include <math.h>
#include <string.h>

#include <vector>
#include <gtest/gtest.h>

#include "engine/rendering/features/trails.h"
#include "support/qn_test_support.h"

namespace {

// Checks trails at three levels without drawing anything. The tessellator tests pass hand-made
// sample arrays to trail_tessellate_run or trail_tessellate_runs and inspect the vertices, which
// run from the oldest sample to the newest. The system tests go through trail handles and look
// directly into the Trail's samples, ages and head. The last test repeats a whole update on
// different lane counts and compares the raw vertex memory.
struct Trails : OneLaneTest {};

// Everything not set here stays zero, so a sample neither starts a segment nor closes a loop until
// a test says so.
TrailSample at(f32 x, f32 y, f32 z, f32 width = 1.0f) {
  TrailSample s = {};
  s.position[0] = x, s.position[1] = y, s.position[2] = z;
  s.width = width;
  s.color = {1, 1, 1, 1};
  return s;
}

// Subdivisions stay 0, which leaves the vertex count to the tessellator's own spacing; a test that
// needs an exact count sets them.
TrailTessParams params(f32 cx, f32 cy, f32 cz) {
  TrailTessParams p = {};
  p.camera[0] = cx, p.camera[1] = cy, p.camera[2] = cz;
  return p;
}

f32 side_len(const TrailVertex& v) { return sqrtf(v.side[0] * v.side[0] + v.side[1] * v.side[1] + v.side[2] * v.side[2]); }

TEST_F(Trails, RunVertexCounts) {
  TrailVertex out[400];
  TrailEndState end;
  TrailTessParams p = params(1, 0, 24);  // the dense points average about 24 m away: spacing 0.48
  std::vector<TrailSample> straight = {at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)};
  // At a spacing of 0.48, 2 m needs 4.17 intervals, rounded up to 5, which takes 6 vertices.
  EXPECT_EQ(trail_tessellate_run(straight.data(), 3, &p, out, 400, &end), 6u);
  EXPECT_TRUE(end.valid);
  EXPECT_FLOAT_EQ(out[0].position[0], 0.0f);
  EXPECT_FLOAT_EQ(out[5].position[0], 2.0f);
  // The live head on the last stored sample adds a zero-length interval, and no turning.
  straight.push_back(at(2, 0, 0));
  EXPECT_EQ(trail_tessellate_run(straight.data(), 4, &p, out, 400, &end), 6u);

  std::vector<TrailSample> five = {at(0, 0, 0), at(1, 0, 0), at(2, 1, 0), at(3, 0, 0), at(4, 0, 0)};
  p.subdivisions = 3;
  // Four intervals of three steps each, plus the closing vertex: 4 * 3 + 1 = 13.
  EXPECT_EQ(trail_tessellate_run(five.data(), 5, &p, out, 400, &end), 13u);
  EXPECT_EQ(trail_tessellate_run(five.data(), 5, &p, out, 7, &end), 7u) << "never past the room";
  p.subdivisions = 200;
  // 200 steps per interval ask for far more than fits, so the count stops at the room given.
  EXPECT_EQ(trail_tessellate_run(five.data(), 5, &p, out, 341, &end), 341u);
  // Samples that all coincide have no length or direction, so they yield no vertices.
  std::vector<TrailSample> point = {at(1, 1, 1), at(1, 1, 1), at(1, 1, 1)};
  EXPECT_EQ(trail_tessellate_run(point.data(), 3, &p, out, 400, &end), 0u);
  // A curve spends vertices on its turning: more than the straight run of the same length.
  p.subdivisions = 0;
  std::vector<TrailSample> bend = {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0), at(0, 2, 0)};
  u32 curved = trail_tessellate_run(bend.data(), 5, &p, out, 400, &end);
  EXPECT_GT(curved, 8u);
  // The adaptive count is bounded at 32 steps for each of the four intervals.
  EXPECT_LE(curved, 32u * 4u + 1u);
}

TEST_F(Trails, RunEndsWidthsAndCoordinates) {
  TrailVertex out[64];
  TrailEndState end;
  TrailTessParams p = params(1, 0, 24);
  p.subdivisions = 4;
  p.uv_mode = 2;
  p.uv_length = 0.5f;
  p.width_scale_tail = 0.08f;
  std::vector<TrailSample> s = {at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)};
  u32 n = trail_tessellate_run(s.data(), 3, &p, out, 64, &end);
  ASSERT_EQ(n, 9u);
  // Mode 2 measures u back from the newest end in units of uv_length, so the head stays at 0 and
  // the tail, 2 m away, gets -2 / 0.5 = -4.
  EXPECT_FLOAT_EQ(out[n - 1].u, 0.0f);
  EXPECT_FLOAT_EQ(out[0].u, -2.0f / 0.5f);
  EXPECT_NEAR(side_len(out[0]) / side_len(out[n - 1]), 0.08f, 1e-4f);
  // The side vector is half the width, as the ribbon extends by it both ways from the centre line.
  EXPECT_NEAR(side_len(out[n - 1]), 0.5f, 1e-4f);
  // The side is square to the ribbon and faces the camera (it lies in the ribbon's plane with it).
  EXPECT_NEAR(out[4].side[0], 0.0f, 1e-5f);
  EXPECT_NEAR(fabsf(out[4].side[1]), side_len(out[4]), 1e-4f);
  p.uv_mode = 1;
  trail_tessellate_run(s.data(), 3, &p, out, 64, &end);
  // Mode 1 measures from the tail instead, so the head gets 2 / 0.5 = 4.
  EXPECT_FLOAT_EQ(out[n - 1].u, 4.0f);
  p.uv_mode = 0;
  trail_tessellate_run(s.data(), 3, &p, out, 64, &end);
  // Mode 0 ignores the length and ends the run at 1.
  EXPECT_FLOAT_EQ(out[n - 1].u, 1.0f);
}

TEST_F(Trails, RunsSplitAtCutsAndLoopsClose) {
  TrailVertex out[128];
  TrailEndState end;
  TrailTessParams p = params(0, 0, 10);
  p.subdivisions = 2;
  std::vector<TrailSample> s = {at(0, 0, 0), at(1, 0, 0), at(2, 0, 0), at(5, 0, 0), at(6, 0, 0)};
  s[3].segment_start = 1;
  u32 n = trail_tessellate_runs(s.data(), 5, &p, out, 128, &end);
  // Three samples give 2 * 2 + 1 vertices and two samples give 1 * 2 + 1.
  ASSERT_EQ(n, 5u + 3u);
  EXPECT_FLOAT_EQ(out[4].position[0], 2.0f);
  EXPECT_FLOAT_EQ(out[5].position[0], 5.0f);
  // Both vertices at the cut have zero width, so the piece of strip joining them from x = 2 to x =
  // 5 has no area. Their neighbours keep their width.
  EXPECT_EQ(side_len(out[4]), 0.0f);
  EXPECT_EQ(side_len(out[5]), 0.0f);
  EXPECT_GT(side_len(out[3]), 0.0f);
  EXPECT_GT(side_len(out[6]), 0.0f);

  std::vector<TrailSample> square = {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0)};
  square[0].loop = 1;
  n = trail_tessellate_runs(square.data(), 4, &p, out, 128, &end);
  ASSERT_EQ(n, 2u * 4u + 1u) << "a fifth sample closes the square";
  EXPECT_NEAR(out[n - 1].position[0], 0.0f, 1e-5f);
  EXPECT_NEAR(out[n - 1].position[1], 0.0f, 1e-5f);
  square[0].loop = 0;
  EXPECT_EQ(trail_tessellate_runs(square.data(), 4, &p, out, 128, &end), 2u * 3u + 1u);
}

TEST_F(Trails, SystemSharesAndLimits) {
  TrailSystemDesc d = {};
  d.max_trails = 3;
  d.max_samples_total = 1024;
  TrailSystem* s = trail_system_create(&d);
  // 1024 / 3 rounded down; each trail owns a fixed range, so the second begins at 341.
  EXPECT_EQ(s->vertices_per_trail, 341u);
  TrailDesc td = {};
  trail_create(s, &td);
  u64 second = trail_create(s, &td);
  EXPECT_EQ(handle_array_get(&s->trails, second)->first_vertex, 341u);
  trail_system_destroy(s);
  d.max_trails = 13;
  d.max_samples_total = 100;
  // 100 / 13 leaves 7 vertices each, which is refused. The death test runs the call in a child
  // process, so there is no system to destroy here.
  EXPECT_DEATH(trail_system_create(&d), "max_samples_total too small for max_trails");
}

TEST_F(Trails, PointsCutsExpiryAndScrolling) {
  TrailSystem* s = trail_system_create(nullptr);
  TrailDesc td = {};
  td.life = 0.5f;
  td.uv_scroll[0] = 0.5f;
  u64 h = trail_create(s, &td);
  Trail* t = handle_array_get(&s->trails, h);
  const ColorF32 white = {1, 1, 1, 1};
  const f32 a[3] = {0, 0, 0}, b[3] = {0.005f, 0, 0};
  trail_add_point(s, h, a, 1, &white);
  trail_add_point(s, h, b, 1, &white);
  // The second point is only 5 mm from the first: it moves the live head but stores no sample.
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(t->head.position[0], 0.005f);
  trail_cut(s, h);
  EXPECT_FALSE(t->head_valid);
  trail_add_point(s, h, a, 1, &white);
  // After a cut even a point on top of the last stored sample is kept, because it has to carry the
  // segment start.
  ASSERT_EQ(t->count, 2u);
  EXPECT_EQ(t->samples[1].segment_start, 1u);

  t->count = 0;
  for (u32 i = 0; i < 65; i++) {
    const f32 p[3] = {(f32)i, 0, 0};
    trail_add_point(s, h, p, 1, &white);
  }
  // The 65th point pushes out the oldest, so index 0 now holds x = 1; samples stay ordered oldest
  // first.
  EXPECT_EQ(t->count, 64u);
  EXPECT_EQ(t->samples[0].position[0], 1.0f);

  t->count = 4;
  // With a life of 0.5 the first two are too old. The remaining samples move to the front with
  // their ages, so x = 3 and age 0.4 land at index 0.
  const f32 ages[4] = {0.6f, 0.55f, 0.4f, 0.2f};
  memcpy(t->ages, ages, sizeof ages);
  // A zero step still expires samples but ages none, so the ages can be compared exactly.
  trail_system_tick(s, 0.0f);
  ASSERT_EQ(t->count, 2u);
  EXPECT_EQ(t->ages[0], 0.4f);
  EXPECT_EQ(t->samples[0].position[0], 3.0f);

  t->visible = 1;
  for (u32 i = 0; i < 4; i++) trail_system_tick(s, 1.0f);
  // Four seconds at 0.5 per second add up to 2 in the offset, while the scale stays 1.
  EXPECT_FLOAT_EQ(t->tex_mul_add[2], 2.0f);
  EXPECT_EQ(t->tex_mul_add[0], 1.0f);
  trail_clear(s, h);
  EXPECT_EQ(t->count, 0u);
  trail_system_destroy(s);
}

// Three trails on 1, 2 and 8 lanes write the same vertex array.
TEST(TrailLanes, UpdateIsIdenticalOnAnyLaneCount) {
  std::vector<std::vector<u8>> results;
  for (u32 lanes : {1u, 2u, 8u}) {
    TestLanes group(lanes, QN_MB(8));
    // Trails are created and filled serially on lane 0; the update is the part that all lanes
    // enter together.
    tctx_bind_lane(&group.ctx[0]);
    TrailSystemDesc d = {};
    d.max_trails = 3;
    d.max_samples_total = 1024;
    TrailSystem* s = trail_system_create(&d);
    const ColorF32 c = {1, 0.5f, 0.25f, 1};
    for (u32 k = 0; k < 3; k++) {
      TrailDesc td = {};
      // One plain, one cut and one closed trail, so the lanes share out differing amounts of work.
      td.closed = k == 2;
      u64 h = trail_create(s, &td);
      for (u32 i = 0; i < 40; i++) {
        const f32 p[3] = {cosf(0.3f * (f32)i) * (2.0f + (f32)k), 0.1f * (f32)i, sinf(0.3f * (f32)i) * 2.0f};
        trail_add_point(s, h, p, 0.2f + 0.01f * (f32)i, &c);
        if (k == 1 && i == 20) trail_cut(s, h);
      }
    }
    Camera cam = {};
    cam.lod_origin[2] = 12.0f;
    group.run([&](u32) { trail_system_update(s, &cam); });
    tctx_bind_lane(&group.ctx[0]);
    // More than two full shares means the upload reaches into the third trail's range.
    EXPECT_GT(s->uploaded_vertices, 2u * 341u);
    const u8* bytes = (const u8*)s->vertices;
    // Copied before the system is destroyed. The whole array is taken, unused vertices included,
    // so a stray write outside a trail's range would also show as a difference.
    results.emplace_back(bytes, bytes + 1024 * sizeof(TrailVertex));
    trail_system_destroy(s);
  }
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
}

}  // namespace

// City queries: the walking test with its gate bits, ray fractions against blocks, signs and
// the span, clipped segments, clear lines, the fliers' space test and the camera clamp.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "city_fixture.h"
#include "dunmorvale/world/city.h"

namespace {

struct CityQuery : ::testing::Test {
  std::unique_ptr<KsCity> city = built_city();
  void breach(u32 g) { city->gates[g].breached_tick = 5; }
};

TEST_F(CityQuery, RayFractionUnderAndIntoTheSpan) {
  // Under the deck between the pillars the road is open; at 15 m the deck's face stops it.
  EXPECT_EQ(city_ray_fraction(city.get(), vec3{0, 5, -60}, vec3{0, 0, -110}), 1.0f);
  EXPECT_NEAR(city_ray_fraction(city.get(), vec3{0, 15, -60}, vec3{0, 0, -110}), 45.0f / 110.0f, 1e-6f);
  // The east ramp's top is at 10.15 m over x = 120 and below 10 m over x = 140.
  EXPECT_NEAR(city_ray_fraction(city.get(), vec3{120, 10, -60}, vec3{0, 0, -110}), 45.0f / 110.0f, 1e-6f);
  EXPECT_EQ(city_ray_fraction(city.get(), vec3{140, 10, -60}, vec3{0, 0, -110}), 1.0f);
  // Without the span the line of fire there is clear: the ramps are not blocks.
  EXPECT_EQ(city_line_of_fire(city.get(), vec3{120, 10, -60}, vec3{0, 0, -110}), 1.0f);
  EXPECT_EQ(span_segment_fraction(vec3{0, 18, -60}, vec3{0, 0, -110}), 1.0f);  // above the span
  EXPECT_EQ(span_segment_fraction(vec3{0, 5, 0}, vec3{0, 0, 90}), 1.0f);       // far from it
}

TEST_F(CityQuery, SignsStopOnlyRaysAtTheirHeight) {
  const vec3 o{-34.78f, 18, -200}, d{0, 0, -30};
  EXPECT_EQ(city_line_of_fire(city.get(), o, d), 1.0f);
  EXPECT_NEAR(city_ray_fraction(city.get(), o, d), 0.55f, 1e-6f);
  EXPECT_EQ(city_ray_fraction(city.get(), vec3{-34.78f, 5, -200}, d), 1.0f);
  // Three fanned rays all meet the sign's face; the margin comes off.
  EXPECT_NEAR(city_ray_fraction_wide(city.get(), o, d, vec3{1, 0, 0}), 0.495f, 1e-6f);
  // A camera already inside a block gets no negative fraction.
  EXPECT_EQ(city_ray_fraction_wide(city.get(), vec3{-58, 5, -214}, d, vec3{1, 0, 0}), 0.0f);
}

TEST_F(CityQuery, LineOfFireSkipsBreachedGates) {
  const vec3 o{-136, 3, -50}, d{0, 0, -25};
  EXPECT_NEAR(city_line_of_fire(city.get(), o, d), 11.43f / 25.0f, 1e-5f);
  breach(0);
  EXPECT_EQ(city_line_of_fire(city.get(), o, d), 1.0f);
  // Hanging blocks still stop rays: the crane's hanging load.
  EXPECT_LT(city_line_of_fire(city.get(), vec3{-192.5f, 19, -40}, vec3{0, 0, -30}), 1.0f);
}

TEST_F(CityQuery, WalkingTestReportsGatesAndStopsAtSolidBlocks) {
  struct Case {
    vec3 a, b;
    u32 expected;
  };
  const Case cases[] = {
      {{-136, 0, -50}, {-136, 0, -75}, 0x1},   // gate 0 only
      {{-136, 0, -30}, {-136, 0, -75}, 0x5},   // gates 2 and 0
      {{-136, 0, -63}, {-70, 0, -63}, 0x80},   // gate 0 and building 2
      {{-100, 0, 0}, {100, 0, 0}, 0x0},        // the open avenue
      {{-64.5f, 0, -63}, {-64.5f, 0, -63}, 0x80},  // a point in the margin of building 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_segment_test(city.get(), c.a, c.b, 1.0f), c.expected) << c.a.x << " " << c.a.z;
  }
  // A gate already down still reports its bit; the standing mask clears it.
  breach(0);
  EXPECT_EQ(block_segment_test(city.get(), cases[0].a, cases[0].b, 1.0f), 0x1u);
  EXPECT_EQ(block_segment_test(city.get(), cases[0].a, cases[0].b, 1.0f) & city_standing_gate_mask(city.get()), 0u);
  EXPECT_EQ(city_standing_gate_mask(city.get()), 0x80u | 0x3Eu);
}

TEST_F(CityQuery, ClipSegmentStopsShortOfTheFirstBlock) {
  const vec3 from{-100, 0, -63}, to{-50, 7, -63};
  EXPECT_EQ(city_clip_segment(nullptr, from, to).x, to.x);
  const vec3 open = city_clip_segment(city.get(), vec3{-100, 0, 0}, vec3{100, 3, 0});
  EXPECT_EQ(open.x, 100.0f);
  EXPECT_EQ(open.y, 3.0f);
  // Building 2's face at x = −88 grown by the 0.19 m foot radius.
  const vec3 p = city_clip_segment(city.get(), from, to);
  const f32 t = (p.x - from.x) / (to.x - from.x);
  const f32 first = (-88.19f - from.x) / (to.x - from.x);
  EXPECT_LE(t, first);
  EXPECT_GE(t, first - 1.0f / 128.0f);
  EXPECT_EQ(p.y, 7.0f);
  EXPECT_EQ(p.z, -63.0f);
}

TEST_F(CityQuery, SegmentClearSeesBlocksAndTheSpan) {
  EXPECT_EQ(city_segment_clear(city.get(), vec3{-58, 5, -214}, vec3{-58, 5, -214}), 1u);  // equal points
  EXPECT_EQ(city_segment_clear(nullptr, vec3{-100, 5, -63}, vec3{-50, 5, -63}), 1u);
  EXPECT_EQ(city_segment_clear(city.get(), vec3{-100, 5, -63}, vec3{-50, 5, -63}), 0u);  // building 2
  EXPECT_EQ(city_segment_clear(city.get(), vec3{120, 10, -60}, vec3{120, 10, -170}), 0u);  // east ramp
  EXPECT_EQ(city_segment_clear(city.get(), vec3{140, 10, -60}, vec3{140, 10, -170}), 1u);
}

TEST_F(CityQuery, SpaceTestForFliers) {
  // The arena margin.
  EXPECT_EQ(city_space_free(city.get(), vec3{240, 5, 0}, vec3{246, 5, 0}), 1u);
  EXPECT_EQ(city_space_free(city.get(), vec3{246, 5, 0}, vec3{248.3f, 5, 0}), 0u);
  EXPECT_EQ(city_space_free(city.get(), vec3{0, 5, -247.2f}, vec3{0, 5, -247.2f}), 0u);
  // A point at ground level is free only 1.85 m or more from building 2's face at x = −64.
  EXPECT_EQ(city_space_free(city.get(), vec3{-62.17f, 0, -63}, vec3{-62.17f, 0, -63}), 0u);
  EXPECT_EQ(city_space_free(city.get(), vec3{-62.13f, 0, -63}, vec3{-62.13f, 0, -63}), 1u);
  // Below the ground.
  EXPECT_EQ(city_space_free(city.get(), vec3{0, -0.2f, 0}, vec3{0, -0.2f, 0}), 0u);
  // The east ramp at x = 120 and a flier just above it.
  EXPECT_EQ(city_space_free(city.get(), vec3{120, 9, -115}, vec3{120, 9, -115}), 0u);
  EXPECT_EQ(city_space_free(city.get(), vec3{120, 14, -115}, vec3{120, 14, -115}), 1u);
  // Signs and breached gates.
  EXPECT_EQ(city_space_free(city.get(), vec3{-34.78f, 15, -218}, vec3{-34.78f, 15, -218}), 0u);
  EXPECT_EQ(city_space_free(city.get(), vec3{-136, 1, -63}, vec3{-136, 1, -63}), 0u);
  breach(0);
  EXPECT_EQ(city_space_free(city.get(), vec3{-136, 1, -63}, vec3{-136, 1, -63}), 1u);
}

TEST(CitySpan, CeilingClampKeepsACameraUnderTheDeck) {
  struct Case {
    vec3 base, offset;
    f32 expected_y;
  };
  const Case cases[] = {
      {{0, 5, -115}, {0, 10, 0}, 3.0f},     // the end point comes down to 8 m
      {{0, 13, -115}, {0, 10, 0}, 10.0f},   // base at the underside: unchanged
      {{0, 5, -115}, {0, 10, 17}, 10.0f},   // end point 17 m from the span: unchanged
      {{0, 5, -115}, {0, 2, 0}, 2.0f},      // already below 8 m
      {{110, 10, -115}, {0, 5, 0}, 5.0f},   // base at the ramp's underside (13 − 3)
      {{110, 9.9f, -115}, {0, 5, 0}, -4.9f},  // just below it: the end point down to 8 − 3 m
      {{0, 5, -115}, {0, 10, 13.5f}, 10.0f - 7.0f * 0.5f},  // halfway through the blend
  };
  for (const Case& c : cases) {
    vec3 offset = c.offset;
    const vec3 r = span_ceiling_clamp(c.base, &offset);
    EXPECT_NEAR(offset.y, c.expected_y, 1e-5f) << c.base.x << " " << c.base.y << " " << c.offset.z;
    EXPECT_EQ(r.y, offset.y);
    EXPECT_EQ(offset.x, c.offset.x);
    EXPECT_EQ(offset.z, c.offset.z);
  }
}

}  // namespace

// The built city: block and sign counts, the yard gates' boxes, the corner waypoints and the
// link masks between them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "city_fixture.h"
#include "dunmorvale/world/city.h"

namespace {

// The counts tie together: 53 + 6 = 59, so the gates are the last six blocks, 53 to 58, and gate g
// is block gate_first + g.
TEST(CityLayout, CountsAfterStartUp) {
  auto city = built_city();
  EXPECT_EQ(city->block_count, 59u);
  EXPECT_EQ(city->overhead_count, 20u);
  EXPECT_EQ(city->gate_first, 53u);
  EXPECT_EQ(city->gate_count, 6u);
  EXPECT_EQ(city->waypoint_count, 190u);
  EXPECT_EQ(city->route_tick, 0u);
}

TEST(CityLayout, EveryBlockIsABoxWithTheRestOfTheUnionZero) {
  auto city = built_city();
  auto check = [](const Collider& c) {
    EXPECT_EQ(c.type, (u32)ColliderType_Box);
    const u8* bytes = (const u8*)&c;
    // Everything past the box member belongs to larger union members, so a stray value there shows
    // up byte by byte. The ASSERT leaves only the lambda, and the loops go on to the next block.
    const size_t box_end = offsetof(Collider, box) + sizeof(BoxCollider);
    for (size_t i = box_end; i < sizeof(Collider); i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_GT(c.box.half_size.x, 0.0f);
  };
  for (u32 i = 0; i < city->block_count; i++) check(city->blocks[i]);
  for (u32 i = 0; i < city->overhead_count; i++) {
    check(city->overhead[i]);
    EXPECT_EQ(city->overhead[i].box.center.y, 18.0f);
  }
  // Spot checks of the table: the span deck, a crane rail and the last east-row building.
  EXPECT_EQ(city->blocks[52].box.center.x, 15.0f);
  // Centre 15 and half size 85 put the deck over x −70 to 100.
  EXPECT_EQ(city->blocks[52].box.half_size.x, 85.0f);
  EXPECT_EQ(city->blocks[46].box.half_size.x, 1.365f);
  EXPECT_EQ(city->blocks[22].box.center.y, 16.5f);
  EXPECT_EQ(city->blocks[22].box.center.z, 208.0f);
}

TEST(CityLayout, YardGatesStandWhereTheTableSays) {
  auto city = built_city();
  // Even gates share x −136 and odd ones −162. Centre height and half height are both 3.4, so a
  // gate reaches from the ground to 6.8 m.
  const f32 expected[6][2] = {{-136, -63}, {-162, -58}, {-136, -37}, {-162, -32}, {-136, -11}, {-162, -6}};
  for (u32 g = 0; g < 6; g++) {
    const BoxCollider& b = city->blocks[city->gate_first + g].box;
    EXPECT_EQ(b.center.x, expected[g][0]) << g;
    EXPECT_EQ(b.center.y, 3.4f) << g;
    EXPECT_EQ(b.center.z, expected[g][1]) << g;
    EXPECT_EQ(b.half_size.x, 6.52f);
    EXPECT_EQ(b.half_size.y, 3.4f);
    EXPECT_EQ(b.half_size.z, 1.57f);
    EXPECT_EQ(city->gates[g].hits, 0u);
    EXPECT_EQ(city->gates[g].breached_tick, 0u);
  }
}

// A mask is either 0x80 for a path a solid block cuts, or one bit per gate crossed, bits 0 to 5. A
// path through gates 0 and 2 would read 0x05, and 0 is a clear path.
TEST(CityLayout, LinksAreSymmetricWithSelfBlocked) {
  auto city = built_city();
  const u32 n = city->waypoint_count;
  u32 clear = 0, gate_only = 0;
  for (u32 i = 0; i < n; i++) {
    const CityWaypoint& w = city->waypoints[i];
    EXPECT_EQ(w.link_count, n);
    EXPECT_EQ(w.y, 0.0f);
    EXPECT_EQ(w.cost, 1000000.0f);
    EXPECT_EQ(w.links[i], 0x80);
    for (u32 j = 0; j < n; j++) {
      ASSERT_EQ(w.links[j], city->waypoints[j].links[i]) << i << " " << j;
      const u8 m = w.links[j];
      ASSERT_TRUE(m == 0x80 || m < 0x40) << "mask " << (int)m;
      if (i != j && m == 0) clear++;
      if (m != 0 && m < 0x40) gate_only++;
    }
    // The unused tail is zero, which as a mask would mean clear, so code that walks the links has
    // to stop at link_count.
    for (u32 j = n; j < 256; j++) EXPECT_EQ(w.links[j], 0);
  }
  // Without these two checks the mask test above would also pass on a city whose links were all
  // blocked.
  EXPECT_GT(clear, 0u);
  EXPECT_GT(gate_only, 0u);
}

TEST(CityLayout, HangingBlocksGiveNoWaypointsAndDoNotBlockWalking) {
  auto city = built_city();
  // Under the span deck between the pylons and pillars, and under the crane's beams.
  const vec3 under[] = {{15, 0, -115}, {0, 0, -115}, {-192.5f, 0, -65}, {-192.5f, 0, -47}};
  for (const vec3& p : under) EXPECT_EQ(block_segment_test(city.get(), p, p, 0.5f), 0u) << p.x << " " << p.z;
  // No waypoint sits on a corner of blocks 42..47 or 52.
  for (u32 b : {42u, 43u, 44u, 45u, 46u, 47u, 52u}) {
    const BoxCollider& box = city->blocks[b].box;
    for (u32 i = 0; i < city->waypoint_count; i++) {
      const CityWaypoint& w = city->waypoints[i];
      // The absolute values fold the four corners into one test. For block 52 the x part matches
      // at 15 ± 87.35, that is −72.35 and 102.35.
      const bool corner = fabsf(fabsf(w.x - box.center.x) - (box.half_size.x + 2.35f)) < 1e-3f &&
                          fabsf(fabsf(w.z - box.center.z) - (box.half_size.z + 2.35f)) < 1e-3f;
      EXPECT_FALSE(corner) << "block " << b << " waypoint " << i;
    }
  }
}

}  // namespace

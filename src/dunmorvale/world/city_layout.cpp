// The fixed city: hand-placed boxes for the buildings, the elevated span's pillars and pylons,
// the freight yard and the street signs, and the corner waypoint graph the hunters walk.
#include <cstring>

#include "dunmorvale/world/city.h"
#include "lib/log.h"

namespace {

// Sizes are halves, so the tower at x 60 with hx 22.5 covers x 37.5 to 82.5.
struct BlockDef {
  f32 cx, cy, cz, hx, hy, hz;
};

// Ground blocks in index order; every building stands on the ground (centre y = half y).
constexpr BlockDef kGroundBlocks[] = {
    {-58, 17.5f, -214, 21, 17.5f, 17},  // buildings
    {-58, 28.5f, -166, 21, 28.5f, 17},
    {-76, 22.5f, -63, 12, 22.5f, 14.5f},
    {-76, 26, 68, 12, 26, 14.5f},
    {-58, 36.5f, 145, 21, 36.5f, 17},
    {-58, 39, 201, 21, 39, 17},
    {-176, 20, -215, 30, 20, 19.5f},  // west row
    {-176, 25, -155, 30, 25, 19.5f},
    {-176, 31, -99, 30, 31, 19.5f},
    {-176, 34, 84, 30, 34, 19.5f},
    {-176, 36.5f, 143, 30, 36.5f, 19.5f},
    {-176, 37.5f, 208, 30, 37.5f, 19.5f},
    {58, 27.5f, -214, 21, 27.5f, 17},  // buildings
    {58, 23.5f, -166, 21, 23.5f, 17},
    {76, 27, -63, 12, 27, 14.5f},
    {58, 33.5f, 145, 21, 33.5f, 17},
    {58, 18, 201, 21, 18, 17},
    {176, 32.5f, -215, 30, 32.5f, 19.5f},  // east row
    {176, 27, -155, 30, 27, 19.5f},
    {176, 15, -99, 30, 15, 19.5f},
    {176, 22, 84, 30, 22, 19.5f},
    {176, 29.5f, 143, 30, 29.5f, 19.5f},
    {176, 16.5f, 208, 30, 16.5f, 19.5f},
    {60, 45, 70, 22.5f, 45, 22.5f},  // tower
    {-61, 6.5f, -121, 1.5f, 6.5f, 1.5f},  // span pillars
    {-29, 6.5f, -121, 1.5f, 6.5f, 1.5f},
    {30, 6.5f, -121, 1.5f, 6.5f, 1.5f},
    {64, 6.5f, -121, 1.5f, 6.5f, 1.5f},
    {94, 6.5f, -121, 1.5f, 6.5f, 1.5f},
    {-61, 6.5f, -109, 1.5f, 6.5f, 1.5f},
    {-29, 6.5f, -109, 1.5f, 6.5f, 1.5f},
    {30, 6.5f, -109, 1.5f, 6.5f, 1.5f},
    {64, 6.5f, -109, 1.5f, 6.5f, 1.5f},
    {94, 6.5f, -109, 1.5f, 6.5f, 1.5f},
    {-126, 4.5f, -121, 15, 4.5f, 3.2f},  // low walls
    {156, 4.5f, -121, 15, 4.5f, 3.2f},
    {-32, 20, -116, 1.85f, 20, 2.15f},  // span pylons
    {32, 20, -116, 1.85f, 20, 2.15f},
    {-202, 14.5f, -69, 1.5f, 14.5f, 1.5f},  // crane legs
    {-202, 14.5f, -29, 1.5f, 14.5f, 1.5f},
    {-183, 14.5f, -69, 1.5f, 14.5f, 1.5f},
    {-183, 14.5f, -29, 1.5f, 14.5f, 1.5f},
    {-192.5f, 28, -69, 11.5f, 1, 1.07f},  // crane cross beams
    {-192.5f, 28, -29, 11.5f, 1, 1.07f},
    {-192.5f, 28, -58, 11.5f, 1, 1.07f},
    {-202, 28, -49, 1.365f, 2, 22},  // crane rails
    {-183, 28, -49, 1.365f, 2, 22},
    {-192.5f, 19, -58, 3.5f, 7, 2},  // hanging load
    {-192, 5.4f, -59, 6, 5.4f, 1.85f},  // containers
    {-191, 3.6f, -36, 6, 3.6f, 1.85f},
    {-180, 1.8f, -48, 6, 1.8f, 1.85f},
    {-194, 1.8f, -72, 6, 1.8f, 1.85f},
    {15, 14, -115, 85, 1, 9},  // elevated span deck, bottom at 13 m
};
// Loops over the blocks stop at index 63, so these 53 leave 11 places for whatever follows them,
// gates included.
static_assert(QN_ARRAY_COUNT(kGroundBlocks) == 53, "53 fixed ground blocks");

// Street signs: (centre x, centre z); all hang from 10.7 m to 25.3 m.
constexpr f32 kOverhead[][2] = {
    {-34.78f, -218}, {-34.78f, -170}, {-34.78f, 141}, {-34.78f, 197},
    {-143.78f, -219}, {-143.78f, -159}, {-143.78f, -103}, {-143.78f, 80}, {-143.78f, 139}, {-143.78f, 204},
    {34.78f, -210}, {34.78f, -162}, {34.78f, 149}, {34.78f, 205},
    {143.78f, -211}, {143.78f, -151}, {143.78f, -95}, {143.78f, 88}, {143.78f, 147}, {143.78f, 212},
};
static_assert(QN_ARRAY_COUNT(kOverhead) == 20, "20 street signs");

constexpr u32 kMaxWaypoints = 256;

Collider box_collider(f32 cx, f32 cy, f32 cz, f32 hx, f32 hy, f32 hz) {
  Collider c;
  std::memset(&c, 0, sizeof(c));
  c.type = ColliderType_Box;
  c.box.center = PhysicsVec3{cx, cy, cz};
  c.box.half_size = PhysicsVec3{hx, hy, hz};
  return c;
}

}  // namespace

// Has to run before city_nav_build, which reads the blocks and the gate range. The memset also
// zeroes the counts that the loops below use as write indices.
void city_build(KsCity* city) {
  std::memset(city, 0, sizeof(*city));
  city->waypoint_count = 0;
  for (const BlockDef& b : kGroundBlocks) {
    city->blocks[city->block_count++] = box_collider(b.cx, b.cy, b.cz, b.hx, b.hy, b.hz);
  }
  for (const auto& o : kOverhead) {
    // 18 m plus or minus 7.3 m gives the 10.7 m to 25.3 m that city_ray_fraction repeats as its
    // height check, so the two must change together.
    city->overhead[city->overhead_count++] = box_collider(o[0], 18.0f, o[1], 2.1f, 7.3f, 1.5f);
  }
  // Taken once the fixed blocks are in, so it is 53: block_segment_test treats lower indices as
  // solid and numbers the gates from here.
  city->gate_first = city->block_count;
  yard_gates_reset(city);
}

// Puts a waypoint off each free corner of the street-level blocks, then tests each pair once. A
// link keeps the block_segment_test mask rather than a yes or no, so it still tells which gates
// are in the way after some have fallen.
void city_nav_build(KsCity* city) {
  city->route_tick = 0;
  city->waypoint_count = 0;
  u32 dropped = 0;
  for (u32 i = 0; i < city->block_count && i < 64; i++) {
    const BoxCollider& b = city->blocks[i].box;
    if (b.center.y - b.half_size.y > 4.0f) continue;  // hangs above the street
    for (u32 j = 0; j < 4; j++) {
      // Bit 0 of j picks the x side, bit 1 the z side. The offset has to exceed the 1.65 m test
      // radius, or a corner would hit its own block. The tower's first corner is x 60 - 24.85 =
      // 35.15, z 70 - 24.85 = 45.15.
      const f32 x = b.center.x + ((j & 1) ? 1.0f : -1.0f) * (b.half_size.x + 2.35f);
      const f32 z = b.center.z + ((j >= 2) ? 1.0f : -1.0f) * (b.half_size.z + 2.35f);
      const vec3 p = vec3{x, 0.0f, z};
      // A segment of no length tests the point itself. A corner within reach of another block is
      // dropped, and a gate counts here even when breached.
      if (block_segment_test(city, p, p, 1.65f) != 0) continue;
      if (city->waypoint_count >= kMaxWaypoints) {
        dropped++;
        continue;
      }
      CityWaypoint& w = city->waypoints[city->waypoint_count++];
      std::memset(&w, 0, sizeof(w));
      w.x = x;
      w.y = 0.0f;
      w.z = z;
      w.cost = 1000000.0f;
      w.done = 0;
    }
  }
  if (dropped) QN_LOG_WARN("dunmorvale", "KS city graph full: % corner waypoints dropped", dropped);
  const u32 n = city->waypoint_count;
  for (u32 i = 0; i < n; i++) {
    CityWaypoint& wi = city->waypoints[i];
    wi.link_count = n;
    // The link to itself is marked solid, so masking it with city_standing_gate_mask leaves it
    // blocked.
    wi.links[i] = 0x80;
    const vec3 pi = vec3{wi.x, wi.y, wi.z};
    for (u32 j = 0; j < i; j++) {
      CityWaypoint& wj = city->waypoints[j];
      // 0 is a clear way, 0x80 a solid block, 0x05 gates 0 and 2. The test gives the same answer
      // in both directions, so one result fills both entries.
      const u8 mask = (u8)block_segment_test(city, pi, vec3{wj.x, wj.y, wj.z}, 1.65f);
      wi.links[j] = mask;
      wj.links[i] = mask;
    }
  }
}

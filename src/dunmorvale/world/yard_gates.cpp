// The six breakable gates of the freight yard: ordinary city blocks while they stand, worn
// down by weapon hits and ramming, and out of every walking, firing and routing test once
// four hits have breached them.
#include <cmath>
#include <cstring>

#include "dunmorvale/world/city.h"
#include "lib/log.h"
#include "dunmorvale/world/world_records.h"

namespace {
constexpr f32 kGateHalfX = 6.52f, kGateHalfY = 3.4f, kGateHalfZ = 1.57f;
constexpr u32 kGateCount = 6;
}  // namespace

void yard_gates_reset(KsCity* city) {
  // The gates are the last blocks of the list; a record whose first gate index leaves no room
  // for them is not a city this code built.
  if (city->gate_first + kGateCount > QN_ARRAY_COUNT(city->blocks)) {
    QN_LOG_ERROR("dunmorvale", "yard_gates_reset: no room for the gates after block %", city->gate_first);
    return;
  }
  city->block_count = city->gate_first;
  city->gate_count = kGateCount;
  for (u32 i = 0; i < kGateCount; i++) {
    std::memset(&city->gates[i], 0, sizeof(YardGate));
    Collider& c = city->blocks[city->block_count++];
    std::memset(&c, 0, sizeof(c));
    c.type = ColliderType_Box;
    c.box.center = PhysicsVec3{-136.0f - 26.0f * (f32)(i % 2), 3.4f, -63.0f + 26.0f * (f32)(i / 2) + 5.0f * (f32)(i % 2)};
    c.box.half_size = PhysicsVec3{kGateHalfX, kGateHalfY, kGateHalfZ};
  }
}

void yard_gate_hit(KsCity* city, KsYardContact* yard, u32* run_events, u32 tick, vec3 pilot_forward, vec3 hit_point,
                   vec3 source_point, u32 hits) {
  if (hit_point.x < -170.0f || hit_point.x > -129.0f || hit_point.y < -0.1f || hit_point.y > 7.0f) return;
  for (u32 g = 0; g < city->gate_count && g < kGateCount; g++) {
    const PhysicsVec3 c = city->blocks[city->gate_first + g].box.center;
    if (fabsf(hit_point.x - c.x) <= kGateHalfX + 0.05f && fabsf(hit_point.z - c.z) <= kGateHalfZ + 0.05f) {
      yard_gate_damage(city, yard, run_events, tick, pilot_forward, g, hit_point - source_point, hits, hit_point);
      return;
    }
  }
}

void yard_gate_damage(KsCity* city, KsYardContact* yard, u32* run_events, u32 tick, vec3 pilot_forward, u32 gate, vec3 push,
                      u32 hits, vec3 hit_point) {
  if (gate >= city->gate_count || gate >= kGateCount) {
    QN_LOG_WARN("dunmorvale", "yard_gate_damage: no gate %", gate);
    return;
  }
  YardGate& g = city->gates[gate];
  if (g.breached_tick != 0) return;
  g.hits += hits;
  *run_events |= KS_EVENT_HIT;
  yard->gate_hit_tick = tick;
  yard->gate_hit_point = hit_point;
  if (g.hits < 4) return;
  g.breached_tick = tick ? tick : 1;
  const f32 h2 = push.x * push.x + push.z * push.z;
  if (h2 > 0.001f) {
    const f32 len = sqrtf(h2);
    g.push_dir = vec3{push.x / len, 0.0f, push.z / len};
  } else {
    g.push_dir = pilot_forward;
  }
  *run_events |= KS_EVENT_GLASS_BURST;
  yard->gate_breach_point = from_physics(city->blocks[city->gate_first + gate].box.center);
  QN_LOG_INFO("dunmorvale", "KS yard gate % breached at tick %", gate, g.breached_tick);
}

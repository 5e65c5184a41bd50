// City queries under load: line-of-fire rays per second over the whole block list, and the
// route field's recomputation side by side with a binary-heap Dijkstra (std::priority_queue)
// over the same waypoint graph, seeds and gate mask.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "dunmorvale/world/city.h"

namespace {

// Each benchmark builds its own city, draws a fixed set of rays or goals from a seeded generator,
// and cycles through them in the timed loop. The ray benchmarks time one query per iteration. The
// route benchmarks time one full search per iteration from the same 64 goals: BM_CityRouteUpdate
// leaves the costs in the city's waypoints, while BM_PriorityQueueDijkstra reads the same
// waypoints but keeps its costs in vectors of its own.
std::unique_ptr<KsCity> built_city() {
  auto city = std::make_unique<KsCity>();
  city_build(city.get());
  city_nav_build(city.get());
  return city;
}

struct Ray {
  vec3 origin, delta;
};

std::vector<Ray> street_rays(u32 count) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<f32> xz(-240.0f, 240.0f), y(0.5f, 30.0f), d(-150.0f, 150.0f), dy(-10.0f, 10.0f);
  std::vector<Ray> rays(count);
  // Braces evaluate their items left to right, so the draws reach the fields in a fixed order;
  // function arguments would not promise that.
  for (Ray& r : rays) r = Ray{vec3{xz(rng), y(rng), xz(rng)}, vec3{d(rng), dy(rng), d(rng)}};
  return rays;
}

// Goals the pilot might stand at: free street points.
std::vector<vec3> street_goals(const KsCity* city) {
  std::vector<vec3> goals;
  std::mt19937 rng(11);
  std::uniform_real_distribution<f32> xz(-230.0f, 230.0f);
  // Draws until 64 points pass, so it ends only if the city has free ground; the & 63 in the route
  // benchmarks relies on this count.
  while (goals.size() < 64) {
    const vec3 p{xz(rng), 0.0f, xz(rng)};
    // A segment from p to itself tests the point alone, and 0 means that nothing is hit there.
    if (block_segment_test(city, p, p, 1.65f) == 0) goals.push_back(p);
  }
  return goals;
}

void BM_CityLineOfFire(benchmark::State& state) {
  auto city = built_city();
  const std::vector<Ray> rays = street_rays(4096);
  size_t i = 0;
  for (auto _ : state) {
    const Ray& r = rays[i++ & 4095];
    benchmark::DoNotOptimize(city_line_of_fire(city.get(), r.origin, r.delta));
  }
  state.counters["rays/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CityLineOfFire);

void BM_CityRayFraction(benchmark::State& state) {
  auto city = built_city();
  const std::vector<Ray> rays = street_rays(4096);
  size_t i = 0;
  for (auto _ : state) {
    const Ray& r = rays[i++ & 4095];
    benchmark::DoNotOptimize(city_ray_fraction(city.get(), r.origin, r.delta));
  }
  state.counters["rays/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CityRayFraction);

void BM_CityRouteUpdate(benchmark::State& state) {
  auto city = built_city();
  const std::vector<vec3> goals = street_goals(city.get());
  size_t i = 0;
  for (auto _ : state) {
    city->route_tick = 0;  // force the full search every time
    city_route_update(city.get(), goals[i++ & 63], 1);
    benchmark::DoNotOptimize(city->waypoints[0].cost);
  }
}
BENCHMARK(BM_CityRouteUpdate)->Unit(benchmark::kMicrosecond);

// The same search with a binary heap: the same seeds from the goal, the same link masks.
void BM_PriorityQueueDijkstra(benchmark::State& state) {
  auto city = built_city();
  const std::vector<vec3> goals = street_goals(city.get());
  const u32 n = city->waypoint_count;
  const u32 mask = city_standing_gate_mask(city.get());
  std::vector<f32> cost(n);
  std::vector<u8> done(n);
  using Item = std::pair<f32, u32>;
  size_t g = 0;
  for (auto _ : state) {
    const vec3 goal = city_push_out(city.get(), goals[g++ & 63]);
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (u32 i = 0; i < n; i++) {
      const CityWaypoint& w = city->waypoints[i];
      const vec3 p{w.x, w.y, w.z};
      done[i] = 0;
      // A waypoint with a clear line to the goal is seeded with its straight distance; the rest
      // get 1000000, which stands for unreached. Hits outside mask do not block.
      cost[i] = (block_segment_test(city.get(), p, goal, 1.65f) & mask) ? 1000000.0f : length(p - goal);
      if (cost[i] < 1000000.0f) heap.push({cost[i], i});
    }
    while (!heap.empty()) {
      const auto [c, i] = heap.top();
      heap.pop();
      // The heap cannot lower a cost in place, so a better one is pushed beside the old. If a
      // waypoint was pushed at 50 and then at 30, the 30 settles it and the 50 is skipped here.
      if (done[i] || c > cost[i]) continue;
      done[i] = 1;
      const CityWaypoint& from = city->waypoints[i];
      for (u32 k = 0; k < n; k++) {
        // links[k] holds the bits that close the way to k, and one standing bit is enough. The
        // waypoint itself is skipped too, being already done.
        if (done[k] || (from.links[k] & mask)) continue;
        const CityWaypoint& to = city->waypoints[k];
        // Link length ignores height: from (0, 0) to (3, 4) in x and z it is 5, so a cost of 10
        // becomes 15.
        const f32 nc = c + std::sqrt((to.x - from.x) * (to.x - from.x) + (to.z - from.z) * (to.z - from.z));
        if (nc < cost[k]) {
          cost[k] = nc;
          heap.push({nc, k});
        }
      }
    }
    benchmark::DoNotOptimize(cost[0]);
  }
}
BENCHMARK(BM_PriorityQueueDijkstra)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Route field, steering, push-out and the pilot frame's city move. The route costs are checked
// against networkx's Dijkstra over a graph the oracle script rebuilds from the block list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Each test gets its own city, with the waypoints and links built after the blocks they are
// derived from. Steering tests call city_route_update for a goal first and then steer with the
// same goal and tick, since the steering reads the route field held in the city.
struct CityRoutes : ::testing::Test {
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  void SetUp() override {
    city_build(city.get());
    city_nav_build(city.get());
  }
  // Zeroing the whole enemy leaves route.waypoint at 0, which stands for no waypoint chosen, and
  // replan_tick at 0, so the first steer call is free to plan.
  KsEnemy hunter(vec3 p, u32 variant, u32 slot) {
    KsEnemy e;
    std::memset(&e, 0, sizeof(e));
    e.position = p;
    e.variant = variant;
    e.slot = slot;
    e.hit_points = 50;
    return e;
  }
  vec3 steer(KsEnemy& e, vec3 goal, u32 now) {
    return city_steer_around(&e.route, e.position, e.variant, e.slot, city.get(), goal, now);
  }
  // The walking test reports breached gates too. Masking with the standing gates drops those bits
  // but keeps 0x80, so a solid block still counts.
  bool walk_clear(vec3 a, vec3 b, f32 r) {
    return (block_segment_test(city.get(), a, b, r) & city_standing_gate_mask(city.get())) == 0;
  }
};

// ---------------------------------------------------------------------------------------
// The networkx oracle.

struct OracleWaypoint {
  f32 x, z;
  double cost;  // infinity when unreachable
};

// Both lists are in waypoint order, as the script prints them, and are compared with the city
// index by index.
struct OracleAnswer {
  std::vector<OracleWaypoint> waypoints;
  std::vector<std::vector<int>> links;
};

// QN_TESTS_DIR has to be a string literal, because it is joined to the folder name at compile
// time. The system Python is used if it can be executed, otherwise the first python3 on the PATH.
std::string oracle_command() {
  const std::string dir = QN_TESTS_DIR "/dunmorvale";
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  return std::string(python) + " " + dir + "/city_route_oracle.py";
}

// Passes the city to the script as text and parses its answer. The result is false when the
// temporary file, the write, the launch or the script itself fails, or when no waypoint comes
// back, so a missing oracle fails the test instead of comparing nothing.
bool run_oracle(const KsCity& city, vec3 goal, OracleAnswer* out) {
  std::ostringstream in;
  // Nine significant digits bring a 32-bit float back exactly, which the exact comparison of
  // waypoint positions relies on.
  in.precision(9);
  for (u32 i = 0; i < city.block_count; i++) {
    const BoxCollider& b = city.blocks[i].box;
    in << "block " << b.center.x << " " << b.center.y << " " << b.center.z << " " << b.half_size.x << " "
       << b.half_size.y << " " << b.half_size.z << "\n";
  }
  in << "gates " << city.gate_first << " " << city.gate_count << "\n";
  for (u32 g = 0; g < city.gate_count; g++) {
    if (city.gates[g].breached_tick) in << "breached " << g << "\n";
  }
  in << "goal " << goal.x << " " << goal.z << "\n";
  // mkstemp writes the unique name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/qn_route_caseXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const std::string text = in.str();
  // A short write counts as a failure, and the script is then not started on half a case.
  const bool wrote = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  // popen gives a pipe in one direction only, so the input goes through the file and the pipe
  // carries the answer.
  FILE* pipe = wrote ? popen((oracle_command() + " < " + path).c_str(), "r") : nullptr;
  if (!pipe) {
    unlink(path);
    return false;
  }
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) all.append(buf, n);
  // pclose waits for the script to end, so the input file is removed only after its last possible
  // use.
  const int status = pclose(pipe);
  unlink(path);
  if (status != 0) return false;
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream t(line);
    std::string tag;
    t >> tag;
    // A "w" line holds index, x, z and cost; a "links" line holds an index and then one mask per
    // waypoint. The indices are read but not used, so the order of the lines decides which
    // waypoint a row belongs to.
    if (tag == "w") {
      int i;
      OracleWaypoint w;
      std::string cost;
      t >> i >> w.x >> w.z >> cost;
      // The cost is read as text because stream extraction into a number does not portably accept
      // "inf".
      w.cost = cost == "inf" ? INFINITY : std::stod(cost);
      out->waypoints.push_back(w);
    } else if (tag == "links") {
      int i, m;
      t >> i;
      std::vector<int> row;
      while (t >> m) row.push_back(m);
      out->links.push_back(row);
    }
  }
  return !out->waypoints.empty();
}

// The sizes are asserted before anything is indexed. A failed ASSERT returns from this helper
// only, not from the test that called it.
void expect_matches_oracle(const KsCity& city, const OracleAnswer& oracle) {
  ASSERT_EQ(oracle.waypoints.size(), city.waypoint_count);
  ASSERT_EQ(oracle.links.size(), city.waypoint_count);
  u32 reachable = 0;
  for (u32 i = 0; i < city.waypoint_count; i++) {
    const CityWaypoint& w = city.waypoints[i];
    const OracleWaypoint& o = oracle.waypoints[i];
    ASSERT_EQ(w.x, o.x) << i;
    ASSERT_EQ(w.z, o.z) << i;
    ASSERT_EQ(oracle.links[i].size(), city.waypoint_count);
    for (u32 j = 0; j < city.waypoint_count; j++) ASSERT_EQ((int)w.links[j], oracle.links[i][j]) << i << " " << j;
    if (std::isinf(o.cost)) {
      // The city marks an unreachable waypoint with the cost 1000000, where the oracle has
      // infinity.
      EXPECT_EQ(w.cost, 1000000.0f) << i;
    } else {
      reachable++;
      // The tolerance grows with the path, as float sums drift from the oracle's doubles: at a
      // cost of 200 it is 0.02 + 0.001 = 0.021.
      EXPECT_NEAR(w.cost, o.cost, 1e-4 * o.cost + 1e-3) << i;
      EXPECT_EQ(w.done, 1u) << i;
    }
  }
  // Guards against a field where nearly everything is unreachable and the two sides agree
  // trivially.
  EXPECT_GT(reachable, 100u);
}

TEST_F(CityRoutes, CostsEqualDijkstraWithAllGatesStanding) {
  city_route_update(city.get(), vec3{0, 3, -170}, 40);
  // The goal is given at height 3 but stored on the ground. The oracle is then given
  // route_goal_free, the point the costs are measured from, which can differ from the goal when
  // that lies in a block.
  EXPECT_EQ(city->route_goal.y, 0.0f);
  OracleAnswer oracle;
  ASSERT_TRUE(run_oracle(*city, city->route_goal_free, &oracle)) << "the route oracle did not run: " << oracle_command();
  expect_matches_oracle(*city, oracle);
}

TEST_F(CityRoutes, BreachedGateOpensItsPaths) {
  // Some pair of waypoints is separated by gate 2 alone.
  bool gate_two_only = false;
  for (u32 i = 0; i < city->waypoint_count && !gate_two_only; i++) {
    // Mask 4 is bit 2 with no other bit set, so a breach of gate 2 is enough to open such a link.
    for (u32 j = 0; j < city->waypoint_count; j++) gate_two_only |= city->waypoints[i].links[j] == 4;
  }
  EXPECT_TRUE(gate_two_only);

  const vec3 goal{-174, 0, 2};  // north of the yard: many routes run through gates 2 and 4
  city_route_update(city.get(), goal, 40);
  std::vector<f32> before;
  for (u32 i = 0; i < city->waypoint_count; i++) before.push_back(city->waypoints[i].cost);

  city->gates[2].breached_tick = 41;
  city->gates[4].breached_tick = 41;
  city_route_update(city.get(), goal, 42);  // same goal, but the gates changed
  EXPECT_EQ(city->route_tick, 42u);
  // All six gates are 0x3F; without bits 2 and 4 (0x14) that leaves 0x2B.
  EXPECT_EQ(city->route_gate_mask, 0x2Bu);
  u32 shorter = 0;
  for (u32 i = 0; i < city->waypoint_count; i++) {
    // A breach only adds links, and each old path is still there, so no cost may rise.
    EXPECT_LE(city->waypoints[i].cost, before[i]) << i;
    shorter += city->waypoints[i].cost < before[i];
  }
  EXPECT_GT(shorter, 0u);
  OracleAnswer oracle;
  ASSERT_TRUE(run_oracle(*city, city->route_goal_free, &oracle)) << "the route oracle did not run: " << oracle_command();
  expect_matches_oracle(*city, oracle);
}

// The planted cost of −1 shows whether the field was recomputed. A goal 2.4 m from the cached one
// keeps it, 2.6 m replaces it, and so does a tick lower than the cached one, even with the goal
// unchanged.
TEST_F(CityRoutes, RouteCacheRecomputesOnlyWhenNeeded) {
  city->waypoint_count = 0;  // built on demand
  city_route_update(city.get(), vec3{0, 0, -170}, 10);
  EXPECT_EQ(city->waypoint_count, 190u);
  EXPECT_EQ(city->route_tick, 10u);
  city->waypoints[0].cost = -1.0f;  // a recomputation would overwrite this
  city_route_update(city.get(), vec3{2.4f, 0, -170}, 11);
  EXPECT_EQ(city->route_tick, 10u);
  EXPECT_EQ(city->waypoints[0].cost, -1.0f);
  city_route_update(city.get(), vec3{0, 0, -167.4f}, 12);  // moved 2.6 m from the cached goal
  EXPECT_EQ(city->route_tick, 12u);
  EXPECT_NE(city->waypoints[0].cost, -1.0f);
  city->waypoints[0].cost = -1.0f;
  city_route_update(city.get(), vec3{0, 0, -167.4f}, 5);  // a new sortie restarts the tick
  EXPECT_EQ(city->route_tick, 5u);
  EXPECT_NE(city->waypoints[0].cost, -1.0f);
}

TEST_F(CityRoutes, PushOutMovesToTheNearestFreeFacePoint) {
  const vec3 free_point{-40, 2, -63};
  const vec3 same = city_push_out(city.get(), free_point);
  EXPECT_EQ(same.x, free_point.x);
  EXPECT_EQ(same.z, free_point.z);
  // Inside building 2 (x −88..−64): the east face is nearest, 2.35 m beyond it.
  const vec3 p = city_push_out(city.get(), vec3{-70, 2, -63});
  EXPECT_FLOAT_EQ(p.x, -61.65f);
  EXPECT_EQ(p.y, 2.0f);
  EXPECT_EQ(p.z, -63.0f);
  // Inside a standing gate the nearest free point is beside its long face.
  const vec3 g = city_push_out(city.get(), vec3{-136, 0, -63.2f});
  EXPECT_EQ(g.x, -136.0f);
  // From z −63.2 the free point at −66.92 is 3.72 m away and the one at −59.08 is 4.12 m away. The
  // short ends are 8.87 m off, so x stays as it was.
  EXPECT_FLOAT_EQ(g.z, -63.0f - 1.57f - 2.35f);
}

TEST_F(CityRoutes, HuntersSteerAroundBlocks) {
  const vec3 goal{-76, 0, -95};  // south of building 2
  city_route_update(city.get(), goal, 50);

  // A clear straight way goes to the goal.
  KsEnemy open = hunter(vec3{-40, 0, -95}, 0, 0);
  // Planted so that the 0 below proves the straight way clears an earlier choice.
  open.route.waypoint = 7;
  vec3 t = steer(open, goal, 50);
  EXPECT_EQ(t.x, goal.x);
  EXPECT_EQ(open.route.waypoint, 0u);

  // North of the building: a waypoint on the preferred side of the direct line.
  KsEnemy a = hunter(vec3{-76, 0, -38}, 0, 3);
  KsEnemy b = hunter(vec3{-76, 0, -38}, 1, 3);
  const vec3 ta = steer(a, goal, 50);
  const vec3 tb = steer(b, goal, 50);
  ASSERT_NE(a.route.waypoint, 0u);
  ASSERT_NE(b.route.waypoint, 0u);
  // For the hunter in slot 3 the next plan falls due at tick 63.
  EXPECT_EQ(a.route.replan_tick, 50u + 10u + 3u);
  EXPECT_TRUE(walk_clear(a.position, ta, 1.28f));
  EXPECT_TRUE(walk_clear(b.position, tb, 1.28f));
  // The inequality of the two comparisons is an exclusive or: exactly one target lies west of the
  // line.
  EXPECT_TRUE((ta.x < -76.0f) != (tb.x < -76.0f)) << ta.x << " " << tb.x;  // the pack splits

  // The choice stands until the re-plan tick.
  const u32 chosen = a.route.waypoint;
  const vec3 again = steer(a, goal, 55);
  EXPECT_EQ(a.route.waypoint, chosen);
  EXPECT_EQ(again.x, ta.x);
  EXPECT_EQ(a.route.replan_tick, 63u);

  // Arrived within 0.6 m: a new waypoint is chosen.
  a.position = ta + vec3{0.3f, 0, 0};
  const vec3 next = steer(a, goal, 56);
  EXPECT_NE(a.route.waypoint, chosen);
  EXPECT_GT(length(next - a.position), 0.6f);
}

TEST_F(CityRoutes, HunterInABlocksMarginStillGoesStraight) {
  // 1.4 m from building 2's east face: inside the 1.45 m margin, outside 1.28 m.
  KsEnemy e = hunter(vec3{-62.6f, 0, -63}, 0, 0);
  const vec3 goal{-30, 0, -63};
  city_route_update(city.get(), goal, 20);
  // Confirms the setup: the hunter's own position already fails at the wider radius, so a
  // straight-line test using only that radius could not succeed from here.
  ASSERT_FALSE(walk_clear(e.position, e.position, 1.45f));
  const vec3 t = steer(e, goal, 20);
  EXPECT_EQ(t.x, goal.x);
  EXPECT_EQ(e.route.waypoint, 0u);
}

TEST_F(CityRoutes, GoalInsideABuildingIsApproachedAtItsPushedPoint) {
  const vec3 goal{-70, 0, -63};  // inside building 2
  city_route_update(city.get(), goal, 30);
  // The east face at −64 plus 2.35 m gives −61.65. route_goal keeps the x it was given, and the
  // steering answers with the pushed point although it is passed the raw goal.
  EXPECT_FLOAT_EQ(city->route_goal_free.x, -61.65f);
  EXPECT_EQ(city->route_goal.x, -70.0f);
  KsEnemy e = hunter(vec3{-40, 0, -63}, 0, 0);
  const vec3 t = steer(e, goal, 30);
  EXPECT_FLOAT_EQ(t.x, -61.65f);
  EXPECT_EQ(t.z, -63.0f);
  EXPECT_EQ(e.route.waypoint, 0u);
}

// ---------------------------------------------------------------------------------------
// The pilot frame's move.

struct PilotMove : CityRoutes {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  void SetUp() override {
    CityRoutes::SetUp();
    std::memset(run.get(), 0, sizeof(KsRun));
    run->tick = 300;
    run->pilot_hit.hit_tick = 1;
    run->motion.pilot_forward = vec3{0, 0, 1};
  }
  // Runs one tick of 1/60 s. Position, velocity, knockback and events change in place, while the
  // reads are filled in beforehand. The result is 1 when the frame ends standing on ground, roof
  // or deck and 0 when it is in the air.
  u32 move(vec3 p, vec3 v) {
    run->pilot_position = p;
    run->pilot_velocity = v;
    const PilotMoveReads in{.tick = run->tick,
                            .hit_tick = run->pilot_hit.hit_tick,
                            .dash_timer = run->loco.dash_timer,
                            .dash_dir = run->motion.dash_dir,
                            .pilot_forward = run->motion.pilot_forward};
    return pilot_city_move(city.get(), &run->yard, &run->run_events, &run->pilot_position, &run->pilot_velocity, in);
  }
};

TEST_F(PilotMove, WallsStopTheFrameTwoAndAHalfMetresOff) {
  // Building 2 spans x −88..−64 and z −77.5..−48.5; knockback from a hit two ticks ago.
  run->pilot_hit.hit_tick = 298;
  run->yard.pilot_knockback = vec3{-6, 0, 3};
  // Velocity and knockback would carry x to −61.2 − 0.5 − 0.1 = −61.8, but the wall holds it at
  // −64 + 2.5 = −61.5. The z axis is free and moves by 3 / 60 = 0.05.
  EXPECT_EQ(move(vec3{-61.2f, 0, -63}, vec3{-30, -0.7f, 0}), 1u);
  EXPECT_EQ(run->pilot_position.x, -61.5f);
  EXPECT_FLOAT_EQ(run->pilot_position.z, -62.95f);
  EXPECT_EQ(run->pilot_position.y, 0.0f);
  EXPECT_EQ(run->yard.pilot_knockback.x, 0.0f);  // cancelled along the blocked axis
  EXPECT_FLOAT_EQ(run->yard.pilot_knockback.z, 3.0f * 0.82f);

  EXPECT_EQ(move(vec3{-76, 0, -45.8f}, vec3{0, 0, -30}), 1u);
  EXPECT_EQ(run->pilot_position.z, -46.0f);
  // The hit is still recent, so x stays exactly −76 only because the first move cancelled the x
  // part of the knockback.
  EXPECT_EQ(run->pilot_position.x, -76.0f);
}

TEST_F(PilotMove, KnockbackLapsesAfterFifteenTicksOrDuringAFreshDash) {
  struct Case {
    u32 hit_tick;
    f32 dash_timer;
    f32 expected_dx;
  };
  // The limits from both sides: an age of 15 ticks still pushes and 16 does not, and a dash timer
  // of 0.53 cancels the push while 0.52 leaves it. A push of 6 m/s is 0.1 m in one tick.
  const Case cases[] = {{285, 0.0f, 0.1f}, {284, 0.0f, 0.0f}, {295, 0.53f, 0.0f}, {295, 0.52f, 0.1f}};
  for (const Case& c : cases) {
    run->pilot_hit.hit_tick = c.hit_tick;
    run->loco.dash_timer = c.dash_timer;
    run->yard.pilot_knockback = vec3{6, 0, 0};
    move(vec3{0, 0, 0}, vec3{0, 0, 0});
    EXPECT_NEAR(run->pilot_position.x, c.expected_dx, 1e-6f) << c.hit_tick << " " << c.dash_timer;
    EXPECT_NEAR(run->yard.pilot_knockback.x, c.expected_dx * 60.0f * 0.82f, 1e-5f);
  }
}

TEST_F(PilotMove, LandsOnRoofsAndStaysThere) {
  // Container 50: top at 3.6 m.
  EXPECT_EQ(move(vec3{-180, 4, -48}, vec3{0, -31, 0}), 1u);
  EXPECT_FLOAT_EQ(run->pilot_position.y, 3.6f);
  EXPECT_EQ(run->pilot_velocity.y, 0.0f);
  // Resting on the top with gravity pulling: still standing, not sinking through.
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(move(run->pilot_position, vec3{0, -0.71666664f, 0}), 1u);
    EXPECT_FLOAT_EQ(run->pilot_position.y, 3.6f);
  }
  // Walking off the edge, the frame falls.
  EXPECT_EQ(move(vec3{-171, 3.6f, -48}, vec3{30, -0.71666664f, 0}), 0u);
  EXPECT_LT(run->pilot_position.y, 3.6f);
}

TEST_F(PilotMove, ADashRamsThroughAStandingGate) {
  // Gate 0 at z −63, grown z range −67.07..−58.93.
  run->loco.dash_timer = 0.7f;
  run->motion.dash_dir = vec3{0, 0, -1};
  // The step ends at z −59.57, inside the gate's grown box. The dash breaches the gate and the
  // frame keeps its full step instead of being set back.
  move(vec3{-136, 0, -58.5f}, vec3{0, 0, -64});
  EXPECT_NE(city->gates[0].breached_tick, 0u);
  EXPECT_EQ(city->gates[0].push_dir.z, -1.0f);
  EXPECT_EQ(run->run_events & KS_EVENT_GLASS_BURST, KS_EVENT_GLASS_BURST);
  EXPECT_FLOAT_EQ(run->pilot_position.z, -58.5f - 64.0f / 60.0f);
  // Without a fresh dash the next gate stops the frame.
  run->loco.dash_timer = 0.5f;
  // The step would end at z −33.57, past the stopping line at −32.93, and 0.5 is too little dash
  // left to ram.
  move(vec3{-136, 0, -32.5f}, vec3{0, 0, -64});
  EXPECT_EQ(city->gates[2].breached_tick, 0u);
  EXPECT_FLOAT_EQ(run->pilot_position.z, -37.0f + 1.57f + 2.5f);
}

TEST_F(PilotMove, ArenaAndHeightBounds) {
  // Each axis would overshoot by 0.9 m and is clamped by itself. Stopping at the ceiling clears
  // the upward velocity but does not count as standing.
  EXPECT_EQ(move(vec3{246.9f, 69.9f, -246.9f}, vec3{60, 60, -60}), 0u);
  EXPECT_EQ(run->pilot_position.x, 247.0f);
  EXPECT_EQ(run->pilot_position.z, -247.0f);
  EXPECT_EQ(run->pilot_position.y, 70.0f);
  EXPECT_EQ(run->pilot_velocity.y, 0.0f);
  EXPECT_EQ(move(vec3{0, 0.1f, 0}, vec3{0, -31, 0}), 1u);
  EXPECT_EQ(run->pilot_position.y, 0.0f);
  EXPECT_EQ(run->pilot_velocity.y, 0.0f);
}

TEST_F(PilotMove, SpanDeckLandingNeedsAStartNearItsTop) {
  EXPECT_EQ(move(vec3{15, 15.2f, -115}, vec3{0, -31, 0}), 1u);  // from above
  EXPECT_FLOAT_EQ(run->pilot_position.y, 15.0f);
  EXPECT_EQ(move(vec3{15, 14.7f, -115}, vec3{0, -31, 0}), 1u);  // 0.3 m below the top
  EXPECT_FLOAT_EQ(run->pilot_position.y, 15.0f);
  // The starting height decides, not the end of the step: from 14.7 the frame is lifted to 15,
  // from 14.6 it falls on to about 14.08.
  EXPECT_EQ(move(vec3{15, 14.6f, -115}, vec3{0, -31, 0}), 0u);  // 0.4 m below: falls
  EXPECT_LT(run->pilot_position.y, 14.6f);
  // On the west ramp the top is lower: 15 − 0.3 × (|x − 15| − 85).
  EXPECT_EQ(move(vec3{-80, 12.2f, -115}, vec3{0, -31, 0}), 1u);
  EXPECT_FLOAT_EQ(run->pilot_position.y, 15.0f - 0.3f * 10.0f);
}

}  // namespace

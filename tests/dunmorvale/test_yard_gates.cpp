// Yard gates: the hit test's bounds, four hits to a breach, the breach record and its log line,
// and the reset at a new sortie.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dunmorvale/world/city.h"
#include "dunmorvale/game/ks_run.h"
#include "lib/log.h"

namespace {

// Drives the yard gate functions against a freshly built city and a zeroed run, either with a
// world point through yard_gate_hit or with a gate index through yard_gate_damage. Results are
// read back from the gate records in the city, the yard state and event bits in the run, and the
// captured log text. The fixture routes the log into this shared list, which SetUp empties so that
// line counts belong to one test. The tick is passed by value, so a test sets run->tick before the
// call.
std::vector<std::string> g_lines;
// The level goes in front as a decimal number, which is why the expected lines start with
// std::to_string(LOG_INFO).
void capture(i32 level, const char* category, const char* fmt, FormatArgs args, const char*, i32) {
  char text[256];
  format_buffer(text, sizeof text, fmt, &args);
  g_lines.push_back(std::to_string(level) + " " + category + " " + text);
}

struct YardGates : ::testing::Test {
  std::unique_ptr<KsCity> city = std::make_unique<KsCity>();
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  i32 saved_level = 0;
  LogSinkFn saved_sink = nullptr;
  void SetUp() override {
    city_build(city.get());
    std::memset(run.get(), 0, sizeof(KsRun));
    // Has to follow the memset, which would wipe the tick and the facing.
    run->tick = 100;
    run->motion.pilot_forward = vec3{0, 0, 1};
    saved_level = log_min_level();
    log_set_min_level(LOG_INFO);
    g_lines.clear();
    // Read before capture is installed, so that TearDown can put the earlier sink back and later
    // tests don't log into this list.
    saved_sink = log_sink();
    log_set_sink(capture);
  }
  void TearDown() override {
    log_set_sink(saved_sink);
    log_set_min_level(saved_level);
  }
};

TEST_F(YardGates, FourSingleHitsBreachAGate) {
  const vec3 point{-136, 3, -36}, source{-130, 3, -20};  // on gate 2's face
  for (int i = 0; i < 3; i++) {
    // Cleared on each pass so that the equality below shows a plain hit raises KS_EVENT_HIT and no
    // other bit.
    run->run_events = 0;
    run->tick = 100 + i;
    yard_gate_hit(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, point, source, 1);
    EXPECT_EQ(city->gates[2].hits, (u32)i + 1);
    EXPECT_EQ(city->gates[2].breached_tick, 0u);
    EXPECT_EQ(run->run_events, KS_EVENT_HIT);
    EXPECT_EQ(run->yard.gate_hit_tick, run->tick);
  }
  EXPECT_TRUE(g_lines.empty());
  // A jump past the earlier ticks 100 to 102, so a breach tick of 140 can only come from this
  // fourth hit.
  run->tick = 140;
  yard_gate_hit(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, point, source, 1);
  EXPECT_EQ(city->gates[2].breached_tick, 140u);
  EXPECT_EQ(run->run_events & KS_EVENT_HIT, KS_EVENT_HIT);
  EXPECT_EQ(run->run_events & KS_EVENT_GLASS_BURST, KS_EVENT_GLASS_BURST);
  EXPECT_EQ(run->yard.gate_hit_point.z, -36.0f);
  EXPECT_EQ(run->yard.gate_breach_point.x, -136.0f);
  EXPECT_EQ(run->yard.gate_breach_point.z, -37.0f);
  // Pushed along the blow's horizontal direction (−6, 0, −16), normalised.
  const f32 len = sqrtf(36.0f + 256.0f);
  EXPECT_FLOAT_EQ(city->gates[2].push_dir.x, -6.0f / len);
  EXPECT_EQ(city->gates[2].push_dir.y, 0.0f);
  EXPECT_FLOAT_EQ(city->gates[2].push_dir.z, -16.0f / len);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], std::to_string(LOG_INFO) + " dunmorvale KS yard gate 2 breached at tick 140");
  // Down, it blocks nothing any more.
  EXPECT_EQ(city_line_of_fire(city.get(), vec3{-136, 3, -30}, vec3{0, 0, -12}), 1.0f);
}

TEST_F(YardGates, HeavyBlowBreachesAtOnceAndTickZeroCountsAsOne) {
  run->tick = 0;
  yard_gate_hit(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, vec3{-160, 6.9f, -58}, vec3{-160, 6.9f, -70}, 4);
  EXPECT_EQ(city->gates[1].hits, 4u);
  // A breached_tick of 0 means the gate still stands, so a breach at tick 0 is stored as 1.
  EXPECT_EQ(city->gates[1].breached_tick, 1u);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], std::to_string(LOG_INFO) + " dunmorvale KS yard gate 1 breached at tick 1");
}

TEST_F(YardGates, HitsOutsideTheYardBoundsOrBetweenGatesDoNothing) {
  const vec3 points[] = {
      {-136, 7.05f, -63},    // above the bounds
      {-136, -0.2f, -63},    // below them
      {-128.9f, 3, -63},     // east of the yard
      {-170.5f, 3, -58},     // west of it
      {-150, 3, -63},        // between two gates
      {-136, 3, -60},        // behind gate 0, past its 0.05 m margin
  };
  for (const vec3& p : points) {
    // Strength 4 breaches a gate in one blow, so a wrongly accepted point would show in both
    // events and hits.
    yard_gate_hit(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, p, vec3{-120, 3, -63}, 4);
    EXPECT_EQ(run->run_events, 0u) << p.x << " " << p.y << " " << p.z;
  }
  for (u32 g = 0; g < 6; g++) EXPECT_EQ(city->gates[g].hits, 0u);
  // The margin itself still counts.
  yard_gate_hit(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, vec3{-136, 3, -61.38f}, vec3{-136, 3, -50}, 1);
  EXPECT_EQ(city->gates[0].hits, 1u);
}

TEST_F(YardGates, BlowStraightDownFallsAlongThePilotsFacing) {
  run->motion.pilot_forward = vec3{0.6f, 0, 0.8f};
  // The horizontal part (0.01, 0.01) is too small to give a direction, so the facing is used. It
  // already has length 1 (0.36 + 0.64), which lets the checks compare exactly.
  yard_gate_damage(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, 4, vec3{0.01f, -5, 0.01f}, 4, vec3{-136, 6, -11});
  EXPECT_EQ(city->gates[4].push_dir.x, 0.6f);
  EXPECT_EQ(city->gates[4].push_dir.z, 0.8f);
}

TEST_F(YardGates, ABreachedGateIgnoresHitsAndResetRestoresAll) {
  yard_gate_damage(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, 3, vec3{1, 0, 0}, 4, vec3{-162, 3, -32});
  ASSERT_NE(city->gates[3].breached_tick, 0u);
  run->run_events = 0;
  // With a new tick and a different point, an accepted second blow would show as tick 500, x -160
  // and 8 hits.
  run->tick = 500;
  yard_gate_damage(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, 3, vec3{1, 0, 0}, 4, vec3{-160, 2, -32});
  EXPECT_EQ(run->run_events, 0u);
  EXPECT_EQ(run->yard.gate_hit_tick, 100u);
  EXPECT_EQ(run->yard.gate_hit_point.x, -162.0f);
  EXPECT_EQ(city->gates[3].hits, 4u);
  // A gate index past the six is refused.
  yard_gate_damage(city.get(), &run->yard, &run->run_events, run->tick, run->motion.pilot_forward, 6, vec3{1, 0, 0}, 4, vec3{});
  EXPECT_EQ(run->run_events, 0u);

  yard_gates_reset(city.get());
  EXPECT_EQ(city->block_count, 59u);
  EXPECT_EQ(city->gate_count, 6u);
  for (u32 g = 0; g < 6; g++) {
    EXPECT_EQ(city->gates[g].hits, 0u);
    EXPECT_EQ(city->gates[g].breached_tick, 0u);
    EXPECT_EQ(city->gates[g].push_dir.x, 0.0f);
  }
  EXPECT_EQ(city->blocks[56].box.center.x, -162.0f);
  EXPECT_EQ(city->blocks[56].box.center.z, -32.0f);
}

}  // namespace

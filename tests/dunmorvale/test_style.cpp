// The style meter: distinct action kinds within a five-second window.
#include <gtest/gtest.h>

#include "dunmorvale/combat/combat.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/combat_run_reads.h"

namespace {

// Boost starts low and heat high with the overheat set, so a payout shows as boost rising, heat
// falling and, once heat is low enough, the overheat clearing.
struct Style : Fight {
  Style() {
    run->boost = 40.0f;
    run->heat = 80.0f;
    run->overheat.overheated = 1;
  }
  // A kind is a bit, not an index: after 1, 2 and 4 the meter logs actions 7, whose three set bits
  // match rank 3.
  void land(u32 kind) { style_meter(run_hit_groups(*run), run_hit_reads(*run), kind); }
};

TEST(StyleMeter, ThirdAndFourthKindsPayOut) {
  Style s;
  s.land(1);
  s.land(1);  // the same kind again changes nothing
  s.land(2);
  EXPECT_EQ(s.run->scoring.style_rank, 2u);
  EXPECT_EQ(s.run->boost, 40.0f);
  // The run is at tick 100 and the window lasts 300 ticks, so it ends at 400. The new kind at tick
  // 150 moves the end to 450.
  EXPECT_EQ(s.run->style.style_until, 400u);
  s.run->tick = 150;
  const std::string log = logged([&] { s.land(4); });
  EXPECT_EQ(s.run->scoring.style_rank, 3u);
  EXPECT_EQ(s.run->boost, 55.0f);
  EXPECT_EQ(s.run->heat, 56.0f);
  EXPECT_EQ(s.run->overheat.overheated, 1u);  // still above 55
  EXPECT_EQ(s.run->style.style_until, 450u);
  EXPECT_EQ(s.run->overdrive.overdrive_charge, 0.0f);
  EXPECT_EQ(s.run->run_events & KS_EVENT_RELAY, KS_EVENT_RELAY);
  EXPECT_NE(log.find("KS style tick 150 rank 3 actions 7"), std::string::npos) << log;
  // Read between the third and fourth kinds, so the later check measures only what the fourth
  // adds.
  const u32 research = s.run->results.run_research;
  s.land(8);
  EXPECT_EQ(s.run->scoring.style_rank, 4u);
  EXPECT_EQ(s.run->boost, 70.0f);
  EXPECT_EQ(s.run->heat, 32.0f);
  EXPECT_EQ(s.run->overheat.overheated, 0u);
  EXPECT_FLOAT_EQ(s.run->overdrive.overdrive_charge, 16.5f);
  EXPECT_EQ(s.run->results.run_research, research + 15u);
  EXPECT_EQ(s.run->style.style_max_count, 1u);
  s.land(8);
  EXPECT_EQ(s.run->scoring.style_rank, 4u);
  EXPECT_EQ(s.run->boost, 70.0f);
}

TEST(StyleMeter, OnlyTheCampaignAndSurvivalRecord) {
  struct Case {
    u32 mode, stress;
    f32 hull;
    u32 recorded;
  };
  // Modes 0 and 9 record. The last two rows return to mode 0, so only stress 1 or a hull of 0 can
  // stop them.
  const Case cases[] = {{0, 0, 1000, 1}, {9, 0, 1000, 1}, {1, 0, 1000, 0}, {4, 0, 1000, 0}, {7, 0, 1000, 0},
                        {8, 0, 1000, 0}, {10, 0, 1000, 0}, {0, 1, 1000, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    Style s;
    s.run->mode = c.mode;
    s.run->stress = c.stress;
    s.run->hull = c.hull;
    s.land(2);
    EXPECT_EQ(s.run->scoring.style_rank, c.recorded) << c.mode << " " << c.stress << " " << c.hull;
  }
}

}  // namespace

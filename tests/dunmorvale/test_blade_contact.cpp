// The pilot's blade against the limbs of a rig-driven fighter.
#include <gtest/gtest.h>

#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/bosses/regent.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/poses/poses.h"

namespace {

// A blade from grip g along unit d, 5 m long, as the blade history keeps it.
SlashArcEntry blade_entry(vec3 g, vec3 d) { return SlashArcEntry{g + d * 5.0f, g + d * 3.85f}; }

struct Duel : Fight {
  RegentRig rig{};
  vec3 body{0, 0, 8};
  RegentPose pose{};
  Duel() {
    regent_rig_update(&rig, body, 1, run->tick);
    regent_rig_pose(&pose, &rig, body, 1, run->tick, 0.0f);
    run->sword.slash_tick = 95;
    run->sword.swing_phase = 0.5f;
    // Last tick the blade lay left of the body, this tick right of it, both at mid-trunk height.
    const f32 y = 0.5f * (pose.pelvis.y + pose.neck.y);
    run->sword.blade_history[(run->tick + 11) % 12] = blade_entry(vec3{-4, y, 4}, vec3{0, 0, 1});
    run->sword.blade_history[run->tick % 12] = blade_entry(vec3{4, y, 4}, vec3{0, 0, 1});
    run->sword.blade_history_count = 2;
  }
  u32 touch(vec3* at = nullptr) {
    const BladeContactReads in{.tick = run->tick,
                               .pilot_position = run->pilot_position,
                               .fall_tick = run->motion.fall_tick,
                               .prompt_slash_tick = run->weapons.prompt_slash_tick,
                               .prompt_state = run->weapons.prompt_state};
    return regent_blade_contact(run->sword, in, city.get(), &rig, body, 1, at);
  }
};

TEST(RegentBladeContact, ASweepThroughTheTrunkTouches) {
  Duel d;
  vec3 at{};
  ASSERT_EQ(d.touch(&at), 1u);
  EXPECT_NEAR(at.z, 8.0f, 2.0f);
  EXPECT_GT(at.y, d.pose.pelvis.y - 1.0f);
  EXPECT_LT(at.y, d.pose.neck.y + 1.0f);
}

TEST(RegentBladeContact, NoTouchOutsideTheSwingOrBehindCover) {
  enum Setup { kEarly, kLate, kNoHistory, kNoSwing, kPlunge, kCovered, kOneSide };
  for (int s = kEarly; s <= kOneSide; s++) {
    Duel d;
    if (s == kEarly) d.run->sword.swing_phase = 0.75f - 0.319f - 0.01f;
    if (s == kLate) d.run->sword.swing_phase = 0.668f;
    if (s == kNoHistory) d.run->sword.blade_history_count = 0;
    if (s == kNoSwing) d.run->sword.slash_tick = 0;
    if (s == kPlunge) d.run->motion.fall_tick = 95;
    if (s == kCovered) d.add_box(vec3{2, 5, 3}, vec3{2, 3, 0.2f});
    if (s == kOneSide) d.run->sword.blade_history[d.run->tick % 12] = d.run->sword.blade_history[(d.run->tick + 11) % 12];
    EXPECT_EQ(d.touch(), 0u) << s;
  }
  // A swing that answered the Stillwater prompt opens the window earlier.
  Duel p;
  p.run->sword.swing_phase = 0.75f - 0.319f - 0.01f;
  p.run->weapons.prompt_slash_tick = 95;
  p.run->weapons.prompt_state = 1;
  EXPECT_EQ(p.touch(), 1u);
}

}  // namespace

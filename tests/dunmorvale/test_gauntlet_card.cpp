// The Gauntlet leg's title card: it fades on its own after the leg starts, drops at once for any
// action or stick input past its dead zone, and never comes back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "dunmorvale/game/run_rules.h"
#include "dunmorvale/game/mode_starts.h"
#include "dunmorvale/world/city.h"
#include "dunmorvale/modes/gauntlet.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/modes/run_rules.h"

namespace {

struct CardRun {
  std::unique_ptr<KsRun> run = std::make_unique<KsRun>();
  CardRun() {
    std::memset(run.get(), 0, sizeof(KsRun));
    run->stage_tick = 3000;
    run->tick = 3000;
    run->results.gauntlet_leg_card = 1.0f;
  }
  // One tick of the card (the locomotion step advances the tick first).
  f32 step() {
    run->tick++;
    gauntlet_card_fade(&run->results, run->controls, run->tick, run->stage_tick);
    return run->results.gauntlet_leg_card;
  }
};

f32 ceiling(f32 t) {
  f32 x = (t - 25.2f) / 128.4f;
  x = x < 0 ? 0 : x > 1 ? 1 : x;
  return 1.0f - x * x * (3.0f - 2.0f * x);
}

}  // namespace

TEST(GauntletCard, FadesOnItsOwnAfterTheLegStarts) {
  CardRun r;
  for (u32 t = 1; t <= 160; t++) {
    const f32 card = r.step();
    if (t <= 25) {
      ASSERT_EQ(card, 1.0f) << t;
    } else if (t == 90) {
      EXPECT_NEAR(card, ceiling(90.0f), 1e-6f);
    } else if (t >= 154) {
      ASSERT_EQ(card, 0.0f) << t;
    }
  }
  // Time measured from the leg's front start, not from the run's first tick.
  CardRun late;
  late.run->stage_tick = 0;
  late.run->tick = 5000;
  EXPECT_EQ(late.step(), 0.0f);
}

TEST(GauntletCard, InputBeyondTheDeadZonesLowersItAtOnce) {
  struct Case {
    const char* what;
    void (*set)(KsControls&);
    bool lowers;
  };
  const Case cases[] = {
      {"move inside the dead zone", [](KsControls& c) { c.move_x = 0.0999f; }, false},
      {"move past the dead zone", [](KsControls& c) { c.move_x = 0.08f, c.move_y = 0.07f; }, true},
      {"look inside the dead zone", [](KsControls& c) { c.look_yaw = 0.000999f; }, false},
      {"look past the dead zone", [](KsControls& c) { c.look_pitch = 0.0011f; }, true},
      {"fire held", [](KsControls& c) { c.fire_held = 1; }, true},
      {"dash press", [](KsControls& c) { c.dash_pressed = 1; }, true},
      {"kick press", [](KsControls& c) { c.kick_pressed = 1; }, true},
      {"a menu confirm", [](KsControls& c) { c.confirm_pressed = 1; }, false},
  };
  for (const Case& k : cases) {
    CardRun r;
    k.set(r.run->controls);
    EXPECT_FLOAT_EQ(r.step(), k.lowers ? 0.81f : 1.0f) << k.what;
  }
  // Held input keeps lowering it, down to 0 and no further; a card at 0 stays there.
  CardRun r;
  r.run->controls.aim = 1;
  for (int i = 0; i < 5; i++) r.step();
  EXPECT_NEAR(r.run->results.gauntlet_leg_card, 0.05f, 1e-5f);
  EXPECT_EQ(r.step(), 0.0f);
  r.run->controls = KsControls{};
  EXPECT_EQ(r.step(), 0.0f);
}

TEST(GauntletCard, TheLegStartShowsItAndLocomotionFadesIt) {
  auto run = std::make_unique<KsRun>();
  auto city = std::make_unique<KsCity>();
  std::memset(run.get(), 0, sizeof(KsRun));
  std::memset(city.get(), 0, sizeof(KsCity));
  run_reset(run.get(), 1781);
  const KsGauntlet first{0, 0};
  gauntlet_leg_start(run.get(), &first);
  ASSERT_EQ(run->results.gauntlet_leg_card, 1.0f);
  run->screen = SCREEN_LIVE;
  pilot_update(run.get(), city.get());
  EXPECT_EQ(run->results.gauntlet_leg_card, 1.0f);
  run->controls.move_y = 1.0f;
  pilot_update(run.get(), city.get());
  EXPECT_FLOAT_EQ(run->results.gauntlet_leg_card, 0.81f);
}

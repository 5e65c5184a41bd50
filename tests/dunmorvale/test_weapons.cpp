// The weapons step: the autocannon's rate and heat, swing combos, overheating, overdrive, and the ward,
// style rank and armour block clocks it runs down.
#include <string>
#include <vector>

#include "test_hunter_fixture.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/pilot_reads.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/pilot/pilot.h"

namespace {

struct Weapons : Fight {
  void step() {
    run->tick++;
    {
      const WeaponMoves stepped = overdrive_step(weapons_step_groups(*run), weapons_step_reads(*run));
      pilot_apply_weapon_moves(run->loco, run->motion, stepped);
      controls_presses_apply(run->controls, stepped.presses);
    }
  }
};

}  // namespace

TEST(WeaponsStep, TheAutocannonFiresEverySixTicksAndOverheatsOnTheFifteenthShot) {
  Weapons w;
  std::vector<u32> shots;
  u32 overheated_at = 0;
  for (u32 t = 0; t < 150; t++) {
    w.run->controls.fire_held = 1;
    w.step();
    if (w.run->weapons.shot_fired) shots.push_back(t);
    if (w.run->overheat.overheated && !overheated_at) {
      overheated_at = t;
      EXPECT_EQ(w.run->heat, 100.0f);
    }
  }
  ASSERT_EQ(shots.size(), 15u);
  for (size_t i = 1; i < shots.size(); i++) EXPECT_EQ(shots[i] - shots[i - 1], 6u) << i;
  EXPECT_EQ(shots[14] - shots[0], 84u);
  EXPECT_EQ(overheated_at, shots[14]);
}

TEST(WeaponsStep, SwingsWithin80TicksAlternateAndOverheatingDropsTheSlash) {
  Weapons w;
  std::vector<u32> second;
  for (u32 t = 0; t < 400; t++) {
    w.run->controls.slash_pressed = t == 0 || t == 60 || t == 120 || t == 260;
    w.step();
    if (w.run->sword.slash_tick == w.run->tick) second.push_back(w.run->sword.second_swing);
  }
  EXPECT_EQ(second, (std::vector<u32>{0, 1, 0, 0}));
  EXPECT_EQ(w.run->shared.heat_hold < 0.0f, true);
  // Overheated: the press is dropped, not kept for later.
  Weapons h;
  h.run->overheat.overheated = 1;
  h.run->heat = 90.0f;
  h.run->controls.slash_pressed = 1;
  h.step();
  EXPECT_EQ(h.run->shared.slash_buffer, 0.0f);
  EXPECT_EQ(h.run->sword.slash_tick, 0u);
  h.run->overheat.overheated = 0;
  h.step();
  EXPECT_EQ(h.run->sword.slash_tick, 0u);
}

TEST(WeaponsStep, OverdriveChargesAnnouncesAndRunsItsCourse) {
  Weapons w;
  std::string log = logged([&] { overdrive_charge(&w.run->overdrive, w.run->tick, 1000.0f, 0); });
  EXPECT_EQ(w.run->overdrive.overdrive_charge, 55.0f);
  EXPECT_EQ(log.find("KS overdrive ready"), std::string::npos);
  log = logged([&] { overdrive_charge(&w.run->overdrive, w.run->tick, 100.0f, 1); });
  EXPECT_EQ(w.run->overdrive.overdrive_charge, 75.5f);
  log = logged([&] { overdrive_charge(&w.run->overdrive, w.run->tick, 500.0f, 0); });
  EXPECT_EQ(w.run->overdrive.overdrive_charge, 100.0f);
  EXPECT_NE(log.find("KS overdrive ready tick 100"), std::string::npos);
  w.run->controls.overdrive_pressed = 1;
  log = logged([&] {
    for (int t = 0; t < 481; t++) w.step();
  });
  EXPECT_NE(log.find("KS overdrive start tick 101"), std::string::npos);
  EXPECT_NE(log.find("KS overdrive end tick 581"), std::string::npos);
  EXPECT_EQ(w.run->overdrive.overdrive_ticks, 0u);
  EXPECT_EQ(w.run->overdrive.overdrive_events, 0x7u);
}

TEST(WeaponsStep, TheWardReturnsTheStyleRankLapsesAndTheArmourBlockCoolsOnTheirTicks) {
  Weapons w;
  w.run->module_levels[MODULE_SHIELD] = 2;
  w.run->damage.ward_points = 0.0f;
  w.run->damage.ward_regen_delay = 2;
  w.run->damage.armor_block_cooldown = 0.5f * kTickSeconds;
  w.run->scoring.style_rank = 2;
  w.run->style.style_actions = 5;
  w.run->style.style_until = w.run->tick + 2;
  w.step();  // one tick before either
  EXPECT_EQ(w.run->damage.ward_regen_delay, 1u);
  EXPECT_EQ(w.run->damage.ward_points, 0.0f);
  EXPECT_EQ(w.run->weapons.ward_restore_tick, 0u);
  EXPECT_EQ(w.run->scoring.style_rank, 2u);
  EXPECT_EQ(w.run->style.style_actions, 5u);
  EXPECT_EQ(w.run->damage.armor_block_cooldown, 0.0f);  // never below zero
  w.step();
  const u32 back = w.run->tick;
  EXPECT_EQ(w.run->damage.ward_regen_delay, 0u);
  EXPECT_EQ(w.run->damage.ward_points, 120.0f);
  EXPECT_EQ(w.run->weapons.ward_restore_tick, back);
  EXPECT_EQ(w.run->scoring.style_rank, 0u);
  EXPECT_EQ(w.run->style.style_actions, 0u);
  EXPECT_EQ(w.run->style.style_until, 0u);
  // With no delay running the ward is left as it is.
  w.run->damage.ward_points = 30.0f;
  w.step();
  EXPECT_EQ(w.run->damage.ward_points, 30.0f);
  EXPECT_EQ(w.run->weapons.ward_restore_tick, back);
}

// A step hands back what it took and raised; its own later reads, a merged later part and the
// caller's write into the controls all see the last take or raise of each press.
TEST(PressHandback, TheLastTakeOrRaiseOfAPressCounts) {
  KsControls controls{};
  controls.slash_pressed = 1;
  controls.dash_pressed = 1;
  controls.fire_held = 1;
  PressHandback p{};
  EXPECT_EQ(press_now(controls, p, PRESS_SLASH), 1u);
  press_take(&p, PRESS_SLASH);
  press_raise(&p, PRESS_VENT);
  EXPECT_EQ(press_now(controls, p, PRESS_SLASH), 0u);
  EXPECT_EQ(press_now(controls, p, PRESS_VENT), 1u);
  EXPECT_EQ(press_now(controls, p, PRESS_DASH), 1u);  // untouched: the controls' own

  PressHandback later{};
  press_raise(&later, PRESS_SLASH);  // the kick slash's cut after an earlier take
  press_take(&later, PRESS_VENT);
  press_take(&later, PRESS_DASH);
  press_merge(&p, later);
  EXPECT_EQ(press_now(controls, p, PRESS_SLASH), 1u);
  EXPECT_EQ(press_now(controls, p, PRESS_VENT), 0u);
  EXPECT_EQ(p.taken & p.raised, 0u);

  controls_presses_apply(controls, p);
  EXPECT_EQ(controls.slash_pressed, 1u);
  EXPECT_EQ(controls.vent_pressed, 0u);
  EXPECT_EQ(controls.dash_pressed, 0u);
  EXPECT_EQ(controls.fire_held, 1u);  // neither taken nor raised: left alone
}

// The Survival assist's vent press is the step's own: the step vents on it and takes it back,
// so the controls keep no vent press after the tick.
TEST(PressHandback, TheWeaponsStepTakesTheVentItRaisesForItself) {
  Weapons w;
  w.run->mode = RUN_SURVIVAL;
  w.run->gun.has_aim_target = 1;
  w.run->heat = 95.0f;
  w.run->tick++;
  const WeaponMoves stepped = overdrive_step(weapons_step_groups(*w.run), weapons_step_reads(*w.run));
  EXPECT_NE(stepped.presses.raised & HOLD_FIRE, 0u);
  EXPECT_NE(stepped.presses.raised & PRESS_SALVO, 0u);
  EXPECT_NE(stepped.presses.taken & PRESS_VENT, 0u);
  EXPECT_GT(w.run->shared.vent_timer, 0.0f);  // it vented on the raised press
  EXPECT_EQ(w.run->controls.vent_pressed, 0u);  // nothing written until the caller applies
  EXPECT_EQ(w.run->controls.salvo_pressed, 0u);
  controls_presses_apply(w.run->controls, stepped.presses);
  EXPECT_EQ(w.run->controls.salvo_pressed, 1u);
  EXPECT_EQ(w.run->controls.vent_pressed, 0u);
}

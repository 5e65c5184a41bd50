// What the HUD reads of a game: the simulation steps write the run record, hud_view_gather copies
// the frame's values, and the panels show the cue. Every case drives the step that keeps the value.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/game/mode_reads.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/menu_list.h"
#include "dunmorvale/modes/caches.h"
#include "dunmorvale/game/mode_flow.h"
#include "dunmorvale/modes/progression.h"
#include "dunmorvale/pilot/pilot.h"
#include "dunmorvale/game/run_tick.h"
#include "dunmorvale/weapons/support.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/pilot_reads.h"
#include "dunmorvale/game/combat_run_reads.h"
#include "game_views.h"
#include "hud_fixture.h"
#include "shell_fixture.h"

namespace gather_test {

// One simulation step as the game runs it on a single lane: the pilot, then the fight.
void step(KsGame* g, const KsControls& input = KsControls{}) {
  KsRun* run = &g->run;
  run->controls = input;
  run->run_events = 0;
  run->loco.action_events = 0;
  pilot_update(run, &g->city);
  if (run->pilot_update.pilot_stepped) {
    EncounterList list;
    list.count = 0;
    combat_tick(run, &g->city, &list);
  }
}

KsControls pressed_slash() {
  KsControls c{};
  c.slash_pressed = 1;
  return c;
}

HudView gathered(KsGame* g) {
  HudView v;
  hud_view_gather(hud_gather_reads(g), &v);
  return v;
}

template <typename F>
std::vector<Cmd> drawn(KsGame* g, F panel) {
  const HudView v = gathered(g);
  return frame([&](HudContext* c) { panel(c, &v); });
}

bool has_text(const std::vector<Cmd>& cmds, const char* want) {
  for (const Cmd& c : cmds)
    if (c.type == TRELLIS_RENDER_TEXT && c.text == want) return true;
  return false;
}

bool has_text_ending(const std::vector<Cmd>& cmds, const std::string& tail) {
  for (const Cmd& c : cmds)
    if (c.type == TRELLIS_RENDER_TEXT && c.text.size() >= tail.size() && c.text.compare(c.text.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

std::string texts(const std::vector<Cmd>& cmds) {
  std::string s;
  for (const Cmd& c : cmds)
    if (c.type == TRELLIS_RENDER_TEXT) s += "[" + c.text + "] ";
  return s;
}

auto stillwater = [](HudContext* c, const HudView* v) { stillwater_prompt(c, v); };
auto callouts = [](HudContext* c, const HudView* v) { regent_callouts(c, v); };
auto cues = [](HudContext* c, const HudView* v) { combat_cues(c, v, "AUTOCANNON"); };
auto gauges = [](HudContext* c, const HudView* v) { mission_hud(c, v, "AUTOCANNON"); };


// The Stillwater lesson through a duel with the Hollow Regent: a parry opens the redirect
// window, a slash pressed in it waits as the queued cut, the swing that answers it closes it;
// a stagger of a pilot who knows the technique opens the counter window (GUARD BROKEN, and the
// Regent's own callout while it staggers), and the finishing cut answers that one.
TEST(HudGather, StillwaterWindowsFollowTheDuel) {
  GamePtr g = setup_game({"--ks-deploy"});
  KsRun* run = &g->run;
  regent_campaign_start(run, 0);
  step(g.get());
  ASSERT_EQ(run->boss_phase, 1u) << "the Regent has entered";
  ASSERT_TRUE(run->sword.sword_drawn);
  RegentRig& rig = run->duel.regent_rig;

  step(g.get(), pressed_slash());
  ASSERT_EQ(run->sword.slash_tick, run->tick);
  for (u32 i = 0; i < 8; i++) step(g.get());
  // The Regent's strike meets the blade early: a parry.
  rig.attack_phase = 2;
  rig.attack_kind = REGENT_SWEEP;
  rig.phase_left = 0.3f;
  rig.strike_landed = 0;
  rig.chain_count = 0;
  ASSERT_FLOAT_EQ(run_stillwater_step(*run, &rig, run->boss_position, 0), 2.0f);
  const u32 opened = run->shared.prompt_tick;
  ASSERT_EQ(opened, run->tick);
  auto cmds = drawn(g.get(), stillwater);
  EXPECT_TRUE(has_text(cmds, "STILLWATER   /   REDIRECT")) << texts(cmds);
  EXPECT_TRUE(has_text_ending(cmds, "Cut again to counter")) << texts(cmds);

  // Slash again while the first swing runs: the cut waits.
  ASSERT_GT(run->sword.swing_phase, 0.0f);
  step(g.get(), pressed_slash());
  EXPECT_GT(gathered(g.get()).queued_cut, 0.0f);
  cmds = drawn(g.get(), stillwater);
  EXPECT_TRUE(has_text(cmds, "Return cut queued")) << texts(cmds);
  // The queued swing answers the window: the redirect ends before its 60 ticks.
  for (u32 i = 0; i < 60 && run->weapons.prompt_slash_tick <= opened; i++) step(g.get());
  ASSERT_GT(run->weapons.prompt_slash_tick, opened);
  ASSERT_LT(run->tick - opened, 60u);
  cmds = drawn(g.get(), stillwater);
  EXPECT_FALSE(has_text(cmds, "STILLWATER   /   REDIRECT")) << texts(cmds);
  EXPECT_FALSE(has_text(cmds, "Return cut queued")) << texts(cmds);

  // A pilot who knows Stillwater staggers the Regent with unguarded hits in its recovery.
  run->profile.modules_high |= 3u << 26;
  for (u32 i = 0; i < 5 && rig.attack_phase != 4; i++) {
    rig.attack_phase = 3;
    rig.phase_left = 0.4f;
    rig.chain_count = 0;
    run_stillwater_step(*run, &rig, run->boss_position, 0);
  }
  ASSERT_EQ(rig.attack_phase, 4u);
  ASSERT_EQ(run->weapons.counter_tick, run->tick);
  step(g.get());
  const HudView v = gathered(g.get());
  EXPECT_EQ(v.guard_broken_tick, run->weapons.counter_tick);
  EXPECT_GT(v.regent_guard_broken, 2.0f);
  cmds = drawn(g.get(), stillwater);
  EXPECT_TRUE(has_text(cmds, "GUARD BROKEN")) << texts(cmds);
  EXPECT_TRUE(has_text_ending(cmds, "Cut to finish")) << texts(cmds);
  cmds = drawn(g.get(), callouts);
  EXPECT_TRUE(has_text(cmds, "GUARD BROKEN    /    STRIKE")) << texts(cmds);

  // The finishing cut pressed during a swing is queued, then answers the counter window.
  if (run->sword.swing_phase <= 0.0f) {
    step(g.get(), pressed_slash());  // that swing answers at once
  } else {
    step(g.get(), pressed_slash());
    cmds = drawn(g.get(), stillwater);
    EXPECT_TRUE(has_text(cmds, "Finishing cut queued")) << texts(cmds);
    for (u32 i = 0; i < 60 && run->weapons.counter_tick != 0; i++) step(g.get());
  }
  ASSERT_EQ(run->weapons.counter_tick, 0u);
  cmds = drawn(g.get(), stillwater);
  EXPECT_FALSE(has_text(cmds, "GUARD BROKEN")) << texts(cmds);
}

// The Regent's recovery reads OPEN, or COMBO when its chain goes on into a follow-up attack.
TEST(HudGather, RegentRecoveryNamesAChainedFollowUp) {
  GamePtr g = setup_game({"--ks-deploy"});
  KsRun* run = &g->run;
  regent_campaign_start(run, 0);
  run->hull = run->max_hull = 1e6f;  // the pilot stands through the Regent's attacks
  const RegentRig& rig = run->duel.regent_rig;
  bool open = false, combo = false;
  for (u32 t = 0; t < 7200 && !(open && combo) && run->screen == SCREEN_LIVE; t++) {
    step(g.get());
    if (rig.attack_phase != 3) continue;
    const bool chained = rig.chain_count != 0;
    if (chained ? combo : open) continue;
    const auto cmds = drawn(g.get(), callouts);
    EXPECT_TRUE(has_text(cmds, chained ? "COMBO    /    WATCH THE FOLLOW-UP" : "OPEN    /    COUNTER")) << texts(cmds);
    (chained ? combo : open) = true;
  }
  EXPECT_TRUE(open);
  EXPECT_TRUE(combo) << "no chained attack in two minutes";
}

// The directive cards of a campaign sortie: Redline puts its 60-heat mark on the heat bar and a
// hot vent reads BOOST RECOVERED; Encirclement warns of the closing wave before it is due.
TEST(HudGather, DirectiveCardsShowTheirCues) {
  GamePtr g = setup_game({"--ks-deploy"});
  KsRun* run = &g->run;
  ASSERT_EQ(run->mode, RUN_CAMPAIGN);
  run->profile.directive_set = 4;  // Redline
  step(g.get());
  run->heat = 70.0f;
  run->boost = 10.0f;
  KsControls vent{};
  vent.vent_pressed = 1;
  step(g.get(), vent);
  ASSERT_EQ(run->weapons.redline_vent_tick, run->tick);
  auto cmds = drawn(g.get(), gauges);
  EXPECT_TRUE(has_text(cmds, "BOOST RECOVERED")) << texts(cmds);
  EXPECT_NE(rect_at(cmds, 1150, 650, 2, 9), nullptr) << "the 60-heat mark";
  for (u32 i = 0; i < 54; i++) step(g.get());
  cmds = drawn(g.get(), gauges);
  EXPECT_FALSE(has_text(cmds, "BOOST RECOVERED"));
  EXPECT_NE(rect_at(cmds, 1150, 650, 2, 9), nullptr);

  // Encirclement: after the opening wave, the next wave's time comes within 1.2 s.
  run->profile.directive_set = 2;
  LaneGroup lanes(1);
  bool warned = false;
  for (u32 t = 0; t < 3600 && !warned; t++) {
    simulate_on_lanes(lanes, g.get(), 1, [](u32) {});
    if (run->boss_phase || run->wave == 0) continue;
    const f32 lead = run->director_clock - run->mission_time;
    if (lead > 0.0f && lead <= 1.15f) {
      cmds = drawn(g.get(), cues);
      EXPECT_TRUE(has_text(cmds, "PINCER    /    WATCH FLANKS")) << texts(cmds);
      run->profile.directive_set = 4;  // without the card no warning
      cmds = drawn(g.get(), cues);
      EXPECT_FALSE(has_text(cmds, "PINCER    /    WATCH FLANKS"));
      warned = true;
    }
  }
  EXPECT_TRUE(warned) << "no second wave came due";
}

// The gun names follow the upgrades the refit installs: the cooling matrix and the primary
// amplifier make the Autocannon the Infinite Storm, the Storm core and the amplifier make the
// Beam Rifle the Thunder Lance, and a second missile pod with the Swarm core is the barrage.
TEST(HudGather, RefitUpgradesNameTheGuns) {
  struct Case {
    u32 kit, system;
    u32 offers[2];
    const char* before;
    const char* after;
  } cases[] = {
      {0, 0, {MODULE_COOLING, MODULE_MASTERY}, "AUTOCANNON", "INFINITE STORM"},
      {3, 1, {MODULE_MASTERY, MODULE_DAMAGE}, "BEAM RIFLE", "THUNDER LANCE"},
      {0, 3, {MODULE_MISSILES, MODULE_DAMAGE}, "AUTOCANNON", "APOCALYPSE BARRAGE"},
  };
  for (const Case& k : cases) {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    run->kit = k.kit;
    run->tick = 0;
    system_equip(&run->profile, &run->storm_core, &run->swarm_core, run->module_levels, run->screen, run->tick, k.system);
    auto name = [&] {
      const HudView v = gathered(g.get());
      const MenuNames n = menu_names(v);
      return std::string(k.system == 3 ? n.simulation : n.kit);
    };
    EXPECT_EQ(name(), k.before) << k.after;
    // One offer taken after the other on the refit screen.
    run->tick = 600;
    for (u32 pick = 0; pick < 2; pick++) {
      run->screen = SCREEN_RANK_UP;
      run->progress.frame_offers[0] = k.offers[pick];
      run->progress.frame_offers[1] = run->progress.frame_offers[2] = MODULE_DAMAGE;
      KsControls c{};
      c.option_pick = 1;
      run->controls = c;
      mode_flow(run);
      ASSERT_EQ(run->screen, (u32)SCREEN_LIVE);
    }
    EXPECT_EQ(name(), k.after);
  }
}

// Cues of the combat steps: each row drives the step that writes the value, then the panel.
// The red strips at the screen's edges answer a hit on the frame, and only that: the pilot's own
// fire and the damage it deals keep the hull's combat clock fresh, but leave the edges clear.
TEST(HudGather, EdgeVignetteFollowsHitsOnTheFrameOnly) {
  GamePtr g = setup_game({"--ks-deploy"});
  KsRun* run = &g->run;
  run->tick = 600;
  const auto strips = [&] { return rect_at(drawn(g.get(), gauges), 0, 0, 5, 720) != nullptr; };
  EXPECT_FALSE(strips());
  // Holding the trigger.
  run->controls = KsControls{};
  run->controls.fire_held = 1;
  {
    const WeaponMoves stepped = overdrive_step(weapons_step_groups(*run), weapons_step_reads(*run));
    pilot_apply_weapon_moves(run->loco, run->motion, stepped);
    controls_presses_apply(run->controls, stepped.presses);
  }
  ASSERT_EQ(run->damage.last_damage_tick, run->tick);
  EXPECT_FALSE(strips()) << "firing";
  // A hit dealt to a hunter.
  run->tick++;
  KsEnemy h{};
  h.hit_points = 400.0f;
  hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), &h, run->pilot_position, 20.0f, 0.0f);
  ASSERT_EQ(run->damage.last_damage_tick, run->tick);
  EXPECT_FALSE(strips()) << "a hit dealt";
  // A hit taken: the strips show for 15 ticks, and the hull drops.
  run->tick++;
  run->pilot_hit.invulnerable_time = 0.0f;
  const f32 hull = run->hull;
  pilot_take_damage(run_hit_groups(*run), run_hit_reads(*run), 32.0f, vec3{0, 0, 1});
  ASSERT_LT(run->hull, hull);
  EXPECT_TRUE(strips()) << "a hit taken";
  run->tick += 14;
  EXPECT_TRUE(strips());
  run->tick++;
  EXPECT_FALSE(strips());
}

TEST(HudGather, CombatStepsRaiseTheirCues) {
  // The Siege Armor's damage guard: a blocked hit starts its 12 s cooldown.
  {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    run->kit = 1;
    EXPECT_TRUE(has_text(drawn(g.get(), cues), "GUARD READY"));
    pilot_take_damage(run_hit_groups(*run), run_hit_reads(*run), 80.0f, vec3{0, 0, 1});
    ASSERT_FLOAT_EQ(run->damage.armor_block_cooldown, 12.0f);
    const auto cmds = drawn(g.get(), cues);
    EXPECT_TRUE(has_text(cmds, "GUARD")) << texts(cmds);
    EXPECT_FALSE(has_text(cmds, "GUARD READY"));
  }
  // The Sunbreak cooldown bar fills over the interval that the Cycle booster shortens.
  {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    run->modes.sunbreak_equipped = 1;
    run->shared.sunbreak_selected = 1;
    run->module_levels[MODULE_FIRE_RATE] = 2;
    run->controls = KsControls{};
    run->controls.fire_held = 1;
    {
      const WeaponMoves stepped = overdrive_step(weapons_step_groups(*run), weapons_step_reads(*run));
      pilot_apply_weapon_moves(run->loco, run->motion, stepped);
      controls_presses_apply(run->controls, stepped.presses);
    }
    const f32 interval = 0.86f / 1.15f;
    ASSERT_NEAR(run->weapons.sunbreak_cooldown, interval, 1e-5f);
    run->controls.fire_held = 0;
    for (u32 i = 0; i < 20; i++) {
      const WeaponMoves stepped = overdrive_step(weapons_step_groups(*run), weapons_step_reads(*run));
      pilot_apply_weapon_moves(run->loco, run->motion, stepped);
      controls_presses_apply(run->controls, stepped.presses);
    }
    const f32 fill = 68.0f * (20.0f / 60.0f) / interval;
    const auto cmds = drawn(g.get(), cues);
    bool found = false;
    for (const Cmd& c : cmds)
      if (c.type == TRELLIS_RENDER_RECTANGLE && fabsf(c.h - 5.0f) < 0.01f && same_colour(c.colour, kHudAmber) && fabsf(c.w - fill) < 0.3f) found = true;
    EXPECT_TRUE(found) << "a bar of " << fill << " of 68";
  }
  // A cache pickup: ARGOS restores hull and boost; arriving at speed also syncs the rack.
  for (u32 fast : {0u, 1u}) {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    run->tick = 600;
    run->kills = 8;
    recovery_cache_deploy(&run->campaign.cache, cache_reads(*run), run->hull, run->pilot_position + vec3{2, 0, 0});
    ASSERT_NE(run->campaign.cache.cache_tick, 0u);
    run->tick += 30;
    run->hull = run->max_hull - 50.0f;
    run->boost = 0.0f;
    run->motion.skating = fast;
    run->support.missile_reload = 120;
    run->support.missile_reload -= recovery_cache_pickup(&run->campaign.cache, cache_reads(*run), &run->hull, &run->boost,
                                                         run->support.missile_reload, &g->city);
    ASSERT_EQ(run->campaign.cache.pickup_tick, run->tick);
    const auto cmds = drawn(g.get(), cues);
    const std::string want = std::string(fast ? "RACK SYNC" : "ARGOS") + "   +50 HP   +" + std::to_string(run->campaign.cache.gave_boost) + " BOOST";
    EXPECT_TRUE(has_text(cmds, want.c_str())) << texts(cmds);
    run->tick += 74;
    EXPECT_FALSE(has_text(drawn(g.get(), cues), want.c_str()));
  }
  // A salvo with nothing to lock on is refused: NO LOCK for 48 ticks.
  {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    EncounterList list;
    list.count = 0;
    run->controls = KsControls{};
    run->controls.salvo_pressed = 1;
    controls_presses_apply(run->controls, support_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->controls, support_reads(*run), pilot_pose_reads(*run), &list, &g->city, 0, -1));
    ASSERT_EQ(run->support.salvo_refused_until, run->tick + 48);
    EXPECT_TRUE(has_text(drawn(g.get(), gauges), "NO LOCK"));
    run->tick += 48;
    EXPECT_FALSE(has_text(drawn(g.get(), gauges), "NO LOCK"));
  }
  // A venom bolt flying at the pilot's front: the parry prompt counts down to PARRY NOW.
  {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    step(g.get());  // the pilot's heading
    run->tick = 600;
    const vec3 P = run->pilot_position, F = run->motion.pilot_forward;
    ASSERT_GT(length(F), 0.5f);
    BileShot b{};
    b.from = b.start = P + F * 20.0f + vec3{0, 5, 0};
    b.target = P + F * 2.0f;
    b.start_tick = run->tick - 1;
    b.flight_ticks = 41;
    run->bile.bile_shots[0] = b;
    run->bile.glob_count = 1;
    EncounterList list;
    list.count = 0;
    const auto at = [&](u32 left) {
      run->tick = b.start_tick + b.flight_ticks - left;
      run->bile.bile_shots[0] = b;
      run->bile.glob_count = 1;
      bile_projectiles_step(weapon_hit_groups(*run), weapon_hit_reads(*run), run->bile, run->blade_specials, run->sword, run->kick_slash, &list, &g->city);
      return drawn(g.get(), cues);
    };
    auto cmds = at(36);  // 0.6 s to impact
    EXPECT_FLOAT_EQ(run->bile.glob_warning, 0.6f);
    EXPECT_TRUE(has_text_ending(cmds, "/   VENOM")) << texts(cmds);
    cmds = at(24);  // 0.4 s
    EXPECT_TRUE(has_text_ending(cmds, "/   PARRY NOW")) << texts(cmds);
  }
}

// Armour breaks: a champion's front armour breaking reads CARAPACE BROKEN, a guard's call broken
// HATCH INTERRUPTED, each for the 1.2 s of the break flash.
TEST(HudGather, ArmourBreaksShowTheChamberPanel) {
  struct Case {
    u32 kind;
    f32 damage;
    const char* title;
  } cases[] = {{HUNTER_CHAMPION, 200.0f, "CARAPACE BROKEN"}, {HUNTER_GUARD, 80.0f, "HATCH INTERRUPTED"}};
  for (const Case& k : cases) {
    GamePtr g = setup_game({"--ks-deploy"});
    KsRun* run = &g->run;
    auto panel = [](HudContext* c, const HudView* v) { chamber_panel(c, v, false); };
    EXPECT_TRUE(drawn(g.get(), panel).empty());
    KsEnemy h{};
    h.kind = k.kind;
    h.hit_points = 5000.0f;
    h.position = vec3{0, 0, 0};
    h.yaw = 0.0f;  // facing +z, toward the source
    h.call_time = 3.0f;
    hunter_take_damage(run_hit_groups(*run), run_hit_reads(*run), &h, vec3{0, 0, 10}, k.damage, 0.0f);
    ASSERT_FLOAT_EQ(run->break_event.break_flash, 1.2f) << k.title;
    const auto cmds = drawn(g.get(), panel);
    EXPECT_TRUE(has_text(cmds, k.title)) << texts(cmds);
    EXPECT_TRUE(has_text(cmds, "EXPOSED   /   BONUS DAMAGE")) << texts(cmds);
  }
}

}  // namespace gather_test

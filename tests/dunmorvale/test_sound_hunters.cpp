// The hunters' sounds through the director: wings, pack calls and their recent gain, claw rakes
// at the edge of hearing, talon strikes too quiet to voice, and ruptures spread around their side;
// the fight's strikes and fliers raise the words these voices follow.
#include <cstring>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "sound_module_fixture.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/hunters/hunters.h"
#include "dunmorvale/game/ks_run.h"

namespace {

// Drives the sound director's hunter voices in two ways. Some tests run a separate Fight, copy its
// run into the game with take() and let the gather step turn the raised flags into input words;
// others write those words, footfalls, claw strikes or wrecks straight into the director or run.
// Either way frame() then consumes the input and plays() tells what was requested, so names,
// volumes, pans and pitches can be compared with the formulas. Inputs are spent by the frame that
// reads them, and each new sound has to be raised again.
struct Hunters : SoundModules {
  // The frame sets wreck_count back to 0, so later calls reuse earlier slots; clearing the slot
  // first keeps old fields out of the new wreck.
  void wreck(vec3 p, i32 kill_type) {
    WreckSnapshot& w = run->wrecks[run->wreck_count++];
    w = WreckSnapshot{};
    w.position = p;
    w.kill_type = kill_type;
  }
  // The fight's run after its ticks becomes the game's; the frame step gathers its cue words.
  void take(const Fight& f) {
    // This replaces the whole run, so anything a test wants to change in it has to be set after
    // take().
    std::memcpy(run, f.run.get(), sizeof(KsRun));
    // Set after the copy, which would overwrite it. With +x as the pilot's right, a source at
    // positive x pans to the right.
    run->motion.pilot_right = vec3{1.0f, 0.0f, 0.0f};
    later(1.0f);
    gather();
  }
  // Keeps the plays whose name starts with the prefix. plays() hands its list over once, so sounds
  // with other names are lost to later checks of the same frame.
  std::vector<Play> named(const char* prefix) {
    std::vector<Play> out;
    for (Play& p : plays())
      if (p.name.rfind(prefix, 0) == 0) out.push_back(p);
    return out;
  }
};

TEST_F(Hunters, AStalkersStrikeSetUpIsHeardAsItsPackCallFromWhereItStands) {
  Fight f;
  KsEnemy& h = f.spawn(0, 1, vec3{10.0f, 0.0f, 0.0f});
  hunter_strike_setup(&f.run->strikes, f.run->tick, &h);
  take(f);
  EXPECT_EQ(run->strikes.strike_flags, 0u) << "the frame took the word";
  // 5 is 1 | 4: bit 1 asks for the pack call and bit 4 marks it as a stalker's.
  EXPECT_EQ(d->inputs.hunter_word, 5u);
  frame();
  std::vector<Play> calls = named("hunters/call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "hunters/call" + std::to_string(f.run->strikes.strike_side));
  // The stalker stands 10 m away, so the volume is 0.52 / 1.4, about 0.371.
  EXPECT_NEAR(calls[0].volume, 0.52f / (1.0f + 0.004f * 100.0f), 1e-6f);
  EXPECT_NEAR(calls[0].pan, 0.84f, 1e-6f);
  EXPECT_EQ(d->inputs.hunter_word, 0u);
  // Nothing raised on the next frame: nothing heard.
  gather();
  frame();
  EXPECT_TRUE(named("hunters/call").empty());
}

TEST_F(Hunters, AStrikeLandingIsHeardAsAJawSnapAtTheStrikersAim) {
  for (u32 kind : {0u, 1u}) {
    Fight f;
    f.strike_lands(kind, vec3{0.0f, 0.0f, 40.0f});
    take(f);
    const vec3 a = f.run->encounter.strike_warn_point;
    // Far from the listener the falloff matters: at 40 m it divides 0.49 by 7.4, so a snap played
    // without distance would fail the check below.
    ASSERT_GT(length(a), 30.0f) << kind;
    frame();
    std::vector<Play> snaps = named("hunters/snap");
    ASSERT_EQ(snaps.size(), 1u) << kind;
    EXPECT_NEAR(snaps[0].volume, 0.49f / (1.0f + 0.004f * dot(a, a)), 1e-6f) << kind;
    EXPECT_NEAR(snaps[0].pitch, kind == HUNTER_STALKER ? 0.76f : 1.0f, 1e-6f) << "a stalker's snap is low";
  }
}

TEST_F(Hunters, AShriekersDiveShrieksAndALoneWingFlapFlutters) {
  // Full gain up to 8 m from the raised listener at y = 5, then a smooth fall to 0.33 of it at 53
  // m.
  const auto wing_gain = [](vec3 p, f32 gain) {
    const f32 o = length(p - vec3{0.0f, 5.0f, 0.0f});
    return (1.0f - 0.67f * smoothstep01((o - 8.0f) / 45.0f)) * gain;
  };
  Fight f;
  f.run->camera.camera_eye = vec3{0.0f, 6.0f, -12.0f};
  KsEnemy& diver = f.spawn(0, 3, vec3{0.0f, 12.0f, 25.0f});
  // The dive has to begin here, since the cue raised on the next line depends on it.
  ASSERT_EQ(flier_try_dive(&diver, run_dive_reads(*f.run), f.city.get()), 1u);
  hunter_threat_cues(&f.run->strikes, f.run->pilot_position, f.run->tick, &diver);
  take(f);
  EXPECT_EQ(run->strikes.flier_cue_flags, 0u);
  frame();
  std::vector<Play> all = named("hunters/");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "hunters/shriek");
  EXPECT_NEAR(all[0].volume, wing_gain(f.run->strikes.dive_begin_point, 0.49f), 1e-6f);

  Fight g;
  g.run->tick = 130;
  KsEnemy& hover = g.spawn(1, 3, vec3{-20.0f, 12.0f, 10.0f});
  hover.stride_phase = 0.2f;
  hunter_threat_cues(&g.run->strikes, g.run->pilot_position, g.run->tick, &hover);
  take(g);
  frame();
  all = named("hunters/");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "hunters/flutter");
  EXPECT_NEAR(all[0].volume, wing_gain(g.run->strikes.flap_point, 0.16f), 1e-6f);
  // At tick 130 the sine is close to -1, so the pitch comes to about 0.92.
  EXPECT_NEAR(all[0].pitch, 1.0f + 0.079f * sinf(0.23f * 130.0f), 1e-6f);
  EXPECT_LT(all[0].pan, 0.0f) << "the flapper is on the left";
}

TEST_F(Hunters, TheWingWordPlaysShriekAndRushButFlutterOnlyAlone) {
  KsSoundInputs* in = &d->inputs;
  in->shriek_position = vec3{0.0f, 5.0f, -8.0f};  // 8 m from the raised listener: full gain
  in->flutter_position = vec3{0.0f, 5.0f, -8.0f};
  struct Case {
    u32 word;
    std::vector<std::string> want;
  };
  // Bit 1 is the shriek, 2 the rush and 4 the flutter. Word 5 asks for shriek and flutter, and the
  // flutter gives way; word 3 plays both of its sounds, shriek first.
  const Case cases[] = {{5, {"hunters/shriek"}}, {4, {"hunters/flutter"}}, {3, {"hunters/shriek", "hunters/rush"}}};
  for (const Case& c : cases) {
    later(1.0f);
    in->wing_word = c.word;
    frame();
    std::vector<Play> all = plays();
    ASSERT_EQ(all.size(), c.want.size()) << c.word;
    for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(all[i].name, c.want[i]);
    if (c.word == 5) {
      EXPECT_NEAR(all[0].volume, 0.49f, 1e-6f);
    }
    EXPECT_EQ(in->wing_word, 0u);
  }
}

TEST_F(Hunters, ASecondPackCallWithin23TicksIsQuieter) {
  KsSoundInputs* in = &d->inputs;
  // At the listener's own place the distance falloff is 1, so the volumes below are the bare
  // gains.
  in->call_position = vec3{0.0f, 0.0f, 0.0f};
  for (u32 stalker : {0u, 1u}) {
    // Forgets the previous kind's calls, so that the first stalker call is not measured against
    // them.
    d->hunters.last_pack_tick = 0;
    // A recent call has 0.78 of the full gain: 0.52 · 0.78 = 0.4056 and 0.44 · 0.78 = 0.3432.
    const f32 first = stalker ? 0.52f : 0.44f, recent = stalker ? 0.4056f : 0.3432f;
    for (u32 k = 0; k < 2; k++) {
      later(0.4f);
      in->hunter_word = 1u | (stalker ? 4u : 0u);
      in->call_index = 2;
      frame();
      std::vector<Play> all = plays();
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].name, "hunters/call2");
      EXPECT_NEAR(all[0].volume, k == 0 ? first : recent, 1e-6f) << "stalker " << stalker << " call " << k;
      run->tick += 20;
    }
    run->tick += 100;
  }
}

TEST_F(Hunters, AMissingCallClipIsReplacedByTheChirr) {
  s->bank.sounds[KS_SOUND_HUNTERS_SNAP] = 0;
  // Bit 2 is the snap and bit 8 makes it a stalker's. The replacement clip keeps the stalker's low
  // pitch of 0.76.
  d->inputs.hunter_word = 2 | 8;
  frame();
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "core_sfx/chirr");
  EXPECT_NEAR(all[0].pitch, 0.76f, 1e-6f);
}

TEST_F(Hunters, AClawAt38_9MetresIsHeardAt39ItIsNot) {
  KsFootfall* rake = &d->nearest_footfall;
  for (f32 g : {38.9f, 39.0f}) {
    // 100 ticks are well past the spacing between claws, so distance alone decides whether this
    // rake is requested.
    run->tick += 100;
    later(1.0f);
    *rake = KsFootfall{};
    rake->position = vec3{g, 0.0f, 0.0f};
    rake->distance = g;
    rake->scale = 1.0f;
    rake->limb = 1;
    const u32 before = s->budget.plays, last = d->hunters.last_claw_tick;
    frame();
    // At 38.9 m the fade leaves almost nothing: the request is made (and the budget culls it).
    EXPECT_EQ(s->budget.plays - before, g < 39.0f ? 1u : 0u) << g;
    // The claw tick moves with the request, even though the budget then culls the voice.
    EXPECT_EQ(d->hunters.last_claw_tick, g < 39.0f ? run->tick : last) << g;
    plays();
    EXPECT_EQ(rake->distance, 0.0f) << "cleared";
  }
  // At 20 m, heard in full: the spacing is (last + limb) mod 3 + 3 + 3 ticks.
  const u32 last = d->hunters.last_claw_tick;
  const u32 need = (last + 1) % 3 + 3 + 3;
  // Offers a rake on every tick up to the due one. Those that come too early are dropped without
  // moving the claw tick; otherwise the wait would start over each time.
  for (u32 wait = 1; wait <= need; wait++) {
    run->tick = last + wait;
    later(0.1f);
    rake->distance = 20.0f;
    rake->position = vec3{0.0f, 0.0f, -20.0f};
    frame();
    std::vector<Play> all = plays();
    ASSERT_EQ(all.size(), wait == need ? 1u : 0u) << wait << " of " << need;
    if (wait < need) continue;
    EXPECT_EQ(all[0].name, "hunters/claw1");
    // The fade starts at 9 m and ends at 39 m, so 20 m is 11/30 of the way and leaves about 0.695.
    const f32 fade = 1.0f - smoothstep01(11.0f / 30.0f);
    EXPECT_NEAR(all[0].volume, fade * (0.251f + 0.041f * sinf(1.39f * (f32)run->tick)), 1e-5f);
    EXPECT_NEAR(all[0].pan, 0.0f, 1e-6f);
  }
}

TEST_F(Hunters, AFaintTalonStrikeNeitherPlaysNorMovesTheClawTick) {
  d->hunters.last_claw_tick = 50;
  d->loudest_claw = KsClawStrike{vec3{0.0f, 0.0f, -40.0f}, 0.01f, 2};
  frame();
  EXPECT_TRUE(plays().empty());
  // The next rake's spacing counts from this tick, so a strike nobody hears must not push it back.
  EXPECT_EQ(d->hunters.last_claw_tick, 50u);
  // The strike is dropped, not kept for a later frame.
  EXPECT_EQ(d->loudest_claw.strength, 0.0f);
  d->loudest_claw = KsClawStrike{vec3{0.0f, 0.0f, -5.0f}, 0.64f, 2};
  frame();
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "hunters/claw2");
  EXPECT_NEAR(all[0].volume, 0.64f * 0.46f, 1e-6f);
  // The pitch is one over the square root of the strength: √0.64 = 0.8 gives 1.25, so weaker
  // strikes sound higher.
  EXPECT_NEAR(all[0].pitch, 1.0f / 0.8f, 1e-5f);
  EXPECT_EQ(d->hunters.last_claw_tick, run->tick);
}

TEST_F(Hunters, RupturesSpreadAroundTheirMeanSide) {
  // Three ruptures without a cannon kill: two voices at -0.42 and +0.42 around the mean side.
  wreck(vec3{10.0f, 0.0f, 0.0f}, 1);
  wreck(vec3{0.0f, 0.0f, -10.0f}, 1);
  wreck(vec3{0.0f, 0.0f, -20.0f}, 1);
  frame();
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 2u);
  // Only the first wreck lies to the side, at 0.83; the other two are straight ahead, so the mean
  // is about 0.277. The voices land at about -0.287 and 0.553.
  const f32 e = 0.83f * (1.0f / 3.0f);
  EXPECT_EQ(all[0].name, "hunters/rupture0");
  EXPECT_EQ(all[1].name, "hunters/rupture1");
  EXPECT_NEAR(all[0].pan, -0.42f + 0.48f * e, 1e-5f);
  EXPECT_NEAR(all[1].pan, 0.42f + 0.48f * e, 1e-5f);
  // The nearest wreck, at 10 m, sets the volume for the group: 0.66 / 1.13, about 0.584. The
  // second voice gets 0.74 of that.
  const f32 v = 0.66f / (1.0f + 0.013f * 10.0f);
  EXPECT_NEAR(all[0].volume, v, 1e-5f);
  EXPECT_NEAR(all[1].volume, 0.74f * v, 1e-5f);
  EXPECT_EQ(run->wreck_count, 0u);

  // A single crushed one, 3 ticks later: compression, then one rupture at its own side.
  run->tick += 3;
  later(0.1f);
  wreck(vec3{-4.0f, 0.0f, -3.0f}, 4);
  frame();
  all = plays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "hunters/compression");
  // The wreck is 5 m away with x = -4, a side of -0.8. The rupture pans to -0.664 and the
  // compression only to about -0.159.
  EXPECT_NEAR(all[0].pan, 0.24f * 0.83f * -0.8f, 1e-5f);
  // The clip number carries on from the frame before: 0 and 1 there, 2 here, and back to 0 in the
  // next group.
  EXPECT_EQ(all[1].name, "hunters/rupture2");
  EXPECT_NEAR(all[1].pan, 0.83f * -0.8f, 1e-5f);

  // A blade kill with its severing marker, beside a cannon kill: sever, and one quieter rupture.
  run->tick += 30;
  later(0.5f);
  wreck(vec3{0.0f, 0.0f, -5.0f}, 2);
  wreck(vec3{0.0f, 0.0f, -6.0f}, 1);
  d->inputs.wreck_severed = 1;
  // A shot logged on this tick at the blade wreck's own position, beside the severed mark set
  // above.
  ShotLogEntry& e2 = run->shots.shot_log[run->shots.shot_log_count++];
  e2 = ShotLogEntry{};
  e2.code = 1 | 8;
  e2.point = vec3{0.0f, 0.0f, -5.0f};
  e2.tick = run->tick;
  e2.serial = ++run->shots.shot_serial;
  frame();
  std::vector<std::string> names = played_names();
  EXPECT_EQ(names, (std::vector<std::string>{"pursuit_sfx/crush", "hunters/sever", "hunters/rupture0"}));
}

}  // namespace

// The guns' and hits' sounds through the director: shots follow the bullets step's streak, one
// voice per shot; contacts choose their loudest record and keep the kill chain; chitin hits are
// spaced; the fire bit's report stays silent behind a cannon shot.
#include <gtest/gtest.h>

#include "dunmorvale/weapons/bullets.h"
#include "sound_module_fixture.h"
#include "dunmorvale/sound/sound_director.h"

namespace {

struct Guns : SoundModules {
  void SetUp() override {
    SoundModules::SetUp();
    game->scene_view.camera.rot[3] = 1.0f;  // looking down -z, right is +x
  }
  void frame() { director(1.0f / 60.0f); }
  // A shot of the bullets step whose aim line is blocked: the streak advances and the shot is
  // logged as a scenery contact at the point below.
  void shoot() {
    run->encounter.strike_end_point = vec3{0.0f, 0.0f, -10.0f};
    const GunFireReads in{.tick = run->tick, .kit = run->kit, .pilot_position = run->pilot_position};
    gun_bullet_fire(run->shots, run->weapons, &run->encounter.strike_end_point, in, nullptr, nullptr, -1, 1);
  }
  void contact(vec3 p, u32 code) {
    ShotLogEntry& e = run->shots.shot_log[run->shots.shot_log_count++];
    e = ShotLogEntry{};
    e.point = p;
    e.code = code;
    e.tick = run->tick;
    e.serial = ++run->shots.shot_serial;
    e.tag = run->weapons.hit_streak;
  }
  static std::vector<Play> named(const std::vector<Play>& all, const std::string& prefix) {
    std::vector<Play> out;
    for (auto& p : all)
      if (p.name.rfind(prefix, 0) == 0) out.push_back(p);
    return out;
  }
};

TEST_F(Guns, FourShotsTenTicksApartFollowTheStreakAndItsPunch) {
  struct Want {
    const char* report;
    f32 volume, pitch;
    u32 cue;  // the punch cue
  };
  // The streak's first shot is heavy (38 damage) and so is the punch; the fifth starts the next
  // four.
  const Want want[5] = {{"vanguard/report0", 0.56f * 0.9f, 0.9f, 1},
                        {"vanguard/report1", 0.49f * 0.81f, 1.03f, 0},
                        {"vanguard/report0", 0.56f * 0.68f, 1.03f, 0},
                        {"vanguard/report1", 0.49f * 0.68f, 1.03f, 0},
                        {"vanguard/report0", 0.56f * 0.9f, 0.9f, 1}};
  for (u32 k = 0; k < 5; k++) {
    shoot();
    ASSERT_EQ(run->shots.streak_index, k);
    frame();
    std::vector<Play> all = plays();
    std::vector<Play> reports = named(all, "vanguard/report");
    ASSERT_EQ(reports.size(), 1u) << "shot " << k;
    EXPECT_EQ(reports[0].name, want[k].report) << k;
    EXPECT_NEAR(reports[0].volume, want[k].volume, 1e-5f) << k;
    EXPECT_NEAR(reports[0].pitch, want[k].pitch, 0.035f + 1e-5f) << k;
    EXPECT_NEAR(reports[0].pan, (k & 1) ? 0.08f : -0.08f, 1e-6f);
    std::vector<Play> shot_cues = named(all, "cue:shot");
    ASSERT_EQ(shot_cues.size(), want[k].cue) << k;
    if (want[k].cue) {
      EXPECT_NEAR(shot_cues[0].pitch, 1.08f, 1.08f * 0.04f + 1e-5f);
      EXPECT_GE(shot_cues[0].volume, 0.39f * 0.63f - 1e-5f);
      EXPECT_LE(shot_cues[0].volume, 0.39f * 0.87f + 1e-5f);
    }
    // The blocked shot's scenery contact: the debris cue, nothing louder.
    EXPECT_EQ(named(all, "cue:debris").size(), 1u) << k;
    EXPECT_TRUE(named(all, "hunters/").empty());
    run->tick += 10;
    later(10.0f / 60.0f);
  }
}

TEST_F(Guns, AShotSoundsWhenFiredNotWhenItsImpactsAreLogged) {
  // Two impacts of one piercing bullet, logged a tick apart: no shot voice for either.
  contact(vec3{0.0f, 0.0f, -10.0f}, KS_SHOT_HUNTER | KS_SHOT_HEAVY);
  frame();
  EXPECT_TRUE(named(plays(), "vanguard/report").empty());
  run->tick++;
  later(0.05f);
  contact(vec3{0.0f, 0.0f, -14.0f}, KS_SHOT_HUNTER | KS_SHOT_HEAVY);
  frame();
  EXPECT_TRUE(named(plays(), "vanguard/report").empty());
  // A shot still in flight is heard at once; a frame without a new shot is silent.
  run->weapons.hit_streak++;
  frame();
  EXPECT_EQ(named(plays(), "vanguard/report").size(), 1u);
  frame();
  EXPECT_TRUE(plays().empty());
  // A new run's lower count is voiced from 0 again.
  run->weapons.hit_streak = 1;
  run->shots.shot_serial = 0;
  run->shots.shot_log_count = 0;
  frame();
  EXPECT_EQ(named(plays(), "vanguard/report").size(), 1u);
  EXPECT_EQ(d->cannon_shots_seen, 1u);
}

TEST_F(Guns, TheLoudestContactIsVoicedAndKillsKeepTheChain) {
  // Armoured and a kill in one frame: the armoured one is chosen, the kill still counts.
  const vec3 p{10.0f, 0.0f, -20.0f};  // 22.4 m from the eye: no distance fade
  contact(p, KS_SHOT_BOSS_NODE);
  contact(vec3{-5.0f, 0.0f, -8.0f}, KS_SHOT_HUNTER | KS_SHOT_KILL);
  frame();
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "core_sfx/shear");
  EXPECT_NEAR(all[0].volume, 0.59f, 1e-5f);
  EXPECT_NEAR(all[0].pitch, 0.82f, 1e-6f);
  EXPECT_NEAR(all[0].pan, 1.55f * 10.0f / sqrtf(500.0f), 1e-5f);
  EXPECT_EQ(all[1].name, "cue:hit");
  EXPECT_EQ(d->cannon.kill_chain, 1u);

  struct Step {
    u32 ticks_later, kills;
    u32 chain;
    bool chitin_cue;
  };
  const Step steps[] = {
      {20, 1, 2, true},   // within 25 ticks: the chain grows, and above 1 the chitin cue joins
      {26, 1, 1, false},  // 26 ticks later: the chain starts over
      {5, 5, 4, true},    // five kills at once: never above 4
  };
  for (const Step& st : steps) {
    run->tick += st.ticks_later;
    later(st.ticks_later / 60.0f);
    for (u32 k = 0; k < st.kills; k++) contact(vec3{0.0f, 0.0f, -10.0f}, KS_SHOT_HUNTER | KS_SHOT_KILL);
    frame();
    all = plays();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].name, "pursuit_sfx/crush");
    EXPECT_NEAR(all[0].pitch, 0.88f + 0.07f * st.chain, 1e-5f);
    EXPECT_EQ(d->cannon.kill_chain, st.chain);
    EXPECT_EQ(named(all, "cue:chitin").size(), st.chitin_cue ? 1u : 0u) << st.ticks_later;
  }

  // A guard plate and then plain contacts far away: guard tick at 1.21; snaps alternate, faded.
  run->tick += 60;
  later(1.0f);
  contact(vec3{0.0f, 0.0f, -10.0f}, KS_SHOT_ARMOUR);
  frame();
  all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "hunters/guard_tick");
  EXPECT_NEAR(all[0].pitch, 1.21f, 1e-6f);
  for (u32 k = 0; k < 2; k++) {
    run->tick += 4;
    later(0.1f);
    contact(vec3{0.0f, 0.0f, -115.0f}, KS_SHOT_HUNTER);
    frame();
    all = plays();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, k == 0 ? "hunters/snap2" : "hunters/snap0") << "the take counter runs on";
    EXPECT_NEAR(all[0].volume, 0.39f * 0.64f, 1e-5f) << "115 m: the full fade";
    EXPECT_GE(all[0].pitch, 0.995f);
    EXPECT_LT(all[0].pitch, 1.085f);
  }
}

TEST_F(Guns, ChitinHitsAreSpacedUnlessHeavy) {
  auto hit = [&](u32 layer, f32 strength, vec3 p) {
    KsFrameHits* h = &d->frame_hits;
    h->count = 1;
    h->hits[0] = EnemyHit{};
    h->hits[0].position = p;
    h->hits[0].strength = strength;
    h->hits[0].tick = run->tick;
    h->hits[0].kind = layer;
  };
  struct Step {
    u32 ticks_later, layer;
    const char* want;  // null: nothing
  };
  const Step steps[] = {
      {0, 0, "hunters/snap0"}, {2, 0, nullptr}, {1, 0, "hunters/snap1"}, {1, 2, "hunters/snap2"}, {2, 1, nullptr}, {3, 1, "hunters/guard_tick"},
  };
  for (const Step& st : steps) {
    run->tick += st.ticks_later;
    later(0.05f);
    hit(st.layer, 0.5f, vec3{0.0f, 0.0f, -10.0f});
    frame();
    std::vector<Play> all = plays();
    if (!st.want) {
      EXPECT_TRUE(all.empty()) << st.ticks_later << " ticks, layer " << st.layer;
      continue;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, st.want);
    const f32 base = 0.77f + 0.4f * 0.5f;
    EXPECT_NEAR(all[0].volume, (st.layer == 1 ? 0.24f : 0.3f) * base, 1e-5f);
    EXPECT_NEAR(all[0].pitch, 1.0f + 0.055f * sinf(1.47f * (f32)run->tick) - 0.1f * 0.05f, 1e-5f);
  }
  // Hard chitin lowers the base; of two hits the nearer strong one is chosen.
  run->tick += 10;
  d->frame_hits.count = 2;
  d->frame_hits.hits[0].position = vec3{0.0f, 0.0f, -200.0f};
  d->frame_hits.hits[1] = d->frame_hits.hits[0];
  d->frame_hits.hits[1].position = vec3{-1.0f, 0.0f, -4.0f};
  d->frame_hits.hits[0].kind = d->frame_hits.hits[1].kind = HIT_BLEED;
  run->run_events = KS_EVENT_KILL;
  frame();
  std::vector<Play> all = plays();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(all[0].volume, 0.3f * (0.4851f + 0.252f * 0.5f), 1e-5f);
  EXPECT_NEAR(all[0].pan, -1.68f / sqrtf(17.0f), 1e-5f);
}

TEST_F(Guns, AKillContactSilencesTheChitinModuleUnlessTheBladeSwung) {
  for (u32 swing : {0u, 1u}) {
    run->tick += 10;
    later(0.2f);
    d->frame_hits.count = 1;
    d->frame_hits.hits[0] = EnemyHit{};
    d->frame_hits.hits[0].position = vec3{0.0f, 0.0f, -6.0f};
    d->frame_hits.hits[0].strength = 0.6f;
    contact(vec3{0.0f, 0.0f, -6.0f}, KS_SHOT_HUNTER | KS_SHOT_KILL);
    run->run_events = swing ? KS_EVENT_SWING : 0u;
    frame();
    EXPECT_EQ(named(plays(), "hunters/snap").size(), swing ? 1u : 0u) << "swing " << swing;
  }
}

TEST_F(Guns, TheFireBitVoicesEachWeapon) {
  struct Case {
    u32 kit, sunbreak, beams, shot_voiced;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {"cue:shot", "vanguard/report0"}},
      {0, 0, 0, 1, {"vanguard/report0", "cue:shot"}},  // the cannon shot alone, no second report
      {2, 0, 0, 0, {"core_sfx/piston", "cue:shot"}},
      {3, 0, 0, 0, {"core_sfx/arc"}},
      {0, 1, 3, 0, {"hunters/sunbreak0"}},
      {1, 1, 4, 0, {"hunters/sunbreak1"}},
  };
  for (const Case& c : cases) {
    later(1.0f);
    run->kit = c.kit;
    run->shared.sunbreak_selected = c.sunbreak;
    run->weapons.sunbreak_shots = c.beams;
    if (c.shot_voiced) run->weapons.hit_streak++;
    run->run_events = KS_EVENT_FIRE;
    d->cannon.report_counter = 0;
    frame();
    EXPECT_EQ(played_names(), c.want) << "kit " << c.kit << " sunbreak " << c.sunbreak;
  }
}

}  // namespace

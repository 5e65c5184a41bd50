// The Regent duel's sounds and sparks: which event of a frame is heard, the double play of a
// blocked power attack, the held wind-up voice, the hit cue hold, pan, the warden's colour, the
// clash point of two swords and the particle bursts; then the duel points beside them: the
// Stillwater prompt's gate, a rig of unknown variant, and where a blade on the Regent is felt.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "fight_reads_fixture.h"
#include "dunmorvale/game/weapons_reads.h"
#include "dunmorvale/game/fight_draw_reads.h"
#include "dunmorvale/game/boss_reads.h"
#include "dunmorvale/game/boss_run_reads.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/scene/ks_scene.h"
#include "dunmorvale/weapons/blade.h"
#include "dunmorvale/scene/model_table.h"
#include "dunmorvale/bosses/regent.h"
#include "dunmorvale/scene/regent_fx.h"
#include "dunmorvale/scene/tell_lights.h"
#include "scene_fixture.h"
#include "sound_fixture.h"
#include "support/qn_test_support.h"
#include "test_hunter_fixture.h"
#include "dunmorvale/bosses/boss.h"
#include "dunmorvale/combat/combat.h"
#include "dunmorvale/poses/poses.h"
#include "dunmorvale/weapons/weapons.h"
#include "dunmorvale/game/pose_reads.h"
#include "dunmorvale/game/owners6_reads.h"
#include "dunmorvale/game/ks_run.h"

namespace {

constexpr u64 kEvent = 11, kStrike = 12, kSide = 13, kParrySide = 14, kImpact = 15, kNova = 16;

struct FxBurst {
  u64 emitter;
  ParticleBurstDesc d;
};

constexpr u32 kClips[] = {KS_SOUND_CORE_IGNITION, KS_SOUND_CORE_MATRIARCH, KS_SOUND_HIVE_DRAW,
                          KS_SOUND_CORE_STATIC,   KS_SOUND_CORE_THUNDER,   KS_SOUND_CHASSIS_DRAW,
                          KS_SOUND_CORE_SHEAR,    KS_SOUND_CHASSIS_IAI,    KS_SOUND_CORE_UNWIND,
                          KS_SOUND_VANGUARD_REVERSE, KS_SOUND_CORE_CUT};

struct FxDuel : ::testing::Test, SoundRig {
  KsGame* g = nullptr;
  KsRun* run = nullptr;
  std::vector<FxBurst> bursts;

  static void record(void* self, u64 emitter, const ParticleBurstDesc* d) {
    ((FxDuel*)self)->bursts.push_back(FxBurst{emitter, *d});
  }

  void SetUp() override {
    start();
    g = game.get();
    run = &g->run;
    for (u32 clip : kClips) s->bank.sounds[clip] = pcm(44100);
    run->boss_kind = BOSS_REGENT;
    run->tick = 1000;
    run->sword.sword_drawn = 1;
    g->scene_view.camera.rot[3] = 1.0f;  // looking down +z, right is +x
    g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
    g->hunter_count = 32;
    g->scene_slot_count = 1365 + 32;
    g->step_alpha = 1.0f;
    g->effects.particles = this;
    g->effects.api.burst = record;
    g->effects.event_emitter = kEvent;
    g->effects.strike_emitter = kStrike;
    g->effects.side_emitter = kSide;
    g->effects.parry_side_emitter = kParrySide;
    g->effects.impact_emitter = kImpact;
    g->effects.nova_emitter = kNova;
    // The pilot's sword: grip at (0, 5, 10), blade along +z out to 8 m.
    set_transform(&g->pilot_sword_transform, vec3{0, 5, 10}, quat{0, 0, 0, 1}, vec3{8, 1, 1});
  }
  void TearDown() override { stop(); }

  static void set_transform(SlotInterpState* st, vec3 pos, quat rot, vec3 scale) {
    st->cur = SlotTransform{pos, rot, scale};
    st->prev = st->cur;
  }
  // A live fighter sword in a scene slot: upright from (x, 1.3, z) to (x, 10, z).
  void sword_in(u32 slot, f32 x, f32 z, u32 kind = KS_MODEL_REGENT_SWORD) {
    ModelSlot* m = &g->model_slots[slot];
    m->live = 1;
    m->kind = kind;
    set_transform(&m->interp, vec3{x, 0, z}, quat{0, 0, 0, 1}, vec3{1, 1, 0});
  }
  u32 regent_sword_slot() const { return g->scene_slot_count - 593; }
  u32 warden_sword_slot(u32 i) const { return g->hunter_count + 140 + 15 * i; }

  // The voices started since the mixer's sequence was at mark, oldest first.
  std::vector<AudioVoiceRecord> voices_since(u32 mark) {
    std::vector<AudioVoiceRecord> out;
    for (u32 i = 0; i < mixer->voices.count; i++)
      if (mixer->voices.dense[i].sequence >= mark) out.push_back(mixer->voices.dense[i]);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return out;
  }
  AudioSource clip(u32 slot) const { return s->bank.sounds[slot]; }
  // One frame of the duel's effects; the audio clock moves on so that repeats are never merged.
  std::vector<AudioVoiceRecord> frame(u32 events) {
    s->clock += 1.0f;
    const u32 mark = mixer->sequence;
    run->duel.duel_events = events;
    duel_fx_frame(g, SceneView(g));
    return voices_since(mark);
  }
  void attacking(u32 kind, u32 phase, f32 left = 1.0f, f32 length = 1.0f) {
    run->duel.attacker_rig.attack_kind = (u16)kind;
    run->duel.attacker_rig.attack_phase = phase;
    run->duel.attacker_rig.phase_left = left;
    run->duel.attacker_rig.phase_length = length;
  }
  const TrackedVoice* tracked(AudioVoice v) const {
    for (u32 i = 0; i < s->budget.tracked_count; i++)
      if (s->budget.tracked[i].voice == v) return &s->budget.tracked[i];
    return nullptr;
  }
};

TEST_F(FxDuel, TheMostImportantEventOfTheFrameIsHeard) {
  struct Case {
    u32 events, kind, phase;
    u32 clip;  // KS_SOUND_COUNT: nothing heard
    f32 gain, pitch;
  } cases[] = {
      {0xFF, 0, 1, KS_SOUND_VANGUARD_REVERSE, 0.42f, 0.69f},
      {16 | 8 | 4 | 128, 0, 0, KS_SOUND_CORE_SHEAR, 0.58f, 0.65f},
      {8 | 4, 0, 0, KS_SOUND_CHASSIS_IAI, 0.49f, 1.24f},
      {4 | 128 | 32, 0, 0, KS_SOUND_CORE_SHEAR, 0.39f, 1.21f},
      {128 | 32 | 2, 0, 0, KS_SOUND_CORE_CUT, 0.26f, 0.92f},
      {32 | 2 | 1, 0, 1, KS_SOUND_CORE_UNWIND, 0.48f, 1.46f},
      {2 | 1, 0, 1, KS_SOUND_CHASSIS_DRAW, 0.33f, 0.86f},
      {2, 5, 2, KS_SOUND_CORE_STATIC, 0.47f, 1.19f},
      {2, 6, 2, KS_SOUND_CORE_THUNDER, 0.39f, 1.08f},
      {1, 0, 1, KS_SOUND_HIVE_DRAW, 0.17f, 0.64f},
      {1, 5, 1, KS_SOUND_CORE_IGNITION, 0.21f, 0.71f},
      {1, 6, 1, KS_SOUND_CORE_MATRIARCH, 0.21f, 0.58f},
      // An unknown bit alone counts as a wind-up.
      {0x100, 0, 1, KS_SOUND_HIVE_DRAW, 0.17f, 0.64f},
      // No wind-up sound outside the wind-up, for the finisher, or off the fight screen.
      {1, 0, 2, KS_SOUND_COUNT, 0, 0},
      {1, 4, 1, KS_SOUND_COUNT, 0, 0},
  };
  for (const Case& c : cases) {
    attacking(c.kind, c.phase);
    audio_voice_stop(mixer, g->duel_fx.windup_voice, 0.0f);
    g->duel_fx.windup_voice = 0;
    const auto v = frame(c.events);
    EXPECT_EQ(run->duel.duel_events, 0u) << c.events;
    if (c.clip == KS_SOUND_COUNT) {
      EXPECT_TRUE(v.empty()) << c.events;
      continue;
    }
    ASSERT_EQ(v.size(), 1u) << c.events;
    EXPECT_EQ(v[0].source, clip(c.clip)) << c.events;
    EXPECT_FLOAT_EQ(v[0].volume, c.gain) << c.events;
    EXPECT_FLOAT_EQ(v[0].pitch, c.pitch) << c.events;
    EXPECT_EQ(v[0].bus, (u32)AUDIO_BUS_SFX) << c.events;
  }
  // Off the fight screen the wind-up is silent too, and outside the duel nothing plays at all.
  attacking(0, 1);
  run->screen = SCREEN_BOSS_DOWN;
  EXPECT_TRUE(frame(1).empty());
  run->screen = SCREEN_LIVE;
  run->boss_kind = BOSS_EMPRESS;
  EXPECT_TRUE(frame(8).empty());
  EXPECT_EQ(run->duel.duel_events, 0u);
}

TEST_F(FxDuel, CueNumberAndTierFollowTheEvent) {
  s->cue_type = 17;
  struct Case {
    u32 events, tier, cue;
  } cases[] = {{4, VOICE_TIER_MID, 6}, {8, VOICE_TIER_HIGH, 8}, {16, VOICE_TIER_HIGH, 25},
               {64, VOICE_TIER_HIGH, 6}, {128, VOICE_TIER_HIGH, 6}, {32, VOICE_TIER_HIGH, 5}};
  for (const Case& c : cases) {
    const auto v = frame(c.events);
    ASSERT_EQ(v.size(), 1u);
    // The voice the mixer holds is the one the budget tracks.
    AudioVoice handle = 0;
    for (u32 i = 0; i < s->budget.tracked_count; i++) {
      AudioVoiceRecord* r = audio_voice_get(mixer, s->budget.tracked[i].voice);
      if (r && r->sequence == v[0].sequence) handle = s->budget.tracked[i].voice;
    }
    const TrackedVoice* t = tracked(handle);
    ASSERT_NE(t, nullptr) << c.events;
    EXPECT_EQ(t->tier, c.tier) << c.events;
    EXPECT_EQ(t->cue_type, c.cue) << c.events;
    EXPECT_EQ(s->cue_type, 17u) << "the game's cue number is restored";
    EXPECT_EQ(s->pending_tier, 0u);
  }
}

TEST_F(FxDuel, ABlockedPowerAttackPlaysItsOwnSoundFirst) {
  struct Case {
    u32 kind, phase, events;
    u32 first_clip;
  } cases[] = {
      {REGENT_LANCE, 2, 2 | 4, KS_SOUND_CORE_STATIC},
      {REGENT_RUPTURE, 2, 2 | 4, KS_SOUND_CORE_THUNDER},
      {REGENT_LANCE, 1, 1 | 4, KS_SOUND_CORE_IGNITION},
      {REGENT_RUPTURE, 1, 1 | 4, KS_SOUND_CORE_MATRIARCH},
  };
  for (const Case& c : cases) {
    attacking(c.kind, c.phase);
    run->duel.attacker_rig.beam_origin = vec3{-60, 5, 10};   // far left: the strike pans hard left
    run->duel.attacker_rig.attack_origin = vec3{60, 5, 10};  // far right
    run->duel.attacker_rig.beam_end = vec3{-30, 5, 40};
    run->stillwater.reaction_point = vec3{0, 5, 14};
    bursts.clear();
    g->duel_fx.windup_voice = 0;
    const auto v = frame(c.events);
    ASSERT_EQ(v.size(), 2u) << c.kind << " " << c.events;
    EXPECT_EQ(v[0].source, clip(c.first_clip));
    EXPECT_FLOAT_EQ(v[0].pan, c.kind == REGENT_LANCE ? -0.73f : 0.73f);
    EXPECT_EQ(v[1].source, clip(KS_SOUND_CORE_SHEAR));
    EXPECT_FLOAT_EQ(v[1].volume, 0.39f);
    EXPECT_NEAR(v[1].pan, 0.0f, 1e-6f);
    if (c.phase == 1) {
      // The power attack's wind-up becomes the held voice.
      AudioVoiceRecord* held = audio_voice_get(mixer, g->duel_fx.windup_voice);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->sequence, v[0].sequence);
    }
    if (c.kind == REGENT_LANCE && c.phase == 2) {
      // The lance's sparks at the beam's end (core and two sides), then the block's at the clash.
      ASSERT_EQ(bursts.size(), 6u);
      EXPECT_EQ(bursts[0].emitter, kEvent);
      EXPECT_FLOAT_EQ(bursts[0].d.position[0], -30.0f);
      EXPECT_FLOAT_EQ(bursts[0].d.position[2], 40.0f);
      EXPECT_FLOAT_EQ(bursts[3].d.position[2], 14.0f);
    }
  }
  // Without a block, a power attack's strike is just the strike.
  attacking(5, 2);
  EXPECT_EQ(frame(2).size(), 1u);
}

TEST_F(FxDuel, TheWindupVoiceRisesTowardTheStrikeAndStopsWhenItEnds) {
  struct Ramp {
    u32 kind;
    f32 left, length;
    f32 pitch, volume;
  } ramps[] = {
      {0, 0.25f, 1.0f, 0.64f + 0.62f * 0.5625f, 0.24f * 0.75f + 0.17f},
      {5, 0.5f, 1.0f, 0.71f + 0.94f * 0.25f, 0.24f * 0.5f + 0.21f},
      {6, 0.0f, 2.0f, 0.58f + 0.39f, 0.24f + 0.21f},
      // A zero-length phase counts as over, never a division by zero.
      {0, 0.0f, 0.0f, 0.64f + 0.62f, 0.24f + 0.17f},
  };
  for (const Ramp& r : ramps) {
    attacking(r.kind, 1);
    g->duel_fx.windup_voice = 0;
    const auto started = frame(1);
    ASSERT_EQ(started.size(), 1u);
    const AudioVoice held = g->duel_fx.windup_voice;
    ASSERT_NE(held, 0u);
    attacking(r.kind, 1, r.left, r.length);
    // A block alone lets it play on (the block itself is heard).
    EXPECT_EQ(frame(4).size(), 1u);
    ASSERT_EQ(g->duel_fx.windup_voice, held);
    const AudioVoiceRecord* v = audio_voice_get(mixer, held);
    EXPECT_NEAR(v->pitch, r.pitch, 1e-6f) << r.kind;
    EXPECT_NEAR(v->volume, r.volume, 1e-6f) << r.kind;
    audio_voice_stop(mixer, held, 0.0f);
    g->duel_fx.windup_voice = 0;
  }

  // Any other event, or the end of the wind-up, stops it with a short fade.
  enum Ender { kParry, kStrikeBegins, kScreen, kDuelOver };
  for (int e = kParry; e <= kDuelOver; e++) {
    run->boss_kind = BOSS_REGENT;
    run->screen = SCREEN_LIVE;
    attacking(0, 1);
    g->duel_fx.windup_voice = 0;
    frame(1);
    const AudioVoice held = g->duel_fx.windup_voice;
    ASSERT_NE(held, 0u);
    u32 events = 0;
    if (e == kParry) events = 8;
    if (e == kStrikeBegins) attacking(0, 2);
    if (e == kScreen) run->screen = SCREEN_BOSS_DOWN;
    if (e == kDuelOver) run->boss_kind = BOSS_BEHEMOTH;
    frame(events);
    EXPECT_EQ(g->duel_fx.windup_voice, 0u) << e;
    const AudioVoiceRecord* v = audio_voice_get(mixer, held);
    ASSERT_NE(v, nullptr) << e;
    EXPECT_EQ(v->state, (u32)AUDIO_VOICE_STOPPING) << e;
    EXPECT_NEAR(v->state_fade.end_time - v->state_fade.start_time, 0.031, 1e-6) << e;
  }

  // A voice the mixer no longer plays is only forgotten.
  run->boss_kind = BOSS_REGENT;
  run->screen = SCREEN_LIVE;
  attacking(0, 1);
  g->duel_fx.windup_voice = 0;
  frame(1);
  const AudioVoice held = g->duel_fx.windup_voice;
  // Paused, as the mixer leaves a voice once its pause fade has run out.
  audio_voice_get(mixer, held)->state = AUDIO_VOICE_PAUSED;
  frame(0);
  EXPECT_EQ(g->duel_fx.windup_voice, 0u);
  EXPECT_EQ(audio_voice_get(mixer, held)->state, (u32)AUDIO_VOICE_PAUSED);
  // Or ended and gone.
  frame(1);
  ASSERT_NE(g->duel_fx.windup_voice, 0u);
  audio_voice_free(mixer, g->duel_fx.windup_voice);
  frame(0);
  EXPECT_EQ(g->duel_fx.windup_voice, 0u);
}

TEST_F(FxDuel, TheHitCueIsHeldBetweenAClashAndItsEcho) {
  struct Case {
    const char* what;
    u32 age, reaction_kind, sword, gun, boss;
    bool held;
  } cases[] = {
      {"block just now", 0, 4, 1, 0, 5, true},
      {"parry four ticks ago", 4, 8, 1, 0, 5, true},
      {"parry five ticks ago", 5, 8, 1, 0, 5, false},
      {"stagger", 1, 16, 1, 0, 5, false},
      {"sword stowed", 1, 8, 0, 0, 5, false},
      {"gun fired", 1, 8, 1, 1, 5, false},
      {"another boss", 1, 8, 1, 0, 4, false},
  };
  for (const Case& c : cases) {
    run->stillwater.reaction_tick = run->tick - c.age;
    run->stillwater.reaction_kind = c.reaction_kind;
    run->sword.sword_drawn = c.sword;
    run->boss_kind = c.boss;
    run->run_events = KS_EVENT_HIT | (c.gun ? KS_EVENT_FIRE : 0u);
    frame(0);
    EXPECT_EQ((run->run_events & KS_EVENT_HIT) == 0, c.held) << c.what;
  }
  // A reaction never recorded holds nothing.
  run->boss_kind = BOSS_REGENT;
  run->sword.sword_drawn = 1;
  run->tick = 3;
  run->stillwater.reaction_tick = 0;
  run->stillwater.reaction_kind = REACTION_PARRY;
  run->run_events = KS_EVENT_HIT;
  frame(0);
  EXPECT_EQ(run->run_events, KS_EVENT_HIT);

  // The clash sounds themselves silence the generic cue; a blade hit on the pilot does not.
  run->tick = 1000;
  for (u32 ev : {4u, 8u, 16u, 64u, 128u, 32u}) {
    run->run_events = KS_EVENT_HIT;
    frame(ev);
    EXPECT_EQ((run->run_events & KS_EVENT_HIT) == 0, ev == 4 || ev == 8 || ev == 16 || ev == 64) << ev;
  }
}

TEST_F(FxDuel, PanFollowsTheCameraRightAxisAndIsClamped) {
  struct Case {
    quat rot;
    vec3 point;
    f32 pan;
  } cases[] = {
      {quat{0, 0, 0, 1}, vec3{50, 0, 10}, 0.73f},
      {quat{0, 0, 0, 1}, vec3{-50, 0, 10}, -0.73f},
      {quat{0, 0, 0, 1}, vec3{0, 3, 30}, 0.0f},
      {quat{0, 0, 0, 1}, vec3{3, 0, 4}, 0.73f},  // 1.55 × 3/5 = 0.93 clamps
      {quat{0, 0, 0, 1}, vec3{1, 0, 9}, 1.55f / std::sqrt(82.0f)},
      // Closer than 1 m the distance counts as 1.
      {quat{0, 0, 0, 1}, vec3{0.2f, 0, 0.1f}, 1.55f * 0.2f},
      // Turned a quarter about y, the right axis is -z.
      {quat{0, std::sin(0.25f * KS_PI), 0, std::cos(0.25f * KS_PI)}, vec3{9, 0, -1}, 1.55f / std::sqrt(82.0f)},
  };
  for (const Case& c : cases) {
    g->scene_view.camera.rot[0] = c.rot.x;
    g->scene_view.camera.rot[1] = c.rot.y;
    g->scene_view.camera.rot[2] = c.rot.z;
    g->scene_view.camera.rot[3] = c.rot.w;
    run->duel.duel_event_point = c.point;
    const auto v = frame(128);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0].pan, c.pan, 1e-5f) << c.point.x << " " << c.point.z;
  }
}

TEST_F(FxDuel, AWardensEventSoundsHigherAndSofterAndFindsAWardenSword) {
  run->duel.duel_event_warden = 1;
  run->stillwater.reaction_point = vec3{0, 8, 14};
  sword_in(warden_sword_slot(3), 0.5f, 14);
  sword_in(regent_sword_slot(), 0.0f, 12);  // not a candidate for a warden's parry
  const auto v = frame(8);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FLOAT_EQ(v[0].volume, 0.49f * 0.87f);
  EXPECT_FLOAT_EQ(v[0].pitch, 1.24f * 1.16f);
  // The sparks are at the middle of the two blades at the warden's sword.
  ASSERT_FALSE(bursts.empty());
  EXPECT_NEAR(bursts[0].d.position[0], 0.25f, 1e-5f);
  EXPECT_NEAR(bursts[0].d.position[1], 5.0f, 1e-5f);
  EXPECT_NEAR(bursts[0].d.position[2], 14.0f, 1e-5f);
  // A warden's wind-up keeps the table's sound.
  attacking(0, 1);
  const auto w = frame(1);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_FLOAT_EQ(w[0].volume, 0.17f);
  EXPECT_FLOAT_EQ(w[0].pitch, 0.64f);
}

TEST_F(FxDuel, ClashPointWhereTheBladesCross) {
  const vec3 p{0, 8, 14};
  struct Case {
    const char* what;
    bool warden;
    f32 sword_x;  // NAN: no sword
    u32 kind;
    bool live;
    vec3 want;
    f32 gap;
  } cases[] = {
      {"close blades meet halfway", false, 0.5f, KS_MODEL_REGENT_SWORD, true, vec3{0.25f, 5, 14}, 0.5f},
      {"apart: the fighter's blade", false, 3.0f, KS_MODEL_REGENT_SWORD, true, vec3{3, 5, 14}, 3.0f},
      {"no sword: the pilot's blade", false, NAN, 0, false, vec3{0, 5, 14}, -1.0f},
      {"a dead slot does not count", false, 0.5f, KS_MODEL_REGENT_SWORD, false, vec3{0, 5, 14}, -1.0f},
      {"another model does not count", false, 0.5f, 189, true, vec3{0, 5, 14}, -1.0f},
      {"a warden's event ignores the Regent", true, 0.5f, KS_MODEL_REGENT_SWORD, true, vec3{0, 5, 14}, -1.0f},
  };
  ASSERT_STREQ(model_table_name(KS_MODEL_REGENT_SWORD), "regent_sword");
  for (const Case& c : cases) {
    g->model_slots[regent_sword_slot()] = ModelSlot{};
    if (!std::isnan(c.sword_x)) {
      sword_in(regent_sword_slot(), c.sword_x, 14, c.kind);
      g->model_slots[regent_sword_slot()].live = c.live;
    }
    run->duel.duel_event_warden = c.warden;
    f32 gap = 99;
    const vec3 q = regent_fx_clash_point(SceneView(g), g->pilot_sword_transform, g->hunter_count, g->run.duel.duel_event_warden, p, &gap);
    EXPECT_NEAR(q.x, c.want.x, 1e-5f) << c.what;
    EXPECT_NEAR(q.y, c.want.y, 1e-5f) << c.what;
    EXPECT_NEAR(q.z, c.want.z, 1e-5f) << c.what;
    EXPECT_NEAR(gap, c.gap, 1e-5f) << c.what;
  }

  // Among the wardens' swords the one nearest the point with the smallest gap wins.
  g->model_slots[regent_sword_slot()] = ModelSlot{};
  run->duel.duel_event_warden = 1;
  sword_in(warden_sword_slot(0), 2.0f, 16);
  sword_in(warden_sword_slot(31), -0.4f, 13);
  f32 gap = 0;
  const vec3 q = regent_fx_clash_point(SceneView(g), g->pilot_sword_transform, g->hunter_count, g->run.duel.duel_event_warden, p, &gap);
  EXPECT_NEAR(gap, 0.4f, 1e-5f);
  EXPECT_NEAR(q.x, -0.2f, 1e-5f);
  EXPECT_NEAR(q.z, 13.0f, 1e-5f);

  // Both blades are read where they are drawn, between the last two ticks, and reading moves
  // neither slot's state.
  for (u32 i : {0u, 31u}) g->model_slots[warden_sword_slot(i)] = ModelSlot{};
  run->duel.duel_event_warden = 0;
  sword_in(regent_sword_slot(), 0.0f, 14);
  g->model_slots[regent_sword_slot()].interp.prev.position.x = 1.0f;
  g->pilot_sword_transform.prev.position.x = -1.0f;
  g->step_alpha = 0.5f;
  const SlotInterpState before = g->model_slots[regent_sword_slot()].interp;
  const vec3 drawn = regent_fx_clash_point(SceneView(g), g->pilot_sword_transform, g->hunter_count, g->run.duel.duel_event_warden, p, &gap);
  EXPECT_NEAR(gap, 1.0f, 1e-5f);
  EXPECT_NEAR(drawn.x, 0.0f, 1e-5f);
  EXPECT_EQ(std::memcmp(&before, &g->model_slots[regent_sword_slot()].interp, sizeof before), 0);
  EXPECT_EQ(g->pilot_sword_transform.prev.position.x, -1.0f);
  g->model_slots[regent_sword_slot()] = ModelSlot{};
  g->pilot_sword_transform.prev = g->pilot_sword_transform.cur;
  g->step_alpha = 1.0f;

  // Beyond the blade's tip the pilot's blade point is its tip; a blade of no length is its root.
  run->duel.duel_event_warden = 0;
  EXPECT_NEAR(regent_fx_clash_point(SceneView(g), g->pilot_sword_transform, g->hunter_count, g->run.duel.duel_event_warden, vec3{0, 5, 40}, &gap).z, 18.0f, 1e-5f);
  set_transform(&g->pilot_sword_transform, vec3{0, 5, 10}, quat{0, 0, 0, 1}, vec3{0.95f, 1, 1});
  EXPECT_NEAR(regent_fx_clash_point(SceneView(g), g->pilot_sword_transform, g->hunter_count, g->run.duel.duel_event_warden, vec3{0, 5, 40}, &gap).z, 10.95f, 1e-5f);

  // The parry's point is moved to the clash and handed back.
  set_transform(&g->pilot_sword_transform, vec3{0, 5, 10}, quat{0, 0, 0, 1}, vec3{8, 1, 1});
  sword_in(regent_sword_slot(), 0.5f, 14);
  vec3 point = p;
  regent_fx_event(regent_fx_out(g), regent_fx_reads(g, SceneView(g)), 8, &point);
  EXPECT_NEAR(point.x, 0.25f, 1e-5f);
  EXPECT_NEAR(point.y, 5.0f, 1e-5f);
  // Other events keep their point.
  point = p;
  regent_fx_event(regent_fx_out(g), regent_fx_reads(g, SceneView(g)), 16, &point);
  EXPECT_EQ(point.y, 8.0f);
}

TEST_F(FxDuel, BurstsOfEachEvent) {
  // Q 20 and a point 10 m ahead: full weight b = 1.
  const vec3 p{0, 0, 10};
  const f32 r = 1.0f;  // camera right is +x
  struct Side {
    u64 emitter;
    u32 count;
    f32 h, spawn0, spawn1;
  };
  struct Case {
    u32 event;
    u32 warden;
    u64 core;
    f32 core_spawn;
    Side plus, minus;
    u32 impact;  // 0 none
    f32 impact_spawn;
  } cases[] = {
      {8, 0, kEvent, 0.77f, {kParrySide, 11, 0.66f, 0.59f, 0.91f}, {kParrySide, 7, 0.66f, 0.59f, 0.91f}, 0, 0},
      {16, 0, kEvent, 0.77f, {kSide, 13, 0.85f, 0.48f, 0.75f}, {kSide, 9, 0.85f, 0.48f, 0.75f}, 5, 0.52f},
      {64, 0, kStrike, 0.89f, {kSide, 18, 0.38f, 0.88f, 0.75f}, {kSide, 12, -0.28f, 0.88f, 0.75f}, 8, 0.52f},
      {32, 0, kEvent, 0.77f, {kParrySide, 7, 0.66f, 0.59f, 0.91f}, {kParrySide, 5, 0.66f, 0.59f, 0.91f}, 0, 0},
      {128, 0, kEvent, 0.77f, {kSide, 7, 0.38f, 0.48f, 0.75f}, {kSide, 5, -0.28f, 0.48f, 0.75f}, 0, 0},
      // A warden's: f = 0.78 b, first side factor × 0.8.
      {8, 1, kEvent, 0.77f * 0.78f, {kParrySide, 8, 0.66f, 0.472f, 0.78f * 0.91f},
       {kParrySide, 6, 0.66f, 0.472f, 0.78f * 0.91f}, 0, 0},
      {16, 1, kEvent, 0.77f * 0.78f, {kSide, 10, 0.85f, 0.384f, 0.78f * 0.75f},
       {kSide, 7, 0.85f, 0.384f, 0.78f * 0.75f}, 5, 0.4056f},
  };
  for (const Case& c : cases) {
    bursts.clear();
    regent_fx_burst(&g->effects, g->controls, g->scene_view.camera, c.event, p, c.warden);
    const u32 want = 3 + (c.impact ? 1 : 0);
    ASSERT_EQ(bursts.size(), want) << c.event;
    EXPECT_EQ(bursts[0].emitter, c.core);
    EXPECT_EQ(bursts[0].d.count, 1u);
    EXPECT_NEAR(bursts[0].d.multipliers[0], 0.0f, 1e-6f);
    EXPECT_NEAR(bursts[0].d.multipliers[1], c.core_spawn, 1e-5f) << c.event;
    EXPECT_EQ(bursts[0].d.rotation[3], 0.0f) << "the core keeps the emitter's orientation";
    const Side* sides[2] = {&c.plus, &c.minus};
    for (u32 i = 0; i < 2; i++) {
      const FxBurst& b = bursts[1 + i];
      const f32 sigma = i == 0 ? 1.0f : -1.0f;
      EXPECT_EQ(b.emitter, sides[i]->emitter) << c.event << " side " << i;
      EXPECT_EQ(b.d.count, sides[i]->count) << c.event << " side " << i;
      EXPECT_NEAR(b.d.multipliers[0], sides[i]->spawn0, 1e-5f) << c.event << " side " << i;
      EXPECT_NEAR(b.d.multipliers[1], sides[i]->spawn1, 1e-5f) << c.event << " side " << i;
      EXPECT_EQ(b.d.delay, 0.0f);
      // The orientation turns the emitter's +z onto the side direction.
      const vec3 dir = normalize_or_zero(vec3{sigma * r, sides[i]->h, 0});
      const vec3 z = qrot_unit(burst_rotation(b.d), vec3{0, 0, 1});
      EXPECT_NEAR(z.x, dir.x, 1e-5f) << c.event << " side " << i;
      EXPECT_NEAR(z.y, dir.y, 1e-5f) << c.event << " side " << i;
      EXPECT_NEAR(z.z, dir.z, 1e-5f) << c.event << " side " << i;
    }
    if (c.impact) {
      EXPECT_EQ(bursts[3].emitter, kImpact);
      EXPECT_EQ(bursts[3].d.count, c.impact);
      EXPECT_FLOAT_EQ(bursts[3].d.multipliers[0], 0.54f);
      EXPECT_NEAR(bursts[3].d.multipliers[1], c.impact_spawn, 1e-5f);
    }
  }
  // A strike is only its core flash; a wind-up makes none.
  bursts.clear();
  regent_fx_burst(&g->effects, g->controls, g->scene_view.camera, 2, p, 0);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].emitter, kStrike);
  EXPECT_NEAR(bursts[0].d.multipliers[1], 0.36f, 1e-6f);
  bursts.clear();
  regent_fx_burst(&g->effects, g->controls, g->scene_view.camera, 1, p, 0);
  EXPECT_TRUE(bursts.empty());
}

TEST_F(FxDuel, TheNovaStrikeRingsItsOrigin) {
  attacking(6, 2);
  run->duel.attacker_rig.attack_origin = vec3{10, 2, 30};
  for (i32 q : {20, 3}) {
    g->controls.settings[KS_SETTING_COMBAT_FLASHES] = q;
    bursts.clear();
    frame(2);
    ASSERT_EQ(bursts.size(), 7u) << q;
    for (u32 i = 0; i < 7; i++) {
      const f32 th = (f32)i * 2.0f * KS_PI / 7.0f;
      const FxBurst& b = bursts[i];
      EXPECT_EQ(b.emitter, kNova);
      EXPECT_EQ(b.d.count, (u32)(q / 4) + 1u);
      EXPECT_NEAR(b.d.position[0], 10.0f + 23.0f * std::sin(th), 1e-4f);
      EXPECT_FLOAT_EQ(b.d.position[1], 2.0f);
      EXPECT_NEAR(b.d.position[2], 30.0f + 23.0f * std::cos(th), 1e-4f);
      EXPECT_FLOAT_EQ(b.d.multipliers[0], 0.47f);
      EXPECT_FLOAT_EQ(b.d.multipliers[1], 0.0375f * (f32)q);
      EXPECT_EQ(b.d.rotation[3], 0.0f);
    }
  }
}

TEST_F(FxDuel, BurstWeightGrowsWithDistanceAndCombatFlashes) {
  struct Case {
    i32 flashes;
    f32 distance;
    u32 warden;
    f32 b;  // 0: no bursts
  } cases[] = {
      {20, 1.4f, 0, 0.0f},  {20, 1.5f, 0, 0.0f}, {20, 4.25f, 0, 0.5f}, {20, 7.0f, 0, 1.0f},
      {20, 40.0f, 0, 1.0f}, {0, 40.0f, 0, 0.0f}, {1, 10.0f, 0, 0.05f},  {1, 4.25f, 0, 0.025f},
      // 0.78 × 0.025 is below the 0.02 floor.
      {1, 4.25f, 1, 0.0f},
  };
  for (const Case& c : cases) {
    g->controls.settings[KS_SETTING_COMBAT_FLASHES] = c.flashes;
    bursts.clear();
    regent_fx_burst(&g->effects, g->controls, g->scene_view.camera, 128, vec3{0, c.distance, 0}, c.warden);
    if (c.b == 0.0f) {
      EXPECT_TRUE(bursts.empty()) << c.flashes << " at " << c.distance;
      continue;
    }
    ASSERT_FALSE(bursts.empty()) << c.flashes << " at " << c.distance;
    EXPECT_NEAR(bursts[0].d.multipliers[1], c.b * 0.77f * (c.warden ? 0.78f : 1.0f), 1e-5f) << c.distance;
  }
  // With Combat flashes off the sounds still play but nothing bursts.
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 0;
  attacking(6, 2);
  bursts.clear();
  for (u32 ev : {2u, 8u, 16u, 64u}) {
    run->duel.duel_event_point = vec3{0, 0, 30};
    EXPECT_EQ(frame(ev).size(), 1u) << ev;
  }
  attacking(5, 2);
  EXPECT_EQ(frame(2).size(), 1u);
  EXPECT_TRUE(bursts.empty());
}

TEST_F(FxDuel, ARefusedVoiceStillThrowsSparksAndTheAuditSaysSo) {
  g->director.audit = 1;
  run->stillwater.reaction_tick = 997;
  run->duel.duel_event_point = vec3{0, 0, 30};
  // A crowded mix refuses quiet one-shots.
  fill(72);
  std::string log = logged([&] { EXPECT_TRUE(frame(128).empty()); });
  EXPECT_FALSE(bursts.empty());
  EXPECT_NE(log.find("KS duel fx 128 tick 1000 clock "), std::string::npos) << log;
  EXPECT_NE(log.find(" minor 0 pan 0 gain 0.26"), std::string::npos) << log;
  EXPECT_NE(log.find(" played 0 voices 72 us "), std::string::npos) << log;
  EXPECT_NE(log.find(" bind age 3 gap -1"), std::string::npos) << log;
  // A refused wind-up holds no voice.
  attacking(0, 1);
  frame(1);
  EXPECT_EQ(g->duel_fx.windup_voice, 0u);
}

TEST_F(FxDuel, TheAuditLineOfAPlayedParryCarriesItsGap) {
  g->director.audit = 1;
  run->stillwater.reaction_tick = 996;
  run->stillwater.reaction_point = vec3{0, 8, 14};
  sword_in(regent_sword_slot(), 0.5f, 14);
  std::string log = logged([&] { EXPECT_EQ(frame(8).size(), 1u); });
  EXPECT_NE(log.find("KS duel fx 8 tick 1000 "), std::string::npos) << log;
  EXPECT_NE(log.find(" played 1 voices 1 us "), std::string::npos) << log;
  EXPECT_NE(log.find(" bind age 4 gap 0.5"), std::string::npos) << log;
  // Without the audit switch nothing is written.
  g->director.audit = 0;
  log = logged([&] { frame(8); });
  EXPECT_EQ(log.find("KS duel fx"), std::string::npos) << log;
}

// Before the sound and the particle system are made: the word is still taken, a stale wind-up
// handle is forgotten and nothing is played or burst.
TEST(RegentDuelFx, WithoutMixerOrEmittersTheFrameStillEmptiesTheWord) {
  GamePtr g = blank_game();
  g->run.boss_kind = BOSS_REGENT;
  g->run.tick = 50;
  g->run.duel.duel_events = 0xFF;
  g->run.duel.attacker_rig.attack_phase = 1;
  g->duel_fx.windup_voice = 0x500000003ull;
  g->controls.settings[KS_SETTING_COMBAT_FLASHES] = 20;
  duel_fx_frame(g.get(), SceneView(g.get()));
  EXPECT_EQ(g->run.duel.duel_events, 0u);
  EXPECT_EQ(g->duel_fx.windup_voice, 0u);
  g->run.duel.duel_events = 1;
  duel_fx_frame(g.get(), SceneView(g.get()));
  EXPECT_EQ(g->duel_fx.windup_voice, 0u);
}

// ---- the duel's points beside the effects -----------------------------------------------

struct Parry : Fight {
  RegentRig rig{};
  vec3 body{0, 0, 8};
  Parry() {
    run->boss_kind = BOSS_REGENT;
    run->sword.sword_drawn = 1;
    run->sword.slash_tick = 99;
    rig.attack_phase = 1;
    rig.phase_left = 0.1f;
    rig.phase_length = 1.0f;
  }
};

TEST(StillwaterPrompt, OpensOnlyForAPilotOnFoot) {
  enum { kOnFoot, kStomping, kHovering, kDashing };
  for (int c = kOnFoot; c <= kDashing; c++) {
    Parry p;
    if (c == kStomping) p.run->motion.stomping = 1;
    if (c == kHovering) p.run->motion.hover_active = 1;
    if (c == kDashing) p.run->loco.dash_timer = 0.6f;
    EXPECT_FLOAT_EQ(run_stillwater_step(*p.run, &p.rig, p.body, 0), 2.0f) << c;
    EXPECT_EQ(p.run->stillwater.parries, 1u) << c;
    EXPECT_EQ(p.run->shared.prompt_tick != 0, c == kOnFoot) << c;
  }
}

TEST(RegentRigVariant, AnUnknownVariantIsReportedAndMovesLikeTheRegent) {
  RegentRig odd{}, regent{};
  const std::string log = logged([&] { regent_rig_update(&odd, vec3{1, 0, 2}, 7, 5); });
  EXPECT_NE(log.find("unknown rig variant 7"), std::string::npos) << log;
  regent_rig_update(&regent, vec3{1, 0, 2}, 0, 5);
  EXPECT_EQ(odd.rig_tick, 5u);
  EXPECT_EQ(std::memcmp(&odd.feet, &regent.feet, sizeof odd.feet), 0);
  // The known variants log nothing.
  RegentRig warden{};
  EXPECT_EQ(logged([&] { regent_rig_update(&warden, vec3{}, 2, 5); }).find("unknown rig"), std::string::npos);
}

TEST(RegentBladeHit, IsFeltWhereTheBladeTouchedTheRegent) {
  Fight f;
  f.run->boss_kind = BOSS_REGENT;
  f.run->attack.boss_hull = 8800.0f;
  f.run->boss_position = vec3{0, 0, 8};
  regent_rig_update(&f.run->duel.regent_rig, f.run->boss_position, 0, f.run->tick);
  RegentPose pose{};
  regent_rig_pose(&pose, &f.run->duel.regent_rig, f.run->boss_position, 0, f.run->tick, 0.0f);
  f.run->sword.slash_tick = 95;
  f.run->sword.swing_phase = 0.5f;
  const f32 y = 0.5f * (pose.pelvis.y + pose.neck.y);
  const auto entry = [](vec3 grip) { return SlashArcEntry{grip + vec3{0, 0, 5}, grip + vec3{0, 0, 3.85f}}; };
  f.run->sword.blade_history[(f.run->tick + 11) % 12] = entry(vec3{-6, y, 4});
  f.run->sword.blade_history[f.run->tick % 12] = entry(vec3{6, y, 4});
  f.run->sword.blade_history_count = 2;
  vec3 touched{};
  const BladeContactReads in{.tick = f.run->tick,
                             .pilot_position = f.run->pilot_position,
                             .fall_tick = f.run->motion.fall_tick,
                             .prompt_slash_tick = f.run->weapons.prompt_slash_tick,
                             .prompt_state = f.run->weapons.prompt_state};
  ASSERT_EQ(regent_blade_contact(f.run->sword, in, f.city.get(), &f.run->duel.regent_rig, f.run->boss_position, 0, &touched), 1u);

  i32 best = -1;
  u32 found = 0;
  weapon_resolution(f.run.get(), f.city.get(), &f.list, &best, 0.57f, &found, 1, 1);
  EXPECT_EQ(f.run->duel.regent_slash_id, 95u);
  EXPECT_EQ(f.run->damage.last_hit_tick, f.run->tick);
  // Not the core the aim snaps to: the touch itself.
  const vec3 core = boss_core_point(boss_body_of(*f.run));
  EXPECT_GT(length(core - touched), 1.0f);
  EXPECT_FLOAT_EQ(f.run->damage.last_hit_point.x, touched.x);
  EXPECT_FLOAT_EQ(f.run->damage.last_hit_point.y, touched.y);
  EXPECT_FLOAT_EQ(f.run->damage.last_hit_point.z, touched.z);
  EXPECT_LT(f.run->attack.boss_hull, 8800.0f);
}

}  // namespace

// A run without a GPU still empties the duel's event word once per ready frame.
TEST(RegentFxFrame, EventWordIsEmptiedWithoutAGpu) {
  MainLane lane;
  GamePtr g = setup_game();
  ASSERT_TRUE(g->no_gpu);
  auto first = frame_context(g.get(), 1.0f / 60.0f);
  app_frame(first.get());
  ASSERT_TRUE(g->assets_ready);
  g->run.duel.duel_events = REGENT_FX_BLOCK | REGENT_FX_STAGGER;
  auto second = frame_context(g.get(), 1.0f / 60.0f);
  app_frame(second.get());
  EXPECT_EQ(g->run.duel.duel_events, 0u);
}

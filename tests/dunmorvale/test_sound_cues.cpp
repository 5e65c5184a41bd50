// Director cues: the bank's layout, rate limits, repeat weight, variants, random spread,
// tiers and buses, the positional rule and the legacy-foley switch.
#include <math.h>
#include <gtest/gtest.h>

#include "dunmorvale/sound/sound_modules.h"
#include "lib/random.h"
#include "sound_fixture.h"

namespace {

struct SoundCues : SoundGame {
  void SetUp() override {
    SoundGame::SetUp();
    cue_bank_load(&game->sound);
    // The bank's clips cannot load here; give every variant a short playable sound.
    for (u32 i = 0; i < s->cues.sound_count; i++) s->cues.sounds[i] = pcm(16);
  }
  f32 draw(u32* rng) { return (f32)(rng_next_u32(rng) >> 8) / 16777216.0f; }
  // Lets the one-shots end, as the frames between cues would.
  void frame() { audio_mix_block(mixer, 0.01f, 256); }
};

TEST_F(SoundCues, BankHoldsEveryVariantInTableOrder) {
  EXPECT_EQ(s->cues.sound_count, 51u);
  EXPECT_EQ(s->cues.base.count, 26u);
  struct Case {
    u32 type, base;
  } cases[] = {{0, 0}, {1, 4}, {12, 33}, {13, 35}, {15, 37}, {25, 50}};
  for (const Case& c : cases) EXPECT_EQ(s->cues.base.items[c.type], c.base) << "type " << c.type;
  EXPECT_EQ(s->budget.stolen_by_type.count, 26u);
  // Loaded without an asset system, the clips are sources that never become ready.
  SoundRig fresh;
  fresh.start();
  cue_bank_load(&fresh.game->sound);
  const AudioSourceRecord* r = audio_source_get(fresh.mixer, fresh.s->cues.sounds[50]);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ready, 0u);
  fresh.stop();
}

TEST_F(SoundCues, RefusedCueWithinItsIntervalChangesNothing) {
  s->clock = 3.0f;
  ASSERT_NE(cue_play(&game->sound, 1, 1, 0, 1, 0.1f), 0u);  // "land": 0.15 s
  const CueBankState before = s->cues;
  s->clock = 3.1f;
  EXPECT_EQ(cue_play(&game->sound, 1, 1, 0, 1, 0.1f), 0u);
  EXPECT_EQ(memcmp(&before, &s->cues, sizeof before), 0);
  s->clock = 3.2f;
  EXPECT_NE(cue_play(&game->sound, 1, 1, 0, 1, 0.1f), 0u);
  EXPECT_NE(s->cues.last_variant.items[1], before.last_variant.items[1]) << "never the same variant twice";
}

TEST_F(SoundCues, StepsEveryTenthOfASecondSettleAtTheirWeight) {
  f32 volume = 0;
  u32 rng = 0;
  for (int i = 0; i < 80; i++) {
    s->clock = 2.0f + 0.1f * i;
    rng = s->cues.rng;
    AudioVoice v = cue_play(&game->sound, 0, 1, 0, 1, 0);
    ASSERT_NE(v, 0u) << "step " << i;
    volume = audio_voice_get(mixer, v)->volume;
    frame();
  }
  const f32 h = s->cues.weight.items[0];
  EXPECT_NEAR(h, 1.0 / (1.0 - exp(-0.25)), 0.01);
  EXPECT_NEAR(1 / sqrt(h), 0.470, 0.001);
  // The last step's gain, from the same three draws: variant, gain spread, pitch spread.
  rng_next_u32(&rng);
  const f32 u1 = draw(&rng);
  EXPECT_FLOAT_EQ(volume, (0.63f + 0.24f * u1) / sqrtf(h));
  EXPECT_EQ(s->budget.tracked[s->budget.tracked_count - 1].tier, (u32)VOICE_TIER_MID);
}

TEST_F(SoundCues, RandomDrawsFollowTheVariantCount) {
  struct Case {
    u32 type, draws, bus, tier;
  } cases[] = {
      {13, 0, AUDIO_BUS_UI, VOICE_TIER_TOP},    // one variant, interface: no random at all
      {17, 1, AUDIO_BUS_UI, VOICE_TIER_TOP},    // two variants, interface: the variant only
      {24, 2, AUDIO_BUS_SFX, VOICE_TIER_HIGH},  // one variant, effects: gain and pitch
      {6, 3, AUDIO_BUS_SFX, VOICE_TIER_HIGH},   // four variants, effects
  };
  for (const Case& c : cases) {
    s->clock += 10;
    u32 expect = s->cues.rng;
    for (u32 k = 0; k < c.draws; k++) rng_next_u32(&expect);
    AudioVoice v = cue_play(&game->sound, c.type, 1, 0, 1.2f, 0.1f);
    ASSERT_NE(v, 0u) << "type " << c.type;
    EXPECT_EQ(s->cues.rng, expect) << "type " << c.type;
    const AudioVoiceRecord* r = audio_voice_get(mixer, v);
    EXPECT_EQ(r->bus, c.bus);
    EXPECT_EQ(s->budget.tracked[s->budget.tracked_count - 1].tier, c.tier) << "type " << c.type;
    if (c.type == 13) {
      EXPECT_FLOAT_EQ(r->volume, 0.75f / sqrtf(s->cues.weight.items[13]));
      EXPECT_FLOAT_EQ(r->pitch, 1.2f);
    }
    frame();
  }
}

TEST_F(SoundCues, PanIsClampedAndPositionFadesWithDistance) {
  AudioVoice v = cue_play(&game->sound, 13, 1, 1.7f, 1, 0);
  EXPECT_FLOAT_EQ(audio_voice_get(mixer, v)->pan, 1.0f);
  const f32 at[3] = {0, 0, 0}, right[3] = {1, 0, 0};
  struct Case {
    f32 x, z, gain, pan;
  } cases[] = {
      {0, 10, 1 / 1.35f, 0}, {10, 0, 1 / 1.35f, 0.8f}, {0.5f, 0, 1 / (1 + 0.0035f * 0.25f), 0.4f},
      {0, 57.3f, 0.08f, 0}, {0, 60, 0.08f, 0}, {-200, 0, 0.08f, -0.8f},
  };
  for (const Case& c : cases) {
    const f32 p[3] = {c.x, 0, c.z};
    f32 gain, pan;
    cue_position_gain_pan(at, right, p, &gain, &pan);
    EXPECT_NEAR(gain, c.gain, 1e-4) << c.x << "," << c.z;
    EXPECT_NEAR(pan, c.pan, 1e-6) << c.x << "," << c.z;
  }
  // From the run record: the pilot is the listener.
  game->run.pilot_position = {100, 0, 100};
  game->run.motion.pilot_right = {1, 0, 0};
  s->clock += 10;
  AudioVoice w = cue_heard_at(&game->sound, reads(), 14, vec3{100, 0, 110}, 1, 1, 0);
  EXPECT_NEAR(audio_voice_get(mixer, w)->volume, 0.75f / sqrtf(s->cues.weight.items[14]) / 1.35f, 1e-5);
}

TEST(SoundCuesFlags, LegacyFoleySilencesEveryCue) {
  ShellFlags flags({"--ks-legacy-foley", "--ks-voice-budget-off"});
  SoundRig g;
  g.start();
  cue_bank_load(&g.game->sound);
  for (u32 i = 0; i < g.s->cues.sound_count; i++) g.s->cues.sounds[i] = g.pcm(16);
  EXPECT_EQ(g.s->budget.budget_off, 1u);
  for (u32 t : {0u, 13u, 14u, 25u}) EXPECT_EQ(cue_play(&g.game->sound, t, 1, 0, 1, 0), 0u) << "type " << t;
  EXPECT_EQ(audio_live_voices(g.mixer), 0u);
  g.stop();
}

}  // namespace

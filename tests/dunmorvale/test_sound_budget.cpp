// voice_play: the repeat and crowding rules, culling, stealing under pressure and its bursts.
#include "sound_fixture.h"

namespace {

using SoundBudget = SoundGame;

// The same source is requested twice, gap seconds apart. The second request is dropped when the
// gap is short and the volume below 0.6; the cases place the time limit above 0.02 s and no later
// than 0.031 s.
TEST_F(SoundBudget, QuickRepeatsOfQuietSoundsAreDropped) {
  struct Case {
    f32 gap, volume;
    bool plays;
  } cases[] = {
      {0.02f, 0.59f, false}, {0.02f, 0.6f, true}, {0.02f, 0.0f, true},  // volume 0 counts as 1
      {0.031f, 0.3f, true},  {0.0f, 0.5f, false},
  };
  for (const Case& c : cases) {
    // A new source for each case keeps the earlier cases' requests from counting as its repeat.
    AudioSource src = pcm(64);
    s->clock = 2.0f;
    ASSERT_NE(request(src, 0.5f), 0u);
    s->clock = 2.0f + c.gap;
    u32 plays = s->budget.plays;
    EXPECT_EQ(request(src, c.volume) != 0, c.plays) << "gap " << c.gap << " volume " << c.volume;
    // The play counter goes up for a dropped request too, and such a drop is not a pressure
    // reject.
    EXPECT_EQ(s->budget.plays, plays + 1);
    EXPECT_EQ(s->budget.pressure_rejects, 0u);
  }
  // A loop is never a repeat.
  AudioSource loop = pcm(64);
  ASSERT_NE(request(loop, 0.1f, AUDIO_BUS_SFX, 1), 0u);
  EXPECT_NE(request(loop, 0.1f, AUDIO_BUS_SFX, 1), 0u);
}

TEST_F(SoundBudget, CrowdedMixRefusesQuietOneShots) {
  s->budget.budget_off = 1;  // the crowding rule comes before the budget
  // With 72 voices live, 0.29 is refused and 0.3 passes, which puts the limit at 0.3.
  fill(72);
  EXPECT_EQ(request(pcm(64), 0.29f), 0u);
  EXPECT_EQ(s->budget.pressure_rejects, 1u);
  EXPECT_NE(request(pcm(64), 0.3f), 0u);
  EXPECT_EQ(s->budget.pressure_rejects, 1u);
  EXPECT_EQ(s->budget.tracked_count, 0u) << "budget off: nothing is tracked";
  EXPECT_EQ(s->budget.culled_total + s->budget.rejected_total + s->budget.stolen_total, 0u);
}

TEST_F(SoundBudget, VeryQuietLowTierRequestsAreCulled) {
  EXPECT_EQ(request(pcm(64), 0.02f), 0u);
  EXPECT_EQ(s->budget.culled_total, 1u);
  EXPECT_EQ(s->budget.culled_by_tier.items[1], 1u);
  EXPECT_EQ(s->budget.culled_by_tier.count, 4u);
  EXPECT_NE(request(pcm(64), 0.02f, AUDIO_BUS_SFX, 1), 0u) << "a loop plays";
  EXPECT_NE(request(pcm(64), 0.02f, AUDIO_BUS_UI), 0u) << "the UI bus is top tier";
  // The pending tier is stored one higher than the tier itself, which leaves 0 to mean that none
  // is set.
  s->pending_tier = VOICE_TIER_HIGH + 1;
  s->cue_type = 6;
  EXPECT_EQ(request(pcm(64), 0.02f), 0u);
  EXPECT_EQ(s->budget.culled_by_type.items[6], 1u) << "high-tier events are counted by cue type";
  EXPECT_EQ(s->pending_tier, 0u) << "the pending tier is used once";
  EXPECT_EQ(s->budget.culled_total, 2u);
}

TEST_F(SoundBudget, PressureStealsTheLeastValuableVoiceAndBurstsRaiseTheBar) {
  // A tracked voice scores its tier plus its gain, the gain decaying with age as e^(-age / 0.6 s).
  // A request steals when the lowest such score is below its own.
  s->clock = 0.4f;
  AudioVoice old = request(pcm(64), 1.0f);  // tier 1, gain 1
  ASSERT_NE(old, 0u);
  fill(21);  // 22 live voices
  s->clock = 1.0f;  // 0.6 s later its score is 1 + e^-1 = 1.37, below 1 + 0.5
  AudioVoice fresh = request(pcm(64), 0.5f);
  ASSERT_NE(fresh, 0u);
  EXPECT_EQ(s->budget.stolen_total, 1u);
  EXPECT_EQ(s->budget.stolen_by_tier.items[1], 1u);
  EXPECT_EQ(audio_voice_get(mixer, old)->state, (u32)AUDIO_VOICE_STOPPING);
  EXPECT_EQ(s->budget.steal_burst, 1u);
  EXPECT_EQ(audio_live_voices(mixer), 23u) << "the stolen voice fades out over 40 ms";

  // 30 ms later, inside the burst: 22 live voices are no longer pressure.
  audio_voice_free(mixer, old);
  s->clock = 1.03f;
  ASSERT_NE(request(pcm(64), 0.5f), 0u);
  EXPECT_EQ(s->budget.stolen_total, 1u);
  // 23 are.
  s->clock = 1.04f;
  ASSERT_NE(request(pcm(64), 0.5f), 0u);
  EXPECT_EQ(s->budget.stolen_total, 2u);
  EXPECT_EQ(s->budget.steal_burst, 2u);
  // Its score is 1 + 0.5 × e^(-0.04/0.6), about 1.468, against 1.492 for the voice started at 1.03
  // and 1.5 for the request.
  EXPECT_EQ(audio_voice_get(mixer, fresh)->state, (u32)AUDIO_VOICE_STOPPING) << "the oldest, quietest went";
}

TEST_F(SoundBudget, LoopsAndTopTierAreNeverStolen) {
  AudioVoice loop = request(pcm(64), 0.1f, AUDIO_BUS_SFX, 1);
  AudioVoice ui = request(pcm(64), 0.1f, AUDIO_BUS_UI);
  // The filler voices create pressure but are no candidates for stealing, so the loop and the UI
  // voice are all the budget could take. Finding neither allowed, it rejects the request, even at
  // full volume and after five seconds of decay.
  fill(30);
  s->clock = 5.0f;
  EXPECT_EQ(request(pcm(64), 1.0f), 0u);
  EXPECT_EQ(s->budget.rejected_total, 1u);
  EXPECT_EQ(s->budget.rejected_by_tier.items[1], 1u);
  EXPECT_TRUE(audio_voice_active(mixer, loop));
  EXPECT_TRUE(audio_voice_active(mixer, ui));
  EXPECT_NE(request(pcm(64), 0.5f, AUDIO_BUS_MUSIC), 0u) << "a top-tier request plays anyway";
  EXPECT_NE(request(pcm(64), 0.5f, AUDIO_BUS_SFX, 1), 0u) << "and so does a loop";
  EXPECT_EQ(s->budget.stolen_total, 0u);
}

TEST_F(SoundBudget, OneShotsAreCulledByStoppingAndEndedVoicesLeaveTheList) {
  AudioVoice v = request(pcm(8), 1.0f);
  EXPECT_EQ(audio_voice_get(mixer, v)->cull_mode, (u32)AUDIO_CULL_STOP);
  EXPECT_EQ(s->budget.tracked_count, 1u);
  // One block of 512 frames runs well past the clip's 8, so the voice ends inside it.
  audio_mix_block(mixer, 0.01f, 512);  // the 8 frames and their tail end
  EXPECT_FALSE(audio_voice_active(mixer, v));
  // Pruning happens as part of the next request; if the ended voice were still listed, the count
  // would be 2.
  request(pcm(8), 1.0f);
  EXPECT_EQ(s->budget.tracked_count, 1u) << "the ended voice was pruned";
  EXPECT_EQ(request(0, 1.0f), 0u) << "a stale source: the mixer refuses";
}

}  // namespace

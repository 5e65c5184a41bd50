// The cooked tree as the game reads it: clips requested by their source paths through the asset
// system become playable mixer sources and sound when played; the soundtrack opens as a stream.
#include <math.h>
#include <unistd.h>

#include "assets/asset_test_support.h"
#include "cook/audio/soundtrack.h"
#include "cook/audio/synth.h"
#include "cook_audio/cooked_tree.h"
#include "engine/audio/audio.h"

namespace {

// Gives each test an asset system that reads the shared cooked tree and an audio system that mixes
// without a device. A failed ASSERT ends SetUp early but TearDown still runs, which is why the
// arena starts null and is checked before it is destroyed.
struct CookedClips : AssetFixture {
  Arena* arena = nullptr;
  Allocator alloc{};
  AudioSystem sys{};
  AssetSystem* assets = nullptr;
  void SetUp() override {
    ASSERT_TRUE(cooked_audio().ok) << cooked_audio().error;
    AssetFixture::SetUp();
    // The link name is relative, so the tree appears as "cooked" in the current directory; the
    // tests below open files through that prefix.
    ASSERT_EQ(symlink(cooked_audio().root.c_str(), "cooked"), 0);
    setenv("SDL_AUDIODRIVER", "qn-no-such-driver", 1);  // mix for a capture tap, no device
    arena = ARENA_CREATE(QN_MB(64), QN_MB(1));
    arena_allocator(&alloc, arena);
    assets = create();
    tctx_bind_lane(&lanes->ctx[0]);
    audio_system_init(&sys, &alloc, nullptr);
  }
  void TearDown() override {
    tctx_bind_lane(nullptr);
    if (arena) arena_destroy(arena);
    AssetFixture::TearDown();
  }
};

TEST_F(CookedClips, ClipsLoadAsPlayableQoaSourcesAndSound) {
  const char* const paths[] = {"dunmorvale/director_sfx/shot0.qnt", "dunmorvale/radio/crossing.qnt",
                               "dunmorvale/core_sfx/turbine.qnt", "dunmorvale/vanguard/district.qnt"};
  AudioSource sources[4];
  for (u32 i = 0; i < 4; i++) sources[i] = audio_source_from_clip(&sys, assets, paths[i]);
  // The lane is unbound from this thread while settle() runs and bound again before the audio
  // system is polled.
  tctx_bind_lane(nullptr);
  settle(assets);
  tctx_bind_lane(&lanes->ctx[0]);
  // The requests were made before settling; this poll comes before the records are checked, so
  // that the sources can pick up their loaded clips.
  audio_system_poll_assets(&sys, assets);
  for (u32 i = 0; i < 4; i++) {
    const AudioSourceRecord* r = audio_source_get(&sys, sources[i]);
    ASSERT_NE(r, nullptr) << paths[i];
    EXPECT_EQ(r->ready, 1u) << paths[i];
    EXPECT_EQ(r->kind, AUDIO_SOURCE_QOA) << paths[i];
    EXPECT_EQ(r->channels, 1u) << paths[i];
    EXPECT_EQ(r->sample_rate, cook::kAudioRate) << paths[i];
    std::string qoa = std::string("cooked/") + paths[i];
    // Both extensions are four characters long, so "cooked/dunmorvale/radio/crossing.qnt" becomes
    // "cooked/dunmorvale/radio/crossing.qoa".
    qoa.replace(qoa.size() - 4, 4, ".qoa");
    EXPECT_EQ(r->frames, decode_qoa_file(qoa).size()) << paths[i];
  }
  // The shot, played through the mixer, reaches the output.
  AudioMixOutput* mix = audio_mix_output_get(&sys);
  // The tap opens before the sound is played and mixed, so the block's first frames are captured
  // too.
  const u32 tap = audio_capture_begin(mix);
  AudioPlayDesc d{};
  d.volume = 1.0f;
  ASSERT_NE(audio_play(&sys, sources[0], &d), 0u);
  audio_mix_block(&sys, 0.05f, 4096);
  u32 frames = 0;
  const f32* out = audio_capture_take(mix, tap, &frames);
  ASSERT_EQ(frames, 4096u);
  f32 peak = 0;
  // The capture holds two values per frame, so 4096 frames give 8192 values to scan.
  for (u32 i = 0; i < frames * 2; i++) peak = fmaxf(peak, fabsf(out[i]));
  EXPECT_GT(peak, 0.2f);
}

TEST_F(CookedClips, SoundtrackOpensAsAStreamOfTheWholeLoop) {
  const char* file = asset_resolve_file_path(assets, "dunmorvale/soundtrack/clash.qoa", &alloc);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "cooked/dunmorvale/soundtrack/clash.qoa");
  AudioQoaFileDesc desc{file, 0};
  const AudioSource s = audio_source_from_qoa_file(&sys, &desc);
  const AudioSourceRecord* r = audio_source_get(&sys, s);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->stream, nullptr);
  // Index 2 must be the grid of the clash track opened above; the frame count has to cover the
  // whole loop although the source is a stream.
  EXPECT_EQ(r->frames, cook::track_frames(cook::track_grid(2)));
  EXPECT_EQ(r->sample_rate, cook::kAudioRate);
}

}  // namespace

// The sound bank, loose WAV files (made with sox) and the background PCM cache.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audio/audio_test_support.h"
#include "sound_fixture.h"

namespace {

// Missing folders on the way to the path are created first, and an existing file is overwritten,
// so a test can reuse one name for several contents.
void write_bytes(const std::string& path, const std::vector<u8>& bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "f.wav" has an empty parent path, and create_directories reports an error
  // when it is given one.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A sine WAV from sox: rate, channels, seconds.
bool sox_wav(const std::string& path, u32 rate, u32 channels, const char* seconds = "0.05") {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  // With -n sox reads no input and synth makes the tone, so no sample files are needed. The path
  // is put in single quotes for the shell and so must not contain one.
  std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + path +
                    "' synth " + seconds + " sine 440 2>/dev/null";
  // A shell that cannot find sox returns non-zero too, so the callers' ASSERT_TRUE stops the test
  // instead of letting it load a file that was not made.
  return system(cmd.c_str()) == 0;
}

// Runs each test with its own temporary directory as the working directory, because the tests
// write and load by relative paths such as "f.wav" and "out/audition/cry.wav". The directory is a
// member, so it outlives TearDown, which has changed back out of it by then.
struct SoundFiles : SoundGame {
  TempDir dir{"qn_sound"};
  std::string saved_cwd;
  void SetUp() override {
    SoundGame::SetUp();
    char buf[4096];
    // getcwd returns null on failure; "." then turns the chdir in TearDown into a step that stays
    // where it is.
    saved_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    // The working directory belongs to the whole process, so without this the next test would
    // start inside this test's directory.
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    SoundGame::TearDown();
  }
};

// The sizes sit on the edges: 43 is one byte too short, 44 is the first size to be parsed, and
// 3145728 is 3 × 1024 × 1024, so the last case is one byte over 3 MiB.
TEST_F(SoundFiles, SizeIsCheckedBeforeTheFileIsRead) {
  struct Case {
    u64 size;
    bool parsed;
  } cases[] = {{43, false}, {44, true}, {3145728ull + 1, false}};
  for (const Case& c : cases) {
    // A run of 'x' is no WAV header, so the 44-byte file is refused as well. The return value is 0
    // in all three cases, and the log alone tells which check refused the file.
    write_bytes("f.wav", std::vector<u8>(c.size, 'x'));
    // Starts at 1 so that the 0 expected below proves a failed load clears the output.
    AudioSource out = 1;
    std::string log = logged([&] { EXPECT_EQ(sound_file_load(&game->sound, "f.wav", &out), 0u); });
    EXPECT_EQ(out, 0u);
    // The WAV parser logs its refusal: only a file that passed the size test got that far.
    EXPECT_EQ(log.find("WARN") != std::string::npos, c.parsed) << c.size << ": " << log;
  }
  AudioSource out = 0;
  EXPECT_EQ(sound_file_load(&game->sound, "missing.wav", &out), 0u);
}

// Each refused case differs from the accepted first one in a single property: two channels, or
// 48000 Hz.
TEST_F(SoundFiles, OnlyMono16Bit44kHzFilesLoad) {
  struct Case {
    u32 rate, channels;
    u32 loads;
  } cases[] = {{44100, 1, 1}, {44100, 2, 0}, {48000, 1, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(sox_wav("w.wav", c.rate, c.channels));
    AudioSource out = 0;
    EXPECT_EQ(sound_file_load(&game->sound, "w.wav", &out), c.loads) << c.rate << " Hz, " << c.channels << " ch";
    if (c.loads) {
      const AudioSourceRecord* r = audio_source_get(mixer, out);
      ASSERT_NE(r, nullptr);
      // sox_wav's default 0.05 s at 44,100 Hz is 2,205 frames.
      EXPECT_EQ(r->frames, 2205u);
      // The record owns the decoded samples and names the allocator they belong to, which whoever
      // releases them has to use.
      EXPECT_EQ(r->owns_samples, 1u);
      EXPECT_EQ(r->sample_allocator, s->sound_data);
    }
  }
}

TEST_F(SoundFiles, BankLoadsEveryClipAndStartsTheTwoLoops) {
  sound_bank_load(&game->sound);
  const SoundBank* b = &s->bank;
  // The airflow slot stays 0 although its clip is loaded: that clip is reached through the
  // airflow_loop voice, and the source count below includes it.
  for (u32 i = 0; i < KS_SOUND_COUNT; i++) {
    if (i == KS_SOUND_CORE_AIRFLOW)
      EXPECT_EQ(b->sounds[i], 0u);
    else
      EXPECT_NE(audio_source_get(mixer, b->sounds[i]), nullptr) << kSoundNames[i].folder << "/" << kSoundNames[i].name;
  }
  EXPECT_EQ(mixer->sources.count, 108u) << "107 slots and the airflow clip";
  EXPECT_EQ(b->audition, 0u);
  const AudioVoiceRecord* airflow = audio_voice_get(mixer, b->airflow_loop);
  const AudioVoiceRecord* turbine = audio_voice_get(mixer, b->turbine_loop);
  ASSERT_NE(airflow, nullptr);
  ASSERT_NE(turbine, nullptr);
  // The airflow loop is started at a volume that is close to silence but not 0; a request with
  // volume 0 is treated as volume 1 by the repeat rule.
  EXPECT_FLOAT_EQ(airflow->volume, 0.0001f);
  EXPECT_EQ(airflow->is_protected, 1u);
  EXPECT_EQ(airflow->loop, 1u);
  EXPECT_EQ(turbine->source, b->sounds[KS_SOUND_CORE_TURBINE]);
  // The turbine is still fading in right after the load, so the fade's target is checked and not
  // the current volume.
  EXPECT_EQ(turbine->volume_fade.active, 1u);
  EXPECT_FLOAT_EQ(turbine->volume_fade.to, 0.04f);
}

TEST_F(SoundFiles, AuditionNeedsAllThreeFiles) {
  // One of the three files exists, which must count the same as none.
  ASSERT_TRUE(sox_wav("out/audition/chitter.wav", 44100, 1));
  {
    // The inner scope destroys the flags object right after the load, so the checks below run
    // without it.
    ShellFlags flags({"--ks-audition"});
    std::string log = logged([&] { sound_bank_load(&game->sound); });
    EXPECT_NE(log.find("KS audition files unavailable, playing standard mix"), std::string::npos) << log;
  }
  EXPECT_EQ(s->bank.audition, 0u);
  // The chitter file was there to be loaded, yet its handle stays 0: the audition set is taken
  // whole or not at all.
  EXPECT_EQ(s->bank.audition_chitter, 0u);
  const AudioSourceRecord* district = audio_source_get(mixer, s->bank.sounds[KS_SOUND_VANGUARD_DISTRICT]);
  ASSERT_NE(district, nullptr);
  EXPECT_EQ(district->ready, 0u) << "the bank's clip, not a loose file";

  // The second load gets a fresh rig, whose bank has not been loaded yet. The working directory is
  // the same, so chitter.wav from above completes the set of three. As a local object the rig is
  // started and stopped by hand.
  SoundRig again;
  again.start();
  ASSERT_TRUE(sox_wav("out/audition/cry.wav", 44100, 1));
  // 0.1 s gives 4,410 frames where the other two files have 2,205, so the frame count checked
  // below shows that district.wav itself took the bank's slot.
  ASSERT_TRUE(sox_wav("out/audition/district.wav", 44100, 1, "0.1"));
  {
    ShellFlags flags({"--ks-audition"});
    std::string log = logged([&] { sound_bank_load(&again.game->sound); });
    EXPECT_EQ(log.find("KS audition files unavailable"), std::string::npos) << log;
  }
  EXPECT_EQ(again.s->bank.audition, 1u);
  const AudioSourceRecord* loose = audio_source_get(again.mixer, again.s->bank.sounds[KS_SOUND_VANGUARD_DISTRICT]);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->frames, 4410u);
  EXPECT_NE(audio_source_get(again.mixer, again.s->bank.audition_chitter), nullptr);
  EXPECT_NE(audio_source_get(again.mixer, again.s->bank.audition_cry), nullptr);
  again.stop();
}

// ---- the PCM cache ----------------------------------------------------------------------------------

struct PcmCache : SoundGame {
  // Owns the encoded bytes that the source records point into, in the order of the qoa_clip calls.
  // When the outer vector grows it moves the inner ones, and their buffers keep their addresses,
  // so earlier records stay valid.
  std::vector<std::vector<u8>> files;
  // An in-memory QOA clip, as a loaded clip asset makes one.
  AudioSource qoa_clip(u32 frames, u32 channels = 1) {
    files.push_back(audio_test::qoa_encode(audio_test::test_tone(frames, channels), channels, 44100));
    AudioSourceRecord r{};
    r.kind = AUDIO_SOURCE_QOA;
    r.sample_rate = 44100;
    r.channels = channels;
    r.ref_count = 1;
    r.ready = 1;
    r.frames = frames;
    // The record borrows this buffer from files, so the entry must stay there for as long as the
    // clip is QOA.
    r.qoa_data = files.back().data();
    r.qoa_size = (u32)files.back().size();
    return handle_array_add(&mixer->sources, r);
  }
  // Steps the cache once per rendered frame and returns the number of the frame, counted from 1,
  // in which a conversion finished. 0 means that none finished within frames_max, whether the job
  // was waiting, had failed or had nothing to do.
  u32 run(u32 frames_max) {
    for (u32 f = 0; f < frames_max; f++)
      if (pcm_cache_step(mixer, s->sound_data, &s->pcm_job, 4)) return f + 1;
    return 0;
  }
};

TEST_F(PcmCache, ConvertedClipEqualsTheWholeDecode) {
  // 5120 × 6 + 300 is 31,020 frames a channel, or seven QOA frames: four are decoded in the first
  // step and three in the second.
  AudioSource clip = qoa_clip(5120 * 6 + 300, 2);
  EXPECT_EQ(run(10), 2u) << "six frames and a short one: two rendered frames at four a frame";
  const AudioSourceRecord* r = audio_source_get(mixer, clip);
  EXPECT_EQ(r->kind, AUDIO_SOURCE_PCM);
  EXPECT_EQ(r->qoa_data, nullptr);
  EXPECT_EQ(r->owns_samples, 1u);
  u32 samples = 0, channels = 0, rate = 0;
  // The cache has dropped its pointer to the QOA bytes, but the fixture still holds them, so the
  // same clip can be decoded in one go as the reference.
  i16* all = qoa_decode_all(files[0].data(), (u32)files[0].size(), &alloc, &samples, &channels, &rate);
  ASSERT_EQ(samples, r->frames);
  // The sample count is per channel and each sample has two bytes, so both channels are compared.
  EXPECT_EQ(memcmp(all, r->samples, (size_t)samples * channels * 2), 0);
  EXPECT_EQ(run(3), 0u) << "nothing left to convert";
}

TEST_F(PcmCache, PlayingLoopIsNeverConverted) {
  AudioSource clip = qoa_clip(5120);
  // The job is picked before the loop starts, so the test covers a clip that begins to play while
  // its conversion is already under way.
  ASSERT_EQ(pcm_cache_pick(mixer, s->sound_data, &s->pcm_job), 1u);
  AudioPlayDesc d{};
  d.loop = 1;
  ASSERT_NE(audio_play(mixer, clip, &d), 0u);
  // The clip is a single QOA frame and would finish in one step if it were idle. Instead each of
  // the 300 steps adds one to wait_count, and the 301st ends the job.
  EXPECT_EQ(run(300), 0u);
  EXPECT_EQ(s->pcm_job.active, 1u);
  EXPECT_EQ(s->pcm_job.wait_count, 300u);
  EXPECT_EQ(run(1), 0u);
  EXPECT_EQ(s->pcm_job.active, 0u) << "past 300 frames of waiting the job gives up";
  EXPECT_EQ(audio_source_get(mixer, clip)->kind, AUDIO_SOURCE_QOA);
  EXPECT_EQ(pcm_cache_pick(mixer, s->sound_data, &s->pcm_job), 0u) << "a played clip is not picked";
}

TEST_F(PcmCache, TotalCapPassesOverLargerClipsAndTakesSmallerOnes) {
  // 24 MiB less 15,000 bytes already converted by this cache.
  std::vector<i16> big((25165824 - 15000) / 2, 7);
  WavInfo w{};
  w.channels = 1;
  w.sample_rate = 44100;
  w.data = (const u8*)big.data();
  w.frames = (u32)big.size();
  // These samples are given the same s->sound_data allocator that the cache is called with. They
  // leave 15,000 bytes under the cap.
  ASSERT_NE(audio_source_from_pcm(mixer, &w, s->sound_data), 0u);
  AudioSource larger = qoa_clip(10240);  // 20,480 bytes of PCM: over
  AudioSource smaller = qoa_clip(5000);  // 10,000 bytes: fits
  // The larger clip was added first, so picking the smaller one shows that the search goes on past
  // a clip that does not fit.
  ASSERT_EQ(pcm_cache_pick(mixer, s->sound_data, &s->pcm_job), 1u);
  EXPECT_EQ(s->pcm_job.source, smaller);
  // 5,000 frames fit in one QOA frame of 5,120, so the first step completes the clip.
  EXPECT_EQ(run(4), 1u);
  EXPECT_EQ(audio_source_get(mixer, larger)->kind, AUDIO_SOURCE_QOA);
  EXPECT_EQ(audio_source_get(mixer, smaller)->kind, AUDIO_SOURCE_PCM);
}

TEST_F(PcmCache, BrokenClipIsSkippedAndStreamsAreNotConverted) {
  AudioSource broken = qoa_clip(5120 * 2);
  // Shrinking a vector does not move its buffer, so the record's qoa_data stays valid and just
  // qoa_size has to follow.
  files[0].resize(files[0].size() - 600);  // the second frame is cut short
  audio_source_get(mixer, broken)->qoa_size = (u32)files[0].size();
  // The first QOA frame is whole and the second is not, so the conversion fails part of the way
  // through and the clip must stay QOA.
  EXPECT_EQ(run(3), 0u);
  EXPECT_EQ(s->pcm_job.skipped, broken);
  EXPECT_EQ(audio_source_get(mixer, broken)->kind, AUDIO_SOURCE_QOA);
  AudioSourceRecord streamed{};
  streamed.kind = AUDIO_SOURCE_QOA;
  streamed.channels = 1;
  streamed.ready = 1;
  streamed.frames = 100;
  streamed.qoa_data = files[0].data();
  streamed.qoa_size = (u32)files[0].size();
  AudioQoaStream stream{};
  // The stream pointer sets this record apart from an in-memory clip; it is ready and has QOA
  // bytes like one.
  streamed.stream = &stream;
  handle_array_add(&mixer->sources, streamed);
  // One result covers both clips: the streamed one is passed over, and the broken one, remembered
  // in skipped, is not tried again.
  EXPECT_EQ(pcm_cache_pick(mixer, s->sound_data, &s->pcm_job), 0u);
}

}  // namespace

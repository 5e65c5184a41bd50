// Sources: .qoa files streamed in two windows, QOA voice decoding, and clips from the asset system.
#include "assets/asset_test_support.h"
#include "audio/audio_test_support.h"

using namespace audio_test;

namespace {

// A bus effect that keeps the left channel of what reached the bus.
struct LeftRecord {
  // One value per frame, so an index here is also an index into a mono source's decoded samples.
  std::vector<f32> left;
  static void fn(void* user, f32* buffer, u32 frames, u32) {
    auto* r = (LeftRecord*)user;
    for (u32 i = 0; i < frames; i++) r->left.push_back(buffer[i * 2]);
  }
};

// A mixer with a QOA file made on the spot. Tests write the file, open it as a stream, let its
// reads land and compare what reached the effects bus with the whole file decoded at once.
struct Stream : MixerTest {
  TempDir dir{"qn_audio"};
  // The file's bytes stay here after writing because in-memory sources point straight into them.
  std::vector<u8> file;
  std::string path;
  // A mono file of `frames` QOA frames, the last one `last` samples long.
  void write_qoa(u32 frames, u32 last = 5120) {
    // A full QOA frame holds 5120 samples per channel, so write_qoa(5, 3000) makes 4 x 5120 + 3000
    // = 23480 samples.
    std::vector<i16> pcm = test_tone((frames - 1) * 5120 + last, 1);
    file = qoa_encode(pcm, 1, 48000);
    path = dir / "track.qoa";
    write_file(path, file);
  }
  AudioQoaStream* stream_of(AudioSource s) { return audio_source_get(&sys, s)->stream; }
  void land_reads(AudioSource s) {
    AudioQoaStream* st = stream_of(s);
    ASSERT_TRUE(wait_until([&] {
      // A finished read becomes a usable window here, not by itself, so the wait has to keep
      // calling this until nothing is pending.
      audio_streams_finish_reads(&sys);
      return st->pending == nullptr;
    }));
  }
  // Plays s hard left on the effects bus, whose left channel `rec` keeps.
  AudioVoice play_left(AudioSource s, LeftRecord* rec, f32 start_seconds = 0.0f) {
    // The effect sees the bus before its volume and the clipper, and hard left has gain 1, so the
    // samples arrive unscaled and can be compared exactly. `rec` must outlive the blocks mixed
    // after this.
    audio_bus_set_effect(&sys, AUDIO_BUS_SFX, LeftRecord::fn, rec);
    AudioPlayDesc p{};
    p.pan = -1;
    p.bus = AUDIO_BUS_SFX;
    p.start_seconds = start_seconds;
    return audio_play(&sys, s, &p);
  }
  std::vector<i16> decode_all() {
    u32 samples = 0, channels = 0, rate = 0;
    // The reference comes from the whole-file decoder, independent of windows and voices. The
    // count it returns is per channel, hence the product below.
    i16* all = qoa_decode_all(file.data(), (u32)file.size(), &alloc, &samples, &channels, &rate);
    return std::vector<i16>(all, all + samples * channels);
  }
};

// Walks the two windows by hand. Asking for the seventh frame of a window starts the read of the
// next eight into the other window, which leaves two frames of slack for the read to land.
TEST_F(Stream, TwentyFramesAreReadInWindowsOfEight) {
  init();
  write_qoa(20);
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource s = 0;
  std::string log = logged([&] { s = audio_source_from_qoa_file(&sys, &d); });
  ASSERT_NE(s, 0u);
  // The file is 8 + 20 x 2072 = 41448 bytes, shown as 40 KB. Two windows of eight frames take
  // 33152 bytes, shown as 32 KB.
  const std::string line = "audio qoa stream: " + path + " (40 KB), 20 frames of 2072 bytes, window 32 KB";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  AudioQoaStream* st = stream_of(s);
  land_reads(s);
  EXPECT_EQ(st->window_first[0], 0u);
  EXPECT_EQ(st->window_held[0], 8u);

  u32 size = 0;
  for (u32 a = 0; a < 6; a++) {
    ASSERT_NE(audio_qoa_stream_frame(st, a, &size), nullptr);
    EXPECT_EQ(size, 2072u);
    EXPECT_EQ(st->pending, nullptr) << "no read ahead before frame 6, asked " << a;
  }
  audio_qoa_stream_frame(st, 6, &size);
  ASSERT_NE(st->pending, nullptr);
  EXPECT_EQ(st->pending_first, 8u);
  // Until this returns, frames 8 to 15 are in neither window; asking for them earlier would count
  // as a miss.
  land_reads(s);
  EXPECT_EQ(st->window_first[1], 8u);
  EXPECT_EQ(st->window_held[1], 8u);
  for (u32 a = 8; a < 14; a++) audio_qoa_stream_frame(st, a, &size);
  EXPECT_EQ(st->pending, nullptr);
  audio_qoa_stream_frame(st, 14, &size);
  // Frames 16 to 19 replace 0 to 7 in the first window, which the reader has left behind. Only
  // four frames remain, so the window is held short.
  EXPECT_EQ(st->pending_first, 16u);
  land_reads(s);
  EXPECT_EQ(st->window_first[0], 16u);
  EXPECT_EQ(st->window_held[0], 4u);
  EXPECT_NE(audio_qoa_stream_frame(st, 19, &size), nullptr);
  EXPECT_EQ(audio_qoa_stream_frame(st, 20, &size), nullptr) << "past the last frame";
  EXPECT_EQ(st->misses, 0u);
  // Each frame was read from disk once; the 8 bytes left out are the file header.
  EXPECT_EQ(st->bytes_read, (u64)file.size() - 8);
}

TEST_F(Stream, ShortLastFrameIsHeldAndPlayed) {
  init();
  write_qoa(3, 1000);
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource s = audio_source_from_qoa_file(&sys, &d);
  land_reads(s);
  AudioQoaStream* st = stream_of(s);
  EXPECT_EQ(st->window_held[0], 3u);
  u32 size = 0;
  EXPECT_NE(audio_qoa_stream_frame(st, 2, &size), nullptr);
  // An 8-byte frame header, 16 bytes of predictor state for one channel, and 50 slices of 8 bytes.
  // A slice covers 20 samples, so 1000 samples need 50 and the frame is 424 bytes.
  EXPECT_EQ(size, 8u + 16 + 8 * 50);
}

TEST_F(Stream, StreamedVoiceGivesTheDecodedSamples) {
  init();
  write_qoa(5, 3000);
  std::vector<i16> expect = decode_all();
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource s = audio_source_from_qoa_file(&sys, &d);
  LeftRecord rec;
  AudioVoice v = play_left(s, &rec);
  for (u32 done = 0; done < expect.size(); done += 512) {
    // Landing reads before each block keeps the windows ahead of the voice, so a wrong sample
    // points at decoding and not at a late disk.
    land_reads(s);
    audio_mix_block(&sys, 0.01f, 512);
  }
  // 46 blocks of 512 make 23552 frames for 23480 samples; the surplus is the voice's tail and is
  // not compared.
  ASSERT_GE(rec.left.size(), expect.size());
  u32 wrong = 0;
  // Exact comparison is sound here, since a 16-bit value divided by 32768 is exact in a float.
  // Mismatches are counted so that a failure gives one line instead of thousands.
  for (size_t i = 0; i < expect.size(); i++) wrong += rec.left[i] != expect[i] / 32768.0f;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(stream_of(s)->misses, 0u);
  // The voice is 72 frames into its tail, short of the 112 at which it would be freed, so its
  // record and decoder still exist.
  EXPECT_EQ(audio_voice_get(&sys, v)->decoder->channels, 1u);
}

// Frames of 1.5 s: each update mixes 72000 frames, over fourteen QOA frames, while a window holds
// eight and the next window's read lands only between updates. The track must still play whole.
TEST_F(Stream, SlowFramesPlayAStreamedTrackWithoutGaps) {
  init();
  write_qoa(60);
  std::vector<i16> expect = decode_all();
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource s = audio_source_from_qoa_file(&sys, &d);
  // The first window must be in memory before the voice starts, or the opening frames would be a
  // miss.
  land_reads(s);
  LeftRecord rec;
  play_left(s, &rec);
  AudioQoaStream* st = stream_of(s);
  while (rec.left.size() < expect.size()) {
    // There is no sound device, so it is the tap opened by init() that makes this update mix;
    // without it the recording would not grow and the loop would not end.
    audio_system_update(&sys, 1.5f);
    // The next frame comes long after any read started in this one has landed.
    ASSERT_TRUE(wait_until([&] { return !st->pending || os_read_poll(st->pending) != OS_REQUEST_PENDING; }));
  }
  EXPECT_EQ(st->misses, 0u);
  u32 wrong = 0;
  for (size_t i = 0; i < expect.size(); i++) wrong += rec.left[i] != expect[i] / 32768.0f;
  EXPECT_EQ(wrong, 0u) << "of " << expect.size();
}

TEST_F(Stream, InMemoryQoaVoiceLoopsThroughTheDecodedSamples) {
  init();
  write_qoa(2, 700);
  std::vector<i16> expect = decode_all();
  // An in-memory QOA source, as a loaded clip makes one.
  AudioSourceRecord rec{};
  // The record goes into the source array directly, so the fields a loader would fill are set by
  // hand, including the ready flag and the first reference.
  rec.kind = AUDIO_SOURCE_QOA;
  rec.sample_rate = 48000;
  rec.channels = 1;
  rec.ref_count = 1;
  rec.ready = 1;
  rec.frames = (u32)expect.size();
  rec.qoa_data = file.data();
  rec.qoa_size = (u32)file.size();
  AudioSource s = handle_array_add(&sys.sources, rec);
  LeftRecord left;
  audio_bus_set_effect(&sys, AUDIO_BUS_SFX, LeftRecord::fn, &left);
  AudioPlayDesc p{};
  p.pan = -1;
  p.loop = 1;
  p.bus = AUDIO_BUS_SFX;
  audio_play(&sys, s, &p);
  // 5820 samples a pass, so 11740 frames cross the loop seam twice. The comparison wraps with the
  // modulo, so a gap or tail at the seam would show.
  const u32 total = (u32)expect.size() * 2 + 100;
  audio_mix_block(&sys, 0.01f, total);
  u32 wrong = 0;
  for (u32 i = 0; i < total; i++) wrong += left.left[i] != expect[i % expect.size()] / 32768.0f;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(Stream, FarSeekIsSilentUntilItsReadLands) {
  init();
  write_qoa(20);
  std::vector<i16> expect = decode_all();
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource s = audio_source_from_qoa_file(&sys, &d);
  land_reads(s);
  LeftRecord rec;
  // Frame 18 starts at sample 92160, or 1.92 s. The extra millisecond, 48 samples, keeps rounding
  // from putting the start in frame 17.
  AudioVoice v = play_left(s, &rec, 18 * 5120 / 48000.0f + 0.001f);
  AudioQoaStream* st = stream_of(s);
  // Starting the voice already looks for its frame, so the miss and the read are there before any
  // block is mixed. The read begins at the wanted frame 18, not at a multiple of eight.
  EXPECT_EQ(st->misses, 1u);
  ASSERT_NE(st->pending, nullptr);
  EXPECT_EQ(st->pending_first, 18u);
  audio_mix_block(&sys, 0.01f, 64);
  for (f32 x : rec.left) ASSERT_EQ(x, 0.0f);
  land_reads(s);
  rec.left.clear();
  // Taken from the voice after the silent block, so the check does not depend on whether the
  // position moved during the silence.
  u64 at = audio_voice_get(&sys, v)->position >> 32;
  audio_mix_block(&sys, 0.01f, 64);
  f32 energy = 0;
  for (f32 x : rec.left) energy += x * x;
  EXPECT_GT(energy, 0.0f);
  EXPECT_NEAR(rec.left[10], expect[at + 10] / 32768.0f, 0.01f);
}

TEST_F(Stream, ReleasingAStreamEndsItsReadInFlight) {
  init();
  write_qoa(3);
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource s = audio_source_from_qoa_file(&sys, &d);
  // Fetched before the release, because the handle no longer resolves afterwards.
  AudioQoaStream* st = stream_of(s);
  ASSERT_NE(st->pending, nullptr);
  audio_source_release(&sys, s);
  EXPECT_EQ(audio_source_get(&sys, s), nullptr);
  // No poll comes between the release and this check, so the release itself has to end the read.
  EXPECT_EQ(st->pending, nullptr);
}

// A mixer's shutdown on a heap that goes on: a streamed source with its read in flight and a
// voice decoding it, a PCM source and the capture output all give their memory back, and the
// decoders' arena goes.
TEST_F(Stream, ShutdownGivesEveryByteBackToTheMixersHeap) {
  // The mixer gets a heap of its own, so `used` counts its memory alone and must return to 0.
  // init() is not called, as it would put the mixer on the fixture's arena.
  TlsfHeap* heap = tlsf_create(QN_MB(16), 0);
  Allocator on_heap;
  tlsf_allocator(&on_heap, heap);
  // Arenas are counted across the process, so the check compares with this starting figure instead
  // of 0.
  const MemLiveTotals before = mem_live_totals();
  AudioSystemDesc desc{16, 8, 8};
  audio_system_init(&sys, &on_heap, &desc);
  write_qoa(20);
  AudioQoaFileDesc d{path.c_str(), 0};
  AudioSource streamed = audio_source_from_qoa_file(&sys, &d);
  ASSERT_NE(streamed, 0u);
  std::vector<i16> samples(4800, 1000);
  WavInfo w{};
  w.channels = 1;
  w.sample_rate = 48000;
  w.bits_per_sample = 16;
  w.data = (const u8*)samples.data();
  w.frames = (u32)samples.size();
  w.data_bytes = (u32)(samples.size() * 2);
  w.valid = 1;
  ASSERT_NE(audio_source_from_pcm(&sys, &w, &on_heap), 0u);
  audio_capture_begin(audio_mix_output_get(&sys));
  AudioPlayDesc p{};
  ASSERT_NE(audio_play(&sys, streamed, &p), 0u);
  // The stream's read is not waited for, so shutdown may meet it in flight. The block also runs
  // the voice once with its decoder attached.
  audio_mix_block(&sys, 0.01f, 512);
  EXPECT_GT(mem_live_totals().arenas, before.arenas) << "the voice made its decoder";
  EXPECT_GT(heap->used, 0u);
  audio_system_shutdown(&sys);
  EXPECT_EQ(heap->used, 0u);
  EXPECT_EQ(mem_live_totals().arenas, before.arenas);
  // The cleared allocator marks the system as shut down.
  EXPECT_EQ(sys.allocator, nullptr);
  audio_system_shutdown(&sys);  // a second shutdown finds nothing
  tlsf_destroy(heap);
}

TEST_F(Stream, BadFilesAreRefusedWithTheirLines) {
  init();
  std::string text = dir / "text.qoa";
  // 21 is the length of the text without its terminator. The file can be sized, so it gets past
  // the first refusal and fails on its contents.
  write_file(text, "not a qoa file at all", 21);
  struct Case {
    std::string path, line;
  } cases[] = {
      {dir / "missing.qoa", "audio_source_from_qoa_file: cannot size " + dir / "missing.qoa"},
      {text, "audio_source_from_qoa_file: " + text + " is not a qoa stream"},
  };
  for (const Case& c : cases) {
    AudioQoaFileDesc d{c.path.c_str(), 0};
    std::string log = logged([&] { EXPECT_EQ(audio_source_from_qoa_file(&sys, &d), 0u); });
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // A null description is refused with 0, like a bad file.
  EXPECT_EQ(audio_source_from_qoa_file(&sys, nullptr), 0u);
}

TEST_F(Stream, DecoderPoolRefusesOddChannelCountsAndReusesFreedDecoders) {
  init();
  // Only the channel count is set: it has to be refused before the data pointer, here null, is
  // used.
  AudioSourceRecord nine{};
  nine.channels = 9;
  std::string log = logged([&] { EXPECT_EQ(audio_qoa_decoder_take(&sys, &nine), nullptr); });
  EXPECT_NE(log.find("audio: QOA voice with 9 channels, the decoder takes 1 to 8"), std::string::npos) << log;
  write_qoa(1);
  AudioSourceRecord mem{};
  mem.channels = 1;
  mem.qoa_data = file.data();
  mem.qoa_size = (u32)file.size();
  AudioQoaVoiceDecoder* a = audio_qoa_decoder_take(&sys, &mem);
  ASSERT_NE(a, nullptr);
  audio_qoa_decoder_return(&sys, a);
  // The same pointer comes back, so a returned decoder is handed out again instead of a new one
  // being made.
  EXPECT_EQ(audio_qoa_decoder_take(&sys, &mem), a);
}

// ---- clips from the asset system --------------------------------------------------------------------

struct Clips : AssetFixture {
  Arena* arena = nullptr;
  Allocator alloc{};
  AudioSystem sys{};
  AssetSystem* assets = nullptr;
  void SetUp() override {
    AssetFixture::SetUp();
    setenv("SDL_AUDIODRIVER", "qn-no-such-driver", 1);
    arena = ARENA_CREATE(QN_MB(64), QN_MB(1));
    arena_allocator(&alloc, arena);
    assets = create();
    // The lane is bound after the asset system is created and before the mixer starts. TearDown
    // unbinds it before the fixture takes the lanes down.
    tctx_bind_lane(&lanes->ctx[0]);
    audio_system_init(&sys, &alloc, nullptr);
  }
  void TearDown() override {
    tctx_bind_lane(nullptr);
    arena_destroy(arena);
    AssetFixture::TearDown();
  }
  void write_clip(const char* name, u32 format, const std::vector<u8>& audio_file) {
    // The clip is a small blob that names its audio by a path without an extension; the format
    // field tells which kind of file holds the samples.
    BlobWriter w(sizeof(AudioClipBlobAsset));
    std::string ref = std::string("/clips/") + name;
    w.ref(offsetof(AudioClipBlobAsset, audio), ref.c_str());
    w.at<AudioClipBlobAsset>(0)->file_format = format;
    write_file(std::string("cooked/clips/") + name + ".qna", w.finish("AudioClipBlobAsset"));
    if (format == AUDIO_FORMAT_QOA) {
      write_file(std::string("cooked/clips/") + name + ".qoa", audio_file);
    } else {
      write_file(std::string("cooked/clips/") + name + ".wav", audio_file);
      // Formats other than QOA are stored both plain and compressed, under the same .wav name.
      write_file(std::string("cooked/clips/") + name + ".wav.zst", zstd_compress(audio_file));
    }
  }
  void settle_and_poll() {
    // The lane is unbound while the asset system settles and bound again for the mixer's poll, the
    // step that turns a loaded clip into a ready source.
    tctx_bind_lane(nullptr);
    settle(assets);
    tctx_bind_lane(&lanes->ctx[0]);
    audio_system_poll_assets(&sys, assets);
  }
};

TEST_F(Clips, OnePathTwiceIsOneSourceWithTwoReferences) {
  // 6000 samples take two QOA frames, 5120 and 880. The rate differs from the mixer's 48000, so
  // the check below shows it was read from the file.
  write_clip("a", AUDIO_FORMAT_QOA, qoa_encode(test_tone(6000, 1), 1, 22050));
  AudioSource a = audio_source_from_clip(&sys, assets, "clips/a.qna");
  // The second call finds the source by its path while it is still loading, and adds a reference
  // instead of a slot.
  AudioSource b = audio_source_from_clip(&sys, assets, "clips/a.qna");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(audio_source_get(&sys, a)->ref_count, 2u);
  EXPECT_EQ(sys.sources.count, 1u);
  settle_and_poll();
  const AudioSourceRecord* r = audio_source_get(&sys, a);
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(r->kind, AUDIO_SOURCE_QOA);
  EXPECT_EQ(r->frames, 6000u);
  EXPECT_EQ(audio_source_sample_rate(&sys, a), 22050u);
  audio_source_release(&sys, a);
  // Two calls took references, so it takes a second release to make the handle stop resolving.
  audio_source_release(&sys, a);
  EXPECT_EQ(audio_source_get(&sys, a), nullptr);
}

TEST_F(Clips, VoiceOnALoadingClipStartsAtItsOffsetAfterThePoll) {
  std::vector<i16> pcm(44100, 1000);
  std::vector<u8> wav;
  {
    using namespace misc_codec_test;
    put_text(wav, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, and with
    // 88200 bytes of samples it is 88236.
    put_le32(wav, 36 + (u32)pcm.size() * 2);
    put_text(wav, "WAVEfmt ");
    put_le32(wav, 16);
    put_le16(wav, 1);
    put_le16(wav, 1);
    put_le32(wav, 48000);
    // Bytes per second: 48000 frames of one 2-byte sample.
    put_le32(wav, 96000);
    put_le16(wav, 2);
    put_le16(wav, 16);
    put_text(wav, "data");
    put_le32(wav, (u32)pcm.size() * 2);
    wav.insert(wav.end(), (const u8*)pcm.data(), (const u8*)pcm.data() + pcm.size() * 2);
  }
  write_clip("w", AUDIO_FORMAT_WAV, wav);
  AudioSource s = audio_source_from_clip(&sys, assets, "clips/w.qna");
  ASSERT_NE(s, 0u);
  EXPECT_EQ(audio_source_get(&sys, s)->ready, 0u);
  AudioPlayDesc p{};
  p.start_seconds = 0.25f;
  AudioVoice v = audio_play(&sys, s, &p);
  ASSERT_NE(v, 0u);
  // The voice exists but its source has no samples yet. This block must neither render nor use up
  // any of the offset.
  audio_mix_block(&sys, 0.01f, 32);
  EXPECT_EQ(audio_voice_get(&sys, v)->frames_rendered, 0u) << "silent while loading";
  settle_and_poll();
  EXPECT_EQ(audio_source_get(&sys, s)->ready, 1u);
  // 0.25 s x 48000 = 12000: the offset asked for at play time survives the loading and is in place
  // once the poll has run.
  EXPECT_EQ(audio_voice_get(&sys, v)->position >> 32, 12000u);
  audio_mix_block(&sys, 0.01f, 32);
  EXPECT_EQ(audio_voice_get(&sys, v)->position >> 32, 12000u + 32);
}

TEST_F(Clips, OggClipProducesNoPlayableData) {
  // Starts with the Ogg page marker but carries no audio; write_clip stores it under the .wav
  // name, as for the other formats that are not QOA.
  std::vector<u8> ogg = {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_clip("o", AUDIO_FORMAT_OGG, ogg);
  AudioSource s = audio_source_from_clip(&sys, assets, "clips/o.qna");
  std::string log = logged([&] { settle_and_poll(); });
  EXPECT_NE(log.find("audio: source asset produced no playable data"), std::string::npos) << log;
  // The source keeps its slot after the failed load but does not become ready.
  EXPECT_EQ(audio_source_get(&sys, s)->ready, 0u);
}

}  // namespace

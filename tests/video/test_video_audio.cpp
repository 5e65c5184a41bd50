// Recording audio: the Opus wrapper against the codec library's own decoder, the codec
// configurations with their AudioSpecificConfig bytes, and the encoder thread's packet count.
#include <math.h>
#include <opus.h>
#include <gtest/gtest.h>

#include "engine/video/video_audio.h"
#include "engine/video/video_opus.h"
#include "lib/allocator_tlsf.h"
#include "support/qn_test_support.h"

namespace {

// Gives each Opus test its own 64 MB heap, so a test can compare the allocator's used bytes before
// and after an encoder's life. Encoders made from `alloc` live in that heap and must be destroyed
// before TearDown takes it away. The library's decoder and the sample vectors do not use it.
struct OpusTest : ::testing::Test {
  TlsfHeap* heap = nullptr;
  Allocator alloc{};
  void SetUp() override {
    heap = tlsf_create(QN_MB(64), QN_KB(256));
    tlsf_allocator(&alloc, heap);
  }
  void TearDown() override { tlsf_destroy(heap); }
};

// A stereo signal with a tone in each channel and some noise, loud enough to use the bit rate.
std::vector<f32> test_signal(u32 frames, u32 seed = 1) {
  std::vector<f32> s((size_t)frames * 2);
  u32 r = seed;
  for (u32 i = 0; i < frames; i++) {
    r = r * 1664525u + 1013904223u;
    f32 noise = ((f32)(r >> 8) / 16777216.0f - 0.5f) * 0.02f;
    s[2 * i] = 0.5f * sinf(2.0f * 3.14159265f * 440.0f * (f32)i / 48000.0f) + noise;
    s[2 * i + 1] = 0.4f * sinf(2.0f * 3.14159265f * 1250.0f * (f32)i / 48000.0f) - noise;
  }
  return s;
}

TEST_F(OpusTest, RefusesBadDescsAndFrameSizes) {
  OpusEncoderDesc three = {3, 192000, 10, 0};
  std::string log = logged([&] { EXPECT_EQ(opus_encoder_create(&three, &alloc), nullptr); });
  EXPECT_NE(log.find("opus_encoder_create: needs a desc, an allocator and 1 or 2 channels"), std::string::npos) << log;
  OpusEncoderDesc low = {2, 5999, 10, 0};
  log = logged([&] { EXPECT_EQ(opus_encoder_create(&low, &alloc), nullptr); });
  EXPECT_NE(log.find("opus_encoder_create: complexity 10 or bitrate 5999 out of range (0..10, 6000..1020000 bps)"),
            std::string::npos)
      << log;
  // 510001 lies inside the range printed above, but that upper end is for two channels (2 x
  // 510000); a mono encoder stops at 510000.
  OpusEncoderDesc high = {1, 510001, 0, 0};
  EXPECT_EQ(opus_encoder_create(&high, &alloc), nullptr);
  OpusEncoderDesc ok = {2, 192000, 0, 0};
  const u64 used_before = alloc.used(alloc.context);
  VideoOpusEncoder* e = opus_encoder_create(&ok, &alloc);
  ASSERT_TRUE(e);
  EXPECT_EQ(opus_encoder_lookahead(e), 120u);
  std::vector<f32> s = test_signal(960);
  u8 out[1500];
  // 441 samples are no Opus frame length at 48 kHz, where 120, 240, 480 and 960 are 2.5, 5, 10 and
  // 20 ms.
  log = logged([&] { EXPECT_EQ(opus_encode_f32(e, s.data(), 441, out, sizeof out), -1); });
  EXPECT_NE(log.find("opus_encode_f32: needs an encoder, 120/240/480/960 samples and an output of 3+ bytes"),
            std::string::npos);
  EXPECT_EQ(opus_encode_f32(e, s.data(), 960, out, 2), -1);
  EXPECT_EQ(opus_encode_f32(e, nullptr, 960, out, sizeof out), -1);
  EXPECT_GT(opus_encode_f32(e, s.data(), 120, out, sizeof out), 1);
  opus_encoder_destroy(e);
  // The cast picks the overload: opus.h declares a function of the same name for its own encoder
  // type, so a bare nullptr would be ambiguous.
  opus_encoder_destroy((VideoOpusEncoder*)nullptr);
  EXPECT_EQ(alloc.used(alloc.context), used_before) << "everything goes back to the caller's allocator";
}

// 20 ms stereo frames at 192 kbit/s: CELT-only full-band TOC, about 480 bytes a packet, and the
// library's decoder gives the signal back (after the 120-sample look-ahead).
TEST_F(OpusTest, StereoFramesAtHighRateDecodeBack) {
  OpusEncoderDesc d = {2, 192000, 10, 0};
  VideoOpusEncoder* e = opus_encoder_create(&d, &alloc);
  ASSERT_TRUE(e);
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  const u32 packets = 100;
  std::vector<f32> in = test_signal(960 * packets);
  std::vector<f32> decoded;
  u64 bytes = 0;
  for (u32 k = 0; k < packets; k++) {
    u8 out[1500];
    i32 n = opus_encode_f32(e, in.data() + (size_t)k * 1920, 960, out, sizeof out);
    ASSERT_GT(n, 1);
    // 0xFC is 11111 1 00 in binary: configuration 31 (CELT, full band, 20 ms), the stereo bit, and
    // code 0 for a single frame in the packet.
    EXPECT_EQ(out[0], 0xFC) << k;
    bytes += (u64)n;
    f32 pcm[1920];
    // The decoder counts samples per channel, so 960 here fills all 1920 floats of pcm.
    ASSERT_EQ(opus_decode_float(dec, out, n, pcm, 960, 0), 960);
    decoded.insert(decoded.end(), pcm, pcm + 1920);
  }
  // The unconstrained rate follows the content around 192000 / 8 / 50 = 480 bytes; the
  // constrained one holds it.
  const double mean = (double)bytes / packets;
  EXPECT_GT(mean, 360.0);
  EXPECT_LT(mean, 700.0);
  OpusEncoderDesc cd = {2, 192000, 10, 1};
  VideoOpusEncoder* ce = opus_encoder_create(&cd, &alloc);
  u64 constrained_bytes = 0;
  for (u32 k = 0; k < packets; k++) {
    u8 out[1500];
    constrained_bytes += (u64)opus_encode_f32(ce, in.data() + (size_t)k * 1920, 960, out, sizeof out);
  }
  EXPECT_NEAR((double)constrained_bytes / packets, 480.0, 20.0);
  opus_encoder_destroy(ce);
  double signal = 0, error = 0;
  // Decoded audio trails the input by 120 frames, which is 240 interleaved values; an even offset
  // keeps left compared with left. The first packet (2 * 960 values) is left out while the codec
  // settles, and the last 120 input frames have no decoded counterpart to compare.
  for (size_t i = 2 * 960; i + 240 < in.size(); i++) {
    double x = in[i], y = decoded[i + 240];
    signal += x * x;
    error += (x - y) * (x - y);
  }
  // 15 dB means the error carries less than about 1/32 of the signal's energy.
  EXPECT_GT(10 * log10(signal / error), 15.0);
  opus_decoder_destroy(dec);
  opus_encoder_destroy(e);
}

TEST_F(OpusTest, ComplexityZeroIsTen) {
  OpusEncoderDesc d0 = {2, 96000, 0, 0}, d10 = {2, 96000, 10, 0};
  VideoOpusEncoder* a = opus_encoder_create(&d0, &alloc);
  VideoOpusEncoder* b = opus_encoder_create(&d10, &alloc);
  std::vector<f32> in = test_signal(960 * 5, 7);
  // Five packets in a row, because an encoder carries state between frames and a difference in
  // setup could show only later. The lengths are asserted first since memcmp reads na bytes of
  // both buffers.
  for (u32 k = 0; k < 5; k++) {
    u8 pa[1500], pb[1500];
    i32 na = opus_encode_f32(a, in.data() + k * 1920, 960, pa, sizeof pa);
    i32 nb = opus_encode_f32(b, in.data() + k * 1920, 960, pb, sizeof pb);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(memcmp(pa, pb, (size_t)na), 0);
  }
  opus_encoder_destroy(a);
  opus_encoder_destroy(b);
}

TEST(VideoAudioConfig, CodecsRatesAndAudioSpecificConfig) {
  // The two bytes pack 5 bits of object type (2, AAC-LC), 4 of rate index (3 for 48000, 4 for
  // 44100), 4 of channel count and 3 zero bits. 48000 Hz stereo is 00010 0011 0010 000, which is
  // 0x11 0x90.
  struct Case {
    u32 codec, rate, channels;
    u8 asc0, asc1;
  } aac[] = {{VIDEO_AUDIO_AAC, 48000, 2, 0x11, 0x90}, {VIDEO_AUDIO_AAC, 48000, 1, 0x11, 0x88},
             {VIDEO_AUDIO_AAC, 44100, 2, 0x12, 0x10}};
  for (const Case& c : aac) {
    VideoAudioConfig cfg;
    ASSERT_TRUE(video_audio_config_make(c.codec, c.rate, c.channels, 192000, &cfg));
    EXPECT_EQ(cfg.codec, (u32)VIDEO_AUDIO_AAC);
    EXPECT_EQ(cfg.asc_length, 2u);
    EXPECT_EQ(cfg.asc[0], c.asc0) << c.rate << " " << c.channels;
    EXPECT_EQ(cfg.asc[1], c.asc1) << c.rate << " " << c.channels;
    EXPECT_EQ(cfg.samples_per_packet, 1024u);
    EXPECT_EQ(cfg.preroll_packets, 0u);
  }
  VideoAudioConfig cfg;
  ASSERT_TRUE(video_audio_config_make(VIDEO_AUDIO_AUTO, 48000, 2, 192000, &cfg));
  EXPECT_EQ(cfg.codec, (u32)VIDEO_AUDIO_OPUS);
  EXPECT_EQ(cfg.samples_per_packet, 960u);
  // Four packets of 960 samples are 80 ms at 48000 Hz, the pre-roll an Opus decoder needs to
  // converge after a seek.
  EXPECT_EQ(cfg.preroll_packets, 4u);
  EXPECT_EQ(cfg.asc_length, 0u);
  struct Refusal {
    u32 codec, rate, channels;
    const char* line;
  } refusals[] = {
      {VIDEO_AUDIO_OPUS, 44100, 2,
       "video_record: Opus recordings need a 48000 Hz mix and the mix runs at 44100 Hz (the recorder never resamples)"},
      {VIDEO_AUDIO_AAC, 32000, 2, "video_record: recordings carry AAC-LC at 44100 or 48000 Hz; the mix runs at 32000 Hz"},
      {VIDEO_AUDIO_OPUS, 48000, 6, "video_record: audio is recorded in mono or stereo; the mix has 6 channels"},
  };
  for (const Refusal& r : refusals) {
    std::string log = logged([&] { EXPECT_FALSE(video_audio_config_make(r.codec, r.rate, r.channels, 192000, &cfg)); });
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
  }
  // A valid AAC configuration does not imply an encoder: the same codec, rate and channels passed
  // video_audio_config_make above, yet opening is refused.
  std::string log = logged([] { EXPECT_EQ(video_audio_encoder_open(VIDEO_AUDIO_AAC, 48000, 2, 192000), nullptr); });
  EXPECT_NE(log.find("video_record: AAC recordings are not available in this build; record with Opus"), std::string::npos);
}

// The thread encodes what is pushed and, at the end, enough silence to carry the look-ahead:
// 1000 frames give ceil((1000 + 120) / 960) = 2 packets; 1800 give 3.
TEST(VideoAudioEncoder, FinishFlushesTheLookAhead) {
  // The cases sit on the packet boundary: 1800 + 120 = 1920 fills exactly two packets, 1801 spills
  // into a third, and with nothing pushed the 120 frames of look-ahead still take one.
  struct Case {
    u32 frames, packets;
  } cases[] = {{1000, 2}, {1800, 2}, {1801, 3}, {0, 1}};
  for (const Case& c : cases) {
    VideoAudioEncoder* e = video_audio_encoder_open(VIDEO_AUDIO_OPUS, 48000, 2, 192000);
    ASSERT_TRUE(e);
    EXPECT_EQ(video_audio_encoder_config(e)->encoder_delay, 120u);
    // At least one frame is generated, so that data() points at real samples even when zero frames
    // are pushed.
    std::vector<f32> s = test_signal(c.frames ? c.frames : 1);
    u32 half = c.frames / 2;
    video_audio_encoder_push(e, s.data(), half);
    // The rest is pushed without samples, yet its frames count towards the packets like the
    // others: 1801 splits into 900 real and 901 without data.
    video_audio_encoder_push(e, nullptr, c.frames - half);
    video_audio_encoder_finish(e);
    TlsfHeap* heap = tlsf_create(QN_MB(16), QN_KB(64));
    Allocator a;
    tlsf_allocator(&a, heap);
    VideoPacketList list;
    video_packet_list_init(&list, &a, 16, 1);
    // Collected only after finish, so the count includes the packets that flush the look-ahead.
    EXPECT_EQ(video_audio_encoder_collect(e, &list), c.packets) << c.frames;
    EXPECT_EQ(list.count, c.packets);
    for (u32 i = 0; i < list.count; i++) EXPECT_GT(list.sizes[i], 1u);
    EXPECT_FALSE(video_audio_encoder_failed(e));
    // The list takes its memory from this local heap, so it is freed before the heap goes.
    video_packet_list_free(&list);
    tlsf_destroy(heap);
    video_audio_encoder_destroy(e);
  }
}

}  // namespace

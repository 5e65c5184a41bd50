// QOA decoding against a small encoder written from the published format: whole clips,
// frame-by-frame streams, seeking, and the frame checks.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "codecs/misc_codec_test_util.h"
#include "support/qoa_test_encoder.h"
#include "codecs/qoa.h"

using namespace misc_codec_test;
using qoa_test::qoa_encode;

namespace {

std::vector<i16> test_signal(u32 frames, u32 channels) {
  std::vector<i16> v(frames * channels);
  for (u32 i = 0; i < frames; i++)
    for (u32 c = 0; c < channels; c++)
      v[i * channels + c] = (i16)(12000 * sin(i * (0.01 + 0.013 * c)) + 5000 * sin(i * 0.31 + c) +
                                  (i % 97 == 0 ? 9000 : 0));
  return v;
}

TEST(Qoa, DecodeAllMatchesTheEncoder) {
  for (u32 channels : {1u, 2u, 8u}) {
    std::vector<i16> pcm = test_signal(10241, channels), expect;
    std::vector<u8> file = qoa_encode(pcm, channels, 44100, &expect);
    TestArena a;
    u32 samples = 0, ch = 0, rate = 0;
    i16* out = qoa_decode_all(file.data(), (u32)file.size(), &a.alloc, &samples, &ch, &rate);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(samples, 10241u);
    EXPECT_EQ(ch, channels);
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(memcmp(out, expect.data(), expect.size() * 2), 0) << channels;
    // The format is lossy but close: a broken table or predictor would not be.
    double err = 0, sig = 0;
    for (size_t i = 0; i < pcm.size(); i++) err += pow(out[i] - pcm[i], 2), sig += pow(pcm[i], 2);
    EXPECT_GT(10 * log10(sig / err), 20.0) << channels;
  }
}

TEST(Qoa, StreamDecodesFrameByFrame) {
  const u32 channels = 2;
  std::vector<i16> pcm = test_signal(10241, channels), expect;
  std::vector<u8> file = qoa_encode(pcm, channels, 48000, &expect);
  QoaStream st;
  ASSERT_TRUE(qoa_stream_open(&st, file.data(), (u32)file.size()));
  EXPECT_EQ(st.offset, 8u);
  EXPECT_EQ(st.channels, 2u);
  EXPECT_EQ(st.sample_rate, 48000u);
  EXPECT_EQ(st.samples, 10241u);
  EXPECT_EQ(st.frame_count, 3u);
  EXPECT_EQ(st.frame_bytes, 2u * 2064u + 8u);

  std::vector<i16> buf(5120 * channels);
  EXPECT_EQ(qoa_stream_decode_frame(&st, buf.data(), 5119), 0u);
  EXPECT_EQ(st.offset, 8u);
  EXPECT_EQ(st.frame_index, 0u);

  std::vector<i16> all;
  const u32 expect_n[3] = {5120, 5120, 1};
  for (u32 f = 0; f < 3; f++) {
    u32 n = qoa_stream_decode_frame(&st, buf.data(), 5120);
    ASSERT_EQ(n, expect_n[f]) << f;
    all.insert(all.end(), buf.begin(), buf.begin() + n * channels);
    EXPECT_EQ(st.frame_index, f + 1);
  }
  EXPECT_EQ(st.offset, file.size());
  EXPECT_EQ(qoa_stream_decode_frame(&st, buf.data(), 5120), 0u);
  EXPECT_EQ(all, expect);

  // Seeking: each frame carries its own LMS state.
  ASSERT_TRUE(qoa_stream_seek_frame(&st, 2));
  EXPECT_EQ(st.offset, 2 * st.frame_bytes + 8);
  EXPECT_EQ(qoa_stream_decode_frame(&st, buf.data(), 5120), 1u);
  EXPECT_EQ(buf[0], expect[10240 * 2]);
  EXPECT_EQ(buf[1], expect[10240 * 2 + 1]);
  ASSERT_TRUE(qoa_stream_seek_frame(&st, 1));
  EXPECT_EQ(qoa_stream_decode_frame(&st, buf.data(), 5120), 5120u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expect.begin() + 5120 * 2));
  EXPECT_FALSE(qoa_stream_seek_frame(&st, 3));
}

TEST(Qoa, HeaderAndFrameRefusals) {
  std::vector<i16> pcm = test_signal(100, 1), expect;
  std::vector<u8> good = qoa_encode(pcm, 1, 44100, &expect);
  QoaStream st;
  QoaDesc desc;

  std::vector<u8> f = good;
  f[4] = f[5] = f[6] = f[7] = 0;  // streaming-mode file without a sample count
  EXPECT_FALSE(qoa_stream_open(&st, f.data(), (u32)f.size()));
  EXPECT_EQ(st.data, nullptr);
  f = good;
  f[8] = 9;
  EXPECT_EQ(qoa_read_header(f.data(), (u32)f.size(), &desc), 0u);
  f = good;
  f[9] = f[10] = f[11] = 0;
  EXPECT_EQ(qoa_read_header(f.data(), (u32)f.size(), &desc), 0u);
  f = good;
  f[0] = 'Q';
  EXPECT_EQ(qoa_read_header(f.data(), (u32)f.size(), &desc), 0u);
  EXPECT_EQ(qoa_read_header(good.data(), 15, &desc), 0u);
  ASSERT_EQ(qoa_read_header(good.data(), (u32)good.size(), &desc), 8u);

  // Frame checks, each on its own copy of the one frame (100 samples = 5 slices).
  struct Case {
    const char* what;
    u32 at;
    u8 value;
    bool stream_refuses;  // the first frame header is also the file's: a stream opened on it agrees
  } cases[] = {
      {"channel count differs", 8, 2, true},
      {"sample rate differs", 11, 0x45, false},
      {"declared size beyond the bytes", 14, 0xFF, true},
      {"declared size below the state", 15, 8, true},
      {"more samples than the slices hold", 13, 101, true},
  };
  i16 out[5120];
  for (const Case& c : cases) {
    std::vector<u8> g = good;
    g[c.at] = c.value;
    if (c.at == 15) g[14] = 0;
    QoaDesc d = desc;
    u32 n = 77;
    EXPECT_EQ(qoa_decode_frame(g.data() + 8, (u32)g.size() - 8, &d, out, &n), 0u) << c.what;
    EXPECT_EQ(n, 0u) << c.what;

    // A refused frame leaves the stream where it was.
    if (!c.stream_refuses) continue;
    ASSERT_TRUE(qoa_stream_open(&st, g.data(), (u32)g.size())) << c.what;
    EXPECT_EQ(qoa_stream_decode_frame(&st, out, 5120), 0u) << c.what;
    EXPECT_EQ(st.offset, 8u);
    EXPECT_EQ(st.frame_index, 0u);
  }
  u32 n = 0;
  EXPECT_EQ(qoa_decode_frame(good.data() + 8, 8 + 15, &desc, out, &n), 0u);  // below 8 + 16 bytes
  EXPECT_EQ(qoa_decode_frame(good.data() + 8, (u32)good.size() - 8, &desc, out, &n), good.size() - 8);
  EXPECT_EQ(n, 100u);
}

// Frames of 5,119 and 20 samples followed by a full one: a buffer sized from the header's
// count (two frames) would be overrun by the third; the decode stops at the buffer's end.
TEST(Qoa, ShortFramesNeverRunPastTheBuffer) {
  std::vector<u8> file = read_fixture("qoa_short_frames.qoa");
  ASSERT_FALSE(file.empty());
  // A buffer right at the arena's end, so ASan or the guard below sees any overrun.
  std::vector<u8> block(10240 * 2 + 64 + ARENA_HEADER_SIZE + 256, 0xA5);
  Arena* arena = arena_from_buffer(block.data(), block.size(), __FILE__, __LINE__);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  u32 samples = 0, ch = 0, rate = 0;
  i16* out = qoa_decode_all(file.data(), (u32)file.size(), &alloc, &samples, &ch, &rate);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(samples, 5139u);
  EXPECT_EQ(ch, 1u);
  const u8* end = (const u8*)(out + 10240);
  for (const u8* p = end; p < block.data() + block.size(); p++) ASSERT_EQ(*p, 0xA5) << (p - end);
}

// An allocator that cannot hold the clip gives null instead of the out-of-memory assert.
TEST(Qoa, DecodeAllRefusesWhatTheAllocatorCannotHold) {
  std::vector<i16> pcm = test_signal(10241, 2), expect;
  std::vector<u8> file = qoa_encode(pcm, 2, 44100, &expect);
  std::vector<u8> block(8192);
  Arena* arena = arena_from_buffer(block.data(), block.size(), __FILE__, __LINE__);
  Allocator alloc;
  arena_allocator(&alloc, arena);
  u32 samples = 0, ch = 0, rate = 0;
  EXPECT_EQ(qoa_decode_all(file.data(), (u32)file.size(), &alloc, &samples, &ch, &rate), nullptr);
  EXPECT_EQ(arena_used(arena), 0u);
}

}  // namespace

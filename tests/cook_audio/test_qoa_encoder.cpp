// The QOA encoder, checked through the engine's decoder: what it writes decodes whole, frame by
// frame and from any frame, to the input within a bounded error.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codecs/qoa.h"
#include "cook/audio/qoa_encoder.h"
#include "lib/memory.h"

namespace {

// One round-trip case: which waveform to make, its size, and how closely the decoded result must
// follow it.
struct Signal {
  const char* name;
  u32 frames;
  u32 channels;
  double min_snr_db;  // the reconstruction's signal-to-error ratio must reach this
};

// Returns interleaved samples, frames * channels of them, computed at 44100 Hz. A name that
// matches none of the branches yields silence.
std::vector<i16> make_signal(const std::string& name, u32 frames, u32 channels) {
  std::vector<i16> v((size_t)frames * channels);
  // A fixed seed makes the noise the same on every run, so its error bound is tested against
  // constant data.
  u64 seed = 12345;
  for (u32 i = 0; i < frames; i++)
    for (u32 c = 0; c < channels; c++) {
      const double t = i / 44100.0;
      double x = 0;
      if (name == "sine") x = 0.5 * sin(2 * M_PI * (440.0 + 110 * c) * t);
      if (name == "full_scale") x = sin(2 * M_PI * 97.0 * t) * 1.2;  // clipped flat at both rails
      // The phase grows with t squared, so the pitch rises as 50 + 8000 t Hz: 20000 frames end
      // near 3680 Hz.
      if (name == "chirp") x = 0.6 * sin(2 * M_PI * (50.0 * t + 4000.0 * t * t));
      if (name == "square") x = (fmod(t * 220.0 * (c + 1), 1.0) < 0.5 ? 0.4 : -0.4);
      if (name == "noise") {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 31 bits, so the quotient lies in [0, 1) and x in [-0.4, 0.4).
        x = ((double)(seed >> 33) / (double)(1ull << 31) - 0.5) * 0.8;
      }
      // Clamping comes before the conversion so the 1.2 amplitude sine cannot overflow i16; the
      // rails land on 32766 and -32767.
      x = x > 0.99997 ? 0.99997 : (x < -1.0 ? -1.0 : x);
      v[(size_t)i * channels + c] = (i16)lrint(x * 32767.0);
    }
  return v;
}

// Signal energy over error energy in decibels: 40 dB means the error has 1/10000 of the signal's
// energy. An exact match would divide by zero, so it returns 200, above every bound used here. b
// must hold at least a.size() samples.
double snr_db(const std::vector<i16>& a, const i16* b) {
  double s = 0, e = 0;
  for (size_t i = 0; i < a.size(); i++) {
    s += (double)a[i] * a[i];
    e += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
  }
  return e == 0 ? 200.0 : 10.0 * log10(s / e);
}

struct QoaRoundTrip : ::testing::TestWithParam<Signal> {
  Arena* arena = nullptr;
  Allocator alloc{};
  void SetUp() override {
    arena = ARENA_CREATE(QN_MB(64), QN_MB(1));
    arena_allocator(&alloc, arena);
  }
  void TearDown() override { arena_destroy(arena); }
};

TEST_P(QoaRoundTrip, DecodesToTheInputWithinTheErrorBound) {
  const Signal& s = GetParam();
  const std::vector<i16> pcm = make_signal(s.name, s.frames, s.channels);
  const std::vector<u8> file = cook::qoa_encode(pcm.data(), s.frames, s.channels, 44100);
  ASSERT_FALSE(file.empty());
  // Rounds up to whole frames: 15367 samples give 4 frames, the last with 7 samples, while exactly
  // 5120 give one full frame.
  const u32 frame_count = (s.frames + 5119) / 5120;
  // Every frame but the last is full size; the last holds only its slices.
  const u32 last = s.frames - (frame_count - 1) * 5120;
  // The file header takes 8 bytes. A full frame has an 8-byte header and, per channel, 16 bytes of
  // LMS state plus 256 slices of 8 bytes, which makes 2064. A slice holds 20 samples, so for 15367
  // mono samples the size is 8 + 3 * 2072 + 8 + 16 + 8 = 6256.
  EXPECT_EQ(file.size(), 8 + (frame_count - 1) * (s.channels * 2064 + 8) + 8 + 16 * s.channels +
                             8 * s.channels * ((last + 19) / 20));
  u32 samples = 0, channels = 0, rate = 0;
  const i16* out = qoa_decode_all(file.data(), (u32)file.size(), &alloc, &samples, &channels, &rate);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(samples, s.frames);
  EXPECT_EQ(channels, s.channels);
  EXPECT_EQ(rate, 44100u);
  EXPECT_GE(snr_db(pcm, out), s.min_snr_db) << s.name;
}

// The lengths sit on the format's edges: a single sample, 21 to spill into a second slice, exactly
// one frame, and 5121 to leave one sample per channel in a second frame.
INSTANTIATE_TEST_SUITE_P(Signals, QoaRoundTrip,
                         ::testing::Values(Signal{"sine", 44100, 1, 40}, Signal{"sine", 5120, 2, 40},
                                           Signal{"square", 1, 1, 15}, Signal{"sine", 21, 1, 20},
                                           Signal{"full_scale", 3 * 5120 + 7, 1, 30},
                                           Signal{"chirp", 20000, 1, 20}, Signal{"square", 5121, 2, 15},
                                           Signal{"noise", 12000, 1, 12}),
                         [](const auto& info) {
                           // Test names must be unique, and sine and square occur more than once,
                           // so the size is added, as in "sine_5120x2".
                           return std::string(info.param.name) + "_" + std::to_string(info.param.frames) + "x" +
                                  std::to_string(info.param.channels);
                         });

// The smallest step the format has is +-1, so silence comes back as a dither of +-1 that never drifts.
TEST(QoaEncoder, SilenceStaysWithinOneStep) {
  // 7000 frames span two QOA frames, 5120 and 1880, so the bound is also checked across a frame
  // boundary.
  std::vector<i16> zeros(7000 * 2, 0);
  const std::vector<u8> file = cook::qoa_encode(zeros.data(), 7000, 2, 22050);
  QoaStream st;
  ASSERT_TRUE(qoa_stream_open(&st, file.data(), (u32)file.size()));
  std::vector<i16> out(5120 * 2, 1);
  u32 total = 0;
  for (u32 n; (n = qoa_stream_decode_frame(&st, out.data(), 5120)) > 0; total += n)
    for (u32 i = 0; i < n * 2; i++) ASSERT_LE(abs(out[i]), 1);
  EXPECT_EQ(total, 7000u);
}

// Each frame carries the LMS state the encoder had there: decoding from a seek gives the same
// samples as decoding from the start.
TEST(QoaEncoder, EveryFrameDecodesTheSameAfterASeek) {
  const std::vector<i16> pcm = make_signal("chirp", 5 * 5120 + 300, 1);
  const std::vector<u8> file = cook::qoa_encode(pcm.data(), (u32)pcm.size(), 1, 44100);
  QoaStream seq;
  ASSERT_TRUE(qoa_stream_open(&seq, file.data(), (u32)file.size()));
  std::vector<i16> a(5120), b(5120);
  for (u32 f = 0; f < 6; f++) {
    const u32 n = qoa_stream_decode_frame(&seq, a.data(), 5120);
    ASSERT_EQ(n, f < 5 ? 5120u : 300u);
    // A newly opened stream has decoded nothing yet, so a match with seq shows that the frame's
    // own stored state is enough.
    QoaStream jump;
    ASSERT_TRUE(qoa_stream_open(&jump, file.data(), (u32)file.size()));
    ASSERT_TRUE(qoa_stream_seek_frame(&jump, f));
    ASSERT_EQ(qoa_stream_decode_frame(&jump, b.data(), 5120), n);
    for (u32 i = 0; i < n; i++) ASSERT_EQ(a[i], b[i]) << "frame " << f << " sample " << i;
  }
}

TEST(QoaEncoder, RefusesWhatTheFormatCannotHold) {
  const std::vector<i16> pcm(64, 0);
  EXPECT_TRUE(cook::qoa_encode(pcm.data(), 0, 1, 44100).empty());
  EXPECT_TRUE(cook::qoa_encode(pcm.data(), 8, 0, 44100).empty());
  // 7 frames of 9 channels need 63 samples, which the 64-sample buffer covers, so the channel
  // count is the only thing wrong with this call.
  EXPECT_TRUE(cook::qoa_encode(pcm.data(), 7, 9, 44100).empty());
  EXPECT_TRUE(cook::qoa_encode(pcm.data(), 8, 1, 0).empty());
  EXPECT_TRUE(cook::qoa_encode(pcm.data(), 8, 1, 1u << 24).empty());
  EXPECT_TRUE(cook::qoa_encode(nullptr, 8, 1, 44100).empty());
  // The largest accepted values: 8 channels, and 16777215, the highest rate that fits in 24 bits,
  // one below the 1u << 24 refused above.
  const std::vector<u8> eight = cook::qoa_encode(pcm.data(), 8, 8, 16777215);
  ASSERT_FALSE(eight.empty());
  QoaDesc d;
  EXPECT_EQ(qoa_read_header(eight.data(), (u32)eight.size(), &d), 8u);
  EXPECT_EQ(d.channels, 8u);
  EXPECT_EQ(d.sample_rate, 16777215u);
}

}  // namespace

// RIFF/WAVE parsing: files written by sox, hand-built chunk layouts and the chunk walk's
// bounds.
#include <gtest/gtest.h>
#include <string.h>

#include "codecs/misc_codec_test_util.h"
#include "codecs/wav.h"

using namespace misc_codec_test;

namespace {

// One entry of make_wav's input. A nonzero declared goes into the size field in place of the
// payload's real length, so a test can make the field disagree with the bytes that follow.
struct Chunk {
  const char* id;
  std::vector<u8> payload;
  u32 declared;  // 0 = payload size
};

// Builds the 16-byte fmt body. Byte rate and block align round the sample width up to whole bytes,
// so 12 bits is written as (12 + 7) / 8 = 2 bytes a sample.
std::vector<u8> fmt_payload(u32 tag, u32 channels, u32 rate, u32 bits) {
  std::vector<u8> v;
  put_le16(v, tag);
  put_le16(v, channels);
  put_le32(v, rate);
  put_le32(v, rate * channels * ((bits + 7) / 8));
  put_le16(v, channels * ((bits + 7) / 8));
  put_le16(v, bits);
  return v;
}

std::vector<u8> make_wav(const std::vector<Chunk>& chunks) {
  std::vector<u8> v;
  put_text(v, "RIFF");
  // The RIFF size stays 0 and the tests still expect such files to parse, so they also hold
  // wav_parse to not relying on this field.
  put_le32(v, 0);
  put_text(v, "WAVE");
  for (const Chunk& c : chunks) {
    put_text(v, c.id);
    put_le32(v, c.declared ? c.declared : (u32)c.payload.size());
    v.insert(v.end(), c.payload.begin(), c.payload.end());
    // The pad byte follows the real payload length, not the declared one, and is not counted in
    // the size field.
    if (c.payload.size() & 1) v.push_back(0);
  }
  return v;
}

TEST(Wav, SoxFixturesDescribeTheirSamples) {
  struct Case {
    const char* file;
    u16 channels, bits;
  } cases[] = {{"sox_s16_mono.wav", 1, 16}, {"sox_s24_stereo.wav", 2, 24}};
  for (const Case& c : cases) {
    std::vector<u8> file = read_fixture(c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    WavInfo info{};
    ASSERT_TRUE(wav_parse(file.data(), (u32)file.size(), &info)) << c.file;
    EXPECT_EQ(info.valid, 1u);
    EXPECT_EQ(info.format_tag, 1u);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sample_rate, 8000u);
    EXPECT_EQ(info.bits_per_sample, c.bits);
    EXPECT_EQ(info.block_align, c.channels * c.bits / 8);
    EXPECT_EQ(info.frames, 80u);  // 0.01 s at 8 kHz
    EXPECT_EQ(info.data_bytes, 80u * c.channels * c.bits / 8);
    // This holds only if data points into the file's own buffer and is its last chunk, so file has
    // to stay alive while info.data is used.
    EXPECT_EQ(info.data + info.data_bytes, file.data() + file.size());
  }
}

// sox writes every width and channel count; frames must equal the samples asked for.
TEST(Wav, SoxWrittenWidthsAndChannels) {
  if (!have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir tmp{"qn_codec_test"};
  ASSERT_FALSE(tmp.path.empty());
  const std::string& dir = tmp.path;
  for (u32 bits : {8u, 16u, 24u, 32u}) {
    for (u32 channels : {1u, 2u, 6u}) {
      std::string path = dir + "/t.wav";
      // The s in 123s makes sox count samples, not seconds. The type wavpcm asks for the plain PCM
      // tag; without it sox marks wider samples with the extensible tag, which the parser refuses.
      std::string cmd = "sox -r 22050 -n -c " + std::to_string(channels) + " -b " + std::to_string(bits) +
                        " -t wavpcm " + path + " synth 123s sine 300";
      ASSERT_TRUE(run_command(cmd)) << cmd;
      std::vector<u8> file = read_whole_file<std::vector<u8>>(path);
      WavInfo info{};
      ASSERT_TRUE(wav_parse(file.data(), (u32)file.size(), &info)) << cmd;
      EXPECT_EQ(info.channels, channels);
      EXPECT_EQ(info.bits_per_sample, bits);
      EXPECT_EQ(info.sample_rate, 22050u);
      EXPECT_EQ(info.frames, 123u) << cmd;
      // At 8 bits, mono, this is 123 bytes, an odd size with a pad byte behind it that must not be
      // counted.
      EXPECT_EQ(info.data_bytes, info.frames * channels * (bits / 8));
    }
  }
}

TEST(Wav, LayoutsAndCuts) {
  const std::vector<u8> fmt16 = fmt_payload(1, 1, 44100, 16);
  // Odd-sized chunk before fmt: the walk must skip its pad byte.
  {
    std::vector<u8> f = make_wav({{"LIST", {1, 2, 3}, 0}, {"fmt ", fmt16, 0}, {"data", std::vector<u8>(10, 7), 0}});
    WavInfo info{};
    ASSERT_TRUE(wav_parse(f.data(), (u32)f.size(), &info));
    EXPECT_EQ(info.data_bytes, 10u);
    EXPECT_EQ(info.frames, 5u);
    EXPECT_EQ(info.data[0], 7);
  }
  // Declared data larger than the file: cut to the bytes present.
  {
    // Ten bytes are left for a declared 1000, and at 2 bytes a frame they make 5 frames.
    std::vector<u8> f = make_wav({{"fmt ", fmt16, 0}, {"data", std::vector<u8>(9, 1), 1000}});
    WavInfo info{};
    ASSERT_TRUE(wav_parse(f.data(), (u32)f.size(), &info));
    EXPECT_EQ(info.data_bytes, 10u);  // 9 payload bytes and the pad byte follow the header
    EXPECT_EQ(info.frames, 5u);
  }
  // 24-bit stereo counts 6 bytes a frame; 12-bit samples count 1 byte each.
  {
    std::vector<u8> f = make_wav({{"fmt ", fmt_payload(1, 2, 48000, 24), 0}, {"data", std::vector<u8>(60, 0), 0}});
    WavInfo info{};
    ASSERT_TRUE(wav_parse(f.data(), (u32)f.size(), &info));
    EXPECT_EQ(info.frames, 10u);
    // fmt_payload writes a block align of 2 here, so 60 frames from 60 bytes show that the count
    // uses 12 / 8 = 1 byte a sample and not that field.
    std::vector<u8> g = make_wav({{"fmt ", fmt_payload(1, 1, 8000, 12), 0}, {"data", std::vector<u8>(60, 0), 0}});
    WavInfo i12{};
    ASSERT_TRUE(wav_parse(g.data(), (u32)g.size(), &i12));
    EXPECT_EQ(i12.frames, 60u);
  }
  // A second fmt chunk replaces the first.
  {
    std::vector<u8> f =
        make_wav({{"fmt ", fmt16, 0}, {"fmt ", fmt_payload(1, 2, 8000, 8), 0}, {"data", std::vector<u8>(8, 0), 0}});
    WavInfo info{};
    ASSERT_TRUE(wav_parse(f.data(), (u32)f.size(), &info));
    // Both formats take 2 bytes a frame, so 8 bytes give 4 frames either way; the channel count is
    // what tells the second fmt from the first.
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.frames, 4u);
  }
}

TEST(Wav, RefusalsLogTheirWarning) {
  const std::vector<u8> fmt16 = fmt_payload(1, 1, 44100, 16);
  struct Case {
    const char* what;
    std::vector<u8> file;
    const char* message;
  };
  std::vector<Case> cases;
  std::vector<u8> good = make_wav({{"fmt ", fmt16, 0}, {"data", std::vector<u8>(4, 0), 0}});
  cases.push_back({"11 bytes", std::vector<u8>(good.begin(), good.begin() + 11), "file too small for wav header: 11"});
  {
    std::vector<u8> f = good;
    f[0] = 'X';
    cases.push_back({"no RIFF", f, "invalid riff header"});
  }
  {
    std::vector<u8> f = good;
    f[11] = 'X';
    cases.push_back({"no WAVE", f, "invalid wave header"});
  }
  cases.push_back({"short fmt", make_wav({{"fmt ", std::vector<u8>(14, 0), 0}, {"data", {0, 0}, 0}}),
                   "format chunk too small"});
  {
    // Declared 16 but the file ends after 12 payload bytes.
    std::vector<u8> f = make_wav({{"fmt ", fmt16, 0}});
    f.resize(f.size() - 4);
    cases.push_back({"fmt cut by the file", f, "format chunk too small"});
  }
  cases.push_back({"float", make_wav({{"fmt ", fmt_payload(3, 1, 44100, 32), 0}, {"data", {0, 0, 0, 0}, 0}}),
                   "unsupported audio format: 3"});
  // fmt=0 is expected although the file holds a fmt chunk: the walk ends at data, so a format that
  // comes later is not seen.
  cases.push_back({"fmt after data", make_wav({{"data", {0, 0}, 0}, {"fmt ", fmt16, 0}}),
                   "missing required chunks: fmt=0, data=1"});
  {
    std::vector<u8> f = good;
    // The cut falls right after the 12-byte RIFF header and the 8-byte fmt chunk header. With no
    // payload byte left, the missing-chunks warning is expected, not the too-small one.
    f.resize(20);
    cases.push_back({"20 bytes", f, "missing required chunks: fmt=0, data=0"});
  }
  cases.push_back({"no channels", make_wav({{"fmt ", fmt_payload(1, 0, 44100, 16), 0}, {"data", {0, 0}, 0}}),
                   "wav: 0 channels, 16 bits per sample"});
  cases.push_back({"4 bits", make_wav({{"fmt ", fmt_payload(1, 1, 44100, 4), 0}, {"data", {0, 0}, 0}}),
                   "wav: 1 channels, 4 bits per sample"});
  // 65534 is 0xFFFE, the extensible format tag.
  cases.push_back({"sox default 24-bit", read_fixture("sox_s24_default.wav"), "unsupported audio format: 65534"});

  for (const Case& c : cases) {
    WavInfo info{};
    // A new capture for each case keeps a warning from an earlier case from satisfying this one.
    LogCapture log;
    EXPECT_FALSE(wav_parse(c.file.data(), (u32)c.file.size(), &info)) << c.what;
    EXPECT_EQ(info.valid, 0u) << c.what;
    EXPECT_TRUE(log.has("WARN", c.message)) << c.what << "\n" << log.text();
  }
}

// Chunk sizes near 4 GiB: with 32-bit positions 0xFFFFFFF8 walks back to the same chunk
// forever and 0xFFFFFFFF pads to 0, stepping into the chunk's own payload.
TEST(Wav, HugeChunkSizesEndTheWalk) {
  // In 32 bits 0xFFFFFFF8 plus the 8-byte chunk header is 0, so the position would not move. A
  // regression there shows as a hang, not as a failed expectation.
  for (const char* name : {"wav_chunk_loop.wav", "wav_pad_wrap.wav"}) {
    std::vector<u8> file = read_fixture(name);
    ASSERT_FALSE(file.empty()) << name;
    WavInfo info{};
    LogCapture log;
    EXPECT_FALSE(wav_parse(file.data(), (u32)file.size(), &info)) << name;
    EXPECT_TRUE(log.has("WARN", "missing required chunks: fmt=1, data=0")) << name << "\n" << log.text();
  }
}

}  // namespace

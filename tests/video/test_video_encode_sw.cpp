// The OpenH264 backend on CPU pictures: keyframes only at the start and on request, parameter
// sets in front of each IDR and no delimiters; ffprobe and ffmpeg (when installed) judge the
// stream's profile, colour description and picture quality.
#include <math.h>
#include <gtest/gtest.h>

#include "engine/video/video_encode_sw.h"
#include "support/qn_test_support.h"
#include "video/video_test_support.h"

using namespace video_test;

namespace {

b32 gpu_reached(void*, u64, u32) { return 1; }

// NV12 pictures of a moving pattern (gradients, a square, a diagonal band), with a row pitch
// wider than the picture.
struct Nv12Pictures {
  u32 w, h, luma_pitch, chroma_pitch;
  std::vector<std::vector<u8>> luma, chroma;
  Nv12Pictures(u32 width, u32 height, u32 count) : w(width), h(height), luma_pitch(width + 32), chroma_pitch(width + 64) {
    for (u32 f = 0; f < count; f++) {
      std::vector<u8> y((size_t)luma_pitch * h, 0xEE), c((size_t)chroma_pitch * (h / 2), 0xEE);
      for (u32 j = 0; j < h; j++)
        for (u32 i = 0; i < w; i++) {
          u32 v = 16 + ((i + 2 * f) * 200 / w + j * 19 / h) % 220;
          bool square = i >= 10 + 3 * f % (w - 40) && i < 40 + 3 * f % (w - 40) && j >= 20 && j < 50;
          y[(size_t)j * luma_pitch + i] = (u8)(square ? 235 : v);
        }
      for (u32 j = 0; j < h / 2; j++)
        for (u32 i = 0; i < w / 2; i++) {
          c[(size_t)j * chroma_pitch + 2 * i] = (u8)(64 + (i * 128 / (w / 2) + f) % 128);
          c[(size_t)j * chroma_pitch + 2 * i + 1] = (u8)(192 - j * 128 / (h / 2));
        }
      luma.push_back(y);
      chroma.push_back(c);
    }
  }
  // The pictures as plain I420 frames, the way ffmpeg reads raw video.
  std::vector<u8> i420() const {
    std::vector<u8> out;
    for (size_t f = 0; f < luma.size(); f++) {
      for (u32 j = 0; j < h; j++) out.insert(out.end(), &luma[f][(size_t)j * luma_pitch], &luma[f][(size_t)j * luma_pitch + w]);
      for (u32 k = 0; k < 2; k++)
        for (u32 j = 0; j < h / 2; j++)
          for (u32 i = 0; i < w / 2; i++) out.push_back(chroma[f][(size_t)j * chroma_pitch + 2 * i + k]);
    }
    return out;
  }
};

// NAL unit types of an Annex-B access unit, in order.
std::vector<int> nal_types(const u8* d, u32 size) {
  std::vector<int> t;
  for (u32 i = 0; i + 3 < size; i++)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) t.push_back(d[i + 3] & 0x1F), i += 3;
  return t;
}

TEST(VideoEncodeSw, KeyframesOnRequestWithParameterSetsAndAStreamFfmpegAccepts) {
  const u32 w = 320, h = 180, frames = 70;
  Nv12Pictures pics(w, h, frames);
  const GpuVideoEncoderBackend* b = video_encode_sw_backend();
  ASSERT_EQ(b->kind, (u32)GPU_VIDEO_BACKEND_SOFTWARE);
  // Four slots in host memory, as the readback leaves them; each picture is copied into its slot.
  std::vector<u8> slot_luma[4], slot_chroma[4];
  GpuVideoSessionDesc d{};
  d.settings = {w, h, 60, 2000, 4, 1, GPU_VIDEO_BACKEND_SOFTWARE};
  d.wait_gpu = gpu_reached;
  for (u32 i = 0; i < 4; i++) {
    slot_luma[i].resize(pics.luma[0].size());
    slot_chroma[i].resize(pics.chroma[0].size());
    d.slots[i] = {slot_luma[i].data(), pics.luma_pitch, slot_chroma[i].data(), pics.chroma_pitch};
  }
  GpuVideoSession* s = nullptr;
  ASSERT_TRUE(b->open(&d, &s));
  std::vector<u8> stream;
  std::vector<std::vector<int>> types;
  for (u32 f = 0; f < frames; f++) {
    u32 slot = f % 4;
    slot_luma[slot] = pics.luma[f];
    slot_chroma[slot] = pics.chroma[f];
    ASSERT_TRUE(b->submit(s, slot, f + 1, f, f == 0 || f == 60));
    ASSERT_TRUE(b->wait(s, slot, kHangGuardMs));
    GpuVideoPacket p{};
    ASSERT_TRUE(b->read_packet(s, slot, &p));
    types.push_back(nal_types(p.data, p.size));
    EXPECT_EQ(p.keyframe, f == 0 || f == 60 ? 1u : 0u) << f;
    stream.insert(stream.end(), p.data, p.data + p.size);
    b->release_packet(s, slot);
    EXPECT_FALSE(b->poll(s, slot));
  }
  b->close(s);
  EXPECT_EQ(types[0], (std::vector<int>{7, 8, 5}));
  EXPECT_EQ(types[60], (std::vector<int>{7, 8, 5}));
  for (u32 f : {1u, 2u, 59u, 61u, 69u}) EXPECT_EQ(types[f], (std::vector<int>{1})) << f;

  if (!have_tool("ffprobe") || !have_tool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  TempDir dir;
  const std::string es = dir / "pattern.h264", raw = dir / "pattern.yuv";
  FILE* f = fopen(es.c_str(), "wb");
  fwrite(stream.data(), 1, stream.size(), f);
  fclose(f);
  std::vector<u8> yuv = pics.i420();
  f = fopen(raw.c_str(), "wb");
  fwrite(yuv.data(), 1, yuv.size(), f);
  fclose(f);
  std::string probe = run_command("ffprobe -v error -count_frames -show_streams -of flat '" + es + "' 2>&1");
  for (const char* want : {"codec_name=\"h264\"", "profile=\"High\"", "width=320", "height=180", "color_range=\"tv\"",
                           "color_space=\"bt709\"", "color_transfer=\"bt709\"", "color_primaries=\"bt709\"",
                           "nb_read_frames=\"70\""})
    EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
  int status = 0;
  std::string errors = run_command("ffmpeg -v error -i '" + es + "' -f null - 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "");
  std::string psnr = run_command("ffmpeg -v info -i '" + es + "' -f rawvideo -pix_fmt yuv420p -s 320x180 -i '" + raw +
                                 "' -lavfi psnr -f null - 2>&1 | grep -o 'y:[0-9.]*' | tail -n 1");
  ASSERT_GT(psnr.size(), 2u) << psnr;
  EXPECT_GE(atof(psnr.c_str() + 2), 35.0) << psnr;
}

}  // namespace

// The fragmented MP4 writer: init segments for each track set, fragments with their offsets and
// roll groups, the 64-bit mdat form, and a file cut back to its last whole fragment.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "engine/video/video_mp4.h"
#include "lib/allocator_tlsf.h"
#include "os/os.h"
#include "support/fork_guard.h"
#include "support/qn_test_support.h"
#include "video/video_test_support.h"

using namespace video_test;

namespace {

// Bytes 1 to 3 (profile 77, flags 0x40, level 0x1F) are the ones avcC must repeat ahead of the
// whole unit. The arrays are static, so the pointers stored in Mp4TrackParams stay good for the
// whole run.
const u8 k_sps_main[] = {0x67, 77, 0x40, 0x1F, 0xAB, 0xCD};
const u8 k_sps_high[] = {0x67, 100, 0x00, 0x28, 0xAC, 0xD9, 0x40};
const u8 k_pps[] = {0x68, 0xEE, 0x3C, 0x80};

// Each test gets a fresh heap and one growing buffer that the writer fills. A parsed Box holds
// offsets rather than pointers, so it must be read against the bytes it was parsed from: once buf
// is rewritten, older boxes no longer describe it.
struct Mp4Test : ::testing::Test {
  TlsfHeap* heap = nullptr;
  Allocator alloc{};
  Mp4Buffer buf{};
  void SetUp() override {
    heap = tlsf_create(QN_MB(256), QN_MB(1));
    tlsf_allocator(&alloc, heap);
    mp4_buffer_init(&buf, &alloc, 0);
  }
  void TearDown() override {
    // The buffer's bytes came from this heap, so they go back before the heap is destroyed.
    mp4_buffer_free(&buf);
    tlsf_destroy(heap);
  }
  // With a timescale of 60000, one picture at 60 fps lasts 1000 ticks, the duration the samples
  // below use. The audio fields stay zero, which means a file with video only until a test sets
  // has_audio.
  Mp4TrackParams video_params(const u8* sps, u32 sps_size) {
    Mp4TrackParams p{};
    p.width = 320;
    p.height = 180;
    p.video_timescale = 60000;
    p.sps = sps;
    p.sps_size = sps_size;
    p.pps = k_pps;
    p.pps_size = sizeof k_pps;
    return p;
  }
  std::vector<Box> init(const Mp4TrackParams& p) {
    // Starting again at length 0 makes the parsed offsets count from the init segment's first
    // byte.
    buf.length = 0;
    mp4_write_init(&buf, &p);
    EXPECT_FALSE(buf.failed);
    return parse_boxes(buf.bytes, 0, buf.length);
  }
  // Copies everything after the box header; for a container that includes its child boxes. The box
  // must come from the present contents of buf.
  std::vector<u8> body(const Box* b) { return std::vector<u8>(buf.bytes + b->body, buf.bytes + b->offset + b->size); }
};

TEST_F(Mp4Test, VideoOnlyInitHasOneTrackAndNoOpusBrand) {
  auto boxes = init(video_params(k_sps_main, sizeof k_sps_main));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].type, "ftyp");
  EXPECT_EQ(body(&boxes[0]), (std::vector<u8>{'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'i', 's', 'o', '6',
                                               'a', 'v', 'c', '1', 'm', 'p', '4', '1'}));
  EXPECT_EQ(find_all(boxes, "trak").size(), 1u);
  EXPECT_EQ(find_all(boxes, "trex").size(), 1u);
  const Box* mvhd = find_one(boxes, "mvhd");
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(mvhd->size, 108u);
  // next_track_ID is the last field of mvhd, so it is found from the end of the box; with one
  // track the next free id is 2.
  EXPECT_EQ(be32(buf.bytes + mvhd->offset + mvhd->size - 4), 2u);  // next track id
  EXPECT_EQ(be32(buf.bytes + mvhd->body + 12), 1000u);            // timescale
  const Box* mdhd = find_one(boxes, "mdhd");
  EXPECT_EQ(be32(buf.bytes + mdhd->body + 12), 60000u);
  const Box* tkhd = find_one(boxes, "tkhd");
  // Flags 3 mark the track as enabled and used in the movie; players may ignore a track without
  // them.
  EXPECT_EQ(be32(buf.bytes + tkhd->body), 3u);  // version 0, flags 3
  // Width and height are 16.16 fixed point, so the pixel count sits in the upper half: 320 is
  // stored as 0x01400000.
  EXPECT_EQ(be32(buf.bytes + tkhd->body + 76), 320u << 16);
  EXPECT_EQ(be32(buf.bytes + tkhd->body + 80), 180u << 16);
  // Main profile: avcC ends with the PPS, no 4:2:0 extension.
  const Box* avcc = find_one(boxes, "avcC");
  ASSERT_TRUE(avcc);
  // Version 1, then profile, flags and level from the SPS. In 0xFF the low two bits are 3, meaning
  // four-byte NAL lengths; in 0xE1 the low five bits count one SPS, whose 16-bit length 6 follows.
  std::vector<u8> want = {1, 77, 0x40, 0x1F, 0xFF, 0xE1, 0, 6};
  want.insert(want.end(), k_sps_main, k_sps_main + sizeof k_sps_main);
  want.insert(want.end(), {1, 0, 4});
  want.insert(want.end(), k_pps, k_pps + sizeof k_pps);
  EXPECT_EQ(body(avcc), want);
  const Box* colr = find_one(boxes, "colr");
  // The three 16-bit ones are primaries, transfer and matrix of BT.709; the last byte 0 means
  // limited range.
  EXPECT_EQ(body(colr), (std::vector<u8>{'n', 'c', 'l', 'x', 0, 1, 0, 1, 0, 1, 0}));
  const Box* hdlr = find_one(boxes, "hdlr");
  EXPECT_EQ(std::string((const char*)buf.bytes + hdlr->body + 8, 4), "vide");
  EXPECT_EQ(std::string((const char*)buf.bytes + hdlr->body + 24), "VideoHandler");
  // A visual sample entry is an 8-byte header plus 78 bytes of fixed fields. The exact sum shows
  // that avcC and colr are its only children.
  EXPECT_EQ(find_one(boxes, "avc1")->size, 8u + 78u + avcc->size + colr->size);
  // In a fragmented file the samples are described by the moof boxes, so these tables have no
  // entries: 8 bytes of header, 4 of version and flags, 4 for a count of 0. The stsz box has a
  // sample size field as well, hence 20.
  for (const char* t : {"stts", "stsc", "stco"}) EXPECT_EQ(find_one(boxes, t)->size, 16u) << t;
  EXPECT_EQ(find_one(boxes, "stsz")->size, 20u);
}

TEST_F(Mp4Test, HighProfileAddsTheChromaFormatBytes) {
  auto boxes = init(video_params(k_sps_high, sizeof k_sps_high));
  const Box* avcc = find_one(boxes, "avcC");
  std::vector<u8> b = body(avcc);
  ASSERT_GE(b.size(), 4u);
  // 0xFD carries chroma format 1 (4:2:0) in its low two bits, each 0xF8 a bit depth of 8 stored as
  // 0, and the last byte says that no SPS extensions follow.
  EXPECT_EQ(std::vector<u8>(b.end() - 4, b.end()), (std::vector<u8>{0xFD, 0xF8, 0xF8, 0x00}));
  EXPECT_EQ(b[1], 100);
}

TEST_F(Mp4Test, OpusInitCarriesPreSkipEqualToTheEditList) {
  Mp4TrackParams p = video_params(k_sps_main, sizeof k_sps_main);
  p.has_audio = 1;
  p.audio_codec = MP4_AUDIO_OPUS;
  p.sample_rate = 48000;
  p.channels = 2;
  p.bitrate = 192000;
  // The delay is in samples at 48000 Hz and must show up twice, as the edit's media time and as
  // the pre-skip in dOps. If the two differed, players could trim the start differently.
  p.encoder_delay = 120;
  auto boxes = init(p);
  EXPECT_EQ(find_all(boxes, "trak").size(), 2u);
  EXPECT_EQ(find_all(boxes, "trex").size(), 2u);
  const Box* mvhd = find_one(boxes, "mvhd");
  EXPECT_EQ(be32(buf.bytes + mvhd->offset + mvhd->size - 4), 3u);
  std::vector<u8> ftyp = body(&boxes[0]);
  // Major brand, minor version, isom and iso6 take the first 16 bytes; a file with Opus has iso2
  // next, where the video-only file has avc1.
  EXPECT_EQ(std::string(ftyp.begin() + 16, ftyp.begin() + 20), "iso2");
  const Box* elst = find_one(boxes, "elst");
  ASSERT_TRUE(elst);
  // One entry: duration 0, media time 120, rate 1.0. Presentation thus begins 120 samples into the
  // track.
  EXPECT_EQ(body(elst), (std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 120, 0, 1, 0, 0}));
  const Box* dops = find_one(boxes, "dOps");
  ASSERT_TRUE(dops);
  // Version 0, 2 channels, pre-skip 120, input rate 0xBB80 = 48000, gain 0, mapping family 0.
  // Numbers in dOps are big-endian, unlike in the Ogg header for Opus.
  EXPECT_EQ(body(dops), (std::vector<u8>{0, 2, 0, 120, 0, 0, 0xBB, 0x80, 0, 0, 0}));
  const Box* entry = find_one(boxes, "Opus");
  ASSERT_TRUE(entry);
  EXPECT_EQ(be16(buf.bytes + entry->body + 16), 2u);                // channels
  EXPECT_EQ(be16(buf.bytes + entry->body + 18), 16u);               // sample size
  EXPECT_EQ(be32(buf.bytes + entry->body + 24), 48000u << 16);      // rate 16.16
  auto hdlrs = find_all(boxes, "hdlr");
  ASSERT_EQ(hdlrs.size(), 2u);
  EXPECT_EQ(std::string((const char*)buf.bytes + hdlrs[1]->body + 24), "SoundHandler");
  auto tkhds = find_all(boxes, "tkhd");
  EXPECT_EQ(be32(buf.bytes + tkhds[1]->body + 12), 2u);       // track id
  EXPECT_EQ(be16(buf.bytes + tkhds[1]->body + 36), 0x0100u);  // volume
}

TEST_F(Mp4Test, AacEsdsHoldsTheAudioSpecificConfig) {
  Mp4TrackParams p = video_params(k_sps_main, sizeof k_sps_main);
  p.has_audio = 1;
  p.audio_codec = MP4_AUDIO_AAC;
  p.sample_rate = 44100;
  p.channels = 1;
  p.bitrate = 192000;
  // The bits of 0x12 0x08 read 00010 0100 0001 000: object type 2 (AAC-LC), rate index 4 (44100
  // Hz), one channel. They agree with the parameters above.
  p.asc[0] = 0x12;
  p.asc[1] = 0x08;
  p.asc_length = 2;
  auto boxes = init(p);
  EXPECT_FALSE(find_one(boxes, "Opus"));
  EXPECT_FALSE(find_one(boxes, "dOps"));
  std::vector<u8> ftyp = body(&boxes[0]);
  EXPECT_EQ(ftyp.size(), 24u);  // no iso2
  const Box* esds = find_one(boxes, "esds");
  ASSERT_TRUE(esds);
  // Lengths use the four-byte form, three 0x80 bytes before the value. They nest: the decoder
  // config is 13 + (5 + 2) = 20 bytes, and the ES descriptor is 3 + (5 + 20) + (5 + 1) = 34. The
  // bit rate 0x0002EE00 is 192000.
  const std::vector<u8> want = {0, 0, 0, 0,                                       // version, flags
                                3, 0x80, 0x80, 0x80, 34, 0, 2, 0,                 // ES descriptor
                                4, 0x80, 0x80, 0x80, 20, 0x40, 0x15, 0, 0, 0,     // decoder config
                                0, 0x02, 0xEE, 0x00, 0, 0x02, 0xEE, 0x00,         // max, average bit rate
                                5, 0x80, 0x80, 0x80, 2, 0x12, 0x08,               // AudioSpecificConfig
                                6, 0x80, 0x80, 0x80, 1, 2};                       // SL config
  EXPECT_EQ(body(esds), want);
  const Box* entry = find_one(boxes, "mp4a");
  ASSERT_TRUE(entry);
  EXPECT_EQ(be32(buf.bytes + entry->body + 24), 44100u << 16);
}

TEST_F(Mp4Test, FragmentOffsetsPointAtEachTracksPayload) {
  // Two units with four-byte lengths: 4 + 3 = 7 and 4 + 2 = 6 bytes, matching the sample sizes
  // below.
  const u8 video[] = {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 2, 0x41, 9};
  const Mp4Sample vs[2] = {{7, 1000, 1}, {6, 1000, 0}};
  const u8 preroll[] = {0xA1, 0xA2};
  const u8 packets[] = {0xB1, 0xB2, 0xB3};
  // The sizes add up to 5 across both parts: the first sample is the preroll, the other two lie in
  // packets. The parts are laid out in order, so the sample table need not know where one part
  // ends.
  const Mp4Sample as[3] = {{2, 960, 1}, {2, 960, 1}, {1, 960, 1}};
  Mp4Run v{};
  v.base_decode_time = 60000;
  v.samples = vs;
  v.count = 2;
  v.parts[0] = video;
  v.part_sizes[0] = sizeof video;
  Mp4Run a{};
  a.base_decode_time = 47880;
  a.samples = as;
  a.count = 3;
  a.roll_distance = -4;
  a.parts[0] = preroll;
  a.part_sizes[0] = 2;
  a.parts[1] = packets;
  a.part_sizes[1] = 3;
  u64 payload = mp4_write_fragment_header(&buf, 7, &v, &a);
  EXPECT_EQ(payload, sizeof video + 5);
  // The buffer ends with the 8-byte mdat header while the payload itself is not in it. The parse
  // stops before that header, as the box it announces would reach past the buffer.
  auto boxes = parse_boxes(buf.bytes, 0, buf.length - 8);
  ASSERT_EQ(boxes.size(), 1u);
  const Box& moof = boxes[0];
  EXPECT_EQ(be32(buf.bytes + moof.offset + moof.size), 8 + payload);
  EXPECT_EQ(std::string((const char*)buf.bytes + moof.offset + moof.size + 4, 4), "mdat");
  EXPECT_EQ(be32(buf.bytes + find_one(boxes, "mfhd")->body + 4), 7u);
  auto trafs = find_all(boxes, "traf");
  ASSERT_EQ(trafs.size(), 2u);
  auto truns = find_all(boxes, "trun");
  const u8* t0 = buf.bytes + truns[0]->body;
  // The flags announce a data offset and, for each sample, duration, size and flags. Entries
  // therefore take 12 bytes, start at byte 12, and hold the sample flags at byte 8.
  EXPECT_EQ(be32(t0), 0x000701u);
  EXPECT_EQ(be32(t0 + 4), 2u);
  EXPECT_EQ(be32(t0 + 8), moof.size + 8);
  EXPECT_EQ(be32(t0 + 12 + 8), 0x02000000u);  // the keyframe
  EXPECT_EQ(be32(t0 + 24 + 8), 0x01010000u);
  const u8* t1 = buf.bytes + truns[1]->body;
  // Both offsets count from the start of the moof, and the audio payload follows the 13 video
  // bytes in the same mdat.
  EXPECT_EQ(be32(t1 + 8), moof.size + 8 + sizeof video);
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(be32(t1 + 12 + 12 * i + 8), 0x02000000u);
  auto tfdts = find_all(boxes, "tfdt");
  EXPECT_EQ(be64(buf.bytes + tfdts[0]->body + 4), 60000u);
  EXPECT_EQ(buf.bytes[tfdts[0]->body], 1);  // version 1
  EXPECT_EQ(be64(buf.bytes + tfdts[1]->body + 4), 47880u);
  auto tfhds = find_all(boxes, "tfhd");
  EXPECT_EQ(be32(buf.bytes + tfhds[0]->body), 0x020000u);
  EXPECT_EQ(be32(buf.bytes + tfhds[1]->body + 4), 2u);
  // Roll groups only in the audio traf.
  ASSERT_EQ(find_all(boxes, "sgpd").size(), 1u);
  // Version 1, entry length 2, one entry: 0xFFFC is -4, so a decoder must start four packets early
  // to be right at the wanted one.
  EXPECT_EQ(body(find_one(boxes, "sgpd")),
            (std::vector<u8>{1, 0, 0, 0, 'r', 'o', 'l', 'l', 0, 0, 0, 2, 0, 0, 0, 1, 0xFF, 0xFC}));
  // One run of 3 samples with group index 0x00010001. Indexes above 0x10000 refer to the sgpd in
  // the same traf rather than one in the init segment.
  EXPECT_EQ(body(find_one(boxes, "sbgp")),
            (std::vector<u8>{0, 0, 0, 0, 'r', 'o', 'l', 'l', 0, 0, 0, 1, 0, 0, 0, 3, 0, 1, 0, 1}));
  EXPECT_EQ(find_one(trafs[0]->children, "sgpd"), nullptr);
  // Without audio samples there is one traf.
  buf.length = 0;
  a.count = 0;
  mp4_write_fragment_header(&buf, 1, &v, &a);
  EXPECT_EQ(find_all(parse_boxes(buf.bytes, 0, buf.length - 8), "traf").size(), 1u);
}

TEST_F(Mp4Test, PayloadsPastFourGigabytesUseTheLongMdatSize) {
  const Mp4Sample s = {0xFFFFFFF0u, 1000, 1};
  // The limit is on size + 8, since the header counts too: 0xFFFFFFF7 gives 0xFFFFFFFF, the last
  // value that fits in 32 bits, and 0xFFFFFFF8 is the first that needs the long form.
  const u64 sizes[3] = {0xFFFFFFF7ull, 0xFFFFFFF8ull, (u64)QN_GB(4) + 5};
  for (u64 size : sizes) {
    Mp4Run v{};
    v.samples = &s;
    v.count = 1;
    // Only the header is written here, so gigabytes can be claimed without any memory behind them.
    v.parts[0] = nullptr;
    v.part_sizes[0] = size;
    buf.length = 0;
    mp4_write_fragment_header(&buf, 1, &v, nullptr);
    auto boxes = parse_boxes(buf.bytes, 0, buf.length - (size + 8 > 0xFFFFFFFFull ? 16 : 8));
    const Box& moof = boxes[0];
    const u8* mdat = buf.bytes + moof.size;
    const u32 offset = be32(buf.bytes + find_one(boxes, "trun")->body + 8);
    if (size + 8 > 0xFFFFFFFFull) {
      // A size of 1 says that the real size follows the type as 64 bits. The header grows to 16
      // bytes, and both the box size and the trun offset must grow with it.
      EXPECT_EQ(be32(mdat), 1u) << size;
      EXPECT_EQ(be64(mdat + 8), size + 16);
      EXPECT_EQ(offset, moof.size + 16);
    } else {
      EXPECT_EQ(be32(mdat), (u32)(size + 8)) << size;
      EXPECT_EQ(offset, moof.size + 8);
    }
    EXPECT_EQ(std::string((const char*)mdat + 4, 4), "mdat");
  }
}

TEST_F(Mp4Test, BufferStopsAtItsMaximum) {
  Mp4Buffer small{};
  mp4_buffer_init(&small, &alloc, 64);
  // The buffer stays empty, so each request is the total needed. Capacity goes to 8 for 5 bytes
  // and to 64 for 33; 65 passes the maximum, fails and sets the failed flag.
  EXPECT_TRUE(mp4_buffer_reserve(&small, 5));
  EXPECT_EQ(small.capacity, 8u);
  EXPECT_TRUE(mp4_buffer_reserve(&small, 33));
  EXPECT_EQ(small.capacity, 64u);
  EXPECT_FALSE(mp4_buffer_reserve(&small, 65));
  EXPECT_TRUE(small.failed);
  mp4_buffer_free(&small);
}

// A file size limit makes the third fragment's write come up short: the file must end where the
// second fragment ended. Runs in a child so that the limit touches nothing else.
TEST_F(Mp4Test, FailedWriteCutsTheFileBackToTheLastWholeFragment) {
  FORK_TEST_START();
  TempDir dir;
  const std::string path = dir / "cut.mp4";
  std::vector<u8> payload(3000, 0x5A);
  const Mp4Sample s = {3000, 1000, 1};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process at the limit; ignored, the write fails with an error
    // that the writer can handle.
    signal(SIGXFSZ, SIG_IGN);
    OsAppendFile* f = os_append_create(path.c_str());
    if (!f) _exit(10);
    // The limit must fall inside the third fragment. Three payloads alone are 9000 bytes, and two
    // fragments stay below 8000 as long as each header is under 1000 bytes.
    rlimit lim = {8000, 8000};
    setrlimit(RLIMIT_FSIZE, &lim);
    Mp4File file{f, 0, 0};
    Mp4Run v{};
    v.samples = &s;
    v.count = 1;
    v.parts[0] = payload.data();
    v.part_sizes[0] = payload.size();
    u32 ok = 0;
    // Write i sets bit i - 1 when it succeeds, so 3 means that the first two went through and the
    // third and fourth did not.
    for (u32 i = 1; i <= 3; i++) ok |= (u32)mp4_file_write_fragment(&file, &buf, i, &v, nullptr) << (i - 1);
    // After a failure nothing more is written.
    ok |= (u32)mp4_file_write_fragment(&file, &buf, 4, &v, nullptr) << 3;
    os_append_close(f);
    // Leaves without running destructors, so the child does not run that of the parent's TempDir
    // while the file is still to be read. Status 10 means the file was not created; 20 and up
    // carry the mask of successful writes.
    _exit(ok == 3 && file.failed ? 0 : 20 + (int)ok);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<u8> bytes = read_whole_file<std::vector<u8>>(path);
  u64 one = 0;
  {
    Mp4Run v{};
    v.samples = &s;
    v.count = 1;
    v.part_sizes[0] = payload.size();
    buf.length = 0;
    one = mp4_write_fragment_header(&buf, 1, &v, nullptr) + buf.length;
  }
  EXPECT_EQ(bytes.size(), 2 * one);
  auto boxes = parse_boxes(bytes.data(), 0, bytes.size());
  // No init segment was written, so two fragments are moof, mdat, moof, mdat.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[3].type, "mdat");
}

}  // namespace

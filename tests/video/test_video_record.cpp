// The recorder end to end on lavapipe: offline recordings with Opus audio judged by ffprobe,
// ffmpeg and our own box reader; realtime frame choice; and a backend wrapped around OpenH264
// that misbehaves on purpose (leading non-key units, a changed PPS).
#include <math.h>
#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/gpu/gpu_pipeline.h"
#include "engine/video/video_audio.h"
#include "engine/video/video_encode_sw.h"
#include "engine/video/video_record.h"
#include "gpu/gpu_test_util.h"
#include "lib/allocator_tlsf.h"
#include "video/video_test_support.h"

using namespace video_test;

namespace {

// ---- a backend around OpenH264 that can misbehave ------------------------------------------------

struct Wrapped {
  // The real OpenH264 session, owned by the wrapper and closed with it. The recorder sees only the
  // Wrapped pointer cast to GpuVideoSession, so each w_ function has to cast it back and pass this
  // one on.
  GpuVideoSession* inner;
  // One copy per slot, because packets of several slots may be held at once. The bytes last until
  // the next read of the same slot or the close.
  std::vector<u8> packet[GPU_VIDEO_MAX_SURFACES];
  // Set at submit and looked up at read, where only the slot is known.
  u64 frame[GPU_VIDEO_MAX_SURFACES];
};
// Global, since the recorder opens the session itself and a test has no handle on it. Set the
// fields before video_record_begin; the fixture's SetUp resets them for each test.
struct WrapScript {
  u32 fake_leading = 0;    // frames 0..n-1 come out as non-key units of one P slice
  u64 change_pps_from = 0;  // from this frame on a PPS differs in its last byte (0: never)
  // Frame indexes in the order the recorder handed them over; the realtime test compares them with
  // the log.
  std::vector<u64> submitted;
} g_script;

const GpuVideoEncoderBackend* sw() { return video_encode_sw_backend(); }
b32 w_open(const GpuVideoSessionDesc* d, GpuVideoSession** out) {
  Wrapped* w = new Wrapped{};
  if (!sw()->open(d, &w->inner)) {
    // On failure nothing is handed out, so the wrapper has to be freed here; no close will follow
    // for it.
    delete w;
    return 0;
  }
  *out = (GpuVideoSession*)w;
  return 1;
}
void w_close(GpuVideoSession* s) {
  Wrapped* w = (Wrapped*)s;
  sw()->close(w->inner);
  delete w;
}
b32 w_submit(GpuVideoSession* s, u32 slot, u64 value, u64 frame, u32 key) {
  // Recorded before the call is passed on, so the list holds every attempt, whatever the encoder
  // answers.
  g_script.submitted.push_back(frame);
  ((Wrapped*)s)->frame[slot] = frame;
  return sw()->submit(((Wrapped*)s)->inner, slot, value, frame, key);
}
b32 w_poll(GpuVideoSession* s, u32 slot) { return sw()->poll(((Wrapped*)s)->inner, slot); }
b32 w_wait(GpuVideoSession* s, u32 slot, u32 ms) { return sw()->wait(((Wrapped*)s)->inner, slot, ms); }
// Fetches the real packet, copies it, alters the copy as g_script asks and points the packet at
// it. The keyframe flag has to change along with the bytes, as the recorder is told of keyframes
// through it.
b32 w_read(GpuVideoSession* s, u32 slot, GpuVideoPacket* p) {
  Wrapped* w = (Wrapped*)s;
  if (!sw()->read_packet(w->inner, slot, p)) return 0;
  std::vector<u8>& out = w->packet[slot];
  // The encoder's bytes remain its own; editing a copy also allows the length to change.
  out.assign(p->data, p->data + p->size);
  const u64 f = w->frame[slot];
  if (f < g_script.fake_leading) {
    // A start code and a unit whose header 0x41 has type 1, a slice that is not an IDR. It
    // replaces the whole packet, so the real IDR and parameter sets of frame 0 vanish with it.
    out = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
    p->keyframe = 0;
  } else if (g_script.change_pps_from && f >= g_script.change_pps_from && p->keyframe) {
    // Looks for the first start code followed by type 8, a PPS. The bound keeps out[i + 4] inside
    // the packet.
    for (size_t i = 0; i + 4 < out.size(); i++)
      if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 1 && (out[i + 3] & 0x1F) == 8) {
        // Flips the lowest bit of the byte after the PPS header. The length and the start codes
        // stay as they were, so only a comparison of the contents can notice the change.
        out[i + 4] ^= 0x01;
        break;
      }
  }
  // From here the recorder reads the wrapper's copy, edited or not, so release_packet on the inner
  // session does not touch these bytes.
  p->data = out.data();
  p->size = (u32)out.size();
  return 1;
}
void w_release(GpuVideoSession* s, u32 slot) { sw()->release_packet(((Wrapped*)s)->inner, slot); }
// Reports the software kind, the same one the tests pass to gpu_video_set_backend along with this
// table.
const GpuVideoEncoderBackend k_wrapped = {GPU_VIDEO_BACKEND_SOFTWARE, w_open, w_close, w_submit,
                                          w_poll,                     w_wait, w_read,  w_release};

// ---- the fixture -----------------------------------------------------------------------------------

struct RecordTest : GpuTest {
  TempDir dir{"qn_video_record"};
  TlsfHeap* heap = nullptr;
  Allocator alloc{};
  AudioMixOutput mix{};
  // Audio frames produced so far in the test; it keeps the tone's phase running from one picture
  // to the next.
  u64 audio_frames = 0;

  void SetUp() override {
    GpuTest::SetUp();
    heap = tlsf_create(QN_MB(256), QN_MB(1));
    tlsf_allocator(&alloc, heap);
    mix.allocator = &alloc;
    mix.sample_rate = 48000;
    mix.channels = 2;
    // The script is global, so what an earlier test set would otherwise act on this one.
    g_script = WrapScript{};
    gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, nullptr);
  }
  void TearDown() override {
    // The GPU side goes down first, then the tap buffers are given back, and the heap they came
    // from goes last.
    GpuTest::TearDown();
    for (AudioCaptureTap& t : mix.taps)
      if (t.buffer) alloc.free(alloc.context, t.buffer);
    tlsf_destroy(heap);
    // Takes the wrapper out again, so that a test which installed k_wrapped does not leave it to
    // the next one.
    gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, nullptr);
  }
  // One frame: a clear of the back buffer to a colour that moves with the frame, the mix of a
  // paced audio update (a tone), then the recorder's turn.
  void frame(VideoRecorder* r, u32 n, f32 dt) {
    // The recorder's call has to sit between gpu_begin_frame and gpu_end_frame, after the pass
    // whose picture it takes and after the audio of the same step has reached the tap.
    gpu_begin_frame();
    GpuPassDesc p = {};
    p.clear_color[0] = (f32)(n % 50) / 50.0f;
    p.clear_color[1] = 0.5f;
    p.clear_color[2] = 1.0f - (f32)(n % 30) / 30.0f;
    p.clear_color[3] = 1;
    gpu_begin_pass(&p);
    gpu_end_pass();
    // Only a recording that paces the mixer gets audio here, and a step without time produces
    // none, just as it adds no picture.
    if (mix.pace_depth && dt > 0) {
      // The pacing decides the amount: at 60 fps and 48000 Hz it comes to 800 frames per picture.
      u32 frames = audio_pace_next_frames(&mix);
      std::vector<f32> s((size_t)frames * 2);
      // The same value goes to left and right. A step of 0.0572 radians per frame is a tone of
      // about 437 Hz at 48000 Hz.
      for (u32 i = 0; i < frames; i++) s[2 * i] = s[2 * i + 1] = 0.3f * sinf((f32)(audio_frames + i) * 0.0572f);
      audio_frames += frames;
      audio_capture_append(&mix, s.data(), frames);
    }
    video_record_frame(r, dt);
    gpu_end_frame();
  }
  // An empty path becomes null, for a recording without a file. The fields left at zero take the
  // recorder's defaults, which the first test reads from the log: 60 fps, 1000 kbps and Opus.
  VideoRecordDesc desc(const std::string& path, u32 mode = VIDEO_RECORD_OFFLINE) {
    VideoRecordDesc d = {};
    d.path = path.empty() ? nullptr : strdup_keep(path);
    d.width = 64;
    d.height = 48;
    d.mode = mode;
    return d;
  }
  // Owns the path characters: the desc holds just a bare pointer, while callers pass temporaries
  // such as dir / "x.mp4".
  std::vector<std::string> kept;
  const char* strdup_keep(const std::string& s) {
    kept.push_back(s);
    return kept.back().c_str();
  }
};

TEST_F(RecordTest, OfflineRecordingWithOpusIsAFileFfmpegPlays) {
  // The back buffer is larger than the 64x48 recording, so the picture has to be scaled on its way
  // to the encoder.
  ASSERT_NE(init(160, 90), nullptr) << error_text;
  const std::string path = dir / "offline.mp4";
  VideoRecordDesc d = desc(path);
  VideoRecorder* r = nullptr;
  std::string begin_log = logged([&] { r = video_record_begin(&d, &mix, 0); });
  ASSERT_NE(r, nullptr) << begin_log;
  EXPECT_NE(begin_log.find("video_record: OpenH264 (software) 64x48 @ 60 fps, 1000 kbps, offline, file " + path +
                           ", ring 0 s, audio Opus, mixer paced by game time"),
            std::string::npos)
      << begin_log;
  EXPECT_EQ(mix.pace_fps, 60u);
  const u32 frames = 130;
  for (u32 n = 0; n < frames; n++) frame(r, n, 1.0f / 60);
  // A frame without time adds no picture.
  frame(r, frames, 0.0f);
  EXPECT_FALSE(video_record_stopped(r));
  std::string end_log = logged([&] { video_record_end(r); });
  // Ending must undo what begin did to the mix: the pacing is released and the tap closed, or the
  // mixer would go on running by game time.
  EXPECT_EQ(mix.pace_depth, 0u);
  EXPECT_FALSE(mix.taps[0].open);
  // 130 pictures at 800 frames of audio each, plus the look-ahead: ceil((104000 + 120) / 960).
  EXPECT_NE(end_log.find("video_record: audio 48000 Hz x 2, Opus 109 packets written (2.17 s)"), std::string::npos)
      << end_log;
  EXPECT_NE(end_log.find("video_record: ended " + path + " - 130 frames, 0 dropped"), std::string::npos) << end_log;

  std::vector<u8> bytes = read_whole_file<std::vector<u8>>(path);
  ASSERT_FALSE(bytes.empty());
  auto boxes = parse_boxes(bytes.data(), 0, bytes.size());
  // Fragments are cut at keyframes, which come once a second here.
  EXPECT_EQ(find_all(boxes, "moof").size(), 3u);  // one fragment per second: 60, 60, 10 frames
  const Box* dops = find_one(boxes, "dOps");
  const Box* elst = find_one(boxes, "elst");
  ASSERT_TRUE(dops && elst);
  EXPECT_EQ(be16(bytes.data() + dops->body + 2), 120u);
  EXPECT_EQ(be32(bytes.data() + elst->body + 12), 120u);
  auto trafs = find_all(boxes, "traf");
  u32 audio_trafs = 0;
  for (const Box* t : trafs) {
    const Box* tfhd = find_one(t->children, "tfhd");
    // Track 2 is the audio; video fragments carry no roll group, so they are passed over.
    if (be32(bytes.data() + tfhd->body + 4) != 2) continue;
    audio_trafs++;
    const Box* sgpd = find_one(t->children, "sgpd");
    ASSERT_TRUE(sgpd);
    // The distance follows version, type, entry length and entry count, 4 bytes each. Four Opus
    // packets of 960 samples are 80 ms of lead-in for the decoder.
    EXPECT_EQ((i16)be16(bytes.data() + sgpd->body + 16), -4);
  }
  // Each of the three fragments has to bring its share of the audio along.
  EXPECT_EQ(audio_trafs, 3u);

  // The checks above need no tools and have already run; the skip leaves out only what ffprobe and
  // ffmpeg would judge.
  if (!have_tool("ffprobe") || !have_tool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  std::string probe = run_command("ffprobe -v error -count_frames -show_streams -of flat '" + path + "' 2>&1");
  for (const char* want : {"stream.0.codec_name=\"h264\"", "stream.0.profile=\"High\"", "stream.0.width=64",
                           "stream.0.height=48", "stream.0.r_frame_rate=\"60/1\"", "stream.0.time_base=\"1/60000\"",
                           "stream.0.color_range=\"tv\"", "stream.0.color_space=\"bt709\"", "stream.0.nb_read_frames=\"130\"",
                           "stream.1.codec_name=\"opus\"", "stream.1.sample_rate=\"48000\"", "stream.1.channels=2"})
    EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
  // Each csv row is the word packet, the time and the flags, so awk tests the third field for K
  // and prints the second.
  std::string keys = run_command("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv '" + path +
                                 "' | awk -F, '$3 ~ /K/ {printf \"%s \", $2}'");
  // In units of 1/60000 s these are 0, 1 and 2 seconds.
  EXPECT_EQ(keys, "0 60000 120000 ");
  int status = 0;
  EXPECT_EQ(run_command("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &status), "");
  EXPECT_EQ(status, 0);
  std::string samples = run_command("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le - 2>/dev/null | wc -c");
  // Two channels of 16-bit samples make 4 bytes per audio frame.
  const double seconds = atof(samples.c_str()) / 4 / 48000;
  // The tolerance is one Opus packet, 20 ms. The 109 packets hold slightly more than 130 pictures
  // last, so the comparison also covers how the start and the end are trimmed.
  EXPECT_NEAR(seconds, 130.0 / 60, 0.020);
}

// Realtime at 60 fps with the game at 30: the index jumps to the clock, 0, 2, 4 ...; at 120 fps
// every second frame brings no picture. A picture finding every slot busy is dropped and counted.
TEST_F(RecordTest, RealtimeFollowsTheClock) {
  ASSERT_NE(init(64, 48), nullptr) << error_text;
  gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, &k_wrapped);
  struct Case {
    f32 dt;
    // The number of game steps, not of pictures; `due` lists the picture indexes that those steps
    // call for.
    u32 frames;
    std::vector<u64> due;
  } cases[] = {{1.0f / 30, 6, {0, 2, 4, 6, 8, 10}}, {1.0f / 120, 8, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    // Both cases share the global script, so the first one's indexes must go before the second
    // starts.
    g_script.submitted.clear();
    VideoRecordDesc d = desc(dir / "realtime.mp4", VIDEO_RECORD_REALTIME);
    VideoRecorder* r = video_record_begin(&d, nullptr, 0);
    ASSERT_NE(r, nullptr);
    std::string log = logged([&] {
      for (u32 n = 0; n < c.frames; n++) frame(r, n, c.dt);
      video_record_end(r);
    });
    ASSERT_FALSE(g_script.submitted.empty());
    // Every slot is free at the start, so the first picture cannot be the one that is dropped.
    EXPECT_EQ(g_script.submitted[0], 0u);
    // Checks membership and not the full list: which pictures find all slots busy depends on the
    // encoder's speed. A dropped picture must leave the other indexes on the clock.
    for (u64 i : g_script.submitted)
      EXPECT_NE(std::find(c.due.begin(), c.due.end(), i), c.due.end()) << i << " at dt " << c.dt;
    // Pictures submitted and dropped must add up to those due. If 4 of the 6 in the first case got
    // a slot, the log has to say "4 frames, 2 dropped".
    const std::string taken = std::to_string(g_script.submitted.size()) + " frames, " +
                              std::to_string(c.due.size() - g_script.submitted.size()) + " dropped";
    EXPECT_NE(log.find(taken), std::string::npos) << taken << "\n" << log;
  }
}

TEST_F(RecordTest, LeadingNonKeyUnitsAreDroppedOneWarningEach) {
  ASSERT_NE(init(64, 48), nullptr) << error_text;
  gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, &k_wrapped);
  // Has to be set before frame 0 is read, as the fake replaces the only IDR of the first GOP.
  g_script.fake_leading = 2;
  const std::string path = dir / "late.mp4";
  VideoRecordDesc d = desc(path);
  VideoRecorder* r = video_record_begin(&d, nullptr, 1);
  ASSERT_NE(r, nullptr);
  std::string log = logged([&] {
    // Frame 60 brings the next keyframe, so 62 steps leave just frames 60 and 61 for the file.
    for (u32 n = 0; n < 62; n++) frame(r, n, 1.0f / 60);
    video_record_end(r);
  });
  // Frames 0 and 1 are fakes, 2..59 follow an IDR the file never got: 60 units before frame 60.
  size_t warnings = 0;
  for (size_t at = log.find("before the first keyframe"); at != std::string::npos;
       at = log.find("before the first keyframe", at + 1))
    warnings++;
  EXPECT_EQ(warnings, 60u);
  EXPECT_NE(log.find("video_record: dropping frame 0 before the first keyframe"), std::string::npos);
  EXPECT_NE(log.find("video_record: dropping frame 59 before the first keyframe"), std::string::npos);
  // The 60 refused units count neither as frames nor as dropped; that second number is for
  // pictures that found no free slot.
  EXPECT_NE(log.find(" - 2 frames, 0 dropped"), std::string::npos) << log;
  if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  EXPECT_NE(run_command("ffprobe -v error -count_frames -show_streams -of flat '" + path + "'").find("nb_read_frames=\"2\""),
            std::string::npos);
}

TEST_F(RecordTest, AChangedPpsStopsTheRecordingAndTheFirstGopStillPlays) {
  ASSERT_NE(init(64, 48), nullptr) << error_text;
  gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, &k_wrapped);
  // Frame 60 opens the second GOP. The wrapper touches keyframe packets only, so this is the first
  // one to arrive with a different PPS.
  g_script.change_pps_from = 60;
  const std::string path = dir / "pps.mp4";
  VideoRecordDesc d = desc(path);
  VideoRecorder* r = video_record_begin(&d, nullptr, 1);
  ASSERT_NE(r, nullptr);
  std::string log = logged([&] {
    u32 n = 0;
    // Packets come back some frames after their pictures were submitted, so the stop cannot be
    // expected at frame 60 exactly; frames are drawn until it shows.
    step_until([&] { return video_record_stopped(r); }, [&] { frame(r, n++, 1.0f / 60); }, "the stop at the changed PPS");
  });
  EXPECT_TRUE(video_record_stopped(r));
  EXPECT_NE(log.find("video_record: the encoder changed its SPS/PPS mid-stream - recording stopped"), std::string::npos)
      << log;
  // A stopped recorder still has to be ended by its owner.
  video_record_end(r);
  if (!have_tool("ffprobe") || !have_tool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  // Frames 0 to 59 remain. The init segment holds the parameter sets of the first keyframe, so
  // units coded with others do not belong behind it.
  EXPECT_NE(run_command("ffprobe -v error -count_frames -show_streams -of flat '" + path + "'").find("nb_read_frames=\"60\""),
            std::string::npos);
  int status = 0;
  EXPECT_EQ(run_command("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &status), "");
}

TEST_F(RecordTest, BeginRefusals) {
  ASSERT_NE(init(64, 48), nullptr) << error_text;
  // Pairs a begin that must fail with the log line that gives the reason. Each case spoils one
  // thing and puts the shared mix back, so that the next is refused for its own reason.
  struct Case {
    const char* line;
    std::function<VideoRecorder*()> begin;
  } cases[] = {
      {"video_record_begin: desc is required", [] { return video_record_begin(nullptr, nullptr, 0); }},
      {"video_record_begin: nothing to record into (no path and no ring_seconds)",
       [] {
         VideoRecordDesc d = {};
         return video_record_begin(&d, nullptr, 0);
       }},
      {"video_record: Opus recordings need a 48000 Hz mix and the mix runs at 44100 Hz",
       [this] {
         mix.sample_rate = 44100;
         VideoRecordDesc d = desc(dir / "x.mp4");
         VideoRecorder* r = video_record_begin(&d, &mix, 0);
         // Restored at once, since the following cases use the same mix and would otherwise fail
         // on the rate.
         mix.sample_rate = 48000;
         return r;
       }},
      {"video_record: AAC recordings are not available in this build; record with Opus",
       [this] {
         VideoRecordDesc d = desc(dir / "x.mp4");
         d.audio_codec = VIDEO_AUDIO_AAC;
         return video_record_begin(&d, &mix, 0);
       }},
      {"video_record_begin: this AudioSystem is already paced at 30 fps by another offline recording",
       [this] {
         // Stands in for another offline recording that already paces this mix. The matching end
         // below brings the depth back down before the next case.
         audio_system_pace_begin(&mix, 30);
         VideoRecordDesc d = desc(dir / "x.mp4");
         VideoRecorder* r = video_record_begin(&d, &mix, 1);
         audio_system_pace_end(&mix);
         return r;
       }},
      {"video_record_begin: cannot create /nonexistent-folder/x.mp4",
       [this] {
         VideoRecordDesc d = desc("/nonexistent-folder/x.mp4");
         return video_record_begin(&d, nullptr, 0);
       }},
  };
  for (Case& c : cases) {
    // Starts as a pointer that is not null, so the check for null can pass only if begin returned
    // it. The value is never dereferenced.
    VideoRecorder* r = (VideoRecorder*)1;
    std::string log = logged([&] { r = c.begin(); });
    EXPECT_EQ(r, nullptr) << c.line;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // Checked after all the cases: a begin that fails late must also undo the steps it had already
  // taken.
  EXPECT_EQ(mix.taps[0].open, 0u) << "a failed begin leaves no tap open";
}

// The packet-to-picture comparison holds over hours: in 32 bits it wraps after about 25 minutes.
TEST(VideoAudioTiming, PacketEndsAreComparedIn64Bits) {
  VideoAudioConfig c;
  ASSERT_TRUE(video_audio_config_make(VIDEO_AUDIO_OPUS, 48000, 2, 192000, &c));
  // Fixed by hand so that the arithmetic below does not depend on the delay the encoder library
  // reports.
  c.encoder_delay = 120;
  // Packet k ends at (960 (k + 1) - 120) / 48000 s = (k + 0.875) / 50 s; frame f starts at f / 60.
  for (u64 minutes : {0ull, 30ull, 600ull}) {
    // Opus packets last 20 ms, 50 a second: 30 minutes give k = 90000.
    const u64 k = minutes * 60 * 50;
    // Adding 47999 rounds the division up. For k = 0 the packet ends at sample 840, and (840 * 60
    // + 47999) / 48000 = 2: it ends at 17.5 ms, after frame 1 at 16.7 ms and before frame 2 at
    // 33.3 ms.
    const u64 f_end = ((960 * (k + 1) - 120) * 60 + 47999) / 48000;  // the first frame not before its end
    EXPECT_TRUE(video_audio_packet_ends_by(&c, 60, k, f_end)) << minutes;
    // One frame earlier must say no, which pins the limit from both sides.
    EXPECT_FALSE(video_audio_packet_ends_by(&c, 60, k, f_end - 1)) << minutes;
    EXPECT_TRUE(video_audio_packet_starts_before(&c, 60, k, f_end)) << minutes;
  }
}

}  // namespace

namespace {

// A 10 s ring with Opus: 5 s saved while the open GOP is 0.3 s old gives six GOPs, the last cut at
// the newest frame; the clip starts with four packets of the GOP before it, cut by the edit list.
// Two saves in one frame are two clips; the live file's path is refused.
TEST_F(RecordTest, ClipsFromTheRing) {
  ASSERT_NE(init(64, 48), nullptr) << error_text;
  const std::string live = dir / "live.mp4";
  VideoRecordDesc d = desc(live);
  d.ring_seconds = 10;
  VideoRecorder* r = video_record_begin(&d, &mix, 1);
  ASSERT_NE(r, nullptr);
  // Lives outside the loops because the frames after the saves carry on from the same count.
  u32 n = 0;
  // Ten full GOPs of 60 and 18 frames of an eleventh. Five seconds back from 618 is frame 318,
  // which lies in GOP 5, so the clip runs from frame 300 and takes GOPs 5 to 10.
  for (; n < 618; n++) frame(r, n, 1.0f / 60);
  const std::string a = dir / "a.mp4", b = dir / "b.mp4";
  std::string log = logged([&] {
    EXPECT_TRUE(video_record_save(r, a.c_str(), 5.0f));
    EXPECT_TRUE(video_record_save(r, b.c_str(), 5.0f));
    EXPECT_FALSE(video_record_save(r, live.c_str(), 5.0f));
    // The path was given to a save just above, so asking for it again is refused.
    EXPECT_FALSE(video_record_save(r, a.c_str(), 5.0f));
    EXPECT_FALSE(video_record_save(r, "x.mp4", 0.0f));
  });
  EXPECT_NE(log.find("video_record_save: " + live + " is being written by this recording; choose another path"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("video_record_save: needs a recorder, a path and seconds > 0"), std::string::npos);
  // A save returns before its file is complete. The recording goes on for 82 frames and ends
  // before the "wrote" lines and the files are looked at.
  std::string later = logged([&] {
    for (; n < 700; n++) frame(r, n, 1.0f / 60);
    video_record_end(r);
  });
  EXPECT_NE(later.find("video_record_save: wrote " + a + " (6 GOPs)"), std::string::npos) << later;
  EXPECT_NE(later.find("video_record_save: wrote " + b + " (6 GOPs)"), std::string::npos) << later;
  for (const std::string& path : {a, b}) {
    std::vector<u8> bytes = read_whole_file<std::vector<u8>>(path);
    ASSERT_FALSE(bytes.empty()) << path;
    auto boxes = parse_boxes(bytes.data(), 0, bytes.size());
    // Each GOP becomes a fragment of its own, the open one included.
    EXPECT_EQ(find_all(boxes, "moof").size(), 6u);
    // The clip starts at frame 300 (GOP 5): its audio starts 4 packets before the GOP's first
    // packet, and the edit cuts those and the encoder delay up to the first picture.
    u32 video_samples = 0, first_audio = 0;
    for (const Box* traf : find_all(boxes, "traf")) {
      const u32 track = be32(bytes.data() + find_one(traf->children, "tfhd")->body + 4);
      // The sample count follows the version and flags of the trun.
      const u32 count = be32(bytes.data() + find_one(traf->children, "trun")->body + 4);
      if (track == 1) video_samples += count;
      // Keeps the count of the first audio fragment only, the one that holds the extra lead-in
      // packets.
      if (track == 2 && !first_audio) first_audio = count;
    }
    // Five whole GOPs and the open one up to the newest encoded frame (a few are still encoding).
    EXPECT_GT(video_samples, 5u * 60);
    // 18 is the number of frames the open GOP had when the save was asked for; pictures drawn
    // later must not slip into the clip.
    EXPECT_LE(video_samples, 5u * 60 + 18);
    // (240000 + 120) / 960 = 250, rounded down; the 120 shifts from picture time to the encoder's
    // time.
    const u64 first_packet = (300ull * 800 + 120) / 960;  // the first packet ending after frame 300 starts
    const u64 start = 960 * (first_packet - 4);
    const u32 edit = be32(bytes.data() + find_one(boxes, "elst")->body + 12);
    // The clip's audio starts at packet 246, sample 236160, so the edit is 240120 - 236160 = 3960:
    // four packets of 960 and the delay of 120.
    EXPECT_EQ(edit, 300u * 800 + 120 - start) << path;
    // The pre-skip must repeat the edit of this clip, not the 120 of the live file.
    EXPECT_EQ(be16(bytes.data() + find_one(boxes, "dOps")->body + 2), edit);
    // Four lead-in packets and at least the 50 that fill the first GOP's second.
    EXPECT_GE(first_audio, 4u + 50);
  }
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  int status = 0;
  EXPECT_EQ(run_command("ffmpeg -v error -i '" + a + "' -f null - 2>&1", &status), "");
  EXPECT_EQ(status, 0);
}

}  // namespace

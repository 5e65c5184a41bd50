// The cooked audio tree: every file the game asks for is there, each kind of sound sits in its
// ranges, the radio lines follow their texts, the soundtrack keeps its beat grid and loops without
// a click, and a second cook on another thread count writes the same bytes.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "cook/audio/radio_voice.h"
#include "cook/audio/soundtrack.h"
#include "cook/audio/synth.h"
#include "cook_audio/cooked_tree.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/sound/sound_state.h"
#include "engine/assets/asset_blobs.h"
#include "lib/blob_asset.h"
#include "support/qn_test_support.h"

namespace fs = std::filesystem;
using cook::ClipKind;

namespace {

std::string root() { return cooked_audio().root + "/"; }

const CookEntry* find_entry(const std::string& path) {
  for (const CookEntry& e : cooked_audio().entries)
    if (e.path == path) return &e;
  return nullptr;
}

struct Levels {
  double seconds, peak, loudness_db;  // loudness: the loudest 50 ms window's RMS, in dB of full scale
};

Levels measure(const std::vector<float>& x) {
  Levels l{x.size() / (double)cook::kAudioRate, 0, -200};
  for (float v : x) l.peak = std::max(l.peak, (double)fabsf(v));
  const size_t w = cook::kAudioRate / 20;
  double sum = 0;
  for (size_t i = 0; i < x.size(); i++) {
    sum += (double)x[i] * x[i];
    if (i >= w) sum -= (double)x[i - w] * x[i - w];
    if (i + 1 >= std::min(w, x.size())) l.loudness_db = std::max(l.loudness_db, 10 * log10(std::max(sum, 1e-20) / std::min(w, x.size())));
  }
  return l;
}

// The largest sample-to-sample step inside the clip that 99.9 % of steps stay under.
double step_p999(const std::vector<float>& x) {
  std::vector<float> d(x.size() - 1);
  for (size_t i = 0; i + 1 < x.size(); i++) d[i] = fabsf(x[i + 1] - x[i]);
  std::nth_element(d.begin(), d.begin() + (ptrdiff_t)(d.size() * 999 / 1000), d.end());
  return d[d.size() * 999 / 1000];
}

TEST(CookedAudio, CookSucceedsAndListsExactlyTheFilesItWrote) {
  const CookedAudio& c = cooked_audio();
  ASSERT_TRUE(c.ok) << c.error;
  std::set<std::string> listed;
  for (const CookEntry& e : c.entries) {
    EXPECT_TRUE(listed.insert(e.path).second) << "listed twice: " << e.path;
    EXPECT_FALSE(e.source.empty()) << e.path;
    const bool blob = e.path.size() > 4 && e.path.compare(e.path.size() - 4, 4, ".qna") == 0;
    EXPECT_EQ(e.type_name, blob ? "AudioClipBlobAsset" : "") << e.path;
  }
  std::set<std::string> on_disk;
  for (const auto& f : fs::recursive_directory_iterator(root()))
    if (f.is_regular_file()) on_disk.insert(fs::relative(f.path(), root()).generic_string());
  EXPECT_EQ(on_disk, listed);
  // 108 bank sounds and 51 cue variants synthesised, 23 radio lines: a blob and a .qoa each; 4 tracks.
  EXPECT_EQ(c.entries.size(), (108u + 51u + 23u) * 2 + 4u);
}

// The paths come from the game's own tables, so a renamed sound on either side fails here.
TEST(CookedAudio, EverySoundTheGameRequestsIsCooked) {
  ASSERT_TRUE(cooked_audio().ok);
  auto expect_clip = [](const std::string& qnt) {
    ASSERT_EQ(qnt.substr(qnt.size() - 4), ".qnt");
    const std::string stem = qnt.substr(0, qnt.size() - 4);
    const CookEntry* blob = find_entry(stem + ".qna");
    ASSERT_NE(blob, nullptr) << qnt;
    EXPECT_EQ(blob->type_name, "AudioClipBlobAsset");
    EXPECT_NE(find_entry(stem + ".qoa"), nullptr) << qnt;
  };
  EXPECT_EQ((u32)KS_SOUND_COUNT, 108u);
  for (u32 i = 0; i < KS_SOUND_COUNT; i++)
    expect_clip(std::string("dunmorvale/") + kSoundNames[i].folder + "/" + kSoundNames[i].name + ".qnt");
  u32 cue_sounds = 0;
  for (u32 t = 0; t < KS_CUE_TYPE_COUNT; t++)
    for (u32 j = 0; j < kCueTypes[t].variants; j++, cue_sounds++)
      expect_clip(std::string("dunmorvale/director_sfx/") + kCueTypes[t].name +
                  (kCueTypes[t].variants == 1 ? "" : std::to_string(j)) + ".qnt");
  EXPECT_EQ(cue_sounds, 51u);
  for (u32 id = 1; id <= KS_RADIO_LINES; id++) expect_clip(radio_line(id).path);
  for (u32 t = 0; t < 4; t++) {
    const CookEntry* e = find_entry(std::string("dunmorvale/soundtrack/") + kTrackNames[t] + ".qoa");
    ASSERT_NE(e, nullptr) << kTrackNames[t];
    EXPECT_EQ(e->type_name, "");
  }
}

TEST(CookedAudio, ClipBlobsValidateAndNameTheirQoaFile) {
  ASSERT_TRUE(cooked_audio().ok);
  for (const CookEntry& e : cooked_audio().entries) {
    if (e.type_name != "AudioClipBlobAsset") continue;
    const std::vector<unsigned char> bytes = read_whole_file<std::vector<unsigned char>>(root() + e.path);
    ASSERT_GE(bytes.size(), sizeof(AudioClipBlobAsset)) << e.path;
    EXPECT_TRUE(blob_validate(bytes.data(), bytes.size(), &kAudioClipBlobAssetType)) << e.path;
    const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)bytes.data();
    EXPECT_EQ(clip->file_format, (u32)AUDIO_FILE_QOA) << e.path;
    u32 len = 0;
    const char* ref = blob_string_get(&clip->audio.path, &len);
    EXPECT_EQ(std::string(ref, len), "/" + e.path.substr(0, e.path.size() - 4)) << e.path;
  }
}

struct KindRange {
  ClipKind kind;
  double min_s, max_s, min_peak, max_peak, min_loud_db, max_loud_db;
};

// What each kind of sound must be: a shot short and loud, a bed long and quiet; nothing clips.
const KindRange kRanges[] = {
    {ClipKind::SHOT, 0.15, 1.0, 0.85, 0.98, -14, -1},     {ClipKind::IMPACT, 0.06, 1.6, 0.75, 0.98, -24, -1},
    {ClipKind::FOLEY, 0.08, 3.5, 0.5, 0.85, -32, -4},     {ClipKind::CREATURE, 0.1, 3.0, 0.7, 0.95, -26, -1},
    {ClipKind::BOOM, 0.9, 5.0, 0.85, 0.98, -20, -1},      {ClipKind::UI, 0.02, 1.2, 0.45, 0.75, -30, -4},
    {ClipKind::STINGER, 0.3, 4.0, 0.6, 0.9, -30, -4},     {ClipKind::BED, 4.0, 30.0, 0.05, 0.45, -40, -12},
    {ClipKind::LOOP, 2.0, 14.0, 0.3, 0.8, -28, -6},        {ClipKind::RADIO, 0.8, 6.0, 0.6, 0.9, -24, -3},
};

TEST(CookedAudio, EveryClipSitsInTheRangesOfItsKind) {
  ASSERT_TRUE(cooked_audio().ok);
  for (const cook::AudioJob& job : cook::audio_jobs()) {
    if (job.kind == ClipKind::TRACK) continue;
    const KindRange* r = nullptr;
    for (const KindRange& k : kRanges)
      if (k.kind == job.kind) r = &k;
    ASSERT_NE(r, nullptr);
    const std::string what = job.folder + "/" + job.name + " (" + cook::clip_kind_name(job.kind) + ")";
    unsigned rate = 0;
    const std::vector<float> x = decode_qoa_file(root() + "dunmorvale/" + job.folder + "/" + job.name + ".qoa", &rate);
    ASSERT_FALSE(x.empty()) << what;
    EXPECT_EQ(rate, cook::kAudioRate) << what;
    const Levels l = measure(x);
    EXPECT_GE(l.seconds, r->min_s) << what;
    EXPECT_LE(l.seconds, r->max_s) << what;
    EXPECT_GE(l.peak, r->min_peak) << what;
    EXPECT_LE(l.peak, r->max_peak) << what;  // below full scale: nothing clips
    EXPECT_GE(l.loudness_db, r->min_loud_db) << what;
    EXPECT_LE(l.loudness_db, r->max_loud_db) << what;
  }
}

double rms_db(const float* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; i++) s += (double)x[i] * x[i];
  return 10 * log10(std::max(s / n, 1e-20));
}

// The loops (engine beds, the district wind, the convoy drift) join end to start with no step
// larger than the clip's own and no swell or dip where the end was faded over the start.
TEST(CookedAudio, LoopsJoinWithoutAClickOrALevelChange) {
  ASSERT_TRUE(cooked_audio().ok);
  u32 loops = 0;
  for (const cook::AudioJob& job : cook::audio_jobs()) {
    if (job.kind != ClipKind::LOOP) continue;
    loops++;
    const std::vector<float> x = decode_qoa_file(root() + "dunmorvale/" + job.folder + "/" + job.name + ".qoa");
    ASSERT_GT(x.size(), 1000u);
    EXPECT_LE(fabsf(x.front() - x.back()), step_p999(x)) << job.name;
    EXPECT_NEAR(rms_db(x.data(), cook::kAudioRate / 2), rms_db(x.data(), x.size()), 2.0) << job.name;
  }
  EXPECT_EQ(loops, 5u);  // airflow, turbine, raid engine, district, drift
}

TEST(CookedAudio, RadioLinesGrowWithTheirTexts) {
  ASSERT_TRUE(cooked_audio().ok);
  std::vector<double> chars, secs;
  for (const cook::RadioLineText& line : cook::radio_line_list()) {
    const std::vector<float> x = decode_qoa_file(root() + "dunmorvale/radio/" + line.name + ".qoa");
    ASSERT_FALSE(x.empty()) << line.name;
    chars.push_back((double)strlen(line.first) + strlen(line.second));
    secs.push_back(x.size() / (double)cook::kAudioRate);
  }
  // Pearson correlation of text length and duration.
  const double n = (double)chars.size();
  double mc = 0, ms = 0;
  for (size_t i = 0; i < chars.size(); i++) mc += chars[i] / n, ms += secs[i] / n;
  double sc = 0, ss = 0, cs = 0;
  for (size_t i = 0; i < chars.size(); i++) {
    sc += (chars[i] - mc) * (chars[i] - mc);
    ss += (secs[i] - ms) * (secs[i] - ms);
    cs += (chars[i] - mc) * (secs[i] - ms);
  }
  EXPECT_GT(cs / sqrt(sc * ss), 0.8);
  const size_t shortest = std::min_element(chars.begin(), chars.end()) - chars.begin();
  const size_t longest = std::max_element(chars.begin(), chars.end()) - chars.begin();
  EXPECT_GT(secs[longest], 1.4 * secs[shortest]);
}

TEST(CookedAudio, RadioNeedsEspeakAndSaysSo) {
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  std::vector<float> pcm;
  std::string error;
  const std::vector<cook::AudioJob> jobs = cook::audio_jobs();
  const auto radio = std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return j.kind == ClipKind::RADIO; });
  ASSERT_NE(radio, jobs.end());
  EXPECT_FALSE(cook::audio_job_samples(*radio, pcm, error));
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(error.find("dunmorvale/radio/crossing"), std::string::npos) << error;
  EXPECT_NE(error.find("install the Debian package espeak-ng"), std::string::npos) << error;
}

TEST(CookedAudio, TracksFollowTheGamesBeatTablesInWholeBars) {
  ASSERT_TRUE(cooked_audio().ok);
  for (u32 t = 0; t < cook::kTrackCount; t++) {
    const cook::TrackGrid& g = cook::track_grid(t);
    EXPECT_STREQ(g.name, kTrackNames[t]);
    // The cooker's tempo map is the game's.
    ASSERT_EQ(g.beats_ms.size(), soundtrack_beat_count(t)) << g.name;
    for (u32 i = 0; i < g.beats_ms.size(); i++) ASSERT_EQ(g.beats_ms[i], soundtrack_beats(t)[i]) << g.name << " " << i;
    EXPECT_EQ(g.slots % cook::kBeatsPerBar, 0u) << g.name;
    EXPECT_LT(g.slots - g.beats_ms.size(), cook::kBeatsPerBar) << g.name;
    unsigned rate = 0;
    const std::vector<float> x = decode_qoa_file(root() + "dunmorvale/soundtrack/" + g.name + ".qoa", &rate);
    ASSERT_EQ(x.size(), cook::track_frames(g)) << g.name;
    EXPECT_EQ(rate, cook::kAudioRate);
    // The loop is slots beats long: one more pulse after the last slot brings the first beat again.
    const double last_slot = cook::track_beat_ms(g, g.slots - 1);
    EXPECT_NEAR(g.length_ms + g.beats_ms[0] - last_slot, g.spacing_ms, 1e-6) << g.name;
    EXPECT_NEAR(x.size() * 1000.0 / rate, g.length_ms, 1000.0 / rate) << g.name;
    EXPECT_LE(fabsf(x.front() - x.back()), step_p999(x)) << g.name << ": the seam clicks";
    EXPECT_LE(measure(x).peak, 0.9) << g.name;
    // Every beat of the table is heard: the 40 ms after it carry more energy than the 40 ms before.
    u32 louder = 0;
    const size_t w = rate / 25;
    for (u32 b : g.beats_ms) {
      const size_t at = (size_t)b * rate / 1000;
      if (at < w || at + w > x.size()) continue;
      double before = 0, after = 0;
      for (size_t i = 0; i < w; i++) before += x[at - w + i] * x[at - w + i], after += x[at + i] * x[at + i];
      louder += after > before * 1.5;
    }
    EXPECT_GE(louder, g.beats_ms.size() * 9 / 10) << g.name;
  }
}

TEST(CookedAudio, OneThreadWritesTheSameBytesAsThree) {
  const CookedAudio& three = cooked_audio();
  ASSERT_TRUE(three.ok);
  TempDir dir("qn_cook_audio");
  const CookedAudio one = cook_audio_into(dir.path + "/cooked", 1);
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_EQ(one.entries.size(), three.entries.size());
  for (size_t i = 0; i < one.entries.size(); i++) {
    ASSERT_EQ(one.entries[i].path, three.entries[i].path);
    EXPECT_TRUE(read_whole_file<std::vector<unsigned char>>(one.root + "/" + one.entries[i].path) ==
                read_whole_file<std::vector<unsigned char>>(root() + three.entries[i].path))
        << one.entries[i].path;
  }
}

}  // namespace

/*
 * Turns the synthesised clips, radio lines and soundtrack tracks into mono QOA data and writes
 * them under the cooked root. The job list fixes the order; worker threads take jobs, make float
 * samples, encode them and leave either bytes or an error in one result slot per job. Files and
 * entries are written only after the threads have joined, on the calling thread and in list order.
 * Clips and radio lines also get a small blob that names their QOA file.
 */
#include "cook/audio/cook_audio.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "codecs/qoa.h"
#include "cook/audio/qoa_encoder.h"
#include "cook/audio/radio_voice.h"
#include "cook/cook_file.h"
#include "cook/audio/soundtrack.h"
#include "cook/audio/synth.h"
#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "lib/blob_asset.h"

namespace cook {

// The index restarts at 0 for each kind, so it can be read only together with the kind. When
// several jobs fail, the order built here decides which error is reported.
std::vector<AudioJob> audio_jobs() {
  std::vector<AudioJob> jobs;
  const std::vector<ClipInfo>& clips = synth_clip_list();
  for (u32 i = 0; i < clips.size(); i++) jobs.push_back(AudioJob{clips[i].folder, clips[i].name, clips[i].kind, i});
  const std::vector<RadioLineText>& lines = radio_line_list();
  for (u32 i = 0; i < lines.size(); i++) jobs.push_back(AudioJob{"radio", lines[i].name, ClipKind::RADIO, i});
  for (u32 i = 0; i < kTrackCount; i++) jobs.push_back(AudioJob{"soundtrack", track_grid(i).name, ClipKind::TRACK, i});
  return jobs;
}

std::vector<u8> audio_clip_blob(const std::string& stem) {
  BlobBytes b;
  // root is an offset, not a pointer, so it stays good while the bytes grow; the address is looked
  // up afresh through at().
  const u32 root = b.reserve(sizeof(AudioClipBlobAsset), 16);
  b.link_string(root + offsetof(AudioClipBlobAsset, audio), "/" + stem);
  b.at<AudioClipBlobAsset>(root)->file_format = AUDIO_FILE_QOA;
  b.reserve(0, 16);
  // Stamped last because the header takes the final size.
  blob_header_stamp(b.at<void>(root), &kAudioClipBlobAssetType, b.data.size());
  return b.data;
}

bool audio_job_samples(const AudioJob& job, std::vector<f32>& samples, std::string& error) {
  std::vector<f32> x;
  if (job.kind == ClipKind::TRACK) {
    x = synth_track(job.index);
  } else if (job.kind == ClipKind::RADIO) {
    const RadioLineText& line = radio_line_list()[job.index];
    std::string text = line.first;
    if (*line.second) text = text + " " + line.second;
    std::vector<i16> speech;
    u32 rate = 0;
    if (!speak(line.speaker, text, speech, rate, error)) {
      error = "dunmorvale/radio/" + job.name + ": " + error;
      return false;
    }
    // The seed follows the line's name, not its index, so moving a line within the list leaves its
    // noise as it was.
    x = radio_process(speech, rate, synth_seed("radio/" + job.name));
  } else {
    x = synth_clip(synth_clip_list()[job.index]);
  }
  if (x.empty()) {
    error = "dunmorvale/" + job.folder + "/" + job.name + ": no samples";
    return false;
  }
  samples = std::move(x);
  return true;
}

}  // namespace cook

namespace {

// The largest magnitude the QOA file decodes to, in full scale.
f32 decoded_peak(const std::vector<u8>& qoa) {
  QoaStream st;
  // A result of 0 stands for data that cannot be opened as well as for silence; encode_at_level
  // stops on it instead of dividing by it.
  if (!qoa_stream_open(&st, qoa.data(), (u32)qoa.size())) return 0.0f;
  std::vector<i16> frame(QOA_FRAME_SAMPLES * st.channels);
  i32 top = 0;
  for (u32 n; (n = qoa_stream_decode_frame(&st, frame.data(), QOA_FRAME_SAMPLES)) > 0;)
    for (u32 i = 0; i < n * st.channels; i++) top = abs(frame[i]) > top ? abs(frame[i]) : top;
  return (f32)top / 32768.0f;
}

// QOA's error moves the peaks of sharp or noisy clips by several percent, and can push a peak set
// just under full scale into the rails. The level is set again on what the file decodes to.
std::vector<u8> encode_at_level(std::vector<f32>& x) {
  f32 target = 0.0f;
  for (f32 v : x) target = fabsf(v) > target ? fabsf(v) : target;
  // The file kept is the one whose decoded peak comes closest to the target without reaching the rails.
  std::vector<u8> best;
  f32 best_miss = 1e9f;
  for (u32 attempt = 0; attempt < 4; attempt++) {
    const std::vector<i16> pcm = cook::to_pcm16(x);
    std::vector<u8> qoa = cook::qoa_encode(pcm.data(), (u32)pcm.size(), 1, cook::kAudioRate);
    const f32 got = decoded_peak(qoa);
    // A decoded peak above 0.985 counts as touching the rails and costs more than 10, so an
    // attempt that stays below wins over it; among railed attempts the lowest peak wins.
    const f32 miss = got > 0.985f ? 10.0f + got : fabsf(got - target);
    if (miss < best_miss) best_miss = miss, best = std::move(qoa);
    if (got <= 0.0f || miss <= 0.015f) break;
    // The gain lands on samples already scaled by earlier attempts, while target stays the
    // original peak. A target of 0.80 decoding to 0.84 gives 0.952. At the rails clipping hides
    // the real overshoot, so another 5% comes off: a target of 0.95 decoding to 1.0 gives 0.9025.
    const f32 g = (got > 0.985f ? 0.95f : 1.0f) * target / got;
    for (f32& v : x) v *= g;
  }
  return best;
}

struct JobResult {
  std::vector<u8> qoa;
  std::string error;
};

}  // namespace

bool cook_step_audio(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  using namespace cook;
  const std::vector<AudioJob> jobs = audio_jobs();
  // Sized before the threads start and never resized, so the references the workers hold stay
  // valid and need no lock.
  std::vector<JobResult> results(jobs.size());
  // Longest first, so that the soundtrack does not end up last on one thread; each job fills its
  // own result, so the files do not depend on the thread count.
  std::vector<u32> order;
  for (u32 i = (u32)jobs.size(); i-- > 0;)
    if (jobs[i].kind == ClipKind::TRACK) order.push_back(i);
  for (u32 i = 0; i < jobs.size(); i++)
    if (jobs[i].kind != ClipKind::TRACK) order.push_back(i);
  std::atomic<u32> next{0};
  auto work = [&] {
    // fetch_add hands each position to exactly one worker, and a worker leaves once its position
    // is past the end. A failed job does not stop the others.
    for (u32 k; (k = next.fetch_add(1)) < order.size();) {
      const AudioJob& job = jobs[order[k]];
      JobResult& r = results[order[k]];
      std::vector<f32> x;
      if (!audio_job_samples(job, x, r.error)) continue;
      if (job.kind == ClipKind::TRACK) {
        const std::vector<i16> pcm = to_pcm16(x);
        // Tracks are encoded once at the level they arrive with; the other kinds may take up to
        // four encodes to settle their peak.
        r.qoa = qoa_encode(pcm.data(), (u32)pcm.size(), 1, kAudioRate);
      } else {
        r.qoa = encode_at_level(x);
      }
      if (r.qoa.empty()) r.error = "dunmorvale/" + job.folder + "/" + job.name + ": QOA encoding failed";
    }
  };
  // The calling thread works too, so a setting of 8 starts at most 7 more; 0 runs everything on
  // the caller.
  const unsigned threads = ctx.threads ? (ctx.threads < jobs.size() ? ctx.threads : (unsigned)jobs.size()) : 1;
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; t++) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  const std::filesystem::path root(ctx.root);
  for (u32 i = 0; i < jobs.size(); i++) {
    const AudioJob& job = jobs[i];
    // By the time a failure is met here, the files and entries of the jobs before it are already
    // in place.
    if (!results[i].error.empty()) {
      error = results[i].error;
      return false;
    }
    const std::string stem = "dunmorvale/" + job.folder + "/" + job.name;
    const char* source = job.kind == ClipKind::RADIO   ? "tools/cook/audio/radio_voice.cpp (espeak-ng)"
                         : job.kind == ClipKind::TRACK ? "tools/cook/audio/soundtrack.cpp"
                                                       : "tools/cook/audio/sound_recipes.cpp";
    if (!cook::replace_file((root / (stem + ".qoa")).string(), results[i].qoa, error)) return false;
    entries.push_back(CookEntry{stem + ".qoa", "", source});
    if (job.kind == ClipKind::TRACK) continue;  // streamed from its file, no clip blob
    if (!cook::replace_file((root / (stem + ".qna")).string(), audio_clip_blob(stem), error)) return false;
    entries.push_back(CookEntry{stem + ".qna", "AudioClipBlobAsset", source});
  }
  return true;
}

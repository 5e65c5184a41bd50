// The cooker's audio step: every sound the game plays, written under the cooked root where the run
// time asks for it. Synthesised clips and radio lines become an AudioClipBlobAsset
// ("dunmorvale/FOLDER/NAME.qna") naming its QOA file beside it ("NAME.qoa"); the four soundtrack
// tracks are plain QOA files ("dunmorvale/soundtrack/NAME.qoa") streamed from disk.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "cook/audio/sound_recipes.h"
#include "cook/cook_entry.h"

namespace cook {

// One cooked sound: where its files go, what it is, and its samples once made.
struct AudioJob {
  std::string folder;  // under "dunmorvale/"
  std::string name;
  ClipKind kind;
  u32 index;  // into the synthesised clips, the radio lines or the tracks, by kind
};

// Every audio file the step writes, in the order of the entries it appends.
std::vector<AudioJob> audio_jobs();

// The clip blob for a sound whose QOA file is at "/" + stem + ".qoa" under the cooked root.
std::vector<u8> audio_clip_blob(const std::string& stem);

// The job's mono samples at kAudioRate, in full scale; false with a message when they cannot be made.
bool audio_job_samples(const AudioJob& job, std::vector<f32>& samples, std::string& error);

}  // namespace cook

// Writes every clip, radio line and track under ctx.root and appends one entry per file written.
bool cook_step_audio(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);

// The director's sound modules against a recording mixer: every named sound and every cue variant
// is a distinct silent PCM source, and plays() lists the voices started since the last call in
// the order they were started, by name, with their volume, pitch, pan and bus.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "dunmorvale/sound/sound_modules.h"
#include "lib/random.h"
#include "sound_fixture.h"
#include "dunmorvale/sound/sound_director.h"
#include "dunmorvale/game/ks_run.h"

struct Play {
  std::string name;  // "folder/name" for a named sound, "cue:type" for a director cue
  f32 volume, pitch, pan;
  u32 bus;
};

struct SoundModules : SoundGame {
  std::map<AudioSource, std::string> names;
  u32 seen = 0;
  KsRun* run = nullptr;
  KsDirector* d = nullptr;

  void SetUp() override {
    SoundGame::SetUp();
    run = &game->run;
    d = &game->director;
    game->assets_ready = 1;
    for (u32 i = 0; i < KS_SOUND_COUNT; i++) {
      s->bank.sounds[i] = pcm(4410, 0);
      names[s->bank.sounds[i]] = std::string(kSoundNames[i].folder) + "/" + kSoundNames[i].name;
    }
    CueBankState* c = &s->cues;
    rng_seed(&c->rng, 24301);
    c->base.count = c->last_variant.count = c->weight.count = c->last_time.count = KS_CUE_TYPE_COUNT;
    for (u32 t = 0; t < KS_CUE_TYPE_COUNT; t++) {
      c->base.items[t] = c->sound_count;
      for (u32 j = 0; j < kCueTypes[t].variants; j++) {
        c->sounds[c->sound_count] = pcm(4410, 0);
        names[c->sounds[c->sound_count++]] = std::string("cue:") + kCueTypes[t].name;
      }
    }
    // The director's mix as at start-up, without the soundtrack; the listener faces -z.
    mix_record_defaults(&d->mix);
    mix_apply(&game->sound, &game->director);
    d->music.disabled = 1;
    // The district and drift beds count as started, so that they play only where a test asks.
    d->beds_started = 1;
    run->motion.pilot_right = vec3{1.0f, 0.0f, 0.0f};
    run->motion.pilot_forward = vec3{0.0f, 0.0f, -1.0f};
    run->tick = 100;
    game->frame_dt = 1.0f / 60.0f;
    seen = mixer->sequence;
  }
  // The voices started since the last call.
  std::vector<Play> plays() {
    std::vector<std::pair<u32, Play>> got;
    for (u32 i = 0; i < mixer->voices.count; i++) {
      const AudioVoiceRecord& v = mixer->voices.dense[i];
      if (v.sequence < seen) continue;
      auto n = names.find(v.source);
      got.push_back({v.sequence, Play{n == names.end() ? "?" : n->second, v.volume, v.pitch, v.pan, v.bus}});
    }
    seen = mixer->sequence;
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Play> out;
    for (auto& g : got) out.push_back(g.second);
    return out;
  }
  std::vector<std::string> played_names() {
    std::vector<std::string> out;
    for (auto& p : plays()) out.push_back(p.name);
    return out;
  }
  // Advances the director's clock as a frame of dt would.
  void later(f32 dt) { s->clock += dt; }
  // One director frame at 60 frames a second with the given event word.
  void frame(u32 events = 0) {
    run->run_events = events;
    director(1.0f / 60.0f);
  }
  const AudioVoiceRecord* voice(AudioVoice v) { return audio_voice_get(mixer, v); }
  // The length of a voice's pause or stop fade.
  f32 fade(AudioVoice v) {
    const AudioVoiceRecord* r = voice(v);
    return r ? (f32)(r->state_fade.end_time - r->state_fade.start_time) : -1.0f;
  }
  // A voice's volume, or where its fade-in is heading.
  f32 level(AudioVoice v) {
    const AudioVoiceRecord* r = voice(v);
    return r->volume_fade.active ? r->volume_fade.to : r->volume;
  }
};

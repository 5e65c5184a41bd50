// The sound bank: the named clips the director's modules play by slot, the audition files that
// may replace three of them, and the two permanent engine loops of the pilot frame.
#include <string.h>

#include "dunmorvale/sound/sound_modules.h"
#include "dunmorvale/sound/sound_state.h"
#include "shell/qn_engine.h"
#include "lib/format.h"
#include "lib/thread_context.h"
#include "os/os.h"

// The macro keeps only folder and name and drops id, so an entry is found by position alone. The
// loader indexes the table by slot number, so the order of KS_SOUND_LIST must agree with the
// KS_SOUND_ slot values.
#define KS_SOUND_NAME(id, folder, name) {folder, name},
const KsSoundName kSoundNames[KS_SOUND_COUNT] = {KS_SOUND_LIST(KS_SOUND_NAME)};
#undef KS_SOUND_NAME

// Both bounds are in bytes and inclusive. The upper one also keeps the later casts of size to u32
// lossless.
#define KS_SOUND_FILE_MIN 44ull
#define KS_SOUND_FILE_MAX 3145728ull

// Returns 1 only when the mixer can look up the new source. Callers should go by this result and
// not by *out, which is cleared first and written before that last check.
u32 sound_file_load(KsSound* s, const char* path, AudioSource* out) {
  *out = 0;
  if (!path || !os_file_exists(path)) return 0;
  const u64 size = os_file_size(path);
  if (size < KS_SOUND_FILE_MIN || size > KS_SOUND_FILE_MAX) return 0;
  ScratchScope scratch;
  if (!scratch_begin(&scratch, nullptr, size + 64, size + QN_KB(64))) return 0;
  u32 ok = 0;
  u8* bytes = (u8*)arena_push(scratch.arena, size, 16, 0);
  WavInfo wav;
  memset(&wav, 0, sizeof wav);
  // The order of the tests matters: memory first, then a complete read, then the parse that fills
  // wav, and only then its fields. A short read counts as failure, and only mono 16-bit clips at
  // 44100 Hz pass.
  if (bytes && os_read_file_range(path, 0, (u32)size, bytes) == size && wav_parse(bytes, (u32)size, &wav) &&
      wav.channels == 1 && wav.bits_per_sample == 16 && wav.sample_rate == 44100) {
    *out = audio_source_from_pcm(&s->mixer, &wav, s->sound_data);
    ok = audio_source_get(&s->mixer, *out) != nullptr;
  }
  // Once the scratch has begun, success and failure both come through here, which is why the
  // checks above share one condition and do not return early.
  scratch_end(&scratch);
  return ok;
}

static AudioSource bank_clip(KsSound* s, const char* folder, const char* name) {
  char path[128];
  qn_format(path, sizeof path, "dunmorvale/%/%.qnt", folder, name);
  return audio_source_from_clip(&s->mixer, s->assets, path);
}

// A permanent loop on the effects bus; protected, so the pool never steals it.
static AudioVoice bank_loop(KsSound* s, AudioSource sound, f32 volume, f32 fade_in) {
  AudioPlayDesc d{};
  d.volume = volume;
  d.loop = 1;
  d.bus = AUDIO_BUS_SFX;
  d.fade_in_seconds = fade_in;
  d.is_protected = 1;
  return voice_play(s, sound, &d);
}

void sound_bank_load(KsSound* s) {
  SoundBank* bank = &s->bank;
  // Returning here leaves the sources and loop handles as they were.
  if (!s->mixer.allocator) return;  // no mixer, no sounds
  for (u32 i = 0; i < KS_SOUND_COUNT; i++) {
    const KsSoundName* n = &kSoundNames[i];
    if (i == KS_SOUND_VANGUARD_DISTRICT) {
      AudioSource chitter = 0, cry = 0, district = 0;
      if (qn_has_flag("--ks-audition")) {
        // The chain stops at the first file that fails, so the audition mix is all or nothing: if
        // district fails after chitter and cry have loaded, those two are not stored and the slot
        // takes its standard clip.
        bank->audition = sound_file_load(s, "out/audition/chitter.wav", &chitter) &&
                         sound_file_load(s, "out/audition/cry.wav", &cry) &&
                         sound_file_load(s, "out/audition/district.wav", &district);
        if (!bank->audition) QN_LOG_WARN("dunmorvale", "KS audition files unavailable, playing standard mix");
      }
      if (bank->audition) {
        bank->audition_chitter = chitter;
        bank->audition_cry = cry;
      }
      bank->sounds[i] = bank->audition ? district : bank_clip(s, n->folder, n->name);
      continue;
    }
    if (i == KS_SOUND_CORE_AIRFLOW) {
      // No slot of its own: its only voice is the permanent loop, which holds the source.
      bank->airflow_loop = bank_loop(s, bank_clip(s, n->folder, n->name), 0.0001f, 0);
      continue;
    }
    bank->sounds[i] = bank_clip(s, n->folder, n->name);
  }
  // This has to follow the loop over the slots, because it plays the source stored there for the
  // turbine.
  bank->turbine_loop = bank_loop(s, bank->sounds[KS_SOUND_CORE_TURBINE], 0.04f, 0.25f);
}

AudioVoice bank_play_desc(KsSound* s, u32 slot, const AudioPlayDesc* request) {
  // The mixer reads a volume of 0 as full: a silent request plays nothing.
  if (slot >= KS_SOUND_COUNT || !(request->volume > 0.0f)) {
    s->pending_tier = 0;
    return 0;
  }
  AudioPlayDesc d = *request;
  // Pan is limited on the copy, so the caller's request stays unchanged; 1.3 becomes 1.
  d.pan = d.pan < -1.0f ? -1.0f : (d.pan > 1.0f ? 1.0f : d.pan);
  return voice_play(s, s->bank.sounds[slot], &d);
}

AudioVoice bank_play(KsSound* s, u32 slot, f32 volume, f32 pitch, f32 pan) {
  return bank_play_with(s, slot, volume, pitch, pan, 0);
}

// The zeroed description leaves loop at 0, so these are one-shots unless a caller builds its own
// description for bank_play_desc.
AudioVoice bank_play_with(KsSound* s, u32 slot, f32 volume, f32 pitch, f32 pan, u32 is_protected, f32 fade_in) {
  AudioPlayDesc d{};
  d.volume = volume;
  d.pitch = pitch;
  d.pan = pan;
  d.bus = AUDIO_BUS_SFX;
  d.is_protected = is_protected;
  d.fade_in_seconds = fade_in;
  return bank_play_desc(s, slot, &d);
}

// Only builds the description; nothing sounds until the caller plays it. Unlike bank_loop it sets
// pitch, pan, bus and a cull mode.
AudioPlayDesc lasting_loop(f32 volume, f32 pitch, f32 pan, f32 fade_in, u32 bus) {
  AudioPlayDesc d{};
  d.volume = volume;
  d.pitch = pitch;
  d.pan = pan;
  d.loop = 1;
  d.bus = bus;
  d.fade_in_seconds = fade_in;
  d.is_protected = 1;
  d.cull_mode = AUDIO_CULL_ADVANCE;
  return d;
}

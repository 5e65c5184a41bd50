// Capture taps that copy every mixed block, and pacing the mix by video frames.
#include <string.h>

#include "engine/audio/audio.h"

// Creates a system's one mix output on first request, then lets callers record from it and pace
// it. A recorder opens a tap, drains it with repeated takes and ends it, while the mixer appends
// finished blocks to whichever taps are open. Pacing replaces the device's demand with a frame
// count worked out from a fixed video rate, and its begin and end calls nest. Taps and pacing
// counters live in the shared AudioMixOutput.
AudioMixOutput* audio_mix_output_get(AudioSystem* system) {
  if (!system->mix_output) {
    AudioMixOutput* mix =
        (AudioMixOutput*)system->allocator->alloc(system->allocator->context, sizeof(AudioMixOutput), 16, 1);
    if (!mix) return nullptr;
    memset(mix, 0, sizeof *mix);
    mix->allocator = system->allocator;
    mix->sample_rate = system->sample_rate;
    mix->channels = system->channels;
    system->mix_output = mix;
  }
  return system->mix_output;
}

u32 audio_capture_begin(AudioMixOutput* mix) {
  for (u32 t = 0; t < AUDIO_CAPTURE_TAPS; t++) {
    AudioCaptureTap* tap = &mix->taps[t];
    if (tap->open) continue;
    // An ended tap keeps its buffer, so reopening it allocates nothing; a new one holds half a
    // second.
    if (!tap->buffer) {
      tap->capacity = mix->sample_rate / 2;
      tap->buffer = (f32*)mix->allocator->alloc(mix->allocator->context, (u64)tap->capacity * mix->channels * sizeof(f32),
                                                16, 0);
    }
    tap->frames = 0;
    tap->open = 1;
    // Tap numbers start at 1, which leaves 0 to mean failure.
    return t + 1;
  }
  QN_LOG_ERROR("engine", "audio_capture_begin: all % captures are in use", AUDIO_CAPTURE_TAPS);
  return 0;
}

const f32* audio_capture_take(AudioMixOutput* mix, u32 tap, u32* out_frames) {
  *out_frames = 0;
  if (tap < 1 || tap > AUDIO_CAPTURE_TAPS || !mix->taps[tap - 1].open) return nullptr;
  AudioCaptureTap* t = &mix->taps[tap - 1];
  *out_frames = t->frames;
  // The samples stay in place after the rewind, but the next append overwrites them or moves the
  // buffer, so they must be used before then.
  t->frames = 0;
  return t->buffer;
}

void audio_capture_end(AudioMixOutput* mix, u32 tap) {
  if (tap < 1 || tap > AUDIO_CAPTURE_TAPS) return;
  mix->taps[tap - 1].open = 0;
  mix->taps[tap - 1].frames = 0;
}

void audio_capture_append(AudioMixOutput* mix, const f32* samples, u32 n) {
  for (u32 k = 0; k < AUDIO_CAPTURE_TAPS; k++) {
    AudioCaptureTap* t = &mix->taps[k];
    if (!t->open) continue;
    // The owner takes every block, so a tap grows as far as it must and never drops.
    if ((u64)t->frames + n > t->capacity) {
      u32 grown = t->frames + n > 2 * t->capacity ? t->frames + n : 2 * t->capacity;
      t->buffer = (f32*)mix->allocator->realloc(mix->allocator->context, t->buffer,
                                                (u64)grown * mix->channels * sizeof(f32), 0);
      t->capacity = grown;
    }
    memcpy(t->buffer + (u64)t->frames * mix->channels, samples, (u64)n * mix->channels * sizeof(f32));
    t->frames += n;
  }
}

b32 audio_system_pace_begin(AudioMixOutput* mix, u32 fps) {
  if (!fps) return 0;
  if (mix->pace_depth > 0) {
    if (fps != mix->pace_fps) {
      QN_LOG_ERROR("engine", "audio_system_pace_begin: already paced at % fps, asked for %", mix->pace_fps, fps);
      return 0;
    }
    mix->pace_depth++;
    return 1;
  }
  mix->pace_depth = 1;
  mix->pace_fps = fps;
  mix->paced_video_frames = 0;
  mix->paced_audio_frames = 0;
  return 1;
}

void audio_system_pace_end(AudioMixOutput* mix) {
  if (mix->pace_depth == 0) return;
  if (--mix->pace_depth == 0) mix->pace_fps = 0;
}

u32 audio_pace_next_frames(AudioMixOutput* mix) {
  mix->paced_video_frames++;
  // Dividing the running total keeps rounding from building up: 44100 Hz at 24 fps gives 1837,
  // then 1838 frames. pace_fps must be nonzero, so pacing has to be open.
  u64 target = (u64)mix->sample_rate * mix->paced_video_frames / mix->pace_fps;
  u32 frames = (u32)(target - mix->paced_audio_frames);
  mix->paced_audio_frames = target;
  return frames;
}

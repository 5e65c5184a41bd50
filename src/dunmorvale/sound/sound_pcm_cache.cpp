// The PCM cache: clips held compressed in memory are decoded to plain 16-bit PCM in the
// background, a few QOA frames per rendered frame, one clip at a time, while no voice plays them.
#include <string.h>

#include "dunmorvale/sound/sound_state.h"

// Turns ready, unstreamed QOA clips into PCM, a bounded number of QOA frames per call. When no job
// is active, pcm_cache_step has pcm_cache_pick choose a clip and allocate its buffer. Once the
// clip is fully decoded and no voice plays it, the source record is rewritten in place to own that
// buffer. The job holds all progress between calls, and its skipped handle outlives each job.
static u64 pcm_bytes(const AudioSourceRecord* src) { return (u64)src->channels * src->frames * 2; }

static b32 convertible(const AudioSourceRecord* src) {
  if (!src || src->kind != AUDIO_SOURCE_QOA || !src->qoa_data || src->stream || !src->ready) return 0;
  const u64 bytes = pcm_bytes(src);
  return bytes >= 1 && bytes <= KS_PCM_CACHE_CLIP_MAX;
}

static b32 playing(AudioSystem* mixer, AudioSource source) {
  for (u32 i = 0; i < mixer->voices.count; i++)
    if (mixer->voices.dense[i].source == source) return 1;
  return 0;
}

// Pass 0 for free_buffer once a source has taken the buffer over, or its samples would be freed
// under it.
static void job_end(Allocator* a, PcmCacheJob* job, b32 free_buffer) {
  if (free_buffer && job->buffer && a->free) a->free(a->context, job->buffer);
  AudioSource skipped = job->skipped;
  memset(job, 0, sizeof *job);
  job->skipped = skipped;
}

u32 pcm_cache_pick(AudioSystem* mixer, Allocator* a, PcmCacheJob* job) {
  u64 converted = 0;
  for (u32 i = 0; i < mixer->sources.count; i++) {
    const AudioSourceRecord* src = &mixer->sources.dense[i];
    if (src->kind == AUDIO_SOURCE_PCM && src->owns_samples && src->sample_allocator == a) converted += pcm_bytes(src);
  }
  for (u32 i = 0; i < mixer->sources.count; i++) {
    const AudioSourceRecord* src = &mixer->sources.dense[i];
    const AudioSource handle = handle_array_handle_at(&mixer->sources, i);
    if (!convertible(src) || handle == job->skipped || playing(mixer, handle)) continue;
    // A clip over the budget is passed over, not the end of the search: a smaller one further on
    // may still fit.
    if (converted + pcm_bytes(src) > KS_PCM_CACHE_TOTAL_MAX) continue;
    AudioSource skipped = job->skipped;
    memset(job, 0, sizeof *job);
    job->source = handle;
    job->skipped = skipped;
    if (qoa_stream_open(&job->stream, src->qoa_data, src->qoa_size) && job->stream.channels == src->channels &&
        job->stream.samples == src->frames) {
      // Room for whole QOA frames plus one spare, because each decode call is offered a full
      // QOA_FRAME_SAMPLES however little is left. Stereo with 3 frames takes 2 * (3 + 1) * 2 = 16
      // times QOA_FRAME_SAMPLES bytes.
      const u64 bytes = (u64)src->channels * ((u64)job->stream.frame_count * QOA_FRAME_SAMPLES + QOA_FRAME_SAMPLES) * 2;
      job->buffer = (i16*)a->alloc(a->context, bytes, 16, 0);
      job->active = job->buffer != nullptr;
      return job->active;
    }
    job->skipped = handle;
  }
  return 0;
}

u32 pcm_cache_step(AudioSystem* mixer, Allocator* a, PcmCacheJob* job, u32 steps) {
  if (!job->active && !pcm_cache_pick(mixer, a, job)) return 0;
  AudioSourceRecord* src = audio_source_get(mixer, job->source);
  // The source may have gone or changed since the last call, so the handle is resolved and tested
  // again before its data is read.
  if (!convertible(src)) {
    job_end(a, job, 1);
    return 0;
  }
  for (u32 k = 0; k < steps && job->frames_decoded < src->frames; k++) {
    u32 n = qoa_stream_decode_frame(&job->stream, job->buffer + (u64)job->frames_decoded * src->channels,
                                    QOA_FRAME_SAMPLES);
    if (!n) {
      AudioSource failed = job->source;
      job_end(a, job, 1);
      job->skipped = failed;
      return 0;
    }
    job->frames_decoded += n;
  }
  if (job->frames_decoded < src->frames) return 0;
  // Samples are not swapped under a voice. The 301st busy call drops the work, but the clip is not
  // marked skipped and can be picked again later.
  if (playing(mixer, job->source)) {
    if (++job->wait_count <= 300) return 0;
    job_end(a, job, 1);
    return 0;
  }
  src->kind = AUDIO_SOURCE_PCM;
  src->samples = job->buffer;
  src->owns_samples = 1;
  src->sample_allocator = a;
  src->qoa_data = nullptr;
  src->qoa_size = 0;
  job_end(a, job, 0);
  return 1;
}

// Sources: clips from the asset system, .qoa files streamed from disk in two windows, PCM copied
// from memory; and the per-voice QOA decoders that read them a frame at a time.
#include <string.h>

#include "engine/assets/asset.h"
#include "engine/audio/audio.h"
#include "os/os.h"

// Turns clips, QOA files and in-memory PCM into reference-counted source records, and decodes QOA
// for single voices. Clip sources may start empty and are filled in by audio_system_poll_assets,
// which then binds the voices already waiting on them. A file stream owns two windows: one is
// played while the other is refilled by at most one read in flight, and audio_streams_finish_reads
// must run before a completed read becomes visible. Decoders pull frames from those windows or
// from the clip's bytes, and are recycled through free lists on the AudioSystem.
#define QOA_WINDOW_FRAMES 8u
#define QOA_HEADER_READ 8192u
#define QOA_DECODER_RESERVE 372032ull

static void sys_free(AudioSystem* s, void* p) {
  if (p && s->allocator->free) s->allocator->free(s->allocator->context, p);
}

// ---- clips ----------------------------------------------------------------------------------------

static b32 source_decode_clip(AudioSystem* system, AudioSourceRecord* src) {
  // Fills in a clip's record once its bytes are there. Both branches point into the asset's own
  // memory instead of copying, so the record must keep its asset reference for as long as it is
  // used.
  const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)asset_get_data(system->assets, src->asset);
  u32 size = 0;
  const u8* bytes = clip ? (const u8*)asset_ref_bytes(system->assets, &clip->audio, &size) : nullptr;
  if (!bytes || !size) return 0;
  if (clip->file_format == AUDIO_FORMAT_QOA) {
    QoaStream probe;
    if (!qoa_stream_open(&probe, bytes, size)) return 0;
    src->kind = AUDIO_SOURCE_QOA;
    src->qoa_data = bytes;
    src->qoa_size = size;
    src->frames = probe.samples;
    src->sample_rate = probe.sample_rate;
    src->channels = probe.channels;
  } else {
    WavInfo wav;
    memset(&wav, 0, sizeof wav);
    if (!wav_parse(bytes, size, &wav) || !wav.valid || !wav.channels) return 0;
    src->kind = AUDIO_SOURCE_PCM;
    src->samples = (const i16*)wav.data;
    src->channels = wav.channels;
    src->sample_rate = wav.sample_rate;
    src->frames = wav.frames;
  }
  src->ready = 1;
  src->owns_samples = 0;
  return 1;
}

AudioSource audio_source_from_clip(AudioSystem* system, AssetSystem* assets, const char* path) {
  if (!system || !path) return 0;
  // Without an asset system the clip can never load: its source stays silent, never ready.
  AssetHandle asset = 0;
  if (assets) {
    system->assets = assets;
    AssetRequestDesc req{};
    req.path = path;
    req.type_name = "AudioClipBlobAsset";
    asset = asset_request(assets, &req);
  }
  for (u32 i = 0; i < system->sources.count; i++) {
    AudioSourceRecord* s = &system->sources.dense[i];
    // A request for a clip that already has a record shares it: the extra asset reference is given
    // back and the record's count goes up, so one record holds one asset reference.
    if (asset && s->asset == asset) {
      asset_release(assets, asset);
      s->ref_count++;
      return handle_array_handle_at(&system->sources, i);
    }
  }
  if (system->sources.count >= system->sources.max_capacity) {
    QN_LOG_WARN("engine", "audio: source pool full");
    if (asset) asset_release(assets, asset);
    return 0;
  }
  AudioSourceRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.kind = AUDIO_SOURCE_PCM;
  rec.ref_count = 1;
  rec.asset = asset;
  AudioSource handle = handle_array_add(&system->sources, rec);
  AudioSourceRecord* src = audio_source_get(system, handle);
  // A loaded clip is playable on return; otherwise the record stays not ready, with zero frames,
  // until audio_system_poll_assets decodes it.
  if (asset && asset_is_ready(assets, asset) && asset_get_data(assets, asset)) source_decode_clip(system, src);
  return handle;
}

void audio_system_poll_assets(AudioSystem* system, AssetSystem* assets) {
  if (!system || !assets) return;
  system->assets = assets;
  for (u32 i = 0; i < system->sources.count; i++) {
    AudioSourceRecord* src = &system->sources.dense[i];
    if (src->ready || !src->asset || !asset_is_ready(assets, src->asset)) continue;
    if (!asset_get_data(assets, src->asset)) {
      QN_LOG_WARN("engine", "audio: source asset failed to load");
      continue;
    }
    if (!source_decode_clip(system, src)) {
      QN_LOG_WARN("engine", "audio: source asset produced no playable data");
      continue;
    }
    AudioSource handle = handle_array_handle_at(&system->sources, i);
    // Voices started before the clip arrived have no step, decoder or start offset yet; binding
    // supplies them now that the rate and format are known.
    for (u32 v = 0; v < system->voices.count; v++)
      if (system->voices.dense[v].source == handle) audio_voice_bind_source(system, &system->voices.dense[v]);
  }
}

// ---- PCM ------------------------------------------------------------------------------------------

AudioSource audio_source_from_pcm(AudioSystem* system, const WavInfo* wav, Allocator* allocator) {
  if (!system || !wav || !allocator || !wav->channels) return 0;
  if (system->sources.count >= system->sources.max_capacity) {
    QN_LOG_WARN("engine", "audio: source pool full");
    return 0;
  }
  u64 bytes = (u64)wav->channels * wav->frames * sizeof(i16);
  // A source of zero frames still gets a small block, so a null result means the allocation
  // failed.
  i16* samples = (i16*)allocator->alloc(allocator->context, bytes ? bytes : 2, 16, 0);
  if (!samples) return 0;
  if (bytes) memcpy(samples, wav->data, bytes);
  AudioSourceRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.kind = AUDIO_SOURCE_PCM;
  rec.sample_rate = wav->sample_rate;
  rec.channels = wav->channels;
  rec.ref_count = 1;
  rec.ready = 1;
  rec.owns_samples = 1;
  rec.sample_allocator = allocator;
  rec.samples = samples;
  rec.frames = wav->frames;
  return handle_array_add(&system->sources, rec);
}

u32 audio_source_sample_rate(AudioSystem* system, AudioSource source) {
  AudioSourceRecord* src = audio_source_get(system, source);
  return src ? src->sample_rate : 0;
}

void audio_source_add_ref(AudioSystem* system, AudioSource source) {
  if (AudioSourceRecord* src = audio_source_get(system, source)) src->ref_count++;
}

// What a source holds besides its stream's memory: owned samples, its asset, a read in flight.
static void source_let_go(AudioSystem* system, AudioSourceRecord* src) {
  if (src->owns_samples && src->samples) {
    Allocator* a = src->sample_allocator ? src->sample_allocator : system->allocator;
    if (a->free) a->free(a->context, (void*)src->samples);
  }
  if (src->asset && system->assets) asset_release(system->assets, src->asset);
  // The close waits for the read itself (a timed wait first would sleep its whole time on a
  // read that only a poll completes).
  if (src->stream && src->stream->pending) {
    os_read_close(src->stream->pending);
    src->stream->pending = nullptr;
  }
}

void audio_source_release(AudioSystem* system, AudioSource source) {
  AudioSourceRecord* src = audio_source_get(system, source);
  if (!src) return;
  // Voices hold references too, so a source released by its creator lives on until its last voice
  // is freed.
  if (src->ref_count > 1) {
    src->ref_count--;
    return;
  }
  // The windows stay allocated, but a read still in flight must end before its handle is let go.
  source_let_go(system, src);
  handle_array_remove(&system->sources, source);
}

// Tears down records whatever their reference counts, closing reads before freeing the windows
// they write into.
void audio_sources_shutdown(AudioSystem* system) {
  for (u32 i = 0; i < system->sources.count; i++) {
    AudioSourceRecord* src = &system->sources.dense[i];
    source_let_go(system, src);
    if (AudioQoaStream* s = src->stream) {
      sys_free(system, s->windows);
      sys_free(system, s->path);
      sys_free(system, s);
    }
  }
  system->sources.count = 0;
}

// ---- .qoa files streamed in windows --------------------------------------------------------------

static void stream_start_read(AudioQoaStream* s, u32 window, u32 first) {
  // One read at a time per stream: a second would overwrite the pending handle and its window
  // number. Asking past the last frame does nothing.
  if (s->pending || first >= s->frame_count) return;
  // Near the end the window is only partly filled: with 20 frames and windows of 8, a read from
  // frame 16 covers 4.
  u32 frames = s->frame_count - first < s->window_frames ? s->frame_count - first : s->window_frames;
  u64 offset = s->first_frame_offset + (u64)first * s->frame_size;
  u64 length = (u64)frames * s->frame_size;
  if (offset >= s->file_size) return;
  if (offset + length > s->file_size) length = s->file_size - offset;
  if (!length) return;
  s->pending = os_start_read_file_range(s->path, offset, (u32)length, s->windows + (u64)window * s->window_bytes);
  if (!s->pending) {
    s->failed = 1;
    return;
  }
  s->pending_first = first;
  s->pending_window = window;
  // The read is now writing into this window, so it must count as empty until
  // audio_streams_finish_reads records what arrived.
  s->window_held[window] = 0;
}

// Opens a file for streaming in two steps: a blocking read of the first bytes to learn its format,
// then a background read of the first window.
AudioSource audio_source_from_qoa_file(AudioSystem* system, const AudioQoaFileDesc* desc) {
  if (!system || !desc || !desc->path) return 0;
  if (system->sources.count >= system->sources.max_capacity) {
    QN_LOG_WARN("engine", "audio: source pool full");
    return 0;
  }
  const char* path = desc->path;
  u64 size = desc->size ? desc->size : os_file_size(path);
  if (!size) {
    QN_LOG_ERROR("engine", "audio_source_from_qoa_file: cannot size %", path);
    return 0;
  }
  u32 head_size = size < QOA_HEADER_READ ? (u32)size : QOA_HEADER_READ;
  u8* head = (u8*)system->allocator->alloc(system->allocator->context, head_size, 16, 0);
  if (!head || os_read_file_range(path, 0, head_size, head) != head_size) {
    QN_LOG_ERROR("engine", "audio_source_from_qoa_file: could not read the header of %", path);
    sys_free(system, head);
    return 0;
  }
  QoaStream probe;
  if (!qoa_stream_open(&probe, head, head_size)) {
    QN_LOG_ERROR("engine", "audio_source_from_qoa_file: % is not a qoa stream", path);
    sys_free(system, head);
    return 0;
  }
  sys_free(system, head);

  AudioQoaStream* s = (AudioQoaStream*)system->allocator->alloc(system->allocator->context, sizeof(AudioQoaStream), 16, 1);
  u32 path_len = (u32)strlen(path);
  s->allocator = system->allocator;
  s->path = (char*)system->allocator->alloc(system->allocator->context, path_len + 1, 16, 0);
  memcpy(s->path, path, path_len + 1);
  s->file_size = size;
  s->first_frame_offset = 8;
  s->frame_size = probe.frame_bytes;
  s->frame_count = probe.frame_count;
  s->channels = probe.channels;
  s->sample_rate = probe.sample_rate;
  s->samples_per_channel = probe.samples;
  s->window_frames = QOA_WINDOW_FRAMES;
  // Frames are addressed by multiplying with one fixed frame_size, so window w starts at w times
  // window_bytes, and frame a of the file at first_frame_offset plus a times frame_size.
  s->window_bytes = QOA_WINDOW_FRAMES * s->frame_size;
  s->windows = (u8*)system->allocator->alloc(system->allocator->context, 2ull * s->window_bytes, 16, 0);
  stream_start_read(s, 0, 0);
  QN_LOG_INFO("engine", "audio qoa stream: % (% KB), % frames of % bytes, window % KB", path, size / 1024,
              s->frame_count, s->frame_size, 2u * s->window_bytes / 1024);

  AudioSourceRecord rec;
  memset(&rec, 0, sizeof rec);
  rec.kind = AUDIO_SOURCE_QOA;
  rec.sample_rate = s->sample_rate;
  rec.channels = s->channels;
  rec.ref_count = 1;
  // Ready means the format is known, not that audio has landed. A voice that starts before the
  // first window arrives reads silence and tries again.
  rec.ready = 1;
  rec.frames = s->samples_per_channel;
  rec.stream = s;
  return handle_array_add(&system->sources, rec);
}

void audio_streams_finish_reads(AudioSystem* system) {
  for (u32 i = 0; i < system->sources.count; i++) {
    AudioQoaStream* s = system->sources.dense[i].stream;
    if (!s || !s->pending) continue;
    OsRequestState state = os_read_poll(s->pending);
    if (state == OS_REQUEST_PENDING) continue;
    u32 w = s->pending_window;
    if (state == OS_REQUEST_DONE) {
      i32 b = os_read_bytes(s->pending);
      if (b > 0) {
        // The range becomes readable here, first frame and count together; 9000 bytes with a
        // frame_size of 2000 count as 5 frames.
        s->window_first[w] = s->pending_first;
        // A short last frame still counts as a frame.
        s->window_held[w] = (u32)(((u64)b + s->frame_size - 1) / s->frame_size);
        s->bytes_read += (u64)b;
      } else {
        s->window_held[w] = 0;
      }
    } else {
      QN_LOG_ERROR("engine", "audio qoa stream: read failed at frame %", s->pending_first);
      s->failed = 1;
      s->window_held[w] = 0;
    }
    os_read_close(s->pending);
    s->pending = nullptr;
  }
}

void audio_streams_land_reads(AudioSystem* system, u64 timeout_us) {
  // The clock starts once for all streams, so the timeout bounds the whole wait and not each
  // stream's share.
  const u64 start = os_now_ns();
  for (u32 i = 0; i < system->sources.count; i++) {
    AudioQoaStream* s = system->sources.dense[i].stream;
    // A window's read is a few kilobytes: poll it in short sleeps rather than sleep the timeout.
    while (s && s->pending && os_read_poll(s->pending) == OS_REQUEST_PENDING &&
           os_elapsed_ns(os_now_ns(), start) < timeout_us * 1000)
      os_sleep_us(100);
  }
  audio_streams_finish_reads(system);
}

const u8* audio_qoa_stream_frame(AudioQoaStream* s, u32 a, u32* out_size) {
  *out_size = 0;
  // Returns the compressed bytes of frame a, or null on a miss or a failed stream. The pointer
  // reaches into a window, so it is good until that window is refilled.
  if (s->failed || a >= s->frame_count) return nullptr;
  for (u32 k = 0; k < 2; k++) {
    u32 w = k == 0 ? s->current_window : 1 - s->current_window;
    if (a < s->window_first[w] || a >= s->window_first[w] + s->window_held[w]) continue;
    s->current_window = w;
    const u8* bytes = s->windows + (u64)w * s->window_bytes + (u64)(a - s->window_first[w]) * s->frame_size;
    u64 at = s->first_frame_offset + (u64)a * s->frame_size;
    u64 left = s->file_size > at ? s->file_size - at : 0;
    *out_size = left < s->frame_size ? (u32)left : s->frame_size;
    u32 end = s->window_first[w] + s->window_held[w];
    u32 other = 1 - w;
    b32 other_holds = end >= s->window_first[other] && end < s->window_first[other] + s->window_held[other];
    // Reads ahead in the last quarter of a window: with frames 0 to 7 held, asking for frame 6 or
    // 7 starts a read at 8 into the other window, unless that window already holds 8.
    if (!s->pending && end < s->frame_count && a >= end - s->window_held[w] / 4 && !other_holds)
      stream_start_read(s, other, end);
    return bytes;
  }
  // After a jump neither window helps, so the one not in use is refilled starting at the wanted
  // frame; a later call finds it.
  s->misses++;
  if (!s->pending) stream_start_read(s, 1 - s->current_window, a);
  return nullptr;
}

// ---- voice decoders -------------------------------------------------------------------------------

static void decoder_next_frame(AudioQoaVoiceDecoder* d) {
  // Decodes one more frame into the buffer. A streamed decoder is pointed at the bytes of just
  // that frame. When they are not there it marks itself missing and leaves frame_index alone, so
  // the same frame can be asked for again.
  if (d->stream) {
    u32 size = 0;
    const u8* bytes = audio_qoa_stream_frame(d->stream, d->qoa.frame_index, &size);
    if (!bytes) {
      d->missing = 1;
      d->decoded = 0;
      return;
    }
    d->qoa.data = bytes;
    d->qoa.size = size;
    d->qoa.offset = 0;
  }
  d->frames_decoded_total++;
  d->missing = 0;
  // The first four frames of the buffer are kept for history, so new samples go in behind them.
  d->decoded = qoa_stream_decode_frame(&d->qoa, d->buffer + 4 * d->channels, QOA_FRAME_SAMPLES);
}

AudioQoaVoiceDecoder* audio_qoa_decoder_take(AudioSystem* system, const AudioSourceRecord* src) {
  u32 c = src->channels;
  if (c < 1 || c > AUDIO_QOA_DECODER_CHANNELS) {
    QN_LOG_ERROR("engine", "audio: QOA voice with % channels, the decoder takes 1 to %", c, AUDIO_QOA_DECODER_CHANNELS);
    return nullptr;
  }
  // Free lists are split by channel count because the sample buffer's size depends on it; a mono
  // block would be too small for stereo.
  AudioQoaVoiceDecoder* d = system->decoder_free[c - 1];
  if (d) {
    system->decoder_free[c - 1] = d->next_free;
  } else {
    if (!system->decoder_arena) {
      system->decoder_arena = ARENA_CREATE(QOA_DECODER_RESERVE * system->voices.max_capacity, QN_KB(64));
      arena_set_name(system->decoder_arena, "audio: qoa voice decoders");
    }
    u64 bytes = sizeof(AudioQoaVoiceDecoder) + (u64)c * AUDIO_QOA_BUFFER_FRAMES * sizeof(i16);
    d = (AudioQoaVoiceDecoder*)arena_push(system->decoder_arena, bytes, 16, 0);
    if (!d) return nullptr;
  }
  i16* buffer = (i16*)(d + 1);
  memset(d, 0, sizeof *d);
  d->buffer = buffer;
  d->channels = c;
  d->stream = src->stream;
  // A stream's first bytes may not have landed, so the fields come from what was learned when the
  // file was opened.
  if (src->stream) {
    d->qoa.channels = src->stream->channels;
    d->qoa.sample_rate = src->stream->sample_rate;
    d->qoa.samples = src->stream->samples_per_channel;
    d->qoa.frame_count = src->stream->frame_count;
    d->qoa.frame_bytes = src->stream->frame_size;
  } else if (!qoa_stream_open(&d->qoa, src->qoa_data, src->qoa_size)) {
    d->next_free = system->decoder_free[c - 1];
    system->decoder_free[c - 1] = d;
    return nullptr;
  }
  memset(d->buffer, 0, (u64)c * AUDIO_QOA_BUFFER_FRAMES * sizeof(i16));
  d->valid = 0;
  return d;
}

// Puts the decoder at the head of its channel count's list; the memory stays in the arena until
// audio_system_shutdown destroys it.
void audio_qoa_decoder_return(AudioSystem* system, AudioQoaVoiceDecoder* d) {
  d->next_free = system->decoder_free[d->channels - 1];
  system->decoder_free[d->channels - 1] = d;
}

void audio_qoa_decoder_seek(AudioQoaVoiceDecoder* d, u32 k) {
  // A streamed seek just sets the next frame number. Clearing the predictor state is enough
  // because a QOA frame carries its own starting LMS state.
  if (d->stream) {
    d->qoa.frame_index = k;
    memset(d->qoa.lms, 0, sizeof d->qoa.lms);
  } else {
    qoa_stream_seek_frame(&d->qoa, k);
  }
  memset(d->buffer, 0, 4ull * d->channels * sizeof(i16));
  d->history = 0;
  decoder_next_frame(d);
  d->start = k * QOA_FRAME_SAMPLES;
  d->valid = 1;
}

// Returns channel ch of source frame i, scaled to -1..1. Neighbour indexes may fall outside the
// sound: with 100 frames, -1 becomes 99 when looping and 0 otherwise.
f32 audio_qoa_sample(AudioQoaVoiceDecoder* d, i64 i, u32 ch, u32 frames, u32 loop) {
  if (!frames) return 0;
  if (i < 0 || i >= (i64)frames) {
    if (loop) {
      i %= (i64)frames;
      if (i < 0) i += frames;
    } else {
      i = i < 0 ? 0 : (i64)frames - 1;
    }
  }
  // Reads inside the buffer or up to one frame ahead are served by decoding forwards; other
  // positions go through a seek, and so does a decoder marked missing, which retries the frame.
  const i64 low = (i64)d->start - d->history;
  if (d->valid && !d->missing && i >= low && i < (i64)d->start + d->decoded + QOA_FRAME_SAMPLES) {
    while (i >= (i64)d->start + d->decoded) {
      if (d->start + d->decoded < frames) {
        const u32 c = d->channels;
        // The last four decoded frames become the history the cubic reader looks back into.
        i16 keep[4 * AUDIO_QOA_DECODER_CHANNELS];
        memset(keep, 0, sizeof keep);
        u32 first = d->decoded >= 4 ? d->decoded - 4 : 0;
        for (u32 f = 0; f < 4 && first + f < d->decoded; f++)
          memcpy(keep + f * c, d->buffer + (4 + first + f) * c, c * sizeof(i16));
        memcpy(d->buffer, keep, 4ull * c * sizeof(i16));
        u32 previous = d->decoded;
        decoder_next_frame(d);
        d->start += previous;
        // Interpolation reads one frame back and two ahead, so after its furthest point has
        // crossed into the new frame it still needs up to three samples from before start.
        d->history = previous >= 4 ? 4 : previous;
        if (d->missing) break;
      } else {
        if (loop) audio_qoa_decoder_seek(d, 0);
        break;
      }
    }
  } else {
    audio_qoa_decoder_seek(d, (u32)(i / QOA_FRAME_SAMPLES));
  }
  if (d->missing) return 0;
  // Slot 4 holds the sample at start: with start 5120, frame 5118 sits in slot 2.
  i64 at = i - (i64)d->start + 4;
  at = at < 0 ? 0 : (at > AUDIO_QOA_BUFFER_FRAMES - 1 ? AUDIO_QOA_BUFFER_FRAMES - 1 : at);
  return d->buffer[at * d->channels + ch] * (1.0f / 32768.0f);
}

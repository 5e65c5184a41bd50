// Recording audio on a thread of its own: the main thread pushes the mix, the thread encodes it
// into Opus packets and the main thread collects them.
#include "engine/video/video_audio.h"

#include <string.h>

#include "engine/video/video_opus.h"
#include "lib/allocator_tlsf.h"
#include "lib/log.h"
#include "os/os.h"

// Validates an audio format, then runs an Opus encoder on a worker thread between two queues
// guarded by one mutex. Pushed samples collect in one of two input buffers; the worker swaps the
// buffers, cuts the samples into packets of 960 frames and appends them to an output list that
// collect empties. Opening blocks until the worker reports success or failure. Finishing lets it
// drain the input and flush the codec, after which the last packets can still be collected before
// destroy. A sticky failure flag stops encoding but not the thread.
const char* video_audio_codec_name(u32 codec) {
  switch (codec) {
    case VIDEO_AUDIO_AUTO: return "auto";
    case VIDEO_AUDIO_AAC: return "AAC";
    case VIDEO_AUDIO_OPUS: return "Opus";
  }
  return "none";
}

// Fills the format for a codec and rate, and returns 0 with a logged error when they do not fit;
// the output may then be partly filled. Auto means Opus. encoder_delay stays 0 here, as the
// encoder thread learns it later.
b32 video_audio_config_make(u32 codec, u32 rate, u32 channels, u32 bitrate, VideoAudioConfig* out) {
  memset(out, 0, sizeof *out);
  if (channels != 1 && channels != 2) {
    QN_LOG_ERROR("video", "video_record: audio is recorded in mono or stereo; the mix has % channels", channels);
    return 0;
  }
  if (codec == VIDEO_AUDIO_AUTO) codec = VIDEO_AUDIO_OPUS;
  out->codec = codec;
  out->sample_rate = rate;
  out->channels = channels;
  out->bitrate = bitrate;
  out->timescale = rate;
  if (codec == VIDEO_AUDIO_OPUS) {
    if (rate != 48000) {
      QN_LOG_ERROR("video",
                   "video_record: Opus recordings need a 48000 Hz mix and the mix runs at % Hz (the recorder never resamples)",
                   rate);
      return 0;
    }
    out->samples_per_packet = 960;
    out->preroll_packets = 4;
    return 1;
  }
  // Codecs other than auto and Opus all arrive here. 3 and 4 are the AAC frequency indices, and 99
  // marks a rate that is not accepted.
  u32 index = rate == 48000 ? 3 : rate == 44100 ? 4 : 99;
  if (index == 99) {
    QN_LOG_ERROR("video", "video_record: recordings carry AAC-LC at 44100 or 48000 Hz; the mix runs at % Hz", rate);
    return 0;
  }
  out->codec = VIDEO_AUDIO_AAC;
  out->samples_per_packet = 1024;
  // Object type 2 (AAC-LC, 5 bits), frequency index (4), channels (4), three zero bits.
  const u32 bits = 2u << 11 | index << 7 | channels << 3;
  // Stored high byte first: 48000 Hz stereo gives 0x1000 | 0x180 | 0x10 = 0x1190, so the bytes are
  // 0x11 and 0x90.
  out->asc[0] = (u8)(bits >> 8);
  out->asc[1] = (u8)bits;
  out->asc_length = 2;
  return 1;
}

// Compares packet k's end with the start of video frame f by cross-multiplying, which avoids
// rounding. With 960 samples, delay 312, 60 fps and 48000 Hz, packet 0 ends at 648, and 648 * 60 =
// 38880 <= 48000, so it ends by frame 1.
b32 video_audio_packet_ends_by(const VideoAudioConfig* c, u32 fps, u64 k, u64 f) {
  return ((i64)c->samples_per_packet * (i64)(k + 1) - (i64)c->encoder_delay) * (i64)fps <= (i64)c->sample_rate * (i64)f;
}

// Signed arithmetic matters here: with a delay of 312, packet 0 starts at -312, which is before
// frame 0.
b32 video_audio_packet_starts_before(const VideoAudioConfig* c, u32 fps, u64 k, u64 f) {
  return ((i64)c->samples_per_packet * (i64)k - (i64)c->encoder_delay) * (i64)fps < (i64)c->sample_rate * (i64)f;
}

// ---- packet lists -----------------------------------------------------------------------------

void video_packet_list_init(VideoPacketList* list, Allocator* allocator, u32 bytes, u32 sizes) {
  memset(list, 0, sizeof *list);
  list->allocator = allocator;
  list->bytes = (u8*)allocator->alloc(allocator->context, bytes, 16, 0);
  // A failed allocation leaves capacity 0, so the first append allocates again instead of writing
  // through null.
  list->capacity = list->bytes ? bytes : 0;
  list->sizes = (u32*)allocator->alloc(allocator->context, (u64)sizes * 4, 16, 0);
  list->size_capacity = list->sizes ? sizes : 0;
}

// Also clears the allocator, so the list needs video_packet_list_init before it is used again.
void video_packet_list_free(VideoPacketList* list) {
  Allocator* a = list->allocator;
  if (list->bytes) a->free(a->context, list->bytes);
  if (list->sizes) a->free(a->context, list->sizes);
  memset(list, 0, sizeof *list);
}

// Makes room in both arrays before writing, so a failed growth returns 0 with the stored packets
// intact.
b32 video_packet_list_append(VideoPacketList* list, const u8* bytes, u32 size) {
  Allocator* a = list->allocator;
  if (list->used + size > list->capacity) {
    // Doubles until the packet fits: with 4096 bytes of which 4000 are used, adding 200 grows to
    // 8192.
    u64 cap = list->capacity ? list->capacity : 4096;
    while (cap < (u64)list->used + size) cap *= 2;
    u8* p = list->bytes ? (u8*)a->realloc(a->context, list->bytes, cap, 0) : (u8*)a->alloc(a->context, cap, 16, 0);
    if (!p) return 0;
    list->bytes = p;
    list->capacity = (u32)cap;
  }
  if (list->count == list->size_capacity) {
    u32 cap = list->size_capacity ? list->size_capacity * 2 : 64;
    u32* p = list->sizes ? (u32*)a->realloc(a->context, list->sizes, (u64)cap * 4, 0)
                         : (u32*)a->alloc(a->context, (u64)cap * 4, 16, 0);
    if (!p) return 0;
    list->sizes = p;
    list->size_capacity = cap;
  }
  memcpy(list->bytes + list->used, bytes, size);
  list->used += size;
  list->sizes[list->count++] = size;
  return 1;
}

// Slides the remaining packets to the front; memmove is needed because the ranges may overlap.
// With sizes 10, 20, 30 and count 2, the last 30 bytes move from offset 30 to 0.
void video_packet_list_drop_front(VideoPacketList* list, u32 count) {
  if (count > list->count) count = list->count;
  u32 bytes = 0;
  for (u32 i = 0; i < count; i++) bytes += list->sizes[i];
  memmove(list->bytes, list->bytes + bytes, list->used - bytes);
  memmove(list->sizes, list->sizes + count, (u64)(list->count - count) * 4);
  list->used -= bytes;
  list->count -= count;
}

// ---- the encoder thread -----------------------------------------------------------------------

struct VideoAudioInput {
  f32* samples;
  u32 frames;
  u32 capacity;  // frames
};

// The record, inputs and output live in queue_heap, which both threads use under the mutex once
// the worker runs. codec_heap is used by the worker alone, so the codec can allocate without the
// lock.
struct VideoAudioEncoder {
  VideoAudioConfig config;
  TlsfHeap* queue_heap;
  TlsfHeap* codec_heap;
  Allocator queue_alloc;
  Allocator codec_alloc;
  OsThread* thread;
  OsMutex* mutex;
  OsCondVar* cond;
  u32 state;  // 0 starting, 1 open, 2 failed
  u32 quit;
  u32 done;
  VideoAudioInput inputs[2];
  // Index of the buffer that push writes to; the worker reads the other one without holding the
  // lock.
  u32 filling;
  VideoPacketList output;
  u32 failed;  // atomic, sticky
  VideoOpusEncoder* opus;
  f32* frame;  // one packet's frames
  u32 frame_fill;
  u8 packet[1275];
  u64 frames_consumed;
  u64 packets_made;
};

// Either thread may call this; the atomic exchange lets just the first failure log.
static void audio_fail(VideoAudioEncoder* e, const char* step, i32 code) {
  if (__atomic_exchange_n(&e->failed, 1u, __ATOMIC_ACQ_REL)) return;
  QN_LOG_ERROR("video", "video_record: Opus encoder: % failed (%)", step, code);
}

// Expects 960 frames in e->frame. The codec runs outside the lock, which is held just to append,
// so push and collect are not held up by encoding.
static void encode_frame(VideoAudioEncoder* e) {
  i32 n = opus_encode_f32(e->opus, e->frame, 960, e->packet, sizeof e->packet);
  e->frame_fill = 0;
  if (n < 1) {
    audio_fail(e, "opus_encode_f32", n);
    return;
  }
  os_mutex_lock(e->mutex);
  b32 ok = video_packet_list_append(&e->output, e->packet, (u32)n);
  os_mutex_unlock(e->mutex);
  if (!ok) {
    audio_fail(e, "storing a packet", -1);
    return;
  }
  e->packets_made++;
}

static void encode_input(VideoAudioEncoder* e, const VideoAudioInput* in) {
  const u32 ch = e->config.channels;
  u32 at = 0;
  while (at < in->frames && !__atomic_load_n(&e->failed, __ATOMIC_ACQUIRE)) {
    // Input is cut at packet borders: with 900 frames waiting and 1000 arriving, 60 complete a
    // packet and 940 wait for the next.
    u32 n = 960 - e->frame_fill;
    if (n > in->frames - at) n = in->frames - at;
    memcpy(e->frame + (u64)e->frame_fill * ch, in->samples + (u64)at * ch, (u64)n * ch * sizeof(f32));
    e->frame_fill += n;
    at += n;
    e->frames_consumed += n;
    if (e->frame_fill == 960) encode_frame(e);
  }
}

// The codec's tail: silence until every fed sample, delayed by the look-ahead, is in a packet.
static void flush_opus(VideoAudioEncoder* e) {
  // With 48000 frames fed and a delay of 312, 48312 are needed; 50 packets cover 48000, so one
  // packet of silence follows. A partly filled frame is padded first.
  const u64 need = e->frames_consumed + e->config.encoder_delay;
  while (e->packets_made * 960 < need && !__atomic_load_n(&e->failed, __ATOMIC_ACQUIRE)) {
    memset(e->frame + (u64)e->frame_fill * e->config.channels, 0,
           (u64)(960 - e->frame_fill) * e->config.channels * sizeof(f32));
    encode_frame(e);
  }
}

static void audio_thread(void* arg) {
  VideoAudioEncoder* e = (VideoAudioEncoder*)arg;
  OpusEncoderDesc d = {e->config.channels, e->config.bitrate, 10, 0};
  e->opus = opus_encoder_create(&d, &e->codec_alloc);
  e->frame = (f32*)e->codec_alloc.alloc(e->codec_alloc.context, 960 * 2 * sizeof(f32), 16, 1);
  b32 opened = e->opus && e->frame;
  if (!opened) QN_LOG_ERROR("video", "video_record: Opus encoder: % failed (%)", "opening", -1);
  // Written before state becomes 1 under the lock, so the opener sees the final delay.
  if (opened) e->config.encoder_delay = opus_encoder_lookahead(e->opus);
  os_mutex_lock(e->mutex);
  e->state = opened ? 1 : 2;
  os_cond_wake_all(e->cond);
  os_mutex_unlock(e->mutex);
  if (!opened) return;
  for (;;) {
    os_mutex_lock(e->mutex);
    while (!e->inputs[e->filling].frames && !e->quit) os_cond_wait(e->cond, e->mutex, 0);
    // Quit takes effect only once the current buffer is empty, so samples pushed before finish are
    // still encoded.
    if (!e->inputs[e->filling].frames) {
      os_mutex_unlock(e->mutex);
      break;
    }
    VideoAudioInput* in = &e->inputs[e->filling];
    e->filling ^= 1;
    os_mutex_unlock(e->mutex);
    // After a failure the input is still taken and discarded, which keeps the buffers from growing
    // while the caller goes on pushing.
    if (!__atomic_load_n(&e->failed, __ATOMIC_ACQUIRE)) encode_input(e, in);
    os_mutex_lock(e->mutex);
    in->frames = 0;
    os_mutex_unlock(e->mutex);
  }
  if (!__atomic_load_n(&e->failed, __ATOMIC_ACQUIRE)) flush_opus(e);
  opus_encoder_destroy(e->opus);
  e->opus = nullptr;
  os_mutex_lock(e->mutex);
  e->done = 1;
  os_cond_wake_all(e->cond);
  os_mutex_unlock(e->mutex);
}

static void encoder_free(VideoAudioEncoder* e) {
  if (e->cond) os_cond_destroy(e->cond);
  if (e->mutex) os_mutex_destroy(e->mutex);
  // Read out before the queue heap goes, because e itself is in that heap. The thread must have
  // ended or never started.
  TlsfHeap* codec = e->codec_heap;
  tlsf_destroy(e->queue_heap);  // the record lives in it
  if (codec) tlsf_destroy(codec);
}

VideoAudioEncoder* video_audio_encoder_open(u32 codec, u32 sample_rate, u32 channels, u32 bitrate) {
  VideoAudioConfig config;
  if (!video_audio_config_make(codec, sample_rate, channels, bitrate, &config)) return nullptr;
  if (config.codec == VIDEO_AUDIO_AAC) {
    QN_LOG_ERROR("video", "video_record: AAC recordings are not available in this build; record with Opus");
    return nullptr;
  }
  TlsfHeap* queue_heap = tlsf_create(QN_MB(64), QN_KB(256));
  if (!queue_heap) return nullptr;
  Allocator qa;
  tlsf_allocator(&qa, queue_heap);
  VideoAudioEncoder* e = (VideoAudioEncoder*)qa.alloc(qa.context, sizeof(VideoAudioEncoder), 16, 1);
  e->config = config;
  e->queue_heap = queue_heap;
  e->queue_alloc = qa;
  e->codec_heap = tlsf_create(QN_MB(64), QN_KB(256));
  if (!e->codec_heap) {
    encoder_free(e);
    return nullptr;
  }
  tlsf_allocator(&e->codec_alloc, e->codec_heap);
  e->mutex = os_mutex_create();
  e->cond = os_cond_create();
  // Each input buffer starts with room for half a second, 24000 frames at 48000 Hz.
  const u32 half = sample_rate / 2;
  for (VideoAudioInput& in : e->inputs) {
    in.samples = (f32*)qa.alloc(qa.context, (u64)half * channels * sizeof(f32), 16, 0);
    in.capacity = half;
  }
  video_packet_list_init(&e->output, &e->queue_alloc, QN_KB(16), 64);
  e->thread = os_thread_create(audio_thread, e);
  if (!e->thread) {
    encoder_free(e);
    return nullptr;
  }
  os_thread_set_name(e->thread, "video-record-opus");
  // Waits for the worker to leave state 0, so the returned config already holds the encoder's
  // delay.
  os_mutex_lock(e->mutex);
  while (e->state == 0) os_cond_wait(e->cond, e->mutex, 0);
  u32 state = e->state;
  os_mutex_unlock(e->mutex);
  if (state == 2) {
    os_thread_join(e->thread, 0);
    encoder_free(e);
    return nullptr;
  }
  return e;
}

const VideoAudioConfig* video_audio_encoder_config(const VideoAudioEncoder* e) { return &e->config; }

// Null samples stand for silence of the given length, which keeps the recording's timing. Samples
// are copied, so the caller may reuse its buffer.
void video_audio_encoder_push(VideoAudioEncoder* e, const f32* samples, u32 frames) {
  if (!e || !frames) return;
  const u32 ch = e->config.channels;
  os_mutex_lock(e->mutex);
  VideoAudioInput* in = &e->inputs[e->filling];
  if (in->frames + frames > in->capacity) {
    u32 cap = in->capacity * 2;
    // Doubles, or takes the exact need if that is larger: 20000 held plus 40000 pushed at capacity
    // 24000 gives 60000, not 48000.
    if (cap < in->frames + frames) cap = in->frames + frames;
    f32* p = (f32*)e->queue_alloc.realloc(e->queue_alloc.context, in->samples, (u64)cap * ch * sizeof(f32), 0);
    if (!p) {
      os_mutex_unlock(e->mutex);
      audio_fail(e, "growing the input", -1);
      return;
    }
    in->samples = p;
    in->capacity = cap;
  }
  f32* dst = in->samples + (u64)in->frames * ch;
  if (samples)
    memcpy(dst, samples, (u64)frames * ch * sizeof(f32));
  else
    memset(dst, 0, (u64)frames * ch * sizeof(f32));
  in->frames += frames;
  os_cond_wake_all(e->cond);
  os_mutex_unlock(e->mutex);
}

// Copies packets in order and drops only those that were stored. If the output list cannot grow,
// the rest stay queued for the next call.
u32 video_audio_encoder_collect(VideoAudioEncoder* e, VideoPacketList* out) {
  if (!e) return 0;
  os_mutex_lock(e->mutex);
  u32 moved = 0, at = 0;
  for (; moved < e->output.count; moved++) {
    u32 size = e->output.sizes[moved];
    if (!video_packet_list_append(out, e->output.bytes + at, size)) break;
    at += size;
  }
  video_packet_list_drop_front(&e->output, moved);
  os_mutex_unlock(e->mutex);
  return moved;
}

// Blocks until the remaining input and the codec's tail are encoded. Clearing the thread makes a
// second call return at once.
void video_audio_encoder_finish(VideoAudioEncoder* e) {
  if (!e || !e->thread) return;
  os_mutex_lock(e->mutex);
  e->quit = 1;
  os_cond_wake_all(e->cond);
  os_mutex_unlock(e->mutex);
  os_thread_join(e->thread, 0);
  e->thread = nullptr;
}

b32 video_audio_encoder_failed(const VideoAudioEncoder* e) {
  return e && __atomic_load_n(&e->failed, __ATOMIC_ACQUIRE);
}

// Finishes first, as the heaps cannot go while the worker uses them; packets not yet collected are
// lost.
void video_audio_encoder_destroy(VideoAudioEncoder* e) {
  if (!e) return;
  video_audio_encoder_finish(e);
  encoder_free(e);
}

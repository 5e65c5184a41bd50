// The video recorder: pictures from a GPU H.264 encoder, audio from a capture tap of the mix
// encoded as Opus, cut into one-second GOPs, each written as one movie fragment.
#include <string.h>

#include "engine/video/video_encode_sw.h"
#include "engine/video/video_record_internal.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os_audio.h"

// Drives a recording that is begun and ended on the main lane and advanced by video_record_frame
// in between. Finished access units go through handle_packet into the open GOP, while mixed
// samples go through feed_audio and come back as a list of packets. A keyframe closes the open
// GOP; with audio it then queues in waiting until assign_audio can give it its packets, and
// gop_finish passes it to the ring and the writer. GOPs in the live list are freed once their
// reference count is zero. Failures go to record_stop, which leaves the teardown to
// video_record_end.
static void* rec_alloc(VideoRecorder* r, u64 size) { return r->alloc.alloc(r->alloc.context, size, 16, 0); }
static void rec_free(VideoRecorder* r, void* p) {
  if (p) r->alloc.free(r->alloc.context, p);
}

// Clears tap and paced after ending them, so a second call does nothing. That matters because both
// record_stop and video_record_end come through here.
static void release_audio_input(VideoRecorder* r) {
  if (r->mix && r->tap) audio_capture_end(r->mix, r->tap);
  r->tap = 0;
  if (r->mix && r->paced) audio_system_pace_end(r->mix);
  r->paced = 0;
}

// The first reason wins and later calls return at once. The audio input is released here so that a
// stopped recording no longer taps or paces the mixer; encoders, writer and GOPs stay until
// video_record_end.
static void record_stop(VideoRecorder* r, const char* reason) {
  if (r->stopped) return;
  r->stopped = 1;
  release_audio_input(r);
  QN_LOG_ERROR("video", "video_record: % - recording stopped", reason);
}

// ---- GOPs ---------------------------------------------------------------------------------------

static void gop_free(VideoRecorder* r, VideoRecordGop* g) {
  rec_free(r, g->video);
  rec_free(r, g->samples);
  rec_free(r, g->sample_frames);
  rec_free(r, g->audio);
  rec_free(r, g->audio_samples);
  rec_free(r, g);
}

// Starts a GOP with room for typical content; handle_packet grows the arrays when it runs out.
// Fields not set here, such as sample_count and the audio pointers, are counted on to be zero.
static VideoRecordGop* gop_open(VideoRecorder* r, u64 first_frame) {
  VideoRecordGop* g = (VideoRecordGop*)r->alloc.alloc(r->alloc.context, sizeof(VideoRecordGop), 16, 1);
  if (!g) return nullptr;
  // Twice the bytes the bit rate gives for one GOP: 8000 kbps with gop_length equal to fps is 2 x
  // 8000 x 125 = 2000000 bytes. Low rates are raised to 262144.
  u64 cap = 2ull * r->kbps * 125 * r->gop_length / r->fps;
  if (cap < 262144) cap = 262144;
  g->first_frame = first_frame;
  g->video_capacity = (u32)cap;
  g->video = (u8*)rec_alloc(r, cap);
  g->sample_capacity = r->gop_length + 8;
  g->samples = (Mp4Sample*)rec_alloc(r, sizeof(Mp4Sample) * g->sample_capacity);
  g->sample_frames = (u64*)rec_alloc(r, sizeof(u64) * g->sample_capacity);
  if (!g->video || !g->samples || !g->sample_frames) {
    gop_free(r, g);
    return nullptr;
  }
  return g;
}

// Frees every GOP nobody holds any more.
static void reap_gops(VideoRecorder* r) {
  // Walks the links rather than the nodes, so removing the head needs no special case.
  VideoRecordGop** link = &r->live;
  while (*link) {
    VideoRecordGop* g = *link;
    // The acquire load pairs with a release by whoever drops the last reference, so that holder's
    // reads of the GOP are over before it is freed.
    if (__atomic_load_n(&g->refs, __ATOMIC_ACQUIRE) == 0) {
      *link = g->next_live;
      gop_free(r, g);
    } else {
      link = &g->next_live;
    }
  }
}

// Takes over a GOP whose samples, durations and audio are complete. With neither a writer nor a
// saver the count is 0 and the next reap_gops frees it.
static void gop_finish(VideoRecorder* r, VideoRecordGop* g) {
  const i32 holders = (r->writer ? 1 : 0) + (r->saver ? 1 : 0);
  // Set before the GOP is offered to anyone, since a holder must find its reference already
  // counted.
  __atomic_store_n(&g->refs, holders, __ATOMIC_RELEASE);
  g->next_live = r->live;
  r->live = g;
  r->packets_written += g->audio_count;
  video_ring_offer(r, g);
  if (r->writer) video_writer_push(r->writer, g);
  else r->bytes_written += g->video_used + g->audio_bytes;
}

// ---- audio --------------------------------------------------------------------------------------

static b32 packet_ends_by(const VideoRecorder* r, u64 k, u64 f) {
  return video_audio_packet_ends_by(&r->audio_config, r->fps, k, f);
}
static b32 packet_starts_before(const VideoRecorder* r, u64 k, u64 f) {
  return video_audio_packet_starts_before(&r->audio_config, r->fps, k, f);
}

// Gives waiting GOPs their audio packets, oldest first, and finishes them. A packet belongs to the
// GOP by whose end it ends, so one that straddles a boundary goes to the next GOP.
static void assign_audio(VideoRecorder* r) {
  while (r->waiting_count) {
    VideoRecordGop* g = r->waiting[0];
    // packets_collected is the index of the next packet still to come. If that one would end
    // inside this GOP, the GOP's audio is incomplete and it keeps waiting.
    if (!r->audio_ended && packet_ends_by(r, r->packets_collected, g->end_frame)) return;  // more audio first
    // The final GOP has no successor to take a straddling packet, so it also takes packets that
    // merely start before its end. This requires that no GOP is open and no other is waiting.
    const b32 last = r->audio_ended && r->waiting_count == 1 && !r->open;
    u32 n = 0;
    while (n < r->packets.count &&
           (last ? packet_starts_before(r, r->first_unassigned + n, g->end_frame)
                 : packet_ends_by(r, r->first_unassigned + n, g->end_frame)))
      n++;
    u32 bytes = 0;
    for (u32 i = 0; i < n; i++) bytes += r->packets.sizes[i];
    // Set even when n is 0, so a GOP without packets still knows its position in the audio stream.
    g->first_packet = r->first_unassigned;
    if (n) {
      g->audio = (u8*)rec_alloc(r, bytes);
      g->audio_samples = (Mp4Sample*)rec_alloc(r, sizeof(Mp4Sample) * n);
      if (!g->audio || !g->audio_samples) {
        record_stop(r, "the audio encoder failed");
        return;
      }
      memcpy(g->audio, r->packets.bytes, bytes);
      for (u32 i = 0; i < n; i++) g->audio_samples[i] = {r->packets.sizes[i], r->audio_config.samples_per_packet, 1};
      g->audio_bytes = bytes;
      g->audio_count = n;
      // The list's front must stay in step with first_unassigned: entry 0 is packet
      // first_unassigned, and both move by n.
      video_packet_list_drop_front(&r->packets, n);
      r->first_unassigned += n;
    }
    // Removed from the queue before gop_finish, so that the GOP is owned by either waiting or
    // live, not both.
    memmove(r->waiting, r->waiting + 1, sizeof(VideoRecordGop*) * (r->waiting_count - 1));
    r->waiting_count--;
    gop_finish(r, g);
  }
}

static void collect_audio(VideoRecorder* r) {
  u32 n = video_audio_encoder_collect(r->audio, &r->packets);
  r->packets_collected += n;
}

// Pushes what the tap captured and pads with silence so that the audio timeline keeps up with the
// video. before is the position to reach ahead of the new samples, after the one to reach behind
// them; frames_fed is the position so far.
static void feed_audio(VideoRecorder* r, f32 dt) {
  if (!r->audio) return;
  u32 n = 0;
  const f32* samples = r->tap ? audio_capture_take(r->mix, r->tap, &n) : nullptr;
  const u64 rate = r->audio_config.sample_rate;
  u64 before = 0, after = 0;
  if (r->offline) {
    if (dt > 0) {
      // The span of the picture about to be captured. At 48000 Hz and 60 fps, k = 10 covers
      // samples 8000 to 8800. Computing both ends from k keeps rounding from adding up when the
      // rate is not a multiple of fps.
      const u64 k = r->captured ? r->last_index + 1 : 0;
      before = k * rate / r->fps;
      after = (k + 1) * rate / r->fps;
    } else {
      // No game time passed, so no silence is added.
      before = r->frames_fed;
    }
  } else {
    const f64 elapsed = r->captured ? r->clock : 0.0;
    if (n > 0) r->audio_arrived = 1;
    // Once samples have arrived and the device is valid, half a second of lag is tolerated as
    // ordinary delivery jitter. At clock 10 s and 48000 Hz silence fills up to 456000; without
    // slack it would be 480000.
    const f64 slack = r->audio_arrived && os_audio_valid() ? (f64)(rate / 2) : 0.0;
    const f64 b = (f64)rate * elapsed - slack;
    before = b > 0 ? (u64)b : 0;
  }
  if (n > 0) r->audio_arrived = 1;
  if (r->frames_fed < before) {
    video_audio_encoder_push(r->audio, nullptr, (u32)(before - r->frames_fed));
    r->frames_fed = before;
  }
  if (n) {
    video_audio_encoder_push(r->audio, samples, n);
    r->frames_fed += n;
  }
  if (r->frames_fed < after) {
    video_audio_encoder_push(r->audio, nullptr, (u32)(after - r->frames_fed));
    r->frames_fed = after;
  }
  collect_audio(r);
  if (video_audio_encoder_failed(r->audio)) {
    record_stop(r, "the audio encoder failed");
    return;
  }
  assign_audio(r);
}

// ---- access units ---------------------------------------------------------------------------------

static void gop_close(VideoRecorder* r, u64 end) {
  VideoRecordGop* g = r->open;
  if (!g) return;
  r->open = nullptr;
  if (!g->sample_count) {
    gop_free(r, g);
    return;
  }
  g->end_frame = end;
  for (u32 i = 0; i < g->sample_count; i++) {
    // A sample lasts until the next encoded frame, in units of 1/(fps x 1000) s. Frames 10, 11 and
    // 13 give 1000 for the first and 2000 for the second, so a dropped picture lengthens its
    // predecessor instead of shifting what follows.
    u64 next = i + 1 < g->sample_count ? g->sample_frames[i + 1] : end;
    g->samples[i].duration = (u32)((next - g->sample_frames[i]) * 1000);
  }
  if (!r->audio) {
    gop_finish(r, g);
    return;
  }
  if (r->waiting_count == r->waiting_capacity) {
    u32 cap = r->waiting_capacity * 2;
    VideoRecordGop** w = (VideoRecordGop**)r->alloc.realloc(r->alloc.context, r->waiting, sizeof(VideoRecordGop*) * cap, 0);
    if (!w) {
      // The GOP is in no list at this point, so nothing else would free it.
      gop_free(r, g);
      record_stop(r, "the audio encoder failed");
      return;
    }
    r->waiting = w;
    r->waiting_capacity = cap;
  }
  r->waiting[r->waiting_count++] = g;
  assign_audio(r);
}

// A view into the encoder's packet, valid until gpu_video_encoder_packet_end; check_parameter_sets
// copies what must last.
struct NalView {
  const u8* data;
  u32 size;
};

// Annex-B into length-prefixed units appended to the GOP; SPS and PPS are kept aside, delimiters
// dropped. Returns the bytes appended (0: no slice, no start code or no room).
static u32 annexb_convert(VideoRecordGop* g, const u8* d, u32 size, NalView* sps, NalView* pps) {
  u32 starts[512], lens[512], count = 0;
  for (u32 i = 0; i + 3 <= size && count < 512;) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      starts[count++] = i + 3;
      i += 3;
    } else {
      i++;
    }
  }
  if (!count) return 0;
  for (u32 k = 0; k < count; k++) {
    // The next unit's start lies just after its 3-byte start code, so stepping back 3 gives this
    // unit's end.
    u32 end = k + 1 < count ? starts[k + 1] - 3 : size;
    while (end > starts[k] && d[end - 1] == 0) end--;  // trailing zeros (and a 4-byte start code's zero)
    lens[k] = end - starts[k];
  }
  const u32 at = g->video_used;
  u32 out = at;
  for (u32 k = 0; k < count; k++) {
    if (!lens[k]) continue;
    const u8* nal = d + starts[k];
    const u32 type = nal[0] & 0x1F;
    if (type == 7) {
      *sps = {nal, lens[k]};
      continue;
    }
    // Parameter sets go into the init segment, not into the samples, and a repeated set replaces
    // the earlier view.
    if (type == 8) {
      *pps = {nal, lens[k]};
      continue;
    }
    if (type == 9) continue;
    // video_used has not moved yet, so units already copied by this call are not part of the GOP
    // and the next conversion overwrites them.
    if ((u64)out + 4 + lens[k] > g->video_capacity) return 0;
    u8* p = g->video + out;
    // The big-endian length leaves out its own 4 bytes: a 300-byte unit is preceded by 00 00 01
    // 2C.
    p[0] = (u8)(lens[k] >> 24);
    p[1] = (u8)(lens[k] >> 16);
    p[2] = (u8)(lens[k] >> 8);
    p[3] = (u8)lens[k];
    memcpy(p + 4, nal, lens[k]);
    out += 4 + lens[k];
  }
  return out - at;
}

// Runs once, when the first SPS and PPS have been stored, because the track description needs
// them. The writer receives the init segment from here.
static void build_init(VideoRecorder* r) {
  Mp4TrackParams p{};
  p.width = r->width;
  p.height = r->height;
  p.video_timescale = r->fps * 1000;
  p.sps = r->sps;
  p.sps_size = r->sps_size;
  p.pps = r->pps;
  p.pps_size = r->pps_size;
  if (r->audio) {
    const VideoAudioConfig& c = r->audio_config;
    p.has_audio = 1;
    p.audio_codec = c.codec;
    p.sample_rate = c.sample_rate;
    p.channels = c.channels;
    p.bitrate = c.bitrate;
    memcpy(p.asc, c.asc, 4);
    p.asc_length = c.asc_length;
    p.encoder_delay = c.encoder_delay;
  }
  r->init.length = 0;
  mp4_write_init(&r->init, &p);
  if (r->writer)
    video_writer_set_init(r->writer, r->init.bytes, r->init.length, r->audio_config.samples_per_packet,
                          (i16)-(i32)r->audio_config.preroll_packets);
}

// 0 when the unit is skipped or the recording stopped.
static b32 check_parameter_sets(VideoRecorder* r, NalView sps, NalView pps) {
  // Encoders may repeat the sets or send them once. Units without both are fine after the first
  // capture; before it they are skipped, since no init segment could describe them.
  if (!sps.size || !pps.size) {
    if (r->params_captured) return 1;
    return 0;
  }
  if (r->params_captured) {
    // The init segment describes the whole file, so changed sets would make later pictures
    // undecodable. Sizes are compared first, which keeps memcmp inside both buffers.
    if (sps.size != r->sps_size || pps.size != r->pps_size || memcmp(sps.data, r->sps, sps.size) ||
        memcmp(pps.data, r->pps, pps.size)) {
      record_stop(r, "the encoder changed its SPS/PPS mid-stream");
      return 0;
    }
    return 1;
  }
  if (sps.size < 4 || sps.size > VIDEO_MAX_PARAM_SET || pps.size > VIDEO_MAX_PARAM_SET) {
    record_stop(r, "the encoder's parameter sets are malformed");
    return 0;
  }
  memcpy(r->sps, sps.data, sps.size);
  r->sps_size = sps.size;
  memcpy(r->pps, pps.data, pps.size);
  r->pps_size = pps.size;
  r->params_captured = 1;
  build_init(r);
  return 1;
}

// Appends one access unit to the open GOP. Nothing counts until video_used and sample_count move
// at the end, so an early return leaves the GOP as it was.
static void handle_packet(VideoRecorder* r, const GpuVideoPacket* p) {
  if (p->gpu_ms > 0) r->gpu_ms = p->gpu_ms;
  if (p->keyframe) {
    // The keyframe's index is both the end of the old GOP and the start of the new one, which
    // leaves no gap between fragments. Closing can stop the recording, hence the check after it.
    gop_close(r, p->frame_index);
    if (r->stopped) return;
    r->open = gop_open(r, p->frame_index);
    if (!r->open) {
      record_stop(r, "the encoder failed");
      return;
    }
  } else if (!r->open) {
    QN_LOG_WARN("video", "video_record: dropping frame % before the first keyframe", p->frame_index);
    return;
  }
  VideoRecordGop* g = r->open;
  // Conversion swaps a 3-byte start code for a 4-byte length, one byte more per unit. The smallest
  // unit takes 4 bytes in and 5 out, so a quarter of the size covers the worst case: 4000 bytes
  // reserve 5016.
  const u64 need = (u64)g->video_used + p->size + p->size / 4 + 16;
  if (need > g->video_capacity) {
    u64 cap = 2ull * g->video_capacity > need ? 2ull * g->video_capacity : need;
    u8* v = (u8*)r->alloc.realloc(r->alloc.context, g->video, cap, 0);
    if (!v || cap > 0xFFFFFFFFull) {
      record_stop(r, "the encoder failed");
      return;
    }
    g->video = v;
    g->video_capacity = (u32)cap;
  }
  if (g->sample_count == g->sample_capacity) {
    u32 cap = g->sample_capacity * 2;
    Mp4Sample* s = (Mp4Sample*)r->alloc.realloc(r->alloc.context, g->samples, sizeof(Mp4Sample) * cap, 0);
    u64* f = s ? (u64*)r->alloc.realloc(r->alloc.context, g->sample_frames, sizeof(u64) * cap, 0) : nullptr;
    // Each array that did move is stored even if the other failed, since its old block is gone.
    // sample_capacity grows only when both succeeded.
    if (s) g->samples = s;
    if (f) g->sample_frames = f;
    if (!s || !f) {
      record_stop(r, "the encoder failed");
      return;
    }
    g->sample_capacity = cap;
  }
  NalView sps = {}, pps = {};
  const u32 bytes = annexb_convert(g, p->data, p->size, &sps, &pps);
  if (!check_parameter_sets(r, sps, pps)) return;
  if (!bytes) {
    record_stop(r, "the encoder returned an access unit with no slice");
    return;
  }
  g->video_used += bytes;
  // The duration stays 0 until gop_close knows the following frame.
  g->samples[g->sample_count] = {bytes, 0, p->keyframe ? 1u : 0u};
  g->sample_frames[g->sample_count++] = p->frame_index;
  r->frames_encoded++;
  r->last_encoded = p->frame_index;
  r->encoded_any = 1;
}

// Drains the finished packets. packet_end runs for each packet begun, also when handle_packet
// stopped the recording.
static void take_access_units(VideoRecorder* r) {
  GpuVideoPacket p;
  while (!r->stopped && gpu_video_encoder_packet_begin(r->encoder, &p)) {
    handle_packet(r, &p);
    gpu_video_encoder_packet_end(r->encoder);
  }
  if (!r->stopped && gpu_video_encoder_failed(r->encoder)) record_stop(r, "the encoder failed");
  if (!r->stopped && video_writer_failed(r->writer)) record_stop(r, "writing the file failed");
}

// ---- begin ------------------------------------------------------------------------------------------

static void recorder_destroy(VideoRecorder* r) {
  if (r->waiting) rec_free(r, r->waiting);
  if (r->packets.allocator) video_packet_list_free(&r->packets);
  mp4_buffer_free(&r->init);
  // The recorder itself was allocated from this heap, so r must not be touched after this.
  tlsf_destroy(r->heap);
}

VideoRecorder* video_record_begin(const VideoRecordDesc* desc, AudioMixOutput* mix, u32 force_offline) {
  if (!is_main_thread()) {
    QN_LOG_ERROR("video", "video_record_begin: main lane only");
    return nullptr;
  }
  if (!desc) {
    QN_LOG_ERROR("video", "video_record_begin: desc is required");
    return nullptr;
  }
  // Written as a negated comparison so that a NaN counts as no ring.
  if (!desc->path && !(desc->ring_seconds > 0)) {
    QN_LOG_ERROR("video", "video_record_begin: nothing to record into (no path and no ring_seconds)");
    return nullptr;
  }
  const u32 fps = desc->fps ? desc->fps : 60;
  const u32 offline = force_offline || desc->mode == VIDEO_RECORD_OFFLINE;
  if (desc->audio) mix = audio_mix_output_get(desc->audio);
  // One mixer can follow only one frame rate, so a second offline recording must use the fps
  // already in force.
  if (offline && mix && mix->pace_depth > 0 && mix->pace_fps != fps) {
    QN_LOG_ERROR("video", "video_record_begin: this AudioSystem is already paced at % fps by another offline recording",
                 mix->pace_fps);
    return nullptr;
  }
  VideoAudioEncoder* audio = nullptr;
  if (mix) {
    audio = video_audio_encoder_open(desc->audio_codec, mix->sample_rate, mix->channels, 192000);
    if (!audio) {
      QN_LOG_ERROR("video", "video_record_begin: the audio encoder did not open (reason above)");
      return nullptr;
    }
  }
  if (!gpu_video_backend_installed(GPU_VIDEO_BACKEND_SOFTWARE))
    gpu_video_set_backend(GPU_VIDEO_BACKEND_SOFTWARE, video_encode_sw_backend());
  GpuVideoEncoderDesc ed = {desc->width, desc->height, fps, desc->kbps, offline ? 8u : 4u, offline, 0};
  GpuVideoEncoder encoder = gpu_make_video_encoder(&ed);
  if (!encoder.value) {
    QN_LOG_ERROR("video", "video_record_begin: no H.264 encoder could be opened on this device");
    video_audio_encoder_destroy(audio);
    return nullptr;
  }
  // The recorder uses the size and bit rate the encoder reports, which need not equal what was
  // asked for.
  const GpuVideoEncoderDesc info = gpu_video_encoder_info(encoder);
  TlsfHeap* heap = tlsf_create(QN_GB(4), QN_MB(4));
  Allocator alloc;
  tlsf_allocator(&alloc, heap);
  VideoRecorder* r = (VideoRecorder*)alloc.alloc(alloc.context, sizeof(VideoRecorder), 16, 1);
  r->heap = heap;
  r->alloc = alloc;
  r->desc = *desc;
  // The desc copy is shallow; duplicating the path frees the caller from keeping its string alive.
  if (desc->path) {
    u64 n = strlen(desc->path) + 1;
    r->path = (char*)rec_alloc(r, n);
    memcpy(r->path, desc->path, n);
    r->desc.path = r->path;
  }
  r->offline = offline;
  r->encoder = encoder;
  r->backend_name = gpu_video_backend_name(info.backend);
  r->width = info.width;
  r->height = info.height;
  r->kbps = info.kbps;
  r->fps = fps;
  // As many frames as one second holds, which is what makes GOPs one second long.
  r->gop_length = fps;
  r->audio = audio;
  mp4_buffer_init(&r->init, &r->alloc, 0);
  if (r->path) {
    OsAppendFile* file = os_append_create(r->path);
    r->writer = file ? video_writer_start(&r->alloc, file, r->path) : nullptr;
    if (!r->writer) {
      // Without a writer nobody else closes the file, so it is closed here.
      if (file) os_append_close(file);
      QN_LOG_ERROR("video", "video_record_begin: cannot create %", r->path);
      gpu_destroy_video_encoder(encoder);
      video_audio_encoder_destroy(audio);
      recorder_destroy(r);
      return nullptr;
    }
  }
  if (audio) {
    r->audio_config = *video_audio_encoder_config(audio);
    r->mix = mix;
    video_packet_list_init(&r->packets, &r->alloc, QN_KB(16), 64);
    r->waiting_capacity = 4;
    r->waiting = (VideoRecordGop**)rec_alloc(r, sizeof(VideoRecordGop*) * r->waiting_capacity);
    r->tap = audio_capture_begin(mix);
    r->paced = r->tap && offline ? audio_system_pace_begin(mix, fps) : 0;
  }
  // No tap, pacing refused (both logged) or no save thread: undo everything.
  const b32 audio_failed = audio && (!r->tap || (offline && !r->paced));
  // The saver starts last, and only if the audio is fine, so this undo path has no saver to stop.
  // The heap goes last because the other parts live in it.
  if (audio_failed || (desc->ring_seconds > 0 && !video_saver_start(r))) {
    release_audio_input(r);
    if (r->writer) video_writer_stop(r->writer);
    gpu_destroy_video_encoder(encoder);
    video_audio_encoder_destroy(audio);
    recorder_destroy(r);
    return nullptr;
  }
  const char* codec = audio ? video_audio_codec_name(r->audio_config.codec) : "none";
  const char* mixing = !audio ? "" : offline ? ", mixer paced by game time" : ", as mixed";
  QN_LOG_INFO("video", "video_record: % %x% @ % fps, % kbps, %, file %, ring % s, audio %%", r->backend_name, r->width,
              r->height, fps, r->kbps, offline ? "offline" : "realtime", r->path ? r->path : "none", desc->ring_seconds,
              codec, mixing);
  return r;
}

// ---- per frame -------------------------------------------------------------------------------------

void video_record_frame(VideoRecorder* r, f32 dt) {
  if (!r || r->stopped) return;
  take_access_units(r);
  video_saves_reap(r);
  reap_gops(r);
  if (r->stopped) return;
  feed_audio(r, dt);
  if (r->stopped) return;
  // Offline, a frame without game time adds no picture.
  if (r->offline && !(dt > 0)) return;
  u64 index;
  b32 keyframe;
  if (!r->captured) {
    index = 0;
    keyframe = 1;
  } else if (r->offline) {
    index = r->last_index + 1;
  } else {
    r->clock += dt;
    const f64 due = (f64)r->fps * r->clock;
    // Frames closer than a quarter period past the last index are skipped; up to 1.75 periods the
    // next index is used, and beyond that the index jumps to the rounded time. After index 10, due
    // 10.1 is skipped, 10.3 gives 11 and 11.8 gives 12.
    if (due < (f64)r->last_index + 0.25) return;
    index = due >= (f64)r->last_index + 1.75 ? (u64)(due + 0.5) : r->last_index + 1;
    if (index == r->last_index) return;
  }
  // Comparing groups rather than testing for a multiple survives skipped indices: with a length of
  // 60, going from 59 to 61 still changes the group from 0 to 1 and forces a keyframe.
  if (r->captured) keyframe = index / r->gop_length != r->keyframe_group;
  // Realtime drops the picture rather than stall the game; offline must keep every picture, so it
  // waits and drains packets until a surface is free.
  while (gpu_video_encoder_free_surfaces(r->encoder) == 0) {
    if (!r->offline) {
      r->frames_dropped++;
      return;
    }
    if (!gpu_video_encoder_wait(r->encoder, 5000)) {
      // A slot not yet handed to the backend cannot be waited for; nothing else frees one.
      record_stop(r, "the encoder did not finish a frame in time");
      return;
    }
    take_access_units(r);
    if (r->stopped) return;
  }
  GpuVideoCaptureDesc c = {0, 0, 0, index, keyframe ? 1u : 0u};
  // State moves only on success, so a failed capture leaves the index, and a due keyframe, to be
  // tried again.
  if (gpu_video_encoder_capture(r->encoder, &c)) {
    r->captured = 1;
    r->last_index = index;
    if (keyframe) r->keyframe_group = index / r->gop_length;
  }
}

b32 video_record_stopped(VideoRecorder* r) { return !r || r->stopped; }

// ---- end -------------------------------------------------------------------------------------------

void video_record_end(VideoRecorder* r) {
  if (!r) return;
  if (!is_main_thread()) {
    QN_LOG_ERROR("video", "video_record_end: main lane only");
    return;
  }
  release_audio_input(r);
  while (!r->stopped && gpu_video_encoder_pending(r->encoder)) {
    take_access_units(r);
    if (!gpu_video_encoder_pending(r->encoder)) break;
    if (!gpu_video_encoder_wait(r->encoder, 5000)) {
      QN_LOG_WARN("video", "video_record_end: % frame(s) captured this frame are not encoded",
                  gpu_video_encoder_pending(r->encoder));
      break;
    }
  }
  take_access_units(r);
  if (r->audio) {
    video_audio_encoder_finish(r->audio);
    collect_audio(r);
    // Must precede gop_close: assign_audio would otherwise keep the last GOP waiting for packets
    // that no longer come.
    r->audio_ended = 1;
  }
  gop_close(r, r->encoded_any ? r->last_encoded + 1 : 0);
  // gop_close returns early when no GOP with samples is open, and earlier GOPs may still be
  // waiting.
  assign_audio(r);
  // The writer's own total replaces the running count, which gop_finish keeps only for recordings
  // without a writer.
  if (r->writer) r->bytes_written = video_writer_stop(r->writer);
  r->writer = nullptr;
  video_saves_end(r);
  // GOPs still waiting for audio (a stopped recording) are let go.
  for (u32 i = 0; i < r->waiting_count; i++) gop_free(r, r->waiting[i]);
  r->waiting_count = 0;
  reap_gops(r);
  gpu_destroy_video_encoder(r->encoder);
  if (r->audio) {
    const VideoAudioConfig& c = r->audio_config;
    QN_LOG_INFO("video", "video_record: audio % Hz x %, % % packets written (% s), encoder delay % samples cut by the edit list",
                c.sample_rate, c.channels, video_audio_codec_name(c.codec), r->packets_written,
                fa_f64((f64)r->frames_fed / c.sample_rate, 3),
                c.encoder_delay);
    video_audio_encoder_destroy(r->audio);
  }
  QN_LOG_INFO("video", "video_record: ended % - % frames, % dropped, %, capture % ms on the gpu, encoder %",
              r->path ? r->path : "(ring)", r->frames_encoded, r->frames_dropped, fa_bytes(r->bytes_written), fa_f64(r->gpu_ms, 3),
              r->backend_name);
  recorder_destroy(r);
}

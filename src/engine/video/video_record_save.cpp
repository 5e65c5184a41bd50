// The recording ring and clip saving: the newest whole GOPs kept in memory, and save jobs that
// pick the GOPs covering the asked seconds, wait for the ones still encoding or waiting for audio,
// and hand the clip to the "video-record-save" thread.
#include <string.h>

#include "engine/video/video_record_internal.h"
#include "lib/log.h"
#include "lib/thread_context.h"

// Cuts clips out of the recent GOPs without copying whole GOPs: a job holds references, and the
// save thread writes from the GOPs' own buffers. video_record_save picks the range and adds the
// GOPs already in the ring; later ones arrive through video_ring_offer, and video_saves_reap
// retries jobs that still wait and frees finished ones. A job is at state 1 once its range is
// covered and at 2 once job_submit hands it over. From then on the save thread writes just success
// and done, and the main thread reads success after it has seen done.
struct VideoSaveJob {
  u32 done;  // atomic
  u32 success;
  u32 state;  // 0 collecting, 1 complete, 2 submitted
  char* path;
  u64 first_frame;
  u64 end_frame;
  VideoRecordGop** gops;
  u32 capacity;
  u32 count;
  // What to take from the GOP added last. write_clip applies these to its last fragment and writes
  // the earlier GOPs whole.
  u32 cut_samples, cut_sample_bytes, cut_packets, cut_packet_bytes;
  // The GOP right before the clip, held because preroll and preroll_samples point into its
  // buffers.
  VideoRecordGop* previous;
  // A packet that starts before the clip's end but lies past the last GOP's own audio. Its bytes
  // are copied into trailing, so no reference is needed for it.
  u64 trailing_index;  // ~0: none
  u8 trailing[1276];
  u32 trailing_size;
  u32 trailing_fetched;
  Mp4TrackParams params;
  u64 start_offset;
  u32 preroll_count;
  const u8* preroll;
  u32 preroll_bytes;
  const Mp4Sample* preroll_samples;
  VideoSaveJob* next;
};

// The mutex guards the queue, its counts and quit. While the thread runs it alone uses the arenas:
// init is reset for each clip, fragments for each GOP.
struct VideoSaveThread {
  OsThread* thread;
  OsMutex* mutex;
  OsCondVar* cond;
  VideoSaveJob** queue;
  u32 queue_count;
  u32 queue_capacity;
  u32 consumed;
  u32 quit;
  Arena* fragments;
  Arena* init;
  Allocator fragment_alloc;
  Allocator init_alloc;
};

// Lowers the count and frees nothing, so it needs no allocator. Null is accepted because a job may
// have no previous GOP.
void video_record_gop_release(VideoRecordGop* g) {
  if (g) __atomic_sub_fetch(&g->refs, 1, __ATOMIC_ACQ_REL);
}
static void gop_hold(VideoRecordGop* g) { __atomic_add_fetch(&g->refs, 1, __ATOMIC_ACQ_REL); }

static b32 has_preroll(const VideoRecorder* r) { return r->audio && r->audio_config.preroll_packets > 0; }

// ---- the save thread ----------------------------------------------------------------------------

static b32 write_clip(VideoSaveThread* t, VideoSaveJob* job) {
  arena_reset(t->init);
  Mp4Buffer init;
  mp4_buffer_init(&init, &t->init_alloc, 0);
  mp4_write_init(&init, &job->params);
  OsAppendFile* f = init.failed ? nullptr : os_append_create(job->path);
  if (!f) return 0;
  Mp4File file = {f, 0, 0};
  const u8* parts[1] = {init.bytes};
  u64 sizes[1] = {init.length};
  b32 ok = mp4_file_write(&file, parts, sizes, 1);
  for (u32 i = 0; i < job->count && ok; i++) {
    const VideoRecordGop* g = job->gops[i];
    const b32 first = i == 0, last = i + 1 == job->count;
    // The scratch buffer and the sample table both live in this arena, so the reset has to come
    // before they are made, and nothing from one fragment may be kept for the next.
    arena_reset(t->fragments);
    Mp4Buffer scratch;
    mp4_buffer_init(&scratch, &t->fragment_alloc, 0);
    VideoFragmentAudio fa{};
    fa.samples_per_packet = job->params.has_audio ? (job->params.audio_codec == MP4_AUDIO_OPUS ? 960u : 1024u) : 0;
    fa.roll = (i16) - (i32)(job->params.audio_codec == MP4_AUDIO_OPUS ? 4 : 0);
    fa.start_offset = job->start_offset;
    // In a clip of one GOP that GOP is both first and last, so its fragment takes the pre-roll as
    // well as the cut and the trailing packet.
    if (first) {
      fa.preroll = job->preroll;
      fa.preroll_bytes = job->preroll_bytes;
      fa.preroll_count = job->preroll_count;
      fa.preroll_samples = job->preroll_samples;
    }
    if (last) {
      fa.cut = 1;
      fa.video_samples = job->cut_samples;
      fa.video_bytes = job->cut_sample_bytes;
      fa.audio_packets = job->cut_packets;
      fa.audio_bytes = job->cut_packet_bytes;
      fa.trailing = job->trailing_fetched ? job->trailing : nullptr;
      fa.trailing_size = job->trailing_fetched ? job->trailing_size : 0;
    }
    // The extra entries hold the pre-roll packets and the trailing packet, which video_write_gop
    // puts in one table with the GOP's own.
    Mp4Sample* samples = (Mp4Sample*)arena_push(t->fragments, sizeof(Mp4Sample) * ((u64)g->audio_count + 8), 16, 0);
    ok = video_write_gop(&file, &scratch, i + 1, g, job->first_frame, &fa, samples);
  }
  os_append_close(f);
  return ok;
}

static void save_main(void* arg) {
  VideoSaveThread* t = (VideoSaveThread*)arg;
  for (;;) {
    os_mutex_lock(t->mutex);
    while (t->consumed == t->queue_count && !t->quit) os_cond_wait(t->cond, t->mutex, 0);
    // quit alone does not end the loop. The thread leaves when the queue is empty too, so jobs
    // queued before the end are still written.
    if (t->consumed == t->queue_count) {
      os_mutex_unlock(t->mutex);
      break;
    }
    VideoSaveJob* job = t->queue[t->consumed++];
    os_mutex_unlock(t->mutex);
    job->success = write_clip(t, job);
    // Stored after success and with release order, so a main thread that sees done also sees the
    // result. The job may be freed from here on and must not be touched again.
    __atomic_store_n(&job->done, 1u, __ATOMIC_RELEASE);
  }
}

// Everything save_main reads is set up before the thread is created, since it may run at once.
// r->saver is set last, so a non-null saver means that both the ring and the thread exist. When
// the thread cannot start, r->ring stays allocated until video_saves_end frees it.
b32 video_saver_start(VideoRecorder* r) {
  r->ring_capacity = 16;
  r->ring = (VideoRecordGop**)r->alloc.alloc(r->alloc.context, sizeof(VideoRecordGop*) * r->ring_capacity, 16, 0);
  VideoSaveThread* t = (VideoSaveThread*)r->alloc.alloc(r->alloc.context, sizeof(VideoSaveThread), 16, 1);
  if (!t || !r->ring) return 0;
  t->queue_capacity = 8;
  t->queue = (VideoSaveJob**)r->alloc.alloc(r->alloc.context, sizeof(VideoSaveJob*) * t->queue_capacity, 16, 0);
  t->fragments = ARENA_CREATE(QN_MB(16), QN_KB(64));
  t->init = ARENA_CREATE(QN_MB(1), QN_KB(16));
  arena_allocator(&t->fragment_alloc, t->fragments);
  arena_allocator(&t->init_alloc, t->init);
  t->mutex = os_mutex_create();
  t->cond = os_cond_create();
  t->thread = os_thread_create(save_main, t);
  if (!t->thread) {
    os_cond_destroy(t->cond);
    os_mutex_destroy(t->mutex);
    arena_destroy(t->fragments);
    arena_destroy(t->init);
    r->alloc.free(r->alloc.context, t->queue);
    r->alloc.free(r->alloc.context, t);
    return 0;
  }
  os_thread_set_name(t->thread, "video-record-save");
  r->saver = t;
  return 1;
}

// ---- jobs ---------------------------------------------------------------------------------------

// Adds a GOP to a collecting job, cut at the job's end frame.
static void job_add(VideoRecorder* r, VideoSaveJob* job, VideoRecordGop* g) {
  // A full job completes with the GOPs it has, and the cut of the last one added stays in force.
  if (job->count == job->capacity) {
    job->state = 1;
    return;
  }
  gop_hold(g);
  job->gops[job->count++] = g;
  u32 n = 0, bytes = 0;
  while (n < g->sample_count && g->sample_frames[n] < job->end_frame) bytes += g->samples[n++].size;
  // The cut is worked out anew for each added GOP, so the last one's counts. With end_frame 250
  // and a GOP holding frames 240 to 299, n is 10.
  job->cut_samples = n;
  job->cut_sample_bytes = bytes;
  // The first frame left out, or the GOP's end when nothing is cut. Audio is taken up to this
  // time, so that it covers the last picture's whole duration even when frame numbers have gaps.
  const u64 t = n < g->sample_count ? g->sample_frames[n] : g->end_frame;
  u32 p = 0, pbytes = 0;
  while (p < g->audio_count && (!r->audio || video_audio_packet_starts_before(&r->audio_config, r->fps, g->first_packet + p, t)))
    pbytes += g->audio_samples[p++].size;
  job->cut_packets = p;
  job->cut_packet_bytes = pbytes;
  // Complete when a sample was cut off or the GOP reaches the end frame; otherwise the next GOP is
  // still needed.
  if (n < g->sample_count || g->end_frame >= job->end_frame) job->state = 1;
  // All of this GOP's packets fit and the next one would start in time as well. For a GOP in the
  // middle this mark does no harm: the next job_add replaces it, and the packet is written with
  // its own GOP.
  if (r->audio && p == g->audio_count && video_audio_packet_starts_before(&r->audio_config, r->fps, g->first_packet + p, t))
    job->trailing_index = g->first_packet + p;
  else
    job->trailing_index = ~0ull;
}

// The packet with this index, from the unassigned packets or a ring GOP; 0 when not there yet.
static b32 fetch_packet(VideoRecorder* r, u64 index, u8* out, u32* size) {
  // Packet indices run on without gaps from first_unassigned. Packets vary in size, so the byte
  // position is the sum of the sizes before it: with first_unassigned 500, index 502 starts at
  // sizes[0] + sizes[1].
  if (index >= r->first_unassigned && index < r->first_unassigned + r->packets.count) {
    u32 at = 0;
    const u32 k = (u32)(index - r->first_unassigned);
    for (u32 i = 0; i < k; i++) at += r->packets.sizes[i];
    *size = r->packets.sizes[k];
    memcpy(out, r->packets.bytes + at, *size);
    return 1;
  }
  for (u32 i = 0; i < r->ring_count; i++) {
    const VideoRecordGop* g = r->ring[i];
    if (index < g->first_packet || index >= g->first_packet + g->audio_count) continue;
    u32 at = 0;
    const u32 k = (u32)(index - g->first_packet);
    for (u32 j = 0; j < k; j++) at += g->audio_samples[j].size;
    *size = g->audio_samples[k].size;
    memcpy(out, g->audio + at, *size);
    return 1;
  }
  return 0;
}

// The timescale gives each frame 1000 ticks, which video_write_gop relies on. The parameter sets
// are pointers into the recorder, so it must outlive the save thread's work. edit goes in as the
// encoder delay: the samples between the first written audio and the clip's first frame.
static void track_params(const VideoRecorder* r, Mp4TrackParams* p, u32 edit) {
  *p = Mp4TrackParams{};
  p->width = r->width;
  p->height = r->height;
  p->video_timescale = r->fps * 1000;
  p->sps = r->sps;
  p->sps_size = r->sps_size;
  p->pps = r->pps;
  p->pps_size = r->pps_size;
  if (r->audio) {
    const VideoAudioConfig& c = r->audio_config;
    p->has_audio = 1;
    p->audio_codec = c.codec;
    p->sample_rate = c.sample_rate;
    p->channels = c.channels;
    p->bitrate = c.bitrate;
    memcpy(p->asc, c.asc, 4);
    p->asc_length = c.asc_length;
  }
  p->encoder_delay = edit;
}

// Hands a complete job to the save thread, or leaves it for the next reap. It may be called again
// at any time, as submitted and done jobs return at once. force submits with what is there and
// stops waiting for GOPs or the trailing packet.
static void job_submit(VideoRecorder* r, VideoSaveJob* job, b32 force) {
  if (job->state == 2 || __atomic_load_n(&job->done, __ATOMIC_ACQUIRE)) return;
  if (job->state == 0 && !force) return;
  if (job->trailing_index != ~0ull && !job->trailing_fetched) {
    job->trailing_fetched = fetch_packet(r, job->trailing_index, job->trailing, &job->trailing_size);
    // Wait for a later frame while the packet can still come. Once the audio has ended, the clip
    // goes out without it.
    if (!job->trailing_fetched && !r->audio_ended && !force) return;
  }
  // Done without reaching state 2, so reap frees the job and does not log a second error.
  if (!job->count) {
    QN_LOG_ERROR("video", "video_record_save: nothing was encoded for %", job->path);
    __atomic_store_n(&job->done, 1u, __ATOMIC_RELEASE);
    return;
  }
  const VideoRecordGop* first = job->gops[0];
  u32 edit = r->audio ? r->audio_config.encoder_delay : 0;
  if (r->audio && first->audio_count) {
    const VideoAudioConfig& c = r->audio_config;
    // No more pre-roll than there are packets before the clip: a clip starting at packet 2 gets at
    // most 2.
    u32 t = (u32)(first->first_packet < c.preroll_packets ? first->first_packet : c.preroll_packets);
    const VideoRecordGop* prev = job->previous;
    // The previous GOP is of use only if its audio ends exactly where the clip's begins and holds
    // all t packets; a gap would shift the audio against the video.
    if (t && prev && prev->audio_count >= t && prev->first_packet + prev->audio_count == first->first_packet) {
      u32 skip = 0;
      for (u32 i = 0; i < prev->audio_count - t; i++) skip += prev->audio_samples[i].size;
      job->preroll = prev->audio + skip;
      job->preroll_bytes = prev->audio_bytes - skip;
      job->preroll_samples = prev->audio_samples + (prev->audio_count - t);
      job->preroll_count = t;
    } else if (t) {
      QN_LOG_ERROR("video", "video_record_save: the audio before the clip is gone; its first % ms decode without pre-roll",
                   (u64)t * c.samples_per_packet * 1000 / c.sample_rate);
      t = 0;
    }
    job->start_offset = (u64)c.samples_per_packet * (first->first_packet - t);
    // Example at 60 fps and 48000 Hz with 960 samples per packet, first frame 120, first packet
    // 100, 4 pre-roll packets and a delay of 312: start_offset is 96 * 960 = 92160, and the edit
    // is 96000 + 312 - 92160 = 4152 samples.
    const i64 e = (i64)((u64)c.sample_rate * job->first_frame / r->fps) + c.encoder_delay - (i64)job->start_offset;
    edit = e > 0 ? (u32)e : 0;
  }
  track_params(r, &job->params, edit);
  job->state = 2;
  VideoSaveThread* t = r->saver;
  os_mutex_lock(t->mutex);
  // Entries already taken are dropped only when the thread has taken them all; until then the
  // queue grows.
  if (t->consumed == t->queue_count) t->consumed = t->queue_count = 0;
  if (t->queue_count == t->queue_capacity) {
    u32 cap = t->queue_capacity * 2;
    VideoSaveJob** q = (VideoSaveJob**)r->alloc.realloc(r->alloc.context, t->queue, sizeof(VideoSaveJob*) * cap, 0);
    if (q) {
      t->queue = q;
      t->queue_capacity = cap;
    }
  }
  if (t->queue_count < t->queue_capacity) {
    t->queue[t->queue_count++] = job;
    os_cond_wake_all(t->cond);
  } else {
    // No room and no memory to grow: state is 2 and success still 0, so reap logs the failure and
    // frees the job.
    __atomic_store_n(&job->done, 1u, __ATOMIC_RELEASE);
  }
  os_mutex_unlock(t->mutex);
}

// Takes GOPs in frame order. Jobs hold references of their own, so the ring may drop a GOP while a
// clip still needs it.
void video_ring_offer(VideoRecorder* r, VideoRecordGop* g) {
  for (VideoSaveJob* job = r->jobs; job; job = job->next) {
    if (job->state != 0) continue;
    if (job->first_frame < g->end_frame) {
      if (g->first_frame < job->end_frame) {
        job_add(r, job, g);
        if (job->state == 1) job_submit(r, job, 0);
      } else {
        // The GOP lies wholly past the clip, so nothing more will come for it. The next reap
        // submits the job.
        job->state = 1;
      }
    } else if (has_preroll(r)) {
      // The GOP ends before the clip starts. Each one replaces the last, which leaves the GOP
      // directly before the clip as the pre-roll source.
      video_record_gop_release(job->previous);
      gop_hold(g);
      job->previous = g;
    }
  }
  if (!r->saver) return;
  if (r->ring_count == r->ring_capacity) {
    u32 cap = r->ring_capacity * 2;
    VideoRecordGop** ring = (VideoRecordGop**)r->alloc.realloc(r->alloc.context, r->ring, sizeof(VideoRecordGop*) * cap, 0);
    if (!ring) {
      video_record_gop_release(g);
      return;
    }
    r->ring = ring;
    r->ring_capacity = cap;
  }
  r->ring[r->ring_count++] = g;  // the reference gop_finish counted for the ring
  // With pre-roll, one GOP more is kept in front of those a clip may start from.
  const u32 keep = has_preroll(r) ? 1 : 0;
  const u64 n = (u64)((f64)r->fps * r->desc.ring_seconds + 0.5);
  // Drops the oldest GOP only if the rest still cover the ring's length. With n 300, keep 1, GOPs
  // starting at 480, 600, 720 and 840 and 1020 frames encoded, ring[2] reaches back exactly 300:
  // 480 goes, 600 stays for pre-roll and 720 can start a clip.
  while (r->ring_count >= keep + 2 && r->last_encoded + 1 - r->ring[keep + 1]->first_frame >= n) {
    video_record_gop_release(r->ring[0]);
    memmove(r->ring, r->ring + 1, sizeof(VideoRecordGop*) * (r->ring_count - 1));
    r->ring_count--;
  }
}

static void job_free(VideoRecorder* r, VideoSaveJob* job) {
  for (u32 i = 0; i < job->count; i++) video_record_gop_release(job->gops[i]);
  video_record_gop_release(job->previous);
  r->alloc.free(r->alloc.context, job->gops);
  r->alloc.free(r->alloc.context, job->path);
  r->alloc.free(r->alloc.context, job);
}

// Submits first, so a job that fails there is freed in the same pass. The link pointer lets jobs
// be unlinked in the middle of the list.
static void reap(VideoRecorder* r, b32 force) {
  for (VideoSaveJob* job = r->jobs; job; job = job->next) job_submit(r, job, force);
  VideoSaveJob** link = &r->jobs;
  while (*link) {
    VideoSaveJob* job = *link;
    if (!__atomic_load_n(&job->done, __ATOMIC_ACQUIRE)) {
      link = &job->next;
      continue;
    }
    if (job->state == 2) {
      if (job->success)
        QN_LOG_INFO("video", "video_record_save: wrote % (% GOPs)", job->path, job->count);
      else
        QN_LOG_ERROR("video", "video_record_save: writing % failed", job->path);
    }
    *link = job->next;
    job_free(r, job);
  }
}

void video_saves_reap(VideoRecorder* r) { reap(r, 0); }

void video_saves_end(VideoRecorder* r) {
  if (r->saver) {
    // Forced while the thread still runs: afterwards each job is either queued or done, so the
    // reap below needs no saver.
    for (VideoSaveJob* job = r->jobs; job; job = job->next) job_submit(r, job, 1);
    VideoSaveThread* t = r->saver;
    os_mutex_lock(t->mutex);
    t->quit = 1;
    os_cond_wake_all(t->cond);
    os_mutex_unlock(t->mutex);
    os_thread_join(t->thread, 0);
    arena_destroy(t->fragments);
    arena_destroy(t->init);
    os_cond_destroy(t->cond);
    os_mutex_destroy(t->mutex);
    r->alloc.free(r->alloc.context, t->queue);
    r->alloc.free(r->alloc.context, t);
    r->saver = nullptr;
  }
  // The join has let the thread finish its queue, so this pass frees all the jobs before the ring
  // lets go of its GOPs.
  reap(r, 1);
  for (u32 i = 0; i < r->ring_count; i++) video_record_gop_release(r->ring[i]);
  r->ring_count = 0;
  if (r->ring) r->alloc.free(r->alloc.context, r->ring);
  r->ring = nullptr;
}

// ---- saving ------------------------------------------------------------------------------------

b32 video_record_save(VideoRecorder* r, const char* path, f32 seconds) {
  if (!is_main_thread()) {
    QN_LOG_ERROR("video", "video_record_save: main lane only");
    return 0;
  }
  // Written as a negation so that a NaN is refused too.
  if (!r || !path || !*path || !(seconds > 0)) {
    QN_LOG_ERROR("video", "video_record_save: needs a recorder, a path and seconds > 0");
    return 0;
  }
  if (!r->saver) {
    QN_LOG_ERROR("video", "video_record_save: this recording keeps no ring (ring_seconds was 0)");
    return 0;
  }
  // A clip never writes over the live file or a clip still being written.
  b32 busy = r->path && strcmp(r->path, path) == 0;
  // A finished job still counts here until a reap has freed it.
  for (VideoSaveJob* job = r->jobs; job && !busy; job = job->next) busy = strcmp(job->path, path) == 0;
  if (busy) {
    QN_LOG_ERROR("video", "video_record_save: % is being written by this recording; choose another path", path);
    return 0;
  }
  VideoRecordGop* open = r->open && r->open->sample_count ? r->open : nullptr;
  if (!r->params_captured || (!r->ring_count && !r->waiting_count && !open)) {
    QN_LOG_ERROR("video", "video_record_save: nothing has been encoded yet");
    return 0;
  }
  const u64 n = (u64)((f64)r->fps * seconds + 0.5);
  const u64 e = r->last_encoded + 1;
  // GOPs are taken from newest to oldest until one starts at least n frames back. For 5 seconds at
  // 60 fps, n is 300; with e 1000 and GOPs of 120 frames, the one at 720 gives 280 and the one at
  // 600 gives 400, so the clip starts at 600 and is longer than asked.
  auto reaches = [&](const VideoRecordGop* g) { return e - g->first_frame >= n; };
  u32 chosen_open = 0, chosen_waiting = 0, chosen_ring = 0;
  if (open) chosen_open = 1;
  if (!open || !reaches(open)) {
    b32 reached = 0;
    for (u32 i = r->waiting_count; i-- > 0 && !reached;) {
      chosen_waiting++;
      reached = reaches(r->waiting[i]);
    }
    if (!reached) {
      // The oldest ring GOP is left as pre-roll for the one after it, unless it starts the
      // recording and so has no audio before it.
      const u32 floor = has_preroll(r) && r->ring_count && r->ring[0]->first_frame != 0 ? 1 : 0;
      for (u32 i = r->ring_count; i-- > floor && !reached;) {
        chosen_ring++;
        reached = reaches(r->ring[i]);
      }
    }
  }
  const u32 total = chosen_open + chosen_waiting + chosen_ring;
  if (!total) {
    QN_LOG_ERROR("video", "video_record_save: nothing has been encoded with its audio yet");
    return 0;
  }
  VideoSaveJob* job = (VideoSaveJob*)r->alloc.alloc(r->alloc.context, sizeof(VideoSaveJob), 16, 1);
  job->capacity = total;
  job->gops = (VideoRecordGop**)r->alloc.alloc(r->alloc.context, sizeof(VideoRecordGop*) * total, 16, 0);
  const u64 len = strlen(path) + 1;
  job->path = (char*)r->alloc.alloc(r->alloc.context, len, 16, 0);
  memcpy(job->path, path, len);
  job->end_frame = e;
  job->trailing_index = ~0ull;
  const u32 first_ring = r->ring_count - chosen_ring;
  job->first_frame = chosen_ring              ? r->ring[first_ring]->first_frame
                     : chosen_waiting         ? r->waiting[r->waiting_count - chosen_waiting]->first_frame
                                              : open->first_frame;
  if (has_preroll(r) && r->ring_count) {
    // When the clip starts in a waiting or open GOP, the newest ring GOP is only a first choice;
    // video_ring_offer replaces it as the GOPs in between arrive.
    VideoRecordGop* prev = chosen_ring ? (first_ring ? r->ring[first_ring - 1] : nullptr) : r->ring[r->ring_count - 1];
    if (prev) {
      gop_hold(prev);
      job->previous = prev;
    }
  }
  job->next = r->jobs;
  r->jobs = job;
  // Only ring GOPs are added now. Waiting and open ones count in the capacity and join through
  // video_ring_offer once finished.
  for (u32 i = first_ring; i < r->ring_count && job->state == 0; i++) job_add(r, job, r->ring[i]);
  job_submit(r, job, 0);
  return 1;
}

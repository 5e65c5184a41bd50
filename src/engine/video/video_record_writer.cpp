// The live file's writer thread: the init segment once, then one fragment per finished GOP. A
// failed write is sticky; the file ends at its last whole fragment.
#include <string.h>

#include "engine/video/video_record_internal.h"
#include "lib/log.h"

// Lays out a GOP's video and audio as one MP4 fragment, for clips as well as for the live file,
// and runs the thread that does this for the live file. The main thread calls
// video_writer_set_init, then video_writer_push for each GOP, and finally video_writer_stop. The
// mutex guards the queue and the init data, while failed and bytes_written are atomics. Each
// pushed GOP carries one reference, which is dropped even when nothing is written.
b32 video_write_gop(Mp4File* file, Mp4Buffer* scratch, u32 sequence, const VideoRecordGop* gop, u64 first_frame,
                    const VideoFragmentAudio* fa, Mp4Sample* samples) {
  Mp4Run v{};
  // A frame lasts 1000 ticks. In a clip that starts at frame 600, the GOP at 720 begins at 120000,
  // which is 2 seconds at 60 fps.
  v.base_decode_time = (gop->first_frame - first_frame) * 1000;
  v.samples = gop->samples;
  v.count = fa->cut ? fa->video_samples : gop->sample_count;
  v.parts[0] = gop->video;
  v.part_sizes[0] = fa->cut ? fa->video_bytes : gop->video_used;
  Mp4Run a{};
  const u32 packets = fa->cut ? fa->audio_packets : gop->audio_count;
  // Pre-roll moves the fragment's start back. With 960 samples per packet, first packet 100, 4
  // pre-roll packets and a start offset of 92160 the result is 0; a later GOP at packet 200
  // without pre-roll gets 99840.
  a.base_decode_time = (gop->first_packet - fa->preroll_count) * fa->samples_per_packet - fa->start_offset;
  a.roll_distance = fa->roll;
  a.parts[0] = fa->preroll;
  a.part_sizes[0] = fa->preroll_bytes;
  a.parts[1] = gop->audio;
  a.part_sizes[1] = fa->cut ? fa->audio_bytes : gop->audio_bytes;
  a.parts[2] = fa->trailing;
  a.part_sizes[2] = fa->trailing_size;
  // The table must follow the order of the parts: pre-roll, own packets, trailing packet. Without
  // extras the GOP's own table serves, so samples may be null, as it is for the live file.
  if (fa->preroll_count || fa->trailing_size) {
    u32 n = 0;
    for (u32 i = 0; i < fa->preroll_count; i++) samples[n++] = fa->preroll_samples[i];
    for (u32 i = 0; i < packets; i++) samples[n++] = gop->audio_samples[i];
    if (fa->trailing_size) samples[n++] = {fa->trailing_size, fa->samples_per_packet, 1};
    a.samples = samples;
    a.count = n;
  } else {
    a.samples = gop->audio_samples;
    a.count = packets;
  }
  return mp4_file_write_fragment(file, scratch, sequence, &v, &a);
}

static void writer_main(void* arg) {
  VideoWriter* w = (VideoWriter*)arg;
  for (;;) {
    os_mutex_lock(w->mutex);
    while (w->consumed == w->queue_count && !w->quit) os_cond_wait(w->cond, w->mutex, 0);
    // Leaves only with an empty queue, so GOPs pushed before quit are still handled.
    if (w->consumed == w->queue_count) {
      os_mutex_unlock(w->mutex);
      break;
    }
    VideoRecordGop* gop = w->queue[w->consumed++];
    const u8* init = w->init;
    u32 init_size = w->init_size;
    os_mutex_unlock(w->mutex);
    // After a failure GOPs are still taken from the queue, so that their references are given
    // back.
    if (!__atomic_load_n(&w->failed, __ATOMIC_ACQUIRE)) {
      b32 ok = 1;
      if (!w->init_written) {
        const u8* parts[1] = {init};
        u64 sizes[1] = {init_size};
        ok = init && mp4_file_write(&w->file, parts, sizes, 1);
        w->init_written = ok;
      }
      if (ok) {
        VideoFragmentAudio fa{};
        fa.samples_per_packet = w->samples_per_packet;
        fa.roll = w->roll;
        ok = video_write_gop(&w->file, &w->scratch, ++w->sequence, gop, 0, &fa, nullptr);
        // The scratch buffer's memory came from this arena, so it must be set up again after the
        // reset.
        arena_reset(w->arena);
        mp4_buffer_init(&w->scratch, &w->arena_alloc, 0);
      }
      if (!ok) __atomic_store_n(&w->failed, 1u, __ATOMIC_RELEASE);
      __atomic_store_n(&w->bytes_written, w->file.whole_end, __ATOMIC_RELEASE);
    }
    // Comes after the last use of the GOP, which may be freed once its count is zero.
    __atomic_sub_fetch(&gop->refs, 1, __ATOMIC_ACQ_REL);
  }
}

// Keeps the path pointer, which must stay valid until video_writer_stop has logged with it. On
// null the file is still open and remains the caller's.
VideoWriter* video_writer_start(Allocator* a, OsAppendFile* file, const char* path) {
  VideoWriter* w = (VideoWriter*)a->alloc(a->context, sizeof(VideoWriter), 16, 1);
  if (!w) return nullptr;
  w->allocator = a;
  w->file.file = file;
  w->path = path;
  w->queue_capacity = 64;
  w->queue = (VideoRecordGop**)a->alloc(a->context, sizeof(VideoRecordGop*) * w->queue_capacity, 16, 0);
  w->arena = ARENA_CREATE(QN_MB(16), QN_KB(64));
  arena_set_name(w->arena, "video record writer");
  arena_allocator(&w->arena_alloc, w->arena);
  mp4_buffer_init(&w->scratch, &w->arena_alloc, 0);
  w->mutex = os_mutex_create();
  w->cond = os_cond_create();
  w->thread = os_thread_create(writer_main, w);
  if (!w->thread) {
    os_cond_destroy(w->cond);
    os_mutex_destroy(w->mutex);
    arena_destroy(w->arena);
    a->free(a->context, w->queue);
    a->free(a->context, w);
    return nullptr;
  }
  os_thread_set_name(w->thread, "video-record-writer");
  return w;
}

// The bytes are not copied and must live until the writer has written them. A GOP taken while init
// is null makes the writer fail for good.
void video_writer_set_init(VideoWriter* w, const u8* init, u32 size, u32 samples_per_packet, i16 roll) {
  os_mutex_lock(w->mutex);
  w->init = init;
  w->init_size = size;
  w->samples_per_packet = samples_per_packet;
  w->roll = roll;
  os_mutex_unlock(w->mutex);
}

void video_writer_push(VideoWriter* w, VideoRecordGop* gop) {
  Allocator* a = w->allocator;
  os_mutex_lock(w->mutex);
  if (w->consumed == w->queue_count) w->consumed = w->queue_count = 0;  // compacted when all taken
  if (w->queue_count == w->queue_capacity) {
    u32 cap = w->queue_capacity * 2;
    VideoRecordGop** q = (VideoRecordGop**)a->realloc(a->context, w->queue, sizeof(VideoRecordGop*) * cap, 0);
    // Marking the writer failed keeps later GOPs from being written after the lost one, so the
    // file ends early but has no gap.
    if (!q) {
      os_mutex_unlock(w->mutex);
      __atomic_store_n(&w->failed, 1u, __ATOMIC_RELEASE);
      __atomic_sub_fetch(&gop->refs, 1, __ATOMIC_ACQ_REL);
      return;
    }
    w->queue = q;
    w->queue_capacity = cap;
  }
  w->queue[w->queue_count++] = gop;
  os_cond_wake_all(w->cond);
  os_mutex_unlock(w->mutex);
}

// A null writer counts as not failed.
b32 video_writer_failed(VideoWriter* w) { return w && __atomic_load_n(&w->failed, __ATOMIC_ACQUIRE); }

u64 video_writer_stop(VideoWriter* w) {
  os_mutex_lock(w->mutex);
  w->quit = 1;
  os_cond_wake_all(w->cond);
  os_mutex_unlock(w->mutex);
  // The thread writes to the file and uses the arena, the mutex and the queue, so all of them are
  // released after the join. w is gone on return.
  os_thread_join(w->thread, 0);
  os_append_close(w->file.file);
  const u64 bytes = __atomic_load_n(&w->bytes_written, __ATOMIC_ACQUIRE);
  if (video_writer_failed(w))
    QN_LOG_ERROR("video", "video_record: writing % failed (disk full or removed?); the file ends at the last whole fragment",
                 w->path);
  os_cond_destroy(w->cond);
  os_mutex_destroy(w->mutex);
  arena_destroy(w->arena);
  Allocator* a = w->allocator;
  a->free(a->context, w->queue);
  a->free(a->context, w);
  return bytes;
}

// Audio output through SDL2 in queue mode. The mixer writes packets into the FIFO on its thread;
// the audio thread wakes every quarter buffer, measures how much the device still has queued
// and tops the queue up to buffer_frames, one whole staging buffer of mixed audio at a time
// (silence until the mixer has a whole buffer ready).
#include "os/os_audio.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/memory.h"
#include "os/os.h"

// ---- rings --------------------------------------------------------------------------------

b32 audio_ring_full(const AudioRing* ring) { return (ring->head + 1) % ring->num == ring->tail; }
b32 audio_ring_empty(const AudioRing* ring) { return ring->head == ring->tail; }

void audio_ring_init(AudioRing* ring, i32 num_slots) {
  ring->head = 0;
  ring->tail = 0;
  ring->num = num_slots;
}

void audio_ring_push(AudioRing* ring, i32 value) {
  QN_ASSERT(!audio_ring_full(ring));
  ring->slots[ring->head] = value;
  ring->head = (ring->head + 1) % ring->num;
}

i32 audio_ring_pop(AudioRing* ring) {
  QN_ASSERT(!audio_ring_empty(ring));
  i32 value = ring->slots[ring->tail];
  ring->tail = (ring->tail + 1) % ring->num;
  return value;
}

i32 audio_ring_count(const AudioRing* ring) {
  i32 count = ring->head - ring->tail;
  if (count < 0) count += ring->num;
  QN_ASSERT(count < ring->num);
  return count;
}

// ---- the packet FIFO ------------------------------------------------------------------------

void audio_fifo_init(AudioFifo* fifo, i32 packet_size, i32 num_packets, u8* buffer) {
  QN_ASSERT((packet_size > 0) && (num_packets > 0));
  i32 num_slots = num_packets;
  QN_ASSERT((num_slots + 1) <= AUDIO_RING_MAX_SLOTS);
  fifo->packet_size = packet_size;
  fifo->num_packets = num_packets;
  fifo->buffer = buffer;
  fifo->current_packet = -1;
  fifo->cur_offset = 0;
  audio_ring_init(&fifo->read_queue, num_slots + 1);
  audio_ring_init(&fifo->write_queue, num_slots + 1);
  for (i32 i = 0; i < num_packets; i++) audio_ring_push(&fifo->write_queue, i);
  QN_ASSERT(audio_ring_full(&fifo->write_queue));
  QN_ASSERT(audio_ring_count(&fifo->write_queue) == num_packets);
  QN_ASSERT(audio_ring_empty(&fifo->read_queue));
  fifo->initialised = 1;
}

i32 audio_fifo_write(AudioFifo* fifo, const void* bytes, i32 length) {
  QN_ASSERT((length >= 0) && (length <= (fifo->num_packets * fifo->packet_size)));
  const u8* src = (const u8*)bytes;
  i32 copied = 0;
  while (copied < length) {
    if (fifo->current_packet < 0) {
      os_mutex_lock(fifo->lock);
      if (audio_ring_empty(&fifo->write_queue)) {
        os_mutex_unlock(fifo->lock);
        QN_ASSERT((copied >= 0) && (copied < length));
        return copied;
      }
      fifo->current_packet = audio_ring_pop(&fifo->write_queue);
      QN_ASSERT(fifo->cur_offset == 0);
      os_mutex_unlock(fifo->lock);
    }
    i32 room = fifo->packet_size - fifo->cur_offset;
    i32 n = length - copied < room ? length - copied : room;
    memcpy(fifo->buffer + (u64)fifo->current_packet * fifo->packet_size + fifo->cur_offset, src + copied, n);
    fifo->cur_offset += n;
    copied += n;
    QN_ASSERT(fifo->cur_offset <= fifo->packet_size);
    if (fifo->cur_offset == fifo->packet_size) {
      os_mutex_lock(fifo->lock);
      audio_ring_push(&fifo->read_queue, fifo->current_packet);
      os_mutex_unlock(fifo->lock);
      fifo->current_packet = -1;
      fifo->cur_offset = 0;
    }
  }
  QN_ASSERT(length == copied);
  return copied;
}

i32 audio_fifo_read(AudioFifo* fifo, void* destination, i32 length) {
  QN_ASSERT(0 == (length % fifo->packet_size));
  QN_ASSERT(length <= (fifo->packet_size * fifo->num_packets));
  i32 packets = length / fifo->packet_size;
  os_mutex_lock(fifo->lock);
  if (audio_ring_count(&fifo->read_queue) < packets) {
    os_mutex_unlock(fifo->lock);
    return 0;
  }
  u8* dst = (u8*)destination;
  i32 copied = 0;
  for (i32 i = 0; i < packets; i++) {
    i32 p = audio_ring_pop(&fifo->read_queue);
    memcpy(dst + copied, fifo->buffer + (u64)p * fifo->packet_size, fifo->packet_size);
    copied += fifo->packet_size;
    audio_ring_push(&fifo->write_queue, p);
  }
  os_mutex_unlock(fifo->lock);
  QN_ASSERT(length == copied);
  return copied;
}

// ---- the output ----------------------------------------------------------------------------

#define AUDIO_SPAN_COUNT 32u

struct AudioSpan {
  u32 frames;
  u8 audible;
};

struct OsAudioState {
  u32 valid;
  OsAudioDesc desc;
  u32 frame_size;
  Arena* arena;
  OsThread* thread;
  SDL_AudioDeviceID device;
  u32 sdl_started;
  AudioFifo fifo;
  f32* staging;  // buffer_frames frames
  u32 staging_pos;  // samples
  u32 staging_audible;
  f32* device_block;  // what one fill hands to the device
  AudioSpan spans[AUDIO_SPAN_COUNT];
  u32 span_first;
  u32 span_count;
  u32 paused;
  u32 stop;
  u32 wake;  // futex word the waits sleep on
  u64 frames_written;
  u64 frames_played;
  u64 frames_pushed;
  u64 audible_written;
  u64 audible_played;
};

static OsAudioState _audio;
// Kept apart from the output state so that a mute asked for before the output starts holds.
static u32 _audio_muted;

static u64 load64(const u64* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void grow64(u64* p, u64 value) {
  u64 old = load64(p);
  while (value > old && !__atomic_compare_exchange_n(p, &old, value, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
}

static void spans_append(u32 frames, u8 audible) {
  if (!frames) return;
  if (_audio.span_count) {
    AudioSpan* newest = &_audio.spans[(_audio.span_first + _audio.span_count - 1) % AUDIO_SPAN_COUNT];
    if (newest->audible == audible) {
      newest->frames += frames;
      return;
    }
  }
  if (_audio.span_count == AUDIO_SPAN_COUNT) {
    // Full: the oldest merges into the next one.
    AudioSpan* oldest = &_audio.spans[_audio.span_first];
    AudioSpan* next = &_audio.spans[(_audio.span_first + 1) % AUDIO_SPAN_COUNT];
    next->frames += oldest->frames;
    next->audible = 1;
    _audio.span_first = (_audio.span_first + 1) % AUDIO_SPAN_COUNT;
    _audio.span_count--;
  }
  _audio.spans[(_audio.span_first + _audio.span_count) % AUDIO_SPAN_COUNT] = {frames, audible};
  _audio.span_count++;
}

// padding: frames the device still holds; everything older than them has been heard.
static void spans_update(u64 padding) {
  u64 remaining = padding;
  u64 audible_queued = 0;
  u32 kept = 0;
  for (u32 k = 0; k < _audio.span_count && remaining > 0; k++) {
    AudioSpan* s = &_audio.spans[(_audio.span_first + _audio.span_count - 1 - k) % AUDIO_SPAN_COUNT];
    u32 take = remaining < s->frames ? (u32)remaining : s->frames;
    if (s->audible) audible_queued += take;
    s->frames = take;
    remaining -= take;
    kept++;
  }
  _audio.span_first = (_audio.span_first + _audio.span_count - kept) % AUDIO_SPAN_COUNT;
  _audio.span_count = kept;
  u64 written = load64(&_audio.audible_written);
  if (written >= audible_queued) grow64(&_audio.audible_played, written - audible_queued);
}

static u64 device_padding() {
  return SDL_GetQueuedAudioSize(_audio.device) / _audio.frame_size;
}

// Hands n frames to the device: whole staging buffers of mixed audio, or silence.
static void audio_fill(u32 n) {
  const u32 ch = _audio.desc.channels;
  const u32 staging_samples = _audio.desc.buffer_frames * ch;
  u32 remaining = n * ch;
  u32 pos = 0;
  u64 audible_frames = 0;
  QN_ASSERT_MSG(_audio.device_block, "audio device buffer");
  while (remaining > 0) {
    if (_audio.staging_pos == 0) {
      i32 bytes = (i32)(staging_samples * sizeof(f32));
      i32 got = audio_fifo_read(&_audio.fifo, _audio.staging, bytes);
      _audio.staging_audible = got > 0;
      if (!got) memset(_audio.staging, 0, (u64)bytes);
    }
    u32 copy = staging_samples - _audio.staging_pos;
    if (copy > remaining) copy = remaining;
    QN_ASSERT((pos + copy) <= n * ch);
    if (__atomic_load_n(&_audio_muted, __ATOMIC_ACQUIRE))
      memset(_audio.device_block + pos, 0, copy * sizeof(f32));
    else
      memcpy(_audio.device_block + pos, _audio.staging + _audio.staging_pos, copy * sizeof(f32));
    spans_append(copy / ch, (u8)_audio.staging_audible);
    if (_audio.staging_audible) audible_frames += copy / ch;
    pos += copy;
    remaining -= copy;
    _audio.staging_pos += copy;
    if (_audio.staging_pos >= staging_samples) _audio.staging_pos = 0;
  }
  SDL_QueueAudio(_audio.device, _audio.device_block, n * _audio.frame_size);
  __atomic_add_fetch(&_audio.audible_written, audible_frames, __ATOMIC_ACQ_REL);
  spans_update(device_padding());
  __atomic_add_fetch(&_audio.frames_written, (u64)n, __ATOMIC_ACQ_REL);
}

static void audio_thread_wait(u64 us) {
  u32 seen = __atomic_load_n(&_audio.wake, __ATOMIC_ACQUIRE);
  os_futex_wait_timeout(&_audio.wake, seen, us);
}

static void audio_thread_main(void*) {
  const u32 buffer_frames = _audio.desc.buffer_frames;
  const u64 quarter_us = (u64)buffer_frames * 1000000ull / _audio.desc.sample_rate / 4;
  audio_fill(buffer_frames);
  SDL_PauseAudioDevice(_audio.device, 0);
  while (!__atomic_load_n(&_audio.stop, __ATOMIC_ACQUIRE)) {
    if (__atomic_load_n(&_audio.paused, __ATOMIC_ACQUIRE)) {
      SDL_PauseAudioDevice(_audio.device, 1);
      while (__atomic_load_n(&_audio.paused, __ATOMIC_ACQUIRE) && !__atomic_load_n(&_audio.stop, __ATOMIC_ACQUIRE))
        audio_thread_wait(quarter_us);
      SDL_PauseAudioDevice(_audio.device, 0);
      continue;
    }
    audio_thread_wait(quarter_us);
    if (__atomic_load_n(&_audio.paused, __ATOMIC_ACQUIRE)) continue;  // paused while asleep: take nothing
    u64 padding = device_padding();
    if (padding > buffer_frames) padding = buffer_frames;  // SDL may hold a little more than asked
    spans_update(padding);
    u64 written = load64(&_audio.frames_written);
    if (written >= padding) grow64(&_audio.frames_played, written - padding);
    if (buffer_frames > padding) audio_fill(buffer_frames - (u32)padding);
  }
  SDL_PauseAudioDevice(_audio.device, 1);
}

static b32 audio_device_open() {
  SDL_AudioSpec want;
  memset(&want, 0, sizeof want);
  want.freq = (int)_audio.desc.sample_rate;
  want.format = AUDIO_F32SYS;
  want.channels = (Uint8)_audio.desc.channels;
  want.samples = (Uint16)(_audio.desc.packet_frames < 4096 ? _audio.desc.packet_frames * 4 : 4096);
  want.callback = nullptr;  // queue mode
  SDL_AudioSpec have;
  _audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!_audio.device) return 0;  // os_audio_init reports it in its one line
  QN_LOG_INFO("os", "audio: output initialised: % Hz, % channels, % buffer frames (SDL driver %)",
              _audio.desc.sample_rate, _audio.desc.channels, _audio.desc.buffer_frames, SDL_GetCurrentAudioDriver());
  return 1;
}

// ---- the sound library's own messages ------------------------------------------------------

// The ALSA library that SDL drives writes its complaints straight to stderr (a machine without
// a sound card gets a dozen lines while SDL probes). Its error hook takes them instead: they are
// counted, the first is kept, and one line of ours reports them once the device is open or has
// failed to open. Later ones (from the audio thread) are dropped.
typedef void (*SoundLibraryErrorHook)(const char* file, int line, const char* function, int err, const char* fmt, ...);
typedef int (*SoundLibrarySetErrorHook)(SoundLibraryErrorHook hook);

// SDL's hot-plug thread can complain while the main thread reads: one lock guards both.
static pthread_mutex_t g_sound_library_lock = PTHREAD_MUTEX_INITIALIZER;
static u32 g_sound_library_complaints;
static char g_sound_library_first[160];

static void sound_library_complaint(const char*, int, const char*, int, const char* fmt, ...) {
  pthread_mutex_lock(&g_sound_library_lock);
  if (g_sound_library_complaints++ == 0) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(g_sound_library_first, sizeof g_sound_library_first, fmt, args);
    va_end(args);
  }
  pthread_mutex_unlock(&g_sound_library_lock);
}

// SDL's own log lines (the disk driver announces itself as CRITICAL) become lines of ours.
static void sdl_log_line(void*, int, SDL_LogPriority, const char* message) { QN_LOG_INFO("os", "SDL: %", message); }

static void sound_library_hook_install() {
  SDL_LogSetOutputFunction(sdl_log_line, nullptr);
  // Only what the library says from here on belongs to this start's line.
  pthread_mutex_lock(&g_sound_library_lock);
  g_sound_library_complaints = 0;
  pthread_mutex_unlock(&g_sound_library_lock);
  static void* library;  // kept loaded: the hook lives in it
  if (!library) library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  auto set_hook = (SoundLibrarySetErrorHook)dlsym(library, "snd_lib_error_set_handler");
  if (set_hook) set_hook(sound_library_complaint);
}

// What the sound library said since the hook went in, as a clause of our line ("" when it said
// nothing); the count starts again.
static void sound_library_clause(char* out, u32 cap) {
  pthread_mutex_lock(&g_sound_library_lock);
  u32 count = g_sound_library_complaints;
  g_sound_library_complaints = 0;
  out[0] = 0;
  if (count)
    qn_format(out, cap, "; the ALSA sound library reported % problems, the first: %", count, (const char*)g_sound_library_first);
  pthread_mutex_unlock(&g_sound_library_lock);
}

// The drivers SDL tries in turn when SDL_AUDIODRIVER names none.
static void sdl_driver_list(char* out, u32 cap) {
  out[0] = 0;
  u32 len = 0;
  for (int i = 0; i < SDL_GetNumAudioDrivers() && len + 1 < cap; i++)
    len += (u32)qn_format(out + len, cap - len, "%%", len ? ", " : "", SDL_GetAudioDriver(i));
}

// The one line of a failed start: which device was tried, SDL's reason and the sound library's,
// and that the game goes on silently.
static void audio_report_failure(b32 started, const char* sdl_error) {
  char library[224], tried[256];
  sound_library_clause(library, sizeof library);
  if (started) {
    // SDL opens AUDIODEV when it is set, else the driver's default device.
    char device[160];
    const char* named = getenv("AUDIODEV");
    if (named && *named) qn_format(device, sizeof device, "device '%'", named);
    else qn_format(device, sizeof device, "the default device");
    QN_LOG_ERROR("os", "audio: failed to open device (SDL: %): tried % of SDL's % driver%; the game runs on without sound",
                 sdl_error, (const char*)device, SDL_GetCurrentAudioDriver(), (const char*)library);
    return;
  }
  const char* chosen = getenv("SDL_AUDIODRIVER");
  if (chosen && *chosen) qn_format(tried, sizeof tried, "SDL_AUDIODRIVER=%", chosen);
  else sdl_driver_list(tried, sizeof tried);
  QN_LOG_ERROR("os", "audio: failed to start SDL audio (SDL: %): no driver opened (tried %)%; the game runs on without sound",
               sdl_error, (const char*)tried, (const char*)library);
}

static void audio_release() {
  if (_audio.device) SDL_CloseAudioDevice(_audio.device);
  if (_audio.sdl_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (_audio.fifo.lock) os_mutex_destroy(_audio.fifo.lock);
  if (_audio.arena) arena_destroy(_audio.arena);
  memset(&_audio, 0, sizeof _audio);
}

void os_audio_init(const OsAudioDesc* desc) {
  QN_ASSERT(!_audio.valid);
  memset(&_audio, 0, sizeof _audio);
  OsAudioDesc d = desc ? *desc : OsAudioDesc{};
  if (!d.sample_rate) d.sample_rate = 48000;
  if (!d.channels) d.channels = 2;
  if (!d.buffer_frames) d.buffer_frames = 2048;
  if (!d.packet_frames) d.packet_frames = 128;
  if (!d.num_packets) d.num_packets = 64;
  _audio.desc = d;
  _audio.frame_size = d.channels * (u32)sizeof(f32);
  if (d.buffer_frames % d.packet_frames) {
    QN_LOG_ERROR("os", "audio: buffer_frames must be multiple of packet_frames");
    memset(&_audio, 0, sizeof _audio);
    return;
  }
  const u64 packet_bytes = (u64)d.packet_frames * _audio.frame_size;
  const u64 size = ((u64)d.buffer_frames * 2 + (u64)d.packet_frames * d.num_packets) * _audio.frame_size + 4096;
  _audio.arena = ARENA_CREATE(size + QN_KB(64), size + QN_KB(64));
  arena_set_name(_audio.arena, "audio output");
  _audio.fifo.lock = os_mutex_create();
  u8* packets = (u8*)arena_push(_audio.arena, packet_bytes * d.num_packets, 16, 1);
  audio_fifo_init(&_audio.fifo, (i32)packet_bytes, (i32)d.num_packets, packets);
  _audio.staging = (f32*)arena_push(_audio.arena, (u64)d.buffer_frames * _audio.frame_size, 16, 1);
  _audio.device_block = (f32*)arena_push(_audio.arena, (u64)d.buffer_frames * _audio.frame_size, 16, 1);

  // The device is opened here rather than on the thread: an output whose device cannot be
  // opened must not count as valid, or the mixer would never fall back to game time.
  sound_library_hook_install();
  b32 started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  _audio.sdl_started = started;
  b32 opened = started && audio_device_open();
  if (!opened) {
    char sdl_error[256];
    qn_format(sdl_error, sizeof sdl_error, "%", SDL_GetError());
    audio_report_failure(started, sdl_error);
    audio_release();
    return;
  }
  char library[224];
  sound_library_clause(library, sizeof library);
  if (library[0]) QN_LOG_INFO("os", "audio: the device opened%", (const char*)library);
  _audio.valid = 1;
  _audio.thread = os_thread_create(audio_thread_main, nullptr);
  if (!_audio.thread) {
    QN_LOG_ERROR("os", "audio: failed to create audio thread");
    audio_release();
    return;
  }
  os_thread_set_name(_audio.thread, "audio");
}

void os_audio_shutdown() {
  if (!_audio.valid) return;
  __atomic_store_n(&_audio.stop, 1u, __ATOMIC_RELEASE);
  __atomic_add_fetch(&_audio.wake, 1u, __ATOMIC_ACQ_REL);
  os_futex_wake_all(&_audio.wake);
  if (_audio.thread) os_thread_join(_audio.thread, 5000000);
  audio_release();
}

b32 os_audio_valid() { return _audio.valid; }
u32 os_audio_sample_rate() { return _audio.valid ? _audio.desc.sample_rate : 48000u; }

i64 os_audio_writable_frames() {
  if (!_audio.valid) return 0;
  os_mutex_lock(_audio.fifo.lock);
  i64 free_packets = audio_ring_count(&_audio.fifo.write_queue);
  i32 current = _audio.fifo.current_packet;
  i32 offset = _audio.fifo.cur_offset;
  os_mutex_unlock(_audio.fifo.lock);
  i64 bytes = free_packets * _audio.fifo.packet_size;
  if (current >= 0) bytes += _audio.fifo.packet_size - offset;
  return bytes / _audio.frame_size;
}

i64 os_audio_capacity_frames() {
  if (!_audio.valid) return 0;
  return (i64)_audio.fifo.num_packets * _audio.fifo.packet_size / _audio.frame_size;
}

u32 os_audio_push(const f32* samples, u32 frames) {
  if (!_audio.valid) return 0;
  QN_ASSERT(samples && (frames > 0));
  u64 want = (u64)frames * _audio.frame_size;
  u64 cap = (u64)_audio.fifo.num_packets * _audio.fifo.packet_size;
  i32 bytes = audio_fifo_write(&_audio.fifo, samples, (i32)(want < cap ? want : cap));
  u32 taken = (u32)bytes / _audio.frame_size;
  __atomic_add_fetch(&_audio.frames_pushed, (u64)taken, __ATOMIC_ACQ_REL);
  return taken;
}

u64 os_audio_frames_played() { return _audio.valid ? load64(&_audio.frames_played) : 0; }
u64 os_audio_frames_written() { return _audio.valid ? load64(&_audio.frames_written) : 0; }

u64 os_audio_pending_frames() {
  if (!_audio.valid) return 0;
  u64 pushed = load64(&_audio.frames_pushed);
  u64 heard = load64(&_audio.audible_played);
  return pushed > heard ? pushed - heard : 0;
}

void os_audio_pause(b32 paused) {
  if (!_audio.valid) return;
  u32 was = __atomic_exchange_n(&_audio.paused, paused ? 1u : 0u, __ATOMIC_ACQ_REL);
  if (was && !paused) {
    __atomic_add_fetch(&_audio.wake, 1u, __ATOMIC_ACQ_REL);
    os_futex_wake_all(&_audio.wake);
  }
}

void os_audio_set_mute(b32 muted) { __atomic_store_n(&_audio_muted, muted ? 1u : 0u, __ATOMIC_RELEASE); }

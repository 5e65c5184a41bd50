// Audio output: the mixer pushes interleaved f32 frames into a fixed pool of packets; an audio
// thread moves whole staging buffers of them to the sound device and counts what was written,
// played and heard. One output per process.
#pragma once

#include "base/base.h"

struct OsMutex;

// Zero fields take the defaults: 44,100 Hz, 2 channels, 2,048 buffer frames, 128-frame packets,
// 64 packets. buffer_frames must be a multiple of packet_frames.
struct OsAudioDesc {
  u32 sample_rate;
  u32 channels;
  u32 buffer_frames;
  u32 packet_frames;
  u32 num_packets;
};

#define AUDIO_RING_MAX_SLOTS 1024

// Packet indices passed between the writer and the reader; one slot always stays empty.
struct AudioRing {
  i32 head;  // next write index
  i32 tail;  // next read index
  i32 num;   // capacity = packets + 1
  i32 slots[AUDIO_RING_MAX_SLOTS];
};

struct AudioFifo {
  u32 initialised;
  i32 packet_size;  // bytes
  i32 num_packets;
  u8* buffer;
  i32 current_packet;  // being filled by the writer; -1 none
  i32 cur_offset;      // bytes filled in it
  OsMutex* lock;
  AudioRing read_queue;   // filled packets, oldest first
  AudioRing write_queue;  // free packets
};

void audio_ring_init(AudioRing* ring, i32 num_slots);
void audio_ring_push(AudioRing* ring, i32 value);
i32 audio_ring_pop(AudioRing* ring);
i32 audio_ring_count(const AudioRing* ring);
b32 audio_ring_full(const AudioRing* ring);
b32 audio_ring_empty(const AudioRing* ring);

// The lock must exist before the call; buffer holds num_packets × packet_size bytes.
void audio_fifo_init(AudioFifo* fifo, i32 packet_size, i32 num_packets, u8* buffer);
// Bytes taken (fewer than asked when no free packet is left).
i32 audio_fifo_write(AudioFifo* fifo, const void* bytes, i32 length);
// Whole packets only, and only when that many are ready: the length or 0.
i32 audio_fifo_read(AudioFifo* fifo, void* destination, i32 length);

void os_audio_init(const OsAudioDesc* desc);
b32 os_audio_valid();
u32 os_audio_sample_rate();
i64 os_audio_writable_frames();
// Frames the packet FIFO holds when full (0 while the output is not valid).
i64 os_audio_capacity_frames();
u32 os_audio_push(const f32* samples, u32 frames);
u64 os_audio_frames_played();
u64 os_audio_frames_written();
u64 os_audio_pending_frames();
void os_audio_pause(b32 paused);
void os_audio_set_mute(b32 muted);
// Stops the audio thread, closes the device and returns the output to not initialised, so that
// a later os_audio_init starts afresh. The game never calls it.
void os_audio_shutdown();

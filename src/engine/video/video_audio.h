// Recording audio: the codec configuration and the encoder thread that turns the mix into packets.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

enum VideoAudioCodec : u32 {
  VIDEO_AUDIO_AUTO = 0,  // Opus in this build
  VIDEO_AUDIO_AAC = 1,
  VIDEO_AUDIO_OPUS = 2,
};

struct VideoAudioConfig {
  u32 codec;  // 1 AAC, 2 Opus
  u32 sample_rate;
  u32 channels;
  u32 bitrate;
  u32 samples_per_packet;  // 1024 AAC, 960 Opus
  u32 timescale;           // = sample_rate
  u32 encoder_delay;       // samples; filled when the encoder opens
  u32 preroll_packets;     // 0 AAC, 4 Opus
  u8 asc[4];               // AAC AudioSpecificConfig
  u32 asc_length;
};

// The configuration for a request; 0 with the reason logged.
b32 video_audio_config_make(u32 codec, u32 sample_rate, u32 channels, u32 bitrate, VideoAudioConfig* out);
const char* video_audio_codec_name(u32 codec);

// Packet timing against video frames, in 64-bit integers: packet k (s samples each, d samples of
// encoder delay, rate r) ends at (s (k + 1) - d) / r seconds, frame f starts at f / fps.
b32 video_audio_packet_ends_by(const VideoAudioConfig* c, u32 fps, u64 packet, u64 frame);
b32 video_audio_packet_starts_before(const VideoAudioConfig* c, u32 fps, u64 packet, u64 frame);

// Encoded packets in order: contiguous bytes and one size each, grown in the owner's allocator.
struct VideoPacketList {
  Allocator* allocator;
  u8* bytes;
  u32 used;
  u32 capacity;
  u32* sizes;
  u32 count;
  u32 size_capacity;
};

void video_packet_list_init(VideoPacketList* list, Allocator* allocator, u32 bytes, u32 sizes);
void video_packet_list_free(VideoPacketList* list);
b32 video_packet_list_append(VideoPacketList* list, const u8* bytes, u32 size);
// Drops the first count packets.
void video_packet_list_drop_front(VideoPacketList* list, u32 count);

struct VideoAudioEncoder;

VideoAudioEncoder* video_audio_encoder_open(u32 codec, u32 sample_rate, u32 channels, u32 bitrate);
const VideoAudioConfig* video_audio_encoder_config(const VideoAudioEncoder* encoder);
// Appends frames (null: silence) for the encoder thread.
void video_audio_encoder_push(VideoAudioEncoder* encoder, const f32* samples, u32 frames);
// Moves every finished packet to the list; returns how many.
u32 video_audio_encoder_collect(VideoAudioEncoder* encoder, VideoPacketList* out);
// Encodes what is held (and the codec's tail) and ends the thread.
void video_audio_encoder_finish(VideoAudioEncoder* encoder);
b32 video_audio_encoder_failed(const VideoAudioEncoder* encoder);
void video_audio_encoder_destroy(VideoAudioEncoder* encoder);

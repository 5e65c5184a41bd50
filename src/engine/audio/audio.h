// The engine mixer: voices play sources (clips, streamed .qoa files, PCM) into six buses, the
// buses are summed into the master bus, which is limited by a fixed soft clipper, copied to the
// capture taps and pushed to the platform output. Everything runs on the caller's thread.
#pragma once

#include "engine/assets/asset_blobs.h"
#include "codecs/qoa.h"
#include "codecs/wav.h"
#include "lib/handle.h"
#include "lib/memory.h"

struct AssetSystem;
struct OsFileRead;

enum AudioBus : u32 {
  AUDIO_BUS_MASTER = 0,
  AUDIO_BUS_SFX = 1,
  AUDIO_BUS_MUSIC = 2,
  AUDIO_BUS_UI = 3,
  AUDIO_BUS_VOICE = 4,
  AUDIO_BUS_REPLAY = 5,
  AUDIO_BUS_COUNT = 6,
};

enum AudioAttenModel : u32 {
  AUDIO_ATTEN_INVERSE = 0,
  AUDIO_ATTEN_LINEAR = 1,
  AUDIO_ATTEN_EXP = 2,
  AUDIO_ATTEN_NONE = 3,
};

enum AudioVoiceState : u32 {
  AUDIO_VOICE_PLAYING = 0,
  AUDIO_VOICE_PAUSING = 1,
  AUDIO_VOICE_PAUSED = 2,
  AUDIO_VOICE_STOPPING = 3,
};

enum AudioCullMode : u32 {
  AUDIO_CULL_HOLD = 0,
  AUDIO_CULL_STOP = 1,
  AUDIO_CULL_ADVANCE = 2,
};

// The clip formats of AudioClipBlobAsset::file_format.
static const u32 AUDIO_FORMAT_WAV = AUDIO_FILE_WAV;
static const u32 AUDIO_FORMAT_OGG = AUDIO_FILE_OGG;
static const u32 AUDIO_FORMAT_QOA = AUDIO_FILE_QOA;

#define AUDIO_SOURCE_PCM 0u
#define AUDIO_SOURCE_QOA 2u
#define AUDIO_QOA_DECODER_CHANNELS 8u
#define AUDIO_QOA_BUFFER_FRAMES 5128u
#define AUDIO_CAPTURE_TAPS 4u

// Reflection tables of AudioBus, AudioAttenModel and AudioFileFormat.
struct EnumDesc;
extern const EnumDesc kAudioBusEnum;
extern const EnumDesc kAudioAttenModelEnum;
extern const EnumDesc kAudioFileFormatEnum;

typedef u64 AudioVoice;
typedef u64 AudioSource;

struct AudioFade {
  f32 from;
  f32 to;
  f32 delta;
  f64 start_time;
  f64 end_time;
  u32 active;
};

typedef void (*AudioEffectFn)(void* user, f32* buffer, u32 frames, u32 sample_rate);

struct AudioSystemDesc {
  u32 max_voices;        // 128
  u32 max_mixed_voices;  // 32
  u32 max_sources;       // 64
};

struct AudioPlayDesc {
  f32 volume;  // not above 0: 1
  f32 pitch;   // not above 0: 1
  f32 pan;     // -1 left .. 1 right
  u32 loop;
  u32 bus;
  f32 start_seconds;
  f32 fade_in_seconds;
  u32 is_protected;  // never stolen
  u32 cull_mode;
  f32 send;  // kept on the voice; nothing mixes it
  u32 spatial;
  f32 position[3];
  u32 atten;
  f32 min_distance;  // not above 0: 5
  f32 max_distance;  // not above 0: 100
};
static_assert(sizeof(AudioPlayDesc) == 17 * 4, "seventeen 32-bit fields");

struct AudioQoaStream {
  Allocator* allocator;
  char* path;
  u64 file_size;
  u32 first_frame_offset;
  u32 frame_size;
  u32 frame_count;
  u32 channels;
  u32 sample_rate;
  u32 samples_per_channel;
  u8* windows;  // two windows
  u32 window_bytes;
  u32 window_frames;
  u32 window_first[2];
  u32 window_held[2];  // 0: empty or being filled
  u32 current_window;
  OsFileRead* pending;
  u32 pending_first;
  u32 pending_window;
  u64 bytes_read;
  u32 misses;
  u32 failed;
};

struct AudioQoaVoiceDecoder {
  QoaStream qoa;
  AudioQoaStream* stream;  // null: the QOA data are in memory
  u32 missing;
  i16* buffer;
  u32 start;    // source frame at buffer frame 4
  u32 decoded;  // frames decoded into the buffer
  u32 history;  // history frames before start that hold real samples (0 after a seek)
  u32 valid;
  u32 frames_decoded_total;
  u32 channels;
  AudioQoaVoiceDecoder* next_free;
};

struct AudioSourceRecord {
  u32 kind;  // AUDIO_SOURCE_PCM or AUDIO_SOURCE_QOA
  u32 sample_rate;
  u32 channels;
  u32 ref_count;
  u32 ready;
  u32 owns_samples;
  Allocator* sample_allocator;  // null: the system's
  u64 asset;
  const i16* samples;
  u32 frames;
  const u8* qoa_data;
  u32 qoa_size;
  AudioQoaStream* stream;
};

struct AudioVoiceRecord {
  AudioSource source;
  u32 state;
  u32 bus;
  u32 loop;
  u32 is_protected;
  u32 cull_mode;
  u64 position;  // 32.32 source frames
  u64 step;      // 32.32 per output frame
  u64 frames_rendered;
  u64 platform_frames_at_start;
  u32 sequence;
  f32 volume;
  f32 send;
  f32 pitch;
  f32 pan;
  f32 effective_gain;
  f32 smooth_left, smooth_right;
  f32 target_left, target_right;
  u32 smoothing;  // 0 jump, 1 ramp up from silence, 2 ramp from the last block
  f32 pending_start;
  u32 spatial;
  f32 pos[3];
  u32 atten;
  f32 min_distance, max_distance;
  f32 last_atten;
  u32 tail;
  f32 tail_gain;
  f32 last_left, last_right;
  AudioFade volume_fade;
  AudioFade state_fade;
  AudioQoaVoiceDecoder* decoder;
};

struct AudioCaptureTap {
  u32 open;
  f32* buffer;
  u32 frames;
  u32 capacity;
};

struct AudioMixOutput {
  Allocator* allocator;
  u32 sample_rate;
  u32 channels;
  AudioCaptureTap taps[AUDIO_CAPTURE_TAPS];
  u32 pace_fps;
  u32 pace_depth;
  u64 paced_video_frames;
  u64 paced_audio_frames;
  f64 carry;
};

struct AudioSystem {
  Allocator* allocator;
  AssetSystem* assets;
  u32 sample_rate;
  u32 channels;
  u32 max_mixed_voices;
  u32 output_updates;  // updates that topped up the platform output, counted to 2
  u64 output_update_ns;  // when the last of them ran
  u64 frames_mixed;
  u64 frames_pushed;
  u64 frames_played_at_start;
  u64 last_push_ns;
  u64 last_push_frames;
  u64 pending_after_push;
  f64 clock;
  HandleArray<AudioVoiceRecord> voices;
  HandleArray<AudioSourceRecord> sources;
  f32* bus_buffers[AUDIO_BUS_COUNT];
  u32 bus_capacity;  // samples
  f32 bus_volume[AUDIO_BUS_COUNT];
  f32 bus_target[AUDIO_BUS_COUNT];
  AudioFade bus_fades[AUDIO_BUS_COUNT];
  f32* output;
  u32 output_capacity;
  f32 listener_position[3];
  f32 listener_forward[3];
  f32 listener_up[3];
  AudioEffectFn bus_effects[AUDIO_BUS_COUNT];
  void* bus_effect_users[AUDIO_BUS_COUNT];
  u32 mix_order_capacity;
  u32 sequence;
  Arena* decoder_arena;
  AudioQoaVoiceDecoder* decoder_free[AUDIO_QOA_DECODER_CHANNELS];
  AudioMixOutput* mix_output;
};

struct AudioQoaFileDesc {
  const char* path;
  u64 size;  // 0: the file's size
};

// ---- the system ---------------------------------------------------------------------------------

// The engine's registry of named systems lives in the shell; the shell installs the call that
// enters a pointer under a name (null: nothing is registered).
typedef void (*AudioRegisterFn)(const char* name, void* pointer);
void audio_set_register_fn(AudioRegisterFn fn);

AudioSystem* audio_system_init(AudioSystem* out, Allocator* allocator, const AudioSystemDesc* desc);
// Ends a mixer a game start made, as the allocator it was made with goes on: every source ends
// whatever its count (reads in flight first, as they write into its stream), then the decoders,
// the capture output, the mix buffers and the pools; the record is zeroed. The shared output
// device stays open for the next mixer. Main thread, outside a mix.
void audio_system_shutdown(AudioSystem* system);
void audio_system_update(AudioSystem* system, f32 dt);
AudioVoice audio_play(AudioSystem* system, AudioSource source, const AudioPlayDesc* desc);
void audio_voice_stop(AudioSystem* system, AudioVoice voice, f32 fade_seconds);
void audio_voice_set_paused(AudioSystem* system, AudioVoice voice, b32 paused, f32 fade_seconds);
b32 audio_voice_active(AudioSystem* system, AudioVoice voice);
void audio_voice_set_pan(AudioSystem* system, AudioVoice voice, f32 pan);
void audio_voice_set_pitch(AudioSystem* system, AudioVoice voice, f32 pitch);
void audio_voice_set_volume(AudioSystem* system, AudioVoice voice, f32 volume);
void audio_bus_set_volume(AudioSystem* system, u32 bus, f32 volume);
void audio_bus_fade_volume(AudioSystem* system, u32 bus, f32 volume, f32 seconds);
void audio_bus_set_effect(AudioSystem* system, u32 bus, AudioEffectFn fn, void* user);
// The live voice count (what the game's voice budget reads).
u32 audio_live_voices(const AudioSystem* system);
AudioVoiceRecord* audio_voice_get(AudioSystem* system, AudioVoice voice);
AudioSourceRecord* audio_source_get(AudioSystem* system, AudioSource source);

// The output's queue is kept AUDIO_OUTPUT_LEAD_FRAMES ahead at ordinary frame rates; a slow
// frame raises the lead to twice its own length (at most AUDIO_OUTPUT_MAX_LEAD_SECONDS), so that
// the device still has sound when the next frame comes late. A software GPU's frames take one to
// two seconds: the bound covers them.
#define AUDIO_OUTPUT_LEAD_FRAMES 8192u
#define AUDIO_OUTPUT_MAX_LEAD_SECONDS 2u
// The mixer opens the output at this rate with packets of this size, and a queue of packets that
// holds the longest lead (the platform's ring takes at most 1023 packets, 2.7 s of them).
#define AUDIO_OUTPUT_RATE 48000u
#define AUDIO_OUTPUT_PACKET_FRAMES 128u
#define AUDIO_OUTPUT_QUEUE_PACKETS                                                                 \
  ((AUDIO_OUTPUT_LEAD_FRAMES + AUDIO_OUTPUT_MAX_LEAD_SECONDS * AUDIO_OUTPUT_RATE + AUDIO_OUTPUT_PACKET_FRAMES - 1) / \
   AUDIO_OUTPUT_PACKET_FRAMES)
// The output's first update mixes nothing: its dt is the start-up's, not a frame's, and a start's
// first frame is its slowest, so a lead sized before it would run dry within it. The next update
// sizes the lead by that frame; the sound begins a frame later instead of stopping after 0.17 s.
// Frames to mix now for an output whose queue holds `capacity` frames of which `writable` are
// free, after a frame of dt seconds at `rate` frames a second; `first` on the output's first update.
u32 audio_output_mix_frames(i64 writable, i64 capacity, f32 dt, u32 rate, b32 first);
// The frame length the output's lead is sized by: the frame's dt, or the wall time since the last
// output update (`last_ns` 0: none yet) when that is longer. A fixed time step advances the game
// by 1/60 s a frame however long the frame takes; the device plays the wall time.
f32 audio_output_frame_seconds(f32 dt, u64 last_ns, u64 now_ns);
// Mixes a frame's `frames` as blocks of at most AUDIO_OUTPUT_LEAD_FRAMES, landing the streams'
// reads between them; dt is shared out by length.
void audio_mix_frames(AudioSystem* system, f32 dt, u32 frames);

void audio_mix_block(AudioSystem* system, f32 dt, u32 frames);
void audio_mix_block_ftz(AudioSystem* system, f32 dt, u32 frames);
void audio_mix_buffers_reserve(AudioSystem* system, u32 frames);
void audio_voice_bind_source(AudioSystem* system, AudioVoiceRecord* voice);
void audio_voice_seek(AudioSystem* system, AudioVoiceRecord* voice, f32 seconds);
u64 audio_voice_step(const AudioSystem* system, const AudioSourceRecord* source, f32 pitch);
void audio_voice_free(AudioSystem* system, AudioVoice voice);
f32 audio_fade_value(AudioFade* fade, f64 clock);

// ---- sources --------------------------------------------------------------------------------------

AudioSource audio_source_from_clip(AudioSystem* system, AssetSystem* assets, const char* path);
AudioSource audio_source_from_qoa_file(AudioSystem* system, const AudioQoaFileDesc* desc);
AudioSource audio_source_from_pcm(AudioSystem* system, const WavInfo* wav, Allocator* allocator);
u32 audio_source_sample_rate(AudioSystem* system, AudioSource source);
void audio_system_poll_assets(AudioSystem* system, AssetSystem* assets);
void audio_source_release(AudioSystem* system, AudioSource source);
void audio_source_add_ref(AudioSystem* system, AudioSource source);
// The sources' part of audio_system_shutdown.
void audio_sources_shutdown(AudioSystem* system);

// Stream reads and voice decoders (the mixer's side).
void audio_streams_finish_reads(AudioSystem* system);
// Waits up to timeout_us for each stream's read in flight, then finishes the reads.
void audio_streams_land_reads(AudioSystem* system, u64 timeout_us);
const u8* audio_qoa_stream_frame(AudioQoaStream* stream, u32 frame, u32* out_size);
AudioQoaVoiceDecoder* audio_qoa_decoder_take(AudioSystem* system, const AudioSourceRecord* source);
void audio_qoa_decoder_return(AudioSystem* system, AudioQoaVoiceDecoder* decoder);
void audio_qoa_decoder_seek(AudioQoaVoiceDecoder* decoder, u32 qoa_frame);
// Sample at a frame index and channel, scaled to -1..1; the index is wrapped (loop) or clamped.
f32 audio_qoa_sample(AudioQoaVoiceDecoder* decoder, i64 frame, u32 channel, u32 frames, u32 loop);

// ---- capture taps and pacing ---------------------------------------------------------------------

AudioMixOutput* audio_mix_output_get(AudioSystem* system);
u32 audio_capture_begin(AudioMixOutput* mix);
const f32* audio_capture_take(AudioMixOutput* mix, u32 tap, u32* out_frames);
void audio_capture_end(AudioMixOutput* mix, u32 tap);
b32 audio_system_pace_begin(AudioMixOutput* mix, u32 fps);
void audio_system_pace_end(AudioMixOutput* mix);
// Appends a finished block to every open tap.
void audio_capture_append(AudioMixOutput* mix, const f32* samples, u32 frames);
// Frames a paced update mixes for the next video frame (counts the frame).
u32 audio_pace_next_frames(AudioMixOutput* mix);

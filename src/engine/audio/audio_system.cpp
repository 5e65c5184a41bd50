// The mixer: system set-up, the per-frame update, voices and buses, and the block mix.
#include <math.h>
#include <string.h>
#include <xmmintrin.h>

#include "engine/audio/audio.h"
#include "lib/scalar.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "os/os_audio.h"


// Runs the mixer from set-up to the samples handed to the device. An update decides how many
// frames to mix, from the video pace, from elapsed time while capturing without a device, or from
// the space in the output queue. A block computes voice gains, picks the loudest voices, renders
// them into per-bus buffers, folds the buses into the master and clips the result for capture and
// output. Voices that finish are gathered during the block and freed at its end, because removing
// one can move other records.
static_assert(AUDIO_OUTPUT_QUEUE_PACKETS + 1 <= AUDIO_RING_MAX_SLOTS, "the longest lead must fit the output's ring");

static AudioRegisterFn g_audio_register;
static AudioMixOutput* g_registered_mix;  // the output the registry last heard of

void audio_set_register_fn(AudioRegisterFn fn) { g_audio_register = fn; }


// Reading a fade also ends it: once the clock reaches end_time, active is cleared and the exact
// target returned. From 0 to 1 between seconds 2 and 4, a clock of 3 gives 0.5.
f32 audio_fade_value(AudioFade* fade, f64 clock) {
  if (!fade->active) return fade->to;
  if (clock >= fade->end_time) {
    fade->active = 0;
    return fade->to;
  }
  f64 span = fade->end_time - fade->start_time;
  if (span <= 0) return fade->from + fade->delta;
  return fade->from + fade->delta * (f32)((clock - fade->start_time) / span);
}

static void fade_start(AudioFade* fade, f32 from, f32 to, f64 now, f32 seconds) {
  fade->from = from;
  fade->to = to;
  fade->delta = to - from;
  fade->start_time = now;
  // Zero or negative seconds end the fade at now, yet it still starts active, because voice_gains
  // frees a stopping voice on the change from active to finished.
  fade->end_time = now + (seconds > 0 ? seconds : 0);
  fade->active = 1;
}

// ---- the system -----------------------------------------------------------------------------------

AudioSystem* audio_system_init(AudioSystem* out, Allocator* allocator, const AudioSystemDesc* desc) {
  memset(out, 0, sizeof *out);
  out->allocator = allocator;
  // One output per process: a second mixer shares the one already started.
  // The queue is made deep enough for the longest lead a slow frame asks for.
  if (!os_audio_valid()) {
    OsAudioDesc output{};
    output.sample_rate = AUDIO_OUTPUT_RATE;
    output.packet_frames = AUDIO_OUTPUT_PACKET_FRAMES;
    output.num_packets = AUDIO_OUTPUT_QUEUE_PACKETS;
    os_audio_init(&output);
  }
  out->sample_rate = os_audio_sample_rate();
  out->frames_played_at_start = os_audio_frames_played();
  out->channels = 2;

  AudioSystemDesc d = desc ? *desc : AudioSystemDesc{};
  if (!d.max_voices) d.max_voices = 128;
  if (!d.max_mixed_voices) d.max_mixed_voices = 32;
  if (!d.max_sources) d.max_sources = 64;
  out->max_mixed_voices = d.max_mixed_voices;
  handle_array_init(&out->voices, allocator, d.max_voices, d.max_voices);
  handle_array_init(&out->sources, allocator, d.max_sources, d.max_sources);

  for (u32 b = 0; b < AUDIO_BUS_COUNT; b++) {
    out->bus_volume[b] = 1;
    out->bus_target[b] = 1;
  }
  out->sequence = 1;
  out->listener_forward[2] = -1;
  out->listener_up[1] = 1;

  // Comes after sample_rate and channels are set, since the mix output copies both.
  AudioMixOutput* mix = audio_mix_output_get(out);
  if (mix && g_audio_register) g_audio_register("AudioMixOutput", mix);
  g_registered_mix = mix;
  return out;
}

static void system_free(AudioSystem* s, void* p) {
  if (p && s->allocator->free) s->allocator->free(s->allocator->context, p);
}

void audio_system_shutdown(AudioSystem* s) {
  if (!s || !s->allocator) return;
  audio_sources_shutdown(s);
  arena_destroy(s->decoder_arena);
  if (AudioMixOutput* mix = s->mix_output) {
    // A later system may have registered its own output since, so the entry is withdrawn only if
    // it still names this one.
    if (g_registered_mix == mix) {
      if (g_audio_register) g_audio_register("AudioMixOutput", nullptr);
      g_registered_mix = nullptr;
    }
    for (AudioCaptureTap& tap : mix->taps) system_free(s, tap.buffer);
    system_free(s, mix);
  }
  for (f32* bus : s->bus_buffers) system_free(s, bus);
  system_free(s, s->output);
  system_free(s, s->sources.block);
  system_free(s, s->voices.block);
  // The allocator is needed until the last free, so clearing the struct comes last; the cleared
  // allocator also makes a second shutdown return at once.
  memset(s, 0, sizeof *s);
}

u32 audio_live_voices(const AudioSystem* system) { return system->voices.count; }

AudioVoiceRecord* audio_voice_get(AudioSystem* system, AudioVoice voice) {
  return handle_array_get(&system->voices, voice);
}

AudioSourceRecord* audio_source_get(AudioSystem* system, AudioSource source) {
  return handle_array_get(&system->sources, source);
}

void audio_system_update(AudioSystem* system, f32 dt) {
  audio_streams_finish_reads(system);
  AudioMixOutput* mix = system->mix_output;
  if (mix && mix->pace_depth > 0) {
    // A paced update mixes one video frame's worth, and its samples are not pushed to the device;
    // with dt at zero the pace counters stand still.
    if (dt > 0) audio_mix_block_ftz(system, dt, audio_pace_next_frames(mix));
    return;
  }
  b32 tap_open = 0;
  if (mix)
    for (u32 t = 0; t < AUDIO_CAPTURE_TAPS; t++) tap_open |= mix->taps[t].open;
  if (!os_audio_valid() && tap_open) {
    if (dt > 0) {
      // The fraction of a frame is carried over: 44100 Hz for 0.0125 s is 551.25, so 551 frames
      // are mixed now and 0.25 joins the next update.
      f64 exact = (f64)system->sample_rate * dt + mix->carry;
      u32 frames = (u32)exact;
      mix->carry = exact - frames;
      if (frames) audio_mix_frames(system, dt, frames);
    }
    return;
  }
  const b32 first = system->output_updates == 0;
  if (system->output_updates < 2) system->output_updates++;
  const u64 now = os_now_ns();
  const f32 frame_seconds = audio_output_frame_seconds(dt, system->output_update_ns, now);
  system->output_update_ns = now;
  u32 frames = audio_output_mix_frames(os_audio_writable_frames(), os_audio_capacity_frames(), frame_seconds,
                                       system->sample_rate, first);
  if (frames > 0) audio_mix_frames(system, dt, frames);
}

// A streamed track reads its next window when playback enters the last two QOA frames of the
// current one, and the read lands at the next update: a slow frame's block of up to two seconds
// would run past both windows and play the rest of the track's share as silence, missing again
// at every later frame. Blocks no longer than the usual lead (under two QOA frames of a source
// at the output's rate) with the reads landed before each keep a window ahead; at ordinary
// frame rates a frame's block is one block and nothing waits, as before.
void audio_mix_frames(AudioSystem* system, f32 dt, u32 frames) {
  const b32 long_block = frames > AUDIO_OUTPUT_LEAD_FRAMES;
  for (u32 done = 0; done < frames;) {
    u32 n = frames - done < AUDIO_OUTPUT_LEAD_FRAMES ? frames - done : AUDIO_OUTPUT_LEAD_FRAMES;
    if (long_block) audio_streams_land_reads(system, 100000);
    // A piece gets its share of dt by length, so the clock still advances by dt in total: 500 of
    // 2000 frames at 0.1 s get 0.025.
    audio_mix_block_ftz(system, (f32)((f64)dt * n / frames), n);
    done += n;
  }
}

// The longer of dt and wall time wins, so the lead covers a frame that took longer than dt says. A
// last_ns of zero means no earlier update to measure from.
f32 audio_output_frame_seconds(f32 dt, u64 last_ns, u64 now_ns) {
  const f32 wall = last_ns && now_ns > last_ns ? (f32)((f64)(now_ns - last_ns) * 1e-9) : 0.0f;
  return wall > dt ? wall : dt;
}

// Works out how many frames bring the queue up to a lead of twice the frame time, held between
// AUDIO_OUTPUT_LEAD_FRAMES and the longest lead. At 48000 Hz and 0.1 s, limits permitting, the
// lead is 9600; with 5000 already queued it returns 4600, or less if less space is writable.
u32 audio_output_mix_frames(i64 writable, i64 capacity, f32 dt, u32 rate, b32 first) {
  if (writable <= 0 || first) return 0;
  f64 slow = 2.0 * (f64)(dt > 0 ? dt : 0) * rate;
  f64 longest = (f64)AUDIO_OUTPUT_MAX_LEAD_SECONDS * rate;
  i64 lead = (i64)(slow < longest ? slow : longest);
  if (lead < (i64)AUDIO_OUTPUT_LEAD_FRAMES) lead = AUDIO_OUTPUT_LEAD_FRAMES;
  i64 queued = capacity > writable ? capacity - writable : 0;
  i64 frames = lead - queued;
  if (frames > writable) frames = writable;
  return frames > 0 ? (u32)frames : 0;
}

// ---- voices ---------------------------------------------------------------------------------------

u64 audio_voice_step(const AudioSystem* system, const AudioSourceRecord* source, f32 pitch) {
  // Steps are 32.32 fixed point, in source frames per output frame. A 24000 Hz source on a 48000
  // Hz output at pitch 1 steps by 0.5, stored as 2147483648. A rate of zero counts as the output's
  // own.
  u32 rate = source->sample_rate ? source->sample_rate : system->sample_rate;
  return (u64)((f64)rate * (f64)pitch / (f64)system->sample_rate * 4294967296.0);
}

void audio_voice_seek(AudioSystem* system, AudioVoiceRecord* voice, f32 seconds) {
  AudioSourceRecord* src = audio_source_get(system, voice->source);
  if (!src) return;
  f64 rate = src->sample_rate ? src->sample_rate : 44100;
  f64 x = seconds > 0 ? seconds : 0;
  f64 length = src->frames / rate;
  f64 t = (x < length ? x : length) * rate;
  f64 last = src->frames ? (f64)(src->frames - 1) : 0;
  // Stops at the last frame rather than past it, so a start time beyond the end still lands on a
  // real sample.
  if (t > last) t = last;
  u64 whole = (u64)t;
  // Upper 32 bits hold the whole frame, lower 32 the fraction; frame 1.25 stores 1 and 1073741824.
  voice->position = (whole << 32) | (u64)((t - (f64)whole) * 4294967296.0);
  voice->tail = 0;
  voice->tail_gain = 0;
  voice->last_left = 0;
  voice->last_right = 0;
  voice->frames_rendered = whole;
  if (voice->decoder) audio_qoa_decoder_seek(voice->decoder, (u32)(whole / QOA_FRAME_SAMPLES));
  // A voice not yet heard that starts mid-sound ramps up from silence, as jumping straight into
  // the waveform would click.
  if (voice->smoothing == 0 && voice->position != 0) voice->smoothing = 1;
}

// Runs when the source's format is known: from audio_play for a ready source, or from
// audio_system_poll_assets when a clip lands later. A start offset waits in pending_start until
// then and is used once.
void audio_voice_bind_source(AudioSystem* system, AudioVoiceRecord* voice) {
  AudioSourceRecord* src = audio_source_get(system, voice->source);
  if (!src) return;
  voice->step = audio_voice_step(system, src, voice->pitch);
  if (src->kind == AUDIO_SOURCE_QOA && !voice->decoder) {
    voice->decoder = audio_qoa_decoder_take(system, src);
    if (!voice->decoder) QN_LOG_WARN("engine", "audio: QOA voice decode init failed, will play silent");
  }
  if (voice->pending_start > 0) audio_voice_seek(system, voice, voice->pending_start);
  voice->pending_start = 0;
}

void audio_voice_free(AudioSystem* system, AudioVoice handle) {
  AudioVoiceRecord* v = audio_voice_get(system, handle);
  if (!v) return;
  if (v->decoder) audio_qoa_decoder_return(system, v->decoder);
  // Copied out because the record is gone after the remove; the release then drops the reference
  // audio_play took.
  AudioSource source = v->source;
  handle_array_remove(&system->voices, handle);
  audio_source_release(system, source);
}

AudioVoice audio_play(AudioSystem* system, AudioSource source, const AudioPlayDesc* desc) {
  AudioSourceRecord* src = audio_source_get(system, source);
  if (!src) return 0;
  AudioPlayDesc d = desc ? *desc : AudioPlayDesc{};
  // Written as not greater than zero so that NaN is replaced too. A volume of 0 therefore plays at
  // 1.
  if (!(d.volume > 0)) d.volume = 1;
  if (!(d.pitch > 0)) d.pitch = 1;
  if (!(d.min_distance > 0)) d.min_distance = 5;
  if (!(d.max_distance > 0)) d.max_distance = 100;
  d.send = d.send < 0 ? 0 : (d.send > 1 ? 1 : d.send);

  // A full pool gives up its oldest unprotected voice, cut without a fade; sequence numbers grow
  // with each play, so the lowest is the oldest.
  if (system->voices.count >= system->voices.max_capacity) {
    u32 oldest = 0xFFFFFFFFu;
    AudioVoice victim = 0;
    for (u32 i = 0; i < system->voices.count; i++) {
      const AudioVoiceRecord* v = &system->voices.dense[i];
      if (v->is_protected) continue;
      if (!victim || v->sequence < oldest) {
        oldest = v->sequence;
        victim = handle_array_handle_at(&system->voices, i);
      }
    }
    if (!victim) {
      QN_LOG_WARN("engine", "audio: voice pool full, all protected");
      return 0;
    }
    audio_voice_free(system, victim);
    src = audio_source_get(system, source);  // the victim's release may have moved records
    if (!src) return 0;
  }

  AudioVoiceRecord v;
  memset(&v, 0, sizeof v);
  v.source = source;
  v.state = AUDIO_VOICE_PLAYING;
  v.bus = d.bus;
  v.loop = d.loop;
  v.is_protected = d.is_protected;
  v.cull_mode = d.cull_mode;
  v.platform_frames_at_start = os_audio_frames_written();
  v.sequence = system->sequence++;
  v.volume = d.volume;
  v.send = d.send;
  v.pitch = d.pitch;
  v.pan = d.pan;
  v.spatial = d.spatial;
  memcpy(v.pos, d.position, sizeof v.pos);
  v.atten = d.atten;
  v.min_distance = d.min_distance;
  v.max_distance = d.max_distance;
  v.last_atten = 1;
  if (d.fade_in_seconds > 0) {
    fade_start(&v.volume_fade, 0, d.volume, system->clock, d.fade_in_seconds);
    v.volume = 0;
    v.smoothing = 1;
  }
  v.pending_start = d.start_seconds;
  if (src->ready) audio_voice_bind_source(system, &v);
  // The voice's own reference, which audio_voice_free gives back.
  src->ref_count++;
  return handle_array_add(&system->voices, v);
}

void audio_voice_stop(AudioSystem* system, AudioVoice voice, f32 fade_seconds) {
  AudioVoiceRecord* v = audio_voice_get(system, voice);
  if (!v) return;
  // The voice stays in the pool while it fades; the block in which the fade ends frees it.
  v->state = AUDIO_VOICE_STOPPING;
  fade_start(&v->state_fade, 1, 0, system->clock, fade_seconds);
}

void audio_voice_set_paused(AudioSystem* system, AudioVoice voice, b32 paused, f32 fade_seconds) {
  AudioVoiceRecord* v = audio_voice_get(system, voice);
  if (!v) return;
  if (paused) {
    // voice_gains turns PAUSING into PAUSED in the block after the fade ends, and a paused voice
    // keeps its slot and position.
    v->state = AUDIO_VOICE_PAUSING;
    fade_start(&v->state_fade, 1, 0, system->clock, fade_seconds);
  } else {
    v->state = AUDIO_VOICE_PLAYING;
    // Resuming has no fade of its own; the per-block gain ramp in render_voice carries it back up.
    v->state_fade.active = 0;
  }
}

b32 audio_voice_active(AudioSystem* system, AudioVoice voice) {
  AudioVoiceRecord* v = audio_voice_get(system, voice);
  return v && v->state != AUDIO_VOICE_PAUSED;
}

void audio_voice_set_pan(AudioSystem* system, AudioVoice voice, f32 pan) {
  if (AudioVoiceRecord* v = audio_voice_get(system, voice)) v->pan = pan;
}

void audio_voice_set_pitch(AudioSystem* system, AudioVoice voice, f32 pitch) {
  AudioVoiceRecord* v = audio_voice_get(system, voice);
  if (!v || !(pitch > 0)) return;
  v->pitch = pitch;
  AudioSourceRecord* src = audio_source_get(system, v->source);
  // A source that is not ready has no rate yet, so the pitch is stored and audio_voice_bind_source
  // derives the step later.
  if (src && src->ready) v->step = audio_voice_step(system, src, pitch);
}

void audio_voice_set_volume(AudioSystem* system, AudioVoice voice, f32 volume) {
  AudioVoiceRecord* v = audio_voice_get(system, voice);
  if (!v) return;
  v->volume = volume;
  v->volume_fade.active = 0;
}

// ---- buses ----------------------------------------------------------------------------------------

void audio_bus_set_volume(AudioSystem* system, u32 bus, f32 volume) {
  if (bus >= AUDIO_BUS_COUNT) return;
  system->bus_target[bus] = volume;
  system->bus_fades[bus].active = 0;
}

void audio_bus_fade_volume(AudioSystem* system, u32 bus, f32 volume, f32 seconds) {
  if (bus >= AUDIO_BUS_COUNT) return;
  fade_start(&system->bus_fades[bus], system->bus_volume[bus], volume, system->clock, seconds);
  // Set as well, so the bus stays at the final volume once the fade goes inactive.
  system->bus_target[bus] = volume;
}

void audio_bus_set_effect(AudioSystem* system, u32 bus, AudioEffectFn fn, void* user) {
  if (bus >= AUDIO_BUS_COUNT) return;
  system->bus_effects[bus] = fn;
  system->bus_effect_users[bus] = user;
}

// ---- the block mix --------------------------------------------------------------------------------

void audio_mix_buffers_reserve(AudioSystem* system, u32 frames) {
  // Capacities count samples, two per frame. The buffers grow and do not shrink here, and their
  // old contents are not relied on: the mix clears the buses and overwrites the output.
  u32 need = frames * 2;
  if (need > system->bus_capacity) {
    for (u32 b = 0; b < AUDIO_BUS_COUNT; b++)
      system->bus_buffers[b] = (f32*)system->allocator->realloc(system->allocator->context, system->bus_buffers[b],
                                                                (u64)need * sizeof(f32), 0);
    system->bus_capacity = need;
  }
  if (need > system->output_capacity) {
    system->output = (f32*)system->allocator->realloc(system->allocator->context, system->output,
                                                      (u64)need * sizeof(f32), 0);
    system->output_capacity = need;
  }
}

// Catmull-Rom curve through p1 and p2: t of 0 gives p1, t of 1 would give p2, and p0 and p3 shape
// the slopes.
static inline f32 cubic(f32 p0, f32 p1, f32 p2, f32 p3, f32 t) {
  return p1 + t * (0.5f * (p2 - p0) + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

// Brings an index outside the sound back in: with 100 frames, 101 becomes 1 when looping and 99
// otherwise.
static inline i64 neighbour(i64 i, u32 frames, u32 loop) {
  if (i >= 0 && i < (i64)frames) return i;
  if (loop) {
    i64 n = (i64)frames;
    i %= n;
    return i < 0 ? i + n : i;
  }
  if (i < 0) return 0;
  if (i >= (i64)frames) return (i64)frames - 1;
  return i;
}

// One frame of a voice's source at its position: left and right, -1..1.
static void read_frame(AudioVoiceRecord* v, const AudioSourceRecord* src, f32* left, f32* right) {
  const i64 i = (i64)(v->position >> 32);
  const f32 t = (f32)((f64)(u32)v->position * (1.0 / 4294967296.0));
  const u32 ch = src->channels;
  const u32 right_ch = ch > 1 ? 1 : 0;
  const f32 scale = 1.0f / 32768.0f;
  if (src->kind == AUDIO_SOURCE_PCM) {
    const i16* s = src->samples;
    if ((u32)v->position == 0) {
      *left = s[(u64)i * ch] * scale;
      *right = s[(u64)i * ch + right_ch] * scale;
      return;
    }
    i64 idx[4];
    for (int k = 0; k < 4; k++) idx[k] = neighbour(i - 1 + k, src->frames, v->loop);
    *left = cubic(s[idx[0] * ch] * scale, s[idx[1] * ch] * scale, s[idx[2] * ch] * scale, s[idx[3] * ch] * scale, t);
    *right = cubic(s[idx[0] * ch + right_ch] * scale, s[idx[1] * ch + right_ch] * scale,
                   s[idx[2] * ch + right_ch] * scale, s[idx[3] * ch + right_ch] * scale, t);
    return;
  }
  if (!v->decoder) {
    *left = *right = 0;
    return;
  }
  f32 l[4], r[4];
  for (int k = 0; k < 4; k++) {
    l[k] = audio_qoa_sample(v->decoder, i - 1 + k, 0, src->frames, v->loop);
    r[k] = right_ch ? audio_qoa_sample(v->decoder, i - 1 + k, 1, src->frames, v->loop) : l[k];
  }
  *left = cubic(l[0], l[1], l[2], l[3], t);
  *right = cubic(r[0], r[1], r[2], r[3], t);
}

// frames must not be zero or the loop would not end; the callers check it. Repeated subtraction
// handles a step longer than the sound.
static void wrap_position(AudioVoiceRecord* v, u32 frames) {
  const u64 length = (u64)frames << 32;
  while (v->position >= length) v->position -= length;
}

// Handles of voices to free when the block is done. Freeing at once could move records under the
// loops that index them. It has one slot per pool voice, and a voice is added once at most.
struct FinishedList {
  AudioVoice* items;
  u32 count;
  u32 capacity;
};

static void finished_add(FinishedList* list, AudioVoice voice) {
  if (list->count < list->capacity) list->items[list->count++] = voice;
}

static void render_voice(AudioSystem* system, u32 dense, f32* bus, u32 n, FinishedList* finished) {
  AudioVoiceRecord* v = &system->voices.dense[dense];
  AudioSourceRecord* src = audio_source_get(system, v->source);
  if (!src || !src->ready || !src->frames) return;
  // smoothing chooses where the gain ramp begins: 0 jumps to the targets on first hearing, 1
  // starts from silence, 2 carries on from the previous block.
  if (v->smoothing == 0) {
    v->smooth_left = v->target_left;
    v->smooth_right = v->target_right;
  } else if (v->smoothing == 1) {
    v->smooth_left = 0;
    v->smooth_right = 0;
  }
  v->smoothing = 2;
  const f32 inc_left = (v->target_left - v->smooth_left) / (f32)n;
  const f32 inc_right = (v->target_right - v->smooth_right) / (f32)n;
  const f32 start_left = v->smooth_left, start_right = v->smooth_right;
  for (u32 k = 0; k < n; k++) {
    // The last frame takes the target exactly, so rounding leaves no step between blocks.
    f32 gl = k + 1 == n ? v->target_left : start_left + inc_left * (f32)(k + 1);
    f32 gr = k + 1 == n ? v->target_right : start_right + inc_right * (f32)(k + 1);
    f32 sl, sr;
    if (!v->loop && (v->position >> 32) >= src->frames) {
      // Past the end the last sample is held and decays by 0.94 a frame, which avoids a click;
      // after 112 frames its gain is below 0.001 and the voice is done.
      if (!v->tail) {
        v->tail = 1;
        v->tail_gain = 1;
      }
      sl = v->last_left * v->tail_gain;
      sr = v->last_right * v->tail_gain;
      v->tail_gain *= 0.94f;
      if (v->tail_gain < 0.001f && v->state != AUDIO_VOICE_STOPPING) {
        v->state = AUDIO_VOICE_STOPPING;
        finished_add(finished, handle_array_handle_at(&system->voices, dense));
      }
    } else {
      read_frame(v, src, &sl, &sr);
      v->last_left = sl;
      v->last_right = sr;
      v->position += v->step;
      v->frames_rendered++;
      if (v->loop) wrap_position(v, src->frames);
    }
    bus[k * 2] += gl * sl;
    bus[k * 2 + 1] += gr * sr;
  }
  v->smooth_left = v->target_left;
  v->smooth_right = v->target_right;
}

// One voice's gains for this update: effective gain and pan targets; fills the finished list.
static void voice_gains(AudioSystem* system, u32 dense, const f32 right_axis[3], FinishedList* finished) {
  AudioVoiceRecord* v = &system->voices.dense[dense];
  if (v->state == AUDIO_VOICE_PAUSING && !v->state_fade.active) v->state = AUDIO_VOICE_PAUSED;
  f32 state_gain = 1;
  if (v->state == AUDIO_VOICE_PAUSING || v->state == AUDIO_VOICE_STOPPING) {
    if (v->state_fade.active) {
      state_gain = audio_fade_value(&v->state_fade, system->clock);
      // audio_fade_value has just cleared active if the fade ended, so testing after the call
      // catches that one block.
      if (!v->state_fade.active && v->state == AUDIO_VOICE_STOPPING)
        finished_add(finished, handle_array_handle_at(&system->voices, dense));
    } else {
      state_gain = 0;
    }
  }
  if (v->volume_fade.active) v->volume = audio_fade_value(&v->volume_fade, system->clock);

  f32 atten = 1;
  f32 dir[3] = {0, 0, 0};
  f32 d = 0;
  if (v->spatial) {
    for (int k = 0; k < 3; k++) dir[k] = v->pos[k] - system->listener_position[k];
    d = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (v->atten != AUDIO_ATTEN_NONE && v->min_distance < v->max_distance) {
      f32 c = d < v->min_distance ? v->min_distance : (d > v->max_distance ? v->max_distance : d);
      f32 base;
      if (v->atten == AUDIO_ATTEN_LINEAR)
        base = 1 - (c - v->min_distance) / (v->max_distance - v->min_distance);
      else if (v->atten == AUDIO_ATTEN_EXP)
        base = 1 / (c / v->min_distance);  // the exponential model is computed as the inverse one
      else
        base = v->min_distance / c;
      // Scales each model down to zero at max_distance, which the inverse curve alone would not
      // reach. Linear from 5 to 100 at distance 24: base 0.8, reach 0.76, atten 0.608.
      f32 reach = 1 - d / v->max_distance;
      atten = (reach > 0 ? reach : 0) * base;
    }
  }
  v->last_atten = atten;
  u32 bus = v->bus < AUDIO_BUS_COUNT ? v->bus : AUDIO_BUS_MASTER;
  // Ranking includes the bus volume, as it stood after the previous block, so voices on a quiet
  // bus rank lower. The targets below leave it out because it is applied to the whole bus later.
  v->effective_gain = v->volume * system->bus_volume[bus] * state_gain * atten;

  f32 left, right;
  if (!v->spatial) {
    // Equal-power pan: -1 is all left, 1 all right, and 0 gives each side about 0.707.
    f64 theta = (f64)v->pan * (QN_PI_F64 / 4) + QN_PI_F64 / 4;
    left = (f32)cos(theta);
    right = (f32)sin(theta);
  } else if (d > 0.00001f) {
    // k is the cosine between the voice's direction and the listener's right. 1 gives 0.2 left and
    // 1.0 right, -1 the reverse, and 0 gives 0.6 each, so neither side goes silent.
    f32 k = (dir[0] * right_axis[0] + dir[1] * right_axis[1] + dir[2] * right_axis[2]) / d;
    left = 0.2f + 0.4f * (1 - k);
    right = 0.6f + 0.4f * k;
  } else {
    left = right = 1;
  }
  f32 g = v->volume * state_gain * atten;
  v->target_left = g * left;
  v->target_right = g * right;
}

// Puts the voices to mix first in order (larger gain, then older); returns how many to mix.
static u32 audio_select_voices(AudioSystem* system, u32* order, u32* candidates, u32 n) {
  u32 count = 0;
  for (u32 i = 0; i < system->voices.count; i++)
    if (system->voices.dense[i].state != AUDIO_VOICE_PAUSED) order[count++] = i;
  *candidates = count;
  u32 mixed = count < system->max_mixed_voices ? count : system->max_mixed_voices;
  // A partial selection sort: the first mixed places are put in order, and the rest just stay
  // behind them.
  for (u32 place = 0; place < mixed; place++) {
    u32 best = place;
    for (u32 j = place + 1; j < count; j++) {
      const AudioVoiceRecord* a = &system->voices.dense[order[j]];
      const AudioVoiceRecord* b = &system->voices.dense[order[best]];
      if (a->effective_gain > b->effective_gain || (a->effective_gain == b->effective_gain && a->sequence < b->sequence))
        best = j;
    }
    u32 tmp = order[place];
    order[place] = order[best];
    order[best] = tmp;
  }
  for (u32 j = mixed; j < count; j++) {
    AudioVoiceRecord* v = &system->voices.dense[order[j]];
    // A voice left out now ramps in from silence when it is chosen again.
    if (v->smoothing == 2 || v->cull_mode == AUDIO_CULL_ADVANCE) v->smoothing = 1;
    if (v->cull_mode == AUDIO_CULL_STOP) {
      v->state = AUDIO_VOICE_STOPPING;
      // A fade of zero length, so voice_gains lists the voice as finished at the next block.
      fade_start(&v->state_fade, 1, 0, system->clock, 0);
    } else if (v->cull_mode == AUDIO_CULL_ADVANCE) {
      AudioSourceRecord* src = audio_source_get(system, v->source);
      if (src && src->ready && src->frames) {
        // Moves on as if heard: 480 output frames at a step of 0.5 skip 240 source frames, so the
        // voice returns at the right place.
        v->position += (u64)n * v->step;
        if (v->loop) wrap_position(v, src->frames);
        v->frames_rendered += n;
      }
    }
  }
  return mixed;
}

static inline f32 soft_clip(f32 x) {
  // The cubic reaches 0.9862875 at 1.65, so curve and limit meet without a jump.
  if (x <= -1.65f) return -0.9862875f;
  if (x >= 1.65f) return 0.9862875f;
  return 0.87f * x - 0.1f * x * x * x;
}

void audio_mix_block(AudioSystem* system, f32 dt, u32 n) {
  system->clock += dt;
  if (n < 1) return;
  Arena* scratch = tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);
  const u32 slots = system->voices.max_capacity;
  FinishedList finished{arena_push_array<AudioVoice>(scratch, slots), 0, slots};
  u32* order = arena_push_array<u32>(scratch, slots ? slots : 1);
  if (slots > system->mix_order_capacity) system->mix_order_capacity = slots;

  // Forward cross up, normalised. The initial listener, facing -z with y up, gets +x; parallel
  // vectors give zero, and spatial voices then sit in the centre.
  f32 right_axis[3] = {
      system->listener_forward[1] * system->listener_up[2] - system->listener_forward[2] * system->listener_up[1],
      system->listener_forward[2] * system->listener_up[0] - system->listener_forward[0] * system->listener_up[2],
      system->listener_forward[0] * system->listener_up[1] - system->listener_forward[1] * system->listener_up[0]};
  f32 len = sqrtf(right_axis[0] * right_axis[0] + right_axis[1] * right_axis[1] + right_axis[2] * right_axis[2]);
  for (int k = 0; k < 3; k++) right_axis[k] = len > 0 ? right_axis[k] / len : 0;

  for (u32 i = 0; i < system->voices.count; i++) voice_gains(system, i, right_axis, &finished);
  for (u32 b = 0; b < AUDIO_BUS_COUNT; b++)
    system->bus_volume[b] = system->bus_fades[b].active ? audio_fade_value(&system->bus_fades[b], system->clock)
                                                         : system->bus_target[b];

  u32 candidates = 0;
  const u32 mixed = audio_select_voices(system, order, &candidates, n);

  audio_mix_buffers_reserve(system, n);
  for (u32 b = 0; b < AUDIO_BUS_COUNT; b++) memset(system->bus_buffers[b], 0, (u64)n * 2 * sizeof(f32));
  for (u32 j = 0; j < mixed; j++) {
    const AudioVoiceRecord* v = &system->voices.dense[order[j]];
    u32 bus = v->bus < AUDIO_BUS_COUNT ? v->bus : AUDIO_BUS_MASTER;
    render_voice(system, order[j], system->bus_buffers[bus], n, &finished);
  }

  b32 any_effect = 0;
  // Bus effects run before the bus volume is applied, and the master's own after the other buses
  // are summed into it.
  for (u32 b = 1; b < AUDIO_BUS_COUNT; b++) {
    if (!system->bus_effects[b]) continue;
    any_effect = 1;
    system->bus_effects[b](system->bus_effect_users[b], system->bus_buffers[b], n, system->sample_rate);
  }
  f32* master = system->bus_buffers[AUDIO_BUS_MASTER];
  for (u32 b = 1; b < AUDIO_BUS_COUNT; b++) {
    const f32* src = system->bus_buffers[b];
    const f32 g = system->bus_volume[b];
    for (u32 k = 0; k < n * 2; k++) master[k] += src[k] * g;
  }
  if (system->bus_effects[AUDIO_BUS_MASTER]) {
    any_effect = 1;
    system->bus_effects[AUDIO_BUS_MASTER](system->bus_effect_users[AUDIO_BUS_MASTER], master, n, system->sample_rate);
  }
  const f32 master_volume = system->bus_volume[AUDIO_BUS_MASTER];
  // Clipping comes before the final scale, so peaks stay within about 0.937.
  for (u32 k = 0; k < n * 2; k++) system->output[k] = 0.95f * soft_clip(master_volume * master[k]);

  AudioMixOutput* mix = system->mix_output;
  // Taps receive silent blocks as well, which the push below may skip, so a recording keeps its
  // timing.
  if (mix) audio_capture_append(mix, system->output, n);

  const b32 paced = mix && mix->pace_depth > 0;
  // With nothing mixed the device is left alone, but an effect can still sound after its last
  // voice, so its presence keeps the blocks coming.
  if ((mixed > 0 || any_effect) && !paced) {
    u32 pushed = os_audio_valid() ? os_audio_push(system->output, n) : 0;
    system->last_push_ns = os_now_ns();
    system->last_push_frames = n;
    system->frames_pushed += pushed;
    system->pending_after_push = os_audio_pending_frames();
  }

  system->frames_mixed += n;
  for (u32 k = finished.count; k > 0; k--) audio_voice_free(system, finished.items[k - 1]);
  temp_end(scope);
}

void audio_mix_block_ftz(AudioSystem* system, f32 dt, u32 frames) {
  // Very small floats in decaying tails can slow the CPU badly; the caller's mode is put back
  // afterwards.
  const u32 saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040u);  // flush-to-zero and denormals-are-zero
  audio_mix_block(system, dt, frames);
  _mm_setcsr(saved);
}

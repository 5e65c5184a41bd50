// The game's processing on the mixer's master bus: a night compressor for quiet listening and a
// look-ahead peak limiter, with their statistics and the audit sampler that reads them.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "os/os.h"

// About -1 dB below full scale; the limiter derives its gain from it and also clamps to it.
static const f32 kCeiling = 0.89f;

// A peak raises the envelope in the same frame and it then decays exponentially, so gain drops at
// once and recovers slowly. Samples are interleaved stereo and both sides share one gain, which
// keeps the stereo image. At an envelope of 0.1 or less the gain is 1.4; at 1.0 it is 1.4 / 3.34,
// about 0.42.
void night_compressor(f32* envelope, f32* samples, u32 frames, u32 rate) {
  const f32 c = expf(-8.0f / (f32)(rate ? rate : 1));
  f32 env = *envelope;
  for (u32 i = 0; i < frames; i++) {
    f32* f = samples + 2 * i;
    const f32 peak = fmaxf(fabsf(f[0]), fabsf(f[1]));
    env = fmaxf(peak, c * env);
    const f32 gain = 1.4f / (1.0f + 2.6f * fmaxf(0.0f, env - 0.1f));
    f[0] *= gain;
    f[1] *= gain;
  }
  *envelope = env;
}

// Audio leaves KS_MASTER_WINDOW frames late. A peak's target therefore pulls the gain down for
// that many frames before the peak itself is output.
void master_limiter(MasterBusState* s, f32* samples, u32 frames, u32 rate) {
  // Zero gain marks a state that was never set up. The window must start at 1, because zeros there
  // would be taken as the minimum and mute the output.
  if (s->gain == 0.0f) {
    s->gain = 1.0f;
    s->min_gain = 1.0f;
    for (u32 i = 0; i < KS_MASTER_WINDOW; i++) s->window[i] = 1.0f;
    s->delay_capacity = (i32)KS_MASTER_DELAY_SAMPLES;
    s->window_length = (i32)KS_MASTER_WINDOW;
    for (u32 i = 0; i < KS_MASTER_DELAY_SAMPLES; i++) s->delay[i] = 0.0f;
    s->write_index = 0;
  }
  // Release has a time constant of 90 ms at any rate. Attack is a fixed share per frame, closing
  // about 95 % of a gap in 64 frames.
  const f32 release = 1.0f - expf(-11.111111f / (f32)(rate ? rate : 1));
  const f32 attack = 0.045793355f;
  f32 gain = s->gain;
  u32 w = s->write_index % KS_MASTER_WINDOW;
  for (u32 i = 0; i < frames; i++) {
    f32* f = samples + 2 * i;
    const f32 peak = fmaxf(fabsf(f[0]), fabsf(f[1]));
    if (peak > s->input_peak) s->input_peak = peak;
    // A peak of 1.78 stores 0.5; a peak at or below the ceiling stores 1.
    s->window[w] = peak > kCeiling ? kCeiling / peak : 1.0f;
    f32 target = 1.0f;
    for (u32 k = 0; k < KS_MASTER_WINDOW; k++) target = s->window[k] < target ? s->window[k] : target;
    gain += (target - gain) * (target >= gain ? release : attack);
    // The slot about to be overwritten holds the oldest frame, so it must be read before the new
    // one goes in.
    const f32 old_left = s->delay[2 * w], old_right = s->delay[2 * w + 1];
    s->delay[2 * w] = f[0];
    s->delay[2 * w + 1] = f[1];
    w = (w + 1) % KS_MASTER_WINDOW;
    // The smoothed gain may still be a little above its target, so the clamp enforces the ceiling.
    f[0] = fminf(kCeiling, fmaxf(-kCeiling, old_left * gain));
    f[1] = fminf(kCeiling, fmaxf(-kCeiling, old_right * gain));
    const f32 out = fmaxf(fabsf(f[0]), fabsf(f[1]));
    if (out > s->output_peak) s->output_peak = out;
    if (gain < 0.995f) s->frames_limited++;
    if (gain < s->min_gain) s->min_gain = gain;
  }
  s->gain = gain;
  s->write_index = w;
  s->frames_processed += frames;
}

// The compressor can boost by 1.4, so it runs before the limiter. The result is the block's length
// in 48 kHz frames, rounded down: 512 frames at 44100 give 557.
u32 master_bus_process(void* user, f32* samples, u32 frames, u32 rate) {
  MasterBusState* s = (MasterBusState*)user;
  const u64 start = os_now_ns();
  if (s->night) night_compressor(&s->envelope, samples, frames, rate);
  master_limiter(s, samples, frames, rate);
  const u64 elapsed = os_now_ns() - start;
  s->time_total_ns += elapsed;
  if (elapsed > s->longest_block_ns) s->longest_block_ns = elapsed;
  const u64 normalised = (u64)frames * 48000u / (rate ? rate : 1);
  s->frames_48k += normalised;
  s->blocks++;
  return (u32)normalised;
}

// The peak only rises here; audio_audit_sample sets it back to zero.
void bus_peak_meter(f32* peak, const f32* samples, u32 frames, u32) {
  f32 p = *peak;
  for (u32 i = 0; i < frames * 2; i++) p = fmaxf(p, fabsf(samples[i]));
  *peak = p;
}

void audio_audit_trace_add(KsDirector* d, u32 kind, u32 v0, u32 v1, u32 v2, u32 v3, u32 v4, u32 v5, u32 v6) {
  AudioAuditTrace* t = &d->trace;
  if (!d->audit) return;
  if (t->count >= KS_AUDIT_TRACE_MAX) {
    t->dropped++;
    return;
  }
  t->records[t->count++] = AudioAuditRecord{kind, {v0, v1, v2, v3, v4, v5, v6}};
}

// The floor turns silence into -120 dB instead of minus infinity.
static f32 decibels(f32 x) { return 20.0f * log10f(fmaxf(x, 0.000001f)); }
static u32 bits_of(f32 x) {
  u32 u;
  __builtin_memcpy(&u, &x, 4);
  return u;
}

// Gathers about two seconds of readings, then emits two meter records and clears the window. The
// second record carries 0xFFFFFFFF where the first has its voice count, which tells them apart.
void audio_audit_sample(const KsSound* s, KsDirector* d, f32 dt) {
  MasterBusState* m = &d->master;
  const u32 live = audio_live_voices(&s->mixer);
  if (live > d->window_voices) d->window_voices = live;
  if (d->window_voices > d->max_voices) d->max_voices = d->window_voices;
  d->window_time += dt;
  if (d->window_time < 2.0f) return;
  const f32 limited = m->frames_processed ? (f32)((f64)m->frames_limited * 100.0 / (f64)m->frames_processed) : 0.0f;
  // rejected_total keeps growing, so the window's share is its difference from what was already
  // reported.
  const u32 refused = s->budget.rejected_total - d->refused_total;
  audio_audit_trace_add(d, AUDIT_METER, d->window_voices, d->music.current, refused, bits_of(decibels(m->input_peak)),
                        bits_of(decibels(m->output_peak)), bits_of(decibels(m->min_gain)), bits_of(limited));
  audio_audit_trace_add(d, AUDIT_METER, 0xFFFFFFFFu, 0, 0, bits_of(decibels(d->bus_peaks[0])), bits_of(decibels(d->bus_peaks[1])),
                        bits_of(d->music.layer_gain), 0);
  d->refused_total += refused;
  d->bus_peaks[0] = d->bus_peaks[1] = 0.0f;
  d->run_time_ns += m->time_total_ns;
  if (m->longest_block_ns > d->run_longest_ns) d->run_longest_ns = m->longest_block_ns;
  d->run_frames_48k += m->frames_48k;
  d->run_blocks += m->blocks;
  m->time_total_ns = m->longest_block_ns = m->frames_48k = 0;
  m->blocks = 0;
  m->input_peak = m->output_peak = 0.0f;
  // This tracks a minimum, so it restarts at 1; a zero would stay for good.
  m->min_gain = 1.0f;
  m->frames_limited = m->frames_processed = 0;
  d->window_voices = 0;
  d->window_time = 0.0f;
}

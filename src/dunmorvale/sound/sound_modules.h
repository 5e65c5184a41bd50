// Pieces the director's sound modules share, and the event-word answers that the director's
// remaining-events step calls in its fixed order.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "engine/audio/audio.h"

struct Camera;
struct KsDirector;
struct KsSound;
struct SoundReads;

// x²(3 − 2x) of x limited to 0..1.
f32 smoothstep01(f32 x);
// The music's impact duck as a factor for the effects beds: 1 − smoothstep(timer × 20) × depth.
f32 impact_duck_factor(const KsDirector* d);
// The camera's right axis from its orientation (zero when the quaternion's length is 0).
vec3 sound_camera_right(const Camera& camera);

// x follows y at rate r over m seconds: x += (1 − e^(−r m)) (y − x).
f32 follow_rate(f32 x, f32 y, f32 rate, f32 m);

struct LoopValues {
  f32 pan, volume, pitch;
};
struct SteeredLoop;
// A running loop follows the targets at the rates (per second) over m seconds; a loop that is not
// running starts at the targets (a lasting effects loop with the fade-in). 1 when it started.
u32 loop_steer_or_start(KsSound* s, SteeredLoop* loop, u32 slot, LoopValues target, LoopValues rates, f32 fade_in,
                        f32 m);

// A named sound with a whole request (loops, fades, protection, bus); the pending tier, when set,
// goes with it. A silent request plays nothing.
AudioVoice bank_play_desc(KsSound* s, u32 slot, const AudioPlayDesc* request);
// A one-shot on the effects bus, protected when asked, with an optional fade-in.
AudioVoice bank_play_with(KsSound* s, u32 slot, f32 volume, f32 pitch, f32 pan, u32 is_protected, f32 fade_in = 0.0f);
// The request of a loop that keeps its place while culled and is never stolen.
AudioPlayDesc lasting_loop(f32 volume, f32 pitch, f32 pan, f32 fade_in, u32 bus);
// Stops a voice with a fade (0: at once) and forgets it.
void voice_stop(KsSound* s, AudioVoice* voice, f32 fade);
// 1 while the voice exists: playing, paused or fading out, not yet ended or freed.
u32 voice_running(KsSound* s, AudioVoice voice);
void voice_pause(KsSound* s, AudioVoice voice, u32 paused, f32 fade);

// A cue at a position, heard from the pilot.
AudioVoice cue_heard_at(KsSound* s, const SoundReads& in, u32 type, vec3 p, f32 gain, f32 pitch, f32 spread);

// A hunter's call or snap at a position; a clip that is not loaded is replaced by the chirr.
u64 hunter_voice(KsSound* s, const KsDirector* d, const SoundReads& in, u64 sound, vec3 position, f32 gain, f32 pitch);

void prime_sound(KsSound* s);
void guard_sound(KsSound* s);
void fire_sound(KsSound* s, KsDirector* d, const SoundReads& in);
void impact_sound(KsSound* s, const KsDirector* d, const SoundReads& in, u32 events);
void heavy_swing_sound(KsSound* s);
void launch_sound(KsSound* s, const SoundReads& in);
void swing_sound(KsSound* s, const KsDirector* d, const SoundReads& in);
void landing_stride_sound(KsSound* s, KsDirector* d, const SoundReads& in, u32 events);
void turn_sound(KsSound* s, KsDirector* d, const SoundReads& in);
void hull_hit_sound(KsSound* s, const KsDirector* d, const SoundReads& in, u32 events);
void pickup_sounds(KsSound* s, KsDirector* d, u32 events);
// The bosses' answers among the remaining events: calls, cracks, relays, shears, brood calls and
// the hatch or debris shear (else the brood parry); the explosion; the alarm, the crash and heavy
// impacts.
void boss_call_sounds(KsSound* s, const KsDirector* d, const SoundReads& in, u32 events);
void explosion_sound(KsSound* s, const SoundReads& in, u32 events);
void boss_alarm_crash_sounds(KsSound* s, const SoundReads& in, u32 events);

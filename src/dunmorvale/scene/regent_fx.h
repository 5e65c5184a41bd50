// The Hollow Regent duel's sounds and particles: one event a frame, heard from where it happened,
// the held wind-up sound of the attacking fighter, and the sparks at the point where two swords
// cross. The frame driver calls regent_windup_voice, hands its change to the sound, then calls
// regent_duel_fx.
#pragma once

#include "dunmorvale/data/ks_math.h"
#include "dunmorvale/bosses/bosses_records.h"
#include "dunmorvale/sound/sound_state.h"

struct SceneSlots;
struct SlotInterpState;
struct KsEffects;
struct ControlsRecord;
struct Camera;
struct KsDuel;
struct KsStillwater;

// Duel event bits (the run's duel event word).
enum RegentFxEvent : u32 {
  REGENT_FX_WINDUP = 1,
  REGENT_FX_STRIKE = 2,
  REGENT_FX_BLOCK = 4,
  REGENT_FX_PARRY = 8,
  REGENT_FX_STAGGER = 16,
  REGENT_FX_PRESSURE = 32,
  REGENT_FX_COUNTER = 64,
  REGENT_FX_HIT = 128,
};

// The model-table index of the Regent's and the wardens' sword.
#define KS_MODEL_REGENT_SWORD 190u

// What the duel's effects keep from frame to frame: the held wind-up voice (0: none).
struct KsDuelFx {
  u64 windup_voice;
};

// What the duel's effects write: the sound system (the voices they play), what they keep, the
// effects and the run's event word (its hit cue bit cleared while a block or parry is heard).
struct RegentFxOut {
  KsSound& sound;
  KsDuelFx& kept;
  KsEffects& effects;
  u32& run_events;
};
// What they read: the slots as drawn (where the swords cross), the pilot's drawn sword at the
// last two ticks, the camera (the pan and the bursts' facing), the settings (combat flashes),
// the duel (its event word, which the driver empties after the frame's effects, its event point and
// warden, and the attacker's rig), the block or parry reaction, the hunter count (the wardens' slots follow the hunters'), the
// sound audit flag, the boss kind, the screen, the tick and whether the sword is drawn.
struct RegentFxReads {
  const SceneSlots* slots;
  const SlotInterpState& pilot_sword;
  const Camera& camera;
  const ControlsRecord& controls;
  const KsDuel& duel;
  const KsStillwater& stillwater;
  u32 hunter_count;
  u32 audit;
  u32 boss_kind;
  u32 screen;
  u32 tick;
  u32 sword_drawn;
};

// Plays the sound and particles of one event at *point; a block or parry first moves *point to
// the clash point.
void regent_fx_event(RegentFxOut out, const RegentFxReads& reads, u32 event, vec3* point);
// Where the pilot's blade (its drawn sword at the last two ticks) meets the nearest fighter's
// sword as the slots draw them: the wardens' (event_warden nonzero; their slots follow the
// hunter_count hunters) or the Regent's. *gap is their distance, or -1 when no fighter sword is
// live (the point is then the pilot's blade point nearest p).
vec3 regent_fx_clash_point(const SceneSlots* slots, const SlotInterpState& pilot_sword, u32 hunter_count, u32 event_warden,
                           vec3 p, f32* gap);
// The ordinary particle bursts of one event at a point; warden: nonzero for a warden's event.
void regent_fx_burst(KsEffects* fx, const ControlsRecord& controls, const Camera& camera, u32 event, vec3 point, u32 warden);

// The held wind-up voice of the frame, settled before the frame's events play: a voice the mixer
// no longer plays is forgotten; the end of the wind-up, or any event of the frame but a block,
// stops it with a short fade; else its pitch and loudness follow the wind-up toward the strike.
// Returns the change for the sound to apply to the voice.
KsVoiceRequest regent_windup_voice(KsDuelFx& kept, KsSound& sound, const RegentFxReads& reads);
// The frame's event: its sound, its bursts and the wind-up voice it starts.
void regent_duel_fx(RegentFxOut out, const RegentFxReads& reads);

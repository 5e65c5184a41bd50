// The game's sound state: the engine mixer it owns, the voice budget every sound passes, the
// director cue bank, the named sound bank and the background PCM cache. It lives in the game state.
#pragma once

#include "engine/audio/audio.h"
#include "codecs/qoa.h"

struct AssetSystem;

// ---- voice budget ---------------------------------------------------------------------------------

enum VoiceTier : u32 { VOICE_TIER_LOW = 0, VOICE_TIER_MID = 1, VOICE_TIER_HIGH = 2, VOICE_TIER_TOP = 3 };

#define KS_CUE_TYPE_COUNT 26u
#define KS_VOICE_REPEAT_SLOTS 192u
#define KS_VOICE_TRACKED_MAX 64u

struct TrackedVoice {
  AudioVoice voice;
  f32 gain;
  f32 start;
  u32 tier;
  u32 cue_type;
  u32 loop;
};

struct KsCountArray26 {
  u32 count;
  u32 items[KS_CUE_TYPE_COUNT];
};
struct KsCountArray4 {
  u32 count;
  u32 items[4];
};

struct VoiceBudget {
  u32 plays;
  u32 pressure_rejects;
  f32 repeat[KS_VOICE_REPEAT_SLOTS];
  u32 tracked_count;
  TrackedVoice tracked[KS_VOICE_TRACKED_MAX];
  u32 stolen_total;
  u32 culled_total;
  u32 rejected_total;
  u32 steal_burst;
  KsCountArray26 stolen_by_type;
  KsCountArray26 culled_by_type;
  KsCountArray26 rejected_by_type;
  KsCountArray4 stolen_by_tier;
  KsCountArray4 culled_by_tier;
  KsCountArray4 rejected_by_tier;
  f32 last_steal;
  u32 budget_off;
};

// ---- director cues --------------------------------------------------------------------------------

#define KS_CUE_SOUNDS_MAX 64u

struct KsCueArrayU32 {
  u32 count;
  u32 items[KS_CUE_TYPE_COUNT];
};
struct KsCueArrayF32 {
  u32 count;
  f32 items[KS_CUE_TYPE_COUNT];
};

struct CueBankState {
  u32 sound_count;
  AudioSource sounds[KS_CUE_SOUNDS_MAX];
  KsCueArrayU32 base;
  KsCueArrayU32 last_variant;
  KsCueArrayF32 weight;
  KsCueArrayF32 last_time;
  u32 rng;
  u32 legacy_foley;
};

// One row of the cue table.
struct CueTypeInfo {
  const char* name;
  u32 variants;
  f32 min_interval;
  u32 tier;
  u32 bus;
};
extern const CueTypeInfo kCueTypes[KS_CUE_TYPE_COUNT];

// ---- the sound bank ----------------------------------------------------------------------------------
// Every clip in request order: slot name, folder, file name. The airflow loop and the district
// sound are handled apart (see sound_bank_load).
#define KS_SOUND_LIST(X)                                                                                          \
  X(MIRE_RETCH, "mire_sfx", "retch") X(MIRE_EJECT, "mire_sfx", "eject") X(MIRE_SPLASH, "mire_sfx", "splash")        \
  X(MIRE_PARRY, "mire_sfx", "parry") X(FORGE_OPEN, "forge_sfx", "open") X(FORGE_TICK, "forge_sfx", "tick")          \
  X(FORGE_FLIP, "forge_sfx", "flip") X(FORGE_INSTALL, "forge_sfx", "install") X(FORGE_WARD, "forge_sfx", "ward")    \
  X(FORGE_SHATTER, "forge_sfx", "shatter") X(FLASH_SKID, "flash_sfx", "skid") X(FLASH_RUSH, "flash_sfx", "rush")    \
  X(FLASH_SPLIT, "flash_sfx", "split") X(CHASSIS_LIFT, "chassis_sfx", "lift") X(CHASSIS_FLY, "chassis_sfx", "fly")  \
  X(CHASSIS_POP, "chassis_sfx", "pop") X(CHASSIS_RIG, "chassis_sfx", "rig") X(CHASSIS_RELAY, "chassis_sfx", "relay") \
  X(CHASSIS_IAI, "chassis_sfx", "iai") X(CHASSIS_DRAW, "chassis_sfx", "draw") X(CHASSIS_STOW, "chassis_sfx", "stow") \
  X(PURSUIT_JET, "pursuit_sfx", "jet") X(PURSUIT_CUT, "pursuit_sfx", "cut") X(PURSUIT_CRUSH, "pursuit_sfx", "crush") \
  X(FRONT_ARM, "front_sfx", "arm") X(FRONT_SNAP, "front_sfx", "snap") X(FRONT_THUNDER, "front_sfx", "thunder")      \
  X(FRONT_ANSWER, "front_sfx", "answer") X(HOMECOMING_FLIGHT, "homecoming", "flight")                              \
  X(HOMECOMING_THEME, "homecoming", "theme") X(VANGUARD_STRIDE0, "vanguard", "stride0")                            \
  X(VANGUARD_STRIDE1, "vanguard", "stride1") X(VANGUARD_STRIDE2, "vanguard", "stride2")                            \
  X(VANGUARD_STRIDE3, "vanguard", "stride3") X(VANGUARD_REPORT0, "vanguard", "report0")                            \
  X(VANGUARD_REPORT1, "vanguard", "report1") X(VANGUARD_DRAW, "vanguard", "draw")                                  \
  X(VANGUARD_REVERSE, "vanguard", "reverse") X(VANGUARD_LANDING, "vanguard", "landing")                            \
  X(VANGUARD_LAUNCH, "vanguard", "launch") X(VANGUARD_BRAKE, "vanguard", "brake")                                  \
  X(VANGUARD_DEBRIS, "vanguard", "debris") X(VANGUARD_SERVO, "vanguard", "servo")                                  \
  X(VANGUARD_DISTRICT, "vanguard", "district") X(TRANSIT_DRIFT, "transit", "drift")                                \
  X(TRANSIT_ANSWER, "transit", "answer") X(TRANSIT_CLEAR, "transit", "clear") X(GAUNTLET_ARM, "gauntlet", "arm")    \
  X(GAUNTLET_SPLIT, "gauntlet", "split") X(GAUNTLET_CLEAR, "gauntlet", "clear") X(RAID_ENGINE, "raid", "engine")    \
  X(RAID_CALL, "raid", "call") X(RAID_SYNC, "raid", "sync") X(RAID_CLEAR, "raid", "clear")                          \
  X(RAID_MISSED, "raid", "missed") X(HIVE_PULSE, "hive_sfx", "pulse") X(HIVE_DRAW, "hive_sfx", "draw")              \
  X(HIVE_BIRTH, "hive_sfx", "birth") X(HIVE_SEAL, "hive_sfx", "seal") X(HUNTERS_SHRIEK, "hunters", "shriek")       \
  X(HUNTERS_RUSH, "hunters", "rush") X(HUNTERS_FLUTTER, "hunters", "flutter") X(HUNTERS_SEVER, "hunters", "sever") \
  X(HUNTERS_TUMBLE, "hunters", "tumble") X(HUNTERS_COMPRESSION, "hunters", "compression")                          \
  X(HUNTERS_SNAP0, "hunters", "snap0") X(HUNTERS_SNAP1, "hunters", "snap1") X(HUNTERS_SNAP2, "hunters", "snap2")   \
  X(HUNTERS_GUARD_TICK, "hunters", "guard_tick") X(HUNTERS_RUPTURE0, "hunters", "rupture0")                        \
  X(HUNTERS_RUPTURE1, "hunters", "rupture1") X(HUNTERS_RUPTURE2, "hunters", "rupture2")                            \
  X(HUNTERS_CALL0, "hunters", "call0") X(HUNTERS_CALL1, "hunters", "call1") X(HUNTERS_CALL2, "hunters", "call2")   \
  X(HUNTERS_CALL3, "hunters", "call3") X(HUNTERS_CALL4, "hunters", "call4") X(HUNTERS_CALL5, "hunters", "call5")   \
  X(HUNTERS_SUNBREAK0, "hunters", "sunbreak0") X(HUNTERS_SUNBREAK1, "hunters", "sunbreak1")                        \
  X(HUNTERS_SUNBREAK_CUT, "hunters", "sunbreak_cut") X(HUNTERS_REVERSAL, "hunters", "reversal")                    \
  X(HUNTERS_SNAP, "hunters", "snap") X(CORE_RELEASE, "core_sfx", "release") X(CORE_ACTUATOR, "core_sfx", "actuator") \
  X(CORE_AIRFLOW, "core_sfx", "airflow") X(CORE_STEP, "core_sfx", "step") X(CORE_TURBINE, "core_sfx", "turbine")    \
  X(CORE_RAMP, "core_sfx", "ramp") X(CORE_SIREN, "core_sfx", "siren") X(CORE_THUNDER, "core_sfx", "thunder")        \
  X(CORE_CUT, "core_sfx", "cut") X(CORE_PRIME, "core_sfx", "prime") X(CORE_ARC, "core_sfx", "arc")                  \
  X(CORE_PISTON, "core_sfx", "piston") X(CORE_CHIRR, "core_sfx", "chirr") X(HUNTERS_CLAW0, "hunters", "claw0")      \
  X(HUNTERS_CLAW1, "hunters", "claw1") X(HUNTERS_CLAW2, "hunters", "claw2") X(HUNTERS_CLAW3, "hunters", "claw3")   \
  X(CORE_SHEAR, "core_sfx", "shear") X(CORE_RELAY, "core_sfx", "relay") X(CORE_WHALE, "core_sfx", "whale")          \
  X(CORE_MATRIARCH, "core_sfx", "matriarch") X(CORE_STATIC, "core_sfx", "static") X(CORE_CHIME, "core_sfx", "chime") \
  X(CORE_IGNITION, "core_sfx", "ignition") X(CORE_UNWIND, "core_sfx", "unwind")

#define KS_SOUND_ENUM(id, folder, name) KS_SOUND_##id,
enum KsSoundSlot : u32 { KS_SOUND_LIST(KS_SOUND_ENUM) KS_SOUND_COUNT };
#undef KS_SOUND_ENUM

struct KsSoundName {
  const char* folder;
  const char* name;
};
extern const KsSoundName kSoundNames[KS_SOUND_COUNT];

struct SoundBank {
  // One handle per named sound (the airflow entry stays 0: that clip has no slot of its own).
  AudioSource sounds[KS_SOUND_COUNT];
  AudioVoice airflow_loop;
  AudioVoice turbine_loop;
  // The hunters' audition layer (loose files; 0 unless all three audition files loaded).
  AudioSource audition_chitter;
  AudioSource audition_cry;
  u32 audition;
};

// ---- the PCM cache ---------------------------------------------------------------------------------

struct PcmCacheJob {
  AudioSource source;
  AudioSource skipped;
  QoaStream stream;
  i16* buffer;
  u32 frames_decoded;
  u32 wait_count;
  u32 active;
};

#define KS_PCM_CACHE_CLIP_MAX 2097152ull
#define KS_PCM_CACHE_TOTAL_MAX 25165824ull

// ---- the game's sound block ----------------------------------------------------------------------------

struct KsSound {
  AudioSystem mixer;
  Allocator* sound_data;  // owns every PCM buffer the game makes
  AssetSystem* assets;    // null when the build has no asset system
  f32 clock;              // the director's audio clock (seconds)
  u32 pending_tier;       // 0 none, else tier + 1; voice_play resets it
  u32 cue_type;           // the cue type of the next request, for the budget's counters
  u32 audio_cost;         // --ks-audio-cost
  VoiceBudget budget;
  CueBankState cues;
  SoundBank bank;
  PcmCacheJob pcm_job;
};

// ---- operations ------------------------------------------------------------------------------------------

// Creates the mixer (128 voices, 32 mixed, 192 sources) with the game's allocators.
void sound_system_init(KsSound* s, Allocator* mixer_allocator, Allocator* sound_data, AssetSystem* assets);
// The mixer's end at the game's shutdown, before the allocators it was made with go.
void sound_system_shutdown(KsSound* s);
// The frame's asset poll: clips that finished loading become playable.
void sound_poll_assets(KsSound* s);

AudioVoice voice_play(KsSound* s, AudioSource sound, const AudioPlayDesc* request);

// A change that an area above the sound asks of a voice it keeps, for the sound to apply: stop
// it over a fade, or set its pitch and loudness. Voice 0 or no change: nothing.
enum KsVoiceChange : u32 {
  VOICE_CHANGE_NONE = 0,
  VOICE_CHANGE_STOP = 1,
  VOICE_CHANGE_SET = 2,
};
struct KsVoiceRequest {
  AudioVoice voice;
  u32 change;
  f32 fade;  // seconds, for a stop
  f32 pitch;
  f32 volume;
};
void voice_request_apply(KsSound* s, const KsVoiceRequest& request);
// Plays a clip counted as a cue type at a voice tier; the next request's cue type stays as it was.
AudioVoice voice_play_cue(KsSound* s, AudioSource sound, const AudioPlayDesc* request, u32 cue_type, u32 tier);

void cue_bank_load(KsSound* s);
AudioVoice cue_play(KsSound* s, u32 type, f32 gain, f32 pan, f32 pitch, f32 spread);
// A cue at a position as heard from the listener, whose right axis gives the pan.
AudioVoice cue_play_at(KsSound* s, const f32 listener[3], const f32 right[3], u32 type, const f32 position[3], f32 gain,
                       f32 pitch, f32 spread);
// The positional rule shared by the director's modules: distance gain and pan for a point.
void cue_position_gain_pan(const f32 listener[3], const f32 right[3], const f32 position[3], f32* gain, f32* pan);

// The cue random stream's next number as a fraction in [0, 1).
f32 cue_random_unit(KsSound* s);

void sound_bank_load(KsSound* s);
// A one-shot of a named sound on the effects bus (the pending tier, when set, goes with it).
AudioVoice bank_play(KsSound* s, u32 slot, f32 volume, f32 pitch = 1.0f, f32 pan = 0.0f);
u32 sound_file_load(KsSound* s, const char* path, AudioSource* out);

u32 pcm_cache_step(AudioSystem* mixer, Allocator* sound_data, PcmCacheJob* job, u32 steps);
u32 pcm_cache_pick(AudioSystem* mixer, Allocator* sound_data, PcmCacheJob* job);

// The interface cues of the cue bank.
#define KS_CUE_UI_CLICK 13u
#define KS_CUE_UI_CONFIRM 14u

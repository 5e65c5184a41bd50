// The game's audio direction: the per-frame sound director with its timed sections, the
// player's mix levels and the mix record file, the master bus (night compressor and look-ahead
// limiter), the effects and music ducking, the adaptive soundtrack with its stingers, and the
// crew's radio lines. All of it lives in the game's director block and runs on lane 0.
#pragma once

#include "dunmorvale/data/controls.h"
#include "dunmorvale/data/ks_records.h"
#include "dunmorvale/modes/convoy.h"
#include "dunmorvale/sound/sound_cost.h"
#include "dunmorvale/sound/sound_state.h"
#include "dunmorvale/hunters/hunters_records.h"
#include "dunmorvale/poses/poses_records.h"
#include "dunmorvale/sound/sound_records.h"
#include "dunmorvale/weapons/weapons_records.h"

struct Camera;

// ---- mix record ---------------------------------------------------------------------------------

// The mix record file, version 2 (24 bytes, little-endian u32 words).
struct MixRecord {
  u32 magic;  // "KSM2"
  u32 music;
  u32 effects;
  u32 voices;
  u32 night;
  u32 check;
};
static_assert(sizeof(MixRecord) == 24, "MixRecord is 24 bytes");

#define KS_MIX_MAGIC_V1 0x314D534Bu  // "KSM1"
#define KS_MIX_MAGIC_V2 0x324D534Bu  // "KSM2"
#define KS_MIX_PATH_CAP 1100u

// ---- master bus -------------------------------------------------------------------------------

#define KS_MASTER_DELAY_SAMPLES 128u
#define KS_MASTER_WINDOW 64u

struct MasterBusState {
  f32 envelope;
  i32 night;
  i32 delay_capacity;
  f32 delay[KS_MASTER_DELAY_SAMPLES];
  i32 window_length;
  f32 window[KS_MASTER_WINDOW];
  u32 write_index;
  f32 gain;  // 0: not primed
  f32 input_peak;
  f32 output_peak;
  f32 min_gain;
  u64 frames_limited;
  u64 frames_processed;
  u64 time_total_ns;
  u64 longest_block_ns;
  u64 frames_48k;
  u32 blocks;
};

// ---- audit trace and audit log ------------------------------------------------------------

#define KS_AUDIT_TRACE_MAX 1024u
#define KS_AUDIT_LOG_MAX 32768u
#define KS_AUDIT_LOG_BYTES 1835008u

// AudioAuditRecord::kind (and KsCostSlowRecord::kind): what an audit record tells. The numbers are
// the ones the audit log prints from.
enum AuditKind : u32 {
  AUDIT_TRACK_START = 0,
  AUDIT_TRACK_CHANGE = 1,
  AUDIT_METER = 2,
  AUDIT_STINGER = 3,
  AUDIT_SPIKE = 4,  // a slow sound update
};

struct AudioAuditRecord {
  u32 kind;  // AuditKind
  u32 values[7];
};

struct AudioAuditTrace {
  u32 count;
  AudioAuditRecord records[KS_AUDIT_TRACE_MAX];
  u32 dropped;
};

struct AudioAuditLogRecord {
  u32 w[14];
};

// ---- soundtrack -----------------------------------------------------------------------------

enum SoundtrackTrack : u32 {
  TRACK_HANGAR = 0,
  TRACK_BREAKTHROUGH = 1,
  TRACK_CLASH = 2,
  TRACK_RESOLVE = 3,
  TRACK_NONE = 4,
};

struct SoundtrackState {
  u32 source_count;  // element counts of the two arrays
  AudioSource sources[4];
  u32 resume_count;
  f32 resume[4];
  AudioVoice current_voice, incoming_voice, outgoing_voice;
  u32 current, incoming, outgoing;
  f32 position;
  f32 switch_time;
  f32 incoming_start;
  f32 layer_gain;
  f32 incoming_gain;
  f32 fade_in;
  f32 fade_in_rate;
  f32 outgoing_level;
  f32 outgoing_rate;
  f32 time_in_track;
  u32 boss_stage_seen;
  f32 calm;
  f32 global_gain;
  u32 disabled;
  f32 duck_timer;
  f32 duck_depth;
  // Stingers.
  u32 queued;  // cue type + 1, 0 none
  f32 queued_time;
  f32 clear_cooldown;
  u32 fight_threat;
  u32 style_seen;
  u32 style_tick_seen;
  f32 style_change_time;
  f32 rank_b_hold;
  f32 rank_drop_hold;
  u32 champion_seen;
  u32 champion_break_seen;
};

// ---- radio ---------------------------------------------------------------------------------

#define KS_RADIO_LINES 23u

struct RadioLine {
  i32 speaker;  // 0 HAYES, 1 RIN, 2 MIRA
  const char* path;
  const char* first;
  const char* second;
};

struct RadioState {
  u32 current;
  u32 played;
  u32 last_tick;
  f32 duration;
  f32 elapsed;
  f32 gap;
  u32 paused;
  AudioVoice voice;
};

// ---- section timing ---------------------------------------------------------------------------

struct SoundSectionTiming {
  u64 stamp;  // 0: timing is off
  u32 count;
  u64 totals[8];
  u32 plays;
  u64 last_update_ns;
};

// ---- the frame's hit and contact lists ---------------------------------------------------------
// The scene build fills them for the frame; the sound modules read them, and clear the claw
// strength, the footfall distance and the thud distance after reading.

#define KS_FRAME_HITS_MAX 8u

struct KsFrameHits {
  u32 count;
  EnemyHit hits[KS_FRAME_HITS_MAX];  // kind is the layer: 1 guard plate, 2 heavy, other plain
};

struct KsClawStrike {
  vec3 position;
  f32 strength;  // 0: none this frame
  u32 limb;
};

struct KsFootfall {
  vec3 position;
  f32 distance;  // 0: none this frame
  f32 scale;
  u32 limb;
};

// The frame's hunter hits as the scene gathers them: emptied at the frame's start, then a hit is
// kept while there is room. The strongest claw strike of the frame is kept for the hunters' sounds.
void frame_hits_clear(KsFrameHits* hits);
void frame_hit_add(KsFrameHits* hits, const EnemyHit& hit);
void claw_strike_keep(KsClawStrike* loudest, vec3 position, f32 strength, u32 limb);

struct KsWreckThud {
  vec3 position;
  f32 distance;  // 0: none this frame
};
// The nearest footfall and wreck thud of the frame are kept for the hunters' sounds.
void footfall_keep(KsFootfall* nearest, vec3 position, f32 distance, f32 scale, u32 limb);
void wreck_thud_keep(KsWreckThud* nearest, vec3 position, f32 distance);

// ---- the gun and hit sounds' own state ------------------------------------------------------

struct CannonSoundState {
  u32 contacts_processed;  // the newest contact serial voiced
  u32 last_kill_tick;
  u32 kill_chain;          // 0..4
  AudioVoice previous_shot;
  u32 report_counter;      // alternates the two reports (shots and the plain fire report)
  u32 take_counter;        // alternates the snaps (contacts and chitin hits)
  u32 last_chitin_tick;
  u32 shot_voiced;         // a cannon shot played this frame
  u32 frame_flags;         // this frame's contact flags
};

// ---- the pilot frame's sounds' own state ------------------------------------------------------

struct PilotSoundState {
  AudioVoice forge_tick;
  u32 stride_counter;
  u32 previous_turn;
  u32 previous_servo;
  f32 airflow_level;
  f32 turbine_level;
  u32 thrusting;  // the previous frame's thrusting flag
};

// ---- the hunters' sounds' own state ------------------------------------------------------------

struct HunterSoundState {
  u32 last_claw_tick;  // talons and claws
  u32 last_pack_tick;
  u32 last_audition_tick;
  u32 last_tumble_tick;
  u32 last_sever_tick;
  u32 last_compression_tick;
  u32 last_rupture_tick;
  u32 rupture_counter;
};

// ---- the bosses', the modes' and the creatures' sounds' own state -------------------------------

struct StormFrontSoundState {
  AudioVoice arm, snap, strike, answer;
  u32 paused;
};

// A lasting loop whose pan, volume and pitch follow their targets while it plays.
struct SteeredLoop {
  AudioVoice voice;
  u32 running;
  f32 pan, volume, pitch;  // the values last set
};

struct ModeSoundState {
  // The raid lifter's engine loop.
  SteeredLoop engine;
  // The homecoming flight and its theme.
  AudioVoice flight, theme;
  u32 homecoming_started;
  // The district wind and the convoy drift beds.
  AudioVoice district, drift;
  f32 district_level;
  f32 drift_volume, drift_pan, drift_pitch;
  u32 gauntlet_state_seen;  // the Gauntlet's leg state last seen, for its cue
};

struct CreatureSoundState {
  // The Miremaw's retch (also the Regent's vomit).
  AudioVoice retch;
  u32 retch_active, retch_paused;
  u32 mire_counter;
  // The hive's pulse loop and its draw.
  SteeredLoop pulse;
  AudioVoice draw;
  u32 draw_active, hive_paused;
};

struct SoundReads;
struct KsSoundInputs;

// ---- sound captions ---------------------------------------------------------------------------
// At most two short captions naming what is heard; the HUD draws them (urgency 4 and up amber).

struct SoundCaption {
  const char* text;
  i32 source;   // the event family: 0 snarl, 1 jaw snap, 2..10 the caption step's own
  i32 urgency;  // 1..7
  u32 push_tick;
  u32 expiry_tick;
  f32 distance;  // 0: not positional
  u32 spare;
};

struct CaptionList {
  u32 count;
  SoundCaption entries[2];
  u32 clock;  // the run tick of the last caption step
};

// Inserts or refreshes a caption (the caller fills text, source, urgency and distance).
void caption_push(CaptionList* list, const SoundCaption* caption);
// The caption of a hunter's call (snarl 1) or jaw snap (0): its direction from the pilot and
// its subject.
void caption_snarl(CaptionList* list, const KsSoundInputs& inputs, const SoundReads& in, u32 snarl);

// ---- the modules' inputs -------------------------------------------------------------------------
// KsSoundInputs::strike_kind: how the pursuit strike lands.
enum PursuitStrike : u32 {
  STRIKE_CUT = 0,
  STRIKE_CRUSH = 1,  // any other value crushes as well
};

// The modules read these words and values here. The hunter and wing words with their positions
// and the salvage flag are gathered from the run after the frame's ticks (`sound_inputs_gather`);
// the others are 0 until a step raises them. One-frame words are cleared by the module that reads them.
struct KsSoundInputs {
  u32 salvage_pickup;  // flag
  u32 servo_state;     // the hangar servo
  u32 boost_marker;
  u32 boost_cut;
  u32 heavy_slash;
  f32 fly_bank;       // the chassis fly bank
  u32 support_level;  // the chassis support level
  vec3 pursuit_target;
  u32 strike_kind;    // the pursuit strike: STRIKE_CUT, else crush
  // The hunters: bit 0 pack call, 1 jaw snap, 2 stalker, 3 low snap, 4 reversal.
  u32 hunter_word;
  u32 call_index;  // 0..5
  vec3 call_position;
  vec3 snap_position;
  // The fliers: bit 0 shriek, bit 1 rush; the value 4 alone is a flutter.
  u32 wing_word;
  vec3 shriek_position;
  vec3 rush_position;
  vec3 flutter_position;
  u32 flutter_phase;
  u32 wreck_severed;  // bit n: the new wreck n carries a severing marker
  // The relay bits' flag and counter.
  u32 relay_flag;
  u32 relay_counter;
  // The Gauntlet cue (1 arm, 2 split, 3 clear), one frame.
  u32 gauntlet_cue;
};

// ---- the game's director block ---------------------------------------------------------------

struct KsDirector {
  MixRecord mix;
  char* mix_path;  // null: no profile path
  u32 mix_save_failed;
  MixRecord mix_stored;  // the bytes last read from or written to the file
  u32 mix_stored_valid;
  u32 audit;         // --ks-audio-audit
  u32 no_pcm_cache;  // --ks-no-pcm-cache
  MasterBusState master;
  AudioAuditTrace trace;
  AudioAuditLogRecord* audit_log;  // audit mode only
  u32 audit_log_count;
  u32 bus_peak_count;
  f32 bus_peaks[2];  // SFX, MUSIC
  // Audit sampler window and run totals.
  u32 window_voices;
  u32 max_voices;
  f32 window_time;
  u32 window_refused;
  u32 refused_total;
  u64 run_time_ns, run_longest_ns, run_frames_48k;
  u32 run_blocks;
  // Ducking.
  f32 music_hold;
  f32 music_duck;
  u32 effects_ducked;
  u32 music_primed;
  u32 audit_frames;
  // Frame sections.
  SoundSectionTiming timing;
  u32 cannon_shots_seen;  // the cannon's shot count already voiced
  CannonSoundState cannon;
  PilotSoundState pilot;
  KsSoundInputs inputs;
  CaptionList captions;
  KsFrameHits frame_hits;
  KsClawStrike loudest_claw;  // the strongest talon strike
  KsFootfall nearest_footfall;  // the nearest claw rake
  HunterSoundState hunters;
  KsWreckThud nearest_wreck_thud;
  StormFrontSoundState storm_front;
  ModeSoundState modes;
  CreatureSoundState creatures;
  u32 beds_started;
  u32 stream_frames_pending;
  SoundtrackState music;
  RadioState radio;
  // Cost statistics of the timed director frames (cost or audit mode).
  AudioCostStats cost;
};

// ---- what the director reads of the other areas -----------------------------------------------
// The frame driver fills it from the owners' fields just before each sound call; the steps only
// read it. Of the one-frame words the director voices (SoundWords), it holds the event, overdrive
// and lift words as they stand at the call: the captions and the radio read them, and the
// director's steps read the event word only before the director clears it.
struct SoundReads {
  // The frame.
  const Camera* camera;
  u32 assets_ready;
  f32 frame_dt;
  u32 frame_steps;
  u32 captions_on;  // the sound captions setting
  // The run.
  u32 tick;
  u32 screen;
  u32 mode;
  u32 kit;
  u32 kills;
  u32 wave;
  u32 run_events;
  f32 hull;
  f32 max_hull;
  f32 mission_time;
  u32 stage_tick;
  u32 down_ticks;
  f32 entrance_time;
  // The pilot frame.
  vec3 pilot_position;
  vec3 pilot_velocity;
  f32 pilot_yaw;
  vec3 pilot_forward;
  vec3 pilot_right;
  f32 flight_lean;
  f32 flow_clock;
  f32 ground_speed;
  f32 landing_strength;
  f32 move_weight;
  f32 thrust_level;
  u32 stomp_tick;
  u32 touchdown_tick;
  u32 grounded;
  f32 dash_timer;
  u32 step_count;
  f32 step_sway;
  u32 turn_stepping;
  vec3 hit_dir;
  f32 hit_strength;
  u32 hit_tick;
  vec3 gate_cue_point;
  // The boss.
  u32 boss_kind;
  u32 boss_phase;
  vec3 boss_position;
  f32 boss_stagger;
  f32 boss_windup;
  u32 attack_kind;
  vec3 boss_event_point;
  u32 boss_danger;  // the boss's attack covers the pilot's position
  u32 walker_group;
  u32 regent_attack_kind;
  u32 regent_attack_phase;
  f32 regent_phase_length;
  f32 regent_phase_left;
  // The hunters, the bile and the fronts.
  u32 dive_strike_tick;
  vec3 dive_strike_from;
  u32 bolt_hits;
  vec3 spit_point;
  u32 mires_charging;
  vec3 breach_a;
  vec3 breach_b;
  u32 breach_state;
  vec3 front_strike_point;
  u32 champion_arrive_tick;
  u32 champion_break_tick;
  vec3 champion_point;
  u32 kill_chain;
  const WreckSnapshot* wrecks;  // the frame's new wrecks (their count is a SoundWords word)
  // The weapons.
  u32 second_swing;
  u32 slash_tick;
  u32 piston_tick;
  u32 hit_streak;
  u32 hit_streak_tick;
  u32 sunbreak_shots;
  u32 sunbreak_selected;
  f32 threat_meter;
  u32 overdrive_events;
  u32 bolt_cuts;
  u32 bolt_hit_tick;
  vec3 burst_point;
  vec3 cut_point;
  vec3 last_hit_point;
  u32 cut_tick;   // the blade's cut this frame: its tick and how many it touched
  u32 cut_count;
  vec3 shell_position;
  u32 shot_serial;
  u32 shot_log_count;
  const ShotLogEntry* shot_log;
  u32 streak_index;
  u32 streak_heavy;
  // The modes.
  u32 homecoming_ticks;
  u32 homecoming_result;
  u32 debrief_skipped;
  u32 raid_pass_tick;
  u32 raid_missed_tick;
  u32 raid_hold_ticks;
  u32 raid_result_ticks;
  u32 raid_events;
  vec3 lifter_position;
  u32 gauntlet_state;
  u32 backlash_clear_tick;
  u32 style_rank;
  u32 style_tick;
  u32 front_repair_used;
  ConvoyVehiclePose convoy[4];  // the convoy's vehicles
};

// The one-frame words the director voices. It clears the run's own (lent by the driver); the other
// areas' words it only reads, and hands back which of them it heard for the driver to clear.
struct SoundWords {
  u32* run_events;
  u32 action_events;      // the chassis actions
  u32* wreck_count;       // the frame's new wrecks
  u32 walker_landed;      // the walkers' legs that landed
  u32 front_strike_bits;  // the storm front's strike events
  u32 raid_events;        // the raid lift's cues
  u32 overdrive_events;
};
// The words of other areas the director heard this frame (its result): each one is cleared by the
// driver once the director returns.
enum SoundHeard : u32 {
  SOUND_HEARD_ACTIONS = 1u << 0,  // the chassis actions
  SOUND_HEARD_FRONT = 1u << 1,    // the storm front's strike events
  SOUND_HEARD_RAID = 1u << 2,     // the raid lift's cues
  SOUND_HEARD_OVERDRIVE = 1u << 3,
  SOUND_HEARD_WALKER = 1u << 4,   // the walkers' landed legs
};

// ---- mix levels and the mix record ----------------------------------------------------------

void mix_record_defaults(MixRecord* out);
u32 mix_record_check_v1(u32 music, u32 effects);
u32 mix_record_check_v2(const MixRecord* r);
// The mix channels, in the settings screen's row order.
enum MixChannel : u32 { MIX_CHANNEL_MUSIC, MIX_CHANNEL_EFFECTS, MIX_CHANNEL_VOICES, MIX_CHANNEL_NIGHT, MIX_CHANNEL_COUNT };
// One channel's level in the live record (the night compressor is 0 or 1); the check word is made
// when the record is written.
u32 mix_level(const MixRecord* mix, u32 channel);
void mix_set_level(MixRecord* mix, u32 channel, u32 level);
// Parses a mix file's bytes: 1 and the record (a version-1 record migrated) when valid.
u32 mix_record_parse(const void* bytes, u64 size, MixRecord* out);
// The path of the mix file for a profile path stem ("%.mix"); 0 when there is no stem.
u32 mix_record_path(const char* stem, char* out, u32 cap);
// Reads the mix file into the live record: defaults when missing (silent) or invalid (WARN).
void mix_record_load(KsDirector* d);
// Writes the live record as 24 bytes "KSM2" with a fresh check word (atomic, flushed). Sets the
// save-failed flag; nothing is written when no path is known. 1 when written.
u32 mix_record_write(KsDirector* d);
// 1 when the live record differs from the bytes last read from or written to the file.
u32 mix_record_changed(const KsDirector* d);
// Sets the night compressor and the bus levels from the live record.
void mix_apply(KsSound* s, KsDirector* d);
// Start-up: the audit and cache flags, the mix file beside the profile path (its path made in the
// game's arena), the levels, the cue bank and the soundtrack.
void music_init(KsSound* s, KsDirector* d, Allocator* game_arena, const char* profile_path);

// ---- master bus ---------------------------------------------------------------------------

u32 master_bus_process(void* user, f32* samples, u32 frames, u32 rate);
void master_bus_effect(void* user, f32* samples, u32 frames, u32 rate);
void master_limiter(MasterBusState* state, f32* samples, u32 frames, u32 rate);
void night_compressor(f32* envelope, f32* samples, u32 frames, u32 rate);
void bus_peak_meter(f32* peak, const f32* samples, u32 frames, u32 rate);
void audio_audit_sample(const KsSound* s, KsDirector* d, f32 dt);
// Appends a trace record while there is room, else counts it dropped.
void audio_audit_trace_add(KsDirector* d, u32 kind, u32 v0, u32 v1, u32 v2, u32 v3, u32 v4, u32 v5, u32 v6);

// ---- director ------------------------------------------------------------------------------

// Returns the SoundHeard words it voiced, which the caller then clears.
u32 sound_director(KsSound* s, KsDirector* d, KsSoundCues* cues, const SoundWords& words, const SoundReads& in,
                   f32 dt);
// After the frame's ticks: takes the run's strike and flier cue words (raised by the hunters'
// attacks and the reversal during the ticks) into the hunter and wing words with the positions of
// the hunters that made them, and a supply cache's pickup into the salvage flag (the driver then
// clears the strike and flier words and the pickup for the next frame).
void sound_inputs_gather(KsSoundInputs* in, const KsStrikeCues& strikes, vec3 strike_warn_point, u32 cache_picked_up);
// The frame step's call: with --ks-audio-cost or --ks-audio-audit it prepares the section
// timing before the director and clears the stamp after it.
u32 sound_director_frame(KsSound* s, KsDirector* d, KsSoundCues* cues, const SoundWords& words, const SoundReads& in,
                         f32 dt);
void sound_section_mark(KsDirector* d, u32 section);
// The timed frame's hand-over to the audio cost statistics (director_ns: the whole call).
void sound_cost_frame(const KsSound* s, KsDirector* d, u64 director_ns);
// The cue modules' Backlash audit record: appended in audit mode whenever the run's Backlash flags
// word is not 0 (the director clears the word in every mode).
void backlash_audit_record(KsDirector* d, const KsSoundCues& cues, const SoundReads& in);
// The effects ducking and the music duck (the director's first section).
void sound_duck_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, f32 dt);

// ---- soundtrack ----------------------------------------------------------------------------

extern const char* const kTrackNames[5];
u32 soundtrack_beat_count(u32 track);
const u32* soundtrack_beats(u32 track);
f32 next_beat_time(u32 track, f32 t);
u32 soundtrack_open(KsSound* s, KsDirector* d);
f32 soundtrack_position(KsSound* s, const SoundtrackState* m, AudioVoice voice, u32 track);
struct SoundtrackChoice {
  u32 track;
  f32 gain;
  f32 start;  // -1: the track's resume position
};
SoundtrackChoice soundtrack_choose(SoundtrackState* m, const KsSoundCues& cues, const SoundReads& in, f32 dt);
void soundtrack_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, f32 dt, f32 music_gain);
void music_events_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, f32 dt);
void music_impact_duck(KsSound* s, SoundtrackState* m, f32 depth, u32 thump);
void stinger_queue(const KsSound* s, SoundtrackState* m, u32 cue_type);

// ---- radio ---------------------------------------------------------------------------------

RadioLine radio_line(u32 id);
// The 23 clip loads of start-up into the radio's sources (indexed by line id).
void radio_clips_load(KsSound* s, AudioSource (&sources)[KS_RADIO_LINES + 1], u32* source_count);
void radio_step(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in, const AudioSource* sources,
                u32 source_count, f32 dt);

// ---- the sound modules the director's sections call -------------------------------------------

// The cannon's inputs as the bullets step keeps them: the shot count and last shot tick are the
// streak's, the burst is the streak index and the punch its heavy flag; the contacts are the shot
// log, whose codes carry the contact flags (bit 1 guard, 2 armoured, 3 kill, 4 scenery).
u32 cannon_shot_count(const SoundReads& in);
u32 cannon_contact_flags(u32 code);

u32 cannon_sound_reset_due(const KsDirector* d, const SoundReads& in);
void cannon_sound_reset(KsDirector* d);
void cannon_shot_sound(KsSound* s, KsDirector* d, const SoundReads& in);
u32 cannon_contact_sounds(KsSound* s, KsDirector* d, const SoundReads& in);  // this frame's contact flags
void chitin_hit_sound(KsSound* s, KsDirector* d, const SoundReads& in);
void homecoming_flight_sound(KsSound* s, KsDirector* d, const SoundReads& in);
void mire_voice_sound(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in);
// 1 when the flash rush fired.
u32 forge_flash_sounds(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in);
// 1 when the chassis relay fired.
u32 chassis_sounds(KsSound* s, const KsDirector* d, const KsSoundCues& cues, u32 action_events, const SoundReads& in);
void pursuit_sound(KsSound* s, const KsDirector* d, const KsSoundCues& cues, const SoundReads& in);
// 1 when the front's strike word was heard (a pause keeps it for the resume).
u32 storm_front_sound(KsSound* s, KsDirector* d, u32 front_strike_bits, const SoundReads& in);
void chassis_release_sounds(KsSound* s, u32 action_events);
u32 raid_lift_engine_running(const KsDirector* d);
// 1 when the lift's cue word was heard (in a raid).
u32 raid_lift_sound(KsSound* s, KsDirector* d, u32 raid_events, const SoundReads& in);
u32 hive_sound_active(const KsDirector* d);
void hive_sound(KsSound* s, KsDirector* d, KsSoundCues* cues, const SoundReads& in, u32 events);
void gauntlet_cue_sound(KsSound* s, KsDirector* d, const SoundReads& in);
void shrieker_sounds(KsSound* s, KsDirector* d, const SoundReads& in);
void wreck_sounds(KsSound* s, KsDirector* d, u32 wreck_count, const SoundReads& in, u32 kill);
void talon_claw_sounds(KsSound* s, KsDirector* d, const SoundReads& in, u32 events);
void hangar_servo_sound(KsSound* s, KsDirector* d, const SoundReads& in);
void hunter_layer_sounds(KsSound* s, KsDirector* d, const SoundReads& in);
void overdrive_chimes(KsSound* s, u32 overdrive_events);
void burst_sounds(KsSound* s, const SoundReads& in, u32 events);
u32 ambient_beds_start(KsSound* s, KsDirector* d);  // 1 once the beds run
void convoy_clear_chime(KsSound* s, const KsSoundCues& cues, u32 events);
void ambient_bed_sounds(KsSound* s, KsDirector* d, const KsSoundCues& cues, const SoundReads& in);
void boss_loop_sounds(KsSound* s, u32 walker_landed, const SoundReads& in, u32 events);
void pilot_bed_sounds(KsSound* s, KsDirector* d, const SoundReads& in, u32 events);
void event_sounds(KsSound* s, KsDirector* d, const SoundReads& in, u32 events);

void sound_captions(KsDirector* d, const KsSoundCues& cues, const SoundReads& in);

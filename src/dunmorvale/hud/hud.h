// The game's HUD: the per-frame context and its widgets in the 1280 x 720 reference space, the
// values the panels read (gathered once per frame from the game state), and the panels.
// Everything is immediate-mode: every widget opens one floating layout element (two for the threat
// arrow) and closes it again, so later widgets lie above earlier ones.
#pragma once

struct QnContext;
struct QnPadInput;

#include "base/base.h"
#include "dunmorvale/data/ks_math.h"
#include "engine/rendering/camera.h"
#include "engine/ui/layout/trellis.h"

struct HudScreenReads;
struct HudScreenWrites;
struct QnInputState;
struct KsCity;
struct EcsWorld;
struct KsEnemy;
struct TextureSlot;
struct UISystem;
typedef u64 EcsEntity;

// ---- context and widgets ----------------------------------------------------------------------

struct HudContext {
  f32 scale;       // pixels per reference unit
  f32 ref_width;   // the window in reference units
  f32 ref_height;
  u32 counter;     // running widget counter, 0 at the start of every frame
  u64 font;        // the HUD font family handle (0: none)
  i32 font_slot;   // the family's slot in the UI, -1 while its faces are not loaded (font 0)
};

typedef TrellisColor HudColor;

// The HUD palette.
extern const HudColor kHudPanel;       // (4, 12, 22, 148)
extern const HudColor kHudDeepPanel;   // (7, 15, 28, 220)
extern const HudColor kHudDarkPanel;   // (5, 13, 24, 239)
extern const HudColor kHudText;        // (222, 236, 244, 255)
extern const HudColor kHudCyan;        // (60, 226, 241, 255)
extern const HudColor kHudAmber;       // (255, 179, 95, 255)
extern const HudColor kHudRed;         // (255, 85, 92, 255)
extern const HudColor kHudLime;        // (191, 252, 66, 255)
extern const HudColor kHudTrack;       // (95, 118, 143, 130)
extern const HudColor kHudLetterbox;   // (3, 7, 11, 255)

static inline HudColor hud_alpha(HudColor c, f32 alpha) { return HudColor{c.r, c.g, c.b, alpha}; }

// The context for a layout of width x height pixels; scale 0 (draw nothing) for an empty layout.
HudContext hud_context_make(u32 width, u32 height, u64 font, i32 font_slot);

void hud_rect(HudContext* c, f32 x, f32 y, f32 w, f32 h, HudColor colour);
void hud_label(HudContext* c, f32 x, f32 y, f32 size, HudColor colour, const char* text);
// The width of a label of that size as the layout measures it, in reference units, in the font
// the label is set in this frame (0 without a measure hook).
f32 hud_label_width(const HudContext* c, f32 size, const char* text);
// A label that starts at x unless its measured text would pass right (less a small margin); then
// it ends there, so it keeps inside its box.
void hud_label_within(HudContext* c, f32 x, f32 y, f32 size, HudColor colour, const char* text, f32 right);
void hud_stroke(HudContext* c, f32 x, f32 y, f32 r, f32 a, f32 w, f32 h, f32 extra, HudColor colour);
void hud_threat_arrow(HudContext* c, f32 x, f32 y, f32 dx, f32 dy, f32 size, u32 notched, HudColor colour);
void hud_shade(HudContext* c, f32 x, f32 y, f32 w, f32 h, u32 flip);
// An image element of w x h pixels at (px, py) pixels showing the whole texture, clipped to the
// band (u0, v0, u1, v1) in element fractions; tag and index name it, the index is its depth.
void hud_image(HudContext* c, const char* tag, u32 index, f32 px, f32 py, f32 w, f32 h, u64 texture, const f32 band[4],
               f32 opacity);
void hud_bar(HudContext* c, f32 x, f32 y, f32 w, f32 fraction, HudColor colour);
// A stop of a full-window gradient: its place along the gradient (0..1) and its colour.
struct HudStop {
  f32 position;
  HudColor colour;
};
// One element over the whole window painted with a linear gradient at 90 degrees (left to right)
// through n stops (at most 4); it takes one counter value, which names it and is its depth.
void hud_window_gradient(HudContext* c, const char* tag, const HudStop* stops, u32 n);
// A world point on the HUD: false when it is less than 1 m in front of the camera or lands
// outside the HUD margins (out untouched then).
bool hud_project_point(const HudContext* c, const Camera* camera, vec3 p, f32 out[2]);
// A label formatted into the UI frame's storage ("%" placeholders).
template <typename... T>
const char* hud_fmt(const char* format, const T&... v);
// "%:%%.%%" race time of a tick count.
void hud_time_label(HudContext* c, f32 x, f32 y, f32 size, u32 ticks, HudColor colour);
// s(x) = x²(3 − 2x) of x clamped to [0, 1].
static inline f32 hud_smooth(f32 x) {
  x = clamp01(x);
  return x * x * (3.0f - 2.0f * x);
}

u32 point_in_rect(f32 px, f32 py, f32 x, f32 y, f32 w, f32 h);
// 1 when the pointer lies in the rectangle (x, y, w, h) of the 1280 x 720 reference space fitted
// into the viewport; 0 for an empty viewport.
u32 pointer_in_reference_rect(const QnInputState* input, u32 viewport_width, u32 viewport_height, f32 x, f32 y,
                              f32 w, f32 h);

// ---- what the panels read --------------------------------------------------------------------

#define HUD_MAX_HUNTERS 32u
#define HUD_MAX_PROJECTILES 6u

struct HudHunter {
  vec3 position;
  vec3 aim_point;
  f32 health;
  f32 windup;  // seconds
  u32 kind;
};

struct HudProjectile {
  vec3 position;
  vec3 impact;
  u32 launch_tick;
  u32 flight_ticks;
  u32 done;
};

struct HudShard {
  vec3 position;
  u32 kind;
};
#define HUD_MAX_SHARDS 64u

struct HudChampion {
  vec3 marker;       // where its marker stands
  f32 health;
  u32 alive;
  f32 armour_damage;  // the armour breaks at 180
};
#define HUD_MAX_CHAMPIONS 8u

struct HudCaption {
  const char* text;
  i32 urgency;
};

// One frame's values of the run record and the game state, as the panels read them.
struct HudView {
  // The game's four interface sheets (null: none).
  const TextureSlot* sheets;
  // frame
  u32 screen, mode, tick;
  u32 pad;  // the last input came from a gamepad
  u32 settings_open, directives_open, raid_briefing, research_board_open, homecoming;
  u32 profile_unavailable;
  f32 save_retry;
  // settings
  u32 minimal, flashes, captions_on, threats_on, aim_assist;
  // key names for the current device ("--" when unnamed)
  const char* key_dash;
  const char* key_lift;
  const char* key_slash;
  const char* key_kick;
  const char* key_vent;
  const char* key_draw;
  // pilot
  vec3 pilot, pilot_forward, pilot_right;
  f32 hull, max_hull, boost, heat;
  u32 overheated, redline;
  f32 vent_timer, piston_timer;
  u32 kills, mech_kit, gun_kind, boost_level, dash_cost_level;
  u32 ward_level;
  f32 ward_charge;
  u32 ward_timer;
  u32 overdrive_ticks, overdrive_level;
  f32 overdrive_charge;
  u32 sword_drawn, sunbreak_fitted, autocannon_upgrades, beam_upgrades, barrage_owned;
  u32 missile_level, lock_ready_tick;
  f32 missile_cooldown;
  u32 drone_level, drones_off, drones_low, stored_charges;
  u32 marks, boost_recovery_tick, reversals, slam_move, stomp;
  f32 relay_window;
  u32 relay_used;
  u32 upgrade_bits;
  // campaign
  u32 stage, boss_phase, stage_tick, stage_kills, convoys_launched, convoys_cleared;
  u32 heart_present, heart_destroyed, stress, salvage, seed, research_gained;
  // boss
  f32 boss_hull, boss_exposed, boss_attack_timer, boss_attack_length;
  u32 boss_attack_kind, boss_breaks;
  f32 boss_weak_hp[3];
  u32 boss_weak_open[3];
  vec3 boss_weak_point[3];
  f32 engage_timer, boss_entrance;
  u32 boss_danger;  // the pilot stands inside the prepared attack's area
  u32 boss_present;  // a boss stands with hull left (its weak points can be marked)
  f32 boss_windup;   // the prepared attack's wind-up left, seconds
  vec3 boss_core;
  u32 hold;
  // challenges
  u32 clear_tick, returns, cuts;
  // the Talon run's dive warning: until the dive lands, where it lands and where the diver is
  u32 dive_end_tick;
  vec3 dive_point, diver;
  u32 regent_duel;
  u32 clashes, deflects;
  const char* grade;  // the duel mode's grade letter (Backlash or Talon)
  // camera
  const Camera* camera;
  vec3 camera_pos, camera_forward;
  // reticle and feedback
  u32 lock_active;
  vec3 lock_point;
  u32 aim_valid;
  vec3 aim_point;
  u32 focus, aim_held;
  f32 look_timer, lunge_distance;
  u32 hit_tick, kill_tick, kill_combo;
  vec3 hit_point, kill_point;
  u32 hurt_tick;  // the last hit on the frame: the damage arc and the edge vignette
  vec3 hurt_dir;
  f32 hurt_intensity;
  // recovery cache (tick 0: none) and the gun's charge and cooldown
  u32 cache_tick;
  vec3 cache_pos;
  f32 gun_charge, gun_cooldown, fire_interval;
  // the rest of the combat cues: the overdrive step's two action timers (strokes A and B, 0..1),
  // the aim offsets, volley blend and drone deploy envelope that move the aim mark off the centre
  f32 stroke_a, stroke_b, aim_offset[2], volley_blend, drone_envelope;
  f32 sunbreak_cooldown, sunbreak_spread, guard_timer;
  u32 sunbreak_level;
  u32 rack_tick, rack_hull, rack_boost, rack_argos;  // rack sync: notice tick, amounts, source
  u32 wave;
  f32 next_pincer;  // run clock of the next pincer, seconds
  f32 parry_window, reversal_window;
  u32 return_tick, return_landed_tick, reversal_tick, rupture_stacks, rupture_until;
  u32 follow_up_taken, piston_step, piston_hit, reach, grounded_low;
  u32 flashcut_count, flashcut_tick, flashcut_burst, flashcut_burst_flag;
  u32 cover_ahead;  // a standing yard gate stops the line of fire ahead
  // style meter
  u32 style_level, style_tick, style_end_tick, style_actions;
  // lightning front
  u32 front_active, front_strike_tick, front_returned, slash_tick;
  f32 front_cx, front_cz;
  u32 front_exposed;  // nothing overhead for 140 m above the pilot
  // threats
  u32 hunter_count;
  HudHunter hunters[HUD_MAX_HUNTERS];
  u32 projectile_count;
  HudProjectile projectiles[HUD_MAX_PROJECTILES];
  // captions and radio
  u32 caption_count;
  HudCaption captions[2];
  u32 radio_on;
  i32 radio_speaker;
  f32 radio_elapsed, radio_duration;
  const char* radio_first;
  const char* radio_second;
  // raid
  u32 raid_wave, raid_cinematic, research_total;
  u32 pointer_over[2];  // the pointer over the briefing's launch and back buttons
  u32 raid_missed, raid_quota, raid_called_tick, raid_departed_tick, raid_earliest_tick, raid_hold;
  vec3 raid_zone;
  // Survival
  f32 run_clock;
  u32 shard_count;
  HudShard shards[HUD_MAX_SHARDS];
  u32 weapon_level, weapon_up_tick, weapon_gain_tick;
  f32 weapon_progress;
  u32 rank, rank_xp, manual_aim, survival_boss;
  u32 points, round, style_bonus, best_points, style_points, breaks, round_offset;
  u32 pack_active, pack_end_tick, pack_kind;
  vec3 pack_position;
  // the Hollow Regent's fight: its attack state (1 wind-up, 2 active, 3 recovery), the wind-up's
  // elapsed time and length in seconds
  f32 regent_guard_broken;
  u32 regent_attack_kind, regent_attack_state, regent_follow_up;
  f32 regent_progress, regent_windup;
  vec3 regent_position;
  // the hive's chamber (brood states 4 and 5)
  u32 brood_state, hatch_code, plates;
  f32 chamber_open, carapace_broken, brood_progress, armour_fraction;
  // champions
  u32 champion_feature, champion_break_tick, lock_state;
  vec3 champion_break_point;
  u32 champion_count;
  HudChampion champions[HUD_MAX_CHAMPIONS];
  // Stillwater: the duelling enemy's kind, attack state and swing
  u32 redirect_tick, guard_broken_tick, guard_tick, fall_tick, fall_state, learned_tick;
  u32 duel_kind, duel_state;
  f32 swing_timer, swing_duration;
  vec3 duel_position;
  f32 queued_cut;
  u32 stage_field;
  // location name state (read and written)
  u32* location;  // shown id, last tick seen, change tick; null: no location name
  // Gauntlet records
  u32 gauntlet_kit, gauntlet_legs, gauntlet_splits[3];
  u32 record_splits[3];
  u32 records_unavailable, new_best;
  u32 selection, inputs_released;
};


// ---- panels -----------------------------------------------------------------------------------

// The whole interface of one frame into the open UI frame; nothing when the layout is empty.
// in and out: what the hangar and end-of-sortie screens, the list menus and the settings screen
// read and write (null: only the view is drawn, without them).
void hud_draw(HudContext* c, HudView* v, const HudScreenReads* in, const HudScreenWrites* out);
void hud_draw(HudContext* c, HudView* v);
// The frame's drawing context: the layout size and the HUD family once its faces are in.
HudContext hud_frame_context(UISystem* ui, u64 font_family);
// The first ready frame on a tall window: every HUD size of the common glyphs drawn off screen,
// so that their pages are made before they are first seen.
void hud_glyph_warmup(UISystem* ui, u64 font_family);
void hud_glyph_labels(HudContext* c);
// The HUD frame's yard: the pilot's x in (-206, -125) and z in (-99, 26).
inline bool hud_in_yard(vec3 p) { return p.x > -206.0f && p.x < -125.0f && p.z > -99.0f && p.z < 26.0f; }
// The breakable-cover hint: in the yard, with no boss phase and the pilot below 6.8 m, the line
// of fire from the pilot along the view stops within 35 m against a standing yard gate.
u32 hud_cover_ahead(const KsCity* city, vec3 pilot, u32 boss_phase, vec3 view_forward);

void mission_hud(HudContext* c, const HudView* v, const char* system_name);
void location_banner(HudContext* c, const HudView* v, u32 in_yard);
void objective_banner(HudContext* c, const HudView* v);
void combat_cues(HudContext* c, const HudView* v, const char* system_name);
void style_meter_hud(HudContext* c, const HudView* v, f32 flash);
void hit_marker(HudContext* c, const HudView* v, f32 x, f32 y);
void damage_arc(HudContext* c, const HudView* v, f32 x, f32 y);
void threat_indicators(HudContext* c, const HudView* v);
void projectile_rings(HudContext* c, const HudView* v);
bool front_strike_check(const HudView* v);
void front_prompt(HudContext* c, const HudView* v);
void caption_rows(HudContext* c, const HudView* v);
void radio_subtitles(HudContext* c, const HudView* v);
void boss_panel(HudContext* c, const HudView* v);
void raid_lifter_panel(HudContext* c, const HudView* v);
void raid_briefing(HudContext* c, const HudView* v, const char* system_name);
// The magnetic-lock letterbox while the lifter takes off, then the after-action card.
void raid_after_action(HudContext* c, const HudView* v);
// The rank XP a Survival rank needs.
u32 survival_rank_threshold(u32 rank);
// The Survival HUD; true when it drew the round-end panel (the whole screen).
bool survival_hud(HudContext* c, const HudView* v);
void challenge_panel(HudContext* c, const HudView* v);
void regent_callouts(HudContext* c, const HudView* v);
// The hive's chamber, carapace and champion-armour panel at the left.
void chamber_panel(HudContext* c, const HudView* v, bool champion_locked);
// Champion markers and the armour-break burst; true when a champion is the locked target.
bool champion_markers(HudContext* c, const HudView* v, f32 flash);
void stillwater_prompt(HudContext* c, const HudView* v);
void engage_line(HudContext* c, const HudView* v);
void pause_panel(HudContext* c, const HudView* v);
void result_panel(HudContext* c, const HudView* v);
void target_down_panel(HudContext* c, const HudView* v);
void gauntlet_result_panel(HudContext* c, const HudView* v);
void retry_prompt(HudContext* c, const HudView* v, f32 x, f32 y, f32 left_w, f32 gap, f32 right_w, const char* right);

// What the offscreen lens audit reads: whether it runs, the screen, the frame's simulation steps,
// whether a lunge has a candidate, the frame's hunters and the camera.
struct LensAuditReads {
  u32 on;
  u32 screen;
  u32 frame_steps;
  u32 lunge_candidate;
  EcsWorld* world;
  const EcsEntity* hunters;  // hunter_count of them
  u32 hunter_count;
  const Camera* camera;
};
// The offscreen lens audit of one frame: ring points around the focused hunters counted into
// *rings_total, those on the HUD into *rings_visible.
void hud_lens_audit(const LensAuditReads& in, const HudContext* c, u32* rings_total, u32* rings_visible);
// The hunters' record component of the world (0 without a world), and hunter i's record (null
// when there is none).
u64 hud_enemy_component(EcsWorld* world);
const KsEnemy* hud_hunter_record(EcsWorld* world, const EcsEntity* hunters, u64 component, u32 i);

// ---- label texts --------------------------------------------------------------------------------

const char* hud_text_copy(const char* chars, u64 length);

#include "lib/format.h"
#include "dunmorvale/weapons/weapons.h"

template <typename... T>
const char* hud_fmt(const char* format, const T&... v) {
  char buffer[256];
  const u64 n = qn_format(buffer, sizeof buffer, format, v...);
  return hud_text_copy(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
}


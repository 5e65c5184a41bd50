// The long play: a scripted pilot that plays the game one drawn frame at a time through its own
// input. On the field it writes the controls record each frame as input mapping would; on the
// hangar and the menu screens it taps keys into the frame's input state, which the menus then
// read as a player's. From the hangar it flies campaign sorties (refits, route choices, debriefs
// and the next sortie) until it has played its stage time; started on a boss's stage, or sent to
// the duel through the hangar's menus, it fights until the boss or the pilot falls. Each stage
// ends with a log line of how far it got and what the run used. Behind --offscreen and
// --ks-test-profile like the other harnesses; it changes no file.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dunmorvale/game/harness.h"
#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hud/menu_input.h"
#include "engine/ecs/ecs.h"
#include "engine/rendering/renderer.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "shell/qn_engine.h"

namespace {

// The frames a tapped key stays up between two taps: longer than the menus' press gate needs to
// re-arm (a third of a second at 60 frames a second).
constexpr u32 kTapPeriod = 24;

const char* stage_name(u32 stage) {
  static const char* const kNames[] = {"siege",      "Siege Behemoth", "storm front",   "Vazer Ovovezaru",
                                       "hive front", "Brood Empress",  "Hollow Regent", "off the field"};
  return kNames[stage < 8 ? stage : 7];
}

// The stage a run is on: the siege until its Behemoth engages, then one per boss kind.
u32 stage_of(const KsRun* run) {
  if (run->screen == SCREEN_HANGAR) return 7;
  switch (run->boss_kind) {
    case BOSS_BEHEMOTH: return run->boss_phase != 0 ? 1u : 0u;
    case BOSS_STORM_FRONT: return 2;
    case BOSS_STORM: return 3;
    case BOSS_HIVE_FRONT: return 4;
    case BOSS_EMPRESS: return 5;
    case BOSS_REGENT: return 6;
    default: return 7;
  }
}

// The process's peak resident memory in kB (VmHWM); 0 when it cannot be read.
u64 peak_memory_kb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  u64 kb = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    if (sscanf(line, "VmHWM: %llu", &v) == 1) {
      kb = v;
      break;
    }
  }
  fclose(f);
  return kb;
}

u32 f32_bits(f32 v) {
  u32 b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// A key held for one frame: down and pressed on a tap frame, released on the frame after.
void key_tap(KsGame* g, u32 key, bool tap) {
  QnButtonState* k = &g->input.keys[key];
  if (tap) {
    k->pressed = !k->down;
    k->down = 1;
    k->released = 0;
  } else if (k->down) {
    k->down = 0;
    k->pressed = 0;
    k->released = 1;
  }
}

}  // namespace

struct LongPlay {
  u32 active;
  u32 fight;          // 1: one boss fight, which ends at the first fall
  u32 duel;           // the fight is the Regent duel, entered through the hangar's menus
  u32 limit_ticks;    // stage time to play
  u32 frame_ticks;    // ticks per fixed-step frame, 1..6
  u32 played_ticks;   // live ticks played in all stages
  u32 frames;         // frames the pilot saw
  u32 sorties;
  u32 stage;          // the stage being played; 7 off the field
  u32 stage_ticks, stage_frames_start, stage_kills_start;
  u32 last_screen;
  u32 tap_clock;
  u32 next_minute;    // stage time of the next minute line, in ticks
  u32 done;
};

static LongPlay g_long_play;

// The renderer's tables: in use now, the most in use at once since the renderer was made, and
// their capacities.
// FNV-1a over bytes, continued from h.
static u64 digest_bytes(u64 h, const void* data, u64 size) {
  const u8* b = (const u8*)data;
  for (u64 i = 0; i < size; i++) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

// The picture the scene hands the renderer, to the bit: every slot's kind, flags, fades and
// transforms, and the camera. Two runs that draw alike give the same digest.
static u64 scene_digest(const KsGame* g) {
  u64 h = 0xcbf29ce484222325ull;
  for (u32 i = 0; i < KS_SCENE_SLOTS; i++) {
    const ModelSlot& s = g->model_slots[i];
    const u32 words[4] = {s.kind, s.visible, s.fade_level, f32_bits(s.forced_fade)};
    h = digest_bytes(h, words, sizeof(words));
    if (s.visible) h = digest_bytes(h, &s.interp, sizeof(s.interp));
  }
  return digest_bytes(h, &g->scene_view.camera, sizeof(g->scene_view.camera));
}

static void renderer_use_log(const KsGame* g) {
  if (!g->renderer) return;
  RendererCapacityUse u;
  renderer_capacity_use(g->renderer, &u);
  const RendererTableUse* t[] = {&u.model_instances, &u.skinned_instances, &u.submesh_instances, &u.visible_instances,
                                 &u.transforms,      &u.lights,            &u.transparent_draws};
  StringBuilder sb;
  char text[512];
  sb_init(&sb, text, sizeof text);
  static const char* const kNames[] = {"model instances", "skinned", "submesh", "visible", "transforms", "lights", "transparent"};
  for (u32 i = 0; i < 7; i++) {
    if (i) sb_append_cstr(&sb, ", ");
    sb_append_cstr(&sb, kNames[i]);
    sb_append_cstr(&sb, " ");
    sb_append_u64(&sb, t[i]->used);
    sb_append_cstr(&sb, " of ");
    sb_append_u64(&sb, t[i]->capacity);
    sb_append_cstr(&sb, " (high water ");
    sb_append_u64(&sb, t[i]->high_water);
    sb_append_cstr(&sb, ")");
  }
  QN_LOG_INFO("dunmorvale", "KS long play renderer: %", (const char*)text);
}

static void stage_log(KsGame* g, const char* outcome) {
  LongPlay* lp = &g_long_play;
  const KsRun* run = &g->run;
  QN_LOG_INFO("dunmorvale",
              "KS long play stage % sortie %: % s of stage time (% ticks), % frames drawn, tick %, kills %, hull %, boss phase %, "
              "%; peak memory % kB",
              stage_name(lp->stage), lp->sorties, fa_f64(lp->stage_ticks / 60.0, 1), lp->stage_ticks,
              g->frames_drawn_after_ready - lp->stage_frames_start, run->tick, run->kills - lp->stage_kills_start,
              fa_f64(run->hull, 1), run->boss_phase, outcome, peak_memory_kb());
  renderer_use_log(g);
}

static void stage_begin(KsGame* g, u32 stage) {
  LongPlay* lp = &g_long_play;
  lp->stage = stage;
  lp->stage_ticks = 0;
  lp->stage_frames_start = g->frames_drawn_after_ready;
  lp->stage_kills_start = g->run.kills;
  if (stage != 7) QN_LOG_INFO("dunmorvale", "KS long play: sortie % enters the % at tick %", lp->sorties, stage_name(stage), g->run.tick);
}

static void long_play_end(KsGame* g, const char* outcome) {
  LongPlay* lp = &g_long_play;
  const KsRun* run = &g->run;
  if (lp->stage != 7) stage_log(g, outcome);
  const vec3 p = run->pilot_position;
  QN_LOG_INFO("dunmorvale",
              "KS long play end: %; % s of stage time in % sorties, % frames; final tick % position % % % (bits % % %), "
              "peak memory % kB",
              outcome, fa_f64(lp->played_ticks / 60.0, 1), lp->sorties, lp->frames, run->tick, fa_f64(p.x, 4), fa_f64(p.y, 4),
              fa_f64(p.z, 4), fa_hex(f32_bits(p.x), 8), fa_hex(f32_bits(p.y), 8), fa_hex(f32_bits(p.z), 8), peak_memory_kb());
  lp->done = 1;
  qn_request_quit();
}

// ---- the field pilot ----------------------------------------------------------------------

// The nearest live hunter within reach; false when there is none.
static bool nearest_hunter(KsGame* g, vec3* out, f32* out_d2) {
  EcsWorld* w = g->world;
  if (!w) return false;
  const u64 component = ecs_component_register(w, sizeof(KsEnemy), 4, "KsEnemy");
  const vec3 p = g->run.pilot_position;
  f32 best = 140.0f * 140.0f;
  bool found = false;
  for (u32 i = 0; i < g->hunter_count; i++) {
    const KsEnemy* h = (const KsEnemy*)ecs_get_component(w, g->hunter_entities[i], component);
    if (!h || h->hit_points <= 0.0f) continue;
    const f32 dx = h->position.x - p.x, dz = h->position.z - p.z;
    const f32 d2 = dx * dx + dz * dz;
    if (d2 < best) {
      best = d2;
      *out = h->position;
      found = true;
    }
  }
  *out_d2 = best;
  return found;
}

// The controls of one live frame: face the boss or the nearest hunter, hold the plaza, fire and
// aim, vent, cut what comes close or strikes, dash out of a boss's wind-up, and use the salvo,
// the drones and the overdrive on their own clocks.
void long_play_pilot(KsControls* out, KsGame* g) {
  const KsRun* run = &g->run;
  memset(out, 0, sizeof *out);
  const u32 d = run->tick >= run->stage_tick ? run->tick - run->stage_tick : 0;
  const bool boss = run->boss_phase != 0 || run->boss_kind == BOSS_REGENT;
  vec3 target{};
  f32 target_d2 = 0.0f;
  bool has_target = false;
  if (boss) {
    target = run->boss_position;
    const f32 dx = target.x - run->pilot_position.x, dz = target.z - run->pilot_position.z;
    target_d2 = dx * dx + dz * dz;
    has_target = true;
  }
  vec3 hunter{};
  f32 hunter_d2 = 0.0f;
  const bool near_hunter = nearest_hunter(g, &hunter, &hunter_d2);
  // A hunter at close quarters is faced before the boss.
  if (near_hunter && (!has_target || hunter_d2 < 18.0f * 18.0f)) {
    target = hunter;
    target_d2 = hunter_d2;
    has_target = true;
  }
  if (has_target) out->look_yaw = clampf(heading_error(run, target), -0.08f, 0.08f);
  out->fire_held = has_target;
  out->aim = has_target;
  out->vent_pressed = run->heat > 78.0f && run->shared.vent_timer <= 0.0f;
  out->salvo_pressed = has_target && d % 198 == 110;
  out->drones_pressed = d % 300 == 180;
  out->overdrive_pressed = has_target && d % 120 == 60;

  // Movement in the pilot's frame: towards the plaza's middle when far from it, else a strafe
  // that turns every two seconds; against a boss, the Behemoth's band of range.
  const vec3 home{0.0f, 0.0f, -70.0f};
  const vec3 to_home = home - run->pilot_position;
  const f32 home_d2 = to_home.x * to_home.x + to_home.z * to_home.z;
  f32 mx = 0.0f, my = 0.0f;
  if (home_d2 > 24.0f * 24.0f && !(boss && run->boss_kind == BOSS_REGENT)) {
    const f32 len = sqrtf(home_d2);
    const vec3 f = run->motion.pilot_forward, r = run->motion.pilot_right;
    mx = (to_home.x * r.x + to_home.z * r.z) / len;
    my = (to_home.x * f.x + to_home.z * f.z) / len;
  } else {
    mx = (d / 118) % 2 ? 1.0f : -1.0f;
    if (boss && run->boss_kind == BOSS_BEHEMOTH && fabsf(out->look_yaw) < 0.48f)
      my = target_d2 > 7396.0f ? 0.75f : (target_d2 < 2401.0f ? -0.75f : 0.0f);
  }
  out->move_x = clampf(mx, -1.0f, 1.0f);
  out->move_y = clampf(my, -1.0f, 1.0f);

  const bool dashing = run->loco.dash_timer > 0.0f;
  const bool incoming = run->encounter.earliest_strike_phase > 0.0f;
  const bool close = near_hunter && hunter_d2 < 9.0f * 9.0f;
  out->slash_pressed = incoming || (close && d % 20 == 0) || d % 270 == 138 ||
                       (run->strikes.strike_tick != 0 && run->strikes.strike_tick == run->tick + 12);
  out->dash_pressed = !dashing && ((boss && run->boss_windup > 0.0f && run->boss_windup < 0.17f) ||
                                   (incoming && run->sword.swing_phase > 0.25f));
  // The duel's swordsman: the replay pilot's parries and counters.
  if (run->boss_kind == BOSS_REGENT) {
    KsControls duel;
    regent_replay_pilot(&duel, run, nullptr);
    out->slash_pressed |= duel.slash_pressed;
  }
}

// ---- the menus ------------------------------------------------------------------------------

// The key the pilot taps on the hangar: Enter on the main menu's first item, the sortie, for the
// campaign; for the duel, down to the special operations (the main menu's second item), Enter,
// up to their duel item (the one before the last) and Enter.
static u32 hangar_key(KsGame* g) {
  if (!g_long_play.duel) return QN_KEY_ENTER;
  const u32 kind = menu_type(g->run.screen, g->run.overlays, g->hud.lists.submenu_open), sel = g->hud.lists.menu_selection;
  const u32 items = menu_button_rect(kind, g->run.profile, g->run.mode, 1280.0f, 720.0f).count;
  if (kind == LIST_MENU_HANGAR && sel != 1) return QN_KEY_DOWN;
  if (kind == LIST_MENU_SPECIAL_OPERATIONS && items >= 2 && sel != items - 2) return QN_KEY_UP;
  return QN_KEY_ENTER;
}

// One key tapped every kTapPeriod frames off the field: the first offer of a refit, the first
// route, Enter for the boss's fall, the debriefs and the pause, and the hangar's keys.
static void menu_keys(KsGame* g) {
  LongPlay* lp = &g_long_play;
  const u32 screen = g->run.screen;
  const bool tap = lp->tap_clock % kTapPeriod == kTapPeriod - 1;
  lp->tap_clock++;
  u32 key = QN_KEY_COUNT;
  if (screen == SCREEN_RANK_UP || screen == SCREEN_BOSS_DOWN) key = QN_KEY_1;
  if (screen == SCREEN_BOSS_FALLING || screen == SCREEN_DEFEAT || screen == SCREEN_RESULT || screen == SCREEN_PAUSED)
    key = QN_KEY_ENTER;
  if (screen == SCREEN_HANGAR) key = hangar_key(g);
  const u32 keys[] = {QN_KEY_1, QN_KEY_ENTER, QN_KEY_UP, QN_KEY_DOWN};
  for (u32 k : keys) key_tap(g, k, tap && k == key);
}

// ---- the frame ------------------------------------------------------------------------------

static bool long_play_start(KsGame* g) {
  LongPlay* lp = &g_long_play;
  memset(lp, 0, sizeof *lp);
  if (!qn_has_flag("--offscreen") || !qn_has_flag("--ks-test-profile") || !qn_has_flag("--ks-long-play")) return false;
  u32 seconds = 600;
  const char* v = qn_flag_value("--ks-long-play");
  if (v && !cstr_parse_u32(v, &seconds)) seconds = 600;
  if (seconds == 0) return false;
  lp->active = 1;
  lp->limit_ticks = seconds * 60;
  lp->duel = qn_has_flag("--ks-long-play-duel");
  // Several ticks a frame, as the frame driver runs them for a frame that long: a shorter run
  // that still plays every tick.
  u32 ticks = 1;
  const char* t = qn_flag_value("--ks-long-play-ticks");
  lp->frame_ticks = t && cstr_parse_u32(t, &ticks) && ticks >= 1 && ticks <= 6 ? ticks : 1;
  // Started on the field (a boss's stage flag): one fight.
  lp->fight = lp->duel || g->run.screen == SCREEN_LIVE;
  lp->stage = 7;
  lp->sorties = g->run.screen == SCREEN_LIVE;
  lp->next_minute = 3600;
  lp->last_screen = g->run.screen;
  QN_LOG_INFO("dunmorvale", "KS long play: % for up to % s of stage time, % ticks a frame",
              lp->fight ? "one fight" : "campaign sorties", seconds, lp->frame_ticks);
  return true;
}

void long_play_input(KsGame* g) {
  LongPlay* lp = &g_long_play;
  static u32 started = 0;
  if (!started) {
    started = 1;
    long_play_start(g);
  }
  if (!lp->active || lp->done) return;
  KsRun* run = &g->run;
  lp->frames++;
  // The last frame's steps (the frame driver counts this frame's after the input step), counted
  // when they ran on the field.
  if (lp->last_screen == SCREEN_LIVE && lp->stage != 7) {
    lp->stage_ticks += g->frame_steps;
    lp->played_ticks += g->frame_steps;
  }
  const u32 screen = run->screen;
  if (lp->last_screen == SCREEN_HANGAR && screen != SCREEN_HANGAR) lp->sorties++;
  // From the field to a defeat, a boss's fall or a result: the stage's end, and a fight's.
  if (lp->last_screen == SCREEN_LIVE && lp->stage != 7) {
    const bool down = screen == SCREEN_DEFEAT;
    const bool fell = screen == SCREEN_BOSS_FALLING || screen == SCREEN_BOSS_DOWN || screen == SCREEN_RESULT;
    if (lp->fight && (down || fell)) {
      long_play_end(g, down ? "the pilot fell" : "the boss fell");
      return;
    }
    if (down || fell) {
      stage_log(g, down ? "pilot down" : "boss down");
      stage_begin(g, 7);
    }
  }
  // A new stage on the field (a boss that engages, a sortie's next stage), or back on the hangar.
  const u32 stage = screen == SCREEN_LIVE ? stage_of(run) : (screen == SCREEN_HANGAR ? 7u : lp->stage);
  if (stage != lp->stage) {
    if (lp->stage != 7) stage_log(g, stage == 7 ? "back on the hangar" : "stage over");
    stage_begin(g, stage);
  }
  lp->last_screen = screen;
  // A line at each minute of stage time, with the tick, the pilot's position to the bit and the
  // digest of the scene's picture, so that runs on different lane counts (or two builds) can be
  // compared along the way.
  if (lp->played_ticks >= lp->next_minute) {
    const vec3 p = run->pilot_position;
    QN_LOG_INFO("dunmorvale",
                "KS long play minute %: frame %, tick %, %, kills %, hull %, position bits % % %, scene digest %",
                lp->next_minute / 3600, lp->frames, run->tick, stage_name(lp->stage), run->kills, fa_f64(run->hull, 1),
                fa_hex(f32_bits(p.x), 8), fa_hex(f32_bits(p.y), 8), fa_hex(f32_bits(p.z), 8),
                fa_hex(scene_digest(g), 16));
    lp->next_minute += 3600;
  }
  if (lp->played_ticks >= lp->limit_ticks) {
    long_play_end(g, lp->fight ? "stage time up, no fall" : "stage time played");
    return;
  }
  menu_keys(g);
}

void long_play_controls(KsGame* g) {
  LongPlay* lp = &g_long_play;
  if (!lp->active || lp->done) return;
  KsRun* run = &g->run;
  if (run->screen == SCREEN_LIVE) long_play_pilot(&run->controls, g);
}


f32 long_play_frame_dt(f32 dt) {
  const LongPlay* lp = &g_long_play;
  if (!lp->active || lp->frame_ticks <= 1 || qn_fixed_dt() == 0.0f || dt != qn_fixed_dt()) return dt;
  return (f32)lp->frame_ticks / kTicksPerSecond;
}

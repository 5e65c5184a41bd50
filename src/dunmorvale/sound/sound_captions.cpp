// The sound captions: the two-entry list, the snarl and snap captions with their direction from
// the pilot, and the frame's caption step that names what is heard.
#include <math.h>

#include "dunmorvale/sound/sound_director.h"
#include "engine/rendering/camera.h"
#include "dunmorvale/sound/sound_records.h"

// Counted in ticks from the push: a caption pushed at tick 1000 is dropped once the clock reaches
// 1096, unless its source has its own rule in sound_captions.
static const u32 kCaptionLife = 96;

// Keeps at most one caption per source and two in all. A caption from a listed source updates that
// entry or is discarded; a new source takes a free entry or competes with the weakest one.
void caption_push(CaptionList* list, const SoundCaption* caption) {
  SoundCaption c = *caption;
  c.push_tick = list->clock;
  c.expiry_tick = list->clock + kCaptionLife;
  const u32 count = list->count < 2 ? list->count : 2u;
  i32 weakest = -1;
  for (u32 i = 0; i < count; i++) {
    SoundCaption* e = &list->entries[i];
    if (e->source == c.source) {
      // A caption with a distance must earn its place while the old one is younger than 36 ticks:
      // it needs higher urgency, or equal urgency and less than three quarters of the distance,
      // such as 7 against 10. This stops two callers at similar range from swapping the text back
      // and forth. A distance of 0 skips the test.
      if (c.distance > 0.0f && list->clock - e->push_tick < 36) {
        const u32 replace = c.urgency > e->urgency || (c.urgency == e->urgency && c.distance < 0.75f * e->distance);
        if (replace) *e = c;
      } else {
        *e = c;
      }
      return;
    }
    // The weakest entry has the lowest urgency, and among equals the oldest push.
    if (weakest < 0 || e->urgency < list->entries[weakest].urgency ||
        (e->urgency == list->entries[weakest].urgency && e->push_tick < list->entries[weakest].push_tick))
      weakest = (i32)i;
  }
  if (count == 2) {
    SoundCaption* w = &list->entries[weakest];
    // Equal urgency displaces an entry only after 42 ticks, so a text stays long enough to be
    // read; a less urgent caption is discarded.
    if (c.urgency > w->urgency || (c.urgency == w->urgency && list->clock - w->push_tick >= 42)) *w = c;
    return;
  }
  list->entries[list->count++] = c;
}

// On screen when the clip position lies inside the view: w > 0, |x| ≤ w and |y| ≤ w.
static u32 on_screen(const f32 m[16], vec3 p) {
  // The matrix is stored by columns, and p counts as a point with w = 1. Depth is not computed, so
  // the near and far planes play no part.
  const f32 x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  const f32 y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  const f32 w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  return w > 0.0f && fabsf(x) <= w && fabsf(y) <= w;
}

// Directions in the order of the text table: close, behind, ahead, rear left, rear right, left, right.
static u32 caption_direction(f32 f, f32 e) {
  // f is the offset along the pilot's forward and e the offset along the right, both as plain
  // distances, not normalised.
  if (fabsf(f) + fabsf(e) < 0.5f) return 0;
  // Sideways wins from 0.42 of the forward part on. With f = -10 and e = 5, 5 exceeds 4.2 and -10
  // is below -2.1, giving 4, rear right. With f = 10 and e = 5 the result is 6, plain right, as
  // there is no front diagonal.
  if (fabsf(e) >= 0.42f * fabsf(f)) {
    const u32 rear = f < -0.42f * fabsf(e);
    return e >= 0.0f ? (rear ? 4u : 6u) : (rear ? 3u : 5u);
  }
  return f >= 0.0f ? 2u : 1u;
}

// Rows follow the return values of caption_direction; columns follow subject in caption_snarl.
// Reordering one side alone mislabels the captions.
static const char* const kSnarlTexts[7][3] = {
    {"CLOSE / STALKER SNARL", "CLOSE / RIPPER SNARL", "CLOSE / JAWS SNAP"},
    {"BEHIND / STALKER SNARL", "BEHIND / RIPPER SNARL", "BEHIND / JAWS SNAP"},
    {"AHEAD / STALKER SNARL", "AHEAD / RIPPER SNARL", "AHEAD / JAWS SNAP"},
    {"REAR LEFT / STALKER SNARL", "REAR LEFT / RIPPER SNARL", "REAR LEFT / JAWS SNAP"},
    {"REAR RIGHT / STALKER SNARL", "REAR RIGHT / RIPPER SNARL", "REAR RIGHT / JAWS SNAP"},
    {"LEFT / STALKER SNARL", "LEFT / RIPPER SNARL", "LEFT / JAWS SNAP"},
    {"RIGHT / STALKER SNARL", "RIGHT / RIPPER SNARL", "RIGHT / JAWS SNAP"},
};

void caption_snarl(CaptionList* list, const KsSoundInputs& inputs, const SoundReads& in, u32 snarl) {
  const vec3 p = snarl ? inputs.call_position : inputs.snap_position;
  const vec3 delta = p - in.pilot_position;
  const u32 dir = caption_direction(dot(delta, in.pilot_forward), dot(delta, in.pilot_right));
  const u32 subject = !snarl ? 2u : ((inputs.hunter_word & 4u) ? 0u : 1u);
  SoundCaption c{};
  c.text = kSnarlTexts[dir][subject];
  c.source = snarl ? 0 : 1;
  // A threat outside the view is more urgent, since the pilot cannot see it: a snarl gets 5 off
  // screen and 3 on screen, a snap 4 and 2.
  c.urgency = (on_screen(in.camera->view_proj, p) ? 2 : 4) + (snarl ? 1 : 0);
  // The minimum keeps the distance above 0, so caption_push always applies its nearness test to
  // these captions.
  c.distance = maxf(length(delta), 0.1f);
  caption_push(list, &c);
}

// Leaves distance at 0, so a repeat from the same source replaces its entry at once and renews its
// life.
static void push(CaptionList* list, const char* text, i32 source, i32 urgency) {
  SoundCaption c{};
  c.text = text;
  c.source = source;
  c.urgency = urgency;
  caption_push(list, &c);
}

// Indexed by attack_kind, so the order must follow the BOSS_ATTACK_ values; kinds past
// BOSS_ATTACK_CHARGE get a general text instead.
static const char* const kAlarmTexts[10] = {
    "ALARM / GROUND SLAM", "ALARM / BEAM",      "ALARM / TRIPLE BEAM", "ALARM / ARC LANES", "ALARM / DIVE",
    "ALARM / LIGHTNING",   "ALARM / VENOM",     "ALARM / SWEEP",       "ALARM / LUNGE",     "ALARM / CHARGE",
};

void sound_captions(KsDirector* d, const KsSoundCues& cues, const SoundReads& in) {
  CaptionList* list = &d->captions;
  const KsSoundInputs& inputs = d->inputs;
  const u32 on = in.captions_on != 0;
  // A tick behind the stored clock also empties the list, because its push and expiry ticks would
  // lie in the future. The comparison needs the old clock, so it comes before the update.
  if (!on || in.screen != SCREEN_LIVE || in.tick < list->clock) list->count = 0;
  list->clock = in.tick;
  if (!on || in.screen != SCREEN_LIVE) return;

  for (u32 i = 0; i < list->count && i < 2;) {
    const SoundCaption* e = &list->entries[i];
    // The boss alarm (source 2) and the dive (source 8) live exactly as long as their cause; the
    // other sources use the expiry tick.
    const u32 alive = e->source == 2   ? in.boss_windup > 0.0f
                      : e->source == 8 ? in.tick < in.dive_strike_tick
                                       : list->clock < e->expiry_tick;
    if (alive) {
      i++;
      continue;
    }
    // The last entry fills the gap and i stays put, so the moved entry is checked as well.
    list->entries[i] = list->entries[list->count - 1];
    list->count--;
  }

  const u32 events = in.run_events;
  if (in.boss_windup > 0.0f) {
    const u32 kind = in.attack_kind;
    // Pushed again in each frame of the windup, so the text and urgency follow the current attack.
    push(list, kind <= BOSS_ATTACK_CHARGE ? kAlarmTexts[kind] : "ATTACK ALARM", 2, in.boss_danger ? 7 : 3);
  }
  // A shrieker's dive aimed near the pilot, until it lands; it is heard from where it began.
  if (in.dive_strike_tick != 0 && in.tick < in.dive_strike_tick) {
    const vec3 d = in.dive_strike_from - in.pilot_position;
    const f32 side = dot(d, in.pilot_right), ahead = dot(d, in.pilot_forward);
    const char* text = fabsf(side) >= 0.43f * fabsf(ahead) ? (side >= 0.0f ? "RIGHT / SHRIEKER DIVE" : "LEFT / SHRIEKER DIVE")
                                                           : (ahead >= 0.0f ? "AHEAD / SHRIEKER DIVE" : "BEHIND / SHRIEKER DIVE");
    push(list, text, 8, 5);
  }
  if (events & KS_EVENT_HULL_HIT) {
    if (in.hull < 300.0f)
      push(list, "IMPACT / HULL CRITICAL", 4, 6);
    else
      push(list, (events & KS_EVENT_ARMOR_BLOCK) ? "GUARD ABSORBS IMPACT" : "HULL HIT", 4, 3);
  }
  if (inputs.hunter_word & 16u) push(list, "REVERSAL / BLADE RINGS", 9, 4);
  if (inputs.hunter_word & 1u) caption_snarl(list, inputs, in, 1);
  if (inputs.hunter_word & 2u) caption_snarl(list, inputs, in, 0);
  // A later push from the same source would overwrite an earlier one, so the events of source 3
  // form one chain, and its order decides which is named.
  if ((events & KS_EVENT_BOSS_KNOCKED) && in.boss_stagger > 0.0f)
    push(list, "CRASH / CORE EXPOSED", 3, 3);
  else if (events & KS_EVENT_BOSS_CALL)
    push(list, in.boss_kind == BOSS_EMPRESS ? "EMPRESS SCREECH" : "LEVIATHAN CALL", 3, 3);
  else if ((events & KS_EVENT_ATTACK_CHOSEN) && cues.attack_alarm_time > 0.0f)
    push(list, "ALARM / BEHEMOTH", 3, 3);
  else if (events & KS_EVENT_STORM_RELEASED)
    push(list, "ELECTRIC CRACK", 3, 2);
  else if (events & KS_EVENT_ATTACK_RELEASED)
    push(list, "HEAVY IMPACT", 3, 2);
  // The tests run by importance, not by bit value: a word of 9 shows the venom return and not the
  // inhale.
  const u32 mire = cues.mire_word;
  if (mire & 8u)
    push(list, "CLANG / VENOM RETURN", 10, 4);
  else if (mire & 2u)
    push(list, "HISS / VENOM INBOUND", 10, 4);
  else if (mire & 1u)
    push(list, "MIREMAW INHALES", 10, 4);
  else if (mire & 4u)
    push(list, "ACID SPLASH", 10, 4);
  // The hive's own bits come before the brood and warden events, which share source 5.
  const u32 hive = cues.hive_word;
  if (hive & 4u)
    push(list, "HEART RUPTURES", 5, 3);
  else if (hive & 2u)
    push(list, "NEST ERUPTS", 5, 3);
  else if (hive & 1u)
    push(list, "RISING HIVE PULSE", 5, 3);
  else if (events & KS_EVENT_HATCH_INTERRUPTED)
    push(list, "HATCH INTERRUPTED", 5, 2);
  else if (events & KS_EVENT_WARDEN_CALL)
    push(list, "WARDEN CALL", 5, 2);
  else if (events & KS_EVENT_BROOD_HATCHING)
    push(list, "BROOD HATCHING", 5, 2);
  else if (events & KS_EVENT_BROOD_STIRRING)
    push(list, "BROOD STIRRING", 5, 2);
  // Engaging outranks both ready and ended, so a word of 6 reads as engaged.
  const u32 overdrive = in.overdrive_events;
  if (overdrive & 2u)
    push(list, "OVERDRIVE ENGAGED", 6, 2);
  else if (overdrive & 1u)
    push(list, "OVERDRIVE READY", 6, 2);
  else if (overdrive & 4u)
    push(list, "OVERDRIVE ENDED", 6, 2);
  const u32 lift = in.raid_events;
  if (lift & 1u)
    push(list, "ENGINES / LIFTER INBOUND", 7, 3);
  else if (lift & 2u)
    push(list, "CHIME / LIFT SYNC", 7, 3);
  else if (lift & 8u)
    push(list, "ALARM / LIFTER LEAVING", 7, 3);
  // Shares source 7 with the lifter captions, so it replaces one that is still listed, despite its
  // lower urgency.
  if (events & KS_EVENT_CONVOY_CLEAR) push(list, "CHIME / CONVOY CLEAR", 7, 1);
}

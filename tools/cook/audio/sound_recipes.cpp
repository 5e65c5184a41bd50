/*
 * Builds sound clips in code from a table, in which each row names a synthesis family and two
 * numbers for it. synth_clip_list turns the rows into ClipInfo entries carrying their row index,
 * and synth_clip uses that index to get back to the row. It seeds a random generator from the
 * clip's folder and name, lets render_recipe add layers to an empty buffer, then levels the result
 * by the clip's kind. Loops take a separate path that cuts the buffer and folds its end over its
 * start. One generator runs through a whole clip, so adding, removing or moving a draw changes the
 * draws after it.
 */
#include "cook/audio/sound_recipes.h"

#include <math.h>

#include "cook/audio/synth.h"

namespace cook {
namespace {

// Selects the case of render_recipe that builds the sound, and with it the meaning of a row's two
// numbers. It is independent of the clip's kind: WIND makes both a bed ("flight") and a loop
// ("drift").
enum class Fam : u8 {
  SHOT, HIT, THUMP, STEP, STRIDE, DEBRIS, BOOM, THUNDER, METAL, SHATTER, CHITIN, WHOOSH, SKID, JET, SERVO, HISS,
  CLICK, BELLS, CREATURE, SNAP, RUPTURE, CLAW, ROAR, LIQUID, ARC, SIREN, RISER, CITY, WIND, THEME, STATIC, PULSE,
  AIR_LOOP, TURBINE_LOOP, ENGINE,
};

// One row of the table. Folder and name also seed the clip's random draws through synth_clip_list,
// so renaming a row changes how it sounds, while moving it does not. Kind sets the peak level and
// whether the clip is made into a loop.
struct Recipe {
  const char* folder;
  const char* name;
  ClipKind kind;
  Fam fam;
  f32 a, b;  // the family's two parameters (pitch, weight, length or pattern, as each reads them)
};

// Short names for the table's kind column. Several sit close to each other in meaning but not in
// level: an impact is brought to 0.9, foley to 0.7 and a bed to 0.3 by kind_peak.
constexpr ClipKind S = ClipKind::SHOT, I = ClipKind::IMPACT, F = ClipKind::FOLEY, C = ClipKind::CREATURE,
                   B = ClipKind::BOOM, U = ClipKind::UI, T = ClipKind::STINGER, D = ClipKind::BED, L = ClipKind::LOOP;

// The bank's sounds in the order the game requests them, then the cue variants.
const Recipe kRecipes[] = {
    {"mire_sfx", "retch", C, Fam::LIQUID, 0.9f, 0.9f},
    {"mire_sfx", "eject", F, Fam::LIQUID, 1.4f, 0.5f},
    {"mire_sfx", "splash", I, Fam::LIQUID, 1.0f, 0.7f},
    {"mire_sfx", "parry", I, Fam::METAL, 720, 0.5f},
    {"forge_sfx", "open", F, Fam::SERVO, 70, 0.9f},
    {"forge_sfx", "tick", U, Fam::CLICK, 2400, 0.03f},
    {"forge_sfx", "flip", U, Fam::CLICK, 1300, 0.06f},
    {"forge_sfx", "install", T, Fam::BELLS, 3, 392},
    {"forge_sfx", "ward", T, Fam::BELLS, 4, 330},
    {"forge_sfx", "shatter", I, Fam::SHATTER, 1.0f, 1.0f},
    {"flash_sfx", "skid", F, Fam::SKID, 0.7f, 1.0f},
    {"flash_sfx", "rush", F, Fam::WHOOSH, 0.5f, 1.6f},
    {"flash_sfx", "split", I, Fam::HIT, 0.5f, 1.5f},
    {"chassis_sfx", "lift", F, Fam::SERVO, 90, 0.7f},
    {"chassis_sfx", "fly", F, Fam::JET, 1.2f, 0.8f},
    {"chassis_sfx", "pop", U, Fam::CLICK, 600, 0.08f},
    {"chassis_sfx", "rig", F, Fam::SERVO, 140, 0.4f},
    {"chassis_sfx", "relay", U, Fam::CLICK, 900, 0.05f},
    {"chassis_sfx", "iai", F, Fam::WHOOSH, 0.3f, 2.2f},
    {"chassis_sfx", "draw", F, Fam::SERVO, 180, 0.35f},
    {"chassis_sfx", "stow", F, Fam::SERVO, 120, 0.45f},
    {"pursuit_sfx", "jet", F, Fam::JET, 0.9f, 1.0f},
    {"pursuit_sfx", "cut", I, Fam::METAL, 1500, 0.25f},
    {"pursuit_sfx", "crush", I, Fam::HIT, 1.0f, 0.4f},
    {"front_sfx", "arm", T, Fam::RISER, 1.2f, 220},
    {"front_sfx", "snap", I, Fam::ARC, 0.35f, 1.0f},
    {"front_sfx", "thunder", B, Fam::THUNDER, 3.0f, 1.0f},
    {"front_sfx", "answer", T, Fam::BELLS, 5, 262},
    {"homecoming", "flight", D, Fam::WIND, 10.0f, 0.5f},
    {"homecoming", "theme", D, Fam::THEME, 24.0f, 0},
    {"vanguard", "stride0", F, Fam::STRIDE, 1.0f, 0},
    {"vanguard", "stride1", F, Fam::STRIDE, 0.94f, 1},
    {"vanguard", "stride2", F, Fam::STRIDE, 1.06f, 2},
    {"vanguard", "stride3", F, Fam::STRIDE, 0.98f, 3},
    {"vanguard", "report0", S, Fam::SHOT, 0.8f, 1.0f},
    {"vanguard", "report1", S, Fam::SHOT, 0.7f, 1.2f},
    {"vanguard", "draw", F, Fam::SERVO, 200, 0.3f},
    {"vanguard", "reverse", F, Fam::SERVO, 160, 0.5f},
    {"vanguard", "landing", I, Fam::THUMP, 1.0f, 0.9f},
    {"vanguard", "launch", F, Fam::JET, 0.8f, 1.3f},
    {"vanguard", "brake", F, Fam::SKID, 0.5f, 0.8f},
    {"vanguard", "debris", I, Fam::DEBRIS, 1.0f, 1.0f},
    {"vanguard", "servo", F, Fam::SERVO, 110, 0.6f},
    {"vanguard", "district", L, Fam::CITY, 12.0f, 0},
    {"transit", "drift", L, Fam::WIND, 8.0f, 0.8f},
    {"transit", "answer", T, Fam::BELLS, 6, 294},
    {"transit", "clear", T, Fam::BELLS, 7, 330},
    {"gauntlet", "arm", T, Fam::RISER, 0.9f, 330},
    {"gauntlet", "split", T, Fam::BELLS, 2, 523},
    {"gauntlet", "clear", T, Fam::BELLS, 7, 392},
    {"raid", "engine", L, Fam::ENGINE, 3.0f, 55},
    {"raid", "call", T, Fam::BELLS, 8, 440},
    {"raid", "sync", T, Fam::BELLS, 9, 440},
    {"raid", "clear", T, Fam::BELLS, 7, 349},
    {"raid", "missed", T, Fam::BELLS, 10, 330},
    {"hive_sfx", "pulse", F, Fam::PULSE, 1.6f, 48},
    {"hive_sfx", "draw", C, Fam::CREATURE, 180, 1.4f},
    {"hive_sfx", "birth", C, Fam::RUPTURE, 0.7f, 1.2f},
    {"hive_sfx", "seal", I, Fam::THUMP, 0.7f, 0.6f},
    {"hunters", "shriek", C, Fam::CREATURE, 1100, 0.8f},
    {"hunters", "rush", C, Fam::CREATURE, 520, 0.6f},
    {"hunters", "flutter", C, Fam::CREATURE, 260, 0.7f},
    {"hunters", "sever", I, Fam::METAL, 1100, 0.4f},
    {"hunters", "tumble", I, Fam::DEBRIS, 0.6f, 1.0f},
    {"hunters", "compression", F, Fam::HISS, 0.8f, 0.5f},
    {"hunters", "snap0", C, Fam::SNAP, 1.0f, 0},
    {"hunters", "snap1", C, Fam::SNAP, 0.9f, 1},
    {"hunters", "snap2", C, Fam::SNAP, 1.1f, 2},
    {"hunters", "guard_tick", U, Fam::CLICK, 3200, 0.025f},
    {"hunters", "rupture0", C, Fam::RUPTURE, 1.0f, 0.6f},
    {"hunters", "rupture1", C, Fam::RUPTURE, 0.9f, 0.7f},
    {"hunters", "rupture2", C, Fam::RUPTURE, 1.15f, 0.5f},
    {"hunters", "call0", C, Fam::CREATURE, 340, 0.9f},
    {"hunters", "call1", C, Fam::CREATURE, 410, 0.8f},
    {"hunters", "call2", C, Fam::CREATURE, 300, 1.1f},
    {"hunters", "call3", C, Fam::CREATURE, 470, 0.7f},
    {"hunters", "call4", C, Fam::CREATURE, 380, 1.0f},
    {"hunters", "call5", C, Fam::CREATURE, 260, 1.2f},
    {"hunters", "sunbreak0", B, Fam::ROAR, 140, 1.6f},
    {"hunters", "sunbreak1", B, Fam::ROAR, 160, 1.4f},
    {"hunters", "sunbreak_cut", I, Fam::METAL, 900, 0.6f},
    {"hunters", "reversal", C, Fam::CREATURE, 620, 0.5f},
    {"hunters", "snap", C, Fam::SNAP, 0.8f, 3},
    {"core_sfx", "release", F, Fam::HISS, 1.2f, 0.8f},
    {"core_sfx", "actuator", F, Fam::SERVO, 95, 0.5f},
    {"core_sfx", "airflow", L, Fam::AIR_LOOP, 4.0f, 0},
    {"core_sfx", "step", I, Fam::STEP, 1.0f, 0.8f},
    {"core_sfx", "turbine", L, Fam::TURBINE_LOOP, 3.0f, 0},
    {"core_sfx", "ramp", F, Fam::RISER, 1.4f, 110},
    {"core_sfx", "siren", F, Fam::SIREN, 2.4f, 0},
    {"core_sfx", "thunder", B, Fam::THUNDER, 3.4f, 0.8f},
    {"core_sfx", "cut", I, Fam::METAL, 1300, 0.3f},
    {"core_sfx", "prime", F, Fam::RISER, 0.8f, 440},
    {"core_sfx", "arc", F, Fam::ARC, 0.9f, 0.6f},
    {"core_sfx", "piston", F, Fam::SERVO, 60, 0.35f},
    {"core_sfx", "chirr", C, Fam::CREATURE, 800, 0.5f},
    {"hunters", "claw0", C, Fam::CLAW, 1.0f, 0},
    {"hunters", "claw1", C, Fam::CLAW, 0.9f, 1},
    {"hunters", "claw2", C, Fam::CLAW, 1.1f, 2},
    {"hunters", "claw3", C, Fam::CLAW, 0.95f, 3},
    {"core_sfx", "shear", I, Fam::METAL, 600, 0.7f},
    {"core_sfx", "relay", U, Fam::CLICK, 1100, 0.05f},
    {"core_sfx", "whale", B, Fam::ROAR, 55, 3.4f},
    {"core_sfx", "matriarch", B, Fam::ROAR, 95, 2.6f},
    {"core_sfx", "static", D, Fam::STATIC, 6.0f, 0},
    {"core_sfx", "chime", T, Fam::BELLS, 11, 523},
    {"core_sfx", "ignition", B, Fam::BOOM, 1.6f, 1.0f},
    {"core_sfx", "unwind", F, Fam::SERVO, 150, 1.1f},
    // Director cues: the file name is the cue's name, numbered when it has several variants.
    {"director_sfx", "step0", I, Fam::STEP, 1.0f, 0.5f},
    {"director_sfx", "step1", I, Fam::STEP, 0.95f, 0.55f},
    {"director_sfx", "step2", I, Fam::STEP, 1.05f, 0.45f},
    {"director_sfx", "step3", I, Fam::STEP, 0.9f, 0.5f},
    {"director_sfx", "land0", I, Fam::THUMP, 1.0f, 0.7f},
    {"director_sfx", "land1", I, Fam::THUMP, 0.9f, 0.75f},
    {"director_sfx", "dash0", F, Fam::JET, 0.35f, 1.4f},
    {"director_sfx", "dash1", F, Fam::JET, 0.33f, 1.5f},
    {"director_sfx", "dash2", F, Fam::JET, 0.37f, 1.3f},
    {"director_sfx", "turn0", F, Fam::WHOOSH, 0.3f, 0.7f},
    {"director_sfx", "turn1", F, Fam::WHOOSH, 0.32f, 0.65f},
    {"director_sfx", "turn2", F, Fam::WHOOSH, 0.28f, 0.75f},
    {"director_sfx", "swing_light0", F, Fam::WHOOSH, 0.22f, 2.0f},
    {"director_sfx", "swing_light1", F, Fam::WHOOSH, 0.24f, 2.2f},
    {"director_sfx", "swing_heavy0", F, Fam::WHOOSH, 0.42f, 1.0f},
    {"director_sfx", "swing_heavy1", F, Fam::WHOOSH, 0.45f, 0.9f},
    {"director_sfx", "hit0", I, Fam::HIT, 1.0f, 1.0f},
    {"director_sfx", "hit1", I, Fam::HIT, 0.9f, 1.1f},
    {"director_sfx", "hit2", I, Fam::HIT, 1.1f, 0.9f},
    {"director_sfx", "hit3", I, Fam::HIT, 0.95f, 1.05f},
    {"director_sfx", "chitin0", I, Fam::CHITIN, 1.0f, 0},
    {"director_sfx", "chitin1", I, Fam::CHITIN, 0.9f, 1},
    {"director_sfx", "chitin2", I, Fam::CHITIN, 1.12f, 2},
    {"director_sfx", "parry0", I, Fam::METAL, 820, 0.6f},
    {"director_sfx", "parry1", I, Fam::METAL, 760, 0.65f},
    {"director_sfx", "shot0", S, Fam::SHOT, 1.0f, 0.8f},
    {"director_sfx", "shot1", S, Fam::SHOT, 1.08f, 0.75f},
    {"director_sfx", "shot2", S, Fam::SHOT, 0.93f, 0.85f},
    {"director_sfx", "boom0", B, Fam::BOOM, 1.4f, 1.0f},
    {"director_sfx", "boom1", B, Fam::BOOM, 1.6f, 0.9f},
    {"director_sfx", "debris0", I, Fam::DEBRIS, 0.8f, 0.8f},
    {"director_sfx", "debris1", I, Fam::DEBRIS, 0.9f, 0.9f},
    {"director_sfx", "debris2", I, Fam::DEBRIS, 0.7f, 1.1f},
    {"director_sfx", "glass0", I, Fam::SHATTER, 0.6f, 1.3f},
    {"director_sfx", "glass1", I, Fam::SHATTER, 0.7f, 1.2f},
    {"director_sfx", "ui_click", U, Fam::CLICK, 1800, 0.04f},
    {"director_sfx", "ui_confirm", U, Fam::BELLS, 1, 659},
    {"director_sfx", "thump0", I, Fam::THUMP, 0.6f, 1.0f},
    {"director_sfx", "thump1", I, Fam::THUMP, 0.55f, 1.1f},
    {"director_sfx", "stagger0", T, Fam::BELLS, 12, 110},
    {"director_sfx", "stagger1", T, Fam::BELLS, 12, 98},
    {"director_sfx", "clear0", T, Fam::BELLS, 7, 392},
    {"director_sfx", "clear1", T, Fam::BELLS, 13, 349},
    {"director_sfx", "pickup_salvage", U, Fam::BELLS, 14, 880},
    {"director_sfx", "pickup_reward", U, Fam::BELLS, 15, 784},
    {"director_sfx", "rank_b", T, Fam::BELLS, 16, 523},
    {"director_sfx", "rank_a", T, Fam::BELLS, 17, 523},
    {"director_sfx", "rank_s", T, Fam::BELLS, 18, 523},
    {"director_sfx", "rank_drop", T, Fam::BELLS, 10, 392},
    {"director_sfx", "champion_arrive", B, Fam::ROAR, 120, 2.2f},
    {"director_sfx", "champion_break", I, Fam::SHATTER, 1.2f, 0.8f},
};

// Note patterns of the bell family in semitones from the base; 99 ends a pattern.
constexpr i8 kPatterns[][7] = {
    {0, 99},                 // 0: one note
    {0, 7, 99},              // 1: confirm
    {0, 12, 99},             // 2: split
    {0, 4, 7, 99},           // 3: install
    {0, 5, 99},              // 4: ward
    {0, 7, 12, 99},          // 5: answer
    {0, 3, 7, 99},           // 6: transit answer
    {0, 4, 7, 12, 99},       // 7: clear
    {0, 0, 0, 99},           // 8: raid call, three pips
    {0, 12, 0, 12, 99},      // 9: sync
    {7, 3, 0, -5, 99},       // 10: missed, rank drop
    {0, 4, 7, 99},           // 11: chime, three notes
    {0, 1, 6, 99},           // 12: stagger, a dissonant cluster struck together
    {0, 7, 4, 12, 99},       // 13: clear, second take
    {0, 12, 19, 99},         // 14: salvage pickup
    {0, 4, 7, 11, 14, 99},   // 15: reward pickup
    {0, 7, 99},              // 16: rank B
    {0, 4, 7, 99},           // 17: rank A
    {0, 4, 7, 12, 16, 99},   // 18: rank S
};

// Equal-tempered steps: 12 semitones double the frequency and negative steps go down. semis(392,
// 7) is about 587 Hz and semis(330, -5) about 247 Hz.
f32 semis(f32 base, f32 s) { return base * powf(2.0f, s / 12.0f); }

// Fills in a filtered noise layer whose cutoff moves from fc0 to fc1 over sweep seconds; callers
// wanting a fixed cutoff pass the same value twice with a sweep of 0. Fields not listed here, such
// as hold, drive and the am pair, keep Layer's defaults until the caller sets them, which has to
// happen before render_layer. The default q of 0.707 is the usual value for a second-order filter
// without a resonant peak.
Layer noise(f32 delay, f32 attack, f32 decay, f32 gain, Filter filter, f32 fc0, f32 fc1, f32 sweep, f32 q = 0.707f) {
  Layer l;
  l.wave = Wave::NOISE;
  l.delay = delay, l.attack = attack, l.decay = decay, l.gain = gain;
  l.filter = filter, l.fc0 = fc0, l.fc1 = fc1, l.sweep = sweep, l.q = q;
  return l;
}

// Fills in a pitched layer gliding from f0 to f1 over glide seconds; a steady note passes the same
// pitch twice. No filter is chosen here, so a caller that wants a saw or square softened sets
// filter and cutoffs on the returned layer.
Layer tone(Wave w, f32 delay, f32 attack, f32 decay, f32 gain, f32 f0, f32 f1, f32 glide) {
  Layer l;
  l.wave = w;
  l.delay = delay, l.attack = attack, l.decay = decay, l.gain = gain;
  l.f0 = f0, l.f1 = f1, l.glide = glide;
  return l;
}

// Starts at a steady pitch, since f goes into both ends of the glide. A caller that wants the
// pitch to move, as CREATURE, ROAR and RISER do, must set both f1 and glide afterwards.
Layer fm(f32 delay, f32 attack, f32 decay, f32 gain, f32 f, f32 ratio, f32 index0, f32 index1) {
  Layer l = tone(Wave::FM, delay, attack, decay, gain, f, f, 0);
  l.fm_ratio = ratio, l.fm_index0 = index0, l.fm_index1 = index1;
  return l;
}

// Struck metal: inharmonic partials that die faster the higher they are.
void metal(std::vector<f32>& x, SynthRng& r, f32 f, f32 decay, f32 delay, f32 gain) {
  // Multiples of the lowest partial, none of the upper four a whole number, so they do not blend
  // into one harmonic note. For f = 820 they lie near 820, 2263, 4428, 7323 and 10939 Hz.
  static const f32 ratios[5] = {1.0f, 2.76f, 5.40f, 8.93f, 13.34f};
  for (u32 i = 0; i < 5; i++) {
    // Each step up shortens and softens the partial. With decay 0.6 and gain 1 the five decays are
    // about 0.6, 0.375, 0.27, 0.21 and 0.18 s, and the gains 1, 0.67, 0.5, 0.4 and 0.33.
    Layer l = tone(Wave::SINE, delay, 0.001f, decay / (1.0f + 0.6f * (f32)i), gain / (1.0f + 0.5f * (f32)i),
                   f * ratios[i] * r.range(0.99f, 1.01f), f * ratios[i], 0);
    render_layer(x, l, r);
  }
  // The contact tick of the blow. It follows gain, so the quiet ring under STRIDE (0.18) gets an
  // equally quiet tick of about 0.11.
  render_layer(x, noise(delay, 0.0005f, 0.02f, gain * 0.6f, Filter::HIGHPASS, 3000, 3000, 0), r);
}

// A bed's level envelope: a slow rise and fall around a hold, or, for a loop, steady from the first
// sample to half a second past the loop's length (the part folded over the start).
void bed_envelope(Layer& l, f32 length, f32 rise, f32 fall, bool loop) {
  // Overwrites attack, hold and decay, which is why callers build these layers with zeros for the
  // times. For a loop, rise and fall are ignored.
  l.attack = loop ? 0.0f : rise;
  // Without a loop the three parts add up to length: 10 s with a rise of 1.2 and a fall of 1.5
  // holds for 7.3 s, so rise and fall together must stay below length. The loop's extra 0.5 must
  // match the half second that synth_clip keeps and folds; a shorter hold would put a dip in the
  // seam.
  l.hold = loop ? length + 0.5f : length - rise - fall;
  l.decay = loop ? 0.05f : fall;
}

// Kept whole: one switch over the recipes, a table of sounds.
f32 render_recipe(const Recipe& c, std::vector<f32>& x, SynthRng& r) {
  // What a case returns becomes min_seconds in synth_clip. One-shots hand it to finish_clip; for
  // loops it fixes how much of the buffer is kept, so a family used for loops has to return its
  // full length a.
  const f32 a = c.a, b = c.b;
  // Taken from the row's kind and not from the family, so one case can serve a bed that fades in
  // and out and a loop that must stay level.
  const bool loop = c.kind == ClipKind::LOOP;
  switch (c.fam) {
    // A sharp high crack, a band of noise sweeping down, a dropping sine and a soft tail 15 ms
    // later. a moves the first three in pitch, while b stretches everything but the crack. With a
    // = 0.7 the sine falls from 119 to about 34 Hz in 0.07 s.
    case Fam::SHOT: {  // a: pitch, b: body
      render_layer(x, noise(0, 0.0005f, 0.07f, 1.0f, Filter::HIGHPASS, 1800 * a, 1800 * a, 0), r);
      render_layer(x, noise(0, 0.001f, 0.28f * b, 0.8f, Filter::BANDPASS, 1400 * a, 350 * a, 0.12f, 0.9f), r);
      Layer thump = tone(Wave::SINE, 0, 0.001f, 0.2f * b, 1.0f, 170 * a, 48 * a, 0.07f);
      thump.drive = 2.5f;
      render_layer(x, thump, r);
      render_layer(x, noise(0.015f, 0.01f, 0.45f * b, 0.22f, Filter::LOWPASS, 1500, 300, 0.3f), r);
      return 0.25f;
    }
    // More weight means lower and longer: a divides the sine's starting pitch and lengthens its
    // decay. At a = 0.5 it starts at 260 Hz and decays over 0.245 s, at a = 1 at 130 Hz over 0.37
    // s. a must not be zero.
    case Fam::HIT: {  // a: weight, b: brightness
      render_layer(x, noise(0, 0.0005f, 0.05f + 0.1f * a, 1.0f, Filter::LOWPASS, 2500 * b, 500, 0.05f), r);
      Layer thump = tone(Wave::SINE, 0, 0.001f, 0.12f + 0.25f * a, 0.9f, 130 / a, 45, 0.06f);
      thump.drive = 1.8f;
      render_layer(x, thump, r);
      render_layer(x, noise(0.002f, 0.001f, 0.03f, 0.5f, Filter::HIGHPASS, 4000 * b, 4000 * b, 0), r);
      return 0.12f;
    }
    // As in HIT, size divides the starting pitch and must not be zero, but the end is fixed at 38
    // Hz. a = 0.55 starts at 200 Hz and so drops much further than a = 1, which starts at 110 Hz.
    case Fam::THUMP: {  // a: size, b: weight
      Layer body = tone(Wave::SINE, 0, 0.002f, 0.25f + 0.4f * b, 1.0f, 110 / a, 38, 0.12f);
      body.drive = 1.5f;
      render_layer(x, body, r);
      render_layer(x, noise(0, 0.001f, 0.18f * b + 0.05f, 0.7f, Filter::LOWPASS, 900, 200, 0.1f), r);
      render_layer(x, noise(0.01f, 0.01f, 0.4f * b, 0.25f, Filter::LOWPASS, 300, 120, 0.3f), r);
      return 0.15f;
    }
    // Grit scales the noise levels and leaves the sine at full gain. As the finished clip is
    // levelled by its kind, b changes the balance of scrape to thud more than the loudness.
    case Fam::STEP: {  // a: pitch, b: grit
      render_layer(x, tone(Wave::SINE, 0, 0.001f, 0.12f, 1.0f, 95 * a, 50 * a, 0.05f), r);
      render_layer(x, noise(0, 0.001f, 0.08f, 0.6f * b, Filter::BANDPASS, 1800 * a, 900 * a, 0.05f, 1.2f), r);
      // Three tiny grains at random moments 5 to 50 ms in, which keep numbered variants from
      // sounding like one step at different pitches.
      for (u32 i = 0; i < 3; i++)
        render_layer(x, noise(r.range(0.005f, 0.05f), 0.0005f, 0.012f, 0.25f * b, Filter::HIGHPASS, 3000, 3000, 0), r);
      return 0.1f;
    }
    // The parts are staggered: the body hits at 0, a faint ring follows at 4 ms, and the servo
    // enters at 80 ms and glides up. The body ends at 36 Hz whatever a is.
    case Fam::STRIDE: {  // a heavy mechanical footfall with a servo after it; a: pitch
      Layer body = tone(Wave::SINE, 0, 0.002f, 0.35f, 1.0f, 80 * a, 36, 0.1f);
      body.drive = 2.0f;
      render_layer(x, body, r);
      render_layer(x, noise(0, 0.001f, 0.2f, 0.6f, Filter::LOWPASS, 1200, 250, 0.12f), r);
      metal(x, r, 310 * a, 0.25f, 0.004f, 0.18f);
      Layer servo = tone(Wave::SAW, 0.08f, 0.05f, 0.25f, 0.12f, 160 * a, 230 * a, 0.3f);
      servo.filter = Filter::LOWPASS, servo.fc0 = servo.fc1 = 1200;
      render_layer(x, servo, r);
      return 0.3f;
    }
    case Fam::DEBRIS: {  // a: size, b: count
      // The cast drops the fraction and the 4 sets a floor: b = 0.8 gives 6 + 4 = 10 pieces, b =
      // 1.1 gives 8 + 4 = 12, and b = 0 would still give 4.
      const u32 n = (u32)(8 * b) + 4;
      for (u32 i = 0; i < n; i++) {
        // Multiplying by a second draw crowds the pieces toward the start, so the fall begins
        // dense and thins out instead of rattling evenly.
        const f32 t = r.range(0, 0.5f * a) * r.uni();
        render_layer(x, noise(t, 0.0005f, r.range(0.02f, 0.08f), r.range(0.3f, 1.0f), Filter::BANDPASS,
                              r.range(600, 4000), r.range(400, 3000), 0.05f, 1.5f), r);
      }
      render_layer(x, noise(0, 0.002f, 0.3f * a, 0.5f, Filter::LOWPASS, 700, 200, 0.2f), r);
      return 0.25f;
    }
    // Length stretches the low sine, the tail and the time over which the ten crackles are
    // scattered, but not the opening burst. For a = 1.6 the tail decays over 2.56 s and crackles
    // can start up to 1.28 s in.
    case Fam::BOOM: {  // a: length, b: brightness
      render_layer(x, noise(0, 0.002f, 0.15f, 1.0f, Filter::LOWPASS, 3000 * b, 800, 0.1f), r);
      Layer low = tone(Wave::SINE, 0, 0.003f, 0.9f * a, 1.0f, 70, 28, 0.5f);
      low.drive = 2.0f;
      render_layer(x, low, r);
      render_layer(x, noise(0.01f, 0.02f, 1.6f * a, 0.8f, Filter::LOWPASS, 900 * b, 90, 1.0f * a), r);
      for (u32 i = 0; i < 10; i++)
        render_layer(x, noise(r.range(0.05f, 0.8f * a), 0.0005f, 0.03f, 0.2f, Filter::HIGHPASS, 2500, 2500, 0), r);
      return 1.2f;
    }
    // b is the level of the opening crack alone, so a lower value sounds further off without
    // thinning the rumble.
    case Fam::THUNDER: {  // a: length, b: distance (1 near)
      render_layer(x, noise(0, 0.004f, 0.25f, b, Filter::HIGHPASS, 1500, 600, 0.2f), r);
      // Six overlapping rolls with random start, swell and decay make the uneven rumble. The decay
      // is drawn between 0.8 s and a, so a has to be above 0.8.
      for (u32 i = 0; i < 6; i++)
        render_layer(x, noise(r.range(0, 0.6f), r.range(0.05f, 0.3f), r.range(0.8f, a), r.range(0.4f, 0.9f),
                              Filter::LOWPASS, r.range(250, 600), 60, 1.5f), r);
      Layer low = tone(Wave::SINE, 0.02f, 0.1f, a * 0.6f, 0.5f, 45, 30, 1.0f);
      render_layer(x, low, r);
      return 1.8f;
    }
    // a is a pitch in Hz here, not a multiplier as in SHOT, and b is the decay of the lowest
    // partial. The added noise band follows the pitch: a = 1500 sweeps it from 4500 to 3000 Hz.
    case Fam::METAL: {  // a: pitch, b: length
      metal(x, r, a, b, 0, 1.0f);
      render_layer(x, noise(0, 0.001f, 0.06f, 0.4f, Filter::BANDPASS, a * 3, a * 2, 0.05f, 2.0f), r);
      return 0.1f;
    }
    case Fam::SHATTER: {  // glass and armour breaking; a: pitch, b: length
      render_layer(x, noise(0, 0.0005f, 0.12f * b, 1.0f, Filter::HIGHPASS, 2500, 1500, 0.1f), r);
      for (u32 i = 0; i < 14; i++) {
        // Two draws multiplied again favour early times: with b = 1.3 a shard can ring as late as
        // 0.455 s, but most come sooner.
        const f32 t = r.range(0, 0.35f * b) * r.uni();
        Layer ping = tone(Wave::SINE, t, 0.0005f, r.range(0.05f, 0.25f), r.range(0.15f, 0.4f),
                          r.range(2200, 6500) * a, 0, 0);
        // The pitch is drawn inside the call above, so the end of the glide is copied from it
        // afterwards. A second draw would give another pitch, and the 0 passed above is a
        // placeholder.
        ping.f1 = ping.f0;
        render_layer(x, ping, r);
      }
      render_layer(x, tone(Wave::SINE, 0, 0.001f, 0.2f, 0.5f, 120, 50, 0.1f), r);
      return 0.3f;
    }
    // The narrow noise band (q of 3) and the short sine falling by a third, from 900 to 600 Hz at
    // a = 1, give the hollow knock; three ticks within 50 ms roughen it.
    case Fam::CHITIN: {  // a hard, hollow crack; a: pitch
      render_layer(x, noise(0, 0.0003f, 0.04f, 1.0f, Filter::BANDPASS, 2600 * a, 1800 * a, 0.03f, 3.0f), r);
      Layer hollow = tone(Wave::SINE, 0, 0.0005f, 0.07f, 0.8f, 900 * a, 600 * a, 0.05f);
      render_layer(x, hollow, r);
      for (u32 i = 0; i < 3; i++)
        render_layer(x, noise(r.range(0.01f, 0.05f), 0.0003f, 0.015f, 0.4f, Filter::HIGHPASS, 3500, 3500, 0), r);
      return 0.08f;
    }
    // Two noise bands swell and fade, the higher one starting later, so brightness seems to pass
    // by. The first peaks at 0.45a and the second at 0.5a: 0.189 and 0.21 s for a = 0.42. The
    // layers' own decays run on past the returned length a.
    case Fam::WHOOSH: {  // a: length, b: brightness
      Layer w = noise(0, a * 0.45f, a * 0.8f, 1.0f, Filter::BANDPASS, 350 * b, 1800 * b, a * 0.5f, 1.6f);
      render_layer(x, w, r);
      Layer w2 = noise(a * 0.1f, a * 0.4f, a * 0.7f, 0.5f, Filter::BANDPASS, 700 * b, 2600 * b, a * 0.5f, 2.5f);
      render_layer(x, w2, r);
      return a;
    }
    // A wavering screech over noise that drops in pitch. The fast vibrato of 17 cycles a second is
    // heard as chatter, not as a sway in pitch.
    case Fam::SKID: {  // a: length, b: pitch
      Layer screech = fm(0, 0.02f, a, 0.5f, 1400 * b, 1.51f, 2.0f, 0.5f);
      screech.vibrato_rate = 17, screech.vibrato_depth = 0.02f;
      render_layer(x, screech, r);
      render_layer(x, noise(0, 0.01f, a * 1.2f, 1.0f, Filter::BANDPASS, 2200 * b, 800 * b, a, 1.2f), r);
      return a;
    }
    // Brightness moves the noise cutoff and leaves the saw at 90 to 60 Hz. A dash with a = 0.35
    // and b = 1.4 closes the noise from 5600 to 840 Hz within its 0.35 s.
    case Fam::JET: {  // a thruster burst; a: length, b: brightness
      render_layer(x, noise(0, 0.02f, a, 1.0f, Filter::LOWPASS, 4000 * b, 600 * b, a, 0.9f), r);
      Layer roar = tone(Wave::SAW, 0, 0.03f, a, 0.35f, 90, 60, a);
      roar.filter = Filter::LOWPASS, roar.fc0 = 900, roar.fc1 = 300, roar.sweep = a;
      render_layer(x, roar, r);
      return a * 0.8f;
    }
    // The motor climbs to 1.6 times its pitch, with a whine starting at six times it. a = 70 and b
    // = 0.9 give 70 to 112 Hz over 0.63 s and a whine from 420 to 630 Hz.
    case Fam::SERVO: {  // a: base pitch, b: length
      Layer motor = tone(Wave::SAW, 0.01f, 0.03f, b, 0.7f, a, a * 1.6f, b * 0.7f);
      motor.hold = b * 0.4f;
      motor.filter = Filter::LOWPASS, motor.fc0 = 1600, motor.fc1 = 2400, motor.sweep = b;
      motor.am_rate = 31, motor.am_depth = 0.2f;
      render_layer(x, motor, r);
      Layer whine = tone(Wave::SINE, 0.01f, 0.05f, b, 0.2f, a * 6, a * 9, b);
      whine.hold = b * 0.4f;
      render_layer(x, whine, r);
      render_layer(x, noise(0, 0.0005f, 0.02f, 0.5f, Filter::HIGHPASS, 2000, 2000, 0), r);
      // The stop of the mechanism, placed while the motor dies away: for b = 0.9 it comes at 1.17
      // s, and the motor's hold has ended at 0.4 s.
      render_layer(x, noise(b * 1.3f, 0.0005f, 0.03f, 0.6f, Filter::BANDPASS, 1500, 1500, 0, 2.0f), r);
      return b;
    }
    // The highpass cutoff doubles over the length, so the hiss loses body as the pressure goes.
    // The short sine at the start is the valve's thud.
    case Fam::HISS: {  // a pneumatic release; a: length, b: brightness
      Layer h = noise(0, 0.005f, a, 1.0f, Filter::HIGHPASS, 2500 * b, 5000 * b, a, 0.7f);
      h.hold = a * 0.2f;
      render_layer(x, h, r);
      render_layer(x, tone(Wave::SINE, 0, 0.001f, 0.08f, 0.4f, 200, 90, 0.05f), r);
      return a * 0.5f;
    }
    // Pitch and length scale the sine and the square an octave above it, while the 4 ms noise tick
    // stays the same for every click.
    case Fam::CLICK: {  // a: pitch, b: length
      render_layer(x, tone(Wave::SINE, 0, 0.0005f, b, 1.0f, a, a * 0.92f, b), r);
      render_layer(x, tone(Wave::SQUARE, 0, 0.0003f, b * 0.4f, 0.25f, a * 2, a * 2, 0), r);
      render_layer(x, noise(0, 0.0002f, 0.004f, 0.3f, Filter::HIGHPASS, 5000, 5000, 0), r);
      return b * 0.5f;
    }
    case Fam::BELLS: {  // a: note pattern, b: base pitch
      // a is an index stored as a float, so it has to be a whole number from 0 to 18, the rows of
      // kPatterns; nothing checks it.
      const i8* p = kPatterns[(u32)a];
      const bool cluster = (u32)a == 12;
      // Pattern 12 strikes its notes together. Pattern 8 repeats one pitch three times and needs
      // the wider 0.16 s spacing for the pips to stand apart.
      const f32 step = cluster ? 0.0f : ((u32)a == 8 ? 0.16f : 0.09f);
      // Low bells ring long and high ones short: a base of 110 gets 1.6 s, 880 gets 0.35 s, and
      // anything from 200 to 700 gets 0.7 s.
      const f32 ring = b < 200 ? 1.6f : (b > 700 ? 0.35f : 0.7f);
      u32 n = 0;
      // Runs to the 99, so a pattern without one would read past its row. n is declared outside
      // because the returned length needs the note count. Pattern 7 from 392 plays about 392, 494,
      // 587 and 784 Hz at 0, 0.09, 0.18 and 0.27 s and returns 0.46.
      for (; p[n] != 99; n++) {
        const f32 f = semis(b, p[n]);
        render_layer(x, fm(step * (f32)n, 0.002f, ring, 0.6f, f, 3.5f, 2.2f, 0.0f), r);
        render_layer(x, tone(Wave::TRIANGLE, step * (f32)n, 0.004f, ring * 0.8f, 0.35f, f, f, 0), r);
      }
      if (cluster) {  // the stagger hit: a low gong under the cluster
        // Half the base pitch puts the gong an octave under the lowest note: 55 Hz for a base of
        // 110, below notes of 110, about 117 and about 156 Hz.
        render_layer(x, fm(0, 0.003f, 1.8f, 0.8f, b * 0.5f, 1.41f, 3.0f, 0.2f), r);
        render_layer(x, noise(0, 0.001f, 0.1f, 0.5f, Filter::LOWPASS, 2000, 400, 0.1f), r);
      }
      return step * (f32)n + 0.1f;
    }
    // Modulation ratio, end pitch, vibrato and tremolo are drawn per clip, so calls with similar
    // numbers still differ in character. Attack, hold and decay add up to 1.2 times b.
    case Fam::CREATURE: {  // a: pitch, b: length
      Layer voice = fm(0, b * 0.15f, b * 0.85f, 1.0f, a, 0.5f + r.range(0, 0.03f), 3.0f, 1.2f);
      voice.hold = b * 0.2f;
      // fm left the pitch steady, so both fields are set to let the call bend up or down. At a =
      // 1100 it ends between 770 and 1430 Hz.
      voice.f1 = a * r.range(0.7f, 1.3f), voice.glide = b;
      voice.vibrato_rate = r.range(6, 11), voice.vibrato_depth = 0.04f;
      voice.am_rate = r.range(18, 40), voice.am_depth = 0.6f;
      voice.filter = Filter::BANDPASS, voice.fc0 = a * 2.5f, voice.fc1 = a * 2.0f, voice.sweep = b, voice.q = 1.2f;
      voice.drive = 1.5f;
      render_layer(x, voice, r);
      Layer breath = noise(0, b * 0.2f, b * 0.8f, 0.35f, Filter::BANDPASS, a * 4, a * 3, b, 2.0f);
      breath.hold = b * 0.2f;
      // Breath uses the rate already drawn for the voice, so both flutter together; a new draw
      // here would make them drift apart and shift the draws that follow.
      breath.am_rate = voice.am_rate, breath.am_depth = 0.7f;
      render_layer(x, breath, r);
      return b * 0.6f;
    }
    case Fam::SNAP: {  // jaws: a click, a crack, a short growl; a: pitch
      render_layer(x, noise(0, 0.0003f, 0.03f, 1.0f, Filter::BANDPASS, 2000 * a, 2000 * a, 0, 2.5f), r);
      render_layer(x, tone(Wave::SINE, 0, 0.0005f, 0.06f, 0.8f, 700 * a, 300 * a, 0.04f), r);
      // Enters 20 ms after the click and crack, which leaves their onset bare.
      Layer growl = fm(0.02f, 0.02f, 0.25f, 0.45f, 150 * a, 0.5f, 4.0f, 1.0f);
      growl.am_rate = 35, growl.am_depth = 0.6f;
      growl.drive = 2.0f;
      render_layer(x, growl, r);
      return 0.12f;
    }
    case Fam::RUPTURE: {  // a wet burst; a: pitch, b: length
      render_layer(x, noise(0, 0.001f, 0.1f, 1.0f, Filter::LOWPASS, 2500 * a, 400, 0.08f), r);
      // Eight short blips scattered up to b, which must be above 0.01. The end pitch is drawn from
      // a higher range than the start, so they mostly chirp upward, like bubbles.
      for (u32 i = 0; i < 8; i++) {
        const f32 t = r.range(0.01f, b);
        render_layer(x, tone(Wave::SINE, t, 0.002f, 0.05f, r.range(0.2f, 0.5f), r.range(300, 900) * a,
                             r.range(700, 1500) * a, 0.04f), r);
      }
      render_layer(x, noise(0.02f, 0.03f, b, 0.4f, Filter::LOWPASS, 800, 200, b), r);
      return b * 0.5f;
    }
    case Fam::CLAW: {  // a scrape over chitin; a: pitch
      Layer scrape = noise(0, 0.01f, 0.3f, 1.0f, Filter::BANDPASS, 3000 * a, 1500 * a, 0.25f, 3.0f);
      // Sixty level dips a second break the smooth noise into a ridged scrape.
      scrape.am_rate = 60, scrape.am_depth = 0.5f;
      render_layer(x, scrape, r);
      for (u32 i = 0; i < 4; i++)
        render_layer(x, noise(r.range(0, 0.2f), 0.0003f, 0.02f, 0.6f, Filter::HIGHPASS, 2500, 2500, 0), r);
      return 0.2f;
    }
    // Filters are set as multiples of a, so the timbre keeps its shape at any pitch. The plain
    // sine adds weight an octave down: a = 55 puts it at 27.5 Hz, sinking to 22.
    case Fam::ROAR: {  // a: pitch, b: length
      Layer roar = fm(0, b * 0.2f, b * 0.8f, 1.0f, a, 0.5f, 5.0f, 2.0f);
      roar.hold = b * 0.3f;
      roar.f1 = a * 0.75f, roar.glide = b;
      roar.am_rate = 27, roar.am_depth = 0.35f;
      roar.drive = 2.5f;
      roar.filter = Filter::LOWPASS, roar.fc0 = a * 8, roar.fc1 = a * 4, roar.sweep = b;
      render_layer(x, roar, r);
      Layer rasp = noise(0, b * 0.2f, b * 0.8f, 0.5f, Filter::BANDPASS, a * 6, a * 3, b, 1.0f);
      rasp.hold = b * 0.3f;
      // The same 27 as the roar above, so the rasp shakes in step with it. Change both together.
      rasp.am_rate = 27, rasp.am_depth = 0.5f;
      render_layer(x, rasp, r);
      render_layer(x, tone(Wave::SINE, 0, b * 0.2f, b, 0.6f, a * 0.5f, a * 0.4f, b), r);
      return b;
    }
    case Fam::LIQUID: {  // a: pitch, b: length
      render_layer(x, noise(0, 0.005f, b * 0.6f, 1.0f, Filter::LOWPASS, 1200 * a, 300, b * 0.5f, 1.5f), r);
      // Ten blips that mostly rise in pitch, all started in the first 70 percent of b so that they
      // finish inside the wash of noise.
      for (u32 i = 0; i < 10; i++) {
        const f32 t = r.range(0, b * 0.7f);
        render_layer(x, tone(Wave::SINE, t, 0.003f, 0.06f, r.range(0.2f, 0.6f), r.range(200, 600) * a,
                             r.range(500, 1300) * a, 0.05f), r);
      }
      render_layer(x, fm(0, 0.02f, b, 0.4f, 110 * a, 0.5f, 3.0f, 0.5f), r);
      return b * 0.5f;
    }
    // b scales the buzz and not the sparks, so it sets the balance between them. The 24 sparks
    // start within the first 70 percent: up to 0.245 s for a = 0.35.
    case Fam::ARC: {  // an electric discharge; a: length, b: buzz level
      Layer buzz = tone(Wave::SQUARE, 0, 0.002f, a, 0.4f * b, 100, 100, 0);
      buzz.filter = Filter::BANDPASS, buzz.fc0 = 1600, buzz.fc1 = 900, buzz.sweep = a, buzz.q = 1.5f;
      render_layer(x, buzz, r);
      for (u32 i = 0; i < 24; i++)
        render_layer(x, noise(r.range(0, a * 0.7f), 0.0002f, r.range(0.005f, 0.03f), r.range(0.3f, 1.0f),
                              Filter::HIGHPASS, 2000, 2000, 0), r);
      return a * 0.5f;
    }
    case Fam::SIREN: {  // a: length
      Layer s = tone(Wave::TRIANGLE, 0, 0.2f, 0.6f, 0.8f, 600, 600, 0);
      s.hold = a;
      // The wail is a slow vibrato, as the pitch itself does not glide. At 0.8 cycles a second a
      // hold of 2.4 s takes in about two swings.
      s.vibrato_rate = 0.8f, s.vibrato_depth = 0.25f;
      s.filter = Filter::LOWPASS, s.fc0 = s.fc1 = 2500;
      render_layer(x, s, r);
      return a;
    }
    // The attack takes most of the length, so the level swells while the pitch climbs an octave.
    // For a = 1.4 and b = 110 it reaches full level at 1.12 s and 220 Hz at 1.4 s.
    case Fam::RISER: {  // a: length, b: base pitch
      Layer rise = fm(0, a * 0.8f, a * 0.3f, 0.7f, b, 2.0f, 0.5f, 3.0f);
      rise.f1 = b * 2.0f, rise.glide = a;
      render_layer(x, rise, r);
      Layer air = noise(0, a * 0.8f, a * 0.3f, 0.4f, Filter::BANDPASS, 500, 4000, a, 1.5f);
      render_layer(x, air, r);
      return a;
    }
    case Fam::CITY: {  // the district's wind over distant traffic and hum; a: length
      Layer rumble = noise(0, 0, 0, 1.0f, Filter::LOWPASS, 180, 220, a, 0.7f);
      bed_envelope(rumble, a, 1.0f, 1.5f, loop);
      // A rate of 3 / a fits three whole swells into the length, 0.25 cycles a second for 12 s, so
      // the level is at the same point on both sides of the loop's seam. The wind below does the
      // same with two.
      rumble.am_rate = 3.0f / a, rumble.am_depth = 0.4f;
      render_layer(x, rumble, r);
      Layer hum = tone(Wave::SAW, 0, 0, 0, 0.08f, 60, 60, 0);
      bed_envelope(hum, a, 1.0f, 1.5f, loop);
      hum.filter = Filter::LOWPASS, hum.fc0 = hum.fc1 = 400;
      render_layer(x, hum, r);
      Layer wind = noise(0, 0, 0, 0.5f, Filter::BANDPASS, 400, 900, a, 1.0f);
      bed_envelope(wind, a, 1.5f, 1.5f, loop);
      wind.am_rate = 2.0f / a, wind.am_depth = 0.6f;
      render_layer(x, wind, r);
      for (u32 i = 0; i < 3; i++) {  // far-off metal in the dark
        // Starts no later than 3 s before the end and takes 2.3 s to swell and fade, so it does
        // not run across the seam. This needs a above 4.
        Layer far = fm(r.range(1.0f, a - 3.0f), 0.3f, 2.0f, 0.12f, r.range(180, 320), 2.76f, 1.0f, 0);
        render_layer(x, far, r);
      }
      return a;
    }
    // b raises both ends of the band's sweep: 0.5 moves it from 350 to 750 Hz during the first
    // half of the length. The second layer is a steady low rumble that b does not touch.
    case Fam::WIND: {  // a: length, b: brightness
      Layer w = noise(0, 0, 0, 1.0f, Filter::BANDPASS, 300 * b + 200, 900 * b + 300, a * 0.5f, 1.2f);
      bed_envelope(w, a, 1.2f, 1.5f, loop);
      w.am_rate = 2.0f / a, w.am_depth = 0.5f;
      render_layer(x, w, r);
      Layer low = noise(0, 0, 0, 0.7f, Filter::LOWPASS, 150, 150, 0);
      bed_envelope(low, a, 1.0f, 1.5f, loop);
      render_layer(x, low, r);
      return a;
    }
    case Fam::THEME: {  // the homecoming theme: a slow pad over four chords with a bell melody; a: length
      // Semitones from 220 Hz, the A below concert pitch: A minor, F major, D major and G major,
      // one to a bar. The melody below counts from 440 Hz and puts two notes in each bar.
      static const i8 chords[4][3] = {{0, 3, 7}, {-4, 0, 3}, {-7, -3, 0}, {-2, 2, 5}};
      static const i8 melody[8] = {7, 10, 12, 10, 8, 7, 5, 7};
      const f32 bar = a / 4.0f;
      for (u32 c = 0; c < 4; c++)
        for (u32 n = 0; n < 3; n++) {
          Layer pad = tone(Wave::SAW, bar * (f32)c, bar * 0.3f, bar * 0.9f, 0.25f, semis(220, chords[c][n]),
                           semis(220, chords[c][n]), 0);
          // Swell, hold and fade take 1.7 bars, so each chord melts into the next. For a = 24 a
          // bar is 6 s and a chord lasts 10.2 s.
          pad.hold = bar * 0.5f, pad.detune = 0.004f;
          pad.filter = Filter::LOWPASS, pad.fc0 = 700, pad.fc1 = 1100, pad.sweep = bar;
          render_layer(x, pad, r);
        }
      for (u32 i = 0; i < 8; i++)
        render_layer(x, fm(bar * 0.5f * (f32)i + 0.2f, 0.01f, 1.6f, 0.2f, semis(440, melody[i]), 3.5f, 1.5f, 0), r);
      return a;
    }
    case Fam::STATIC: {  // radio static; a: length
      Layer hiss = noise(0, 0.5f, 1.0f, 0.5f, Filter::BANDPASS, 2500, 2500, 0, 0.8f);
      // With the 0.5 s attack and 1 s decay this makes the hiss exactly a long: 4.5 s of hold for
      // a = 6. a has to be above 1.5.
      hiss.hold = a - 1.5f;
      hiss.am_rate = 3.1f, hiss.am_depth = 0.5f;
      render_layer(x, hiss, r);
      for (u32 i = 0; i < 60; i++)
        render_layer(x, noise(r.range(0.2f, a - 0.5f), 0.0002f, 0.01f, r.range(0.5f, 1.5f), Filter::HIGHPASS, 1500,
                              1500, 0), r);
      return a;
    }
    case Fam::PULSE: {  // the hive's heartbeat; a: length, b: pitch
      // Each pass lays down a double beat, the second softer and 0.22 s later. For a = 1.6 passes
      // run at 0 and 0.8 s; the test then stops the loop, since a beat at 1.6 would fall outside.
      for (f32 t = 0; t + 0.4f < a; t += 0.8f) {
        render_layer(x, tone(Wave::SINE, t, 0.01f, 0.3f, 1.0f, b * 1.3f, b, 0.1f), r);
        render_layer(x, tone(Wave::SINE, t + 0.22f, 0.01f, 0.3f, 0.7f, b * 1.2f, b, 0.1f), r);
      }
      render_layer(x, noise(0, 0.2f, a, 0.15f, Filter::LOWPASS, 300, 300, 0), r);
      return a;
    }
    case Fam::ENGINE: {  // a heavy lifter's engine; a: length, b: pitch
      Layer e = tone(Wave::SAW, 0, 0, 0, 0.7f, b, b, 0);
      bed_envelope(e, a, 0.3f, 0.8f, loop);
      e.detune = 0.01f;
      e.filter = Filter::LOWPASS, e.fc0 = e.fc1 = 700;
      // Eleven throbs a second come to 33 whole ones in the 3 s loop, which keeps the throb in
      // step across the seam. A new length should keep 11 times a whole.
      e.am_rate = 11, e.am_depth = 0.3f;
      render_layer(x, e, r);
      Layer wash = noise(0, 0, 0, 0.6f, Filter::LOWPASS, 1500, 1500, 0);
      bed_envelope(wash, a, 0.4f, 0.8f, loop);
      render_layer(x, wash, r);
      return a;
    }
    case Fam::AIR_LOOP: {  // a: length; rendered one fade longer for the seam
      Layer w = noise(0, 0, 1e9f, 1.0f, Filter::BANDPASS, 800, 800, 0, 0.8f);
      w.decay = a + 0.5f;
      // Holds full level through the a + 0.5 seconds that synth_clip keeps. The decay lies beyond
      // that and is cut away, so no fade reaches the fold.
      w.hold = a + 0.5f;
      w.am_rate = 1.0f / (a + 0.5f) * 2, w.am_depth = 0.3f;
      render_layer(x, w, r);
      return a;
    }
    case Fam::TURBINE_LOOP: {  // a: length
      // Used as the hold of all three layers, for the same reason as in AIR_LOOP. The 1320 Hz sine
      // makes 3960 whole cycles in 3 s and so meets itself in phase at the seam.
      const f32 len = a + 0.5f;
      Layer whine = tone(Wave::SAW, 0, 0, len, 0.5f, 110, 110, 0);
      whine.hold = len, whine.detune = 0.006f;
      whine.filter = Filter::LOWPASS, whine.fc0 = whine.fc1 = 1400;
      render_layer(x, whine, r);
      Layer high = tone(Wave::SINE, 0, 0, len, 0.12f, 1320, 1320, 0);
      high.hold = len;
      render_layer(x, high, r);
      Layer rush = noise(0, 0, len, 0.5f, Filter::BANDPASS, 1500, 1500, 0, 0.7f);
      rush.hold = len;
      render_layer(x, rush, r);
      return a;
    }
  }
  // Reached when a family has no case above; nothing has then been rendered and x is still empty.
  return 0.1f;
}

// The highest sample level a clip is scaled to, which sets the loudness order between kinds
// whatever the layer gains add up to. The default covers beds.
f32 kind_peak(ClipKind k) {
  switch (k) {
    case ClipKind::SHOT: return 0.95f;
    case ClipKind::BOOM: return 0.94f;
    case ClipKind::IMPACT: return 0.9f;
    case ClipKind::CREATURE: return 0.85f;
    case ClipKind::STINGER: return 0.75f;
    case ClipKind::FOLEY: return 0.7f;
    case ClipKind::UI: return 0.6f;
    case ClipKind::LOOP: return 0.5f;
    default: return 0.3f;
  }
}

}  // namespace

// Indexed by the enum's value, so the names must stay in ClipKind's order and a new kind needs its
// name here, or the lookup reads past the array.
const char* clip_kind_name(ClipKind kind) {
  static const char* const names[] = {"shot", "impact", "foley", "creature", "boom", "ui",
                                      "stinger", "bed", "loop", "radio", "track"};
  return names[(u32)kind];
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Each entry stores its row number, which ties it to kRecipes.
const std::vector<ClipInfo>& synth_clip_list() {
  static const std::vector<ClipInfo> list = [] {
    std::vector<ClipInfo> v;
    for (u32 i = 0; i < sizeof kRecipes / sizeof kRecipes[0]; i++)
      v.push_back(ClipInfo{kRecipes[i].folder, kRecipes[i].name, kRecipes[i].kind, i});
    return v;
  }();
  return list;
}

// clip.recipe must be a row number as given by synth_clip_list; it is used unchecked.
std::vector<f32> synth_clip(const ClipInfo& clip) {
  const Recipe& recipe = kRecipes[clip.recipe];
  // A fresh generator per clip makes the result independent of which clips were rendered before.
  // Folder and name both count, so "snap" in front_sfx and in hunters get different seed strings.
  SynthRng rng(synth_seed(clip.folder + "/" + clip.name));
  std::vector<f32> x;
  const f32 min_seconds = render_recipe(recipe, x, rng);
  if (recipe.kind == ClipKind::LOOP) {
    // Level first, then fold the extra half second over the start: the end runs into the start.
    f32 top = 0.0f;
    // Looks for the peak in everything rendered, including the tail that the resize below drops.
    for (f32 s : x) top = fabsf(s) > top ? fabsf(s) : top;
    // A silent buffer has a top of 0 and is multiplied by 0, which avoids the division. With a top
    // of 1.6 a loop is scaled by 0.5 / 1.6, about 0.31.
    for (f32& s : x) s *= top > 0.0f ? kind_peak(recipe.kind) / top : 0.0f;
    // Keeps the loop length plus the half second to fold, 3.5 s for a 3 s loop. The 0.5 here, the
    // kAudioRate / 2 samples passed to make_loop and the extra hold in render_recipe are the same
    // span and must change together.
    x.resize((size_t)((min_seconds + 0.5f) * (f32)kAudioRate));
    make_loop(x, kAudioRate / 2);
    return x;
  }
  // One-shots and beds get their level and minimum length here; loops have returned above, since
  // their length must stay exactly as cut.
  finish_clip(x, kind_peak(recipe.kind), min_seconds);
  return x;
}

}  // namespace cook

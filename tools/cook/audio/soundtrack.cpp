/*
 * Builds each track's beat grid and renders its music on that grid as a mono float buffer.
 * synth_track takes the grid, seeds one random stream from the track's name and hands both to a
 * write function, which walks the beat slots and mixes notes into the shared buffer through Score.
 * Whatever rings past the loop's length is then folded onto its start, and the result is limited.
 * All notes draw on that one stream in turn, so adding, dropping or reordering a call changes the
 * oscillator phases and noise of the notes after it.
 */
#include "cook/audio/soundtrack.h"

#include <math.h>

#include "cook/audio/synth.h"

namespace cook {
namespace {

// The tempo map: beats 0..3 as played, then an even pulse from beat 3 to the last beat, each beat
// rounded to the 5 ms grid.
TrackGrid make_grid(const char* name, u32 count, u32 b0, u32 b1, u32 b2, u32 b3, u32 last) {
  TrackGrid g;
  g.name = name;
  g.beats_ms.resize(count);
  g.beats_ms[0] = b0, g.beats_ms[1] = b1, g.beats_ms[2] = b2, g.beats_ms[3] = b3;
  // Beats 3 to count - 1 span count - 4 steps. count must be above 4, because den divides both the
  // beats and the spacing.
  const u64 den = count - 4;
  for (u32 i = 4; i < count - 1; i++) {
    // Each beat is measured from b3, not from the beat before it, so the rounding never adds up.
    // For "hangar", beat 4 is 1565 + 203465 / 406 = 2066.1 ms, which rounds to 2065.
    const u64 q = (u64)b3 * den + (u64)(last - b3) * (i - 3);
    g.beats_ms[i] = (u32)((q * 2 + 5 * den) / (10 * den) * 5);
  }
  g.beats_ms[count - 1] = last;
  g.spacing_ms = (f64)(last - b3) / (f64)den;
  // Rounds up to whole bars: 410 beats become 412 slots, 103 bars.
  g.slots = (count + kBeatsPerBar - 1) / kBeatsPerBar * kBeatsPerBar;
  // Runs from the first beat to the beat after the last slot, so the lead-in before beat 0 is not
  // counted twice. For "hangar" this is 205030 + 3 * 501.145 - 85 = 206448.4 ms.
  g.length_ms = (f64)last + (f64)(g.slots - count + 1) * g.spacing_ms - (f64)b0;
  return g;
}

// Equal temperament: 12 semitones double the frequency, and negative steps go down. semis(110, 3)
// is about 130.8 Hz.
f32 semis(f32 base, f32 s) { return base * powf(2.0f, s / 12.0f); }

// The instruments. Score only holds references, so the grid, buffer and random stream must outlive
// it. Each instrument fills in one or two layers and mixes them in at time t, in seconds.
struct Score {
  const TrackGrid& g;
  std::vector<f32>& out;
  SynthRng& rng;
  // Onset of beat k plus a fraction of the way to the next beat, in seconds.
  f32 at(u32 k, f32 frac) const {
    // For the last slot, k + 1 equals slots, and track_beat_ms then gives the first beat of the
    // next pass. Off-beats there are spaced like the others.
    const f64 a = track_beat_ms(g, k), b = track_beat_ms(g, k + 1);
    return (f32)((a + (b - a) * frac) / 1000.0);
  }
  f32 beat_seconds(u32 k) const { return (f32)((track_beat_ms(g, k + 1) - track_beat_ms(g, k)) / 1000.0); }
  void add(Layer l) { render_layer(out, l, rng); }

  void kick(f32 t, f32 gain) {
    Layer l;
    l.delay = t, l.attack = 0.001f, l.decay = 0.35f, l.gain = gain;
    // The pitch drops from 130 to 42 Hz in 60 ms while the level takes 350 ms to fall, which gives
    // a click followed by a low thump.
    l.f0 = 130, l.f1 = 42, l.glide = 0.06f, l.drive = 1.6f;
    add(l);
  }
  void snare(f32 t, f32 gain) {
    Layer n;
    n.wave = Wave::NOISE;
    n.delay = t, n.attack = 0.001f, n.decay = 0.2f, n.gain = gain;
    n.filter = Filter::BANDPASS, n.fc0 = n.fc1 = 2000, n.q = 0.8f;
    add(n);
    Layer b;
    b.delay = t, b.attack = 0.001f, b.decay = 0.1f, b.gain = gain * 0.6f, b.f0 = 200, b.f1 = 170, b.glide = 0.05f;
    add(b);
  }
  void hat(f32 t, f32 gain, f32 length) {
    Layer n;
    n.wave = Wave::NOISE;
    n.delay = t, n.attack = 0.0005f, n.decay = length, n.gain = gain;
    n.filter = Filter::HIGHPASS, n.fc0 = n.fc1 = 7000;
    add(n);
  }
  void tom(f32 t, f32 gain, f32 f) {
    Layer l;
    l.delay = t, l.attack = 0.001f, l.decay = 0.5f, l.gain = gain, l.f0 = f * 1.5f, l.f1 = f, l.glide = 0.1f;
    l.drive = 1.2f;
    add(l);
    Layer n;
    n.wave = Wave::NOISE;
    n.delay = t, n.attack = 0.001f, n.decay = 0.08f, n.gain = gain * 0.4f;
    n.filter = Filter::LOWPASS, n.fc0 = n.fc1 = 1500;
    add(n);
  }
  void bass(f32 t, f32 length, f32 f, f32 gain, f32 drive, f32 cutoff) {
    Layer l;
    l.wave = Wave::SAW;
    // Hold and decay each take 0.6 of the length, so a note rings about a fifth past it and
    // overlaps the next one instead of leaving a gap.
    l.delay = t, l.attack = 0.004f, l.hold = length * 0.6f, l.decay = length * 0.6f, l.gain = gain;
    l.f0 = l.f1 = f, l.detune = 0.005f;
    l.filter = Filter::LOWPASS, l.fc0 = cutoff * 2, l.fc1 = cutoff, l.sweep = length, l.q = 1.1f;
    l.drive = drive;
    add(l);
  }
  void pad(f32 t, f32 length, f32 f, f32 gain, f32 cutoff) {
    Layer l;
    l.wave = Wave::SAW;
    // The parts add up to 1.25 times the length, so a pad is still fading out while the next
    // chord's pad rises.
    l.delay = t, l.attack = length * 0.25f, l.hold = length * 0.5f, l.decay = length * 0.5f, l.gain = gain;
    l.f0 = l.f1 = f, l.detune = 0.006f;
    l.filter = Filter::LOWPASS, l.fc0 = cutoff * 0.6f, l.fc1 = cutoff, l.sweep = length;
    add(l);
  }
  void pluck(f32 t, f32 f, f32 gain, f32 ring) {
    Layer l;
    l.wave = Wave::FM;
    l.delay = t, l.attack = 0.002f, l.decay = ring, l.gain = gain, l.f0 = l.f1 = f;
    l.fm_ratio = 2.0f, l.fm_index0 = 2.5f, l.fm_index1 = 0.0f;
    add(l);
  }
  void brass(f32 t, f32 length, f32 f, f32 gain) {
    Layer l;
    l.wave = Wave::FM;
    l.delay = t, l.attack = 0.06f, l.hold = length * 0.6f, l.decay = length * 0.5f, l.gain = gain;
    // The modulation index grows over the note, so the tone brightens as it is held.
    l.f0 = l.f1 = f, l.fm_ratio = 1.0f, l.fm_index0 = 1.0f, l.fm_index1 = 2.5f;
    l.vibrato_rate = 5.0f, l.vibrato_depth = 0.004f;
    add(l);
  }
};

// Chord roots (semitones from the key note) per two bars, and minor or major thirds.
struct Progression {
  // One entry for each two-bar chord; the four entries repeat every 8 bars, or 32 beats.
  i8 root[4];
  i8 third[4];
};

void write_hangar(Score& s, u32 slots) {  // calm: pads, a soft pulse, a slow arpeggio
  const Progression p{{0, -4, 3, -2}, {3, 4, 4, 4}};
  const f32 key = 110.0f;  // A
  for (u32 k = 0; k < slots; k++) {
    // Slot 21 is bar 5, beat 1, chord 2: bars 4 and 5 share the third entry. The other write
    // functions count in the same way.
    const u32 bar = k / 4, beat = k % 4, chord = (bar / 2) % 4;
    const f32 root = semis(key, p.root[chord]);
    if (beat == 0 || beat == 2) s.kick(s.at(k, 0), beat == 0 ? 0.55f : 0.35f);
    s.hat(s.at(k, 0.5f), 0.08f, 0.05f);
    if (beat == 0 && bar % 2 == 0) {
      // Eight beats are the two bars the chord lasts. With 103 bars, the last chord starts one bar
      // before the loop's end, and the rest of its pad sounds over the start of the loop.
      const f32 len = s.beat_seconds(k) * 8.0f;
      s.pad(s.at(k, 0), len, root * 2, 0.12f, 900);
      s.pad(s.at(k, 0), len, semis(root * 2, p.third[chord]), 0.1f, 900);
      s.pad(s.at(k, 0), len, semis(root * 2, 7), 0.1f, 900);
      s.bass(s.at(k, 0), len * 0.5f, root * 0.5f, 0.25f, 0.0f, 300);
    }
    static const i8 arp[4] = {0, 7, 12, 7};
    const i8 third = p.third[chord];
    // Root, third, fifth, octave, one for each beat of the bar. Over the first chord these are 0,
    // 3, 7 and 12 semitones.
    const i8 notes[4] = {arp[0], third, arp[1], arp[2]};
    s.pluck(s.at(k, 0), semis(root * 4, notes[beat]), 0.16f, 0.6f);
    if (bar % 4 == 3) s.pluck(s.at(k, 0.5f), semis(root * 4, arp[3]), 0.1f, 0.5f);
  }
}

void write_breakthrough(Score& s, u32 slots) {  // driving: four on the floor, eighth-note bass
  const Progression p{{0, -2, -4, -5}, {3, 4, 4, 3}};
  const f32 key = 73.42f;  // D
  for (u32 k = 0; k < slots; k++) {
    const u32 bar = k / 4, beat = k % 4, chord = (bar / 2) % 4;
    const f32 root = semis(key, p.root[chord]);
    s.kick(s.at(k, 0), 0.8f);
    if (beat == 1 || beat == 3) s.snare(s.at(k, 0), 0.45f);
    for (u32 i = 0; i < 4; i++) s.hat(s.at(k, 0.25f * (f32)i), i % 2 ? 0.06f : 0.1f, 0.03f);
    const f32 eighth = s.beat_seconds(k) * 0.5f;
    s.bass(s.at(k, 0), eighth * 0.9f, root, 0.35f, 1.5f, 500);
    // The last eighth of each bar jumps up an octave to lead into the next bar.
    s.bass(s.at(k, 0.5f), eighth * 0.9f, beat == 3 ? root * 2 : root, 0.3f, 1.5f, 500);
    if (beat == 0 && bar % 2 == 0) {
      const f32 len = s.beat_seconds(k) * 8.0f;
      s.pad(s.at(k, 0), len, root * 4, 0.07f, 1500);
      s.pad(s.at(k, 0), len, semis(root * 4, p.third[chord]), 0.06f, 1500);
    }
    if (bar % 2 == 1 && (beat == 0 || beat == 2)) s.pluck(s.at(k, 0.5f), semis(root * 8, beat ? 7 : 3), 0.12f, 0.3f);
  }
}

void write_clash(Score& s, u32 slots) {  // heavy: driven bass, toms, power chords
  const Progression p{{0, 1, -2, -4}, {3, 4, 3, 4}};
  const f32 key = 61.74f;  // B
  for (u32 k = 0; k < slots; k++) {
    const u32 bar = k / 4, beat = k % 4, chord = (bar / 2) % 4;
    const f32 root = semis(key, p.root[chord]);
    s.kick(s.at(k, 0), 0.9f);
    if (beat == 2) s.kick(s.at(k, 0.5f), 0.6f);
    if (beat == 1 || beat == 3) s.snare(s.at(k, 0), 0.55f);
    for (u32 i = 0; i < 2; i++) s.hat(s.at(k, 0.5f * (f32)i), 0.08f, 0.04f);
    // A fill on the last two beats of every fourth bar: four tom hits, alternating high and low.
    if (bar % 4 == 3 && beat >= 2) {
      s.tom(s.at(k, 0.0f), 0.5f, 120);
      s.tom(s.at(k, 0.5f), 0.5f, 90);
    }
    for (u32 i = 0; i < 4; i++) s.bass(s.at(k, 0.25f * (f32)i), s.beat_seconds(k) * 0.22f, root, 0.28f, 3.0f, 700);
    if (beat == 0) {
      const f32 len = s.beat_seconds(k) * 3.5f;
      // Root and fifth sound without a third, so the heavy drive does not turn the chord to mud.
      s.bass(s.at(k, 0), len, root * 2, 0.12f, 2.5f, 1400);
      s.bass(s.at(k, 0), len, semis(root * 2, 7), 0.1f, 2.5f, 1400);
    }
  }
}

void write_resolve(Score& s, u32 slots) {  // the boss: big drums, brass chords, a choir-like pad
  const Progression p{{0, -4, -7, -5}, {3, 4, 4, 4}};
  const f32 key = 87.31f;  // F
  for (u32 k = 0; k < slots; k++) {
    const u32 bar = k / 4, beat = k % 4, chord = (bar / 2) % 4;
    const f32 root = semis(key, p.root[chord]);
    if (beat == 0 || beat == 2) s.tom(s.at(k, 0), 0.8f, beat == 0 ? 55 : 65);
    if (beat == 2) s.tom(s.at(k, 0.5f), 0.5f, 80);
    s.kick(s.at(k, 0), beat == 0 ? 0.7f : 0.4f);
    if (beat == 3) s.snare(s.at(k, 0.5f), 0.3f);
    s.hat(s.at(k, 0.5f), 0.06f, 0.05f);
    if (beat == 0) {
      const f32 len = s.beat_seconds(k) * 3.6f;
      s.brass(s.at(k, 0), len, root * 2, 0.16f);
      s.brass(s.at(k, 0), len, semis(root * 2, p.third[chord]), 0.13f);
      s.brass(s.at(k, 0), len, semis(root * 2, 7), 0.13f);
      // The bass sits two octaves below the lowest brass note, which leaves room for the chord
      // between it and the pad.
      s.bass(s.at(k, 0), len, root * 0.5f, 0.3f, 1.0f, 250);
    }
    if (beat == 0 && bar % 2 == 0) s.pad(s.at(k, 0), s.beat_seconds(k) * 8.0f, root * 4, 0.06f, 2000);
  }
}

}  // namespace

const TrackGrid& track_grid(u32 track) {
  // Built once, on the first call, and kept for the whole run, so the returned reference stays
  // valid. The arguments are the beat count, the first four beats and the last beat, in
  // milliseconds.
  static const TrackGrid grids[kTrackCount] = {
      make_grid("hangar", 410, 85, 575, 1070, 1565, 205030),
      make_grid("breakthrough", 366, 80, 490, 910, 1315, 149055),
      make_grid("clash", 487, 30, 425, 835, 1240, 195895),
      make_grid("resolve", 433, 0, 425, 865, 1300, 181935),
  };
  return grids[track < kTrackCount ? track : 0];
}

f64 track_beat_ms(const TrackGrid& g, u32 k) {
  const u32 n = (u32)g.beats_ms.size();
  if (k < n) return g.beats_ms[k];
  if (k >= g.slots) return g.length_ms + g.beats_ms[0] + (k - g.slots) * g.spacing_ms;  // the next pass
  // The padding slots carry on the even pulse from the last mapped beat. "hangar" slot 410 falls
  // at 205030 + 501.1 = 205531.1 ms.
  return g.beats_ms[n - 1] + (k - n + 1) * g.spacing_ms;
}

u32 track_frames(const TrackGrid& g) { return (u32)llround(g.length_ms * kAudioRate / 1000.0); }

std::vector<f32> synth_track(u32 track) {
  const TrackGrid& g = track_grid(track);
  // The same name gives the same samples on each run; renaming a track changes its noise and
  // phases.
  SynthRng rng(synth_seed(std::string("soundtrack/") + g.name));
  std::vector<f32> x;
  Score s{g, x, rng};
  switch (track) {
    case 0: write_hangar(s, g.slots); break;
    case 1: write_breakthrough(s, g.slots); break;
    case 2: write_clash(s, g.slots); break;
    default: write_resolve(s, g.slots); break;
  }
  // What rings past the loop's end sounds again over its start, as it does when the track loops.
  const size_t n = track_frames(g);
  // Must come before the fold, which needs all n frames of the loop to exist.
  if (x.size() < n) x.resize(n, 0.0f);
  // The modulo also folds in a tail longer than the loop itself.
  for (size_t i = n; i < x.size(); i++) x[i % n] += x[i];
  x.resize(n);
  f32 top = 0.0f;
  for (f32 v : x) top = fabsf(v) > top ? fabsf(v) : top;
  // A gentle limiter: the loudest hit lands at 0.85.
  const f32 gain = top > 0.0f ? 1.2f / top : 0.0f, norm = 0.85f / tanhf(1.2f);
  for (f32& v : x) v = tanhf(v * gain) * norm;
  return x;
}

}  // namespace cook

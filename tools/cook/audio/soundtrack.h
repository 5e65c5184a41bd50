// The four soundtrack tracks, written on the beat grid the game switches tracks by: every beat of
// a track's tempo map is a beat of its music, and each track is a whole number of 4-beat bars that
// loops back into its own start.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

struct TrackGrid {
  const char* name;  // "hangar", "breakthrough", "clash", "resolve"
  std::vector<u32> beats_ms;  // the tempo map: the first four beats as played, then an even pulse
  f64 spacing_ms;             // the even pulse
  u32 slots;                  // beats in the loop: the map's beats padded to whole bars
  f64 length_ms;              // the loop's length: the beat after the last slot falls on the first beat
};

constexpr u32 kTrackCount = 4;
constexpr u32 kBeatsPerBar = 4;

const TrackGrid& track_grid(u32 track);
// Time of beat slot k (0 <= k <= slots) of the first pass, in milliseconds.
f64 track_beat_ms(const TrackGrid& g, u32 k);
// The loop's length in frames at kAudioRate.
u32 track_frames(const TrackGrid& g);

// The track's mono samples, exactly track_frames long.
std::vector<f32> synth_track(u32 track);

}  // namespace cook

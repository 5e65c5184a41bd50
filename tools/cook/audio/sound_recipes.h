// The clips the game plays: the sound bank's named sounds and the director cues' variants, each
// with the kind of sound it is and the recipe that synthesises it.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

enum class ClipKind : u8 {
  SHOT,      // a gunshot: short and loud
  IMPACT,    // hits, landings, thumps
  FOLEY,     // movement, servos, whooshes, mechanisms
  CREATURE,  // hunter chitter, cries, snaps
  BOOM,      // explosions, thunder, boss roars: long and loud
  UI,        // interface clicks and confirmations
  STINGER,   // short musical calls
  BED,       // long, quiet ambience
  LOOP,      // a seamless loop played for the whole run
  RADIO,     // a spoken radio line
  TRACK,     // a soundtrack track, streamed from its file
};
const char* clip_kind_name(ClipKind kind);

struct ClipInfo {
  std::string folder;  // under "dunmorvale/"
  std::string name;
  ClipKind kind;
  u32 recipe;  // index into the recipe table
};

// Every synthesised clip: the bank's 108 in its order, then the cues' 51 variants.
const std::vector<ClipInfo>& synth_clip_list();

// The clip's mono samples at kAudioRate, finished (peak set, tail trimmed; loops seamless).
std::vector<f32> synth_clip(const ClipInfo& clip);

}  // namespace cook

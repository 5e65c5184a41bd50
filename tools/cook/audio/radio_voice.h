// The crew's radio lines: spoken by espeak-ng with one voice and pitch per speaker, then put
// through a radio: band-limited, driven, with hiss, crackle and the key-up and release of the set.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

struct RadioLineText {
  u32 speaker;       // 0 HAYES, 1 RIN, 2 MIRA
  const char* name;  // the clip's name under "dunmorvale/radio/"
  const char* first;
  const char* second;  // empty when the line has one row
};

const std::vector<RadioLineText>& radio_line_list();
const char* radio_speaker_name(u32 speaker);

// Runs espeak-ng (found on PATH) and returns its
// mono 16-bit output and rate; false with a message when the program is missing or fails.
bool speak(u32 speaker, const std::string& text, std::vector<i16>& pcm, u32& rate, std::string& error);

// The radio treatment of spoken samples: the clip's mono samples at kAudioRate.
std::vector<f32> radio_process(const std::vector<i16>& speech, u32 rate, u64 seed);

}  // namespace cook

// One cook of the audio step into a temporary folder, shared by the tests of this program, and the
// decoded samples of what it wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cook/audio/cook_audio.h"
#include "support/qn_test_support.h"

struct CookedAudio {
  TempDir dir{"qn_cook_audio"};
  bool ok = false;
  std::string error;
  std::vector<CookEntry> entries;
  double seconds = 0;  // wall time of the cook
};

// Cooks on first use with the given thread count; later calls return the same tree.
const CookedAudio& cooked_audio();
// A second, independent cook with another thread count, for the comparison of the two trees.
CookedAudio cook_audio_into_new_folder(unsigned threads);

// The mono samples of a cooked .qoa file as floats in [-1, 1]; empty when it does not decode.
std::vector<float> decode_qoa_file(const std::string& path, unsigned* rate = nullptr);
std::vector<unsigned char> read_bytes(const std::string& path);

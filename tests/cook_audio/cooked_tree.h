// The cooked audio tree the tests of this program read: cooked once per build of the program into
// a folder beside it (every test process of a run shares it; a rebuilt program cooks again), and
// the decoded samples of what it wrote.
#pragma once

#include <string>
#include <vector>

#include "cook/audio/cook_audio.h"
#include "support/test_files.h"

struct CookedAudio {
  std::string root;  // the cooked root (absolute)
  bool ok = false;
  std::string error;
  std::vector<CookEntry> entries;
};

// The shared tree, cooked on 3 threads.
const CookedAudio& cooked_audio();
// A cook of its own into root with the given thread count.
CookedAudio cook_audio_into(const std::string& root, unsigned threads);

// The mono samples of a cooked .qoa file as floats in [-1, 1]; empty when it does not decode.
std::vector<float> decode_qoa_file(const std::string& path, unsigned* rate = nullptr);

#pragma once
// What every cooking step hands back: the files it wrote under the cooked root, each with the asset
// type the run time loads it as and the source it was made from. The cooker's main program gathers
// them into the catalog.
#include <string>
#include <vector>

struct CookEntry {
  std::string path;       // relative to the cooked root, '/' separated, as the run time requests it
  std::string type_name;  // the reflected blob type, e.g. "AudioClipBlobAsset"
  std::string source;     // the repository source or generator it came from
};

struct CookContext {
  std::string root;      // the cooked root folder (exists)
  unsigned threads = 1;  // output must not depend on it
};

// A cooking step writes its files under ctx.root and appends one entry per file. On failure it
// returns false with a message naming the file or asset at fault.
using CookStep = bool (*)(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);

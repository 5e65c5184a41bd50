/*
 * Cooks the audio tree into a folder beside the running executable, or reloads the entry list of
 * an earlier cook, and decodes cooked files for the tests. The first cooked_audio() call in a
 * process runs cook_shared(), which compares the stamp file with the program's own stamp while it
 * holds a file lock. A match rebuilds the result from the entries file; otherwise
 * cook_audio_into() fills a fresh folder and the list and stamp are saved for the next process.
 */
#include "cook_audio/cooked_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codecs/qoa.h"
#include "lib/memory.h"
#include "shell/qn_engine.h"

// The game library links the shell, which reads the app's configuration; this program runs no app.
extern const QnAppConfig qn_app_config = {};

namespace fs = std::filesystem;

CookedAudio cook_audio_into(const std::string& root, unsigned threads) {
  CookedAudio c;
  c.root = root;
  CookContext ctx;
  ctx.root = root;
  ctx.threads = threads;
  fs::create_directories(root);
  c.ok = cook_step_audio(ctx, c.entries, c.error);
  return c;
}

// The program's own size and time: a rebuilt program has new cooking code.
static std::string program_stamp() {
  struct stat st {};
  if (stat("/proc/self/exe", &st) != 0) return "";
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

static CookedAudio cook_shared() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "cook_audio_tree";
  fs::create_directories(folder);
  // One process cooks; the others wait on the lock and then read what it wrote.
  const int lock = open((folder / "lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  CookedAudio c;
  const std::string stamp = program_stamp();
  std::ifstream stamp_file(folder / "stamp");
  std::string seen;
  std::getline(stamp_file, seen);
  // An empty stamp means stat failed; it must not match a missing stamp file, which also reads as
  // empty.
  if (!stamp.empty() && seen == stamp) {
    c.root = (folder / "cooked").string();
    c.ok = true;
    std::ifstream list(folder / "entries");
    for (std::string line; std::getline(list, line);) {
      std::istringstream row(line);
      CookEntry e;
      std::getline(row, e.path, '\t');
      // Splitting on tabs keeps an empty type_name: "a.qoa\t\tsrc" still puts src in source.
      std::getline(row, e.type_name, '\t');
      std::getline(row, e.source, '\t');
      c.entries.push_back(e);
    }
  } else {
    fs::remove_all(folder / "cooked");
    // The old stamp goes before cooking starts, so a cook that fails or is cut short leaves none
    // and the next process cooks again.
    fs::remove(folder / "stamp");
    c = cook_audio_into((folder / "cooked").string(), 3);
    if (c.ok) {
      std::ofstream list(folder / "entries");
      for (const CookEntry& e : c.entries) list << e.path << '\t' << e.type_name << '\t' << e.source << '\n';
      // Closing flushes the list before the stamp that vouches for it is written.
      list.close();
      std::ofstream(folder / "stamp") << stamp << '\n';
    }
  }
  if (lock >= 0) close(lock);
  return c;
}

const CookedAudio& cooked_audio() {
  static const CookedAudio tree = cook_shared();
  return tree;
}

std::vector<float> decode_qoa_file(const std::string& path, unsigned* rate) {
  const std::vector<unsigned char> file = read_whole_file<std::vector<unsigned char>>(path);
  Arena* arena = ARENA_CREATE(QN_MB(256), QN_MB(1));
  Allocator a{};
  arena_allocator(&a, arena);
  u32 samples = 0, channels = 0, r = 0;
  const i16* pcm = qoa_decode_all(file.data(), (u32)file.size(), &a, &samples, &channels, &r);
  std::vector<float> out;
  if (pcm && channels == 1) {
    out.resize(samples);
    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
    for (u32 i = 0; i < samples; i++) out[i] = pcm[i] / 32768.0f;
  }
  if (rate) *rate = r;
  arena_destroy(arena);
  return out;
}

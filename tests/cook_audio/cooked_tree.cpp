#include "cook_audio/cooked_tree.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "codecs/qoa.h"
#include "lib/memory.h"
#include "shell/qn_engine.h"

// The game library links the shell, which reads the app's configuration; this program runs no app.
extern const QnAppConfig qn_app_config = {};

CookedAudio cook_audio_into_new_folder(unsigned threads) {
  CookedAudio c;
  CookContext ctx;
  ctx.root = c.dir.path + "/cooked";
  ctx.threads = threads;
  std::filesystem::create_directories(ctx.root);
  const auto t0 = std::chrono::steady_clock::now();
  c.ok = cook_step_audio(ctx, c.entries, c.error);
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return c;
}

const CookedAudio& cooked_audio() {
  static const CookedAudio tree = cook_audio_into_new_folder(3);
  return tree;
}

std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

std::vector<float> decode_qoa_file(const std::string& path, unsigned* rate) {
  const std::vector<unsigned char> file = read_bytes(path);
  Arena* arena = ARENA_CREATE(QN_MB(256), QN_MB(1));
  Allocator a{};
  arena_allocator(&a, arena);
  u32 samples = 0, channels = 0, r = 0;
  const i16* pcm = qoa_decode_all(file.data(), (u32)file.size(), &a, &samples, &channels, &r);
  std::vector<float> out;
  if (pcm && channels == 1) {
    out.resize(samples);
    for (u32 i = 0; i < samples; i++) out[i] = pcm[i] / 32768.0f;
  }
  if (rate) *rate = r;
  arena_destroy(arena);
  return out;
}

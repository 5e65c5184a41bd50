// The cooker's driver: empties the root, runs the step table, writes the catalog.
#include <stdio.h>
#include <string.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "cook/catalog_writer.h"
#include "cook/cook_steps.h"
#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "lib/checksum.h"

namespace fs = std::filesystem;

bool cook_write(const CookContext& ctx, const std::string& relative, const std::vector<u8>& bytes,
                std::string& error) {
  const fs::path path = fs::path(ctx.root) / relative;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path.string();
    return false;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !ok) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

std::vector<u8> cook_zstd(const std::vector<u8>& bytes) {
  std::vector<u8> out(ZSTD_compressBound(bytes.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 9);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

void cook_parallel_for(unsigned threads, u32 count, void (*body)(void* user, u32 i), void* user) {
  const unsigned n = std::max(1u, std::min<unsigned>(threads, count));
  if (n == 1) {
    for (u32 i = 0; i < count; ++i) body(user, i);
    return;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < n; ++t)
    pool.emplace_back([=] {
      for (u32 i = t; i < count; i += n) body(user, i);
    });
  for (std::thread& th : pool) th.join();
}

// Only a folder that is a cooked tree (named "cooked", empty, or holding a catalog) is emptied.
static bool empty_root(const std::string& root, std::string& error) {
  std::error_code ec;
  const fs::path r(root);
  fs::create_directories(r, ec);
  const bool ours = r.filename() == "cooked" || fs::is_empty(r, ec) || fs::exists(r / "catalog.qna", ec);
  if (!ours) {
    error = root + " is not a cooked tree (no catalog.qna); refusing to empty it";
    return false;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(r, ec)) fs::remove_all(e.path(), ec);
  if (ec) {
    error = "cannot empty " + root + ": " + ec.message();
    return false;
  }
  return true;
}

bool cook_all(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  if (!empty_root(ctx.root, error)) return false;
  u32 count = 0;
  const CookStepEntry* steps = cook_steps(&count);
  for (u32 i = 0; i < count; ++i) {
    std::string why;
    if (!steps[i].run(ctx, entries, why)) {
      error = std::string("step ") + steps[i].name + ": " + why;
      return false;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const CookEntry& a, const CookEntry& b) { return a.path < b.path; });
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].path == entries[i - 1].path) {
      error = "two steps wrote " + entries[i].path;
      return false;
    }
  return cook_write(ctx, "catalog.qna", cook_catalog_blob(entries), error);
}

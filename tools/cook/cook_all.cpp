// The cooker's driver: runs the step table into the root, removes what it did not write, writes the
// catalog.
#include <stdio.h>
#include <string.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "cook/catalog_writer.h"
#include "cook/cook_file.h"
#include "cook/cook_steps.h"
#include "cook/model_writer.h"
#include "engine/assets/asset_blobs.h"
#include "lib/checksum.h"

namespace fs = std::filesystem;

bool cook_write(const CookContext& ctx, const std::string& relative, const std::vector<u8>& bytes,
                std::string& error) {
  return cook::replace_file((fs::path(ctx.root) / relative).string(), bytes, error);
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

// Only a folder that is a cooked tree (named "cooked", empty, or holding a catalog) is cooked into.
static bool check_root(const std::string& root, std::string& error) {
  std::error_code ec;
  const fs::path r(root);
  fs::create_directories(r, ec);
  const bool ours = r.filename() == "cooked" || fs::is_empty(r, ec) || fs::exists(r / "catalog.qna", ec);
  if (!ours) {
    error = root + " is not a cooked tree (no catalog.qna); refusing to cook into it";
    return false;
  }
  return true;
}

// Removes every file the cook did not write (the catalog aside), then the folders left empty.
static bool prune_root(const std::string& root, const std::vector<CookEntry>& entries, std::string& error) {
  std::set<std::string> kept{"catalog.qna"};
  for (const CookEntry& e : entries) kept.insert(e.path);
  std::error_code ec;
  std::vector<fs::path> stale, folders;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) {
      folders.push_back(it->path());
    } else if (!kept.count(it->path().lexically_relative(root).generic_string())) {
      stale.push_back(it->path());
    }
  }
  for (const fs::path& p : stale) fs::remove(p, ec);
  // Deepest first, so a folder emptied by its children goes too.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.native() > b.native(); });
  for (const fs::path& p : folders)
    if (fs::is_empty(p, ec)) fs::remove(p, ec);
  if (ec) {
    error = "cannot tidy " + root + ": " + ec.message();
    return false;
  }
  return true;
}

bool cook_all(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  if (!check_root(ctx.root, error)) return false;
  // Until the new catalog is written the tree is incomplete: a failed cook leaves none.
  std::error_code ec;
  fs::remove(fs::path(ctx.root) / "catalog.qna", ec);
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
  return prune_root(ctx.root, entries, error) && cook_write(ctx, "catalog.qna", cook_catalog_blob(entries), error);
}

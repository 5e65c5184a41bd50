// The cooker's steps, the table that runs them, and the helpers every step writes through.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "cook/cook_entry.h"

struct TypeDesc;

struct CookStepEntry {
  const char* name;
  CookStep run;
};

// Every step in the order their entries go into the catalog.
const CookStepEntry* cook_steps(u32* count);

// Runs every step of the table on up to ctx.threads threads, then writes "catalog.qna" from all
// entries (sorted by path). Files whose bytes did not change are left as they are, changed ones
// are replaced whole, and files this cook did not write are removed, so the tree holds only what
// this cook wrote. The catalog is removed first and written last. On failure returns false with
// the first failing step's message.
bool cook_all(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);

// ---- helpers for the steps ------------------------------------------------------------------

// Writes bytes at root/relative (cook::replace_file). False with a message on failure.
bool cook_write(const CookContext& ctx, const std::string& relative, const std::vector<u8>& bytes,
                std::string& error);
// One zstd frame of the bytes (fixed level, so equal input gives equal output).
std::vector<u8> cook_zstd(const std::vector<u8>& bytes);
// Runs body(i) for i in [0, count) on up to `threads` threads.
void cook_parallel_for(unsigned threads, u32 count, void (*body)(void* user, u32 i), void* user);
template <typename F>
void cook_parallel(unsigned threads, u32 count, F&& f) {
  cook_parallel_for(threads, count, [](void* u, u32 i) { (*(F*)u)(i); }, &f);
}

// The steps of this program.
bool cook_step_models(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);
bool cook_step_font(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);
bool cook_step_materials(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);
bool cook_step_sheets(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);
bool cook_step_environment(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error);

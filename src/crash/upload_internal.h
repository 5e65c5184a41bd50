// Helpers shared by the uploaders and the telemetry spool.
#pragma once

#include "base/base.h"
#include "lib/format.h"
#include "lib/memory.h"
#include "lib/string_builder.h"

// Formats into allocator memory, growing the buffer until nothing is cut.
template <typename... T>
inline char* upl_format(Allocator* allocator, const char* format, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  return (char*)format_alloc(allocator, format, &args).value;
}

// A file's modification time in Unix ms; 0 when it cannot be read.
u64 upl_file_time_ms(const char* path);
const char* upl_base_name(const char* path);
b32 upl_ends_with(const char* text, const char* suffix);
// Moves a file, replacing the target; false when it failed.
b32 upl_move(const char* from, const char* to);
// Keeps the newest `keep` files of a folder by modification time (unreadable times go first,
// of equal times the first listed).
void upl_prune_newest(const char* folder, u32 keep, Arena* scratch);
// Files the claim into the sent folder under `name`: any old file of that name goes first; a
// claim that cannot be moved is deleted. The sent folder is pruned to 20 files afterwards.
void upl_file_into_sent(const char* claim, const char* sent_dir, const char* name, b32 touch, Arena* scratch);
// Digest of a body as lowercase hexadecimal.
void upl_hex(const u8* bytes, u32 count, char* out);

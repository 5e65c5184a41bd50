// The crash record reader, scrubbing for upload and the crash signature.
#include "crash/crash_reader.h"

#include <string.h>

#include "crash/crash_store.h"
#include "lib/checksum.h"
#include "lib/memory.h"

namespace {

// Reads the line-based text of a crash record into a CrashRecordInfo, rewrites that text in place
// with user paths scrubbed, and hashes the parsed frames into a signature. Parsing and scrubbing
// both step through the bytes with read_line; a log_tail line is the exception, because its value
// counts raw bytes that follow it and are taken as one block. Parsed texts are views into the
// caller's bytes, so those bytes must outlive the info and must not be scrubbed while it is in
// use. The frame and module arrays and the signature text come from the caller's allocator.
struct Line {
  CrashText key;
  CrashText value;
  u32 next;  // offset after the line feed (or the end)
};

// The key ends at the first space and the value keeps all later ones. For "frame 0x1f\n" at offset
// 0, end is 10 and space is 5, giving a 5-byte key, a 4-byte value and next = 11.
Line read_line(const char* bytes, u32 length, u32 at) {
  Line line = {};
  u32 end = at;
  while (end < length && bytes[end] != '\n') end++;
  u32 space = at;
  while (space < end && bytes[space] != ' ') space++;
  line.key = CrashText{bytes + at, space - at};
  if (space < end) line.value = CrashText{bytes + space + 1, end - space - 1};
  else line.value = CrashText{bytes + end, 0};
  // Lies past `at` whenever at < length, even for an empty line, which is what makes the callers'
  // loops end.
  line.next = end < length ? end + 1 : end;
  return line;
}

b32 key_is(CrashText key, const char* word) {
  u32 n = (u32)strlen(word);
  return key.length == n && memcmp(key.text, word, n) == 0;
}

// Takes lower-case digits without a "0x" prefix and stops at the first other character. Beyond 16
// digits the leading ones are shifted out.
u64 parse_hex_digits(CrashText t) {
  u64 v = 0;
  for (u32 i = 0; i < t.length; i++) {
    u8 c = (u8)t.text[i];
    u32 d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;
    v = (v << 4) | d;
  }
  return v;
}

// The log tail after a "log_tail n" line that ends at `next`: the bytes and where reading goes on.
u32 take_tail(const char* bytes, u32 length, u32 next, CrashText value, CrashText* tail) {
  i64 n = parse_int_text(value);
  u64 left = length - next;
  // A negative count takes nothing and a count past the end is cut to what is left: "log_tail 500"
  // with 80 bytes remaining yields 80.
  u64 take = n < 0 ? 0 : ((u64)n < left ? (u64)n : left);
  *tail = CrashText{bytes + next, (u32)take};
  u32 after = next + (u32)take;
  // The writer puts a line feed after the tail; skipping it makes the "end" line the next one
  // read.
  if (after < length && bytes[after] == '\n') after++;
  return after;
}

void store_key(CrashRecordInfo* out, CrashText key, CrashText value) {
  struct TextKey {
    const char* name;
    CrashText CrashRecordInfo::*field;
  };
  // Each entry pairs a key with the member it fills. A repeated key overwrites the earlier value,
  // and a key found neither here nor below is ignored.
  static const TextKey texts[] = {
      {"id", &CrashRecordInfo::id},
      {"platform", &CrashRecordInfo::platform},
      {"arch", &CrashRecordInfo::arch},
      {"exe", &CrashRecordInfo::exe},
      {"log_file", &CrashRecordInfo::log_file},
      {"app_kind", &CrashRecordInfo::app_kind},
      {"build_kind", &CrashRecordInfo::build_kind},
      {"app_version", &CrashRecordInfo::app_version},
      {"engine_version", &CrashRecordInfo::engine_version},
      {"cli_version", &CrashRecordInfo::cli_version},
      {"command", &CrashRecordInfo::command},
      {"service", &CrashRecordInfo::service},
      {"signal_name", &CrashRecordInfo::signal_name},
      {"error", &CrashRecordInfo::error},
  };
  for (const TextKey& k : texts)
    if (key_is(key, k.name)) {
      out->*k.field = value;
      return;
    }
  // parse_int_text stops at the first non-digit, so "signal <code> <signo> <SIGNAME>" stores just
  // the code. project_hash is read as bare hex instead, since it would otherwise stop at its first
  // letter.
  if (key_is(key, "time_ms")) out->time_ms = (u64)parse_int_text(value);
  else if (key_is(key, "uptime_ms")) out->uptime_ms = (u64)parse_int_text(value);
  else if (key_is(key, "fault_addr")) out->fault_addr = (u64)parse_int_text(value);
  else if (key_is(key, "project_hash")) out->project_hash = parse_hex_digits(value);
  else if (key_is(key, "signal")) out->signal = (u32)parse_int_text(value);
  else if (key_is(key, "code")) out->code = (u32)parse_int_text(value);
  else if (key_is(key, "lane")) out->lane = (i32)parse_int_text(value);
}

// Splits off the part before the next single space.
CrashText next_part(CrashText* rest) {
  u32 i = 0;
  while (i < rest->length && rest->text[i] != ' ') i++;
  CrashText part = {rest->text, i};
  if (i < rest->length) *rest = CrashText{rest->text + i + 1, rest->length - i - 1};
  else *rest = CrashText{rest->text + i, 0};
  return part;
}

// The value "0x7f00 0x2000 - /opt/my app/x.so" gives base 0x7f00, size 0x2000, an empty build_id
// and the path "/opt/my app/x.so". The path must come last because it may hold spaces.
CrashModuleInfo parse_module(CrashText value) {
  CrashModuleInfo m = {};
  CrashText rest = value;
  m.base = (u64)parse_int_text(next_part(&rest));
  m.size = (u64)parse_int_text(next_part(&rest));
  m.build_id = next_part(&rest);
  if (m.build_id.length == 1 && m.build_id.text[0] == '-') m.build_id.length = 0;
  m.path = rest;
  return m;
}

}  // namespace

i64 parse_int_text(CrashText t) {
  if (!t.text || !t.length) return 0;
  // Unsigned accumulation lets a full 64-bit address through: it may come back as a negative i64,
  // and the callers' cast to u64 restores it.
  u64 v = 0;
  if (t.length >= 3 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X')) {
    for (u32 i = 2; i < t.length; i++) {
      u8 c = (u8)t.text[i];
      u32 d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      v = (v << 4) | d;
    }
    return (i64)v;
  }
  u32 i = 0;
  b32 negative = 0;
  if (t.text[0] == '-') {
    negative = 1;
    i = 1;
  }
  for (; i < t.length; i++) {
    u8 c = (u8)t.text[i];
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  // Negating in u64 avoids signed overflow. "-12 x" stops at the space with v = 12 and returns
  // -12.
  return (i64)(negative ? 0 - v : v);
}

b32 crash_record_parse(const char* bytes, u32 length, Allocator* allocator, CrashRecordInfo* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  out->lane = -1;
  if (!bytes || !length || !allocator) return 0;
  Line first = read_line(bytes, length, 0);
  if (!key_is(first.key, "qncrash")) return 0;
  out->version = (u32)parse_int_text(first.value);

  // Two passes: the first counts frames and modules and stores the other keys, the second fills
  // arrays of exactly those sizes. Both must skip the tail and stop at "end" alike, or the counts
  // would not match.
  u32 frames = 0, modules = 0;
  for (u32 at = first.next; at < length;) {
    Line line = read_line(bytes, length, at);
    at = line.next;
    if (key_is(line.key, "frame")) frames++;
    else if (key_is(line.key, "module")) modules++;
    else if (key_is(line.key, "log_tail")) at = take_tail(bytes, length, line.next, line.value, &out->log_tail);
    else if (key_is(line.key, "end")) {
      out->end_seen = 1;
      break;
    } else store_key(out, line.key, line.value);
  }
  // At least one element is requested, so a null pointer here means that allocation failed, not
  // that the record has no frames.
  out->frames = (u64*)allocator->alloc(allocator->context, 8ull * (frames ? frames : 1), 8, 1);
  out->modules = (CrashModuleInfo*)allocator->alloc(allocator->context,
                                                     sizeof(CrashModuleInfo) * (modules ? modules : 1), 8, 1);
  if (!out->frames || !out->modules) return 0;
  for (u32 at = first.next; at < length;) {
    Line line = read_line(bytes, length, at);
    at = line.next;
    if (key_is(line.key, "frame") && out->frame_count < frames) out->frames[out->frame_count++] = (u64)parse_int_text(line.value);
    else if (key_is(line.key, "module") && out->module_count < modules) out->modules[out->module_count++] = parse_module(line.value);
    else if (key_is(line.key, "log_tail")) {
      // The tail was stored in the first pass; here it is skipped so that a log line starting with
      // "frame " is not taken for a stack frame.
      CrashText ignored;
      at = take_tail(bytes, length, line.next, line.value, &ignored);
    } else if (key_is(line.key, "end")) break;
  }
  // Success does not mean the record is whole: one cut off before its "end" line parses too, with
  // end_seen left at 0.
  return 1;
}

b32 crash_record_service_matches(const CrashRecordInfo* info) {
  const char* service = CRASH_BUILD_SERVICE;
  u32 n = (u32)strlen(service);
  // An absent service key leaves a null text, so the n == 0 test keeps memcmp from being called on
  // it.
  return info && info->service.length == n && (n == 0 || memcmp(info->service.text, service, n) == 0);
}

u32 crash_record_scrub(char* bytes, u32 length) {
  if (!bytes) return 0;
  // write stays at or below read throughout, so moving kept bytes down does not overwrite unread
  // ones.
  u32 read = 0, write = 0;
  while (read < length) {
    Line line = read_line(bytes, length, read);
    u32 line_start = read;
    u32 line_end = line.next;  // with its line feed
    if (key_is(line.key, "log_tail")) {
      i64 n = parse_int_text(line.value);
      u64 left = length - line_end;
      u32 take = (u32)(n < 0 ? 0 : ((u64)n < left ? (u64)n : left));
      char* tail = bytes + line_end;
      u32 kept;
      if (take >= 65536u) kept = scrub_user_paths_tail(tail, take);
      else kept = scrub_user_paths(tail, take);
      // "log_tail <kept>\n": never longer than the line that was read, so the rewrite
      // stays behind the read position. A line too short for the new count keeps its text.
      char head[32];
      u32 head_len = 0;
      memcpy(head, "log_tail ", 9);
      head_len = 9;
      char digits[16];
      u32 nd = 0;
      u32 v = kept;
      do {
        digits[nd++] = (char)('0' + v % 10);
        v /= 10;
      } while (v);
      while (nd) head[head_len++] = digits[--nd];
      head[head_len++] = '\n';
      u32 old_head = line_end - line_start;
      b32 ends_with_lf = line_end > line_start && bytes[line_end - 1] == '\n';
      // With 120 tail bytes scrubbed to 98, "log_tail 98\n" takes 12 bytes where the old line took
      // 13. Because the new head is no longer than the old, writing it first cannot reach into the
      // tail that is moved next.
      if (head_len <= old_head && ends_with_lf) {
        memmove(bytes + write, head, head_len);
        write += head_len;
        memmove(bytes + write, tail, kept);
        write += kept;
      } else {
        // Keep the line as read (its count text is not a plain number, or the record ends here).
        u32 keep = old_head;
        memmove(bytes + write, bytes + line_start, keep);
        write += keep;
        memmove(bytes + write, tail, kept < take ? kept : take);
        write += kept < take ? kept : take;
      }
      // Advances by the original tail size, not the scrubbed one. The line feed after the tail is
      // then copied as an empty line of its own.
      read = line_end + take;
      continue;
    }
    u32 n = line_end - line_start;
    memmove(bytes + write, bytes + line_start, n);
    u32 scrubbed = scrub_user_paths(bytes + write, n);
    write += scrubbed;
    read = line_end;
  }
  return write;
}

b32 is_system_module_path(CrashText path) {
  // A module without a path counts as a system module, which keeps its frames out of the
  // signature.
  if (!path.length) return 1;
  // Sixteen bytes are enough for the longest form tested, "//?/c:/windows/" with 15.
  char low[16];
  u32 n = path.length < sizeof low ? path.length : (u32)sizeof low;
  for (u32 i = 0; i < n; i++) {
    char c = path.text[i];
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    low[i] = c;
  }
  // The closing slash in each prefix keeps "/library/x.so" from matching "/lib/".
  static const char* const prefixes[] = {"/usr/lib/", "/system/", "/lib/", "/lib64/", "/usr/lib64/"};
  for (const char* p : prefixes) {
    u32 pn = (u32)strlen(p);
    if (n >= pn && memcmp(low, p, pn) == 0) return 1;
  }
  if (path.length > 3) {
    // Skips the "\\?\" prefix of Windows extended-length paths, already folded to "//?/", so the
    // drive letter is tested at offset 4.
    u32 at = 0;
    if (n >= 4 && low[0] == '/' && low[1] == '/' && low[2] == '?' && low[3] == '/') at = 4;
    if (n >= at + 11) {
      b32 letter = low[at] >= 'a' && low[at] <= 'z';
      if (letter && low[at + 1] == ':' && memcmp(low + at + 2, "/windows/", 9) == 0) return 1;
    }
  }
  if (path.length == 6 && n == 6 && memcmp(low, "[vdso]", 6) == 0) return 1;
  return 0;
}

u8 crash_app_kind_index(CrashText app_kind) {
  // The position in this list is the returned index, so reordering it changes the meaning of every
  // value.
  static const char* const names[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
  for (u8 i = 0; i < 5; i++)
    if (key_is(app_kind, names[i])) return i;
  return 255;
}

u64 crash_record_signature(const CrashRecordInfo* info, Allocator* allocator, CrashText* top_frame) {
  if (top_frame) *top_frame = CrashText{"", 0};
  u64 hash = FNV1A64_OFFSET_BASIS;
  if (!info) return hash;
  // Five lines of a base name (at most the path), "+0x" and 16 digits.
  u64 capacity = 1;
  for (u32 i = 0; i < info->module_count; i++) capacity = capacity > info->modules[i].path.length ? capacity : info->modules[i].path.length;
  // A line needs its base name plus 20 bytes: "+0x", 16 digits and a line feed. Even without
  // modules this gives 5 * 25 + 24 = 149 bytes, enough for the 18-byte address fallback below.
  capacity = 5 * (capacity + 24) + 24;
  char* text = allocator ? (char*)allocator->alloc(allocator->context, capacity, 1, 0) : nullptr;
  if (!text) return hash;
  u32 len = 0, kept = 0, first_end = 0;
  for (u32 f = 0; f < info->frame_count && kept < 5; f++) {
    u64 address = info->frames[f];
    const CrashModuleInfo* module = nullptr;
    for (u32 m = 0; m < info->module_count; m++) {
      const CrashModuleInfo* c = &info->modules[m];
      // Comparing the difference with the size, after the base check, avoids overflow in base +
      // size.
      if (c->base <= address && address - c->base < c->size) {
        module = c;
        break;
      }
    }
    if (!module || is_system_module_path(module->path)) continue;
    u32 start = 0;
    for (u32 i = 0; i < module->path.length; i++)
      if (module->path.text[i] == '/' || module->path.text[i] == '\\') start = i + 1;
    if (kept) text[len++] = '\n';
    memcpy(text + len, module->path.text + start, module->path.length - start);
    len += module->path.length - start;
    memcpy(text + len, "+0x", 3);
    len += 3;
    // The offset does not depend on where the module was loaded: address 0x7f0000001a2c with base
    // 0x7f0000001000 gives "+0xa2c" in every run.
    u64 offset = address - module->base;
    char digits[16];
    u32 nd = 0;
    do {
      digits[nd++] = "0123456789abcdef"[offset & 15];
      offset >>= 4;
    } while (offset);
    while (nd) text[len++] = digits[--nd];
    if (!kept) first_end = len;
    kept++;
  }
  // Hashed before the fallback below reuses the buffer, so the raw address reaches top_frame and
  // not the signature. top_frame points into this allocation and lives as long as it does.
  hash = fnv1a64_bytes(text, len);
  if (top_frame) {
    if (kept) *top_frame = CrashText{text, first_end};
    else if (info->frame_count) {
      u64 a = info->frames[0];
      char digits[16];
      u32 nd = 0;
      do {
        digits[nd++] = "0123456789abcdef"[a & 15];
        a >>= 4;
      } while (a);
      text[0] = '0';
      text[1] = 'x';
      u32 l = 2;
      while (nd) text[l++] = digits[--nd];
      *top_frame = CrashText{text, l};
    }
  }
  return hash;
}

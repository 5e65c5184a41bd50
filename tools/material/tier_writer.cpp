/*
 * Turns the text of an adapter list into checked rows, and rows into a blob. Parsing stops at the
 * first bad line and reports it, and the cooking step does not check the rows again, so it relies
 * on the parser's rules having been kept.
 */
#include "material/tier_writer.h"

#include <stdlib.h>

#include "cook/blob_bytes.h"
#include "engine/rendering/renderer_blobs.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"

namespace cook {

namespace {

// Removing '\r' lets lines with CRLF endings parse like the others. A blank string finds no first
// character and gives an empty result.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Accepts lower-case ASCII letters, digits and single inner spaces. Looking at s[i - 1] is in
// range because a leading space has already been refused.
bool normalised(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == ' ' && s[i - 1] != ' ');
    if (!ok) return false;
  }
  return true;
}

// Finds words only where they stand between spaces or the ends of the text. In "x 1234 12", "12"
// first matches at 2, is refused because '3' follows, and is then accepted at 7.
bool has_words(const std::string& text, const std::string& words) {
  for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
    size_t end = at + words.size();
    if ((at == 0 || text[at - 1] == ' ') && (end == text.size() || text[end] == ' ')) return true;
  }
  return false;
}

bool parse_number(const std::string& s, f64* out) {
  // Without this test an empty cell would pass as 0, since strtod would stop at once on the
  // terminating zero.
  if (s.empty()) return false;
  char* end = nullptr;
  *out = strtod(s.c_str(), &end);
  return *end == 0;
}

}  // namespace

// Appends to rows without clearing them, and rows read before a bad line stay there on failure.
bool parse_tier_rows(const std::string& text, std::vector<CookTierRow>* rows, std::string* error) {
  size_t start = 0;
  for (u32 line_no = 1; start < text.size(); line_no++) {
    size_t nl = text.find('\n', start);
    std::string line = trim(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // Has to move on before the continue below, or a blank or comment line would be read forever.
    // Such lines still count in line_no.
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    for (size_t a = 0;;) {
      size_t bar = line.find('|', a);
      // A trailing bar adds an empty last cell, so "a | a | 60 | 0 |" has five cells and is
      // refused.
      cells.push_back(trim(line.substr(a, bar == std::string::npos ? std::string::npos : bar - a)));
      if (bar == std::string::npos) break;
      a = bar + 1;
    }
    CookTierRow row;
    f64 fps = 0, mobile = 0;
    // The count is tested first, so the cells are indexed only when all four exist.
    bool ok = cells.size() == 4 && normalised(cells[0]) && normalised(cells[1]) && has_words(cells[0], cells[1]) &&
              parse_number(cells[2], &fps) && fps > 0 && parse_number(cells[3], &mobile) &&
              (mobile == 0 || mobile == 1);
    if (!ok) {
      *error = "line " + std::to_string(line_no) + ": \"" + line +
               "\" is not a normalised name | its model words | fps above 0 | mobile 0 or 1";
      return false;
    }
    row.name = cells[0];
    row.model = cells[1];
    row.fps_1080p = (f32)fps;
    row.mobile = mobile != 0;
    rows->push_back(row);
  }
  return true;
}

std::vector<u8> cook_gpu_tier_table_blob(const std::vector<CookTierRow>& rows) {
  BlobBytes b;
  b.reserve(sizeof(GpuTierTableBlob), 16);
  const u32 size = (u32)(rows.size() * sizeof(GpuTierEntryBlob));
  const u32 first = b.reserve(size, 8);
  for (u32 i = 0; i < rows.size(); i++) {
    const u32 at = first + i * (u32)sizeof(GpuTierEntryBlob);
    // The record is looked up by offset for each use, as the links below may move the bytes.
    b.at<GpuTierEntryBlob>(at)->fps_1080p = rows[i].fps_1080p;
    b.at<GpuTierEntryBlob>(at)->mobile = rows[i].mobile;
    b.link_string(at + (u32)offsetof(GpuTierEntryBlob, name), rows[i].name);
    b.link_string(at + (u32)offsetof(GpuTierEntryBlob, model), rows[i].model);
  }
  b.link_array((u32)offsetof(GpuTierTableBlob, entries), first, size, sizeof(GpuTierEntryBlob), "GpuTierEntryBlob");
  // Pads before stamping, so the stamped size includes the padding.
  b.reserve(0, 16);
  const TypeDesc type = reflect_type("GpuTierTableBlob", 0, 16, nullptr, 0, 1, nullptr);
  blob_header_stamp(b.at<void>(0), &type, b.data.size());
  return b.data;
}

}  // namespace cook

// A small MP4 box reader for the recorder tests: walks the container boxes and finds boxes by path.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/base.h"
#include "support/test_files.h"

namespace video_test {

struct Box {
  std::string type;
  u64 offset;  // of the box header
  u64 size;
  u64 body;  // offset of the first byte after the header
  std::vector<Box> children;
};

inline u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
inline u16 be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }
inline u64 be64(const u8* p) { return (u64)be32(p) << 32 | be32(p + 4); }

// Bytes from the start of a box's body to its first child box, for the boxes that hold boxes.
inline i64 child_skip(const std::string& t) {
  if (t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl" || t == "dinf" || t == "edts" ||
      t == "mvex" || t == "moof" || t == "traf")
    return 0;
  if (t == "stsd" || t == "dref") return 8;
  if (t == "avc1") return 78;
  if (t == "Opus" || t == "mp4a") return 28;
  return -1;
}

inline std::vector<Box> parse_boxes(const u8* data, u64 begin, u64 end) {
  std::vector<Box> out;
  u64 at = begin;
  while (at + 8 <= end) {
    Box b;
    b.offset = at;
    b.size = be32(data + at);
    b.type.assign((const char*)data + at + 4, 4);
    b.body = at + 8;
    if (b.size == 1) {
      b.size = be64(data + at + 8);
      b.body = at + 16;
    }
    if (b.size < 8 || at + b.size > end) {
      ADD_FAILURE() << "bad box " << b.type << " at " << at;
      break;
    }
    i64 skip = child_skip(b.type);
    if (skip >= 0) b.children = parse_boxes(data, b.body + (u64)skip, at + b.size);
    out.push_back(b);
    at += b.size;
  }
  if (at != end) ADD_FAILURE() << "boxes end at " << at << ", expected " << end;
  return out;
}

// Every box with this type, depth first.
inline void find_all(const std::vector<Box>& boxes, const std::string& type, std::vector<const Box*>* out) {
  for (const Box& b : boxes) {
    if (b.type == type) out->push_back(&b);
    find_all(b.children, type, out);
  }
}
inline std::vector<const Box*> find_all(const std::vector<Box>& boxes, const std::string& type) {
  std::vector<const Box*> out;
  find_all(boxes, type, &out);
  return out;
}
inline const Box* find_one(const std::vector<Box>& boxes, const std::string& type) {
  auto all = find_all(boxes, type);
  return all.empty() ? nullptr : all[0];
}

// Standard output of a shell command and its exit status.
inline std::string run_command(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline bool have_tool(const char* name) {
  int status = 0;
  run_command(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace video_test

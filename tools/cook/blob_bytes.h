// Bytes of a cooked blob that grow while its records link to each other by offsets relative to
// the linking field.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"

namespace cook {

struct BlobBytes {
  std::vector<u8> data;
  u32 reserve(u32 size, u32 align);
  u32 put(const void* bytes, u32 size, u32 align);
  u32 text(const std::string& s);  // NUL-terminated
  void link_string(u32 field, const std::string& s);
  void link_array(u32 field, u32 target, u32 size, u32 type_size, const char* type_name);
  template <typename T>
  T* at(u32 offset) {
    return (T*)(data.data() + offset);
  }
};

}  // namespace cook

/*
 * Appends aligned, zero-filled records to a byte buffer and links them by offsets from the linking
 * field, so the finished blob can be loaded at any address.
 */
#include "cook/blob_bytes.h"

#include <string.h>

#include "lib/blob_asset.h"
#include "lib/checksum.h"

namespace cook {

u32 BlobBytes::reserve(u32 size, u32 align) {
  u32 at = ((u32)data.size() + align - 1) / align * align;
  data.resize(at + size, 0);
  return at;
}

u32 BlobBytes::put(const void* bytes, u32 size, u32 align) {
  const u32 at = reserve(size, align);
  if (size) memcpy(data.data() + at, bytes, size);
  return at;
}

u32 BlobBytes::text(const std::string& s) { return put(s.c_str(), (u32)s.size() + 1, 1); }

void BlobBytes::link_string(u32 field, const std::string& s) {
  // Must run before at(), because growing the buffer may move it and leave the pointer dangling.
  const u32 t = text(s);
  StringBlob* f = at<StringBlob>(field);
  f->offset = (i32)t - (i32)field;
  f->len = (u32)s.size();
}

void BlobBytes::link_array(u32 field, u32 target, u32 size, u32 type_size, const char* type_name) {
  BlobPtr* p = at<BlobPtr>(field);
  p->offset = size ? (i32)target - (i32)field : 0;
  p->size = size;
  p->type_size = type_size;
  p->typehash = fnv1a32(type_name);
}

}  // namespace cook

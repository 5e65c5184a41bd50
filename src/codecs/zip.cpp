// ZIP central-directory indexing and entry extraction. Offsets and sizes from the file are
// summed in 64 bits, so no stored value can wrap a position back into the archive.
#include "codecs/zip.h"

#include <string.h>

#include "lib/bytes.h"
#include "codecs/inflate.h"
#include "lib/memory.h"
#include "lib/thread_context.h"
#include "codecs/zstd_frame.h"
#include "os/os.h"

// Indexes an archive from its end and later unpacks single entries from the same bytes. zip_open
// finds the end record, checks the central directory it points to and builds the entry table;
// zip_extract takes one row, finds the payload through the local header and copies or decompresses
// it. The archive keeps a pointer to the input, so extraction depends on that buffer staying
// unchanged. Decoder memory is temporary and is gone when the call returns.
#define ZIP_END_SIGNATURE 0x06054B50u
#define ZIP_CENTRAL_SIGNATURE 0x02014B50u
#define ZIP_LOCAL_SIGNATURE 0x04034B50u
#define ZIP_END_SIZE 22u
#define ZIP_CENTRAL_SIZE 46u
#define ZIP_LOCAL_SIZE 30u
#define ZIP_MAX_COMMENT 65535u

// Scratch an extraction needs for a decoder state or a zstd context with room to spare.
#define ZIP_SCRATCH_NEED QN_MB(1)
#define ZIP_PRIVATE_SCRATCH_RESERVE QN_MB(64)


// The record is cleared first and filled only after the last entry passes, so a failed open leaves
// it zeroed. One unacceptable entry rejects the whole archive.
b32 zip_open(const u8* data, u32 size, ZipArchive* archive, Allocator* allocator) {
  memset(archive, 0, sizeof(*archive));
  if (!data || size < ZIP_END_SIZE) return 0;

  const u64 last = size - ZIP_END_SIZE;
  // The end record is followed by a comment of up to 65535 bytes, which bounds the search. For
  // 100000 bytes, last is 99978 and first is 34443.
  const u64 first = last > ZIP_MAX_COMMENT ? last - ZIP_MAX_COMMENT : 0;
  u64 end_pos = 0;
  b32 found = 0;
  // Comparing before the decrement visits first itself and stops correctly when first is 0.
  for (u64 p = last + 1; p-- > first;) {
    if (read_le32(data + p) == ZIP_END_SIGNATURE) {
      end_pos = p;
      found = 1;
      break;
    }
  }
  if (!found) {
    QN_LOG_ERROR("lib", "zip: end of central directory not found");
    return 0;
  }
  const u8* e = data + end_pos;
  if (read_le16(e + 4) != 0 || read_le16(e + 6) != 0) {
    QN_LOG_ERROR("lib", "zip: multi-disk archives are not supported");
    return 0;
  }
  const u32 total = read_le16(e + 10);
  const u32 dir_size = read_le32(e + 12);
  const u32 dir_offset = read_le32(e + 16);
  // All-ones values mark fields whose real value is in a zip64 record, so a plain archive holds at
  // most 65534 entries here.
  if (total == 0xFFFFu || dir_offset == 0xFFFFFFFFu || dir_size == 0xFFFFFFFFu) {
    QN_LOG_ERROR("lib", "zip: zip64 archives are not supported");
    return 0;
  }
  const u64 dir_end = (u64)dir_offset + dir_size;
  if (dir_end > size) {
    QN_LOG_ERROR("lib", "zip: central directory out of bounds");
    return 0;
  }

  // An empty archive still gets one row, so the request is never for zero bytes and a null result
  // can only mean failure.
  const u64 rows = total ? total : 1;
  ZipEntry* entries = (ZipEntry*)allocator->alloc(allocator->context, rows * sizeof(ZipEntry), 16, 1);
  if (!entries) return 0;

  u64 pos = dir_offset;
  for (u32 i = 0; i < total; i++) {
    // pos may lie past the end after a step over a long extra field or comment.
    if (pos > dir_end || dir_end - pos < ZIP_CENTRAL_SIZE || read_le32(data + pos) != ZIP_CENTRAL_SIGNATURE) {
      QN_LOG_ERROR("lib", "zip: corrupt central directory entry %", i);
      return 0;
    }
    const u8* h = data + pos;
    const u32 flags = read_le16(h + 8);
    const u32 method = read_le16(h + 10);
    const u32 csize = read_le32(h + 20);
    const u32 usize = read_le32(h + 24);
    const u32 name_len = read_le16(h + 28);
    const u32 extra_len = read_le16(h + 30);
    const u32 comment_len = read_le16(h + 32);
    const u32 external = read_le32(h + 38);
    const u32 local = read_le32(h + 42);
    // Only the name is checked here, because it is read now. The extra field and comment are
    // merely stepped over, and the next pass tests where that step landed.
    if (pos + ZIP_CENTRAL_SIZE + name_len > dir_end) {
      QN_LOG_ERROR("lib", "zip: entry name out of bounds");
      return 0;
    }
    if (flags & 1) {
      QN_LOG_ERROR("lib", "zip: encrypted archives are not supported");
      return 0;
    }
    if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu || local == 0xFFFFFFFFu) {
      QN_LOG_ERROR("lib", "zip: zip64 entry sizes are not supported");
      return 0;
    }
    if (method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATE && method != ZIP_METHOD_ZSTD) {
      QN_LOG_ERROR("lib", "zip: unsupported compression method %", method);
      return 0;
    }
    // The loop below stores no terminator, so the name's final NUL relies on the extra byte
    // arriving zeroed from the allocator.
    char* name = (char*)allocator->alloc(allocator->context, (u64)name_len + 1, 1, 1);
    if (!name) return 0;
    const u8* src = h + ZIP_CENTRAL_SIZE;
    for (u32 k = 0; k < name_len; k++) name[k] = src[k] == '\\' ? '/' : (char)src[k];
    ZipEntry* out = &entries[i];
    out->name = name;
    out->method = method;
    out->compressed_size = csize;
    out->size = usize;
    out->local_offset = local;
    out->mode = external >> 16;
    // The length test keeps an empty name from reading name[-1].
    out->is_directory = name_len > 0 && name[name_len - 1] == '/';
    pos += (u64)ZIP_CENTRAL_SIZE + name_len + extra_len + comment_len;
  }

  archive->data = data;
  archive->size = size;
  archive->entry_count = total;
  archive->entries = entries;
  return 1;
}

// The thread's scratch arena inside a temp scope; off the lanes that arena is a fixed 8 KiB
// block, too small for a decoder state or a zstd context, so such callers get a private
// arena for the call instead of the out-of-memory assert.
static b32 zip_scratch_begin(ScratchScope* s) {
  // On failure no scope is open, so callers call scratch_end only after a 1.
  if (!scratch_begin(s, nullptr, ZIP_SCRATCH_NEED, ZIP_PRIVATE_SCRATCH_RESERVE)) return 0;
  // owned is set only for a private arena; the thread's own arena keeps its name.
  if (s->owned) arena_set_name(s->owned, "zip extract scratch");
  return 1;
}

b32 zip_extract(const ZipArchive* archive, const ZipEntry* entry, u8* destination) {
  const u8* data = archive->data;
  const u64 size = archive->size;
  const char* name = entry->name ? entry->name : "";
  const u64 local = entry->local_offset;
  if (!data || local + ZIP_LOCAL_SIZE > size || read_le32(data + local) != ZIP_LOCAL_SIGNATURE) {
    QN_LOG_ERROR("lib", "zip: corrupt local header for %", name);
    return 0;
  }
  // The name and extra lengths are read again from the local header, since its extra field may
  // differ in length from the central one. With the header at 0, a 5-byte name and no extra field,
  // the data starts at 35.
  const u64 start = local + ZIP_LOCAL_SIZE + read_le16(data + local + 26) + read_le16(data + local + 28);
  // Sizes come from the central directory row, not from the local header.
  if (start + entry->compressed_size > size) {
    QN_LOG_ERROR("lib", "zip: entry data out of bounds for %", name);
    return 0;
  }
  const u8* src = data + start;

  if (entry->method == ZIP_METHOD_STORED) {
    // A stored entry has no compression, so both sizes must agree before size bytes are copied.
    if (entry->compressed_size != entry->size) {
      QN_LOG_ERROR("lib", "zip: stored entry size mismatch for %", name);
      return 0;
    }
    // An empty entry skips the copy, so destination may be null for it.
    if (entry->size) memcpy(destination, src, entry->size);
    return 1;
  }

  if (entry->method == ZIP_METHOD_ZSTD) {
    b32 ok = 0;
    ScratchScope scratch;
    if (zip_scratch_begin(&scratch)) {
      Allocator alloc;
      arena_allocator(&alloc, scratch.arena);
      // The decoded length must equal entry->size exactly; a shorter result fails as well.
      ok = zstd_decode(destination, entry->size, src, entry->compressed_size, &alloc);
      scratch_end(&scratch);
    }
    if (!ok) {
      QN_LOG_ERROR("lib", "zip: zstd failed for % (expected % bytes)", name, entry->size);
      return 0;
    }
    return 1;
  }

  if (entry->method == ZIP_METHOD_DEFLATE) {
    b32 ok = 0;
    ScratchScope scratch;
    // A null destination is accepted only for an empty entry, which is still run through the
    // decoder.
    if ((destination || entry->size == 0) && zip_scratch_begin(&scratch)) {
      Allocator alloc;
      arena_allocator(&alloc, scratch.arena);
      // The state is not freed by itself; ending the scratch scope reclaims it.
      InflateState* state = inflate_state_create(&alloc);
      if (state) {
        // No out_size: anything but an exactly full output is a failure.
        ok = deflate_decompress(state, src, entry->compressed_size, destination, entry->size, nullptr, nullptr) ==
             INFLATE_SUCCESS;
      }
      scratch_end(&scratch);
    }
    if (!ok) {
      QN_LOG_ERROR("lib", "zip: deflate failed for % (expected % bytes)", name, entry->size);
      return 0;
    }
    return 1;
  }

  // zip_open admits only the three methods handled above, so this is reached only with an entry
  // filled in or changed elsewhere.
  QN_LOG_ERROR("lib", "zip: unsupported compression method %", entry->method);
  return 0;
}

// JPEG decoding entry: the header pass that sizes the two page allocations, the working-set
// arena, and the choice of the core build by the thread's CPU level.
#include "codecs/jpeg_decode.h"

#include <string.h>

#include "codecs/image_pages_internal.h"
#include "codecs/jpeg_decoder.h"
#include "lib/memory.h"
#include "os/os.h"

b32 jpeg_decode_into(const u8* data, u64 size, u8* pixels, Allocator* allocator, JpegFrameInfo* frame,
                     const char** error) {
  switch (image_cpu_dispatch_level()) {
    case 2: return jpeg_core_avx2::jpeg_decode_into(data, size, pixels, allocator, frame, error);
    case 1: return jpeg_core_avx::jpeg_decode_into(data, size, pixels, allocator, frame, error);
    default: return jpeg_core_sse42::jpeg_decode_into(data, size, pixels, allocator, frame, error);
  }
}

u8* jpeg_decode(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info) {
  // Header pass. The record comes from the kept pages rather than the thread's scratch, so a
  // decode works on any thread (a thread without lanes has only a small fallback scratch
  // arena, smaller than this record).
  u64 header_capacity = 0;
  JpegDecoder* header = (JpegDecoder*)image_pages_take(sizeof(JpegDecoder), 0, 1, &header_capacity);
  if (!header) {
    info->error = "jpeg: out of memory for the decoder's working set";
    return nullptr;
  }
  header->data = data;
  header->size = size;
  const b32 header_ok = jpeg_read_markers(header, 1) && header->frame_seen;
  const char* header_error = header->error ? header->error : "jpeg: no SOF";
  const u64 width = header->width;
  const u64 height = header->height;
  const u64 components = header->component_count;
  const u64 f = header->progressive ? 3 : 1;
  image_pages_give(header, header_capacity);
  if (!header_ok) {
    info->error = header_error;
    return nullptr;
  }

  const u64 out_bytes = width * height * 4;
  // The output and the working set come from the kept pages: a decode of a size seen before
  // faults in no fresh pages.
  u64 out_capacity = 0;
  u8* pixels = (u8*)image_pages_take(out_bytes, 1, 0, &out_capacity);
  if (!pixels) {
    info->error = "jpeg: out of memory for the decoded image";
    return nullptr;
  }
  const u64 ws_bytes = f * (height + 32) * (width + 32) * components + 16 * width + sizeof(JpegDecoder) + 131600;
  u64 ws_capacity = 0;
  void* ws = image_pages_take(ws_bytes, 0, 0, &ws_capacity);
  if (!ws) {
    image_pages_give(pixels, out_capacity);
    info->error = "jpeg: out of memory for the decoder's working set";
    return nullptr;
  }
  Arena* arena = arena_guard_buffer(ws, ws_bytes, __FILE__, __LINE__);
  arena_set_name(arena, "jpeg_decode");
  Allocator allocator;
  arena_allocator(&allocator, arena);
  JpegFrameInfo frame = {};
  const b32 ok = jpeg_decode_into(data, size, pixels, &allocator, &frame, &info->error);
  arena_destroy(arena);  // the working set goes back unpoisoned
  image_pages_give(ws, ws_capacity);
  if (!ok) {
    image_pages_give(pixels, out_capacity);
    return nullptr;
  }
  info->width = frame.width;
  info->height = frame.height;
  info->orientation = frame.orientation;
  static const ImageDecodeOptions zero_options = {};
  return image_apply_orientation(pixels, options ? options : &zero_options, info);
}

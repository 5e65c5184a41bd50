// The image decoding entry: format sniffing, the orientation and flip steps shared by the
// decoders, the EXIF orientation reader and the per-thread CPU-level choice.
#include "codecs/image_decode.h"

#include <string.h>

#include "lib/bytes.h"
#include "lib/memory.h"
#include "codecs/image_pages_internal.h"
#include "codecs/jpeg_decode.h"
#include "codecs/png_decode.h"
#include "codecs/webp_decode.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "os/os_cpu.h"

namespace {

// Turns an encoded image in memory into RGBA8 pixels: the leading bytes pick a format, the format
// indexes a decoder table, and an optional flip runs on the result. ImageDecodeInfo carries the
// state between the steps; its format and size are also what image_free uses to work out how many
// bytes to give back. Pixel buffers come from and return to the image page functions, not the C
// heap. The orientation helpers and the EXIF reader stand apart from that path and take plain
// pixels or bytes.
typedef u8* (*ImageDecoderFn)(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info);

// Decoders by ImageFormat.
const ImageDecoderFn DECODERS[5] = {nullptr, png_decode, jpeg_decode, webp_decode_image, nullptr};

// -1 means nothing is forced; the override reaches only the thread that set it.
thread_local i32 t_forced_level = -1;

}  // namespace

u32 image_cpu_dispatch_level() {
  if (t_forced_level >= 0) return (u32)t_forced_level;
  ThreadContext* ctx = tctx_lane();
  if (!ctx) return 0;
  // Zero in the cache means not asked yet, so the level is stored plus one: level 2 is kept as 3
  // and returned as 2.
  if (ctx->cpu_level_cache == 0) ctx->cpu_level_cache = (u8)(os_cpu_level() + 1);
  if (ctx->cpu_level_cache == 3) return 2;
  if (ctx->cpu_level_cache == 2) return 1;
  return 0;
}

void image_test_force_cpu_level(i32 level) { t_forced_level = level >= 0 && level <= 2 ? level : -1; }

ImageFormat image_sniff_format(const u8* data, u64 size) {
  static const u8 png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!data) return IMAGE_FORMAT_UNKNOWN;
  if (size >= 8 && memcmp(data, png_signature, 8) == 0) return IMAGE_FORMAT_PNG;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return IMAGE_FORMAT_JPEG;
  // Bytes 4 to 7 hold the RIFF size, which varies from file to file and is not compared.
  if (size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0) return IMAGE_FORMAT_WEBP;
  if (size >= 2 && data[0] == '#' && data[1] == '?') return IMAGE_FORMAT_HDR;
  return IMAGE_FORMAT_UNKNOWN;
}

u8* image_decode_rgba8(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info) {
  static const ImageDecodeOptions zero_options = {};
  if (!options) options = &zero_options;
  // The fields are set before the checks so that a failed decode also leaves defined values; info
  // itself must not be null.
  info->format = image_sniff_format(data, size);
  info->width = info->height = 0;
  info->has_alpha = info->animated = 0;
  info->orientation = 1;
  info->error = nullptr;
  info->note = nullptr;

  if (info->format == IMAGE_FORMAT_UNKNOWN) {
    info->error = "image: unrecognized format (not PNG, JPEG, WebP or Radiance HDR)";
    return nullptr;
  }
  if (info->format == IMAGE_FORMAT_HDR) {
    info->error = "image: Radiance HDR holds float pixels; decode it with image_decode_rgbaf32";
    return nullptr;
  }
  ImageDecoderFn decode = DECODERS[info->format];
  if (!decode) {
    info->error = "image: no decoder for this format yet";
    return nullptr;
  }
  u8* pixels = decode(data, size, options, info);
  if (pixels && options->flip_vertically) image_flip_vertical(pixels, info->width, info->height);
  return pixels;
}

// The size is recomputed from info, so format, width and height must still be as the decode left
// them. A 640x480 RGBA8 image gives 1,228,800 bytes before rounding.
void image_free(u8* pixels, const ImageDecodeInfo* info) {
  if (!pixels) return;
  const u64 bytes_per_pixel = info->format == IMAGE_FORMAT_HDR ? 16 : 4;
  const u64 bytes = (u64)info->width * info->height * bytes_per_pixel;
  image_pages_give(pixels, image_pages_round(bytes));
}

// Takes ownership of pixels: unless they are returned unchanged, they are given back, on failure
// too. The caller must go on with the returned pointer only.
u8* image_apply_orientation(u8* pixels, const ImageDecodeOptions* options, ImageDecodeInfo* info) {
  if (!options->apply_orientation || info->orientation == 1) return pixels;
  const u64 bytes = (u64)info->width * info->height * 4;
  u64 turned_capacity = 0;
  u8* turned = (u8*)image_pages_take(bytes, 1, 0, &turned_capacity);
  if (!turned) {
    image_pages_give(pixels, image_pages_round(bytes));
    info->error = "image: out of memory for the oriented image";
    return nullptr;
  }
  image_orient_pixels((const u32*)pixels, info->width, info->height, info->orientation, (u32*)turned);
  image_pages_give(pixels, image_pages_round(bytes));
  // These orientations exchange the axes. The swap comes after the turn, which needs the source's
  // width and height.
  if (info->orientation >= 5 && info->orientation <= 8) {
    const u32 w = info->width;
    info->width = info->height;
    info->height = w;
  }
  return turned;
}

// Walks the destination and looks up the source pixel for each position, so src and dst must not
// overlap. With w = 3, h = 2 and orientation 6 the result is 2 wide and 3 high, and its first
// pixel reads sx = 0, sy = 1, which is src[3], the bottom left one.
void image_orient_pixels(const u32* src, u32 w, u32 h, u32 orientation, u32* dst) {
  if (orientation < 2 || orientation > 8) {
    for (u32 y = 0; y < h; y++) memcpy(dst + (u64)y * w, src + (u64)y * w, (u64)w * 4);
    return;
  }
  const b32 swapped = orientation >= 5;
  const u32 dw = swapped ? h : w;
  const u32 dh = swapped ? w : h;
  for (u32 y = 0; y < dh; y++) {
    u32* row = dst + (u64)y * dw;
    for (u32 x = 0; x < dw; x++) {
      u32 sx, sy;
      switch (orientation) {
        case 2: sx = w - 1 - x; sy = y; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sx = x; sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        default: sx = w - 1 - y; sy = x; break;  // 8
      }
      row[x] = src[(u64)sy * w + sx];
    }
  }
}

void image_flip_vertical(u8* pixels, u32 width, u32 height) {
  const u64 row_bytes = (u64)width * 4;
  Arena* scratch = tctx_scratch(nullptr);
  // The extra 16 bytes leave room for aligning the push.
  if (scratch && arena_remaining(scratch) >= row_bytes + 16) {
    TempScope scope = temp_begin(scratch);
    u8* tmp = (u8*)arena_push(scratch, row_bytes, 16, 0);
    // An odd middle row stays in place: with 5 rows, 0 swaps with 4 and 1 with 3.
    for (u32 r = 0; r < height / 2; r++) {
      u8* a = pixels + (u64)r * row_bytes;
      u8* b = pixels + (u64)(height - 1 - r) * row_bytes;
      memcpy(tmp, a, row_bytes);
      memcpy(a, b, row_bytes);
      memcpy(b, tmp, row_bytes);
    }
    temp_end(scope);
    return;
  }
  // A row wider than the thread's scratch (the small fallback arena of a thread without
  // lanes) is swapped piecewise instead of ending in the out-of-memory assert.
  u8 chunk[1024];
  for (u32 r = 0; r < height / 2; r++) {
    u8* a = pixels + (u64)r * row_bytes;
    u8* b = pixels + (u64)(height - 1 - r) * row_bytes;
    for (u64 off = 0; off < row_bytes; off += sizeof(chunk)) {
      // The last piece may be shorter: a row of 300 pixels is 1200 bytes, swapped as 1024 and then
      // 176.
      const u64 n = row_bytes - off < sizeof(chunk) ? row_bytes - off : sizeof(chunk);
      memcpy(chunk, a + off, n);
      memcpy(a + off, b + off, n);
      memcpy(b + off, chunk, n);
    }
  }
}

// Returns 1 to 8, or 0 when the header is malformed or no usable orientation entry is found.
u32 exif_read_orientation(const u8* tiff, u64 size) {
  if (!tiff || size < 8) return 0;
  b32 big;
  if (tiff[0] == 'I' && tiff[1] == 'I') big = 0;
  else if (tiff[0] == 'M' && tiff[1] == 'M') big = 1;
  else return 0;
  if (read_u16_order(tiff + 2, big) != 42) return 0;
  const u64 ifd = read_u32_order(tiff + 4, big);
  if (ifd + 2 > size) return 0;
  const u32 count = read_u16_order(tiff + ifd, big);
  // Entries are 12 bytes each after the 2-byte count, and each must fit whole before it is read:
  // with ifd = 8, the first needs a size of at least 22. A count larger than the data just ends
  // the loop early.
  for (u64 i = 0; i < count && ifd + 12 * i + 14 <= size; i++) {
    const u8* e = tiff + ifd + 2 + 12 * i;
    if (read_u16_order(e, big) != 0x0112 || read_u16_order(e + 2, big) != 3 || read_u32_order(e + 4, big) != 1) continue;
    // A single 16-bit value sits in the first two bytes of the entry's value field, in either byte
    // order.
    const u32 value = read_u16_order(e + 8, big);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

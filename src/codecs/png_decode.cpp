// PNG decoding: the chunk reader, the header walk up to the image data, the raw-size
// computation, and png_decode, which sizes the two allocations and calls the core build the
// thread's CPU level picks.
#include "codecs/png_decode.h"
#include "codecs/image_pages_internal.h"

#include <string.h>

#include "lib/bytes.h"
#include "lib/checksum.h"
#include "lib/memory.h"
#include "os/os.h"

namespace {

constexpr u32 CHUNK_IHDR = 0x49484452u;
constexpr u32 CHUNK_PLTE = 0x504C5445u;
constexpr u32 CHUNK_IDAT = 0x49444154u;
constexpr u32 CHUNK_IEND = 0x49454E44u;
constexpr u32 CHUNK_ACTL = 0x6163544Cu;
constexpr u32 CHUNK_CHRM = 0x6348524Du;
constexpr u32 CHUNK_CICP = 0x63494350u;
constexpr u32 CHUNK_EXIF = 0x65584966u;
constexpr u32 CHUNK_GAMA = 0x67414D41u;
constexpr u32 CHUNK_ICCP = 0x69434350u;
constexpr u32 CHUNK_SRGB = 0x73524742u;
constexpr u32 CHUNK_TRNS = 0x74524E53u;

constexpr u64 WORKING_SET_ROOM = 65536 + 70961;

b32 is_letter(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
b32 chunk_type_ok(u32 type) {
  const u8 t[4] = {(u8)(type >> 24), (u8)(type >> 16), (u8)(type >> 8), (u8)type};
  return is_letter(t[0]) && is_letter(t[1]) && is_letter(t[2]) && is_letter(t[3]) && !(t[2] & 0x20);
}
b32 chunk_readable(const u8* data, u64 size, u64 pos) {
  if (pos > size || size - pos < 12) return 0;
  const u32 length = read_be32(data + pos);
  return !(length & 0x80000000u) && (u64)length + 12 <= size - pos;
}
u32 channels_of(u32 colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}
u64 rows_size(u64 width, u64 height, u32 bits_per_pixel) { return height * (1 + (width * bits_per_pixel + 7) / 8); }
void note(PngInfo* h, const char* text) {
  if (!h->note) h->note = text;
}

}  // namespace

b32 png_read_chunk(const u8* data, u64 size, u64* position, PngChunk* chunk) {
  const u64 pos = *position;
  if (!chunk_readable(data, size, pos)) return 0;
  const u8* p = data + pos;
  chunk->length = read_be32(p);
  chunk->type = read_be32(p + 4);
  chunk->data = p + 8;
  const u32 crc = crc32_update(0, p + 4, (u64)chunk->length + 4);
  chunk->crc_ok = crc == read_be32(p + 8 + chunk->length);
  *position = pos + chunk->length + 12;
  return 1;
}

u64 png_raw_size(const PngInfo* info) {
  const u32 bits = channels_of(info->colour_type) * info->bit_depth;
  if (!info->interlace) return rows_size(info->width, info->height, bits);
  static const u8 x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const u8 xs[7] = {8, 8, 4, 4, 2, 2, 1}, ys[7] = {8, 8, 8, 4, 4, 2, 2};
  u64 total = 0;
  for (u32 pass = 0; pass < 7; pass++) {
    if (info->width <= x0[pass] || info->height <= y0[pass]) continue;
    const u64 w = ((u64)info->width - x0[pass] + xs[pass] - 1) / xs[pass];
    const u64 h = ((u64)info->height - y0[pass] + ys[pass] - 1) / ys[pass];
    total += rows_size(w, h, bits);
  }
  return total;
}

namespace {

// What the chunks before the image data have shown so far, for the ordering and duplicate rules.
struct HeaderScan {
  PngInfo* info;
  b32 plte_accepted, trns_accepted;
  b32 seen_chrm, seen_cicp, seen_gama, seen_iccp, seen_srgb, seen_trns;
};

b32 depth_allowed(u8 type, u8 depth) {
  switch (type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return 0;
  }
}

// The signature and the IHDR chunk that must follow it; null or the failure text.
const char* read_signature_and_ihdr(const u8* data, u64 size, u64* pos, PngInfo* info) {
  static const u8 signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!data || size < 8 || memcmp(data, signature, 8) != 0) return "png: bad signature";
  *pos = 8;
  if (!chunk_readable(data, size, *pos) || read_be32(data + *pos + 4) != CHUNK_IHDR || read_be32(data + *pos) != 13)
    return "png: IHDR missing or not first";
  PngChunk c;
  png_read_chunk(data, size, pos, &c);
  if (!c.crc_ok) return "png: IHDR CRC mismatch";
  info->width = read_be32(c.data);
  info->height = read_be32(c.data + 4);
  if (info->width == 0 || info->height == 0 || info->width > 16777216u || info->height > 16777216u)
    return "png: width or height is 0 or above 16777216";
  const u8 depth = c.data[8], type = c.data[9];
  if (!depth_allowed(type, depth)) return "png: invalid colour type / bit depth";
  if (c.data[10] != 0 || c.data[11] != 0 || c.data[12] > 1) return "png: unknown compression, filter or interlace method";
  info->bit_depth = depth;
  info->colour_type = type;
  info->interlace = c.data[12];
  info->has_alpha = type == 4 || type == 6;
  return nullptr;
}

// The chunk at *pos (known readable). Image data skips the CRC here: the core checks those.
void next_header_chunk(const u8* data, u64 size, u64* pos, PngChunk* c) {
  const u32 type_word = read_be32(data + *pos + 4);
  if (type_word != CHUNK_IDAT) {
    png_read_chunk(data, size, pos, c);
    return;
  }
  c->length = read_be32(data + *pos);
  c->type = type_word;
  c->data = data + *pos + 8;
  c->crc_ok = 1;
  *pos += (u64)c->length + 12;
}

// The first IDAT at start and the run of IDAT chunks after it: their count and total size.
const char* measure_image_data(const u8* data, u64 size, u64 pos, u64 start, const PngChunk* first,
                               HeaderScan* scan) {
  PngInfo* info = scan->info;
  if (info->colour_type == 3 && !scan->plte_accepted) return "png: palette image without PLTE";
  info->first_idat = start;
  u64 total = first->length;
  u32 count = 1;
  while (chunk_readable(data, size, pos) && read_be32(data + pos + 4) == CHUNK_IDAT) {
    const u32 length = read_be32(data + pos);
    total += length;
    count++;
    pos += (u64)length + 12;
  }
  if (total > 0xFFFFFFFFull) return "png: image data above 4 GB";
  info->idat_bytes = (u32)total;
  info->idat_count = count;
  return nullptr;
}

// A critical chunk before the image data: only PLTE is allowed there.
const char* accept_critical_chunk(HeaderScan* scan, const PngChunk* c) {
  PngInfo* info = scan->info;
  const u8 type = info->colour_type;
  if (!c->crc_ok) return "png: critical chunk CRC mismatch";
  if (c->type == CHUNK_IEND) return "png: IEND before image data";
  if (c->type == CHUNK_IHDR) return "png: duplicate IHDR";
  if (c->type != CHUNK_PLTE) return "png: unknown critical chunk";
  if (scan->plte_accepted) return "png: duplicate PLTE";
  if (type == 0 || type == 4) {
    note(info, "png: PLTE in a greyscale image ignored");
    return nullptr;
  }
  const u32 entries = c->length / 3;
  if (c->length % 3 != 0 || entries < 1 || entries > 256 || (type == 3 && entries > (1u << info->bit_depth)))
    return "png: invalid PLTE length";
  if (scan->trns_accepted) return "png: PLTE after tRNS";
  scan->plte_accepted = 1;
  if (type == 3) {
    info->palette = c->data;
    info->palette_count = entries;
  }
  return nullptr;
}

void accept_transparency(HeaderScan* scan, const PngChunk* c) {
  PngInfo* info = scan->info;
  b32 ok = !scan->seen_trns;
  switch (info->colour_type) {
    case 0: ok = ok && c->length == 2; break;
    case 2: ok = ok && c->length == 6; break;
    case 3: ok = ok && scan->plte_accepted && c->length >= 1 && c->length <= info->palette_count; break;
    default: ok = 0; break;
  }
  scan->seen_trns = 1;
  if (!ok) {
    note(info, "png: invalid or misplaced tRNS ignored");
    return;
  }
  scan->trns_accepted = 1;
  info->trns = c->data;
  info->trns_size = c->length;
  info->has_alpha = 1;
}

// An ancillary chunk: a bad one is noted and skipped, never an error. Colour-space chunks
// count only once and only before PLTE.
void accept_ancillary_chunk(HeaderScan* scan, const PngChunk* c) {
  PngInfo* info = scan->info;
  if (!c->crc_ok) {
    note(info, "png: ancillary chunk with a bad CRC ignored");
    return;
  }
  const b32 early = !scan->plte_accepted;
  switch (c->type) {
    case CHUNK_ACTL:
      if (c->length == 8) info->animated = 1;
      break;
    case CHUNK_CHRM:
      if (!scan->seen_chrm && c->length == 32 && early) info->chrm = 1;
      else note(info, "png: invalid or misplaced cHRM ignored");
      scan->seen_chrm = 1;
      break;
    case CHUNK_CICP:
      if (!scan->seen_cicp && c->length == 4 && early) {
        info->cicp = 1;
        info->cicp_primaries = c->data[0];
        info->cicp_transfer = c->data[1];
        info->cicp_matrix = c->data[2];
        info->cicp_full_range = c->data[3];
      } else {
        note(info, "png: invalid or misplaced cICP ignored");
      }
      scan->seen_cicp = 1;
      break;
    case CHUNK_EXIF: {
      const u32 o = exif_read_orientation(c->data, c->length);
      if (o) info->orientation = o;
      break;
    }
    case CHUNK_GAMA:
      if (!scan->seen_gama && c->length == 4 && read_be32(c->data) != 0 && early) {
        info->gama = 1;
        info->gamma = read_be32(c->data);
      } else {
        note(info, "png: invalid or misplaced gAMA ignored");
      }
      scan->seen_gama = 1;
      break;
    case CHUNK_ICCP:
      if (!scan->seen_iccp && c->length >= 3 && early) info->iccp = 1;
      else note(info, "png: invalid or misplaced iCCP ignored");
      scan->seen_iccp = 1;
      break;
    case CHUNK_SRGB:
      if (!scan->seen_srgb && c->length == 1 && c->data[0] <= 3 && early) info->srgb = 1;
      else note(info, "png: invalid or misplaced sRGB ignored");
      scan->seen_srgb = 1;
      break;
    case CHUNK_TRNS:
      accept_transparency(scan, c);
      break;
    default:
      break;
  }
}

}  // namespace

b32 png_read_header(const u8* data, u64 size, PngInfo* info, const char** error) {
  memset(info, 0, sizeof(*info));
  info->orientation = 1;
  u64 pos = 0;
  const char* failure = read_signature_and_ihdr(data, size, &pos, info);
  HeaderScan scan = {};
  scan.info = info;
  while (!failure) {
    if (!chunk_readable(data, size, pos)) {
      failure = "png: truncated before image data";
      break;
    }
    const u64 start = pos;
    PngChunk c;
    next_header_chunk(data, size, &pos, &c);
    if (!chunk_type_ok(c.type)) {
      failure = "png: chunk type is not four ASCII letters";
    } else if (c.type == CHUNK_IDAT) {
      failure = measure_image_data(data, size, pos, start, &c, &scan);
      if (!failure) return 1;
    } else if (!(c.type & 0x20000000u)) {  // the critical bit is clear
      failure = accept_critical_chunk(&scan, &c);
    } else {
      accept_ancillary_chunk(&scan, &c);
    }
  }
  if (error) *error = failure;
  return 0;
}

b32 png_decode_pixels(const u8* data, u64 size, PngInfo* header, u8* pixels, u64 pixels_capacity,
                      Allocator* working_set, const char** error) {
  switch (image_cpu_dispatch_level()) {
    case 2: return png_core_avx2::png_decode_pixels(data, size, header, pixels, pixels_capacity, working_set, error);
    case 1: return png_core_avx::png_decode_pixels(data, size, header, pixels, pixels_capacity, working_set, error);
    default: return png_core_sse42::png_decode_pixels(data, size, header, pixels, pixels_capacity, working_set, error);
  }
}

// The raw rows (filter byte and row bytes each) are inflated so that they end INFLATE_ROOM
// before the buffer's end, and row y's pixels are written once its raw row is read. Pixel row y
// must then end before raw row y starts (rows before it are done with), with room for the
// converters' widest store: true for every row when the buffer holds the pixels plus one raw row
// (raw rows no longer than pixel rows), or the raw rows plus one pixel row (longer ones).
u64 png_in_place_capacity(const PngInfo* h) {
  if (h->interlace) return 0;
  const u64 pixel_row = 4 * (u64)h->width;
  const u64 raw_row = ((u64)h->width * channels_of(h->colour_type) * h->bit_depth + 7) / 8 + 1;
  const u64 pixels = pixel_row * h->height, raw = png_raw_size(h);
  u64 need = pixels + raw_row > raw + pixel_row ? pixels + raw_row : raw + pixel_row;
  need += PNG_IN_PLACE_STORE_ROOM;
  // The gathered chunks of a split stream go in front of the raw rows, which they must not reach.
  const u64 gathered = h->idat_count >= 2 ? h->idat_bytes + raw : 0;
  return (need > gathered ? need : gathered) + PNG_INFLATE_ROOM;
}

u8* png_decode(const u8* data, u64 size, const ImageDecodeOptions* options, ImageDecodeInfo* info) {
  PngInfo h;
  const char* error = nullptr;
  if (!png_read_header(data, size, &h, &error)) {
    info->error = error;
    return nullptr;
  }
  const u64 out_bytes = (u64)h.width * h.height * 4;
  // An in-place decode takes a little more than the image; the pages past it go back at the end.
  const u64 in_place = png_in_place_capacity(&h);
  const u64 capacity = in_place > out_bytes ? image_pages_round(in_place) : out_bytes;
  u8* pixels = (u8*)os_alloc(capacity);
  if (!pixels) {
    info->error = "png: out of memory for the decoded image";
    return nullptr;
  }
  const u64 row_bytes = ((u64)h.width * channels_of(h.colour_type) * h.bit_depth + 7) / 8;
  const u64 ws_bytes =
      (in_place ? 0 : png_raw_size(&h) + h.idat_bytes) + row_bytes + 4 * (u64)h.width + WORKING_SET_ROOM;
  void* ws = os_alloc(ws_bytes);
  if (!ws) {
    os_release(pixels, capacity);
    info->error = "png: out of memory for the decoder's working set";
    return nullptr;
  }
  Arena* arena = arena_guard_buffer(ws, ws_bytes, __FILE__, __LINE__);
  arena_set_name(arena, "png_decode");
  Allocator allocator;
  arena_allocator(&allocator, arena);
  const b32 ok = png_decode_pixels(data, size, &h, pixels, capacity, &allocator, &error);
  arena_destroy(arena);  // the working set goes back unpoisoned
  os_release(ws, ws_bytes);
  if (!ok) {
    os_release(pixels, capacity);
    info->error = error;
    return nullptr;
  }
  const u64 kept = image_pages_round(out_bytes);
  if (capacity > kept) os_release(pixels + kept, capacity - kept);

  info->width = h.width;
  info->height = h.height;
  info->has_alpha = h.has_alpha;
  info->animated = h.animated;
  info->orientation = h.orientation;
  if (h.note) {
    info->note = h.note;
  } else if (h.cicp && (h.cicp_transfer == 16 || h.cicp_transfer == 18)) {
    info->note = "png: cICP declares an HDR transfer (PQ/HLG); pixels are used as stored";
  } else if (h.srgb) {
    info->note = nullptr;
  } else if (h.iccp) {
    info->note = "png: embedded ICC profile is not applied; pixels are used as sRGB";
  } else if (h.gama && !h.cicp && (h.gamma < 45000 || h.gamma > 46000)) {
    info->note = "png: gAMA is not sRGB's 1/2.2 and is not applied; pixels are used as sRGB";
  }
  static const ImageDecodeOptions zero_options = {};
  return image_apply_orientation(pixels, options ? options : &zero_options, info);
}

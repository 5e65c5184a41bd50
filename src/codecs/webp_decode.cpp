// WebP entry: the RIFF container and feature read, the decode arena, the lossless header,
// and the choice of the decode step's build by the thread's CPU level.
#include "codecs/webp_decode.h"

#include <string.h>

#include "lib/bytes.h"
#include "codecs/image_pages_internal.h"
#include "codecs/webp_decoder.h"
#include "os/os.h"

namespace {

// Reads enough of a WebP buffer to learn its size, alpha and kind, then hands the whole buffer to
// one of three decode builds. webp_decode runs that path: webp_get_features, a page allocation
// sized from its answer, then webp_decode_rgba. webp_parse_headers walks RIFF, VP8X and the chunks
// in file order, and is stricter when the caller passes a headers record. The arena functions
// stand apart: they chain page blocks behind a head pointer that the caller keeps and finally
// releases.
const u64 CHUNK_SIZE_LIMIT = 4294967286ull;  // 2^32 - 10
const u64 ARENA_BLOCK = 1u << 20;
const u64 ARENA_HEADER = 64;
const u64 ARENA_OWN_BLOCK = 524288;

b32 tag_is(const u8* p, const char* tag) { return memcmp(p, tag, 4) == 0; }

// Space a chunk takes in the file: 8 bytes of tag and size, the payload, and a pad byte after an
// odd payload. A size of 5 takes 14 bytes, as does a size of 6.
u64 chunk_space(u64 size) { return 8 + size + (size & 1); }

}  // namespace

// ---- lossless header ---------------------------------------------------------------------------

void webp_lossless_reader_init(WebpLosslessBitReader* br, const u8* data, u64 length) {
  const u64 n = length < 8 ? length : 8;
  u64 window = 0;
  // Little-endian load, so the stream's first bit is bit 0 of the window. Input shorter than 8
  // bytes leaves the upper bytes zero.
  for (u64 i = 0; i < n; i++) window |= (u64)data[i] << (8 * i);
  br->window = window;
  br->data = data;
  br->length = length;
  br->read_pos = n;
  br->bit_pos = 0;
  br->eos = 0;
}

// Takes n bits, lowest first. Once eos is set, further reads give 0, so a caller can read several
// fields and test eos once at the end.
static u32 header_read_bits(WebpLosslessBitReader* br, i32 n) {
  if (br->eos || n > 24) {
    br->eos = 1;
    br->bit_pos = 0;
    return 0;
  }
  // Shifting a 64-bit value by 64 or more is undefined, so a spent window yields 0 instead.
  const u32 v = br->bit_pos >= 64 ? 0 : (u32)(br->window >> br->bit_pos) & ((1u << n) - 1);
  br->bit_pos += n;
  // Whole used bytes leave at the bottom and new ones enter at the top. After the 8-bit signature
  // and a 14-bit width, bit_pos is 14 at this point; one byte is swapped and 6 remains.
  while (br->bit_pos >= 8 && br->read_pos < br->length) {
    br->window = (br->window >> 8) | ((u64)br->data[br->read_pos] << 56);
    br->read_pos++;
    br->bit_pos -= 8;
  }
  // Running out of input alone is no error, since the window may still hold unread bits; only
  // going past bit 64 is.
  if (br->eos || (br->read_pos == br->length && br->bit_pos > 64)) {
    br->eos = 1;
    br->bit_pos = 0;
  }
  return v;
}

b32 webp_lossless_read_header(WebpLosslessBitReader* br, i32* width, i32* height, i32* alpha) {
  if (br->eos || (br->read_pos == br->length && br->bit_pos > 64)) return 0;
  // The header is 5 bytes: signature 0x2F, 14 bits each of width and height stored minus one, an
  // alpha bit and 3 version bits. A stored width of 99 means 100 pixels.
  if (header_read_bits(br, 8) != 0x2F) return 0;
  *width = (i32)header_read_bits(br, 14) + 1;
  *height = (i32)header_read_bits(br, 14) + 1;
  *alpha = (i32)header_read_bits(br, 1);
  const u32 version = header_read_bits(br, 3);
  return version == 0 && !br->eos;
}

// ---- container ---------------------------------------------------------------------------------

WebpStatus webp_parse_headers(const u8* data, u64 size, i32* width_out, i32* height_out, i32* has_alpha_out,
                              i32* has_animation_out, WebpHeaders* headers) {
  WebpHeaders local = {};
  // have_all_data is the one field of the record that is read as input.
  if (headers) local.have_all_data = headers->have_all_data;
  local.data = data;
  local.data_size = size;
  const u8* const start = data;
  i32 status = WEBP_STATUS_NOT_ENOUGH_DATA;
  i32 width = 0, height = 0, canvas_width = 0, canvas_height = 0;
  i32 has_alpha = 0, animation = 0, found_vp8x = 0, found_riff = 0;
  u32 flags = 0;
  if (!data || size < 12) return WEBP_STATUS_NOT_ENOUGH_DATA;

  if (tag_is(data, "RIFF")) {
    if (!tag_is(data + 8, "WEBP")) return WEBP_STATUS_BAD;
    const u64 riff_size = read_le32(data + 4);
    if (riff_size < 12 || riff_size > CHUNK_SIZE_LIMIT) return WEBP_STATUS_BAD;
    // The RIFF size leaves out its own 8-byte tag and size, hence size - 8.
    if (local.have_all_data && riff_size > size - 8) return WEBP_STATUS_NOT_ENOUGH_DATA;
    local.riff_size = riff_size;
    found_riff = 1;
    data += 12;
    size -= 12;
  }

  if (size < 8) return WEBP_STATUS_NOT_ENOUGH_DATA;
  if (tag_is(data, "VP8X")) {
    if (read_le32(data + 4) != 10) return WEBP_STATUS_BAD;
    if (size < 18) return WEBP_STATUS_NOT_ENOUGH_DATA;
    flags = data[8];
    // The canvas sides are 24-bit values stored minus one, so bytes 63 00 00 give 100.
    canvas_width = (i32)(1 + (data[12] | (u32)data[13] << 8 | (u32)data[14] << 16));
    canvas_height = (i32)(1 + (data[15] | (u32)data[16] << 8 | (u32)data[17] << 16));
    if ((u64)canvas_width * (u64)canvas_height >= (1ull << 32)) return WEBP_STATUS_BAD;
    found_vp8x = 1;
    width = canvas_width;
    height = canvas_height;
    data += 18;
    size -= 18;
  }
  animation = (flags & 0x02) != 0;
  has_alpha = (flags & 0x10) != 0;
  // An extended header is accepted only inside a RIFF container.
  if (!found_riff && found_vp8x) return WEBP_STATUS_BAD;
  if (has_alpha_out) *has_alpha_out = has_alpha;
  if (has_animation_out) *has_animation_out = animation;
  // A plain feature query on an animation ends here with the canvas size. With a headers record
  // the walk goes on to look for a still image chunk.
  if (found_riff && found_vp8x && animation && !headers) {
    if (width_out) *width_out = canvas_width;
    if (height_out) *height_out = canvas_height;
    return WEBP_STATUS_OK;
  }

  if (size < 4) goto end_rule;

  if ((found_riff && found_vp8x) || (!found_riff && !found_vp8x && tag_is(data, "ALPH"))) {
    // RIFF bytes already passed: 4 for "WEBP" and 18 for the VP8X chunk.
    u64 total = 22;
    for (;;) {
      if (size < 8) goto end_rule;
      const u64 chunk_size = read_le32(data + 4);
      if (chunk_size > CHUNK_SIZE_LIMIT) return WEBP_STATUS_BAD;
      total += chunk_space(chunk_size);
      if (local.riff_size > 0 && total > local.riff_size) return WEBP_STATUS_BAD;
      // The image chunk ends the walk before the test for presence, so its header can be read from
      // a buffer that holds only part of the payload.
      if (tag_is(data, "VP8 ") || tag_is(data, "VP8L")) break;
      if (chunk_space(chunk_size) > size) goto end_rule;
      // Here the chunk is known to lie wholly in the buffer. If several ALPH chunks appear, the
      // last one is kept.
      if (tag_is(data, "ALPH")) {
        local.alpha_data = data + 8;
        local.alpha_size = chunk_size;
      }
      data += chunk_space(chunk_size);
      size -= chunk_space(chunk_size);
    }
  }

  if (size < 8) goto end_rule;
  {
    const b32 vp8 = tag_is(data, "VP8 ");
    const b32 vp8l = tag_is(data, "VP8L");
    if (vp8 || vp8l) {
      const u64 chunk_size = read_le32(data + 4);
      // 12 is "WEBP" plus this chunk's own 8-byte header.
      if (local.riff_size >= 12 && chunk_size > local.riff_size - 12) return WEBP_STATUS_BAD;
      if (local.have_all_data && chunk_size > size - 8) goto end_rule;
      local.compressed_size = chunk_size;
      local.is_lossless = vp8l;
      data += 8;
      size -= 8;
    } else {
      // A bare stream has no tag, so its first bytes decide. 0x2F has bit 0 set, which a lossy key
      // frame never has, and a fifth byte below 0x20 means lossless version 0.
      local.is_lossless = size >= 5 && data[0] == 0x2F && data[4] < 0x20;
      local.compressed_size = size;
    }
  }
  if (local.compressed_size > CHUNK_SIZE_LIMIT) return WEBP_STATUS_BAD;

  if (!local.is_lossless) {
    if (size < 10) goto end_rule;
    // The 24-bit frame tag holds, from bit 0: inter-frame flag, 3 version bits, shown flag, 19
    // bits of first partition size. Bytes 50 01 00 give 0x150: key frame, version 0, shown,
    // partition of 10 bytes.
    const u32 bits = data[0] | (u32)data[1] << 8 | (u32)data[2] << 16;
    const b32 key_frame = !(bits & 1);
    const u32 version = (bits >> 1) & 7;
    const b32 shown = (bits >> 4) & 1;
    const u32 partition_size = bits >> 5;
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return WEBP_STATUS_BAD;
    if (!key_frame || version > 3 || !shown) return WEBP_STATUS_BAD;
    if (partition_size >= local.compressed_size) return WEBP_STATUS_BAD;
    // The top two bits of each field are a scaling hint, not part of the size.
    width = read_le16(data + 6) & 0x3FFF;
    height = read_le16(data + 8) & 0x3FFF;
    if (width == 0 || height == 0) return WEBP_STATUS_BAD;
  } else {
    if (size < 5) goto end_rule;
    if (data[0] != 0x2F || data[4] >= 0x20) return WEBP_STATUS_BAD;
    WebpLosslessBitReader br;
    webp_lossless_reader_init(&br, data, size);
    i32 alpha = 0;
    if (!webp_lossless_read_header(&br, &width, &height, &alpha)) return WEBP_STATUS_BAD;
    // For lossless data the stream's own alpha bit replaces the VP8X flag.
    has_alpha = alpha;
  }
  if (found_vp8x && (canvas_width != width || canvas_height != height)) return WEBP_STATUS_BAD;
  if (headers) {
    const i32 have_all = headers->have_all_data;
    *headers = local;
    headers->have_all_data = have_all;
    // Offset of the bitstream itself: 20 in a simple RIFF file (12 + 8), 38 when only a VP8X chunk
    // comes before the image chunk.
    headers->payload_offset = (u64)(data - start);
  }
  status = WEBP_STATUS_OK;

end_rule:
  // Data that ends early still counts as success for a query without a headers record if VP8X was
  // read. The size reported is then the canvas size, unless the frame header had already replaced
  // it.
  if (status == WEBP_STATUS_OK || (status == WEBP_STATUS_NOT_ENOUGH_DATA && found_vp8x && !headers)) {
    has_alpha |= local.alpha_data != nullptr;
    if (has_alpha_out) *has_alpha_out = has_alpha;
    if (width_out) *width_out = width;
    if (height_out) *height_out = height;
    return WEBP_STATUS_OK;
  }
  return (WebpStatus)status;
}

b32 webp_get_features(const u8* data, u64 size, WebpFeatures* features, const char** error) {
  memset(features, 0, sizeof(*features));
  const WebpStatus status = webp_parse_headers(data, size, &features->width, &features->height, &features->has_alpha,
                                               &features->has_animation, nullptr);
  if (status != WEBP_STATUS_OK) {
    *error = status == WEBP_STATUS_NOT_ENOUGH_DATA ? "webp: truncated file" : "webp: corrupt or unsupported header";
    return 0;
  }
  features->format = 0;
  if (features->has_animation) return 1;
  WebpHeaders headers = {};
  // The second pass supplies the record that tells lossy from lossless. If it fails, format stays
  // 0 and the query still succeeds with the first pass's answer.
  if (webp_parse_headers(data, size, nullptr, nullptr, nullptr, nullptr, &headers) == WEBP_STATUS_OK)
    features->format = headers.is_lossless;
  return 1;
}

b32 webp_decode_rgba(const u8* data, u64 size, u8* pixels, const char** error) {
  switch (image_cpu_dispatch_level()) {
    case 2:
      return webp_core_avx2::webp_decode_rgba(data, size, pixels, error);
    case 1:
      return webp_core_avx::webp_decode_rgba(data, size, pixels, error);
    default:
      return webp_core_sse42::webp_decode_rgba(data, size, pixels, error);
  }
}

u8* webp_decode(const u8* data, u64 size, ImageDecodeInfo* info) {
  WebpFeatures features;
  const char* error = nullptr;
  if (!webp_get_features(data, size, &features, &error)) {
    info->error = error;
    return nullptr;
  }
  if (features.has_animation) {
    info->error = "webp: animated WebP is not supported";
    return nullptr;
  }
  // Widened before multiplying: a canvas may hold nearly 2^32 pixels, whose bytes need 34 bits.
  const u64 bytes = (u64)features.width * (u64)features.height * 4;
  u64 capacity = 0;
  u8* pixels = (u8*)image_pages_take(bytes, 1, 0, &capacity);
  if (!pixels) {
    info->error = "webp: out of memory for the decoded image";
    return nullptr;
  }
  if (!webp_decode_rgba(data, size, pixels, &error)) {
    // Pages go back with the capacity reported when they were taken, not with the byte count asked
    // for.
    image_pages_give(pixels, capacity);
    info->error = error;
    return nullptr;
  }
  info->width = (u32)features.width;
  info->height = (u32)features.height;
  info->has_alpha = features.has_alpha ? 1 : 0;
  return pixels;
}

u8* webp_decode_image(const u8* data, u64 size, const ImageDecodeOptions*, ImageDecodeInfo* info) {
  return webp_decode(data, size, info);
}

// ---- decode arena --------------------------------------------------------------------------------

WebpDecodeArena* webp_arena_open(u64 record_size, void** record) {
  u64 capacity = 0;
  WebpDecodeArena* block = (WebpDecodeArena*)image_pages_take(ARENA_BLOCK, 1, 1, &capacity);
  if (!block) return nullptr;
  block->next = nullptr;
  block->capacity = capacity;
  // A 100-byte record rounds up to 128, so the first allocation starts at offset 192.
  block->used = ARENA_HEADER + ((record_size + 63) & ~63ull);
  *record = (u8*)block + ARENA_HEADER;
  return block;
}

void* webp_arena_alloc(WebpDecodeArena** arena, u64 size) {
  // The cap also keeps the rounding below from wrapping.
  if (size > (1ull << 32)) return nullptr;
  size = (size + 63) & ~63ull;
  WebpDecodeArena* current = *arena;
  if (current->used + size <= current->capacity) {
    u8* p = (u8*)current + current->used;
    current->used += size;
    return p;
  }
  // A large request gets a block of its own, linked behind the current one and marked full. The
  // current block stays at the head, so its free space still serves later small requests.
  if (size > ARENA_OWN_BLOCK) {
    u64 capacity = 0;
    WebpDecodeArena* block = (WebpDecodeArena*)image_pages_take(size + ARENA_HEADER, 1, 1, &capacity);
    if (!block) return nullptr;
    block->capacity = capacity;
    block->used = capacity;
    block->next = current->next;
    current->next = block;
    return (u8*)block + ARENA_HEADER;
  }
  u64 capacity = 0;
  WebpDecodeArena* block = (WebpDecodeArena*)image_pages_take(ARENA_BLOCK, 1, 1, &capacity);
  if (!block) return nullptr;
  block->capacity = capacity;
  block->used = ARENA_HEADER + size;
  // The new block becomes the head and the old one's tail goes unused. Links run from newer to
  // older, so release must start from the latest value of *arena.
  block->next = current;
  *arena = block;
  return (u8*)block + ARENA_HEADER;
}

void webp_arena_release(WebpDecodeArena* arena) {
  while (arena) {
    // The link lives inside the block, so it is read before the pages are given back.
    WebpDecodeArena* next = arena->next;
    image_pages_give(arena, arena->capacity);
    arena = next;
  }
}

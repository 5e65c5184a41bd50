// The JPEG marker stream: the marker loop, the readers of frame, scan, quantisation, restart
// interval, Huffman and application segments, the Huffman table builder, the restart marker
// reader and the colour kind rule. One copy serves all CPU-level builds of the core.
#include <string.h>

#include "lib/bytes.h"
#include "codecs/image_decode.h"
#include "codecs/jpeg_decoder.h"
#include "lib/log.h"
#include "lib/memory.h"

// Walks a JPEG byte stream marker by marker and fills one JpegDecoder with what the segments say:
// frame geometry, quantisation and Huffman tables, scan parameters and colour hints.
// jpeg_read_markers is the driver. It leaves position just past a marker code, and the segment
// reader it picks checks the length, parses, and moves position to the end of the segment. A
// header-only run stops at the first scan header without allocating frame memory, while a full run
// hands each scan to the decode_scan callback and continues until EOI. Failures go through
// jpeg_fail and end the walk with 0. The default tables, restart reader and colour rule work on
// the same record for code outside this walk.
const u8 jpeg_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// The default tables of the standard: luminance and chrominance DC, luminance and chrominance AC.
const u8 DEFAULT_DC_LUMA_COUNTS[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const u8 DEFAULT_DC_CHROMA_COUNTS[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both default DC tables share this list; only their counts differ. Each count array must add up
// to the number of symbols, here 12.
const u8 DEFAULT_DC_SYMBOLS[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts add up to 162, the length of the symbol list that follows. jpeg_build_huffman gets
// no symbol count of its own and derives it from this sum, so the two must stay in step.
const u8 DEFAULT_AC_LUMA_COUNTS[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const u8 DEFAULT_AC_LUMA_SYMBOLS[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const u8 DEFAULT_AC_CHROMA_COUNTS[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const u8 DEFAULT_AC_CHROMA_SYMBOLS[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Turns s magnitude bits into a signed value: a leading 0 bit marks a negative one. With s = 3, v
// = 5 stays 5, while v = 2 is below 4 and becomes 2 - 8 + 1 = -5. The s == 0 case comes first
// because the shift by s - 1 would be invalid there.
inline i32 extend(u32 v, u32 s) { return s == 0 ? 0 : v < (1u << (s - 1)) ? (i32)v - (1 << s) + 1 : (i32)v; }

// Reads a segment length at the read position. Returns 0 with "jpeg: truncated segment" when
// fewer than 2 bytes remain; *fits tells whether the segment ends within the data.
b32 segment_length(JpegDecoder* d, u32* length, b32* fits) {
  // The subtraction is unsigned, so it relies on position never exceeding size; the readers keep
  // that by advancing only after their bounds checks. The length counts its own two bytes but not
  // the marker.
  if (d->size - d->position < 2) return jpeg_fail(d, "jpeg: truncated segment");
  *length = read_be16(d->data + d->position);
  *fits = d->position + *length <= d->size;
  return 1;
}

// Works in two passes over the components, because the second needs the final hmax and vmax. For a
// 100x50 frame with 2x2 luma and 1x1 chroma, an MCU covers 16x16 pixels, giving 7 MCUs across and
// 4 down. Luma then has 14x8 blocks and a stride of 112; chroma has 7x4 blocks, 50x25 real samples
// and a stride of 56.
b32 read_sof(JpegDecoder* d, u32 code, b32 header_only) {
  if (d->frame_seen) return jpeg_fail(d, "jpeg: more than one SOF");
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length < 8 || !fits) return jpeg_fail(d, "jpeg: bad SOF length");
  const u8* p = d->data + d->position;
  if (p[2] != 8) return jpeg_fail(d, "jpeg: only 8-bit precision is supported (12-bit refused)");
  d->height = read_be16(p + 3);
  d->width = read_be16(p + 5);
  d->component_count = p[7];
  if (d->height == 0) return jpeg_fail(d, "jpeg: height 0 (DNL) is not supported");
  if (d->width == 0) return jpeg_fail(d, "jpeg: width 0");
  // Bounds the sizes computed from here on. The pixel limit is inclusive: 16384x16384 is exactly
  // 2^28 and passes, while 20000x14000 is refused although each side is within 65500.
  if (d->width > 65500 || d->height > 65500 || (u64)d->width * d->height > (1ull << 28))
    return jpeg_fail(d, "jpeg: image too large");
  const u32 n = d->component_count;
  if (n != 1 && n != 3 && n != 4) return jpeg_fail(d, "jpeg: only 1, 3 or 4 components are supported");
  // The segment must hold exactly 8 fixed bytes plus 3 per component, for example 17 for three
  // components. This also makes the component reads below stay inside the segment.
  if (length != 8 + 3 * n) return jpeg_fail(d, "jpeg: bad SOF length");
  d->hmax = d->vmax = 1;
  d->progressive = code == 0xC2;
  for (u32 i = 0; i < n; i++) {
    JpegComponent* c = &d->components[i];
    const u8* e = p + 8 + 3 * i;
    c->id = e[0];
    c->h = e[1] >> 4;
    c->v = e[1] & 15;
    c->tq = e[2];
    if (c->h < 1 || c->h > 4 || c->v < 1 || c->v > 4 || c->tq > 3)
      return jpeg_fail(d, "jpeg: bad component sampling or table");
    for (u32 j = 0; j < i; j++)
      if (d->components[j].id == c->id) return jpeg_fail(d, "jpeg: duplicate component id");
    if (c->h > d->hmax) d->hmax = c->h;
    if (c->v > d->vmax) d->vmax = c->v;
  }
  d->position += length;
  d->mcus_across = (d->width + 8 * d->hmax - 1) / (8 * d->hmax);
  d->mcus_down = (d->height + 8 * d->vmax - 1) / (8 * d->vmax);
  for (u32 i = 0; i < n; i++) {
    JpegComponent* c = &d->components[i];
    // Each component must scale to full size by a whole factor: 1 or 2 against a maximum of 2
    // passes, 2 against a maximum of 3 does not.
    if (d->hmax % c->h || d->vmax % c->v)
      return jpeg_fail(d, "jpeg: fractional sampling factors are not supported");
    c->blocks_per_line = c->h * d->mcus_across;
    c->block_rows = c->v * d->mcus_down;
    // The real sample size rounds up, so an odd width keeps its last chroma column. The stride
    // instead covers whole blocks, including padding to the MCU edge.
    c->width = (u32)(((u64)d->width * c->h + d->hmax - 1) / d->hmax);
    c->height = (u32)(((u64)d->height * c->v + d->vmax - 1) / d->vmax);
    c->stride = c->blocks_per_line * 8;
    // A progressive frame keeps every coefficient until the end and completes them an MCU row
    // at a time into two bands of samples; a sequential frame's sample planes are made at its
    // first scan, whole or in bands (jpeg_decode_scan).
    if (!header_only && d->progressive) {
      // The header pass must not reach this point, since jpeg_decode leaves the allocator unset in
      // its header record.
      Allocator* a = d->allocator;
      const u64 blocks = (u64)c->blocks_per_line * c->block_rows;
      c->band_blocks = c->v;
      // Two bands of c->v block rows, or the whole component if it is shorter. With v = 2 and 8
      // block rows that is 4 block rows, or 32 sample rows.
      c->plane_rows = (2 * c->v < c->block_rows ? 2 * c->v : c->block_rows) * 8;
      c->plane = (u8*)a->alloc(a->context, (u64)c->stride * c->plane_rows, 16, 0);
      if (!c->plane) return jpeg_fail(d, "jpeg: out of memory for the decoder's working set");
      d->banded = 1;
      // Two bytes per coefficient, for all blocks including padding. When called through
      // jpeg_decode, this comes out of an arena sized with a factor of 3 for progressive frames,
      // so larger allocations here need that formula adjusted as well.
      c->coefficients = (i16*)a->alloc(a->context, blocks * 64 * sizeof(i16), 16, 1);
      if (!c->coefficients) return jpeg_fail(d, "jpeg: out of memory for the decoder's working set");
    }
    for (u32 k = 0; k < 64; k++) c->coef_state[k] = -1;
  }
  d->frame_seen = 1;
  return 1;
}

// Resolves the scan's component ids to indices in components and stores its table selectors and
// progression parameters. On success position is at the first byte of entropy-coded data, where
// decode_scan takes over. Whether the selected tables have been defined is not checked here.
b32 read_sos(JpegDecoder* d) {
  if (!d->frame_seen) return jpeg_fail(d, "jpeg: SOS before SOF");
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length < 6 || !fits) return jpeg_fail(d, "jpeg: bad SOS length");
  const u8* p = d->data + d->position;
  const u32 ns = p[2];
  if (ns < 1 || ns > 4 || ns > d->component_count || length != 6 + 2 * ns)
    return jpeg_fail(d, "jpeg: bad SOS component count");
  u32 blocks = 0;
  for (u32 i = 0; i < ns; i++) {
    const u8 selector = p[3 + 2 * i];
    const u8 tables = p[4 + 2 * i];
    // 4 means not found; valid indices run from 0 to 3 because read_sof allows at most 4
    // components.
    u32 index = 4;
    for (u32 c = 0; c < d->component_count; c++)
      if (d->components[c].id == selector) index = c;
    if (index == 4) return jpeg_fail(d, "jpeg: SOS names an unknown component");
    for (u32 j = 0; j < i; j++)
      if (d->scan_index[j] == index) return jpeg_fail(d, "jpeg: SOS repeats a component");
    d->scan_index[i] = (u8)index;
    JpegComponent* c = &d->components[index];
    c->td = tables >> 4;
    c->ta = tables & 15;
    if (c->td > 3 || c->ta > 3) return jpeg_fail(d, "jpeg: bad SOS table selector");
    blocks += (u32)c->h * c->v;
  }
  // The limit of 10 applies to interleaved scans only. Luma at 2x2 with two 1x1 chroma components
  // makes 4 + 1 + 1 = 6 blocks. A scan of one component is coded block by block, so its sampling
  // factors do not count.
  if (ns > 1 && blocks > 10) return jpeg_fail(d, "jpeg: too many blocks per MCU");
  const u8* tail = p + 3 + 2 * ns;
  d->ss = tail[0];
  d->se = tail[1];
  d->ah = tail[2] >> 4;
  d->al = tail[2] & 15;
  d->scan_components = ns;
  d->position += length;
  if (d->progressive) {
    // A DC scan (ss 0) may not carry AC coefficients, and an AC scan must cover a range within
    // 1..63 of a single component. A refinement scan adds exactly one bit of precision: ah 2 with
    // al 1 is valid, ah 3 with al 1 is not.
    const b32 bad = d->al > 13 || (d->ss == 0 && d->se != 0) ||
                    (d->ss != 0 && (d->se < d->ss || d->se > 63 || ns != 1)) || (d->ah != 0 && d->ah != d->al + 1);
    if (bad) return jpeg_fail(d, "jpeg: bad progression parameters");
  }
  d->scan_count++;
  // Each scan may pass over the whole image again, so the count bounds the decoding time of a
  // file. 500 scans are accepted, the 501st fails.
  if (d->scan_count > 500) return jpeg_fail(d, "jpeg: too many scans");
  return 1;
}

// One segment may carry several tables back to back, each a precision/id byte followed by 64
// entries of one or two bytes. Two 8-bit tables give a length of 2 + 2 * 65 = 132. Entries arrive
// in zigzag order and are stored in natural order; a repeated id replaces the earlier table.
b32 read_dqt(JpegDecoder* d) {
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length < 2 || !fits) return jpeg_fail(d, "jpeg: bad DQT length");
  u64 pos = d->position + 2;
  const u64 end = d->position + length;
  while (pos < end) {
    const u32 pq = d->data[pos] >> 4;
    const u32 tq = d->data[pos] & 15;
    if (pq > 1 || tq > 3) return jpeg_fail(d, "jpeg: bad DQT table");
    pos++;
    const u64 bytes = pq ? 128 : 64;
    if (end - pos < bytes) return jpeg_fail(d, "jpeg: truncated DQT");
    for (u32 i = 0; i < 64; i++)
      d->quant[tq][jpeg_zigzag[i]] = pq ? read_be16(d->data + pos + 2 * i) : d->data[pos + i];
    d->quant_defined[tq] = 1;
    pos += bytes;
  }
  d->position = end;
  return 1;
}

// The length is fixed at 4: its own two bytes and the 16-bit interval. By the standard an interval
// of 0 turns restarts off, so a later DRI can cancel an earlier one.
b32 read_dri(JpegDecoder* d) {
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length != 4) return jpeg_fail(d, "jpeg: bad DRI");
  if (!fits) return jpeg_fail(d, "jpeg: truncated segment");
  d->restart_interval = read_be16(d->data + d->position + 2);
  d->position += 4;
  return 1;
}

// Picks out the JFIF, Exif and Adobe segments and steps over the rest. A segment with a known code
// but another identifier or too short a payload is not an error; it just leaves no trace. The
// payload checks come before memcmp so that neither the comparison nor p[11] reads past the
// segment.
b32 read_app(JpegDecoder* d, u32 code) {
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length < 2 || !fits) return jpeg_fail(d, "jpeg: bad APP/COM length");
  const u8* p = d->data + d->position + 2;
  const u32 payload = length - 2;
  if (code == 0xE0 && payload > 13 && memcmp(p, "JFIF\0", 5) == 0) {
    d->jfif = 1;
  } else if (code == 0xE1 && payload > 13 && memcmp(p, "Exif\0\0", 6) == 0) {
    const u32 o = exif_read_orientation(p + 6, payload - 6);
    // 0 leaves the previous value, which starts as 1 in jpeg_read_markers, so an Exif block
    // without a usable orientation changes nothing.
    if (o) d->orientation = o;
  } else if (code == 0xEE && payload > 11 && memcmp(p, "Adobe", 5) == 0) {
    d->adobe = 1;
    d->adobe_transform = p[11];
  }
  d->position += length;
  return 1;
}

// The contents are ignored, but the length is still checked so that position cannot move past the
// data.
b32 skip_segment(JpegDecoder* d) {
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length < 2 || !fits) return jpeg_fail(d, "jpeg: bad segment length");
  d->position += length;
  return 1;
}

}  // namespace

// The pointer is stored, not the text. jpeg_decode still uses it after giving back the decoder's
// memory, so messages must outlive the record, as string literals do.
b32 jpeg_fail(JpegDecoder* d, const char* message) {
  if (!d->error) d->error = message;
  return 0;
}

// Sets only position and orientation itself. Fields such as error, frame_seen, scan_count and the
// tables' defined flags are read before anything here writes them, so the record must start
// zeroed. A full run also needs allocator and decode_scan set beforehand.
b32 jpeg_read_markers(JpegDecoder* d, b32 header_only) {
  if (d->size < 4 || d->data[0] != 0xFF || d->data[1] != 0xD8) return jpeg_fail(d, "jpeg: missing SOI");
  d->position = 2;
  d->orientation = 1;
  for (;;) {
    while (d->position < d->size && d->data[d->position] != 0xFF) d->position++;
    while (d->position < d->size && d->data[d->position] == 0xFF) d->position++;
    if (d->position >= d->size) return jpeg_fail(d, "jpeg: unexpected end of data (no EOI)");
    const u32 code = d->data[d->position++];
    b32 ok = 1;
    // FF 00 is a stuffed data byte, not a marker. Skipping it, like the search for the next FF
    // above, lets the walk pass over bytes left behind between segments or after a scan.
    if (code == 0x00) continue;
    if (code == 0xC0 || code == 0xC1 || code == 0xC2) {
      ok = read_sof(d, code, header_only);
    } else if (code == 0xC3) {
      return jpeg_fail(d, "jpeg: lossless JPEG is not supported");
    } else if (code == 0xC4) {
      ok = jpeg_read_dht(d);
    } else if (code == 0xC5 || code == 0xC6 || code == 0xC7 || code == 0xCD || code == 0xCE || code == 0xCF) {
      return jpeg_fail(d, "jpeg: hierarchical JPEG is not supported");
    } else if (code == 0xC9 || code == 0xCA || code == 0xCB) {
      return jpeg_fail(d, "jpeg: arithmetic-coded JPEG is not supported");
    } else if (code == 0xCC) {
      return jpeg_fail(d, "jpeg: arithmetic conditioning (DAC) is not supported");
    } else if (code >= 0xD0 && code <= 0xD7) {
      return jpeg_fail(d, "jpeg: restart marker outside a scan");
    } else if (code == 0xD8) {
      return jpeg_fail(d, "jpeg: unexpected SOI");
    } else if (code == 0xD9) {
      // The header pass normally ends at the first SOS, so reaching EOI in it means that there is
      // nothing to decode.
      if (header_only) return jpeg_fail(d, "jpeg: no scan before EOI");
      return 1;
    } else if (code == 0xDA) {
      if (!read_sos(d)) return 0;
      if (header_only) return 1;
      QN_ASSERT(d->decode_scan);
      ok = d->decode_scan(d);
    } else if (code == 0xDB) {
      ok = read_dqt(d);
    } else if (code == 0xDC) {
      return jpeg_fail(d, "jpeg: DNL is not supported");
    } else if (code == 0xDD) {
      ok = read_dri(d);
    } else if (code >= 0xE0 && code <= 0xEF) {
      ok = read_app(d, code);
    } else if (code >= 0xF0 && code <= 0xFE) {
      ok = skip_segment(d);
    } else {
      return jpeg_fail(d, "jpeg: unknown marker");
    }
    if (!ok) return 0;
  }
}

// A segment may define several tables; each is a class/id byte, 16 counts and then the symbols.
// The byte 0x11, for example, selects AC table 1, and 0x01 selects DC table 1.
b32 jpeg_read_dht(JpegDecoder* d) {
  u32 length;
  b32 fits;
  if (!segment_length(d, &length, &fits)) return 0;
  if (length < 2 || !fits) return jpeg_fail(d, "jpeg: bad DHT length");
  u64 pos = d->position + 2;
  const u64 end = d->position + length;
  while (pos < end) {
    if (end - pos < 17) return jpeg_fail(d, "jpeg: truncated DHT");
    const u8 class_id = d->data[pos];
    if (class_id > 31 || (class_id & 15) > 3) return jpeg_fail(d, "jpeg: bad DHT table class/id");
    const u8* counts = d->data + pos + 1;
    u32 total = 0;
    for (u32 i = 0; i < 16; i++) total += counts[i];
    pos += 17;
    // 256 is the capacity of symbols, and also what huff_lengths can take with one entry left for
    // its terminator. The copy below and the builder both depend on this check.
    if (total > 256 || end - pos < total) return jpeg_fail(d, "jpeg: bad DHT counts");
    const b32 dc = (class_id >> 4) == 0;
    JpegHuffmanTable* t = dc ? &d->dc_tables[class_id & 15] : &d->ac_tables[class_id & 15];
    memcpy(t->symbols, d->data + pos, total);
    if (!jpeg_build_huffman(d, t, counts, dc)) return 0;
    pos += total;
  }
  d->position = end;
  return 1;
}

// Expects t->symbols to be filled already and counts to add up to at most 256. It assigns
// canonical codes by rising length, then fills the direct lookup tables.
b32 jpeg_build_huffman(JpegDecoder* d, JpegHuffmanTable* t, const u8* counts, b32 dc) {
  // Cleared first and set again only at the very end, so a table whose build fails is not left
  // marked as usable.
  t->defined = 0;
  u32 k = 0;
  for (u32 len = 1; len <= 16; len++)
    for (u32 i = 0; i < counts[len - 1]; i++) d->huff_lengths[k++] = (u8)len;
  d->huff_lengths[k] = 0;
  const u32 total = k;
  u32 code = 0;
  k = 0;
  for (u32 len = 1; len <= 16; len++) {
    // Added to a code of this length, the offset gives its symbol index. With counts 0, 1, 5, 1,
    // the one 2-bit code is 00 and the 3-bit codes are 2 to 6, with offset 1 - 2 = -1 and max_code
    // 6. The 4-bit code is then 14, and its offset 6 - 14 = -8 leads to index 6.
    t->value_offset[len] = (i32)k - (i32)code;
    if (counts[len - 1]) {
      for (u32 i = 0; i < counts[len - 1]; i++) d->huff_codes[k++] = (u16)code++;
      t->max_code[len] = (i32)code - 1;
    } else {
      t->max_code[len] = -1;
    }
    // After the loop code is one past the last code used, so this refuses both too many codes and
    // a code of all ones. At length 3, codes up to 6 leave 7 and pass; one more gives 8 and fails.
    if (code >= (1u << len)) return jpeg_fail(d, "jpeg: bogus huffman table");
    code <<= 1;
  }
  t->max_code[0] = -1;
  t->max_code[17] = 0x7FFFFFFF;
  if (dc)
    for (u32 i = 0; i < total; i++)
      if (t->symbols[i] > 15) return jpeg_fail(d, "jpeg: bad DC huffman symbol");
  memset(t->fast, 0, sizeof(t->fast));
  memset(t->fast_ac, 0, sizeof(t->fast_ac));
  for (u32 i = 0; i < total; i++) {
    const u32 len = d->huff_lengths[i];
    // Lengths only rise, so no later code fits either. Their slots in fast stay 0, which no real
    // entry can be because its length is at least 1.
    if (len > JPEG_FAST_BITS) break;
    // The code fills the top bits of the index and each combination of the remaining bits gets the
    // same entry. The 3-bit code 6 covers 6 << 8 = 1536 up to 1791.
    const u32 base = (u32)d->huff_codes[i] << (JPEG_FAST_BITS - len);
    const u32 span = 1u << (JPEG_FAST_BITS - len);
    const u8 symbol = t->symbols[i];
    for (u32 j = 0; j < span; j++) t->fast[base + j] = (u16)(len << 8 | symbol);
    if (dc) continue;
    const u32 run = symbol >> 4;
    const u32 s = symbol & 15;
    // Symbols without magnitude bits (end of block, zero runs) and those whose magnitude does not
    // fit in the 11 bits keep a 0 entry here and need the ordinary lookup.
    if (s == 0 || len + s > JPEG_FAST_BITS) continue;
    for (u32 j = 0; j < span; j++) {
      // Takes the s bits that follow the code within the index. For a 4-bit code with s = 2, j has
      // 7 bits and is shifted by 5: j = 32 gives bits = 1, so v = -2 and the entry's low part is 4
      // + 2 = 6.
      const u32 bits = (j >> (JPEG_FAST_BITS - len - s)) & ((1u << s) - 1);
      const i32 v = extend(bits, s);
      t->fast_ac[base + j] = (i32)((u32)v << 16 | run << 8 | (len + s));
    }
  }
  t->defined = 1;
  return 1;
}

// Tables the file has already defined are kept, and a second call does nothing because the builder
// sets defined. Ids 2 and 3 have no defaults. The symbols are copied first because the builder
// reads them from the table.
b32 jpeg_default_tables(JpegDecoder* d) {
  struct Default {
    JpegHuffmanTable* table;
    const u8* counts;
    const u8* symbols;
    u32 n;
    b32 dc;
  };
  const Default defaults[4] = {
      {&d->dc_tables[0], DEFAULT_DC_LUMA_COUNTS, DEFAULT_DC_SYMBOLS, 12, 1},
      {&d->dc_tables[1], DEFAULT_DC_CHROMA_COUNTS, DEFAULT_DC_SYMBOLS, 12, 1},
      {&d->ac_tables[0], DEFAULT_AC_LUMA_COUNTS, DEFAULT_AC_LUMA_SYMBOLS, 162, 0},
      {&d->ac_tables[1], DEFAULT_AC_CHROMA_COUNTS, DEFAULT_AC_CHROMA_SYMBOLS, 162, 0},
  };
  for (const Default& e : defaults) {
    if (e.table->defined) continue;
    memcpy(e.table->symbols, e.symbols, e.n);
    if (!jpeg_build_huffman(d, e.table, e.counts, e.dc)) return 0;
  }
  return 1;
}

// Moves from the cursor to the next marker, passing over leftover data, stuffed FF 00 pairs and FF
// fill bytes, and accepts only the restart marker whose turn it is. expected must be in 0..7.
b32 jpeg_read_restart(JpegDecoder* d, u32* expected) {
  JpegBitReader* br = &d->bits;
  const u8* p = br->cursor;
  while (p + 1 < br->end && !(p[0] == 0xFF && p[1] != 0x00 && p[1] != 0xFF)) p++;
  if (p + 1 >= br->end || p[1] != 0xD0 + *expected) return jpeg_fail(d, "jpeg: missing or wrong restart marker");
  br->cursor = p + 2;
  // Intervals are coded independently: leftover bits, the DC predictions of the scan's components
  // and a pending end-of-band run must not carry over into the next one.
  br->buffer = 0;
  br->count = 0;
  br->fill = 0;
  br->marker = 0;
  for (u32 i = 0; i < d->scan_components; i++) d->components[d->scan_index[i]].dc_pred = 0;
  d->eob_run = 0;
  *expected = (*expected + 1) & 7;
  return 1;
}

// A JFIF segment outranks an Adobe one for three components, and the component ids are consulted
// only when both are absent. With four components only a nonzero Adobe transform selects YCCK.
// Depends on the application segments read so far.
JpegColorKind jpeg_color_kind(const JpegDecoder* d) {
  if (d->component_count == 1) return JPEG_COLOR_GRAY;
  if (d->component_count == 3) {
    if (d->jfif) return JPEG_COLOR_YCBCR;
    if (d->adobe) return d->adobe_transform == 0 ? JPEG_COLOR_RGB : JPEG_COLOR_YCBCR;
    const JpegComponent* c = d->components;
    return c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B' ? JPEG_COLOR_RGB : JPEG_COLOR_YCBCR;
  }
  return d->adobe && d->adobe_transform != 0 ? JPEG_COLOR_YCCK : JPEG_COLOR_CMYK;
}

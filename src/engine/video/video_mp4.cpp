// Fragmented MP4 boxes and whole-fragment file writes.
#include "engine/video/video_mp4.h"

#include <string.h>

#include "os/os.h"

// ---- buffer -----------------------------------------------------------------------------------

void mp4_buffer_init(Mp4Buffer* buffer, Allocator* allocator, u32 maximum) {
  memset(buffer, 0, sizeof *buffer);
  buffer->allocator = allocator;
  buffer->maximum = maximum;
}

// Keeps the allocator, the maximum and the failed flag: a buffer that did not fail can be filled
// again, a failed one needs mp4_buffer_init first.
void mp4_buffer_free(Mp4Buffer* buffer) {
  if (buffer->bytes) buffer->allocator->free(buffer->allocator->context, buffer->bytes);
  buffer->bytes = nullptr;
  buffer->length = buffer->capacity = 0;
}

// Makes room for n more bytes. A failure is sticky, so the writers below can put a whole tree of
// boxes unchecked and the flag is tested once at the end.
b32 mp4_buffer_reserve(Mp4Buffer* buffer, u32 n) {
  if (buffer->failed) return 0;
  u64 need = (u64)buffer->length + n;
  if (need <= buffer->capacity) return 1;
  // Growth is by doubling: with capacity 8, length 6 and n 20, need is 26 and the capacity becomes
  // 32. A maximum of 30 would cut that to 30, which still fits.
  u64 cap = buffer->capacity ? buffer->capacity : 8;
  while (cap < need) cap *= 2;
  if (buffer->maximum && cap > buffer->maximum) cap = buffer->maximum;
  if (cap < need || cap > 0xFFFFFFFFull) {
    buffer->failed = 1;
    return 0;
  }
  Allocator* a = buffer->allocator;
  u8* bytes = buffer->bytes ? (u8*)a->realloc(a->context, buffer->bytes, cap, 0) : (u8*)a->alloc(a->context, cap, 16, 0);
  if (!bytes) {
    buffer->failed = 1;
    return 0;
  }
  buffer->bytes = bytes;
  buffer->capacity = (u32)cap;
  return 1;
}

static void put(Mp4Buffer* b, const void* data, u32 n) {
  if (!mp4_buffer_reserve(b, n)) return;
  memcpy(b->bytes + b->length, data, n);
  b->length += n;
}
static void put_u8(Mp4Buffer* b, u32 v) {
  u8 x = (u8)v;
  put(b, &x, 1);
}
// MP4 stores integers with the most significant byte first; shifting the bytes out makes the
// result independent of the host's byte order.
static void put_u16(Mp4Buffer* b, u32 v) {
  u8 x[2] = {(u8)(v >> 8), (u8)v};
  put(b, x, 2);
}
static void put_u24(Mp4Buffer* b, u32 v) {
  u8 x[3] = {(u8)(v >> 16), (u8)(v >> 8), (u8)v};
  put(b, x, 3);
}
static void put_u32(Mp4Buffer* b, u32 v) {
  u8 x[4] = {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
  put(b, x, 4);
}
static void put_u64(Mp4Buffer* b, u64 v) {
  put_u32(b, (u32)(v >> 32));
  put_u32(b, (u32)v);
}
static void put_zeros(Mp4Buffer* b, u32 n) {
  if (!mp4_buffer_reserve(b, n)) return;
  memset(b->bytes + b->length, 0, n);
  b->length += n;
}
static void put_type(Mp4Buffer* b, const char* fourcc) { put(b, fourcc, 4); }

static void patch_u32(Mp4Buffer* b, u32 at, u32 v) {
  // After a failed put, at may lie beyond the written bytes, or there may be no memory at all.
  if (b->failed) return;
  b->bytes[at] = (u8)(v >> 24);
  b->bytes[at + 1] = (u8)(v >> 16);
  b->bytes[at + 2] = (u8)(v >> 8);
  b->bytes[at + 3] = (u8)v;
}

// A box whose size is patched when it ends.
static u32 box_begin(Mp4Buffer* b, const char* type) {
  u32 at = b->length;
  put_u32(b, 0);
  put_type(b, type);
  return at;
}
static u32 full_box_begin(Mp4Buffer* b, const char* type, u32 version, u32 flags) {
  u32 at = box_begin(b, type);
  put_u8(b, version);
  put_u24(b, flags);
  return at;
}
// The size counts from the size field itself, so it includes the box header. Inner boxes must end
// before outer ones, and a parent must end only after its last child, because the size comes from
// the length at this moment.
static void box_end(Mp4Buffer* b, u32 at) { patch_u32(b, at, b->length - at); }

static void put_matrix(Mp4Buffer* b) {
  static const u32 unity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (u32 v : unity) put_u32(b, v);
}

// ---- init segment -----------------------------------------------------------------------------

static void put_tkhd(Mp4Buffer* b, u32 track_id, u32 volume, u32 width, u32 height) {
  u32 box = full_box_begin(b, "tkhd", 0, 0x000003);
  put_u32(b, 0);  // creation time
  put_u32(b, 0);  // modification time
  put_u32(b, track_id);
  put_u32(b, 0);  // reserved
  put_u32(b, 0);  // duration
  put_zeros(b, 8);
  put_u16(b, 0);  // layer
  put_u16(b, 0);  // alternate group
  put_u16(b, volume);
  put_u16(b, 0);
  put_matrix(b);
  put_u32(b, width << 16);
  put_u32(b, height << 16);
  box_end(b, box);
}

static void put_mdhd_hdlr(Mp4Buffer* b, u32 timescale, const char* handler, const char* name) {
  u32 box = full_box_begin(b, "mdhd", 0, 0);
  put_u32(b, 0);
  put_u32(b, 0);
  put_u32(b, timescale);
  put_u32(b, 0);
  // Three letters of five bits each, counted from 0x60: u, n and d are 21, 14 and 4, which pack to
  // 0x55C4.
  put_u8(b, 0x55);  // "und"
  put_u8(b, 0xC4);
  put_u16(b, 0);
  box_end(b, box);
  box = full_box_begin(b, "hdlr", 0, 0);
  put_u32(b, 0);
  put_type(b, handler);
  put_zeros(b, 12);
  put(b, name, (u32)strlen(name) + 1);
  box_end(b, box);
}

static void put_dinf(Mp4Buffer* b) {
  u32 dinf = box_begin(b, "dinf");
  u32 dref = full_box_begin(b, "dref", 0, 0);
  put_u32(b, 1);
  u32 url = full_box_begin(b, "url ", 0, 1);
  box_end(b, url);
  box_end(b, dref);
  box_end(b, dinf);
}

// The empty stts, stsc, stco and stsz of a fragmented file.
static void put_empty_tables(Mp4Buffer* b) {
  // The counts stay zero because each fragment's trun describes the samples, yet the boxes
  // themselves are mandatory in a sample table.
  static const char* const counted[3] = {"stts", "stsc", "stco"};
  for (const char* type : counted) {
    u32 box = full_box_begin(b, type, 0, 0);
    put_u32(b, 0);
    box_end(b, box);
  }
  u32 box = full_box_begin(b, "stsz", 0, 0);
  put_u32(b, 0);
  put_u32(b, 0);
  box_end(b, box);
}

static void put_avcc(Mp4Buffer* b, const Mp4TrackParams* p) {
  u32 box = box_begin(b, "avcC");
  // The SPS is expected to begin at its NAL header byte, without a start code, so bytes 1 to 3 are
  // profile, constraint flags and level.
  u32 profile = p->sps_size > 1 ? p->sps[1] : 0;
  put_u8(b, 1);
  put_u8(b, profile);
  put_u8(b, p->sps_size > 2 ? p->sps[2] : 0);
  put_u8(b, p->sps_size > 3 ? p->sps[3] : 0);
  put_u8(b, 0xFF);  // 4-byte NAL lengths
  put_u8(b, 0xE1);  // one SPS
  put_u16(b, p->sps_size);
  put(b, p->sps, p->sps_size);
  put_u8(b, 1);
  put_u16(b, p->pps_size);
  put(b, p->pps, p->pps_size);
  // These profiles add four bytes to the record. The software encoder asks for High, which is 100,
  // so its streams take this branch.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
    // 4:2:0, 8-bit luma and chroma, no SPS extensions.
    static const u8 ext[4] = {0xFD, 0xF8, 0xF8, 0x00};
    put(b, ext, 4);
  }
  box_end(b, box);
}

static void put_video_trak(Mp4Buffer* b, const Mp4TrackParams* p) {
  u32 trak = box_begin(b, "trak");
  // Video is track 1 and audio is track 2 here, in trex and in the fragments' tfhd; the numbers
  // must agree in all three.
  put_tkhd(b, 1, 0, p->width, p->height);
  u32 mdia = box_begin(b, "mdia");
  put_mdhd_hdlr(b, p->video_timescale, "vide", "VideoHandler");
  u32 minf = box_begin(b, "minf");
  u32 vmhd = full_box_begin(b, "vmhd", 0, 1);
  put_zeros(b, 8);
  box_end(b, vmhd);
  put_dinf(b);
  u32 stbl = box_begin(b, "stbl");
  u32 stsd = full_box_begin(b, "stsd", 0, 0);
  put_u32(b, 1);
  u32 avc1 = box_begin(b, "avc1");
  put_zeros(b, 6);
  put_u16(b, 1);  // data reference index
  put_zeros(b, 16);
  put_u16(b, p->width);
  put_u16(b, p->height);
  put_u32(b, 0x00480000);
  put_u32(b, 0x00480000);
  put_u32(b, 0);
  put_u16(b, 1);  // frame count
  put_zeros(b, 32);
  put_u16(b, 0x0018);
  put_u16(b, 0xFFFF);
  put_avcc(b, p);
  u32 colr = box_begin(b, "colr");
  put_type(b, "nclx");
  put_u16(b, 1);  // BT.709 primaries
  put_u16(b, 1);  // transfer
  put_u16(b, 1);  // matrix
  put_u8(b, 0);   // limited range
  box_end(b, colr);
  box_end(b, avc1);
  box_end(b, stsd);
  put_empty_tables(b);
  box_end(b, stbl);
  box_end(b, minf);
  box_end(b, mdia);
  box_end(b, trak);
}

// An MPEG-4 descriptor length: four bytes of 7-bit groups, the continuation bit in the first three.
static void put_descriptor(Mp4Buffer* b, u32 tag, u32 length) {
  // The length takes four bytes even when one would do, so a descriptor header is 5 bytes for
  // every length, which put_esds counts on. A length of 200 is written as 80 80 81 48.
  put_u8(b, tag);
  put_u8(b, 0x80 | ((length >> 21) & 0x7F));
  put_u8(b, 0x80 | ((length >> 14) & 0x7F));
  put_u8(b, 0x80 | ((length >> 7) & 0x7F));
  put_u8(b, length & 0x7F);
}

static void put_esds(Mp4Buffer* b, const Mp4TrackParams* p) {
  u32 box = full_box_begin(b, "esds", 0, 0);
  // Sizes are worked out from the inside because each length precedes its content. For a 2-byte
  // asc, dsi is 7, dcd is 25 and sl is 6, so the outer length is 3 + 25 + 6 = 34.
  const u32 dsi = 5 + p->asc_length;
  const u32 dcd = 5 + 13 + dsi;
  const u32 sl = 5 + 1;
  put_descriptor(b, 3, 3 + dcd + sl);
  put_u16(b, 2);  // ES id
  put_u8(b, 0);
  put_descriptor(b, 4, 13 + dsi);
  put_u8(b, 0x40);
  put_u8(b, 0x15);
  put_u24(b, 0);
  put_u32(b, p->bitrate);
  put_u32(b, p->bitrate);
  put_descriptor(b, 5, p->asc_length);
  put(b, p->asc, p->asc_length);
  put_descriptor(b, 6, 1);
  put_u8(b, 2);
  box_end(b, box);
}

static void put_audio_trak(Mp4Buffer* b, const Mp4TrackParams* p) {
  u32 trak = box_begin(b, "trak");
  put_tkhd(b, 2, 0x0100, 0, 0);
  u32 edts = box_begin(b, "edts");
  u32 elst = full_box_begin(b, "elst", 0, 0);
  put_u32(b, 1);
  put_u32(b, 0);  // segment duration: the whole track
  // Playback starts after the encoder's delay samples. The unit is the media timescale, which is
  // the sample rate for this track, so the sample count needs no conversion.
  put_u32(b, p->encoder_delay);
  put_u16(b, 1);
  put_u16(b, 0);
  box_end(b, elst);
  box_end(b, edts);
  u32 mdia = box_begin(b, "mdia");
  put_mdhd_hdlr(b, p->sample_rate, "soun", "SoundHandler");
  u32 minf = box_begin(b, "minf");
  u32 smhd = full_box_begin(b, "smhd", 0, 0);
  put_u16(b, 0);
  put_u16(b, 0);
  box_end(b, smhd);
  put_dinf(b);
  u32 stbl = box_begin(b, "stbl");
  u32 stsd = full_box_begin(b, "stsd", 0, 0);
  put_u32(b, 1);
  const b32 opus = p->audio_codec == MP4_AUDIO_OPUS;
  u32 entry = box_begin(b, opus ? "Opus" : "mp4a");
  put_zeros(b, 6);
  put_u16(b, 1);
  put_zeros(b, 8);
  put_u16(b, p->channels);
  put_u16(b, 16);
  put_u16(b, 0);
  put_u16(b, 0);
  // 16.16 fixed point with room for 16 bits of rate: 48000 becomes 0xBB800000. The mdhd timescale
  // carries the full value.
  put_u32(b, (p->sample_rate & 0xFFFF) << 16);
  if (opus) {
    u32 dops = box_begin(b, "dOps");
    put_u8(b, 0);
    put_u8(b, p->channels);
    put_u16(b, p->encoder_delay);
    put_u32(b, p->sample_rate);
    put_u16(b, 0);
    put_u8(b, 0);
    box_end(b, dops);
  } else {
    put_esds(b, p);
  }
  box_end(b, entry);
  box_end(b, stsd);
  put_empty_tables(b);
  box_end(b, stbl);
  box_end(b, minf);
  box_end(b, mdia);
  box_end(b, trak);
}

void mp4_write_init(Mp4Buffer* b, const Mp4TrackParams* p) {
  const b32 opus = p->has_audio && p->audio_codec == MP4_AUDIO_OPUS;
  u32 ftyp = box_begin(b, "ftyp");
  put_type(b, "isom");
  put_u32(b, 0x00000200);
  put_type(b, "isom");
  put_type(b, "iso6");
  if (opus) put_type(b, "iso2");
  put_type(b, "avc1");
  put_type(b, "mp41");
  box_end(b, ftyp);

  u32 moov = box_begin(b, "moov");
  u32 mvhd = full_box_begin(b, "mvhd", 0, 0);
  put_u32(b, 0);
  put_u32(b, 0);
  put_u32(b, 1000);
  put_u32(b, 0);
  put_u32(b, 0x00010000);
  put_u16(b, 0x0100);
  put_zeros(b, 10);
  put_matrix(b);
  put_zeros(b, 24);
  put_u32(b, p->has_audio ? 3 : 2);
  box_end(b, mvhd);
  put_video_trak(b, p);
  if (p->has_audio) put_audio_trak(b, p);
  // This box marks the file as fragmented. The trex defaults for duration, size and flags stay
  // zero because each trun gives them for every sample.
  u32 mvex = box_begin(b, "mvex");
  for (u32 track = 1; track <= (p->has_audio ? 2u : 1u); track++) {
    u32 trex = full_box_begin(b, "trex", 0, 0);
    put_u32(b, track);
    put_u32(b, 1);
    put_u32(b, 0);
    put_u32(b, 0);
    put_u32(b, 0);
    box_end(b, trex);
  }
  box_end(b, mvex);
  box_end(b, moov);
}

// ---- fragments --------------------------------------------------------------------------------

static u64 run_payload(const Mp4Run* run) {
  return run ? run->part_sizes[0] + run->part_sizes[1] + run->part_sizes[2] : 0;
}

// A traf; returns where its trun's data offset goes.
static u32 put_traf(Mp4Buffer* b, u32 track_id, const Mp4Run* run, b32 audio) {
  u32 traf = box_begin(b, "traf");
  // Flag 0x020000 makes data offsets count from the start of the moof, which is how
  // mp4_write_fragment_header computes them.
  u32 tfhd = full_box_begin(b, "tfhd", 0, 0x020000);
  put_u32(b, track_id);
  box_end(b, tfhd);
  u32 tfdt = full_box_begin(b, "tfdt", 1, 0);
  put_u64(b, run->base_decode_time);
  box_end(b, tfdt);
  // The flags announce a data offset (0x1) and, for each sample, duration (0x100), size (0x200)
  // and flags (0x400); the loop has to write them in that order.
  u32 trun = full_box_begin(b, "trun", 0, 0x000701);
  put_u32(b, run->count);
  u32 offset_at = b->length;
  put_u32(b, 0);
  for (u32 i = 0; i < run->count; i++) {
    put_u32(b, run->samples[i].duration);
    put_u32(b, run->samples[i].size);
    // The || binds before the ?:, so every audio sample is marked as a sync sample, and a video
    // sample only when it is a keyframe.
    put_u32(b, audio || run->samples[i].keyframe ? 0x02000000u : 0x01010000u);
  }
  box_end(b, trun);
  // A negative distance says how many earlier packets to decode before the output is right after a
  // seek; -4 is stored as 0xFFFC.
  if (audio && run->roll_distance < 0) {
    u32 sgpd = full_box_begin(b, "sgpd", 1, 0);
    put_type(b, "roll");
    put_u32(b, 2);
    put_u32(b, 1);
    put_u16(b, (u16)run->roll_distance);
    box_end(b, sgpd);
    u32 sbgp = full_box_begin(b, "sbgp", 0, 0);
    put_type(b, "roll");
    put_u32(b, 1);
    put_u32(b, run->count);
    // The 0x10000 part selects a description from this fragment's own sgpd instead of one in the
    // moov; the 1 is its first entry.
    put_u32(b, 0x00010001);
    box_end(b, sbgp);
  }
  box_end(b, traf);
  return offset_at;
}

// Writes the moof and only the header of the mdat. The payload must follow directly in the file,
// video first and then audio; the return value is its size without the header.
u64 mp4_write_fragment_header(Mp4Buffer* b, u32 sequence, const Mp4Run* video, const Mp4Run* audio) {
  if (audio && !audio->count) audio = nullptr;
  const u32 start = b->length;
  u32 moof = box_begin(b, "moof");
  u32 mfhd = full_box_begin(b, "mfhd", 0, 0);
  put_u32(b, sequence);
  box_end(b, mfhd);
  u32 video_offset_at = put_traf(b, 1, video, 0);
  u32 audio_offset_at = audio ? put_traf(b, 2, audio, 1) : 0;
  box_end(b, moof);
  const u32 moof_size = b->length - start;
  const u64 video_payload = run_payload(video);
  const u64 payload = video_payload + run_payload(audio);
  u32 header = 8;
  // A 32-bit size cannot hold this box, so size 1 announces a 64-bit one after the type, and the
  // header grows from 8 to 16 bytes.
  if (payload + 8 > 0xFFFFFFFFull) {
    put_u32(b, 1);
    put_type(b, "mdat");
    put_u64(b, payload + 16);
    header = 16;
  } else {
    put_u32(b, (u32)(payload + 8));
    put_type(b, "mdat");
  }
  // The offsets depend on the finished moof's size, so they are patched last. With a 200-byte
  // moof, an 8-byte header and 1000 bytes of video, video starts at 208 and audio at 1208.
  patch_u32(b, video_offset_at, moof_size + header);
  if (audio) patch_u32(b, audio_offset_at, (u32)(moof_size + header + video_payload));
  return payload;
}

// ---- whole-piece file writes ------------------------------------------------------------------

b32 mp4_file_write(Mp4File* file, const u8* const* parts, const u64* sizes, u32 count) {
  // The parts count as one piece: whole_end moves only after the last of them, and on a failure
  // the file is cut back to it. After one failure every later write is refused here.
  if (file->failed) return 0;
  u64 written = 0;
  b32 ok = 1;
  for (u32 i = 0; i < count && ok; i++) {
    const u8* p = parts[i];
    u64 left = sizes[i];
    while (left && ok) {
      // Pieces of at most 64 MB keep n within 32 bits: 150 MB goes out as 64, 64 and 22.
      u32 n = left > QN_MB(64) ? (u32)QN_MB(64) : (u32)left;
      ok = os_append_write(file->file, p, n);
      p += n;
      left -= n;
      written += n;
    }
  }
  if (!ok) {
    file->failed = 1;
    os_append_truncate(file->file, file->whole_end);
    return 0;
  }
  file->whole_end += written;
  return 1;
}

b32 mp4_file_write_fragment(Mp4File* file, Mp4Buffer* scratch, u32 sequence, const Mp4Run* video,
                            const Mp4Run* audio) {
  scratch->length = 0;
  mp4_write_fragment_header(scratch, sequence, video, audio);
  if (scratch->failed) {
    file->failed = 1;
    return 0;
  }
  // Seven entries are the header plus three parts for each of the two runs.
  const u8* parts[7] = {scratch->bytes};
  u64 sizes[7] = {scratch->length};
  u32 count = 1;
  // An empty audio run is dropped by the same test as in mp4_write_fragment_header, and video
  // comes before audio; the data offsets written there depend on both.
  const Mp4Run* runs[2] = {video, audio && audio->count ? audio : nullptr};
  for (const Mp4Run* run : runs) {
    if (!run) continue;
    for (u32 i = 0; i < 3; i++) {
      if (!run->part_sizes[i]) continue;
      parts[count] = run->parts[i];
      sizes[count++] = run->part_sizes[i];
    }
  }
  return mp4_file_write(file, parts, sizes, count);
}

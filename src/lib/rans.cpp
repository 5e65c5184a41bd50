// Byte-wise rANS decoding of zigzag-coded 16-bit values with a static frequency table.
//
// Stream: precision byte P (12..20), varint symbol count N, N frequency-table steps summing to
// M = 2^P, varint payload length, payload. The payload is read backwards from its end, where the
// final encoder state sits; the state lives in [4M, 1024M) and is renormalised a byte at a time.
#include "lib/rans.h"

#include <string.h>

#include "lib/thread_context.h"

#define RANS_INDEX_BITS 12u
#define RANS_INDEX_SIZE (1u << RANS_INDEX_BITS)  // entries 0..4,095 plus one closing entry

struct RansSymbol {  // precisions up to 13: one per symbol
  u32 freq;
  u32 start;
};

struct RansEntry {  // precisions from 14: non-zero symbols only, in start order
  u32 start;
  u32 freq;
  u32 symbol;
};

// 7 bits per byte, least significant group first, at most 5 bytes.
static bool rans_read_varint(const u8* data, u32 len, u32* pos, u64* out) {
  u64 v = 0;
  for (u32 i = 0; i < 5; ++i) {
    if (*pos >= len) return false;
    u8 b = data[(*pos)++];
    v |= (u64)(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

static inline i16 rans_zigzag(u32 s) { return (i16)(u16)((s >> 1) ^ (0u - (s & 1))); }

static void* rans_alloc(const Allocator* a, u64 size, u64 alignment) {
  return a->alloc(a->context, size, alignment, 0);
}

// Kept whole: the decoder's hot loop, its states and tables in locals.
bool rans_decode_i16_core(const u8* data, u32 len, i16* out, u32 count, const Allocator* tables) {
  if (count == 0) return true;
  if (len < 1) return false;
  u32 precision = data[0];
  if (precision < 12 || precision > 20) return false;
  u32 pos = 1;
  u64 n64 = 0;
  if (!rans_read_varint(data, len, &pos, &n64) || n64 < 1 || n64 > 65536) return false;
  const u32 n = (u32)n64;
  const u32 m = 1u << precision;
  const bool direct = precision <= 13;

  RansSymbol* syms = nullptr;
  u16* slots = nullptr;
  RansEntry* entries = nullptr;
  u32 entry_count = 0;
  if (direct) {
    syms = (RansSymbol*)rans_alloc(tables, (u64)n * sizeof(RansSymbol), 8);
    slots = (u16*)rans_alloc(tables, (u64)m * sizeof(u16), 8);
    if (!syms || !slots) return false;
  } else {
    // Every kept entry has a frequency of at least 1, so there are at most M of them.
    entries = (RansEntry*)rans_alloc(tables, (u64)(n < m ? n : m) * sizeof(RansEntry), 8);
    if (!entries) return false;
  }

  u32 cum = 0;
  u32 sym = 0;
  while (sym < n) {
    if (pos >= len) return false;
    u8 e = data[pos++];
    if ((e & 3) == 3) {
      u32 run = (e >> 2) + 1;
      if (run > n - sym) return false;
      if (direct)
        for (u32 r = 0; r < run; ++r) syms[sym + r] = RansSymbol{0, cum};
      sym += run;
      continue;
    }
    u32 extra = e & 3;
    if (extra > len - pos) return false;
    u32 freq = e >> 2;
    if (extra >= 1) freq |= (u32)data[pos] << 6;
    if (extra >= 2) freq |= (u32)data[pos + 1] << 14;
    pos += extra;
    if (freq > m - cum) return false;
    if (direct) {
      syms[sym] = RansSymbol{freq, cum};
      for (u32 s = cum; s < cum + freq; ++s) slots[s] = (u16)sym;
    } else if (freq) {
      entries[entry_count++] = RansEntry{cum, freq, sym};
    }
    cum += freq;
    ++sym;
  }
  if (cum != m) return false;

  u64 payload_len = 0;
  if (!rans_read_varint(data, len, &pos, &payload_len) || payload_len == 0 || payload_len > len - pos) return false;
  const u8* payload = data + pos;
  const u32 plen = (u32)payload_len;
  u8 last = payload[plen - 1];
  u32 state_bytes = (u32)(last >> 6) + 1;
  if (state_bytes > plen) return false;
  u32 raw = last & 63u;
  for (u32 i = 1; i < state_bytes; ++i) raw = raw << 8 | payload[plen - 1 - i];
  const u32 low = 4u * m;
  u32 state = raw + low;  // below 2^30 + 2^22: no overflow
  if (state >= 1024u * m) return false;
  u32 rp = plen - state_bytes;  // payload[rp - 1] is the next byte to read
  const u32 slot_mask = m - 1;

  if (direct) {
    for (u32 i = 0; i < count; ++i) {
      while (state < low && rp > 0) state = state << 8 | payload[--rp];
      u32 slot = state & slot_mask;
      u32 s = slots[slot];
      out[i] = rans_zigzag(s);
      state = (state >> precision) * syms[s].freq + slot - syms[s].start;
    }
    return true;
  }

  u16* index = (u16*)rans_alloc(tables, (RANS_INDEX_SIZE + 1) * sizeof(u16), 8);
  if (!index) return false;
  const u32 shift = precision - RANS_INDEX_BITS;
  u32 j = 0;
  for (u32 l = 0; l < RANS_INDEX_SIZE; ++l) {
    // The last entry ends at M, above every bucket start, so j stays in range.
    while (entries[j].start + entries[j].freq <= (l << shift)) ++j;
    index[l] = (u16)j;
  }
  index[RANS_INDEX_SIZE] = (u16)(entry_count - 1);

  for (u32 i = 0; i < count; ++i) {
    while (state < low && rp > 0) state = state << 8 | payload[--rp];
    u32 slot = state & slot_mask;
    u32 l = slot >> shift;
    u32 a = index[l];
    u32 b = index[l + 1];
    while (a < b) {
      u32 mid = (a + b) >> 1;
      if (slot < entries[mid].start + entries[mid].freq)
        b = mid;
      else
        a = mid + 1;
    }
    const RansEntry& en = entries[a];
    out[i] = rans_zigzag(en.symbol);
    state = (state >> precision) * en.freq + slot - en.start;
  }
  return true;
}

// Upper bound of the table memory the core takes for this stream (0 when the header is bad:
// the core then fails before it allocates).
static u64 rans_table_bytes(const u8* data, u32 len) {
  if (len < 1 || data[0] < 12 || data[0] > 20) return 0;
  u32 pos = 1;
  u64 n = 0;
  if (!rans_read_varint(data, len, &pos, &n) || n < 1 || n > 65536) return 0;
  u64 m = 1ull << data[0];
  u64 slack = 64;  // alignment of the separate tables
  if (data[0] <= 13) return n * sizeof(RansSymbol) + m * sizeof(u16) + slack;
  return (n < m ? n : m) * sizeof(RansEntry) + (RANS_INDEX_SIZE + 1) * sizeof(u16) + slack;
}

bool rans_decode_i16(const u8* data, u32 len, i16* out, u32 count, const Allocator* caller) {
  if (count == 0) return true;
  // A thread without a lane has only the 8 KiB fallback arena, too small for these tables;
  // such a call takes a short-lived arena of its own rather than run it dry.
  const u64 need = rans_table_bytes(data, len);
  ScratchScope scratch;
  scratch_begin(&scratch, caller, need, need);
  Allocator tables;
  arena_allocator(&tables, scratch.arena);
  bool ok = rans_decode_i16_core(data, len, out, count, &tables);
  scratch_end(&scratch);
  if (!ok) memset(out, 0, (size_t)count * sizeof(i16));
  return ok;
}

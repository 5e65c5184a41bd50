// Hand-laid CFF and CFF2 tables for the charstring and open tests.
#pragma once

#include <array>
#include <cmath>

#include "font_test_util.h"

using ByteList = std::vector<u8>;

// An INDEX with 4-byte offsets (CFF: u16 count; CFF2: u32 count).
inline ByteList cff_index(const std::vector<ByteList>& items, bool cff2 = false) {
  Bytes b;
  if (cff2)
    b.w32((u32)items.size());
  else
    b.w16((u32)items.size());
  if (items.empty()) return b.b;
  b.w8(4);
  u32 off = 1;
  b.w32(off);
  for (auto& it : items) b.w32(off += (u32)it.size());
  for (auto& it : items) b.raw(it);
  return b.b;
}

// DICT pieces: every integer takes five bytes, so offsets can be patched in without moving.
inline ByteList dint(i32 v) {
  Bytes b;
  b.w8(29).w32((u32)v);
  return b.b;
}
inline ByteList dop(u32 op) { return op >= 1200 ? ByteList{12, (u8)(op - 1200)} : ByteList{(u8)op}; }
inline ByteList cat(std::initializer_list<ByteList> parts) {
  ByteList out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Charstring operands.
inline ByteList cs_num(i32 v) {
  if (v >= -107 && v <= 107) return {(u8)(v + 139)};
  Bytes b;
  b.w8(28).w16((u32)(u16)(i16)v);
  return b.b;
}
inline ByteList cs_fixed(f64 v) {
  Bytes b;
  b.w8(255).w32((u32)(i32)std::lround(v * 65536));
  return b.b;
}
enum : u32 {
  CS_HSTEM = 1, CS_VSTEM = 3, CS_VMOVETO = 4, CS_RLINETO = 5, CS_HLINETO = 6, CS_VLINETO = 7, CS_RRCURVETO = 8,
  CS_CALLSUBR = 10, CS_RETURN = 11, CS_ENDCHAR = 14, CS_VSINDEX = 15, CS_BLEND = 16, CS_HSTEMHM = 18,
  CS_HINTMASK = 19, CS_RMOVETO = 21, CS_HMOVETO = 22, CS_CALLGSUBR = 29, CS_HVCURVETO = 31,
};

// A charstring built from numbers, operators and raw bytes.
struct Cs {
  ByteList b;
  Cs& n(i32 v) {
    ByteList x = cs_num(v);
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  Cs& ns(std::initializer_list<i32> vs) {
    for (i32 v : vs) n(v);
    return *this;
  }
  Cs& op(u32 o) {
    b.push_back((u8)o);
    return *this;
  }
  Cs& raw(u32 byte) {
    b.push_back((u8)byte);
    return *this;
  }
  operator ByteList() const { return b; }
};

// A name-keyed (or CID-keyed) CFF table.
struct CffFixtureFont {
  u32 major = 1;
  ByteList top_extra;                   // more Top DICT entries
  bool charstrings_two_operands = false;
  std::vector<ByteList> charstrings;
  std::vector<ByteList> global_subrs;
  bool has_private = true;
  bool private_subrs = true;
  std::vector<ByteList> local_subrs;
  i32 charset = -1;                     // predefined charset offset 0..2, or -1 for none
  // CID-keyed: FDArray of Font DICTs, each with its own Private and Subrs, and an FDSelect.
  bool cid = false;
  std::vector<std::vector<ByteList>> fd_subrs;
  ByteList fd_select;                   // format byte and data
};

inline ByteList cff_table(const CffFixtureFont& s) {
  auto build = [&](const std::vector<i32>& at) {
    // at: charstrings, private, private size, subrs (relative), fdarray, fdselect, charset
    ByteList top = s.top_extra;
    if (s.cid) top = cat({top, dint(0), dint(0), dint(0), dop(1230)});
    if (s.charset >= 0 && !s.cid) top = cat({top, dint(s.charset), dop(15)});
    if (s.cid)
      top = cat({top, dint(s.charset >= 0 ? s.charset : at[6]), dop(15), dint(at[4]), dop(1236), dint(at[5]), dop(1237)});
    if (s.charstrings_two_operands)
      top = cat({top, dint(at[0]), dint(at[0]), dop(17)});
    else
      top = cat({top, dint(at[0]), dop(17)});
    if (s.has_private && !s.cid) top = cat({top, dint(at[2]), dint(at[1]), dop(18)});
    Bytes b;
    b.w8(s.major).w8(0).w8(4).w8(4);
    b.raw(cff_index({ByteList{'F'}}));
    b.raw(cff_index({top}));
    b.raw(cff_index({}));
    b.raw(cff_index(s.global_subrs));
    std::vector<i32> pos(7, 0);
    pos[0] = (i32)b.size();
    b.raw(cff_index(s.charstrings));
    if (!s.cid) {
      ByteList priv = s.private_subrs ? cat({dint(0), dop(19)}) : cat({dint(0), dop(20)});
      pos[1] = (i32)b.size();
      pos[2] = (i32)priv.size();
      if (s.private_subrs) priv = cat({dint((i32)priv.size()), dop(19)});
      b.raw(priv);
      b.raw(cff_index(s.local_subrs));
    } else {
      // Privates and their Subrs first, then the FDArray pointing at them.
      std::vector<std::pair<i32, i32>> privs;
      for (auto& subrs : s.fd_subrs) {
        ByteList priv = cat({dint(6), dop(19)});
        i32 p = (i32)b.size();
        b.raw(priv);
        b.raw(cff_index(subrs));
        privs.push_back({p, (i32)priv.size()});
      }
      std::vector<ByteList> fds;
      for (auto& p : privs) fds.push_back(cat({dint(p.second), dint(p.first), dop(18)}));
      pos[4] = (i32)b.size();
      b.raw(cff_index(fds));
      pos[5] = (i32)b.size();
      b.raw(s.fd_select);
      pos[6] = (i32)b.size();
      b.w8(0);
      for (size_t i = 1; i < s.charstrings.size(); ++i) b.w16((u32)i);
    }
    return std::make_pair(b.b, pos);
  };
  auto first = build(std::vector<i32>(7, 0));
  return build(first.second).first;
}

// A single-face font with the given outline table.
inline ByteList postscript_font(const char* tag, const ByteList& table, u32 upem = 1000, u32 glyphs = 0,
                                const ByteList& fvar = {}) {
  std::vector<std::pair<std::string, std::vector<u8>>> tables = {
      {tag, table},
      {"cmap", cmap_table({{3, 1, 0}}, {cmap_format4({{0x41, 0x44, -0x40}})})},
      {"head", head_table(upem, 0)},
      {"hhea", hhea_table(1)},
      {"hmtx", hmtx_table({500})},
      {"maxp", maxp_table(glyphs ? glyphs : 5)},
  };
  if (!fvar.empty()) tables.push_back({"fvar", fvar});
  return sfnt(tables, 0x4F54544F);
}

// A CFF2 table: Top DICT, global subrs, charstrings, Font DICTs whose Privates may carry Subrs,
// and an optional variation store.
struct Cff2Spec {
  std::vector<ByteList> charstrings;
  std::vector<ByteList> global_subrs;
  std::vector<bool> fd_has_subrs;  // one Font DICT each
  std::vector<ByteList> local_subrs;
  // Regions as (start, peak, end) in F2Dot14 for axis 0, and item-data sets of region indexes.
  std::vector<std::array<i32, 3>> regions;
  std::vector<std::vector<u32>> item_data;
};

inline ByteList cff2_table(const Cff2Spec& s) {
  auto build = [&](const std::vector<i32>& at) {
    ByteList top = cat({dint(at[0]), dop(17)});
    if (!s.fd_has_subrs.empty()) top = cat({top, dint(at[1]), dop(1236)});
    if (!s.regions.empty()) top = cat({top, dint(at[2]), dop(24)});
    Bytes b;
    b.w8(2).w8(0).w8(5).w16((u32)top.size());
    b.raw(top);
    b.raw(cff_index(s.global_subrs, true));
    std::vector<i32> pos(3, 0);
    pos[0] = (i32)b.size();
    b.raw(cff_index(s.charstrings, true));
    std::vector<ByteList> fds;
    for (bool subrs : s.fd_has_subrs) {
      ByteList priv = subrs ? cat({dint(6), dop(19)}) : cat({dint(0), dop(22)});
      i32 p = (i32)b.size();
      b.raw(priv);
      if (subrs) b.raw(cff_index(s.local_subrs, true));
      fds.push_back(cat({dint((i32)priv.size()), dint(p), dop(18)}));
    }
    if (!fds.empty()) {
      pos[1] = (i32)b.size();
      b.raw(cff_index(fds, true));
    }
    if (!s.regions.empty()) {
      pos[2] = (i32)b.size();
      Bytes store;
      u32 data_count = (u32)s.item_data.size();
      u32 region_list = 8 + 4 * data_count;
      store.w16(1).w32(region_list).w16(data_count);
      u32 data_at = region_list + 4 + 6 * (u32)s.regions.size();
      std::vector<ByteList> datas;
      for (auto& d : s.item_data) {
        Bytes v;
        v.w16(0).w16(0).w16((u32)d.size());
        for (u32 r : d) v.w16(r);
        datas.push_back(v.b);
      }
      for (auto& d : datas) {
        store.w32(data_at);
        data_at += (u32)d.size();
      }
      store.w16(1).w16((u32)s.regions.size());
      for (auto& r : s.regions) store.s16(r[0]).s16(r[1]).s16(r[2]);
      for (auto& d : datas) store.raw(d);
      b.w16((u32)store.size());
      b.raw(store.b);
    }
    return std::make_pair(b.b, pos);
  };
  auto first = build({0, 0, 0});
  return build(first.second).first;
}

inline ByteList fvar_one_axis() {
  Bytes f;
  f.w32(0x00010000).w16(16).w16(2).w16(1).w16(20).w16(0).w16(4);
  f.tag("wght").w32(100 << 16).w32(400 << 16).w32(900 << 16).w16(0).w16(256);
  return f.b;
}

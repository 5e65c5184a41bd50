// Type table, value text and range clamping over the constant type descriptors.
#include "lib/reflect.h"

#include <cstring>

#include "lib/format.h"
#include "lib/string_builder.h"
#include "lib/log.h"

// ---- primitive element types --------------------------------------------------------------

#define QN_PRIMITIVE(var, name, T) \
  const TypeDesc var = {name, (u32)sizeof(T), (u32)alignof(T), 0, nullptr, 1, fnv1a64(name), nullptr};
// Each primitive has no fields, a null field list and a hash of its own name, so it can sit in the
// same table as struct types. The name string is what field_kind_of_primitive compares, so the two
// lists of names have to agree.
QN_PRIMITIVE(reflect_type_u8, "u8", u8)
QN_PRIMITIVE(reflect_type_u16, "u16", u16)
QN_PRIMITIVE(reflect_type_u32, "u32", u32)
QN_PRIMITIVE(reflect_type_u64, "u64", u64)
QN_PRIMITIVE(reflect_type_i8, "i8", i8)
QN_PRIMITIVE(reflect_type_i16, "i16", i16)
QN_PRIMITIVE(reflect_type_i32, "i32", i32)
QN_PRIMITIVE(reflect_type_i64, "i64", i64)
QN_PRIMITIVE(reflect_type_f32, "f32", f32)
QN_PRIMITIVE(reflect_type_f64, "f64", f64)
QN_PRIMITIVE(reflect_type_b32, "b32", b32)
QN_PRIMITIVE(reflect_type_char, "char", char)
#undef QN_PRIMITIVE

u32 field_kind_of_primitive(const TypeDesc* type) {
  // The position in names is returned as the field kind, so the order of the strings must follow
  // the numbering of the kinds: "u8" gives 0 and "f32" gives 8. Inserting a name in the middle
  // shifts the kinds after it.
  if (!type || !type->name) return 0;
  static const char* const names[] = {"u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64", "f32", "f64", "b32"};
  for (u32 k = 0; k < QN_ARRAY_COUNT(names); k++)
    if (strcmp(type->name, names[k]) == 0) return k;
  return 0;
}

// ---- type table ---------------------------------------------------------------------------

static TypeTable g_types;

const TypeTable* type_table_state() { return &g_types; }

// Only the pointer to the caller's array is stored. The array must stay valid until
// type_table_finalize reads it, and the descriptors themselves for as long as lookups are made,
// since list and slots point straight at them.
void type_table_register(const TypeDesc* const* types, u32 count) {
  QN_ASSERT_MSG(!g_types.finalized,
                "type_table_register after finalize — register every table before the first lookup");
  QN_ASSERT_MSG(g_types.table_count < TYPE_TABLE_MAX_TABLES, "type_table_register: too many tables (max %)",
                TYPE_TABLE_MAX_TABLES);
  g_types.tables[g_types.table_count++] = TypeTableEntry{types, count};
}

// Runs in four steps: flatten the registered tables into list, check the hashes pairwise, choose a
// power-of-two slot count, then insert by linear probing. A second call returns at once. The
// finalized flag is set last, after everything the lookups read has been filled in.
void type_table_finalize() {
  TypeTable* t = &g_types;
  if (t->finalized) return;
  u32 n = 0;
  for (u32 ti = 0; ti < t->table_count; ti++) {
    for (u32 i = 0; i < t->tables[ti].count; i++) {
      QN_ASSERT_MSG(n < TYPE_TABLE_MAX_TYPES, "type table: too many types (max %) — bump TYPE_TABLE_MAX_TYPES",
                    TYPE_TABLE_MAX_TYPES);
      const TypeDesc* type = t->tables[ti].types[i];
      t->list[n] = type;
      t->hashes32[n] = fnv1a32(type->name);
      n++;
    }
  }
  t->type_count = n;
  // Both hashes are compared for every pair, because each one alone identifies a type somewhere:
  // type_table_get matches on the 64-bit hash and type_table_get_by_typehash on the 32-bit one.
  // The cost is quadratic, but it is paid once.
  for (u32 a = 0; a < n; a++) {
    for (u32 b = a + 1; b < n; b++) {
      QN_ASSERT_MSG(t->list[a]->name_hash != t->list[b]->name_hash,
                    "type table: duplicate type name '%' registered by two tables (or an FNV-64 collision with "
                    "'%') — type names must be globally unique",
                    t->list[b]->name, t->list[a]->name);
      QN_ASSERT_MSG(t->hashes32[a] != t->hashes32[b],
                    "type table: FNV-32 typehash collision between '%' and '%' — rename one (blob/asset_ref "
                    "validation uses this hash)",
                    t->list[a]->name, t->list[b]->name);
    }
  }
  // Keeps the table at most half full: 128 types use 256 slots, 129 types need 258 and get 512,
  // 257 types get 1,024. The free slots are what ends the probe loops here and in type_table_get,
  // and the power of two lets the mask replace a modulo.
  u64 s = 256;
  if (2ull * n >= 258) {
    s = 512;
    while (s < 2ull * n) s *= 2;
  }
  QN_ASSERT_MSG(s <= TYPE_TABLE_MAX_SLOTS,
                "type table: % types need a table size > % slots — bump TYPE_TABLE_MAX_SLOTS", n,
                TYPE_TABLE_MAX_SLOTS);
  // Only the slots in use are cleared; the mask keeps probes from reaching the rest.
  memset(t->slots, 0, sizeof(t->slots[0]) * s);
  u32 mask = (u32)(s - 1);
  for (u32 i = 0; i < n; i++) {
    u32 slot = (u32)t->list[i]->name_hash & mask;
    while (t->slots[slot]) slot = (slot + 1) & mask;
    t->slots[slot] = t->list[i];
  }
  t->slot_mask = mask;
  t->finalized = 1;
}

// Starts at the slot given by the low bits of the name's hash and walks forward, wrapping at the
// end, until it meets the hash or an empty slot. The probing must stay the same as in
// type_table_finalize, or registered types would not be found.
const TypeDesc* type_table_get(const char* name) {
  QN_ASSERT_MSG(g_types.finalized,
                "type_table_get before type_table_finalize — the composition root must register + finalize the "
                "type tables first");
  if (!name) return nullptr;
  u64 h = fnv1a64(name);
  u32 slot = (u32)h & g_types.slot_mask;
  for (;;) {
    const TypeDesc* t = g_types.slots[slot];
    if (!t) return nullptr;
    // The 64-bit hash stands for the name, with no string comparison; finalize has asserted that
    // no two registered types share one.
    if (t->name_hash == h) return t;
    slot = (slot + 1) & g_types.slot_mask;
  }
}

// A linear scan over hashes32, which runs parallel to list. Unlike type_table_get, a call before
// finalize returns null instead of asserting.
const TypeDesc* type_table_get_by_typehash(u32 hash) {
  if (!g_types.finalized) return nullptr;
  for (u32 i = 0; i < g_types.type_count; i++)
    if (g_types.hashes32[i] == hash) return g_types.list[i];
  return nullptr;
}

// ---- reading and writing numbers ----------------------------------------------------------

i32 reflect_read_number(u32 kind, const void* p, f64* out) {
  // Values are copied out with memcpy, so p need not be aligned. An f64 holds integers exactly
  // only up to 2^53, so larger 64-bit values are rounded. Kinds without a case, such as b32 and
  // the vectors, return 0 and leave out untouched.
  switch (kind) {
    case FIELD_U8: { u8 v; memcpy(&v, p, 1); *out = v; return 1; }
    case FIELD_U16: { u16 v; memcpy(&v, p, 2); *out = v; return 1; }
    case FIELD_U32: { u32 v; memcpy(&v, p, 4); *out = v; return 1; }
    case FIELD_U64: { u64 v; memcpy(&v, p, 8); *out = (f64)v; return 1; }
    case FIELD_I8: { i8 v; memcpy(&v, p, 1); *out = v; return 1; }
    case FIELD_I16: { i16 v; memcpy(&v, p, 2); *out = v; return 1; }
    case FIELD_I32: { i32 v; memcpy(&v, p, 4); *out = v; return 1; }
    case FIELD_I64: { i64 v; memcpy(&v, p, 8); *out = (f64)v; return 1; }
    case FIELD_F32: { f32 v; memcpy(&v, p, 4); *out = v; return 1; }
    case FIELD_F64: { f64 v; memcpy(&v, p, 8); *out = v; return 1; }
    default: return 0;
  }
}

// Truncates toward zero, saturating at the type's limits so that a range wider than the
// type never turns into an undefined conversion.
static f64 trunc_clamp(f64 v, f64 lo, f64 hi) {
  // Floor is taken of the magnitude, so -2.7 becomes -2 rather than -3.
  v = v < 0 ? -__builtin_floor(-v) : __builtin_floor(v);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

// The counterpart of reflect_read_number, with the same numeric kinds. Integers are truncated and
// saturated before the cast: for a u8, 300 is stored as 255 and -5 as 0.
static void write_number(u32 kind, void* p, f64 v) {
  switch (kind) {
    case FIELD_U8: { u8 x = (u8)trunc_clamp(v, 0, 255); memcpy(p, &x, 1); break; }
    case FIELD_U16: { u16 x = (u16)trunc_clamp(v, 0, 65535); memcpy(p, &x, 2); break; }
    case FIELD_U32: { u32 x = (u32)trunc_clamp(v, 0, 4294967295.0); memcpy(p, &x, 4); break; }
    case FIELD_U64: {
      // The limit is 2^64 - 2048, the largest f64 below 2^64. The true maximum, 2^64 - 1, would
      // round up to 2^64 and no longer fit the cast. The i64 case uses 2^63 - 1024 for the same
      // reason.
      f64 t = trunc_clamp(v, 0, 18446744073709549568.0);
      u64 x = (u64)t;
      memcpy(p, &x, 8);
      break;
    }
    case FIELD_I8: { i8 x = (i8)trunc_clamp(v, -128, 127); memcpy(p, &x, 1); break; }
    case FIELD_I16: { i16 x = (i16)trunc_clamp(v, -32768, 32767); memcpy(p, &x, 2); break; }
    case FIELD_I32: { i32 x = (i32)trunc_clamp(v, -2147483648.0, 2147483647.0); memcpy(p, &x, 4); break; }
    case FIELD_I64: {
      i64 x = (i64)trunc_clamp(v, -9223372036854775808.0, 9223372036854774784.0);
      memcpy(p, &x, 8);
      break;
    }
    case FIELD_F32: {
      f32 x = (f32)v;
      memcpy(p, &x, 4);
      break;
    }
    case FIELD_F64: memcpy(p, &v, 8); break;
    default: break;
  }
}

// ---- clamping -----------------------------------------------------------------------------

static u32 clamp_components(const FieldDesc* f, u8* p) {
  // Treats the field as a run of f32 values and applies the one range to each of them. The caller
  // must have checked that range is set.
  const FieldRange* r = f->range;
  u32 n = (f->sub && f->sub->field_count) ? f->sub->field_count : f->size / 4;
  // Keeps the loop inside the field: a 12-byte field whose sub type lists four fields still yields
  // three components.
  if (n * 4 > f->size) n = f->size / 4;
  u32 changed = 0;
  for (u32 i = 0; i < n; i++) {
    f32 v;
    memcpy(&v, p + i * 4, 4);
    f32 out = v;
    if (v != v) {
      // A NaN fails every comparison, so it is replaced explicitly: by the minimum if there is
      // one, else by the maximum, else it stays.
      if (r->flags & FIELD_RANGE_MIN)
        out = (f32)r->min;
      else if (r->flags & FIELD_RANGE_MAX)
        out = (f32)r->max;
    } else {
      if ((r->flags & FIELD_RANGE_MIN) && out < (f32)r->min) out = (f32)r->min;
      if ((r->flags & FIELD_RANGE_MAX) && out > (f32)r->max) out = (f32)r->max;
    }
    // Compares bits rather than values, since a NaN left in place differs from itself and would be
    // counted as a change.
    if (memcmp(&out, &v, 4) != 0) {
      memcpy(p + i * 4, &out, 4);
      changed++;
    }
  }
  return changed;
}

// Clamps in place and returns how many values were rewritten, nested ones included. A range on a
// struct or vector field applies to its components and ends the work on that field; only a struct
// without a range is entered recursively, with p as its base. Pointers to structs are not
// followed.
u32 reflect_clamp_struct(const TypeDesc* type, void* data) {
  if (!type || !data) return 0;
  u32 changed = 0;
  for (u32 i = 0; i < type->field_count; i++) {
    const FieldDesc* f = &type->fields[i];
    u8* p = (u8*)data + f->offset;
    const FieldRange* r = f->range;
    if (r) {
      // The test relies on the vector kinds being numbered consecutively, as does the component
      // count in print_value_at.
      if (f->kind == FIELD_STRUCT || (f->kind >= FIELD_VEC2 && f->kind <= FIELD_VEC4)) {
        // A pointer field holds an address or offset, not components.
        if (!f->is_pointer) changed += clamp_components(f, p);
        continue;
      }
      f64 v;
      if (!reflect_read_number(f->kind, p, &v)) continue;
      f64 out = v;
      if (v != v) {
        if (r->flags & FIELD_RANGE_MIN)
          out = r->min;
        else if (r->flags & FIELD_RANGE_MAX)
          out = r->max;
      } else {
        if ((r->flags & FIELD_RANGE_MIN) && out < r->min) out = r->min;
        if ((r->flags & FIELD_RANGE_MAX) && out > r->max) out = r->max;
      }
      // With no limit set a NaN stays NaN, and out != v would still hold; the second test keeps it
      // from being counted. A NaN replaced by a limit passes both tests and is written.
      if (out != v && !(out != out && v != v)) {
        write_number(f->kind, p, out);
        changed++;
      }
    } else if (f->kind == FIELD_STRUCT && !f->is_pointer && f->sub) {
      changed += reflect_clamp_struct(f->sub, p);
    }
  }
  return changed;
}

// ---- range text ---------------------------------------------------------------------------

struct UnitInfo {
  // The shown value is the stored value times factor, followed by display.
  const char* display;
  f64 factor;
};
static const UnitInfo k_units[FIELD_UNIT_COUNT] = {
    {"", 1},          {"x", 1},  {"%", 100},  {"deg", 1},  {"deg", 57.29577951308232},
    {"deg", 360},     {"m", 1},  {"s", 1},    {"EV", 1},   {"cd", 1},
    {"nit", 1},       {"px", 1}, {"m/s", 1},  {"deg/s", 57.29577951308232},
};

// Builds the text in a local buffer, then copies what fits and terminates it. No limits give
// "(-inf, inf)"; with a capacity of 8 the copy stops after seven characters, "(-inf, ". The return
// value is the length copied, not the length needed. r must not be null.
u32 field_range_text(const FieldRange* r, char* out, u32 capacity) {
  if (!out || capacity == 0) return 0;
  char text[256];
  u32 w = 0;
  auto put = [&](const char* s, u64 n) {
    // Drops whatever exceeds 255 characters, so the pieces can be appended without checks.
    for (u64 i = 0; i < n && w < sizeof(text) - 1; i++) text[w++] = s[i];
  };
  char num[64];
  if (r->flags & FIELD_RANGE_MIN) {
    put("[", 1);
    put(num, format_f64(r->min, num, 6, 0));
  } else {
    put("(-inf", 5);
  }
  put(", ", 2);
  if (r->flags & FIELD_RANGE_MAX) {
    put(num, format_f64(r->max, num, 6, 0));
    put("]", 1);
  } else {
    put("inf)", 4);
  }
  // A factor of 1 would only repeat the same numbers, so the converted range is added just for the
  // other units. The soft range is preferred; otherwise both hard limits are needed, because an
  // open end has no number to convert.
  if (r->unit < FIELD_UNIT_COUNT && k_units[r->unit].factor != 1.0) {
    const UnitInfo* u = &k_units[r->unit];
    i32 have = 0;
    f64 lo = 0, hi = 0;
    if (r->flags & FIELD_RANGE_SOFT) {
      lo = r->soft_min, hi = r->soft_max, have = 1;
    } else if ((r->flags & (FIELD_RANGE_MIN | FIELD_RANGE_MAX)) == (FIELD_RANGE_MIN | FIELD_RANGE_MAX)) {
      lo = r->min, hi = r->max, have = 1;
    }
    if (have) {
      char shown[128];
      u64 n = qn_format(shown, sizeof shown, " (shown %..% %)", lo * u->factor, hi * u->factor, u->display);
      put(shown, n);
    }
  }
  u32 n = w < capacity - 1 ? w : capacity - 1;
  memcpy(out, text, n);
  out[n] = 0;
  return n;
}

// ---- value text ---------------------------------------------------------------------------

static void print_signed(StringBuilder* sb, i64 v) {
  char buf[32];
  u64 n = qn_format(buf, sizeof buf, "%", v);
  sb_append(sb, buf, (u32)n);
}

// p already points at the field, unlike in reflect_print_value, which adds the offset first.
// Multi-byte values are copied out, so packed or unaligned data can be printed.
static void print_value_at(StringBuilder* sb, const u8* p, const FieldDesc* f) {
  switch (f->kind) {
    case FIELD_U8: sb_append_u64(sb, *p); break;
    case FIELD_U16: { u16 v; memcpy(&v, p, 2); sb_append_u64(sb, v); break; }
    case FIELD_U32: { u32 v; memcpy(&v, p, 4); sb_append_u64(sb, v); break; }
    case FIELD_U64: { u64 v; memcpy(&v, p, 8); sb_append_u64(sb, v); break; }
    case FIELD_I8: { i8 v; memcpy(&v, p, 1); print_signed(sb, v); break; }
    case FIELD_I16: { i16 v; memcpy(&v, p, 2); print_signed(sb, v); break; }
    case FIELD_I32: { i32 v; memcpy(&v, p, 4); print_signed(sb, v); break; }
    case FIELD_I64: { i64 v; memcpy(&v, p, 8); print_signed(sb, v); break; }
    case FIELD_F32: { f32 v; memcpy(&v, p, 4); sb_append_f64(sb, v, 2); break; }
    // Narrowed to f32 first, so digits beyond f32 precision do not show.
    case FIELD_F64: { f64 v; memcpy(&v, p, 8); sb_append_f64(sb, (f64)(f32)v, 2); break; }
    case FIELD_B32: { b32 v; memcpy(&v, p, 4); sb_append_cstr(sb, v ? "true" : "false"); break; }
    case FIELD_VEC2:
    case FIELD_VEC3:
    case FIELD_VEC4: {
      // Two components for FIELD_VEC2, up to four for FIELD_VEC4.
      u32 n = f->kind - FIELD_VEC2 + 2;
      sb_append_char(sb, '(');
      for (u32 i = 0; i < n; i++) {
        if (i) sb_append(sb, ", ", 2);
        f32 v;
        memcpy(&v, p + 4 * i, 4);
        sb_append_f64(sb, v, 1);
      }
      sb_append_char(sb, ')');
      break;
    }
    case FIELD_MAT4: sb_append_cstr(sb, "[mat4]"); break;
    case FIELD_STRING: {
      const char* s;
      // The field holds a pointer to the characters, not the characters themselves. Null prints
      // without quotes, which sets it apart from a string that reads "null".
      memcpy(&s, p, sizeof s);
      if (!s) {
        sb_append_cstr(sb, "null");
      } else {
        sb_append_char(sb, '"');
        sb_append_cstr(sb, s);
        sb_append_char(sb, '"');
      }
      break;
    }
    case FIELD_ARRAY: {
      // Prints just the u32 in the field's first four bytes, so a 3 there gives [3]; no elements
      // are visited.
      u32 v;
      memcpy(&v, p, 4);
      sb_append_char(sb, '[');
      sb_append_u64(sb, v);
      sb_append_char(sb, ']');
      break;
    }
    case FIELD_STRUCT:
      if (f->sub)
        reflect_print_struct(sb, p, f->sub);
      else
        sb_append_cstr(sb, "{...}");
      break;
    case FIELD_ENUM: {
      i32 v;
      memcpy(&v, p, 4);
      reflect_append_enum(sb, f->enum_desc, v);
      break;
    }
    default: sb_append_char(sb, '?'); break;
  }
}

void reflect_print_value(StringBuilder* sb, const void* data, const FieldDesc* field) {
  print_value_at(sb, (const u8*)data + field->offset, field);
}

// The first entry with the value wins if several names share it. A missing description or an
// unlisted value falls back to the number.
void reflect_append_enum(StringBuilder* sb, const EnumDesc* desc, i32 value) {
  if (desc) {
    for (u32 i = 0; i < desc->count; i++) {
      if (desc->values[i].value == value) {
        sb_append_cstr(sb, desc->values[i].name);
        return;
      }
    }
  }
  print_signed(sb, value);
}

// Recurses through reflect_print_value and print_value_at for nested structs, each time with data
// at the start of the inner struct. Two u8 fields print as { a: 1, b: 2 }. type must not be null
// here; reflect_format_struct checks that for its callers.
void reflect_print_struct(StringBuilder* sb, const void* data, const TypeDesc* type) {
  sb_append(sb, "{ ", 2);
  for (u32 i = 0; i < type->field_count; i++) {
    const FieldDesc* f = &type->fields[i];
    if (i) sb_append(sb, ", ", 2);
    sb_append_cstr(sb, f->name);
    sb_append(sb, ": ", 2);
    reflect_print_value(sb, data, f);
  }
  sb_append(sb, " }", 2);
}

u64 reflect_format_struct(const TypeDesc* type, const void* data, char* out, u64 capacity, i32* truncated) {
  if (truncated) *truncated = 0;
  // No room for even a terminator counts as truncated, while a null type or null data below gives
  // an empty string that does not.
  if (!out || capacity == 0) {
    if (truncated) *truncated = 1;
    return 0;
  }
  if (!type || !data) {
    out[0] = 0;
    return 0;
  }
  StringBuilder sb;
  sb_init(&sb, out, capacity);
  reflect_print_struct(&sb, data, type);
  // A fixed builder stops one short of its capacity; reaching that mark means text was cut.
  if (truncated && sb.length >= capacity - 1) *truncated = 1;
  return sb.length;
}

const char* reflect_type_name(const TypeDesc* type) { return type ? type->name : nullptr; }

// "%" prints reflected structs through this module.
__attribute__((constructor)) static void reflect_install_struct_writer() {
  // The writer is static because its address is handed over and must outlive this call. As a
  // constructor this runs at load time, before main, so no explicit setup call is needed.
  static const FmtStructWriter writer = {reflect_format_struct, reflect_type_name};
  fmt_set_struct_writer(&writer);
}

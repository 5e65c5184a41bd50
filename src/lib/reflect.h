// Reflection: constant descriptors of record types, the global type table that finds them
// by name or by 32-bit type hash, the text form of reflected values and range clamping.
#pragma once

#include <cstddef>

#include "base/base.h"
#include "lib/checksum.h"

struct StringBuilder;

enum FieldKind : u32 {
  FIELD_U8 = 0,
  FIELD_U16 = 1,
  FIELD_U32 = 2,
  FIELD_U64 = 3,
  FIELD_I8 = 4,
  FIELD_I16 = 5,
  FIELD_I32 = 6,
  FIELD_I64 = 7,
  FIELD_F32 = 8,
  FIELD_F64 = 9,
  FIELD_B32 = 10,
  FIELD_VEC2 = 11,
  FIELD_VEC3 = 12,
  FIELD_VEC4 = 13,
  FIELD_MAT4 = 14,
  FIELD_STRING = 15,
  FIELD_INLINE_STRING = 16,
  FIELD_ARRAY = 17,
  FIELD_FIXED_ARRAY = 18,
  FIELD_STRUCT = 19,
  FIELD_ENUM = 20,
  FIELD_ASSET_REF = 21,
  FIELD_ENTITY = 22,
  FIELD_BLOB_HEADER = 23,
  FIELD_HANDLE = 24,
  FIELD_UNION = 25,
  FIELD_OPAQUE = 26,
};

enum FieldUnit : u16 {
  FIELD_UNIT_NONE = 0,
  FIELD_UNIT_FACTOR = 1,
  FIELD_UNIT_PERCENT = 2,
  FIELD_UNIT_DEGREES = 3,
  FIELD_UNIT_RADIANS = 4,
  FIELD_UNIT_TURNS = 5,
  FIELD_UNIT_METERS = 6,
  FIELD_UNIT_SECONDS = 7,
  FIELD_UNIT_EV = 8,
  FIELD_UNIT_CANDELA = 9,
  FIELD_UNIT_NITS = 10,
  FIELD_UNIT_PIXELS = 11,
  FIELD_UNIT_METERS_PER_SECOND = 12,
  FIELD_UNIT_RADIANS_PER_SECOND = 13,
  FIELD_UNIT_COUNT = 14,
};

#define FIELD_RANGE_MIN 1u
#define FIELD_RANGE_MAX 2u
#define FIELD_RANGE_SOFT 4u

struct TypeDesc;

struct EnumValue {
  const char* name;
  i64 value;
};

struct EnumDesc {
  const char* name;
  u32 count;
  const EnumValue* values;
};

struct UnionVariant {
  const char* name;
  u32 kind;
  u32 size;
  const TypeDesc* sub;
  i64 tag;
};

struct UnionDesc {
  u32 count;
  const UnionVariant* variants;
};

struct FieldRange {
  f64 min;
  f64 max;
  f64 soft_min;
  f64 soft_max;
  u16 unit;
  u16 flags;
};

struct FieldDesc {
  const char* name;
  u32 kind;
  u32 offset;
  u32 size;
  const TypeDesc* sub;
  const EnumDesc* enum_desc;
  u32 count;
  const UnionDesc* union_desc;
  u32 element_kind;
  u32 items_offset;
  u32 is_pointer;
  i32 union_tag;
  u32 blob_array;
  u32 blob_string;
  u32 not_serialized;
  u32 network_flags;
  f32 network_scale;
  const FieldRange* range;
};

struct TypeDesc {
  const char* name;
  u32 size;
  u32 align;
  u32 field_count;
  const FieldDesc* fields;
  u32 portable;
  u64 name_hash;
  const char* note;
};

#define TYPE_TABLE_MAX_TABLES 8u
#define TYPE_TABLE_MAX_TYPES 4096u
#define TYPE_TABLE_MAX_SLOTS 131072u

struct TypeTableEntry {
  const TypeDesc* const* types;
  u32 count;
};

struct TypeTable {
  TypeTableEntry tables[TYPE_TABLE_MAX_TABLES];
  u32 table_count;
  const TypeDesc* list[TYPE_TABLE_MAX_TYPES];
  u32 hashes32[TYPE_TABLE_MAX_TYPES];
  u32 type_count;
  const TypeDesc* slots[TYPE_TABLE_MAX_SLOTS];
  u32 slot_mask;
  u32 finalized;
};

// ---- declaring types ----------------------------------------------------------------------
// Descriptors are plain constant data. A field starts from reflect_field() (or QN_FIELD) and
// is refined with the field_* helpers; a type wraps its field array with QN_TYPE:
//
//   static constexpr FieldDesc kPointFields[] = {
//       QN_FIELD(Point, x, FIELD_F32),
//       field_range(QN_FIELD(Point, y, FIELD_F32), &kUnitRange),
//   };
//   constexpr TypeDesc kPointType = QN_TYPE(Point, kPointFields);

constexpr FieldDesc reflect_field(const char* name, u32 kind, u32 offset, u32 size) {
  FieldDesc f{};
  f.name = name;
  f.kind = kind;
  f.offset = offset;
  f.size = size;
  f.element_kind = FIELD_OPAQUE;
  f.union_tag = -1;
  return f;
}
constexpr FieldDesc field_sub(FieldDesc f, const TypeDesc* sub) {
  f.sub = sub;
  return f;
}
constexpr FieldDesc field_range(FieldDesc f, const FieldRange* range) {
  f.range = range;
  return f;
}
constexpr FieldDesc field_enum(FieldDesc f, const EnumDesc* e) {
  f.enum_desc = e;
  return f;
}
constexpr FieldDesc field_pointer(FieldDesc f) {
  f.is_pointer = 1;
  return f;
}
constexpr FieldDesc field_blob_string(FieldDesc f) {
  f.blob_string = 1;
  return f;
}
// A kind-17 array laid out as a BlobPtr.
constexpr FieldDesc field_blob_array(FieldDesc f, u32 element_kind, const TypeDesc* element) {
  f.blob_array = 1;
  f.element_kind = element_kind;
  f.sub = element;
  return f;
}
// A kind-18 array of count elements, optionally after a u32 used-count at items_offset.
constexpr FieldDesc field_fixed_array(FieldDesc f, u32 element_kind, const TypeDesc* element, u32 count,
                                      u32 items_offset) {
  f.element_kind = element_kind;
  f.sub = element;
  f.count = count;
  f.items_offset = items_offset;
  return f;
}
constexpr FieldDesc field_inline_string(FieldDesc f, u32 capacity) {
  f.count = capacity;
  f.items_offset = 4;
  return f;
}
constexpr FieldDesc field_union(FieldDesc f, const UnionDesc* u, i32 tag_field) {
  f.union_desc = u;
  f.union_tag = tag_field;
  return f;
}

#define QN_FIELD(T, member, kind) \
  reflect_field(#member, (kind), (u32)offsetof(T, member), (u32)sizeof(((T*)nullptr)->member))

constexpr TypeDesc reflect_type(const char* name, u32 size, u32 align, const FieldDesc* fields, u32 count,
                                u32 portable, const char* note) {
  return TypeDesc{name, size, align, count, fields, portable, fnv1a64(name), note};
}
#define QN_TYPE(T, fields) \
  reflect_type(#T, (u32)sizeof(T), (u32)alignof(T), (fields), (u32)QN_ARRAY_COUNT(fields), 1, nullptr)
#define QN_TYPE_NAMED(name, T, fields) \
  reflect_type((name), (u32)sizeof(T), (u32)alignof(T), (fields), (u32)QN_ARRAY_COUNT(fields), 1, nullptr)

// Element types of arrays; never registered.
extern const TypeDesc reflect_type_u8, reflect_type_u16, reflect_type_u32, reflect_type_u64;
extern const TypeDesc reflect_type_i8, reflect_type_i16, reflect_type_i32, reflect_type_i64;
extern const TypeDesc reflect_type_f32, reflect_type_f64, reflect_type_b32, reflect_type_char;

// ---- type table ---------------------------------------------------------------------------

void type_table_register(const TypeDesc* const* types, u32 count);
void type_table_finalize();
const TypeDesc* type_table_get(const char* name);
const TypeDesc* type_table_get_by_typehash(u32 hash);
const TypeTable* type_table_state();
// The core library's own reflected records (the counted String), sorted by name; start-up
// registers them before the table is finalised (lib_types.cpp).
const TypeDesc* const* lib_type_table(u32* count);
void lib_register_types();

// ---- values -------------------------------------------------------------------------------

void reflect_print_struct(StringBuilder* sb, const void* data, const TypeDesc* type);
// Appends an enum field's value: its name when the enum names it, else the number.
void reflect_append_enum(StringBuilder* sb, const EnumDesc* desc, i32 value);
void reflect_print_value(StringBuilder* sb, const void* data, const FieldDesc* field);
i32 reflect_read_number(u32 kind, const void* ptr, f64* out);
u32 reflect_clamp_struct(const TypeDesc* type, void* data);
u32 field_range_text(const FieldRange* range, char* out, u32 capacity);
u32 field_kind_of_primitive(const TypeDesc* type);

// Used by the formatter's reflected-struct argument.
u64 reflect_format_struct(const TypeDesc* type, const void* data, char* out, u64 capacity, i32* truncated);
const char* reflect_type_name(const TypeDesc* type);

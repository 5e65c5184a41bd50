// Short forms for the files that declare a library's reflected types (the *_types.cpp files).
// Include it only from such a .cpp, after lib/reflect.h: the names are short on purpose.
#pragma once

#include <stddef.h>

#include "lib/reflect.h"

#define F(T, m, kind) QN_FIELD(T, m, kind)
#define SUB(T, m, type) field_sub(QN_FIELD(T, m, FIELD_STRUCT), &(type))
#define ENUM(T, m, e) field_enum(QN_FIELD(T, m, FIELD_ENUM), &(e))
#define HEADER(T) QN_FIELD(T, header, FIELD_BLOB_HEADER)
// An array of n Elem in place.
#define FIXED(T, m, element_kind, element, Elem)                                                    \
  field_fixed_array(QN_FIELD(T, m, FIELD_FIXED_ARRAY), (element_kind), (element),                  \
                    (u32)(sizeof(((T*)nullptr)->m) / sizeof(Elem)), 0)
// A {u32 count; items[N]} member: the count first, the items after it.
#define COUNTED(T, m, element)                                                                      \
  field_fixed_array(QN_FIELD(T, m, FIELD_FIXED_ARRAY), FIELD_STRUCT, &(element),                   \
                    (u32)QN_ARRAY_COUNT(((T*)nullptr)->m.items), (u32)offsetof(decltype(T::m), items))
#define BLOB_ARRAY(T, m, element_kind, element) \
  field_blob_array(QN_FIELD(T, m, FIELD_ARRAY), (element_kind), (element))
#define BLOB_STRING(T, m) field_blob_string(QN_FIELD(T, m, FIELD_STRING))
// A machine pointer: a text (kind string) or anything else (opaque).
#define POINTER(T, m, kind) field_pointer(QN_FIELD(T, m, kind))
// Run-time records that hold machine pointers cannot live inside a typed blob; the note names the
// first pointer field.
#define RUNTIME_TYPE(T, fields, first_pointer)                                                            \
  reflect_type(#T, (u32)sizeof(T), (u32)alignof(T), (fields), (u32)QN_ARRAY_COUNT(fields), 0,            \
               #first_pointer ": pointer (8 bytes on 64-bit, 4 on wasm32)")
#define EV(v) EnumValue{#v, (i64)(v)}
#define ENUM_DESC(name, values) EnumDesc{(name), (u32)QN_ARRAY_COUNT(values), (values)}

// Descriptors of the core library's reflected records: the counted string and the inline strings.
#include "lib/reflect_shorthand.h"
#include "lib/string_builder.h"

static constexpr FieldDesc kStringFields[] = {POINTER(String, value, FIELD_STRING), F(String, len, FIELD_U32)};
static constexpr TypeDesc kStringType = RUNTIME_TYPE(String, kStringFields, value);

// {length, N characters in place}: at most N - 1 of them, always NUL-terminated.
#define INLINE_STRING_TYPE(N)                                                                           \
  static constexpr FieldDesc kString##N##BytesFields[] = {                                              \
      F(String##N##Bytes, len, FIELD_U32), FIXED(String##N##Bytes, value, FIELD_U8, &reflect_type_char, char)}; \
  static constexpr TypeDesc kString##N##BytesType = QN_TYPE(String##N##Bytes, kString##N##BytesFields);
INLINE_STRING_TYPE(32)
INLINE_STRING_TYPE(64)
INLINE_STRING_TYPE(128)
INLINE_STRING_TYPE(256)
INLINE_STRING_TYPE(512)
#undef INLINE_STRING_TYPE

// Sorted by name in byte order.
static const TypeDesc* const kLibTypeTable[] = {&kStringType,           &kString128BytesType, &kString256BytesType,
                                                &kString32BytesType,    &kString512BytesType, &kString64BytesType};

const TypeDesc* const* lib_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kLibTypeTable);
  return kLibTypeTable;
}

void lib_register_types() { type_table_register(kLibTypeTable, (u32)QN_ARRAY_COUNT(kLibTypeTable)); }

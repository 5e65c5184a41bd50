// Descriptor of the core library's reflected run-time record: the counted string.
#include "lib/reflect_shorthand.h"
#include "lib/string_builder.h"

static constexpr FieldDesc kStringFields[] = {POINTER(String, value, FIELD_STRING), F(String, len, FIELD_U32)};
static constexpr TypeDesc kStringType = RUNTIME_TYPE(String, kStringFields, value);

static const TypeDesc* const kLibTypeTable[] = {&kStringType};

const TypeDesc* const* lib_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kLibTypeTable);
  return kLibTypeTable;
}

void lib_register_types() { type_table_register(kLibTypeTable, (u32)QN_ARRAY_COUNT(kLibTypeTable)); }

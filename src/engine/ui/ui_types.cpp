// Descriptors of the UI's reflected records: the cooked stroke icon set and its element records.
#include "engine/ui/ui_types.h"

#include "engine/ui/ui_draw.h"
#include "lib/reflect_shorthand.h"

// Element records; only the blob root is registered.
static constexpr FieldDesc kStrokeFields[] = {F(UIIconStroke, code_point, FIELD_U32),
                                              F(UIIconStroke, first_point, FIELD_U32),
                                              F(UIIconStroke, point_count, FIELD_U32), F(UIIconStroke, width, FIELD_F32)};
// The strokes array below points at this descriptor, so it has to be defined before
// kStrokesBlobFields.
static constexpr TypeDesc kUIIconStrokeType = QN_TYPE(UIIconStroke, kStrokeFields);
static constexpr FieldDesc kStrokePointFields[] = {F(UIIconStrokePoint, x, FIELD_F32), F(UIIconStrokePoint, y, FIELD_F32),
                                                   F(UIIconStrokePoint, value, FIELD_U32),
                                                   F(UIIconStrokePoint, unused, FIELD_U32)};
static constexpr TypeDesc kUIIconStrokePointType = QN_TYPE(UIIconStrokePoint, kStrokePointFields);

// The two arrays name their element descriptors, which is how the element types are reached from
// the root without being in the table.
static constexpr FieldDesc kStrokesBlobFields[] = {
    HEADER(UIIconStrokesBlob), F(UIIconStrokesBlob, view_w, FIELD_F32), F(UIIconStrokesBlob, view_h, FIELD_F32),
    BLOB_ARRAY(UIIconStrokesBlob, strokes, FIELD_STRUCT, &kUIIconStrokeType),
    BLOB_ARRAY(UIIconStrokesBlob, points, FIELD_STRUCT, &kUIIconStrokePointType)};
static constexpr TypeDesc kUIIconStrokesBlobType = QN_TYPE(UIIconStrokesBlob, kStrokesBlobFields);

// Sorted by name in byte order.
static const TypeDesc* const kUITypeTable[] = {&kUIIconStrokesBlobType};

// Writes the count unconditionally, so count must not be null. The returned table is static and
// not the caller's to free.
const TypeDesc* const* ui_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kUITypeTable);
  return kUITypeTable;
}

// Uses the same table and count as ui_type_table, so a type added to kUITypeTable reaches both; it
// must be inserted in name order.
void ui_register_types() { type_table_register(kUITypeTable, (u32)QN_ARRAY_COUNT(kUITypeTable)); }

// Reflected descriptors of the font index and glyph page blobs and their element records.
#include "engine/font/font_blob.h"
#include "lib/reflect_shorthand.h"

// Element and nested records; only the five named types below are registered.
static constexpr TypeDesc kStringBlobElement = reflect_type("StringBlob", 8, 4, nullptr, 0, 1, nullptr);
// The index's field list takes the addresses of the atlas and metrics descriptors, so both must be
// declared above it. They are reached through that nesting, as the table below leaves them out.
static constexpr FieldDesc kAtlasFields[] = {F(UIFontAtlas, distance_range, FIELD_F32), F(UIFontAtlas, reserved, FIELD_F32),
                                             F(UIFontAtlas, em_size, FIELD_F32), F(UIFontAtlas, width, FIELD_F32),
                                             F(UIFontAtlas, height, FIELD_F32)};
static constexpr TypeDesc kUIFontAtlasType = QN_TYPE(UIFontAtlas, kAtlasFields);
static constexpr FieldDesc kMetricsFields[] = {
    F(UIFontMetrics, em_size, FIELD_F32),   F(UIFontMetrics, line_height, FIELD_F32),
    F(UIFontMetrics, ascender, FIELD_F32),  F(UIFontMetrics, descender, FIELD_F32),
    F(UIFontMetrics, reserved0, FIELD_F32), F(UIFontMetrics, reserved1, FIELD_F32),
    F(UIFontMetrics, raw_line_metrics, FIELD_U32)};
static constexpr TypeDesc kUIFontMetricsType = QN_TYPE(UIFontMetrics, kMetricsFields);

// Twelve four-byte fields and two 16-bit kerning classes come to 52 bytes a row. The FIELD tags
// are spelled out apart from the struct, so a member that changes type needs its tag changed here
// too.
static constexpr FieldDesc kGlyphFields[] = {
    F(MsdfGlyph, codepoint, FIELD_U32),   F(MsdfGlyph, advance, FIELD_F32),      F(MsdfGlyph, resident, FIELD_U32),
    F(MsdfGlyph, page, FIELD_U32),        F(MsdfGlyph, plane_left, FIELD_F32),   F(MsdfGlyph, plane_bottom, FIELD_F32),
    F(MsdfGlyph, plane_right, FIELD_F32), F(MsdfGlyph, plane_top, FIELD_F32),    F(MsdfGlyph, atlas_left, FIELD_F32),
    F(MsdfGlyph, atlas_bottom, FIELD_F32), F(MsdfGlyph, atlas_right, FIELD_F32), F(MsdfGlyph, atlas_top, FIELD_F32),
    F(MsdfGlyph, kern_class1, FIELD_U16), F(MsdfGlyph, kern_class2, FIELD_U16)};
static constexpr TypeDesc kMsdfGlyphType = QN_TYPE(MsdfGlyph, kGlyphFields);
static constexpr FieldDesc kMatrixFields[] = {F(MsdfKernMatrixEntry, class2, FIELD_U16),
                                              F(MsdfKernMatrixEntry, value, FIELD_I16)};
static constexpr TypeDesc kMsdfKernMatrixEntryType = QN_TYPE(MsdfKernMatrixEntry, kMatrixFields);
// Both sides are 32-bit values here, unlike the matrix's 16-bit classes. With the reserved
// half-word the fields come to 4 + 4 + 2 + 2 = 12 bytes, a multiple of four, so entries can follow
// each other without padding.
static constexpr FieldDesc kExceptionFields[] = {
    F(MsdfKernException, left, FIELD_U32), F(MsdfKernException, right, FIELD_U32),
    F(MsdfKernException, value, FIELD_I16), F(MsdfKernException, reserved, FIELD_U16)};
static constexpr TypeDesc kMsdfKernExceptionType = QN_TYPE(MsdfKernException, kExceptionFields);

// A nested struct or array element needs its own descriptor, declared before this list. Row
// offsets are plain u32 numbers and go in as opaque elements, while page paths are tagged as
// strings.
static constexpr FieldDesc kIndexFields[] = {
    F(UIFontBlobAsset, header, FIELD_BLOB_HEADER),
    field_sub(F(UIFontBlobAsset, atlas, FIELD_STRUCT), &kUIFontAtlasType),
    field_sub(F(UIFontBlobAsset, metrics, FIELD_STRUCT), &kUIFontMetricsType),
    BLOB_ARRAY(UIFontBlobAsset, glyphs, FIELD_STRUCT, &kMsdfGlyphType),
    F(UIFontBlobAsset, kern_scale, FIELD_F32),
    F(UIFontBlobAsset, kern_class1_count, FIELD_U16),
    F(UIFontBlobAsset, kern_class2_count, FIELD_U16),
    BLOB_ARRAY(UIFontBlobAsset, kern_row_offset, FIELD_OPAQUE, &reflect_type_u32),
    BLOB_ARRAY(UIFontBlobAsset, kern_matrix, FIELD_STRUCT, &kMsdfKernMatrixEntryType),
    BLOB_ARRAY(UIFontBlobAsset, kern_exceptions, FIELD_STRUCT, &kMsdfKernExceptionType),
    BLOB_ARRAY(UIFontBlobAsset, page_paths, FIELD_STRING, &kStringBlobElement)};
static constexpr TypeDesc kUIFontBlobAssetType = QN_TYPE(UIFontBlobAsset, kIndexFields);

// The pixel element is a single byte, so a 1024 x 1024 page at four bytes a pixel has 4,194,304
// elements.
static constexpr FieldDesc kPageFields[] = {
    F(UIFontPageBlobAsset, header, FIELD_BLOB_HEADER),   F(UIFontPageBlobAsset, page_index, FIELD_U32),
    F(UIFontPageBlobAsset, width, FIELD_U32),            F(UIFontPageBlobAsset, height, FIELD_U32),
    F(UIFontPageBlobAsset, glyph_count, FIELD_U32),
    BLOB_ARRAY(UIFontPageBlobAsset, pixels, FIELD_OPAQUE, &reflect_type_u8)};
static constexpr TypeDesc kUIFontPageBlobAssetType = QN_TYPE(UIFontPageBlobAsset, kPageFields);

// Sorted by name in byte order.
static const TypeDesc* const kFontTypeTable[] = {
    &kMsdfGlyphType, &kMsdfKernExceptionType, &kMsdfKernMatrixEntryType, &kUIFontBlobAssetType,
    &kUIFontPageBlobAssetType,
};

// The count is written without a check, so the pointer must not be null. The table is static:
// callers may keep the returned pointer and must not free it.
const TypeDesc* const* font_type_table(u32* count) {
  *count = (u32)QN_ARRAY_COUNT(kFontTypeTable);
  return kFontTypeTable;
}

// Uses the same array and count as font_type_table, so a type added to the table reaches both.
void font_register_types() { type_table_register(kFontTypeTable, (u32)QN_ARRAY_COUNT(kFontTypeTable)); }

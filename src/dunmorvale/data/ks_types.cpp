// The game's reflected types: the record files' types and the update catalog, which the game
// reads through reflection, and the further records that the engine's type table lists by
// name and shape only. The game never reads the fields of the latter, so each is described
// as numbered 32-bit slots (a last opaque slot takes the rest of the record).
#include <stdio.h>

#include "dunmorvale/data/ks_types.h"
#include "lib/blob_asset.h"

static constexpr FieldDesc kOverrunBestFields[] = {QN_FIELD(KsOverrunBest, points, FIELD_U32)};
// Each sub-record field below points at this record's descriptor, so the descriptor has to be
// defined before the array that takes its address.
static constexpr FieldDesc kRecordFields[] = {
    QN_FIELD(KsRecord, siege, FIELD_U32),
    QN_FIELD(KsRecord, storm, FIELD_U32),
    QN_FIELD(KsRecord, empress, FIELD_U32),
    QN_FIELD(KsRecord, path, FIELD_U32),
};
static constexpr TypeDesc kRecordType = QN_TYPE(KsRecord, kRecordFields);
static constexpr FieldDesc kRecordsFields[] = {
    field_sub(QN_FIELD(KsRecords, bastion, FIELD_STRUCT), &kRecordType),
    field_sub(QN_FIELD(KsRecords, arc, FIELD_STRUCT), &kRecordType),
    field_sub(QN_FIELD(KsRecords, brood, FIELD_STRUCT), &kRecordType),
};
// The string capacities 64, 512 and 256 repeat the sizes of the text arrays in KsUpdateManifest;
// change both together.
static constexpr FieldDesc kManifestFields[] = {
    QN_FIELD(KsUpdateManifest, header, FIELD_BLOB_HEADER),
    field_inline_string(QN_FIELD(KsUpdateManifest, label, FIELD_INLINE_STRING), 64),
    QN_FIELD(KsUpdateManifest, build, FIELD_U64),
    field_inline_string(QN_FIELD(KsUpdateManifest, url, FIELD_INLINE_STRING), 512),
    field_inline_string(QN_FIELD(KsUpdateManifest, sha512, FIELD_INLINE_STRING), 256),
    QN_FIELD(KsUpdateManifest, size_bytes, FIELD_U64),
};
static constexpr TypeDesc kOverrunBestType = QN_TYPE(KsOverrunBest, kOverrunBestFields);
static constexpr TypeDesc kRecordsType = QN_TYPE(KsRecords, kRecordsFields);
static constexpr TypeDesc kManifestType = QN_TYPE(KsUpdateManifest, kManifestFields);

namespace {

// Rows must satisfy what build_table assumes: at least one field, no more than kMaxSlots, and
// (fields - 1) * 4 below size. A record smaller than 4 bytes must have exactly one field, since
// only its slot 0 is filled.
struct ShapeOnly {
  const char* name;
  u32 size, align, fields;
};

// Name, size, alignment and field count of the records listed by shape.
constexpr ShapeOnly kShapes[] = {
    {"CameraFirstPerson", 240, 8, 51}, {"CameraFollow", 256, 8, 47},      {"CameraOrbit", 208, 4, 30},
    {"CameraShake", 12, 4, 3},         {"CameraShakeTuning", 28, 4, 7},   {"CharacterNet", 100, 4, 14},
    {"CharacterOneWay", 1, 1, 1},      {"CharacterPassThrough", 1, 1, 1}, {"CharacterSurface", 12, 4, 1},
    {"CharacterTuning", 160, 4, 40},   {"DayNightCycle", 88, 4, 17},      {"DayNightMood", 148, 4, 13},
    {"DayNightPalette", 72, 8, 2},     {"MultiplayerName", 72, 4, 3},     {"SimRunBeatStat", 56, 4, 7},
    {"SimRunReportBlobAsset", 104, 8, 6}, {"SimRunSeedStat", 56, 8, 9},   {"StalkerSenses", 36, 4, 9},
    {"StaminaTuning", 20, 4, 5},       {"SurfaceGui", 36, 4, 6},          {"SurfaceGuiText", 88, 4, 3},
    {"TestClock", 4, 4, 1},            {"WorldUi", 72, 4, 13},            {"WorldUiLabel", 172, 4, 8},
    {"WorldUiPrompt", 16, 4, 4},
};
constexpr u32 kShapeCount = (u32)QN_ARRAY_COUNT(kShapes);
// The largest field count in kShapes, that of CameraFirstPerson. A row with more fields would
// write past its row of g_shape_fields and past g_slot_names.
constexpr u32 kMaxSlots = 51;

// Static storage, because the table handed to callers points at descriptors built over these
// arrays and must outlive the call.
FieldDesc g_shape_fields[kShapeCount][kMaxSlots];
char g_slot_names[kMaxSlots][12];
TypeDesc g_shape_types[kShapeCount];
const TypeDesc* g_table[KS_TYPE_COUNT];
bool g_built;

void build_table() {
  // Names come first, since every shape's fields share them; the longest, "slot50", fits the 12
  // bytes with its terminator.
  for (u32 i = 0; i < kMaxSlots; i++) snprintf(g_slot_names[i], sizeof g_slot_names[i], "slot%u", i);
  for (u32 t = 0; t < kShapeCount; t++) {
    const ShapeOnly& s = kShapes[t];
    // A record this small cannot hold a 32-bit slot, so its one byte becomes a single U8 field.
    if (s.size < 4) {
      g_shape_fields[t][0] = reflect_field(g_slot_names[0], FIELD_U8, 0, 1);
    } else {
      for (u32 f = 0; f + 1 < s.fields; f++) g_shape_fields[t][f] = reflect_field(g_slot_names[f], FIELD_U32, f * 4, 4);
      // The last slot starts after the others and takes what is left. CameraFirstPerson: last = 50
      // * 4 = 200, rest = 240 - 200 = 40, so opaque. CameraShake: last = 8, rest = 4, so a plain
      // U32.
      u32 last = (s.fields - 1) * 4, rest = s.size - last;
      g_shape_fields[t][s.fields - 1] =
          reflect_field(g_slot_names[s.fields - 1], rest == 4 ? FIELD_U32 : FIELD_OPAQUE, last, rest);
    }
    g_shape_types[t] = reflect_type(s.name, s.size, s.align, g_shape_fields[t], s.fields, 1, nullptr);
  }
  g_table[0] = &kOverrunBestType;
  g_table[1] = &kRecordType;
  g_table[2] = &kRecordsType;
  g_table[3] = &kManifestType;
  // Four fixed entries plus 25 shapes fill the 29 of KS_TYPE_COUNT exactly; a new row in kShapes
  // needs that count raised too.
  for (u32 t = 0; t < kShapeCount; t++) g_table[4 + t] = &g_shape_types[t];
  g_built = true;
}

}  // namespace

const TypeDesc* const* ks_type_table(u32* count) {
  // Built on the first call; later calls return the same table.
  if (!g_built) build_table();
  *count = KS_TYPE_COUNT;
  return g_table;
}

// The .qnt reader and writer: header, field order, per-kind value rules, nesting, quoting and
// float text that reads back bit for bit.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/memory.h"
#include "lib/qntext.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

// ---- test types ---------------------------------------------------------------------------

struct QtMode {
  i32 v;
};
// Field order matters here. The reader takes fields in declared order, so kScalarFields has to
// list them in the same sequence, and tail comes last to show that reading got past everything
// before it.
struct QtScalars {
  u8 small;
  u16 mid;
  u32 word;
  u64 big;
  i8 tiny;
  i16 shrt;
  i32 sgn;
  i64 huge;
  f32 ratio;
  f64 precise;
  b32 flag;
  f32 pos[3];
  String64Bytes name;
  i32 mode;
  f32 pct;
  f32 xform[16];
  u32 tail;
};
constexpr EnumValue kQtModes[] = {{"MODE_OFF", 0}, {"MODE_ON", 1}, {"MODE_AUTO", 7}};
constexpr EnumDesc kQtModeEnum = {"QtMode", 3, kQtModes};
// The bounds are stored values, 0 to 1, while the percent unit affects how messages show them:
// RangeWarningKeepsTheValue expects "[0, 1] (shown 0..100 %)".
constexpr FieldRange kPctRange = {0, 1, 0, 0, FIELD_UNIT_PERCENT, FIELD_RANGE_MIN | FIELD_RANGE_MAX};
constexpr FieldDesc kScalarFields[] = {
    QN_FIELD(QtScalars, small, FIELD_U8),
    QN_FIELD(QtScalars, mid, FIELD_U16),
    QN_FIELD(QtScalars, word, FIELD_U32),
    QN_FIELD(QtScalars, big, FIELD_U64),
    QN_FIELD(QtScalars, tiny, FIELD_I8),
    QN_FIELD(QtScalars, shrt, FIELD_I16),
    QN_FIELD(QtScalars, sgn, FIELD_I32),
    QN_FIELD(QtScalars, huge, FIELD_I64),
    QN_FIELD(QtScalars, ratio, FIELD_F32),
    QN_FIELD(QtScalars, precise, FIELD_F64),
    QN_FIELD(QtScalars, flag, FIELD_B32),
    QN_FIELD(QtScalars, pos, FIELD_VEC3),
    field_inline_string(QN_FIELD(QtScalars, name, FIELD_INLINE_STRING), 64),
    field_enum(QN_FIELD(QtScalars, mode, FIELD_ENUM), &kQtModeEnum),
    field_range(QN_FIELD(QtScalars, pct, FIELD_F32), &kPctRange),
    QN_FIELD(QtScalars, xform, FIELD_MAT4),
    QN_FIELD(QtScalars, tail, FIELD_U32),
};
constexpr TypeDesc kScalarType = QN_TYPE(QtScalars, kScalarFields);

struct KsScore {
  u32 siege, storm, empress, path;
};
struct KsRecords {
  KsScore bastion, arc, brood;
};
constexpr FieldDesc kScoreFields[] = {QN_FIELD(KsScore, siege, FIELD_U32), QN_FIELD(KsScore, storm, FIELD_U32),
                                      QN_FIELD(KsScore, empress, FIELD_U32), QN_FIELD(KsScore, path, FIELD_U32)};
constexpr TypeDesc kScoreType = QN_TYPE(KsScore, kScoreFields);
constexpr FieldDesc kRecordFields[] = {field_sub(QN_FIELD(KsRecords, bastion, FIELD_STRUCT), &kScoreType),
                                       field_sub(QN_FIELD(KsRecords, arc, FIELD_STRUCT), &kScoreType),
                                       field_sub(QN_FIELD(KsRecords, brood, FIELD_STRUCT), &kScoreType)};
constexpr TypeDesc kRecordType = QN_TYPE(KsRecords, kRecordFields);

// A fixed array of struct elements with a used count, and a union selected by an enum.
struct QtSphere {
  f32 radius;
};
struct QtBox {
  f32 w, h;
};
// shape is raw storage for whichever variant kind selects. Its 8 bytes are the size of the largest
// variant, QtBox with two f32, so a bigger variant needs a bigger array and a new size in
// kShapeFields.
struct QtShape {
  i32 kind;
  u8 shape[8];
};
// count must stay directly in front of spawns, because one descriptor in kSceneFields covers both
// as a single block.
struct QtScene {
  u32 count;  // used items of spawns
  KsScore spawns[4];
  i32 wave[3];
  QtShape body;
  u32 last;
};
constexpr FieldDesc kSphereFields[] = {QN_FIELD(QtSphere, radius, FIELD_F32)};
constexpr TypeDesc kSphereType = QN_TYPE(QtSphere, kSphereFields);
constexpr FieldDesc kBoxFields[] = {QN_FIELD(QtBox, w, FIELD_F32), QN_FIELD(QtBox, h, FIELD_F32)};
constexpr TypeDesc kBoxType = QN_TYPE(QtBox, kBoxFields);
constexpr EnumValue kShapeKinds[] = {{"SHAPE_SPHERE", 0}, {"SHAPE_BOX", 1}, {"SHAPE_COUNT", 2}};
constexpr EnumDesc kShapeEnum = {"QtShapeKind", 3, kShapeKinds};
// The number after the kind is the variant's size in bytes, and the last one is the value of the
// enum that selects it. The "raw" entry is a bare u32 without a struct descriptor, and it is tied
// to value 2, which the enum names SHAPE_COUNT.
constexpr UnionVariant kShapeVariants[] = {{"sphere", FIELD_STRUCT, 4, &kSphereType, 0},
                                           {"box", FIELD_STRUCT, 8, &kBoxType, 1},
                                           {"raw", FIELD_U32, 4, nullptr, 2}};
constexpr UnionDesc kShapeUnion = {3, kShapeVariants};
// The union has an empty name, so no line of the text names the union itself. The variant's own
// name appears instead, such as "box" under "kind SHAPE_BOX".
constexpr FieldDesc kShapeFields[] = {
    field_enum(QN_FIELD(QtShape, kind, FIELD_ENUM), &kShapeEnum),
    field_union(reflect_field("", FIELD_UNION, offsetof(QtShape, shape), 8), &kShapeUnion, 0)};
constexpr TypeDesc kShapeType = QN_TYPE(QtShape, kShapeFields);
// The spawns descriptor starts at count, not at the array: 4 bytes of count plus 4 elements of 16
// bytes make 68, with the items 4 bytes in. The wave descriptor has no stored count, so its items
// begin at offset 0 and the length given in the text is not kept.
constexpr FieldDesc kSceneFields[] = {
    field_fixed_array(reflect_field("spawns", FIELD_FIXED_ARRAY, offsetof(QtScene, count),
                                    sizeof(u32) + sizeof(KsScore) * 4),
                      FIELD_STRUCT, &kScoreType, 4, 4),
    field_fixed_array(QN_FIELD(QtScene, wave, FIELD_FIXED_ARRAY), FIELD_OPAQUE, &reflect_type_i32, 3, 0),
    field_sub(QN_FIELD(QtScene, body, FIELD_STRUCT), &kShapeType),
    QN_FIELD(QtScene, last, FIELD_U32),
};
constexpr TypeDesc kSceneType = QN_TYPE(QtScene, kSceneFields);

// ---- helpers ------------------------------------------------------------------------------

String text_of(const std::string& s) { return String{s.data(), (u32)s.size()}; }

// Each test gets its own arena, and everything the string builders take from it goes away with the
// arena in TearDown. That is why write() does not release its builder.
struct QntTest : ::testing::Test {
  Arena* arena = nullptr;
  Allocator alloc{};
  void SetUp() override {
    arena = arena_create(QN_MB(16), 0);
    arena_allocator(&alloc, arena);
  }
  void TearDown() override { arena_destroy(arena); }
  // Copies the text out of the arena, so the result may outlive the builder. The text is returned
  // even if the writer reports failure, which TextThatNoQuoteCanHoldIsRefused needs in order to
  // inspect what was written.
  std::string write(const TypeDesc* type, const void* data, u32 version, i32* ok = nullptr) {
    StringBuilder sb;
    sb_create(&sb, 256, &alloc);
    i32 r = qntext_write(&sb, type, data, version);
    if (ok) *ok = r;
    return std::string(sb.buffer, sb.length);
  }
};

// The string is built from the returned length, so the helper does not depend on a terminator in
// the buffer.
std::string f32_text(f32 v) {
  char buf[QNTEXT_FLOAT_TEXT_MAX];
  u32 n = qntext_write_f32(v, buf);
  return std::string(buf, n);
}
std::string f64_text(f64 v) {
  char buf[QNTEXT_FLOAT_TEXT_MAX];
  u32 n = qntext_write_f64(v, buf);
  return std::string(buf, n);
}

// ---- header and field order ---------------------------------------------------------------

TEST_F(QntTest, HeaderVersionAndSeparator) {
  // A missing version line gives 0, and "12abc" gives 12 because the number ends at the first
  // non-digit. Without the separator the read fails and reports version 0, even though the text
  // says 3.
  struct Case {
    const char* text;
    i32 ok;
    u32 version;
  } cases[] = {
      {"type QtScalars\nversion 3\n---\nword 5\n", 1, 3},
      {"type QtScalars\n\nversion 12abc\n---\nword 5\n", 1, 12},
      {"version\t \t 7\r\n---\r\nword 5\r\n", 1, 7},
      {"type QtScalars\n---\nword 5\n", 1, 0},
      {"---", 1, 0},
      {"type QtScalars\nversion 3\nword 5\n", 0, 0},  // no separator
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    QtScalars s;
    // The fill makes leftovers visible: a zero found after the read must have been written by the
    // reader.
    memset(&s, 0xAB, sizeof s);
    // Starts at a value no case expects, so a reader that left the version untouched would fail
    // the check.
    u32 version = 99;
    EXPECT_EQ(qntext_read(string_lit(c.text), &kScalarType, &s, &version, nullptr), c.ok) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
    // Two cases expect 0: the bare "---" has no word line, and the text without a separator does
    // contain "word 5" but must not have it read.
    EXPECT_EQ(s.word, c.ok && strstr(c.text, "word") ? 5u : 0u) << c.text;
    EXPECT_EQ(s.small, 0) << "the data is zeroed first";
  }
}

TEST_F(QntTest, FieldsMayBeOmittedButNotReordered) {
  QtScalars s;
  EXPECT_EQ(qntext_read(string_lit("---\nword 9\n"), &kScalarType, &s, nullptr, nullptr), 1);
  EXPECT_EQ(s.small, 0);
  EXPECT_EQ(s.mid, 0);
  EXPECT_EQ(s.word, 9u);

  // The first text puts small after a later field. The second repeats it, and a duplicate counts
  // as out of order too, because the reader has already moved past that field.
  const char* bad[] = {"---\nmid 2\nsmall 1\nword 3\n", "---\nsmall 1\nsmall 2\nword 3\n"};
  for (const char* text : bad) {
    std::string log = logged([&] { EXPECT_EQ(qntext_read(string_lit(text), &kScalarType, &s, nullptr, nullptr), 0); });
    EXPECT_NE(log.find("qntext: field 'small' in struct 'QtScalars' is out of declaration order — .qnt field "
                       "order must match the struct definition (fields may be omitted, but present fields must "
                       "stay in declared order)."),
              std::string::npos)
        << log;
    EXPECT_EQ(s.word, 0u) << "reading stops at the misplaced field";
  }
  // The struct still holds the result of the second text: the first small line stored 1, and the
  // repeated line stopped the read before 2 could replace it.
  EXPECT_EQ(s.small, 1) << "data read before the error stays";

  // A name no struct knows ends the top level silently: later fields are not read.
  std::string log =
      logged([&] { EXPECT_EQ(qntext_read(string_lit("---\nsmall 4\nbogus 1\nword 3\n"), &kScalarType, &s, nullptr, nullptr), 1); });
  EXPECT_EQ(s.small, 4);
  EXPECT_EQ(s.word, 0u);
  // Unlike a misplaced known field, an unknown name causes neither a failure nor a log line, so
  // the caller gets 1 and a partly filled struct.
  EXPECT_EQ(log, "");
}

// ---- values by kind -----------------------------------------------------------------------

TEST_F(QntTest, ValueRulesByKind) {
  // The lines follow the declared order, as the reader demands, so a new line has to go in at its
  // field's place.
  const char* doc =
      "type QtScalars\nversion 1\n---\n"
      "small 300\n"                 // wraps in 8 bits
      "mid 70000x\n"                // digits up to the first other character
      "word 4294967297\n"           // wraps in 32 bits
      "big 1,000,000\n"             // every digit of the token
      "tiny -129\n"                 // wraps to 127
      "shrt +12\n"
      "sgn abc\n"                   // no digit: 0
      "huge -9,223,372,036,854,775,808\n"
      "ratio .5e1\n"
      "precise -1.5e-3\n"
      "flag True\n"                 // only exactly "true"
      "pos 1 2.5\n"                 // third component stays 0
      "name `quoted \"text\"` trailing\n"
      "mode MODE_AUTO\n"
      "xform 1 2 3 garbage\n"       // mat4 lines are accepted and ignored
      "tail 8\n";
  QtScalars s;
  ASSERT_EQ(qntext_read(string_lit(doc), &kScalarType, &s, nullptr, nullptr), 1);
  // 300 - 256 = 44.
  EXPECT_EQ(s.small, 44);
  // The digits stop at the x, and 70000 - 65536 leaves 4464.
  EXPECT_EQ(s.mid, 70000 % 65536);
  // 4294967297 is 2^32 + 1, so 1 remains.
  EXPECT_EQ(s.word, 1u);
  // Commas are skipped for integers. Float text differs: there "1,000" reads as 1, as
  // ParseKeepsTheNumberGrammar shows.
  EXPECT_EQ(s.big, 1000000u);
  // -129 + 256 = 127.
  EXPECT_EQ(s.tiny, 127);
  EXPECT_EQ(s.shrt, 12);
  EXPECT_EQ(s.sgn, 0);
  // The magnitude 9223372036854775808 is one more than the largest i64, so this value works only
  // if the sign is applied without overflowing on the way.
  EXPECT_EQ(s.huge, INT64_MIN);
  EXPECT_EQ(s.ratio, 5.0f);
  EXPECT_EQ(s.precise, -0.0015);
  EXPECT_EQ(s.flag, 0);
  EXPECT_EQ(s.pos[0], 1.0f);
  EXPECT_EQ(s.pos[1], 2.5f);
  EXPECT_EQ(s.pos[2], 0.0f);
  // Backticks let the text hold double quotes, and whatever follows the closing backtick is
  // dropped.
  EXPECT_STREQ(s.name.value, "quoted \"text\"");
  EXPECT_EQ(s.name.len, 13u);
  EXPECT_EQ(s.mode, 7);
  for (f32 m : s.xform) EXPECT_EQ(m, 0.0f);
  // Shows that the ignored xform line was consumed whole and did not end the struct early.
  EXPECT_EQ(s.tail, 8u);

  // Names match case-sensitively, so mode_on gives 0, as does a missing value. Signed numbers are
  // taken as they are, even when no enum entry has that value, as with -42 and 5.
  struct EnumCase {
    const char* line;
    i32 value;
  } enums[] = {{"mode MODE_ON", 1}, {"mode -42", -42}, {"mode +5", 5}, {"mode mode_on", 0}, {"mode", 0}};
  for (const EnumCase& c : enums) {
    std::string text = std::string("---\n") + c.line + "\n";
    ASSERT_EQ(qntext_read(text_of(text), &kScalarType, &s, nullptr, nullptr), 1);
    EXPECT_EQ(s.mode, c.value) << c.line;
  }
  ASSERT_EQ(qntext_read(string_lit("---\nratio -x\nflag true\n"), &kScalarType, &s, nullptr, nullptr), 1);
  EXPECT_EQ(s.flag, 1);
  EXPECT_EQ(s.ratio, 0.0f);
}

TEST_F(QntTest, InlineStringIsCutToCapacity) {
  std::string long_name(70, 'n');
  // A repeating alphabet rather than one letter, so that a shifted or misplaced cut changes the
  // text and not just its length.
  for (int i = 0; i < 70; i++) long_name[i] = (char)('a' + i % 26);
  std::string text = "---\nname " + long_name + "\n";
  QtScalars s;
  ASSERT_EQ(qntext_read(text_of(text), &kScalarType, &s, nullptr, nullptr), 1);
  // The 64-byte capacity includes the terminator, which leaves 63 characters.
  EXPECT_EQ(s.name.len, 63u);
  EXPECT_EQ(std::string(s.name.value), long_name.substr(0, 63));
  // An unclosed quote runs to the end of the line.
  ASSERT_EQ(qntext_read(string_lit("---\nname \"a b  c\n"), &kScalarType, &s, nullptr, nullptr), 1);
  EXPECT_STREQ(s.name.value, "a b  c");
}

TEST_F(QntTest, RangeWarningKeepsTheValue) {
  QtScalars s;
  std::string log;
  log = logged([&] { EXPECT_EQ(qntext_read(string_lit("---\n\npct 1.5\n"), &kScalarType, &s, nullptr, nullptr), 1); });
  EXPECT_EQ(s.pct, 1.5f);
  EXPECT_NE(log.find("qntext: line 3: QtScalars.pct = 1.5 is outside [0, 1] (shown 0..100 %): kept as written, "
                     "consumers clamp it"),
            std::string::npos)
      << log;
  log = logged([&] { EXPECT_EQ(qntext_read(string_lit("---\npct 0.5\n"), &kScalarType, &s, nullptr, nullptr), 1); });
  EXPECT_EQ(log.find("outside"), std::string::npos) << log;
}

// ---- nesting ------------------------------------------------------------------------------

TEST_F(QntTest, NestedStructEndsAtParentFieldWhateverTheIndent) {
  // Names decide the nesting. arc is not a field of KsScore but is one of KsRecords, so it closes
  // bastion, and the unindented "siege 7" then lands in arc. This works because the two structs
  // share no field names.
  const char* doc =
      "---\n"
      "bastion\n"
      "  siege 4\n"
      "      arc\n"  // a parent field, however deep its indent
      "siege 7\n"
      "   path 2\n"
      "brood\n"
      "empress 3\n";
  KsRecords r;
  ASSERT_EQ(qntext_read(string_lit(doc), &kRecordType, &r, nullptr, nullptr), 1);
  EXPECT_EQ(r.bastion.siege, 4u);
  EXPECT_EQ(r.arc.siege, 7u);
  EXPECT_EQ(r.arc.path, 2u);
  EXPECT_EQ(r.brood.empress, 3u);
  EXPECT_EQ(r.bastion.path, 0u);
}

TEST_F(QntTest, FixedArraysAndUnions) {
  // Nothing in the text separates the elements of spawns: a line naming siege again, a field
  // already passed, starts the next element. For wave the first number is the item count, so "3 -1
  // 2" announces three items but supplies two, and the third stays 0.
  const char* doc =
      "---\n"
      "spawns 3\n"
      "  siege 1\n  storm 2\n  empress 3\n"  // each element omits its last field
      "  siege 4\n  storm 5\n  empress 6\n"
      "  siege 7\n"
      "wave 3 -1 2\n"
      "body\n"
      "  kind SHAPE_BOX\n"
      "  box\n"
      "    w 2.5\n"
      "    h 4\n"
      "last 9\n";
  QtScene s;
  ASSERT_EQ(qntext_read(string_lit(doc), &kSceneType, &s, nullptr, nullptr), 1);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.spawns[0].siege, 1u);
  EXPECT_EQ(s.spawns[0].empress, 3u);
  EXPECT_EQ(s.spawns[1].siege, 4u);
  EXPECT_EQ(s.spawns[1].storm, 5u);
  EXPECT_EQ(s.spawns[2].siege, 7u);
  EXPECT_EQ(s.spawns[3].siege, 0u);
  EXPECT_EQ(s.wave[0], -1);
  EXPECT_EQ(s.wave[1], 2);
  EXPECT_EQ(s.wave[2], 0);
  EXPECT_EQ(s.body.kind, 1);
  QtBox box;
  // The variant is copied out because shape is a plain byte array and not a QtBox object.
  memcpy(&box, s.body.shape, sizeof box);
  EXPECT_EQ(box.w, 2.5f);
  EXPECT_EQ(box.h, 4.0f);
  EXPECT_EQ(s.last, 9u);

  // A count above the capacity is limited to it.
  ASSERT_EQ(qntext_read(string_lit("---\nspawns 99\nwave 10 1 2 3 4\n"), &kSceneType, &s, nullptr, nullptr), 1);
  // The stored count is the limited one, 4, although the text gives no elements at all. It does
  // not tell how many were actually read.
  EXPECT_EQ(s.count, 4u);
  // The count 10 is cut to 3, so 1, 2 and 3 are stored and the 4 is dropped.
  EXPECT_EQ(s.wave[2], 3);

  // The writer follows the enum to the variant and writes what the reader reads back.
  std::string text = write(&kSceneType, &s, 1);
  // Reading into the struct that was just written is fine here, since text is a separate copy. The
  // body was absent from the last document, so kind is 0 and the sphere variant makes this trip.
  ASSERT_EQ(qntext_read(text_of(text), &kSceneType, &s, nullptr, nullptr), 1) << text;
  std::string again = write(&kSceneType, &s, 1);
  EXPECT_EQ(text, again);
  memset(&s, 0, sizeof s);
  // Value 2 selects the raw variant, which is written as a single "raw 77" line inside body rather
  // than as a nested block.
  s.body.kind = 2;
  u32 raw = 77;
  memcpy(s.body.shape, &raw, 4);
  text = write(&kSceneType, &s, 1);
  EXPECT_NE(text.find("\n  raw 77\n"), std::string::npos) << text;
}

// ---- writer -------------------------------------------------------------------------------

TEST_F(QntTest, WriterProducesTheDocumentFormat) {
  KsRecords r{};
  r.bastion = {4210, 0, 0, 2};
  std::string text = write(&kRecordType, &r, 1);
  // The writer emits zero fields as well, although the reader would accept their absence, and
  // indents each nested level by two spaces.
  EXPECT_EQ(text,
            "type KsRecords\nversion 1\n---\n"
            "bastion\n  siege 4210\n  storm 0\n  empress 0\n  path 2\n"
            "arc\n  siege 0\n  storm 0\n  empress 0\n  path 0\n"
            "brood\n  siege 0\n  storm 0\n  empress 0\n  path 0\n");
  KsRecords back;
  u32 version = 0;
  ASSERT_EQ(qntext_read(text_of(text), &kRecordType, &back, &version, nullptr), 1);
  EXPECT_EQ(version, 1u);
  // A byte comparison works for this type because it consists of u32 values alone and has no
  // padding.
  EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
}

TEST_F(QntTest, ScalarsRoundTrip) {
  // The values sit at the edges of their types: the largest u16 and u64, the smallest signed
  // integers, a negative zero and an f32 close to its maximum of about 3.4e38.
  QtScalars s{};
  s.small = 200;
  s.mid = 65535;
  s.word = 4000000000u;
  s.big = 18446744073709551615ull;
  s.tiny = -128;
  s.shrt = -32768;
  s.sgn = INT32_MIN;
  s.huge = INT64_MIN;
  s.ratio = 0.1f;
  s.precise = 1e300;
  s.flag = 1;
  s.pos[0] = -0.0f;
  s.pos[1] = 3e38f;
  s.pos[2] = 1e-40f;  // subnormal
  string64_from_cstr(&s.name, "say \"hi\"");
  s.mode = 1;
  s.pct = 0.25f;
  s.tail = 1;
  i32 ok = 0;
  std::string text = write(&kScalarType, &s, 4, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_NE(text.find("\nratio 0.100000\n"), std::string::npos) << text;
  // The text contains double quotes, so the writer switches to backticks as delimiters.
  EXPECT_NE(text.find("\nname `say \"hi\"`\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmode MODE_ON\n"), std::string::npos) << text;
  // A mat4 is written as its name and a space, without numbers. Its contents are therefore lost in
  // a round trip, which matches the reader ignoring such lines.
  EXPECT_NE(text.find("\nxform \n"), std::string::npos) << text;
  QtScalars back;
  ASSERT_EQ(qntext_read(text_of(text), &kScalarType, &back, nullptr, nullptr), 1) << text;
  // Comparing bytes tells -0.0f from 0.0f, which == would treat as equal. The range stops before
  // name, which is compared as a string below.
  EXPECT_EQ(memcmp(&back, &s, offsetof(QtScalars, name)), 0) << text;
  EXPECT_STREQ(back.name.value, "say \"hi\"");
  EXPECT_EQ(back.mode, 1);
  EXPECT_EQ(back.tail, 1u);
}

TEST_F(QntTest, TextThatNoQuoteCanHoldIsRefused) {
  // The first text holds both quote characters, so neither can enclose it. The second holds a line
  // break, which would end the value early.
  const char* texts[] = {"both \" and `", "two\nlines"};
  for (const char* t : texts) {
    QtScalars s{};
    string64_from_cstr(&s.name, t);
    i32 ok = 1;
    std::string text;
    std::string log = logged([&] { text = write(&kScalarType, &s, 1, &ok); });
    EXPECT_EQ(ok, 0);
    EXPECT_NE(log.find("cannot be written so that it reads back"), std::string::npos) << log;
    // The refused field is still written, as an empty quoted string, so the document keeps its
    // shape while the return value reports the failure.
    EXPECT_NE(text.find("\nname \"\"\n"), std::string::npos) << text;
  }
}

// ---- float text ---------------------------------------------------------------------------

TEST(QntFloat, CandidateTexts) {
  EXPECT_EQ(f32_text(0.5f), "0.500000");
  EXPECT_EQ(f32_text(1.0f), "1.000000");
  EXPECT_EQ(f32_text(0.1f), "0.100000");
  EXPECT_EQ(f32_text(-2.25f), "-2.250000");
  // Six decimals would print this as zero, so more are used until the text reads back.
  EXPECT_EQ(f32_text(1e-9f), "0.000000001");
  // The normalised mantissa of 1e-12f rounds up to ten at one digit; the text still reads back.
  EXPECT_EQ(f32_text(1e-12f), "10.e-13");
  EXPECT_EQ(f32_text(-0.0f), "-0.000000");
  EXPECT_EQ(f64_text(0.5), "0.500000");
  EXPECT_EQ(f64_text(0.1), "0.100000");
  // In f64 this sum is not the double nearest to 0.3, and it takes 17 significant digits to tell
  // the two apart.
  EXPECT_EQ(f64_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(f64_text(1e300).find('e') != std::string::npos, true);
  // Values whose scaled form leaves the u64 range take the exponent form.
  EXPECT_EQ(f32_text(3.0e19f).find('e') != std::string::npos, true) << f32_text(3.0e19f);
  // 1.5e16 itself fits in a u64, whose limit is about 1.8e19, but with six decimals scaled in it
  // would be 1.5e22.
  EXPECT_EQ(f64_text(1.5e13 * 1000).find('e') != std::string::npos, true) << f64_text(1.5e16);
  EXPECT_EQ(f64_text(NAN), "nan");
  EXPECT_EQ(f64_text(-INFINITY), "-inf");
  EXPECT_EQ(f32_text(INFINITY), "inf");
}

TEST(QntFloat, RandomF32ReadBackBitExact) {
  std::mt19937_64 rng(1234);
  u32 fails = 0;
  std::string first;
  for (int i = 0; i < 200000; i++) {
    // Random bits reach subnormals and all exponents alike. About 1 pattern in 256 has the
    // exponent of infinity or NaN and is skipped below.
    u32 bits = (u32)rng();
    f32 x;
    memcpy(&x, &bits, 4);
    if (!std::isfinite(x)) continue;
    std::string t = f32_text(x);
    // The text is parsed as f64 and then narrowed, so this also checks that rounding twice still
    // ends at the original f32.
    f32 back = (f32)qntext_parse_float(t.data(), (u32)t.size());
    // The increment runs on a mismatch alone, because && stops before it otherwise. first
    // therefore keeps the text of the earliest failure while fails counts them all.
    if (memcmp(&x, &back, 4) != 0 && fails++ == 0) first = t;
  }
  EXPECT_EQ(fails, 0u) << first;
}

TEST(QntFloat, DecimalBornF64ReadBackBitExact) {
  // Values that came from text of up to 15 significant digits, huge and tiny included.
  std::mt19937_64 rng(99);
  u32 fails = 0;
  std::string first;
  for (int i = 0; i < 100000; i++) {
    char src[64];
    // Up to 15 digits with an exponent from -300 to 299. Large digits with a large exponent, such
    // as 15 digits with e299, exceed the f64 range and become infinite, which the check below
    // skips.
    int n = snprintf(src, sizeof src, "%s%llue%d", (rng() & 1) ? "-" : "", (unsigned long long)(rng() % 1000000000000000ull),
                     (int)(rng() % 600) - 300);
    f64 x = parse_f64(src, (u32)n);
    if (!std::isfinite(x)) continue;
    std::string t = f64_text(x);
    f64 back = qntext_parse_float(t.data(), (u32)t.size());
    if (memcmp(&x, &back, 8) != 0 && fails++ == 0) first = std::string(src) + " -> " + t;
  }
  EXPECT_EQ(fails, 0u) << first;
}

// Any finite bit pattern, huge and tiny magnitudes included, comes back bit for bit.
TEST(QntFloat, ArbitraryF64ReadBackBitExact) {
  std::mt19937_64 rng(4321);
  u32 fails = 0;
  std::string first;
  for (int i = 0; i < 100000; i++) {
    u64 bits = rng();
    f64 x;
    memcpy(&x, &bits, 8);
    // Raw patterns spread over the whole exponent range, so few have everyday sizes. Odd rounds
    // fill that gap: the shift leaves 53 bits, which an f64 holds exactly, and the scaling keeps
    // the result below 2^59.
    if (i % 2) x = std::ldexp((f64)(bits >> 11), (int)(rng() % 120) - 60 - 53);
    if (!std::isfinite(x)) continue;
    std::string t = f64_text(x);
    f64 back = qntext_parse_float(t.data(), (u32)t.size());
    if (memcmp(&x, &back, 8) != 0 && fails++ == 0) first = t;
  }
  EXPECT_EQ(fails, 0u) << first;
}

// Texts on both sides of the short exact path (19 significant digits, an integer of 2^53,
// powers of ten up to 22, leading and trailing zeros, long fractions) read as the correctly
// rounded conversion of the C library reads them, bit for bit.
TEST(QntFloat, ParseEqualsTheCorrectlyRoundedConversion) {
  std::vector<std::string> texts = {
      "9007199254740992",   "9007199254740993",     "9007199254740991.0", "900719925474099.3",
      "1234567890123456789", "12345678901234567890", "0.1234567890123456789", "0.00000000000000000000123",
      "1e22",               "1e23",                 "3e-22",               "3e-23",
      "123.456e20",         "123.456e-20",          "000000000000000000000001.5", "4.9e-324",
      "1.7976931348623157e308", "-0.000", "+17.25e+2", "0.30000000000000004", "2.2250738585072014e-308",
      "1.00000000000000000000000000001", "7.0e0", "5e-1",
  };
  std::mt19937_64 rng(77);
  for (int i = 0; i < 20000; i++) {
    // 1 to 21 digits with the point anywhere (or nowhere) and an exponent near the path's limits.
    std::string t = (rng() & 1) ? "-" : "";
    // point runs from 0 to digits + 1. At 0 the text starts with the point, and the last two
    // values are never reached by the loop, so the text has none.
    const int digits = 1 + (int)(rng() % 21), point = (int)(rng() % (digits + 2));
    for (int d = 0; d < digits; d++) {
      if (d == point) t += '.';
      t += (char)('0' + rng() % 10);
    }
    // Two texts in three get an exponent, from -30 to 30, which crosses the power-of-ten limit of
    // 22 on both sides.
    if (rng() % 3) t += "e" + std::to_string((int)(rng() % 61) - 30);
    texts.push_back(t);
  }
  // strtod follows the locale's decimal separator, so the reference conversion is pinned to the
  // "C" locale, where it is a point.
  locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  ASSERT_TRUE(c);
  u32 fails = 0;
  std::string first;
  for (const std::string& t : texts) {
    const f64 want = strtod_l(t.c_str(), nullptr, c), got = qntext_parse_float(t.data(), (u32)t.size());
    if (memcmp(&want, &got, 8) != 0 && fails++ == 0) first = t;
  }
  freelocale(c);
  EXPECT_EQ(fails, 0u) << first;
}

TEST(QntFloat, ParseKeepsTheNumberGrammar) {
  // These cases are fixed by hand because the C library is no reference for all of them: strtod
  // reads "0x10" as hexadecimal 16, while this parser stops at the x and returns 0. An e without
  // exponent digits is ignored, so "1e+" is 1.
  struct Case {
    const char* text;
    f64 value;
  } cases[] = {
      {"1.5e-3", 0.0015},  {"-0", -0.0},       {"12abc", 12.0},        {"0x10", 0.0},
      {"1e", 1.0},         {"1e+", 1.0},       {" +.5", 0.5},          {"1,000", 1.0},
      {"1e999999", INFINITY}, {"2.5e-999999", 0.0},
  };
  for (const Case& c : cases) {
    // The length is passed without the terminator, so the parser has to stop at the end of the
    // text by count.
    f64 v = qntext_parse_float(c.text, (u32)strlen(c.text));
    // Comparing bytes is what makes the "-0" case meaningful, since -0.0 == 0.0 holds.
    EXPECT_EQ(memcmp(&v, &c.value, 8), 0) << c.text << " -> " << v;
  }
}

}  // namespace

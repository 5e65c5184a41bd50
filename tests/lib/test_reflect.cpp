// Reflection: the type table's lifecycle and lookups, struct text through the formatter,
// range clamping and range text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/format.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "os/os.h"

namespace {

// Nested inside RfSample as pos, so printing and clamping have to follow a sub-type; the formatter
// test also prints it alone.
struct RfVec {
  f32 x, y;
};
struct RfSample {
  u32 a;
  // Described as FIELD_VEC2, so a plain pair of floats prints as one value, (0.5, 2), not as a
  // list of named members.
  f32 b[2];
  i32 mode;
  // A u8 holds up to 255, which leaves room to store 250 above the range's maximum of 200 and see
  // it printed as is or clamped.
  u8 level;
  f32 ratio;
  i32 free_i;
  f64 big;
  b32 on;
  RfVec pos;
  const char* label;
  u64 count;
};

constexpr FieldRange kLevelRange = {0, 200, 0, 0, FIELD_UNIT_NONE, FIELD_RANGE_MIN | FIELD_RANGE_MAX};
constexpr FieldRange kRatioRange = {0.25, 4, 0, 0, FIELD_UNIT_FACTOR, FIELD_RANGE_MIN | FIELD_RANGE_MAX};
// The bounds 0 and 1 are filled in but no flag switches them on, so ClampStruct expects 1000 to
// stay 1000.
constexpr FieldRange kFreeRange = {0, 1, 0, 0, FIELD_UNIT_NONE, 0};
// Attached to a struct field, this range applies to x and y separately.
constexpr FieldRange kPosRange = {-1, 1, 0, 0, FIELD_UNIT_METERS, FIELD_RANGE_MIN | FIELD_RANGE_MAX};
// The values leave a gap between 1 and 7: a mode of 7 prints as MODE_AUTO, while 5 has no name and
// prints as the number.
constexpr EnumValue kModes[] = {{"MODE_OFF", 0}, {"MODE_ON", 1}, {"MODE_AUTO", 7}};
constexpr EnumDesc kModeEnum = {"RfMode", 3, kModes};

constexpr FieldDesc kVecFields[] = {QN_FIELD(RfVec, x, FIELD_F32), QN_FIELD(RfVec, y, FIELD_F32)};
constexpr TypeDesc kVecType = QN_TYPE(RfVec, kVecFields);

// The order here is the order of the printed text, so moving an entry changes the string
// StructTextByKind expects. The enum, range and sub-type helpers wrap a plain QN_FIELD and can be
// nested, as pos does with both a sub-type and a range.
constexpr FieldDesc kSampleFields[] = {
    QN_FIELD(RfSample, a, FIELD_U32),
    QN_FIELD(RfSample, b, FIELD_VEC2),
    field_enum(QN_FIELD(RfSample, mode, FIELD_ENUM), &kModeEnum),
    field_range(QN_FIELD(RfSample, level, FIELD_U8), &kLevelRange),
    field_range(QN_FIELD(RfSample, ratio, FIELD_F32), &kRatioRange),
    field_range(QN_FIELD(RfSample, free_i, FIELD_I32), &kFreeRange),
    QN_FIELD(RfSample, big, FIELD_F64),
    QN_FIELD(RfSample, on, FIELD_B32),
    field_range(field_sub(QN_FIELD(RfSample, pos, FIELD_STRUCT), &kVecType), &kPosRange),
    QN_FIELD(RfSample, label, FIELD_STRING),
    QN_FIELD(RfSample, count, FIELD_U64),
};
constexpr TypeDesc kSampleType = QN_TYPE(RfSample, kSampleFields);

// Builds the string from sb.length, not from a terminator. The buffer is 512 bytes, so a sample
// whose text is longer could not be compared in full.
std::string print(const void* data, const TypeDesc* type) {
  char buf[512];
  StringBuilder sb;
  sb_init(&sb, buf, sizeof buf);
  reflect_print_struct(&sb, data, type);
  return std::string(buf, sb.length);
}

// A table of n generated types, kept alive for the process (the type table points at them).
const TypeDesc* const* make_types(u32 n, const char* prefix) {
  auto* names = new std::vector<std::string>();
  auto* descs = new std::vector<TypeDesc>(n);
  auto* ptrs = new std::vector<const TypeDesc*>(n);
  // The descriptors keep c_str() pointers into these strings. Without the reserve, a growing
  // vector would move the strings, and short ones stored inside the string object would change
  // address and leave earlier names dangling.
  names->reserve(n);
  for (u32 i = 0; i < n; i++) {
    names->push_back(std::string(prefix) + std::to_string(i));
    (*descs)[i] = reflect_type((*names)[i].c_str(), 4, 4, nullptr, 0, 1, nullptr);
    (*ptrs)[i] = &(*descs)[i];
  }
  return ptrs->data();
}

// The type table is process-wide and finalised once, so every lifecycle case runs in a
// freshly started child process.
struct TypeTableTest : ::testing::Test {
  // The threadsafe style runs the test binary again for each death statement, so the child begins
  // with an empty type table whatever the parent has done.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Tables of every size find each of their types by name and by hash, and a name that is not
// there ends its probe at a free slot: the table is a power of two at most half full.
TEST_F(TypeTableTest, EveryTypeIsFoundAtEveryTableSize) {
  // 128 types fit at half load in 256 slots, while 129 need 258 and so push the table to 512. 4096
  // is the largest number of types accepted.
  for (u32 types : {1u, 128u, 129u, 300u, 4096u}) {
    // The exit code tells which check failed: 1 is the count, 2 and 3 the two lookups, 4 the
    // absent name, 5 the slot count.
    EXPECT_EXIT(
        {
          const TypeDesc* const* list = make_types(types, "T");
          type_table_register(list, types);
          type_table_finalize();
          type_table_finalize();  // later calls do nothing
          if (type_table_state()->type_count != types) _exit(1);
          for (u32 i = 0; i < types; i++) {
            if (type_table_get(list[i]->name) != list[i]) _exit(2);
            // Two generated names with the same 32-bit hash could not both pass here, because one
            // argument would have to return two descriptors. A new prefix or a larger count must
            // stay free of such collisions.
            if (type_table_get_by_typehash(fnv1a32(list[i]->name)) != list[i]) _exit(3);
          }
          if (type_table_get("T-missing") != nullptr) _exit(4);
          u32 slots = type_table_state()->slot_mask + 1;
          if ((slots & (slots - 1)) != 0 || slots < 2 * types) _exit(5);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << types << " types";
  }
}

// Leaves through _exit on each path, with a different code per check, so the parent's
// ExitedWithCode(0) holds when all of them passed.
[[noreturn]] void lookups_child() {
  static const TypeDesc* engine[] = {&kSampleType, &kVecType};
  type_table_register(engine, 2);
  type_table_register(make_types(200, "Game"), 200);
  // Before finalising, a lookup by hash answers null, whereas a lookup by name stops the process,
  // as MisuseStopsTheProcess expects.
  if (type_table_get_by_typehash(fnv1a32("RfVec")) != nullptr) _exit(1);  // not finalised yet
  type_table_finalize();
  if (type_table_get("RfSample") != &kSampleType) _exit(2);
  if (type_table_get("RfVec") != &kVecType) _exit(3);
  // The last entry of the second table, which shows that both registered tables were taken in to
  // their ends.
  const TypeDesc* g = type_table_get("Game199");
  if (!g || std::string(g->name) != "Game199") _exit(4);
  if (type_table_get("Missing") != nullptr) _exit(5);
  if (type_table_get_by_typehash(fnv1a32("RfVec")) != &kVecType) _exit(6);
  if (type_table_get_by_typehash(fnv1a32("Missing")) != nullptr) _exit(7);
  _exit(0);
}

TEST_F(TypeTableTest, LookupsByNameAndHash) { EXPECT_EXIT(lookups_child(), ::testing::ExitedWithCode(0), ""); }

// Both arrays hold the very same descriptor, and that still counts as a duplicate: the name
// decides, not the pointer.
void register_twice() {
  static const TypeDesc* a[] = {&kVecType};
  static const TypeDesc* b[] = {&kVecType};
  type_table_register(a, 1);
  type_table_register(b, 1);
  type_table_finalize();
}

TEST_F(TypeTableTest, MisuseStopsTheProcess) {
  static const TypeDesc* one[] = {&kVecType};
  // Each of the eight tables gets its own prefix (Ok0_, Ok1_ and so on), so no duplicate name can
  // stop the process before the ninth table does.
  EXPECT_DEATH(
      {
        for (int i = 0; i < 8; i++) type_table_register(make_types(1, ("Ok" + std::to_string(i) + "_").c_str()), 1);
        type_table_register(one, 1);
      },
      "assert triggered: type_table_register: too many tables \\(max 8\\)");
  EXPECT_DEATH(
      {
        type_table_finalize();
        type_table_register(one, 1);
      },
      "assert triggered: type_table_register after finalize — register every table before the first lookup");
  EXPECT_DEATH(type_table_get("RfVec"), "assert triggered: type_table_get before type_table_finalize");
  EXPECT_DEATH(register_twice(),
      "duplicate type name 'RfVec' registered by two tables \\(or an FNV-64 collision with 'RfVec'\\)");
  // 4096 types in one table and one more in another make 4097: the limit is on the sum over the
  // tables, not on a single one.
  EXPECT_DEATH(
      {
        type_table_register(make_types(4096, "A"), 4096);
        type_table_register(one, 1);
        type_table_finalize();
      },
      "assert triggered: type table: too many types \\(max 4096\\) — bump TYPE_TABLE_MAX_TYPES");
}

TEST(Reflect, StructTextByKind) {
  RfSample s{};
  s.a = 1;
  s.b[0] = 0.5f;
  s.b[1] = 2.0f;
  s.mode = 7;
  // Above the maximum of 200 on purpose: printing shows the stored value and does not clamp.
  s.level = 250;
  s.ratio = 1.0f / 3.0f;
  s.free_i = -12;
  s.big = 2.0 / 3.0;
  s.on = 1;
  s.pos = {1.25f, -3.0f};
  s.label = "hi";
  // The largest u64. A detour through f64 would round it to 18446744073709551616, so the text
  // proves that the integer is printed exactly.
  s.count = 18446744073709551615ull;
  EXPECT_EQ(print(&s, &kSampleType),
            "{ a: 1, b: (0.5, 2), mode: MODE_AUTO, level: 250, ratio: 0.33, free_i: -12, big: 0.67, on: true, "
            "pos: { x: 1.25, y: -3 }, label: \"hi\", count: 18446744073709551615 }");
  s.mode = 5;  // no EnumValue has it
  s.label = nullptr;
  s.on = 0;
  std::string t = print(&s, &kSampleType);
  EXPECT_NE(t.find("mode: 5,"), std::string::npos) << t;
  EXPECT_NE(t.find("label: null"), std::string::npos) << t;
  EXPECT_NE(t.find("on: false"), std::string::npos) << t;
}

TEST(Reflect, UnprintableKindsGiveQuestionMark) {
  struct Odd {
    f32 m[16];
    u32 arr[4];
    u64 handle;
    String32Bytes name;
  };
  static const FieldDesc fields[] = {QN_FIELD(Odd, m, FIELD_MAT4), QN_FIELD(Odd, arr, FIELD_ARRAY),
                                     QN_FIELD(Odd, handle, FIELD_HANDLE), QN_FIELD(Odd, name, FIELD_INLINE_STRING)};
  static const TypeDesc type = reflect_type("Odd", sizeof(Odd), alignof(Odd), fields, 4, 1, nullptr);
  Odd o{};
  // The expected [9] is this first element; the three zeros after it do not appear in the text.
  o.arr[0] = 9;
  EXPECT_EQ(print(&o, &type), "{ m: [mat4], arr: [9], handle: ?, name: ? }");
}

TEST(Reflect, FormatterPrintsReflectedStruct) {
  RfVec v{0.5f, 2.0f};
  char buf[128];
  // The formatter puts the type name before the braces; reflect_print_struct and
  // reflect_format_struct give the braces alone.
  qn_format(buf, sizeof buf, "pos=% end", fa_struct(&v, &kVecType));
  EXPECT_STREQ(buf, "pos=RfVec { x: 0.5, y: 2 } end");
  // A room too small cuts the text and keeps the terminator.
  char small[12];
  // Here n is the length of the text that was kept. The comparison takes the first n characters of
  // the full text, so it holds wherever the cut falls.
  u64 n = qn_format(small, sizeof small, "%", fa_struct(&v, &kVecType));
  EXPECT_LT(n, sizeof small);
  EXPECT_EQ(std::string(small), std::string("RfVec { x: 0.5, y: 2 }").substr(0, n));
  i32 cut = 0;
  char tiny[6];
  // Six bytes hold five characters and the terminator, which is exactly "{ x: ", and cut reports
  // that the rest was lost.
  reflect_format_struct(&kVecType, &v, tiny, sizeof tiny, &cut);
  EXPECT_EQ(cut, 1);
  EXPECT_STREQ(tiny, "{ x: ");
}

TEST(Reflect, ClampStruct) {
  RfSample s{};
  s.level = 250;          // max 200
  // NaN compares false with both bounds, so a plain below-or-above test would let it through; it
  // has to end at the minimum.
  s.ratio = NAN;          // min 0.25
  s.free_i = 1000;        // range without flags: never changed
  s.pos = {NAN, -5.0f};   // per component: NaN -> min, -5 -> -1
  // The count is of changed numbers, not fields: level, ratio, pos.x and pos.y make 4, and free_i
  // adds nothing.
  EXPECT_EQ(reflect_clamp_struct(&kSampleType, &s), 4u);
  EXPECT_EQ(s.level, 200);
  EXPECT_EQ(s.ratio, 0.25f);
  EXPECT_EQ(s.free_i, 1000);
  EXPECT_EQ(s.pos.x, -1.0f);
  EXPECT_EQ(s.pos.y, -1.0f);
  EXPECT_EQ(reflect_clamp_struct(&kSampleType, &s), 0u);  // already inside
  s.ratio = 9.5f;
  EXPECT_EQ(reflect_clamp_struct(&kSampleType, &s), 1u);
  EXPECT_EQ(s.ratio, 4.0f);
  EXPECT_EQ(reflect_clamp_struct(nullptr, &s), 0u);
  EXPECT_EQ(reflect_clamp_struct(&kSampleType, nullptr), 0u);

  // Nested structs without a range of their own are clamped through.
  struct Outer {
    RfSample inner;
  };
  static const FieldDesc of[] = {field_sub(QN_FIELD(Outer, inner, FIELD_STRUCT), &kSampleType)};
  static const TypeDesc ot = QN_TYPE(Outer, of);
  Outer o{};
  o.inner.level = 201;
  // Set because a zeroed ratio lies below 0.25 and would be clamped too, making the count 2. The
  // zeroed pos is already inside -1 to 1.
  o.inner.ratio = 1.0f;
  EXPECT_EQ(reflect_clamp_struct(&ot, &o), 1u);
  EXPECT_EQ(o.inner.level, 200);
}

TEST(Reflect, ClampWritesBackThroughTheFieldsKind) {
  struct Ints {
    i16 s;
    u64 u;
    i64 neg;
  };
  // Fractional bounds on integer fields: -30000 is clamped to -100.7 and stored as -100, and 5000
  // to 100.9 and stored as 100. Both results lie inside the range again.
  static const FieldRange lo = {-100.7, 100.9, 0, 0, 0, FIELD_RANGE_MIN | FIELD_RANGE_MAX};
  // Bounds far beyond what an i64 can hold must leave a value between them alone, so -5 stays and
  // is not counted.
  static const FieldRange wide = {-1e30, 1e30, 0, 0, 0, FIELD_RANGE_MIN | FIELD_RANGE_MAX};
  static const FieldDesc f[] = {field_range(QN_FIELD(Ints, s, FIELD_I16), &lo),
                                field_range(QN_FIELD(Ints, u, FIELD_U64), &lo),
                                field_range(QN_FIELD(Ints, neg, FIELD_I64), &wide)};
  static const TypeDesc t = QN_TYPE(Ints, f);
  Ints v{-30000, 5000, -5};
  EXPECT_EQ(reflect_clamp_struct(&t, &v), 2u);
  EXPECT_EQ(v.s, -100);  // truncated toward zero
  EXPECT_EQ(v.u, 100u);
  EXPECT_EQ(v.neg, -5);
}

TEST(Reflect, ReadNumberAndPrimitiveKinds) {
  f64 out = 0;
  i16 v = -7;
  EXPECT_EQ(reflect_read_number(FIELD_I16, &v, &out), 1);
  EXPECT_EQ(out, -7.0);
  // Booleans and vectors do not count as single numbers, so the result is 0, although a b32 does
  // have a primitive kind below.
  EXPECT_EQ(reflect_read_number(FIELD_B32, &v, &out), 0);
  EXPECT_EQ(reflect_read_number(FIELD_VEC2, &v, &out), 0);
  EXPECT_EQ(field_kind_of_primitive(&reflect_type_u8), 0u);
  EXPECT_EQ(field_kind_of_primitive(&reflect_type_i64), (u32)FIELD_I64);
  EXPECT_EQ(field_kind_of_primitive(&reflect_type_f64), (u32)FIELD_F64);
  EXPECT_EQ(field_kind_of_primitive(&reflect_type_b32), (u32)FIELD_B32);
  EXPECT_EQ(field_kind_of_primitive(&reflect_type_char), 0u);
  EXPECT_EQ(field_kind_of_primitive(&kVecType), 0u);
  // The standard FNV-1a values of a known text.
  EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
}

// The flags are written as numbers: 1 turns on the lower bound, 2 the upper, and 4 the second
// pair. In the radians case the brackets show the first pair, while the shown part converts the
// second: 3.14159 rad is 179.9998 degrees, printed as 180.
TEST(Reflect, RangeText) {
  struct Case {
    FieldRange r;
    const char* text;
  } cases[] = {
      {{0, 1, 0, 0, FIELD_UNIT_PERCENT, 3}, "[0, 1] (shown 0..100 %)"},
      {{0, 0, 0, 0, FIELD_UNIT_NONE, 1}, "[0, inf)"},
      {{0, 0, 0, 0, FIELD_UNIT_NONE, 0}, "(-inf, inf)"},
      {{-0.125, 2.5, 0, 0, FIELD_UNIT_METERS, 3}, "[-0.125, 2.5]"},
      {{0, 6.283185307179586, 0, 3.14159, FIELD_UNIT_RADIANS, 7}, "[0, 6.283185] (shown 0..180 deg)"},
      {{0, 1, 0, 0, FIELD_UNIT_TURNS, 2}, "(-inf, 1]"},        // neither bound pair nor soft range
      {{0, 1, 0, 0, 14, 3}, "[0, 1]"},                         // past the unit table
  };
  for (const Case& c : cases) {
    char out[128];
    u32 n = field_range_text(&c.r, out, sizeof out);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(n, strlen(c.text));
  }
  char small[5];
  // The result counts the characters written, without the terminator, and not the length the full
  // text would have had.
  EXPECT_EQ(field_range_text(&cases[0].r, small, sizeof small), 4u);
  EXPECT_STREQ(small, "[0, ");
}

}  // namespace

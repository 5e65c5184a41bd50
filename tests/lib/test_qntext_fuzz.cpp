// Seeded random mutation of .qnt documents and of typed blobs: the reader and the blob
// validator must never crash or read outside their input (run under ASan/UBSan), every blob
// the reader builds must validate, and every blob the validator accepts must be walkable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/blob_asset.h"
#include "lib/memory.h"
#include "lib/qntext.h"
#include "lib/reflect.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"
#include "support/qn_test_support.h"

namespace {

struct FzPair {
  u32 a;
  i16 b;
};
struct FzNode {
  BlobAssetHeader header;
  u32 level;
  i32 next;
};
struct FzDoc {
  BlobAssetHeader header;
  StringBlob title;
  BlobPtr nums;
  BlobPtr pairs;
  BlobPtr words;
  BlobPtr refs;
  BlobAssetRef icon;
  i32 node;
  f32 pos[3];
  f64 ratio;
  String32Bytes tag;
  i32 mode;
  u8 small;
  u64 big;
};

constexpr FieldDesc kPairFields[] = {QN_FIELD(FzPair, a, FIELD_U32), QN_FIELD(FzPair, b, FIELD_I16)};
constexpr TypeDesc kPairType = QN_TYPE(FzPair, kPairFields);
extern const TypeDesc kNodeType;
constexpr FieldDesc kNodeFields[] = {QN_FIELD(FzNode, header, FIELD_BLOB_HEADER), QN_FIELD(FzNode, level, FIELD_U32),
                                     field_pointer(field_sub(QN_FIELD(FzNode, next, FIELD_STRUCT), &kNodeType))};
constexpr TypeDesc kNodeType = QN_TYPE(FzNode, kNodeFields);
constexpr TypeDesc kStringType = reflect_type("StringBlob", 8, 4, nullptr, 0, 1, nullptr);
constexpr TypeDesc kRefType = reflect_type("BlobAssetRef", 24, 8, nullptr, 0, 1, nullptr);
constexpr EnumValue kFzModes[] = {{"A", 0}, {"B", 1}};
constexpr EnumDesc kFzModeEnum = {"FzMode", 2, kFzModes};
constexpr FieldRange kSmallRange = {0, 10, 0, 0, FIELD_UNIT_PERCENT, 3};
constexpr FieldDesc kDocFields[] = {
    QN_FIELD(FzDoc, header, FIELD_BLOB_HEADER),
    field_blob_string(QN_FIELD(FzDoc, title, FIELD_STRING)),
    field_blob_array(QN_FIELD(FzDoc, nums, FIELD_ARRAY), FIELD_F32, &reflect_type_f32),
    field_blob_array(QN_FIELD(FzDoc, pairs, FIELD_ARRAY), FIELD_STRUCT, &kPairType),
    field_blob_array(QN_FIELD(FzDoc, words, FIELD_ARRAY), FIELD_STRING, &kStringType),
    field_blob_array(QN_FIELD(FzDoc, refs, FIELD_ARRAY), FIELD_ASSET_REF, &kRefType),
    QN_FIELD(FzDoc, icon, FIELD_ASSET_REF),
    field_pointer(field_sub(QN_FIELD(FzDoc, node, FIELD_STRUCT), &kNodeType)),
    QN_FIELD(FzDoc, pos, FIELD_VEC3),
    QN_FIELD(FzDoc, ratio, FIELD_F64),
    field_inline_string(QN_FIELD(FzDoc, tag, FIELD_INLINE_STRING), 32),
    field_enum(QN_FIELD(FzDoc, mode, FIELD_ENUM), &kFzModeEnum),
    field_range(QN_FIELD(FzDoc, small, FIELD_U8), &kSmallRange),
    QN_FIELD(FzDoc, big, FIELD_U64),
};
constexpr TypeDesc kDocType = QN_TYPE(FzDoc, kDocFields);

const char* kSeeds[] = {
    "type FzDoc\nversion 3\n---\ntitle \"a title\"\nnums 4 1 2.5 -3e4 .5\npairs 2\n  a 1\n  b -2\n\n  a 3\n"
    "words 3 x `y\"` \"z z\"\nrefs 2\n  \"p/one\" u8\n  \"p/two\" 24 99\nicon \"i.qna\" u8\nnode\n  level 1\n"
    "  next\n    level 2\n    next\n      level 3\npos 1 2 3\nratio 0.25\ntag hello\nmode B\nsmall 12\n"
    "big 18446744073709551615\n",
    "---\nnums 0\npairs 0\nwords 0\n",
    "version 1\n---\r\ntitle ``\r\nmode 7\r\n",
};

const char* kTokens[] = {"nums",  "pairs", "words", "refs", "node",  "next", "level", "a",          "b",
                         "title", "tag",   "---",   "\"",   "`",     "\n",   " ",     "4294967295", "99999",
                         "-",     "e999",  "\t",    "1e-400", "0", "icon", "small", "big", "\r\n"};

std::string mutate(std::mt19937_64& rng, std::string s) {
  int steps = 1 + (int)(rng() % 6);
  for (int k = 0; k < steps; k++) {
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:  // flip a byte
        if (!s.empty()) s[rng() % s.size()] = (char)(rng() & 0xFF);
        break;
      case 1:  // insert a token
        s.insert(at, kTokens[rng() % QN_ARRAY_COUNT(kTokens)]);
        break;
      case 2:  // delete a span
        if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 16);
        break;
      case 3: {  // duplicate a span
        if (s.empty()) break;
        size_t from = rng() % s.size();
        s.insert(at, s.substr(from, 1 + rng() % 40));
        break;
      }
      case 4:  // a large count
        s.insert(at, std::to_string(rng() % 2 ? rng() : rng() % 100000));
        break;
      default:  // cut the text
        s.resize(at);
        break;
    }
  }
  return s;
}

struct QntFuzz : OneLaneTest {
  Arena* arena = nullptr;
  Allocator alloc{};
  void SetUp() override {
    OneLaneTest::SetUp();
    arena = arena_create(QN_MB(256), 0);
    arena_allocator(&alloc, arena);
    log_set_console_level(LOG_ERROR + 1);  // thousands of expected error lines
  }
  void TearDown() override {
    log_set_console_level(LOG_INFO);
    arena_destroy(arena);
    OneLaneTest::TearDown();
  }
};

TEST_F(QntFuzz, MutatedTextAndBlobs) {
  std::mt19937_64 rng(20240611);
  // ThreadSanitizer has no second thread to watch here and runs the parser many times slower: it
  // takes a tenth of the mutations, which the normal and AddressSanitizer builds run in full.
#ifdef QN_TSAN
  const u32 iterations = 600;
#else
  const u32 iterations = 6000;
#endif
  u32 built = 0, blob_accepted = 0;
  for (u32 iter = 0; iter < iterations; iter++) {
    TempScope scope = temp_begin(arena);
    std::string text = mutate(rng, kSeeds[rng() % QN_ARRAY_COUNT(kSeeds)]);
    // Exact-size heap copy so that ASan catches any read past the text.
    std::vector<char> exact(text.begin(), text.end());
    String s{exact.data(), (u32)exact.size()};

    FzDoc plain;
    u32 version = 0;
    qntext_read(s, &kDocType, &plain, &version, nullptr);

    u32 size = 0;
    u8* blob = (u8*)qntext_to_blob(&s, &kDocType, &size, &alloc);
    if (blob) {
      built++;
      ASSERT_TRUE(blob_validate(blob, size, &kDocType)) << text;
      // Flip bytes of a good blob: whatever the validator accepts must be safe to walk.
      for (int m = 0; m < 4; m++) {
        std::vector<u8> storage(size + 16);
        u8* copy = (u8*)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15);
        memcpy(copy, blob, size);
        int flips = 1 + (int)(rng() % 4);
        for (int f = 0; f < flips; f++) {
          u32 at = (u32)(rng() % size);
          copy[at] = (rng() % 3 == 0) ? (u8)(rng() & 0xFF) : (u8)(copy[at] ^ (1u << (rng() % 8)));
        }
        if (blob_validate(copy, size, &kDocType)) {
          blob_accepted++;
          // A fixed buffer: the text is cut, but the writer still walks every link.
          static char out[1 << 16];
          StringBuilder sb;
          sb_init(&sb, out, sizeof out);
          qntext_write(&sb, &kDocType, copy, 1);
        }
      }
    }
    temp_end(scope);
  }
  // The mutations must leave enough documents intact to exercise the blob paths.
  EXPECT_GT(built, iterations / 6);
  EXPECT_GT(blob_accepted, iterations / 60);
}

}  // namespace

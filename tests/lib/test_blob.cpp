// Typed blobs: the block builder and its links, text to blob, array reads with their type
// checks, and the refusal of damaged blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

struct BtItem {
  u32 id;
  f32 weight;
};
// A nested record carries a blob header of its own, with its own type hash and size, and can link
// to further records of the same type.
struct BtChild {
  BlobAssetHeader header;
  u32 depth;
  // The offset counts from the address of this field, not from the start of the record or the
  // blob.
  i32 next;  // offset to another BtChild, 0 = none
};
// Holds one field of each kind the blob format links: string, arrays of numbers, structs, strings
// and references, a single reference and a nested record. The plain tail after them shows that
// reading goes on correctly past the nested part.
struct BtDoc {
  BlobAssetHeader header;
  StringBlob title;
  BlobPtr values;  // u32
  BlobPtr items;   // BtItem
  BlobPtr names;   // StringBlob
  BlobAssetRef icon;
  BlobPtr refs;    // BlobAssetRef
  i32 child;       // offset to a BtChild, 0 = none
  u32 tail;
};

constexpr FieldDesc kItemFields[] = {QN_FIELD(BtItem, id, FIELD_U32), QN_FIELD(BtItem, weight, FIELD_F32)};
constexpr TypeDesc kItemType = QN_TYPE(BtItem, kItemFields);
// Declared ahead because BtChild links to itself: the field table needs the type's address, and
// the type needs the field table.
extern const TypeDesc kChildType;
constexpr FieldDesc kChildFields[] = {
    QN_FIELD(BtChild, header, FIELD_BLOB_HEADER), QN_FIELD(BtChild, depth, FIELD_U32),
    field_pointer(field_sub(QN_FIELD(BtChild, next, FIELD_STRUCT), &kChildType))};
constexpr TypeDesc kChildType = QN_TYPE(BtChild, kChildFields);
// A StringBlob is 8 bytes, aligned to 4. It is described without fields; the array field that uses
// it says that its elements are strings.
constexpr TypeDesc kStringBlobType = reflect_type("StringBlob", 8, 4, nullptr, 0, 1, nullptr);
constexpr TypeDesc kRefType = reflect_type("BlobAssetRef", 24, 8, nullptr, 0, 1, nullptr);
// The order matters beyond layout: text must give its fields in this order, and a text with title
// after values is refused.
constexpr FieldDesc kDocFields[] = {
    QN_FIELD(BtDoc, header, FIELD_BLOB_HEADER),
    field_blob_string(QN_FIELD(BtDoc, title, FIELD_STRING)),
    field_blob_array(QN_FIELD(BtDoc, values, FIELD_ARRAY), FIELD_U32, &reflect_type_u32),
    field_blob_array(QN_FIELD(BtDoc, items, FIELD_ARRAY), FIELD_STRUCT, &kItemType),
    field_blob_array(QN_FIELD(BtDoc, names, FIELD_ARRAY), FIELD_STRING, &kStringBlobType),
    field_sub(QN_FIELD(BtDoc, icon, FIELD_ASSET_REF), &kItemType),
    field_blob_array(QN_FIELD(BtDoc, refs, FIELD_ARRAY), FIELD_ASSET_REF, &kRefType),
    field_pointer(field_sub(QN_FIELD(BtDoc, child, FIELD_STRUCT), &kChildType)),
    QN_FIELD(BtDoc, tail, FIELD_U32),
};
constexpr TypeDesc kDocType = QN_TYPE(BtDoc, kDocFields);

// Covers the text forms side by side: counts followed by inline or indented elements, a backquoted
// string holding a double quote, a reference typed by name (u8) or by raw size and hash (12 345),
// and a child nested two deep. The first two items leave weight out.
const char* kDocText =
    "type BtDoc\nversion 2\n---\n"
    "title \"hello\"\n"
    "values 3 10 20 30\n"
    "items 3\n"
    "  id 1\n"   // every element omits its last field
    "  id 2\n"
    "  id 3\n"
    "  weight 0.5\n"
    "names 2 alpha `be\"ta`\n"
    "icon \"icons/a.qna\" BtItem\n"
    "refs 2\n"
    "  \"maps/one.qna\" u8\n"
    "\n"
    "  \"maps/two.qna\" 12 345\n"
    "child\n"
    "  depth 1\n"
    "  next\n"
    "    depth 2\n"
    "tail 77\n";

// Borrows the characters without copying them, so s must outlive the result. The terminator is not
// counted.
String text_of(const char* s) { return String{s, (u32)strlen(s)}; }

// A lane context so that text-to-blob takes its scratch from the lane's temp arena.
struct BlobTest : OneLaneTest {
  Arena* arena = nullptr;
  Allocator alloc{};
  void SetUp() override {
    // The lane must exist first: text-to-blob and several tests take scratch from its temp arenas.
    OneLaneTest::SetUp();
    arena = arena_create(QN_MB(64), 0);
    arena_allocator(&alloc, arena);
  }
  void TearDown() override {
    arena_destroy(arena);
    OneLaneTest::TearDown();
  }
  // The blob lives in the fixture's arena, so callers don't free it. A failed conversion gives
  // null, which callers check.
  BtDoc* doc(u32* size) {
    String t = text_of(kDocText);
    return (BtDoc*)qntext_to_blob(&t, &kDocType, size, &alloc);
  }
};

// Takes the record by reference because its offset counts from the record's own address; a copy
// elsewhere would point at the wrong bytes.
std::string str(const StringBlob& s) {
  u32 len;
  const char* p = blob_string_get(&s, &len);
  return std::string(p, len);
}

TEST_F(BlobTest, TextToBlobLinksEverything) {
  u32 size = 0;
  String t = text_of(kDocText);
  BtDoc* d = (BtDoc*)qntext_to_blob(&t, &kDocType, &size, &alloc);
  ASSERT_NE(d, nullptr);
  // Validation refuses a blob that is not 16-aligned, so the conversion has to hand out aligned
  // memory.
  EXPECT_EQ((uintptr_t)d % 16, 0u);
  // The magic starts with a zero byte, so it is compared as 8 raw bytes; a string compare would
  // stop at once.
  EXPECT_EQ(memcmp(d->header.magic, "\0QASSET\0", 8), 0);
  // This is the version of the blob format, unrelated to the "version 2" line in the text.
  EXPECT_EQ(d->header.version, 23u);
  EXPECT_EQ(d->header.asset_size, size);
  EXPECT_EQ(d->header.asset_type_hash, fnv1a32("BtDoc"));
  EXPECT_EQ(d->header.flags, 0u);
  EXPECT_EQ(d->header.dependencies.size, 0u);
  EXPECT_EQ(str(d->title), "hello");
  // The length output is optional. Byte 5, just after "hello", is the terminator, which the length
  // leaves out.
  EXPECT_EQ(blob_string_get(&d->title, nullptr)[5], 0);

  u32 n = 0;
  const u32* values = blob_array<u32>(&d->values, "u32", &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(values[0], 10u);
  EXPECT_EQ(values[2], 30u);
  const BtItem* items = blob_array<BtItem>(&d->items, "BtItem", &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(items[0].id, 1u);
  EXPECT_EQ(items[2].id, 3u);
  EXPECT_EQ(items[2].weight, 0.5f);
  const StringBlob* names = blob_array<StringBlob>(&d->names, "StringBlob", &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(str(names[1]), "be\"ta");
  EXPECT_EQ(str(d->icon.path), "icons/a.qna");
  EXPECT_EQ(d->icon.type_size, sizeof(BtItem));
  EXPECT_EQ(d->icon.typehash, fnv1a32("BtItem"));
  const BlobAssetRef* refs = blob_array<BlobAssetRef>(&d->refs, "BlobAssetRef", &n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(str(refs[0].path), "maps/one.qna");
  // The name u8 is resolved to its size and hash, while the second reference's raw 12 and 345 are
  // stored as given.
  EXPECT_EQ(refs[0].type_size, 1u);
  EXPECT_EQ(refs[0].typehash, fnv1a32("u8"));
  EXPECT_EQ(refs[1].type_size, 12u);
  EXPECT_EQ(refs[1].typehash, 345u);

  ASSERT_NE(d->child, 0);
  const BtChild* c = (const BtChild*)((const u8*)&d->child + d->child);
  EXPECT_EQ(c->depth, 1u);
  EXPECT_EQ(c->header.version, 23u);
  EXPECT_EQ(c->header.asset_type_hash, fnv1a32("BtChild"));
  // A nested header's size runs from the child to the end of the whole blob: a child at 400 in a
  // blob of 500 bytes would say 100.
  EXPECT_EQ(c->header.asset_size, size - (u64)((const u8*)c - (const u8*)d));
  ASSERT_NE(c->next, 0);
  const BtChild* c2 = (const BtChild*)((const u8*)&c->next + c->next);
  EXPECT_EQ(c2->depth, 2u);
  EXPECT_EQ(c2->next, 0);
  EXPECT_EQ(d->tail, 77u);
  EXPECT_TRUE(blob_validate(d, size, &kDocType));

  // The writer reads the blob image; its text builds the same blob again.
  StringBuilder sb;
  sb_create(&sb, 256, &alloc);
  ASSERT_EQ(qntext_write(&sb, &kDocType, d, 2), 1);
  String again = {sb.buffer, (u32)sb.length};
  u32 size2 = 0;
  void* d2 = qntext_to_blob(&again, &kDocType, &size2, &alloc);
  ASSERT_NE(d2, nullptr) << sb.buffer;
  // Must hold before the compare below, which reads size bytes from both blobs. That compare
  // covers padding too, so the builder's gaps have to come out the same each time.
  ASSERT_EQ(size2, size);
  EXPECT_EQ(memcmp(d2, d, size), 0) << sb.buffer;
}

TEST_F(BlobTest, FailedReadRestoresTheScratchArena) {
  Arena* scratch = ctx.temp_arenas[0];
  // Puts something in the arena first, so that a failed read which reset it to empty, rather than
  // to where it stood, would show.
  arena_push(scratch, 100, 8, 0);
  u64 position = scratch->position, last = scratch->last;
  // The last two fail at different limits. 4000000000 values of 4 bytes make 16000000000 bytes,
  // more than a u32 size can hold; 300000000 items of 8 bytes make 2400000000, which a u32 holds
  // but the scratch arena does not.
  const char* texts[] = {"type BtDoc\nvalues 3 1 2 3\n",                       // no separator
                         "---\nvalues 2 1 2\ntitle x\n",                       // out of order
                         "---\nvalues 4000000000\n",                           // larger than any blob
                         "---\nitems 300000000\n"};                            // larger than the scratch arena
  for (const char* t : texts) {
    // A non-zero start shows that failure writes 0 to the size rather than leaving it alone.
    u32 size = 77;
    String s = text_of(t);
    EXPECT_EQ(qntext_to_blob(&s, &kDocType, &size, &alloc), nullptr) << t;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(scratch->position, position) << t;
    EXPECT_EQ(scratch->last, last) << t;
  }
}

TEST_F(BlobTest, BuilderBlocksAndAlignment) {
  Arena* a = ctx.temp_arenas[1];
  // Everything the builder takes from the arena, blocks included, goes back at temp_end, so the
  // builder's pointers may be read only before that.
  TempScope scope = temp_begin(a);
  BlobBuilder b;
  blob_builder_begin(&b, a, 0);
  u32 at = 0;
  u8* first = (u8*)blob_builder_alloc(&b, 100, 8, &at);
  memset(first, 0xEE, 100);
  EXPECT_EQ(at, 0u);
  // 100 is already a multiple of 4, so no padding is added. The record takes bytes 100 to 107.
  StringBlob* s = (StringBlob*)blob_builder_alloc(&b, sizeof(StringBlob), 4, &at);
  EXPECT_EQ(at, 100u);
  // The characters land at 108: 5 plus a terminator is 6, rounded up to 8, so the blob ends at
  // 116.
  blob_builder_string(&b, s, "hello", 5);
  EXPECT_EQ(b.logical_size, 116u) << "5 characters take 8 bytes";
  EXPECT_EQ(b.inline_blocks[0].capacity, 4096u);
  // Does not fit the first block: a new block exactly its size rounded up to 64.
  u8* big = (u8*)blob_builder_alloc(&b, 5000, 16, &at);
  memset(big, 0x11, 5000);
  EXPECT_EQ(b.block_count, 2u);
  EXPECT_EQ(at, 128u) << "the second block starts on a multiple of 64";
  // 5000 rounded up to a multiple of 64 is 79 * 64 = 5056. Only 3980 bytes were left in the first
  // block.
  EXPECT_EQ(b.inline_blocks[1].capacity, 5056u);
  // Writes a 4-byte relative offset over the start of the first allocation: target 128 minus
  // position 0 gives 128, read back from the copy below.
  blob_builder_link(&b, first, at);
  // Each allocation outgrows every block so far: past the 8 inline block entries.
  for (int i = 0; i < 8; i++) blob_builder_alloc(&b, b.logical_size + 64, 64, &at);
  // Two blocks plus the eight from the loop make 10, so the block list has moved out of the inline
  // entries into b.blocks.
  EXPECT_GT(b.block_count, 8u);
  EXPECT_NE(b.blocks, nullptr);
  EXPECT_EQ(at % 64, 0u);
  blob_builder_finish(&b);
  std::vector<u8> out(b.logical_size, 0);
  // Joins the separate blocks into one image at their logical offsets. Relative links stay valid
  // because they depend only on distances within the blob.
  blob_builder_copy(&b, out.data());
  i32 rel;
  memcpy(&rel, out.data(), 4);
  EXPECT_EQ(rel, 128);
  // s still points into the builder's block: its record is at 100 and the characters at 108, a
  // distance of 8.
  EXPECT_EQ(s->offset, 8) << "the string follows its record";
  EXPECT_EQ(std::string((const char*)out.data() + 108, 8), std::string("hello\0\0\0", 8));
  for (u32 i = 116; i < 128; i++) EXPECT_EQ(out[i], 0) << "gap byte " << i;
  EXPECT_EQ(out[128], 0x11);
  temp_end(scope);
}

TEST_F(BlobTest, BuilderMisuseStopsTheProcess) {
  Arena* a = ctx.temp_arenas[1];
  BlobBuilder b;
  blob_builder_begin(&b, a, 0);
  u32 at;
  blob_builder_alloc(&b, 16, 4, &at);
  // Blocks start on multiples of 64, so a stricter alignment could not be promised for offsets in
  // the finished blob. Each death happens in a child process, so b stays usable for the next
  // check.
  EXPECT_DEATH(blob_builder_alloc(&b, 16, 128, &at), "assert triggered: blob builder: alignment 128 exceeds the block alignment 64");
  EXPECT_DEATH(blob_builder_alloc(&b, 16, 12, &at), "assert triggered is_power_of_two\\(alignment\\)");
  // A link is stored as a distance within the blob, so the builder has to find the block that
  // holds the pointer; a stack variable is in none.
  u32 outside = 0;
  EXPECT_DEATH(blob_builder_link(&b, &outside, 0), "assert triggered: blob builder: pointer does not belong to this blob");
  blob_builder_finish(&b);
  EXPECT_DEATH(blob_builder_alloc(&b, 4, 4, &at), "assert triggered: blob builder: allocating after the blob was finished");

  struct alignas(128) Wide {
    u8 x[128];
  };
  static const FieldDesc wf[] = {QN_FIELD(Wide, x, FIELD_OPAQUE)};
  static const TypeDesc wt = QN_TYPE(Wide, wf);
  // No fields are given, yet the root record must still be allocated with its type's alignment of
  // 128, which reaches the same builder check.
  String t = text_of("---\n");
  EXPECT_DEATH(qntext_to_blob(&t, &wt, &at, &alloc), "alignment 128 exceeds the block alignment 64");
}

TEST_F(BlobTest, ArrayReadsCheckTheirType) {
  // An empty pointer holds no type hash and still passes: it yields a count of 0, overwriting the
  // 5, without a type check.
  BlobPtr empty{};
  u32 n = 5;
  blob_ptr_get(&empty, "u32", 4, &n);
  EXPECT_EQ(n, 0u);
  // The type is right, but 10 bytes hold two 4-byte elements with 2 left over.
  BlobPtr odd{16, 10, 4, fnv1a32("u32")};
  EXPECT_DEATH(blob_ptr_get(&odd, "u32", 4, &n),
               "assert triggered: BlobPtr size not aligned to type_size. Total 10, Type Size 4, Remained 2");
  // Both hash and size are wrong, and the hash is reported first. The blob stores only the hash,
  // so the found type prints as unknown.
  BlobPtr wrong{16, 16, 8, fnv1a32("f64")};
  EXPECT_DEATH(blob_ptr_get(&wrong, "u32", 4, &n),
               "BlobPtr type mismatch. Expected 'u32' \\(hash=[0-9]+, size=4\\), Got '<unknown>' \\(hash=[0-9]+, size=8\\)");
  // A matching hash is not enough: the stored element size must agree as well, or the reader would
  // step through the array wrongly.
  BlobPtr sized{16, 16, 8, fnv1a32("u32")};
  EXPECT_DEATH(blob_ptr_get(&sized, "u32", 4, &n), "BlobPtr type_size mismatch for 'u32'. Expected 4, Got 8");
}

// Every damaged copy of a good blob is refused with an error line, without a crash.
TEST_F(BlobTest, DamagedBlobsAreRefused) {
  u32 size = 0;
  BtDoc* d = doc(&size);
  ASSERT_NE(d, nullptr);
  const BtChild* c = (const BtChild*)((const u8*)&d->child + d->child);
  // Kept as an offset because each case damages a copy at another address.
  u64 child_at = (u64)((const u8*)c - (const u8*)d);
  struct Damage {
    const char* what;
    // Gets the copied blob and its length, which the truncated case lowers. It is a std::function
    // because some cases capture child_at, which a plain function pointer could not hold.
    std::function<void(u8*, u32*)> apply;
  } cases[] = {
      {"magic", [](u8* b, u32*) { b[1] = 'X'; }},
      {"version", [](u8* b, u32*) { ((BtDoc*)b)->header.version = 22; }},
      {"type hash", [](u8* b, u32*) { ((BtDoc*)b)->header.asset_type_hash ^= 1; }},
      {"size beyond the data", [](u8* b, u32*) { ((BtDoc*)b)->header.asset_size += 1; }},
      {"truncated", [](u8*, u32* n) { *n = sizeof(BtDoc) - 1; }},
      {"string offset", [](u8* b, u32*) { ((BtDoc*)b)->title.offset = 1 << 30; }},
      {"negative offset", [](u8* b, u32*) { ((BtDoc*)b)->title.offset = -1000; }},
      {"string length", [](u8* b, u32*) { ((BtDoc*)b)->title.len = 1 << 20; }},
      {"unterminated string", [](u8* b, u32*) {
         // Overwrites the terminator of "hello", at byte 5, while the length stays right.
         BtDoc* x = (BtDoc*)b;
         ((u8*)&x->title + x->title.offset)[5] = '!';
       }},
      {"array offset", [](u8* b, u32*) { ((BtDoc*)b)->values.offset += 1 << 24; }},
      {"array size", [](u8* b, u32*) { ((BtDoc*)b)->values.size = 4000; }},
      {"array remainder", [](u8* b, u32*) { ((BtDoc*)b)->values.size = 10; }},
      {"array type", [](u8* b, u32*) { ((BtDoc*)b)->values.typehash = fnv1a32("f32"); }},
      {"array element size", [](u8* b, u32*) { ((BtDoc*)b)->items.type_size = 4; }},
      {"zero element size", [](u8* b, u32*) { ((BtDoc*)b)->values.type_size = 0; }},
      {"string element", [](u8* b, u32*) {
         // Damages the second element only, so checking the array's bounds or its first string
         // would miss it.
         BtDoc* x = (BtDoc*)b;
         ((StringBlob*)((u8*)&x->names + x->names.offset))[1].offset = 1 << 28;
       }},
      {"asset path", [](u8* b, u32*) { ((BtDoc*)b)->icon.path.len = 1 << 30; }},
      {"nested offset", [](u8* b, u32*) { ((BtDoc*)b)->child = 1 << 29; }},
      {"nested misaligned", [](u8* b, u32*) { ((BtDoc*)b)->child += 1; }},
      {"nested header", [=](u8* b, u32*) { b[child_at + 2] = 0; }},
      {"nested cycle", [=](u8* b, u32*) {
         BtChild* x = (BtChild*)(b + child_at);
         // The field's address minus its offset in the record is the record's start, so following
         // next would go round without end.
         x->next = -(i32)offsetof(BtChild, next);  // points at its own start
       }},
      {"dependency list", [](u8* b, u32*) {
         BtDoc* x = (BtDoc*)b;
         // Claims one 8-byte element where the blob as built has an empty list.
         x->header.dependencies = BlobPtr{8, 8, 8, fnv1a32("StringBlob")};
       }},
  };
  for (const Damage& dmg : cases) {
    // A new copy for each case keeps damage from adding up. The 64 spare bytes cover the rounding
    // below, which moves the start by at most 15.
    std::vector<u8> storage(size + 64);
    // Rounds up to a multiple of 16: an address ending in 8 becomes the next one ending in 0.
    // Otherwise a case might be refused for its alignment and not for its damage.
    u8* copy = (u8*)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15);
    memcpy(copy, d, size);
    u32 n = size;
    dmg.apply(copy, &n);
    // Each refusal must also log: the ring's write position has to move past this mark.
    u32 before = log_tail_ring()->write_position;
    EXPECT_FALSE(blob_validate(copy, n, &kDocType)) << dmg.what;
    EXPECT_GT(log_tail_ring()->write_position, before) << dmg.what << ": no error line";
  }
  // The untouched copy passes; a copy at an address that is not 16-aligned does not.
  std::vector<u8> storage(size + 64);
  u8* copy = (u8*)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15);
  memcpy(copy, d, size);
  EXPECT_TRUE(blob_validate(copy, size, &kDocType));
  // The ranges overlap, hence memmove. The bytes stay the same and only the address changes, so
  // the refusal below comes from alignment alone.
  memmove(copy + 4, copy, size);
  EXPECT_FALSE(blob_validate(copy + 4, size, &kDocType));
}

}  // namespace

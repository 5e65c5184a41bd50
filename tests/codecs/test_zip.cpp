// ZIP reading: archives from zip(1) and Python's zipfile, hand-built zstd entries, the
// directory and entry checks, and extraction off the lanes.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <thread>

#include "codecs/misc_codec_test_util.h"
#include "lib/thread_context.h"
#include "codecs/zip.h"

using namespace misc_codec_test;

namespace {

// Compresses in one pass into a buffer sized by deflateBound, so a single Z_FINISH call can write
// the complete stream. The result is then cut down to total_out, the bytes really produced.
std::vector<u8> deflate_raw(const std::vector<u8>& in, int level = 9) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream with no zlib header or checksum, which
  // is the form zip method 8 stores. With plain 15 the payload would start with two header bytes
  // and not be valid entry data.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<u8> out(deflateBound(&z, in.size()) + 16);
  z.next_in = (Bytef*)in.data();
  z.avail_in = (uInt)in.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The buffer starts at the worst-case bound and shrinks to the frame length that ZSTD_compress
// returns. Empty input still gives a non-empty frame, so a zero-size zstd entry has payload bytes
// to decode.
std::vector<u8> zstd_compress(const std::vector<u8>& in) {
  std::vector<u8> out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

struct ZEntry {
  std::string name;
  u32 method;
  std::vector<u8> payload;  // bytes as stored in the archive
  // Kept apart from payload so that a test can declare a size the payload does not decode to;
  // ExtractRefusals relies on this.
  u32 size;                 // uncompressed size written to the directory
  u32 flags = 0;
  // The upper 16 bits hold the Unix mode, here a regular file with rw-r--r--. ZstdEntriesExtract
  // expects the same 0100644 back in the entry's mode.
  u32 external = 0100644u << 16;
};

// Method 8 gets a raw deflate stream and method 93 a zstd frame; other methods keep the data
// unchanged. The size is the true uncompressed length, so the entry is consistent until a test
// edits it.
ZEntry entry_of(const std::string& name, u32 method, const std::vector<u8>& data) {
  std::vector<u8> p = method == 8 ? deflate_raw(data) : method == 93 ? zstd_compress(data) : data;
  return ZEntry{name, method, p, (u32)data.size()};
}

// Builds the archive in two buffers: out receives the local headers and payloads while dir
// collects the matching directory records, then dir and the end record are appended. Sizes and
// offsets come from the buffers themselves, so edited payloads still get matching compressed
// sizes. Fixed parts are 30 bytes for a local header, 46 for a directory record and 22 for the end
// record; OpenRefusals computes its patch positions from the last two.
std::vector<u8> write_zip(const std::vector<ZEntry>& entries, const std::string& comment = "") {
  std::vector<u8> out, dir;
  for (const ZEntry& e : entries) {
    u32 local = (u32)out.size();
    put_le32(out, 0x04034B50);
    put_le16(out, 20);
    put_le16(out, e.flags);
    put_le16(out, e.method);
    put_le32(out, 0);  // time and date
    put_le32(out, 0);  // crc (not read)
    put_le32(out, (u32)e.payload.size());
    put_le32(out, e.size);
    put_le16(out, (u32)e.name.size());
    // The local header declares 4 extra bytes while the directory record below declares none. The
    // payload therefore starts at local + 30 + name length + 4, and a reader using the directory's
    // extra length would start 4 bytes early.
    put_le16(out, 4);
    put_text(out, e.name.c_str());
    put_le32(out, 0xCAFE0000);  // an extra field the reader must step over
    out.insert(out.end(), e.payload.begin(), e.payload.end());

    put_le32(dir, 0x02014B50);
    put_le16(dir, 0x031E);
    put_le16(dir, 20);
    put_le16(dir, e.flags);
    put_le16(dir, e.method);
    put_le32(dir, 0);
    put_le32(dir, 0);
    put_le32(dir, (u32)e.payload.size());
    put_le32(dir, e.size);
    put_le16(dir, (u32)e.name.size());
    put_le16(dir, 0);
    // A three-byte comment makes each record 46 + name + 3 bytes long, so a reader that ignores
    // the comment length loses the next record.
    put_le16(dir, 3);  // comment
    put_le16(dir, 0);
    put_le16(dir, 0);
    put_le32(dir, e.external);
    put_le32(dir, local);
    put_text(dir, e.name.c_str());
    put_text(dir, "c!c");
  }
  // Must be taken before the directory is appended, since it is the position where the directory
  // starts.
  u32 dir_offset = (u32)out.size();
  out.insert(out.end(), dir.begin(), dir.end());
  put_le32(out, 0x06054B50);
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, (u32)entries.size());
  put_le16(out, (u32)entries.size());
  put_le32(out, (u32)dir.size());
  put_le32(out, dir_offset);
  put_le16(out, (u32)comment.size());
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// A xorshift generator gives the same bytes for the same seed, so failures repeat. The added 1
// keeps seed 0 from producing a zero state, which would stay zero forever. Compressible output
// draws on a few letters, with every 64th byte moved up by one; otherwise the low byte of the
// state is used and barely compresses.
std::vector<u8> sample_bytes(size_t n, u32 seed, bool compressible) {
  std::vector<u8> v(n);
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v[i] = compressible ? (u8)("abcdefgh"[x % 8] + (i % 64 == 0)) : (u8)x;
  }
  return v;
}

// Returns a pointer into the archive's own table, or null when no name matches, so callers check
// it before use.
const ZipEntry* find(const ZipArchive& z, const char* name) {
  for (u32 i = 0; i < z.entry_count; i++)
    if (strcmp(z.entries[i].name, name) == 0) return &z.entries[i];
  return nullptr;
}

std::vector<u8> extract(const ZipArchive& z, const ZipEntry* e, bool* ok) {
  // The extra byte is a guard. For an entry declared as 2999 bytes whose stream holds 3000, a
  // decoder that ran on would overwrite it. It also keeps the destination non-null for empty
  // entries. The check runs whether or not extraction succeeded.
  std::vector<u8> out(e->size + 1, 0xEE);
  *ok = zip_extract(&z, e, out.data());
  EXPECT_EQ(out[e->size], 0xEE) << e->name;  // nothing written past the entry's size
  out.resize(e->size);
  return out;
}

TEST(Zip, ZipToolFixturesExtract) {
  std::vector<u8> lines = read_fixture("zip_lines.txt");
  ASSERT_FALSE(lines.empty());
  for (const char* name : {"zip_stored.zip", "zip_deflated.zip"}) {
    std::vector<u8> file = read_fixture(name);
    TestArena a;
    ZipArchive z;
    ASSERT_TRUE(zip_open(file.data(), (u32)file.size(), &z, &a.alloc)) << name;
    // The archive points at the caller's buffer and holds no copy, so file has to outlive z.
    EXPECT_EQ(z.data, file.data());
    EXPECT_EQ(z.size, file.size());
    ASSERT_EQ(z.entry_count, 3u);
    const ZipEntry* dir = find(z, "docs/");
    const ZipEntry* text = find(z, "docs/lines.txt");
    const ZipEntry* shrt = find(z, "short.txt");
    ASSERT_TRUE(dir && text && shrt) << name;
    EXPECT_EQ(dir->is_directory, 1u);
    // The mask 0170000 keeps only the file type bits of the mode: 040000 is a directory and
    // 0100000 a regular file.
    EXPECT_EQ(dir->mode & 0170000u, 040000u);
    EXPECT_EQ(text->is_directory, 0u);
    EXPECT_EQ(text->mode & 0170000u, 0100000u);
    EXPECT_EQ(text->method, strcmp(name, "zip_stored.zip") == 0 ? 0u : 8u);
    bool ok = false;
    EXPECT_EQ(extract(z, text, &ok), lines);
    EXPECT_TRUE(ok);
    std::vector<u8> s = extract(z, shrt, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(s.begin(), s.end()), "short\n");
  }
}

TEST(Zip, PythonZipfileNamesWithBackslashes) {
  std::vector<u8> file = read_fixture("pyzip_mixed.zip");
  TestArena a;
  ZipArchive z;
  ASSERT_TRUE(zip_open(file.data(), (u32)file.size(), &z, &a.alloc));
  ASSERT_EQ(z.entry_count, 4u);
  // Names are expected with forward slashes, and the trailing slash in "dir/sub/" goes with the
  // directory flag.
  EXPECT_STREQ(z.entries[1].name, "dir/deflated.txt");
  EXPECT_EQ(z.entries[1].method, 8u);
  EXPECT_EQ(z.entries[1].is_directory, 0u);
  EXPECT_STREQ(z.entries[2].name, "dir/sub/");
  EXPECT_EQ(z.entries[2].is_directory, 1u);
  std::string want;
  for (int i = 0; i < 50; i++) want += "deflated entry text ";
  bool ok = false;
  std::vector<u8> got = extract(z, &z.entries[1], &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(got.begin(), got.end()), want);
  got = extract(z, &z.entries[0], &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), 57u);
  // An empty deflated entry extracts with no destination.
  EXPECT_EQ(z.entries[3].size, 0u);
  EXPECT_TRUE(zip_extract(&z, &z.entries[3], nullptr));
}

// Archives made now by zip(1) and Python's zipfile over files of several sizes and kinds.
TEST(Zip, ToolArchivesOfManySizes) {
  if (!have_tool("zip") || !have_tool("python3")) GTEST_SKIP() << "zip or python3 missing";
  TempDir tmp{"qn_codec_test"};
  ASSERT_FALSE(tmp.path.empty());
  const std::string& dir = tmp.path;
  const size_t sizes[] = {0, 1, 1000, 65536, 300000};
  std::vector<std::vector<u8>> files;
  std::string list;
  // Each size is used twice: i / 2 picks the size and the parity of i picks the content. For
  // example, i = 6 and i = 7 both have 65536 bytes, the first compressible and the second not.
  for (size_t i = 0; i < 2 * QN_ARRAY_COUNT(sizes); i++) {
    files.push_back(sample_bytes(sizes[i / 2], (u32)i, i % 2 == 0));
    std::string name = "f" + std::to_string(i) + ".bin";
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    // An empty vector may return a null data pointer, so the write is skipped; fopen has already
    // created the empty file.
    if (!files.back().empty()) fwrite(files.back().data(), 1, files.back().size(), f);
    fclose(f);
    list += " " + name;
  }
  std::vector<std::string> archives;
  for (const char* opt : {"-0", "-1", "-9"}) {
    std::string arc = dir + "/zip" + opt + ".zip";
    // Running from inside the directory with relative names stores entries as plain "f0.bin", the
    // form the lookup below searches for.
    ASSERT_TRUE(run_command("cd " + dir + " && zip -q " + opt + " " + arc + list));
    archives.push_back(arc);
  }
  std::string py = dir + "/py.zip";
  // Odd positions are deflated and even ones stored. Since odd files hold the incompressible
  // bytes, this covers deflate streams over data that does not shrink.
  ASSERT_TRUE(run_command("cd " + dir + " && python3 -c \"import zipfile,sys; z=zipfile.ZipFile('" + py +
                          "','w'); [z.write(n, compress_type=zipfile.ZIP_DEFLATED if i%2 else zipfile.ZIP_STORED) "
                          "for i,n in enumerate(sys.argv[1:])]\"" + list));
  archives.push_back(py);
  for (const std::string& arc : archives) {
    std::vector<u8> bytes = read_whole_file<std::vector<u8>>(arc);
    TestArena a;
    ZipArchive z;
    ASSERT_TRUE(zip_open(bytes.data(), (u32)bytes.size(), &z, &a.alloc)) << arc;
    ASSERT_EQ(z.entry_count, files.size());
    for (size_t i = 0; i < files.size(); i++) {
      const ZipEntry* e = find(z, ("f" + std::to_string(i) + ".bin").c_str());
      ASSERT_NE(e, nullptr);
      bool ok = false;
      EXPECT_EQ(extract(z, e, &ok), files[i]) << arc << " " << e->name;
      EXPECT_TRUE(ok);
    }
  }
}

TEST(Zip, ZstdEntriesExtract) {
  std::vector<u8> a1 = sample_bytes(200000, 1, true), a2 = sample_bytes(5000, 2, false), a3;
  std::vector<u8> file = write_zip({entry_of("z/one", 93, a1), entry_of("z/two", 93, a2), entry_of("z/empty", 93, a3),
                                    entry_of("d", 8, a1), entry_of("s", 0, a2)});
  TestArena a;
  ZipArchive z;
  ASSERT_TRUE(zip_open(file.data(), (u32)file.size(), &z, &a.alloc));
  ASSERT_EQ(z.entry_count, 5u);
  EXPECT_EQ(z.entries[0].method, 93u);
  EXPECT_EQ(z.entries[0].mode, 0100644u);
  // Listed in the order the entries were written, because the entry table is expected to keep
  // directory order.
  const std::vector<u8>* want[5] = {&a1, &a2, &a3, &a1, &a2};
  for (u32 i = 0; i < 5; i++) {
    bool ok = false;
    EXPECT_EQ(extract(z, &z.entries[i], &ok), *want[i]) << i;
    EXPECT_TRUE(ok) << i;
  }
}

TEST(Zip, OpenRefusals) {
  std::vector<u8> a1 = sample_bytes(100, 1, true);
  const std::vector<u8> good = write_zip({entry_of("a", 0, a1), entry_of("b", 8, a1)});
  const size_t end = good.size() - 22;
  // Both records have a one-letter name and a three-byte comment, 50 bytes each, so entry 0 starts
  // at dir and entry 1 at dir + 50. Changing the names or the comment in write_zip moves these
  // positions.
  const size_t dir = end - 2 * (46 + 1 + 3);
  struct Case {
    const char* what;
    std::vector<u8> file;
    std::string message;
  };
  std::vector<Case> cases;
  // Overwrites bytes in a copy of the good archive without changing its length, so each case
  // differs from a valid file in one field.
  auto patched = [&](size_t at, std::vector<u8> bytes) {
    std::vector<u8> f = good;
    memcpy(f.data() + at, bytes.data(), bytes.size());
    return f;
  };
  cases.push_back({"no end record", std::vector<u8>(100, 0), "zip: end of central directory not found"});
  cases.push_back({"this disk", patched(end + 4, {1, 0}), "zip: multi-disk archives are not supported"});
  cases.push_back({"directory disk", patched(end + 6, {1, 0}), "zip: multi-disk archives are not supported"});
  cases.push_back({"zip64 count", patched(end + 10, {0xFF, 0xFF}), "zip: zip64 archives are not supported"});
  cases.push_back({"zip64 size", patched(end + 12, {0xFF, 0xFF, 0xFF, 0xFF}), "zip: zip64 archives are not supported"});
  cases.push_back(
      {"zip64 offset", patched(end + 16, {0xFF, 0xFF, 0xFF, 0xFF}), "zip: zip64 archives are not supported"});
  // 0xFFFFFFFE is one below the zip64 marker, so the bounds check has to catch it. Adding the
  // 100-byte directory size in 32 bits would wrap to 98 and look valid.
  cases.push_back(
      {"directory past the end", patched(end + 16, {0xFE, 0xFF, 0xFF, 0xFF}), "zip: central directory out of bounds"});
  cases.push_back({"wrong entry signature", patched(dir + 50, {0x50, 0x4B, 9, 9}), "zip: corrupt central directory entry 1"});
  // The directory size becomes 95: entry 0 fits in its 50 bytes, but entry 1 has 45 left, one
  // short of its 46-byte fixed part.
  cases.push_back({"entry cut by the directory end", patched(end + 12, {(u8)(50 + 45), 0, 0, 0}),
                   "zip: corrupt central directory entry 1"});
  cases.push_back({"name past the directory", patched(dir + 28, {200, 0}), "zip: entry name out of bounds"});
  cases.push_back({"encrypted", patched(dir + 8, {1, 0}), "zip: encrypted archives are not supported"});
  cases.push_back({"zip64 entry size", patched(dir + 50 + 24, {0xFF, 0xFF, 0xFF, 0xFF}),
                   "zip: zip64 entry sizes are not supported"});
  cases.push_back({"zip64 local offset", patched(dir + 42, {0xFF, 0xFF, 0xFF, 0xFF}),
                   "zip: zip64 entry sizes are not supported"});
  cases.push_back({"method 12", patched(dir + 10, {12, 0}), "zip: unsupported compression method 12"});
  {
    // End record further than 65,557 bytes from the end: a 65,535-byte comment plus one byte.
    std::vector<u8> f = write_zip({entry_of("a", 0, a1)}, std::string(65535, 'x'));
    // Puts the end record 22 + 65,535 + 1 = 65,558 bytes from the end, one beyond the search
    // range. Without this byte the same archive opens, as EndRecordSearchAndEmptyArchive shows.
    f.push_back('y');
    cases.push_back({"end record too far", f, "zip: end of central directory not found"});
  }
  // The step past entry 0 lands beyond the directory's end (fixture).
  cases.push_back({"directory step past its end", read_fixture("zip_dir_step.zip"), "zip: corrupt central directory entry 1"});

  for (const Case& c : cases) {
    TestArena a;
    ZipArchive z;
    LogCapture log;
    EXPECT_FALSE(zip_open(c.file.data(), (u32)c.file.size(), &z, &a.alloc)) << c.what;
    // A refused open must leave the table empty, so a loop over the entries does nothing.
    EXPECT_EQ(z.entry_count, 0u) << c.what;
    EXPECT_TRUE(log.has("ERROR", c.message)) << c.what << "\n" << log.text();
  }

  // Too short or null: refused without a word.
  TestArena a;
  ZipArchive z;
  LogCapture log;
  // Passes 21 bytes, one less than the smallest possible end record. The null case below gives a
  // large size, so a length check alone cannot reject it.
  EXPECT_FALSE(zip_open(good.data() + good.size() - 21, 21, &z, &a.alloc));
  EXPECT_FALSE(zip_open(nullptr, 1000, &z, &a.alloc));
  EXPECT_EQ(log.text(), "");
}

TEST(Zip, EndRecordSearchAndEmptyArchive) {
  std::vector<u8> a1 = sample_bytes(100, 1, true);
  // 65,535 is the longest comment a 16-bit length can describe, so this is the farthest the end
  // record can be from the end of a valid file.
  std::vector<u8> f = write_zip({entry_of("a", 0, a1)}, std::string(65535, 'x'));
  TestArena a;
  ZipArchive z;
  ASSERT_TRUE(zip_open(f.data(), (u32)f.size(), &z, &a.alloc));
  EXPECT_EQ(z.entry_count, 1u);

  std::vector<u8> empty = write_zip({});
  ASSERT_EQ(empty.size(), 22u);
  ASSERT_TRUE(zip_open(empty.data(), (u32)empty.size(), &z, &a.alloc));
  EXPECT_EQ(z.entry_count, 0u);
}

TEST(Zip, ExtractRefusals) {
  std::vector<u8> data = sample_bytes(3000, 5, true);
  ZEntry stored_mismatch = entry_of("stored", 0, data);
  // The payload keeps its 3000 bytes, so the stored length and the declared size disagree by one.
  stored_mismatch.size = 2999;
  ZEntry deflate_short = entry_of("short", 8, data);
  deflate_short.size = 3001;  // the stream yields one byte less
  ZEntry deflate_long = entry_of("long", 8, data);
  deflate_long.size = 2999;
  ZEntry zstd_wrong = entry_of("zwrong", 93, data);
  zstd_wrong.size = 3001;
  ZEntry zstd_bad = entry_of("zbad", 93, data);
  zstd_bad.payload[zstd_bad.payload.size() / 2] ^= 0x5A;
  // A default ZSTD_compress frame has no checksum, so a flipped byte alone could decode to wrong
  // data without an error. Cutting the tail leaves the frame incomplete, which makes the failure
  // certain.
  zstd_bad.payload.resize(zstd_bad.payload.size() - 3);
  ZEntry ok_entry = entry_of("fine", 0, data);
  std::vector<u8> file = write_zip({stored_mismatch, deflate_short, deflate_long, zstd_wrong, zstd_bad, ok_entry});

  TestArena a;
  ZipArchive z;
  ASSERT_TRUE(zip_open(file.data(), (u32)file.size(), &z, &a.alloc));  // size checks wait for extraction
  struct Case {
    u32 index;
    std::string message;
  } cases[] = {
      {0, "zip: stored entry size mismatch for stored"},
      {1, "zip: deflate failed for short (expected 3001 bytes)"},
      {2, "zip: deflate failed for long (expected 2999 bytes)"},
      {3, "zip: zstd failed for zwrong (expected 3001 bytes)"},
      {4, "zip: zstd failed for zbad (expected 3000 bytes)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Starts as true so the expectation below can only pass if extract wrote false.
    bool ok = true;
    extract(z, &z.entries[c.index], &ok);
    EXPECT_FALSE(ok) << c.message;
    EXPECT_TRUE(log.has("ERROR", c.message)) << log.text();
  }

  // Local header problems, on copies of the table's entries.
  ZipEntry e = z.entries[5];
  std::vector<u8> out(4000);
  // Each row breaks one bound. At file size - 29 the 30-byte fixed header lacks one byte; at
  // 0xFFFFFFF0, adding 30 in 32 bits wraps to 14; at offset + 1 the signature no longer matches.
  // The two size rows run past the file's end, the first also wrapping in 32-bit arithmetic. Both
  // also differ from the stored entry's size, so the expected message requires the bounds check to
  // come before the size comparison.
  struct LocalCase {
    u32 local_offset;
    u32 compressed_size;
    std::string message;
  } local_cases[] = {
      {(u32)file.size() - 29, e.compressed_size, "zip: corrupt local header for fine"},
      {0xFFFFFFF0u, e.compressed_size, "zip: corrupt local header for fine"},
      {e.local_offset + 1, e.compressed_size, "zip: corrupt local header for fine"},
      {e.local_offset, 0xFFFFFFF0u, "zip: entry data out of bounds for fine"},
      {e.local_offset, (u32)file.size(), "zip: entry data out of bounds for fine"},
  };
  for (const LocalCase& c : local_cases) {
    ZipEntry x = e;
    x.local_offset = c.local_offset;
    x.compressed_size = c.compressed_size;
    LogCapture log;
    EXPECT_FALSE(zip_extract(&z, &x, out.data())) << c.message;
    EXPECT_TRUE(log.has("ERROR", c.message)) << log.text();
  }
  // A deflate entry with bytes to write and no destination counts as a failure.
  LogCapture log;
  EXPECT_FALSE(zip_extract(&z, &z.entries[1], nullptr));
  EXPECT_TRUE(log.has("ERROR", "zip: deflate failed for short (expected 3001 bytes)"));
}

// A thread that is not a lane has only the small fixed scratch block, smaller than an
// inflate state or a zstd context; a lane uses its own temp arena. Both must extract.
TEST(Zip, ExtractsOnAndOffTheLanes) {
  std::vector<u8> data = sample_bytes(100000, 9, true);
  std::vector<u8> file = write_zip({entry_of("d", 8, data), entry_of("z", 93, data)});
  TestArena a;
  ZipArchive z;
  ASSERT_TRUE(zip_open(file.data(), (u32)file.size(), &z, &a.alloc));

  // Runs on a worker thread and reports through good, which the main thread reads only after join.
  // The threads run one after the other, so the shared static context is never used by two at
  // once.
  auto run = [&](bool as_lane, int* good) {
    // Static and in the last slot: the lane table keeps the record after unbinding.
    static ThreadContext ctx;
    if (as_lane) {
      tctx_create(&ctx, QN_MAX_LANES - 1, QN_MAX_LANES, nullptr, nullptr, QN_MB(64), 0);
      tctx_bind_lane(&ctx);
    }
    *good = tctx_lane() == (as_lane ? &ctx : nullptr);
    // The flag begins as whether the thread has the expected lane binding, and the && chain stops
    // extracting after the first failure. Repeated rounds would expose scratch memory that an
    // earlier extraction failed to give back.
    for (u32 round = 0; round < 3; round++) {
      for (u32 i = 0; i < 2; i++) {
        std::vector<u8> out(data.size());
        *good = *good && zip_extract(&z, &z.entries[i], out.data()) && out == data;
      }
    }
    if (as_lane) {
      *good = *good && arena_used(ctx.temp_arenas[0]) == 0;  // the temp scope was ended
      // Unbinding comes before the arenas are destroyed, so the thread is never bound to a lane
      // whose temp memory is gone.
      tctx_bind_lane(nullptr);
      arena_destroy(ctx.temp_arenas[0]);
      arena_destroy(ctx.temp_arenas[1]);
    }
  };
  int off_lane = 0, on_lane = 0;
  std::thread t1(run, false, &off_lane);
  t1.join();
  std::thread t2(run, true, &on_lane);
  t2.join();
  EXPECT_TRUE(off_lane);
  EXPECT_TRUE(on_lane);
}

}  // namespace

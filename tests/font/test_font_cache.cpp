// The font disk cache: files of a first run, the load of a second, and every damaged file
// refused with its reason word and the face's files discarded.
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "font_runtime_util.h"
#include "lib/checksum.h"

namespace fs = std::filesystem;

namespace {

// A folder that is missing or unreadable gives an empty list instead of an exception, because the
// iterator gets an error code. The names are sorted since directory order is unspecified; tests
// index into the result, and "font_42.p000..." sorts before "font_42.qna".
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed before the
// function returns and a runtime opened next sees all the bytes.
void write_bytes(const std::string& path, const std::vector<u8>& b) {
  std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

const char* kText = "Hamburgefonstiv";

// A first run: the glyphs of kText drawn, then 60 quiet commits.
void first_run(const std::string& dir, u64 key = 42) {
  // The default key 42 shows up in the file names as font_42, which page_file and the tests rely
  // on.
  FontRuntime* f = dejavu_runtime(dir.c_str(), key);
  ASSERT_NE(f, nullptr);
  for (const char* c = kText; *c; ++c) font_runtime_request_glyph(f, row_of(f, (u8)*c));
  EXPECT_GT(drain(f), 0u);
  // This many commits without new glyphs trigger the flush. index_dirty is checked while the
  // runtime still lives, which proves that the files came from these commits and not from the
  // destroy call below.
  for (u32 i = 0; i < FONT_CACHE_IDLE_COMMITS; ++i) font_runtime_commit(f);
  EXPECT_FALSE(f->index_dirty);
  font_runtime_destroy(f);
}

std::string page_file(const std::string& dir) {
  // rfind with position 0 is a prefix test. The hash part of the name is unknown to the caller, so
  // the file of page 0 is found by what comes before it; an empty string means there is none.
  for (auto& n : files_in(dir))
    if (n.rfind("font_42.p000.", 0) == 0) return n;
  return "";
}

TEST(FontCache, FirstRunWritesTheIndexAndPageAndTheSecondLoadsThem) {
  TempDir dir("qn_font_cache");
  first_run(dir.path);
  auto names = files_in(dir.path);
  ASSERT_EQ(names.size(), 2u);
  // The prefix "font_42.p000." is 13 characters long, so the 16 hash digits start at index 13 and
  // ".qna" follows them.
  EXPECT_EQ(names[0], "font_42.p000." + names[0].substr(13, 16) + ".qna");
  EXPECT_EQ(names[1], "font_42.qna");
  // The name carries the wyhash of the pixels.
  std::vector<u8> page = read_whole_file<std::vector<u8>>(dir / names[0]);
  // The pixels start at byte 88, after the page file's header; the tests below use the same offset
  // to reach them.
  ASSERT_EQ(page.size(), 88u + FONT_PAGE_PIXEL_BYTES);
  char hex[17];
  // Zero padding keeps the hash at 16 digits even when its top digits are zero; the buffer has one
  // more byte for the terminator.
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)wyhash64(page.data() + 88, FONT_PAGE_PIXEL_BYTES, 0));
  EXPECT_EQ(names[0].substr(13, 16), hex);

  LogMark mark;
  FontRuntime* f = dejavu_runtime(dir.c_str(), 42);
  ASSERT_NE(f, nullptr);
  const u32 distinct = 15;  // every letter of kText differs
  EXPECT_NE(mark.since().find("font runtime: loaded cache (5919 glyphs, " + std::to_string(distinct) + " resident, 1 pages)"),
            std::string::npos)
      << mark.since();
  EXPECT_EQ(mark.since().find("kern classes"), std::string::npos);
  for (const char* c = kText; *c; ++c) {
    const u32 r = row_of(f, (u8)*c);
    EXPECT_EQ(f->glyph_state[r], FONT_GLYPH_RESIDENT);
    EXPECT_EQ(f->glyphs[r].resident, 1u);
    // Asking again for a glyph that came from the cache must not queue it, which the empty queue
    // after the loop confirms.
    font_runtime_request_glyph(f, r);
  }
  EXPECT_EQ(f->queue_count, 0u);  // nothing to generate
  // The 15 loaded glyphs hold cells 0 to 14, so the next free cell is number 15.
  EXPECT_EQ(f->next_cell, distinct);
  // The partly filled page gets its copy only when a glyph joins it.
  EXPECT_EQ(f->page_copies[0], nullptr);
  // A kerning lookup works on the loaded index as on a built one.
  EXPECT_EQ(lroundf(font_index_kerning(f->index, row_of(f, 'A'), row_of(f, 'V')) * 2048), -131);
  // The next glyph takes the next cell.
  font_runtime_request_glyph(f, row_of(f, 'Q'));
  EXPECT_EQ(drain(f), 1u);
  u32 x, y;
  font_cell_origin(distinct, &x, &y);
  // The glyph's bounds start half a pixel inside its cell, at the centre of the first pixel.
  EXPECT_EQ(f->glyphs[row_of(f, 'Q')].atlas_left, x + 0.5f);
  EXPECT_EQ(f->glyphs[row_of(f, 'Q')].atlas_bottom, y + 0.5f);
  // Its copy is the file's pixels with the new glyph in its cell.
  ASSERT_NE(f->page_copies[0], nullptr);
  // Starts from the file's pixels and takes just the new cell from the live copy. The final memcmp
  // therefore proves that the rest of the page is unchanged, while the cell itself is checked
  // merely for having some nonzero byte.
  std::vector<u8> expect(page.begin() + 88, page.end());
  bool drawn = false;
  for (u32 r = 0; r < FONT_CELL; ++r) {
    // Byte offset of the cell's row r, at four bytes per pixel: whole page rows first, then x
    // pixels into the row.
    const u64 at = (u64)(y + r) * FONT_PAGE_SIZE * 4 + 4ull * x;
    memcpy(expect.data() + at, f->page_copies[0] + at, FONT_CELL * 4);
    for (u32 b = 0; b < FONT_CELL * 4; ++b) drawn |= f->page_copies[0][at + b] != 0;
  }
  EXPECT_TRUE(drawn);
  EXPECT_EQ(memcmp(expect.data(), f->page_copies[0], FONT_PAGE_PIXEL_BYTES), 0);
  font_runtime_destroy(f);
}

// The page's pixels are needed again when a new glyph joins a partly filled page, so the file is
// read a second time and may no longer be what the load accepted. Losing the cache must not cost
// any glyph, old or new.
TEST(FontCache, APageChangedAfterTheLoadTurnsTheCacheOffAndKeepsTheGlyphs) {
  TempDir dir("qn_font_cache_late");
  first_run(dir.path);
  FontRuntime* f = dejavu_runtime(dir.c_str(), 42);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->cache_enabled);
  const std::string page = dir / page_file(dir.path);
  std::vector<u8> bytes = read_whole_file<std::vector<u8>>(page);
  // Changes a pixel byte but neither the size nor the name, so the mismatch with the hash is what
  // gives it away.
  bytes[88 + 12345] ^= 0x5A;
  write_bytes(page, bytes);
  LogMark mark;
  font_runtime_request_glyph(f, row_of(f, 'Q'));
  EXPECT_EQ(drain(f), 1u);
  EXPECT_NE(mark.since().find("font cache: " + page + " changed after it was loaded"), std::string::npos)
      << mark.since();
  EXPECT_FALSE(f->cache_enabled);
  EXPECT_EQ(f->page_copies[0], nullptr);
  // The index goes too, since it names a page that is no longer valid.
  EXPECT_TRUE(files_in(dir.path).empty());
  EXPECT_EQ(f->glyphs[row_of(f, 'Q')].resident, 1u);
  // 'H' came from the cache, 'Q' was drawn after the file had changed, and both stay usable. 'W'
  // below shows that drawing goes on with the cache off.
  EXPECT_EQ(f->glyph_state[row_of(f, 'H')], FONT_GLYPH_RESIDENT);
  font_runtime_request_glyph(f, row_of(f, 'W'));
  EXPECT_EQ(drain(f), 1u);
  font_runtime_destroy(f);
  EXPECT_TRUE(files_in(dir.path).empty());  // nothing written without the cache
}

// Rewrites the index file through f (on its bytes) and returns nothing.
void patch_index(const std::string& path, void (*patch)(std::vector<u8>& bytes)) {
  // patch is a plain function pointer, so it takes lambdas without captures; whatever a patch
  // needs must come from the bytes.
  std::vector<u8> b = read_whole_file<std::vector<u8>>(path);
  patch(b);
  write_bytes(path, b);
}

// A view into the vector's own bytes, so edits through it change the file image. It dangles once
// the vector is resized.
UIFontBlobAsset* ix_of(std::vector<u8>& b) { return (UIFontBlobAsset*)b.data(); }

TEST(FontCache, DamagedFilesAreDiscardedWithTheirReason) {
  // Each entry damages a fresh set of valid files in one way, and reason is the text the loader
  // must log for it. The damage has to leave earlier checks satisfied, or another reason would be
  // reported.
  struct Case {
    const char* what;
    void (*damage)(const std::string& dir);
    const char* reason;
  } cases[] = {
      {"changed pixels",
       [](const std::string& dir) {
         std::string p = dir + "/" + page_file(dir);
         std::vector<u8> b = read_whole_file<std::vector<u8>>(p);
         b[88 + 5000] ^= 0x40;
         write_bytes(p, b);
       },
       "page file"},
      {"index of 100 bytes",
       [](const std::string& dir) {
         std::vector<u8> b = read_whole_file<std::vector<u8>>(dir + "/font_42.qna");
         b.resize(100);
         write_bytes(dir + "/font_42.qna", b);
       },
       "index truncated"},
      {"layout hash 0",
       [](const std::string& dir) {
         patch_index(dir + "/font_42.qna", [](std::vector<u8>& b) { ix_of(b)->header.layout_hash = 0; });
       },
       "index header"},
      {"kerning offsets past the matrix",
       [](const std::string& dir) {
         patch_index(dir + "/font_42.qna", [](std::vector<u8>& b) {
           // A BlobPtr's offset counts from the address of the BlobPtr itself, and its size is in
           // bytes. size / 4 - 1 is therefore the last u32 of the table, which here gets a value
           // far beyond the matrix.
           BlobPtr* p = &ix_of(b)->kern_row_offset;
           ((u32*)((u8*)p + p->offset))[p->size / 4 - 1] = 1u << 30;
         });
       },
       "kerning rows"},
      {"left class past its count",
       [](const std::string& dir) {
         patch_index(dir + "/font_42.qna", [](std::vector<u8>& b) {
           // Classes run from 0 to the count minus one, so the count itself is the smallest value
           // that must be refused.
           BlobPtr* p = &ix_of(b)->glyphs;
           ((MsdfGlyph*)((u8*)p + p->offset))[3].kern_class1 = ix_of(b)->kern_class1_count;
         });
       },
       "kerning rows"},
      {"glyph rows out of order",
       [](const std::string& dir) {
         patch_index(dir + "/font_42.qna", [](std::vector<u8>& b) {
           // Rows are ordered by codepoint; a 0 in row 3 falls below the rows before it.
           BlobPtr* p = &ix_of(b)->glyphs;
           ((MsdfGlyph*)((u8*)p + p->offset))[3].codepoint = 0;
         });
       },
       "glyph order"},
      {"a cell taken twice",
       [](const std::string& dir) {
         patch_index(dir + "/font_42.qna", [](std::vector<u8>& b) {
           BlobPtr* p = &ix_of(b)->glyphs;
           MsdfGlyph* g = (MsdfGlyph*)((u8*)p + p->offset);
           // A glyph row takes 52 bytes, so size / 52 is the number of rows. first holds a row
           // index plus one, which lets 0 mean "none found yet" even if row 0 is resident.
           u32 n = p->size / 52, first = 0;
           for (u32 i = 0; i < n; ++i)
             if (g[i].resident) {
               if (!first) {
                 first = i + 1;
               } else {
                 // All four bounds are copied, so the second glyph keeps a well-formed cell and
                 // its only fault is that another glyph already has it.
                 g[i].atlas_left = g[first - 1].atlas_left;
                 g[i].atlas_right = g[first - 1].atlas_right;
                 g[i].atlas_bottom = g[first - 1].atlas_bottom;
                 g[i].atlas_top = g[first - 1].atlas_top;
                 break;
               }
             }
         });
       },
       "glyph cell"},
      {"an index larger than a face can hold",
       [](const std::string& dir) { fs::resize_file(dir + "/font_42.qna", 70ull << 20); }, "index header"},
      {"a page file longer than a page",
       [](const std::string& dir) {
         std::string p = dir + "/" + page_file(dir);
         // The name and the pixels still match here; the 16 extra bytes at the end are the whole
         // difference.
         fs::resize_file(p, fs::file_size(p) + 16);
       },
       "page file"},
  };
  for (const Case& c : cases) {
    TempDir dir("qn_font_cache_bad");
    first_run(dir.path);
    // Discarding must be limited to the files of the damaged key, so this one has to survive both
    // the rebuild and the destroy.
    write_bytes(dir / "font_43.qna", std::vector<u8>(10, 1));  // another key's file
    c.damage(dir.path);
    // Set after the damage, so that log lines of the first run cannot satisfy the checks below.
    LogMark mark;
    FontRuntime* f = dejavu_runtime(dir.c_str(), 42);
    ASSERT_NE(f, nullptr) << c.what;
    std::string log = mark.since();
    EXPECT_NE(log.find("font cache: discarding " + (dir / "font_42.qna") + " (" + c.reason + "), rebuilding"),
              std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find("font runtime: 5919 glyphs"), std::string::npos) << c.what;
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"font_43.qna"}) << c.what;
    // None of the cached cells are kept: the rebuilt runtime hands out cells from the start again.
    EXPECT_EQ(f->next_cell, 0u);
    font_runtime_destroy(f);  // nothing new was drawn: nothing is written
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"font_43.qna"}) << c.what;
  }
}

TEST(FontCache, APageNameThatClimbsOutReadsAndDeletesNothingOutside) {
  // The cache sits one level down, so that "../" leads to a folder which the test owns and can
  // inspect.
  TempDir outer("qn_font_cache_outer");
  std::string dir = outer / "cache";
  fs::create_directory(dir);
  first_run(dir);
  std::string name = page_file(dir);
  // Same length, first three characters "../": the file it would name sits outside.
  std::string climbing = "../" + name.substr(3);
  // The page name is stored as text inside the index. "font_42.p000..." becomes "../t_42.p000...",
  // and the equal length lets it be overwritten in place without moving anything else.
  std::vector<u8> b = read_whole_file<std::vector<u8>>(dir + "/font_42.qna");
  // Built with an explicit length because the index is binary and contains zero bytes; a position
  // found in text is then the same position in b.
  std::string text((const char*)b.data(), b.size());
  size_t at = text.find(name);
  ASSERT_NE(at, std::string::npos);
  memcpy(b.data() + at, climbing.data(), climbing.size());
  write_bytes(dir + "/font_42.qna", b);
  // Plants a real page file where the altered name points. The refusal then cannot come from a
  // missing file, and a discard that followed the name would visibly delete this copy.
  fs::copy_file(dir + "/" + name, outer / name.substr(3));
  LogMark mark;
  FontRuntime* f = dejavu_runtime(dir.c_str(), 42);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(mark.since().find("(page name), rebuilding"), std::string::npos) << mark.since();
  EXPECT_TRUE(fs::exists(outer / name.substr(3)));
  // The real page goes as well, although the altered index no longer named it.
  EXPECT_TRUE(files_in(dir).empty());
  font_runtime_destroy(f);
}

// Pages are written before the index. If the process stops between the two steps, the index on
// disk still names the old page, and that file is still there; the test halts at exactly this
// point to look.
TEST(FontCache, AChangedPageKeepsItsOldFileUntilANewIndexNamesTheNewOne) {
  TempDir dir("qn_font_cache_order");
  first_run(dir.path);
  std::string old_name = page_file(dir.path);
  FontRuntime* f = dejavu_runtime(dir.c_str(), 42);
  ASSERT_NE(f, nullptr);
  font_runtime_request_glyph(f, row_of(f, 'Z'));
  EXPECT_EQ(drain(f), 1u);
  ASSERT_TRUE(f->page_dirty[0]);
  ASSERT_TRUE(font_cache_write_page(f, 0));
  auto names = files_in(dir.path);
  EXPECT_EQ(names.size(), 3u);  // old page, new page, index
  EXPECT_TRUE(fs::exists(dir / old_name));
  // The old page is removed once the new index is in place, which leaves one page and one index.
  ASSERT_TRUE(font_cache_write_index(f));
  EXPECT_FALSE(fs::exists(dir / old_name));
  EXPECT_EQ(files_in(dir.path).size(), 2u);
  font_runtime_destroy(f);
}

TEST(FontCache, AnUnwritableFolderWarnsAtEachFlushAndKeepsTheGlyphs) {
  TempDir dir("qn_font_cache_ro");
  write_bytes(dir / "file", {1});
  // A regular file stands where the parent folder would have to be, so creation fails for any
  // user, including root, whom permission bits would not stop.
  std::string cache = dir / "file/cache";  // a folder that can never exist
  FontRuntime* f = dejavu_runtime(cache.c_str(), 42);
  ASSERT_NE(f, nullptr);
  font_runtime_request_glyph(f, row_of(f, 'g'));
  EXPECT_EQ(drain(f), 1u);
  // Two rounds show that a failed flush is neither forgotten nor final: the dirty flags stay set,
  // so the next run of quiet commits tries again and warns again.
  for (u32 round = 0; round < 2; ++round) {
    LogMark mark;
    for (u32 i = 0; i < FONT_CACHE_IDLE_COMMITS; ++i) font_runtime_commit(f);
    EXPECT_NE(mark.since().find("font cache: could not write " + cache + "/font_42.p000."), std::string::npos)
        << mark.since();
    EXPECT_NE(mark.since().find("(kept in memory, retried at the next flush)"), std::string::npos);
    EXPECT_TRUE(f->index_dirty);
    EXPECT_TRUE(f->page_dirty[0]);
  }
  EXPECT_EQ(f->glyphs[row_of(f, 'g')].resident, 1u);
  font_runtime_destroy(f);
}

TEST(FontCache, NoFolderMeansNoCopiesAndNoFiles) {
  FontRuntime* f = dejavu_runtime(nullptr);
  ASSERT_NE(f, nullptr);
  font_runtime_request_glyph(f, row_of(f, 'g'));
  EXPECT_EQ(drain(f), 1u);
  // Page copies serve the writing of cache files; with no folder, a drawn glyph gets none.
  EXPECT_EQ(f->page_copies[0], nullptr);
  EXPECT_FALSE(f->cache_enabled);
  font_runtime_destroy(f);
}

// Cache files mutated at random: each is refused or loads, and nothing reads outside it (the
// sanitizer pass watches).
TEST(FontCache, MutatedCacheFilesAreRefusedOrLoad) {
  TempDir dir("qn_font_cache_fuzz");
  first_run(dir.path);
  const auto index = read_whole_file<std::vector<u8>>(dir / "font_42.qna");
  const std::string page = page_file(dir.path);
  const auto page_bytes = read_whole_file<std::vector<u8>>(dir / page);
  // An xorshift generator with a fixed start, so that each run makes the same edits. The state
  // must not be zero, since zero would yield zeros forever.
  u64 state = 0x9E3779B97F4A7C15ull;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  u32 loaded = 0, refused = 0;
  for (u32 round = 0; round < 40; ++round) {
    std::vector<u8> b = index;
    const u32 edits = 1 + next() % 4;
    for (u32 e = 0; e < edits; ++e) {
      // Odd rounds edit the first 192 bytes, where a change is likely to hit offsets and counts;
      // even rounds edit anywhere in the file.
      const u64 where = next() % (round % 2 ? 192 : b.size());  // half the rounds hit the root
      b[where] = (u8)next();
    }
    // Rounds 6, 13, 20, 27 and 34 also cut the file, to any length from zero up to one byte less
    // than before.
    if (round % 7 == 6) b.resize(next() % b.size());
    write_bytes(dir / "font_42.qna", b);
    // The page is restored along with the index, because a refused load in the previous round
    // deleted both.
    write_bytes(dir / page, page_bytes);
    LogMark mark;
    FontRuntime* f = dejavu_runtime(dir.c_str(), 42);
    ASSERT_NE(f, nullptr);
    if (mark.since().find("loaded cache") != std::string::npos) {
      ++loaded;
      // Uses the accepted index, since a bad offset could surface later than the load. It pairs
      // low rows with high ones, 97 apart; writing the test as i + 1 < count avoids the wrap that
      // count - 1 would have at zero glyphs.
      for (u32 i = 0; i + 1 < f->glyph_count; i += 97) font_index_kerning(f->index, i, f->glyph_count - 1 - i);
    } else {
      ++refused;
    }
    f->index_dirty = 0;  // keep the original files for the next round
    font_runtime_destroy(f);
  }
  // At least one edit must have been caught; no minimum is set for loads, as an edit may or may
  // not land on a byte that is checked.
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(loaded + refused, 40u);
}

}  // namespace

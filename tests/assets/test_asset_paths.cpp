// Cooked paths: root resolution, the source handlers, compressed names, path safety, the catalog
// index and what a ready catalog changes.
#include "asset_test_support.h"
#include "engine/assets/texture_variants_shader_paths.h"

namespace {

using AssetPathsTest = AssetFixture;

// Runs the two halves of path mapping in the order a request needs them: root resolution picks
// cooked/ or assets/, then the source handler rewrites a known extension. Both results live in the
// arena; the returned std::string is a copy, so it outlives them.
std::string mapped(AssetSystem* s, const char* path, Arena* arena) {
  Allocator a;
  arena_allocator(&a, arena);
  return asset_apply_source_handler(s, asset_resolve_path(s, path, nullptr, &a), &a);
}

// Nothing is written to disk here, so resolution finds no source file and falls back to the cooked
// name. The table therefore shows pure name mapping. An explicit assets/ prefix survives
// resolution, and it moves to cooked/ only when a handler knows the extension: icon.png moves,
// raw/file.bin stays.
TEST_F(AssetPathsTest, SourcePathsMapToCookedNames) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b.glb", "cooked/a/b/b.qna"},
      {"b.gltf", "cooked/b/b.qna"},
      {"a/b.png", "cooked/a/b.qna"},
      {"/a/b.png", "cooked/a/b.qna"},          // one leading '/' is dropped
      {"//a/b.bin", "cooked//a/b.bin"},        // a second one stays
      {"assets/ui/icon.png", "cooked/ui/icon.qna"},
      {"assets/raw/file.bin", "assets/raw/file.bin"},
      {"dunmorvale/radio/hold.qnt", "cooked/dunmorvale/radio/hold.qna"},
      {"m.qnt/x.qnt", "cooked/m.qna/x.qna"},
      {"sfx/hit.wav", "cooked/sfx/hit.qna"},
      {"fonts/a.ttf", "cooked/fonts/a.qna"},
      {"a/b.PNG", "cooked/a/b.PNG"},           // extensions are case-sensitive
      {"a/b.ktx", "cooked/a/b.ktx"},
      {"a/b.qna", "cooked/a/b.qna"},
      {"a/noext", "cooked/a/noext"},
      {"shaders/lit.glsl", "cooked/shaders/lit_" QN_SHADER_BACKEND ".qna"},
      {"shaders/graphs/water.qnt.glsl", "cooked/shaders/water.qnt_" QN_SHADER_BACKEND ".qna"},
  };
  // The input is streamed into the message because a failure in a table loop would otherwise not
  // tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(mapped(s, c.in, arena), c.out) << c.in;
  arena_destroy(arena);
}

// Four files cover the four combinations: source only, both, cooked only, neither. The cooked name
// wins in all but the first, and it is also the answer when nothing exists, so a missing asset is
// reported under its cooked name.
TEST_F(AssetPathsTest, ResolutionTakesTheSourceOnlyWithoutACookedFile) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  write_text("assets/only_source.bin", "x");
  write_text("cooked/both.bin", "x");
  write_text("assets/both.bin", "x");
  write_text("cooked/only_cooked.bin", "x");
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  EXPECT_STREQ(asset_resolve_path(s, "only_source.bin", nullptr, &a), "assets/only_source.bin");
  EXPECT_STREQ(asset_resolve_path(s, "both.bin", nullptr, &a), "cooked/both.bin");
  EXPECT_STREQ(asset_resolve_path(s, "only_cooked.bin", nullptr, &a), "cooked/only_cooked.bin");
  EXPECT_STREQ(asset_resolve_path(s, "missing.bin", nullptr, &a), "cooked/missing.bin");
  // Passing the out parameter changes the result. only_source.bin exists just under assets/, yet
  // the cooked name comes back and the flag is set to 1, which tells the caller that the disk was
  // not consulted and the choice is still open.
  u32 unchecked = 0;
  EXPECT_STREQ(asset_resolve_path(s, "only_source.bin", &unchecked, &a), "cooked/only_source.bin");
  EXPECT_EQ(unchecked, 1u);
  // This variant has no flag to hand back, so it must settle the question itself and finds the
  // source file. A null path gives null.
  EXPECT_STREQ(asset_resolve_file_path(s, "only_source.bin", &a), "assets/only_source.bin");
  EXPECT_EQ(asset_resolve_file_path(s, nullptr, &a), nullptr);
  // The compressed name always sits under cooked/ in these cases, and the suffix is appended after
  // the existing extension: p.png becomes p.png.zst, not p.zst.
  EXPECT_STREQ(asset_zst_path("assets/p.png", ".zst", &a), "cooked/p.png.zst");
  EXPECT_STREQ(asset_zst_path("cooked/x.qna", ".zst", &a), "cooked/x.qna.zst");
  arena_destroy(arena);
}

// With a base address set, even an explicit assets/ path is rewritten to cooked/. Compare
// assets/raw/file.bin in the mapping test, which keeps its prefix when no base is set.
TEST_F(AssetPathsTest, WithAnHttpBaseSourcesMoveUnderCooked) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  d.http_base = "https://cdn.example.com/";
  AssetSystem* s = create(1, d);
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  EXPECT_STREQ(asset_resolve_path(s, "assets/ui/x.bin", nullptr, &a), "cooked/ui/x.bin");
  EXPECT_STREQ(asset_resolve_path(s, "ui/x.bin", nullptr, &a), "cooked/ui/x.bin");
  arena_destroy(arena);
}

TEST_F(AssetPathsTest, ShaderNamesAndVariantPaths) {
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(64));
  Allocator a;
  arena_allocator(&a, arena);
  // String carries its own length, so the copy is made from value and len and does not rely on a
  // terminator.
  auto name = [&](const char* p) {
    String s = renderer_shader_graph_path(p, &a);
    return std::string(s.value, s.len);
  };
  // The name drops folders, a leading slash and the extension, then adds prefixes. A .qnt file
  // gets graph_, and a file under _import/<n>/ gets rt<n>_. When both apply, graph_ comes first,
  // so _import/7/sea.qnt gives graph_rt7_sea.
  EXPECT_EQ(name("shaders/lit.glsl"), "lit");
  EXPECT_EQ(name("graphs/water.qnt"), "graph_water");
  EXPECT_EQ(name("/_import/42/foam.glsl"), "rt42_foam");
  EXPECT_EQ(name("_import/7/sea.qnt"), "graph_rt7_sea");
  // Variant key 0 adds nothing to the file name. Any other key is written as lower-case hex with
  // no 0x and no padding, so 0xabc0 becomes _abc0 before the backend suffix.
  EXPECT_STREQ(renderer_shader_variant_path("lit", 0, &a), "cooked/shaders/lit_" QN_SHADER_BACKEND ".qna");
  EXPECT_STREQ(renderer_shader_variant_path("lit", 0xabc0ull, &a), "cooked/shaders/lit_abc0_" QN_SHADER_BACKEND ".qna");
  EXPECT_EQ(gpu_texture_variant_for(TEX_FORMAT_BC7), 5u);
  EXPECT_EQ(gpu_texture_variant_for(TEX_FORMAT_ETC2), 1u);
  EXPECT_STREQ(texture_variant_name(gpu_hdr_texture_variant()), "bc6h");
  EXPECT_STREQ(texture_variant_name(0), "unknown");
  arena_destroy(arena);
}

// A path is refused when a whole component is "..", when it starts at a root, or when a component
// is a drive letter such as d:. Backslashes separate components just as slashes do. Dots or a
// colon inside a longer name are fine, so a..b, .x and ab:c pass.
TEST_F(AssetPathsTest, PathsThatLeaveTheInstallFolderAreUnsafe) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {{"cooked/a/b.qna", true}, {"cooked/a..b/c", true},  {"cooked/../x", false}, {"..", false},
               {"cooked/a/..", false},   {"/etc/passwd", false},   {"\\x", false},          {"C:/x", false},
               {"cooked/d:/x", false},   {"cooked\\..\\x", false}, {"cooked/.x", true},
               {"cooked/ab:c", true},    {"cooked/x/..\\y", false}};
  // The result is compared with 0 first so that it is matched as a truth value, whatever integer
  // the function returns for yes.
  for (const Case& c : cases) EXPECT_EQ(asset_path_is_safe(c.path) != 0, c.safe) << c.path;
}

TEST_F(AssetPathsTest, CatalogIndexSizesAndLookups) {
  // The expected sizes are the smallest power of two that is at least 16 and at least twice the
  // entry count. 8 entries need 16 slots and fit exactly, 9 need 18 and get 32, 17 need 34 and get
  // 64. The table is thus at most half full.
  struct Case {
    u32 entries, slots;
  } cases[] = {{0, 16}, {8, 16}, {9, 32}, {17, 64}};
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (u32 i = 0; i < c.entries; i++) rows.push_back({"cooked/c" + std::to_string(i) + ".qna", "SomeBlob"});
    write_file("cooked/catalog.qna", catalog_blob(rows));
    AssetSystem* s = create(1);
    step(s);
    ASSERT_EQ(s->catalog_ready, 1u) << c.entries;
    // The mask is the slot count minus one, which works as a mask only because the count is a
    // power of two.
    EXPECT_EQ(s->catalog_mask + 1, c.slots) << c.entries;
    for (u32 i = 0; i < c.entries; i++) {
      // The lookup returns a slot in the hash table, not a row of the catalog. catalog_rows turns
      // the slot into the row number, and catalog_type_ids is indexed by the slot as well.
      i32 slot = asset_catalog_find(s, rows[i].first.c_str());
      ASSERT_GE(slot, 0);
      EXPECT_EQ(s->catalog_rows[slot], i);
      EXPECT_EQ(s->catalog_type_ids[slot], fnv1a32("SomeBlob"));
    }
    // This also runs for the catalog with no entries, where the lookup must still end and answer
    // -1.
    EXPECT_EQ(asset_catalog_find(s, "cooked/absent.qna"), -1);
  }
}

TEST_F(AssetPathsTest, AReadyCatalogIsTrustedWithoutProbing) {
  // Only the source exists on disk; the catalog lists the cooked name, so the request takes the
  // cooked name without looking at the disk (a probe would have chosen the source).
  write_text("assets/x.bin", "source");
  write_file("cooked/catalog.qna", catalog_blob({{"cooked/x.bin", "SomeBlob"}}));
  AssetSystem* s = create(1);
  // This request comes before the first step, so the catalog is still waiting to load and the path
  // has to be chosen by probing.
  AssetHandle before = request(s, "x.bin", nullptr, nullptr, nullptr, 0, 1);
  EXPECT_STREQ(asset_get_path(s, before), "assets/x.bin");
  step(s);
  ASSERT_EQ(s->catalog_ready, 1u);
  AssetHandle after = request(s, "x.bin");
  EXPECT_STREQ(asset_get_path(s, after), "cooked/x.bin");
  // Unlisted paths still probe.
  write_text("assets/y.bin", "source");
  EXPECT_STREQ(asset_get_path(s, request(s, "y.bin")), "assets/y.bin");
}

TEST_F(AssetPathsTest, ACatalogWithBadOffsetsIsRefusedAndTheRunGoesOnWithout) {
  std::vector<u8> bad = catalog_blob({{"cooked/a.qna", "SomeBlob"}, {"cooked/b.qna", "SomeBlob"}});
  AssetCatalogBlob* c = (AssetCatalogBlob*)bad.data();
  // The blob is edited in memory before it is written, so the header and the rest of the file stay
  // well formed and only the entries reference is wrong.
  c->entries.offset += 4096;  // past the end of the file
  write_file("cooked/catalog.qna", bad);
  AssetSystem* s = nullptr;
  // The system is created inside the lambda so that messages from creation are captured too. s is
  // declared outside because the checks below need it.
  std::string log = logged([&] {
    s = create(1);
    step(s);
  });
  EXPECT_EQ(asset_get_state(s, s->catalog_handle), ASSET_STATE_FAILED);
  EXPECT_EQ(s->catalog_ready, 0u);
  EXPECT_EQ(count_lines(log, "blob: "), 1) << log;
  // Wrong element type: refused the same way, no assertion.
  std::vector<u8> wrong = catalog_blob({{"cooked/a.qna", "SomeBlob"}});
  ((AssetCatalogBlob*)wrong.data())->entries.typehash = fnv1a32("StringBlob");
  write_file("cooked/catalog.qna", wrong);
  // A second system is needed because the first one has already settled its catalog as failed.
  s = create(1);
  step(s);
  EXPECT_EQ(asset_get_state(s, s->catalog_handle), ASSET_STATE_FAILED);
  // A header that names a type no one registered: the file loads as bytes of that type, and the
  // catalog step refuses it instead of reading damaged rows; requests go on probing the disk.
  std::vector<u8> other = catalog_blob({{"cooked/x.bin", "SomeBlob"}});
  ((BlobAssetHeader*)other.data())->asset_type_hash ^= 0x10000000u;
  ((AssetCatalogBlob*)other.data())->entries.type_size = 0xFFFFF853u;
  write_file("cooked/catalog.qna", other);
  write_text("assets/x.bin", "source");
  // Two steps but a single message: once refused, the catalog is not reported again on the next
  // step.
  log = logged([&] {
    s = create(1);
    step(s);
    step(s);
  });
  EXPECT_EQ(s->catalog_ready, 0u);
  EXPECT_EQ(count_lines(log, "catalog.qna is not a catalog"), 1) << log;
  // cooked/x.bin is listed in the refused catalog. Had its rows been used, the request would have
  // taken the cooked name, so getting the source proves they were ignored.
  EXPECT_STREQ(asset_get_path(s, request(s, "x.bin")), "assets/x.bin");
}

TEST_F(AssetPathsTest, MountTableFromTheProjectFile) {
  AssetSystemCreateDesc d = small_desc();
  d.bare = 1;
  AssetSystem* s = create(1, d);
  // The module list has three places with an empty one in the middle. Empty entries are skipped,
  // so the engine and two modules make the three roots expected below.
  write_text("qnproject.qnt", "type QnProjectConfig\nversion 1\n---\nengine \"sdk/\"\nmodules 3 \"mods/one/\" \"\" \"mods/two\"\n");
  write_text("mods/one/module.qnt", "type QnModuleConfig\nversion 1\n---\nname \"first\"\n");
  std::filesystem::create_directories("mods/two");
  tctx_bind_lane(&lanes->ctx[0]);  // the catalog step runs on the main lane
  asset_source_roots_load(s, "qnproject.qnt");
  ASSERT_EQ(s->source_root_count, 3u);
  EXPECT_STREQ(s->source_roots[0].mount, "@engine");
  EXPECT_STREQ(s->source_roots[0].directory, "sdk");
  EXPECT_STREQ(s->source_roots[1].mount, "@module:first");
  EXPECT_STREQ(s->source_roots[1].directory, "mods/one");
  // mods/two has no module.qnt, so its mount takes the folder's name. mods/one is mounted as
  // "first" because its module file says so. Trailing slashes are dropped from the stored
  // directories.
  EXPECT_STREQ(s->source_roots[2].mount, "@module:two");
  // A project file that does not parse: one ERROR, and "src/engine" present means no engine mount.
  write_text("qnproject.qnt", "this is not a project\n");
  std::filesystem::create_directories("src/engine");
  write_text("sdk/qnsdk.qnt", "");
  // Loading again replaces the table instead of adding to it: the count goes from 3 to 0.
  std::string log = logged([&] { asset_source_roots_load(s, "qnproject.qnt"); });
  tctx_bind_lane(nullptr);
  EXPECT_EQ(count_lines(log, "qnproject.qnt does not parse; catalog sources under the engine and modules will not resolve"), 1);
  EXPECT_EQ(s->source_root_count, 0u);
}

}  // namespace

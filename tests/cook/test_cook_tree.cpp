// The cooked tree as a whole: two cooks (one thread, eight threads, the second over an older tree)
// give byte-identical trees, the catalog lists exactly the cooked files, and every blob passes the
// checks the run time applies before reading it (blob validation against its type, and its type's own reading rules).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cook/cook_steps.h"
#include "cook_fixture.h"
#include "engine/assets/asset_blobs.h"
#include "engine/font/font_blob.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/mesh_codec.h"
#include "engine/rendering/renderer_types.h"
#include "lib/checksum.h"

namespace fs = std::filesystem;

namespace {

// Maps every regular file under root, by its path relative to root with forward slashes, to its
// whole contents. Directories leave no entry, so two trees that differ only by an empty folder
// compare equal here; the stale folder needs its own check for that reason.
std::map<std::string, std::vector<u8>> tree_files(const std::string& root) {
  std::map<std::string, std::vector<u8>> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[fs::relative(e.path(), root).generic_string()] = read_whole_file<std::vector<u8>>(e.path().string());
  return files;
}

// Type layouts by their catalog type id.
const TypeDesc* layout_of(u64 type_id) {
  // Searches the engine, font and renderer tables in that order and returns the first layout whose
  // name hashes to the id. The 32-bit hash is widened to u64 for the comparison. An id found in
  // none of them gives null, which the caller must test before validating with it.
  for (u32 i = 0; i < kEngineTypeCount; ++i)
    if (fnv1a32(kEngineTypeTable[i]->name) == type_id) return kEngineTypeTable[i];
  u32 n = 0;
  const TypeDesc* const* font = font_type_table(&n);
  for (u32 i = 0; i < n; ++i)
    if (fnv1a32(font[i]->name) == type_id) return font[i];
  // The renderer's records: materials, material shaders and shader variants.
  const TypeDesc* const* engine = renderer_type_table(&n);
  for (u32 i = 0; i < n; ++i)
    if (fnv1a32(engine[i]->name) == type_id) return engine[i];
  return nullptr;
}

// A string without data comes back as an empty std::string, so callers can test a reference that
// names nothing with empty().
std::string text(const StringBlob* s) {
  u32 len = 0;
  const char* p = blob_string_get(s, &len);
  return p ? std::string(p, len) : std::string();
}

}  // namespace

// Gives 0 when stat fails. A file written in place keeps its inode, while a new file renamed over
// the path brings another one, so comparing inodes tells the two apart where comparing bytes could
// not.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The eight-thread cook goes over a copy of the one-thread tree with one file changed and one
// stale file and folder added: unchanged files stay the same files, the changed one is replaced
// whole (a reader holding it open keeps the old bytes), the stale ones go.
TEST(CookTree, TwoCooksAtOneAndEightThreadsAreByteIdentical) {
  const std::string second = cook_scratch_folder("cooked_8");
  // The copies are new files with inodes of their own, so the inodes compared below have to be
  // taken after this copy and before the cook.
  fs::copy(cooked_tree().root, second, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string kept = second + "/catalog.qna", changed = second + "/" + cooked_tree().entries.front().path;
  ASSERT_TRUE(fs::exists(changed));
  const std::string stale_folder = second + "/dunmorvale/old_stuff";
  fs::create_directories(stale_folder);
  std::ofstream(stale_folder + "/gone.qna") << "stale";
  std::ofstream(second + "/stale.qna") << "stale";
  const std::string unchanged = second + "/" + cooked_tree().entries.back().path;
  const ino_t unchanged_inode = inode_of(unchanged);
  // The four extra bytes make the file differ from what the cook produces. The temporary stream
  // closes at the end of the statement, so the bytes are on disk before the reader below opens the
  // file.
  std::ofstream(changed, std::ios::app) << "tail";
  // This has to be open before the cook. It also keeps the old inode in use, so the file system
  // cannot give the same number to the replacement and spoil the inode comparison below.
  std::ifstream held(changed, std::ios::binary);  // a reader with the old file open
  const ino_t changed_inode = inode_of(changed);
  // Two failed stats would both give 0 and compare equal after the cook, so a real inode is
  // required first.
  ASSERT_NE(unchanged_inode, 0u);

  CookContext ctx{second, 8};
  std::vector<CookEntry> entries;
  std::string error;
  ASSERT_TRUE(cook_all(ctx, entries, error)) << error;
  const auto a = tree_files(cooked_tree().root), b = tree_files(second);
  // Equal counts, together with each path of the first tree being found in the second, mean that
  // neither tree has a file the other lacks. The catalog is part of the comparison.
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, bytes] : a) {
    auto it = b.find(path);
    ASSERT_NE(it, b.end()) << path;
    EXPECT_TRUE(it->second == bytes) << path << " differs between the cooks";
  }
  EXPECT_FALSE(fs::exists(stale_folder)) << "a folder left empty is removed";
  EXPECT_FALSE(fs::exists(second + "/stale.qna"));
  EXPECT_EQ(inode_of(unchanged), unchanged_inode) << "an unchanged file is not written again";
  EXPECT_NE(inode_of(changed), changed_inode) << "a changed file is replaced, not written in place";
  // Nothing has been read from the stream until now, so this takes the old file from its first
  // byte to its end.
  const std::string old_bytes((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old_bytes.substr(old_bytes.size() - 4), "tail") << "the open file keeps its old bytes";
  EXPECT_TRUE(fs::exists(kept));
  u64 total = 0;
  // Adds up sizes as they lie on disk, so a .zst file counts with its compressed size.
  for (const auto& [path, bytes] : a) total += bytes.size();
  EXPECT_LT(total, 60ull << 20) << "the cooked tree stays under 60 MB";
}

TEST(CookTree, CatalogListsExactlyTheCookedFilesWithTheirTypes) {
  const CookedTree& tree = cooked_tree();
  const auto bytes = read_whole_file<std::vector<u8>>(tree.root + "/catalog.qna");
  // The rows are reached through offsets stored in the blob, so validation has to succeed before
  // any of them is followed.
  ASSERT_TRUE(blob_validate(bytes.data(), bytes.size(), &kAssetCatalogBlobType));
  const AssetCatalogBlob* cat = (const AssetCatalogBlob*)bytes.data();
  u32 count = 0;
  const AssetCatalogEntryBlob* rows = blob_array<AssetCatalogEntryBlob>(&cat->entries, "AssetCatalogEntryBlob", &count);
  ASSERT_GT(count, 200u);
  std::set<std::string> listed;
  for (u32 i = 0; i < count; ++i) {
    const std::string path = text(&rows[i].path);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The prefix has seven characters, so substr(7) leaves the path relative to the tree's
    // root.
    ASSERT_EQ(path.rfind("cooked/", 0), 0u) << path;
    // The set would swallow a duplicate silently; the result of the insert is what reveals it.
    EXPECT_TRUE(listed.insert(path.substr(7)).second) << "listed twice: " << path;
    EXPECT_FALSE(text(&rows[i].source_path).empty()) << path;
  }
  std::set<std::string> on_disk;
  for (const auto& [path, data] : tree_files(tree.root)) {
    if (path == "catalog.qna") continue;
    // The catalog lists a compressed file without its .zst ending, so "x_page0.qna.zst" on disk is
    // compared as "x_page0.qna".
    on_disk.insert(path.size() > 4 && path.compare(path.size() - 4, 4, ".zst") == 0 ? path.substr(0, path.size() - 4)
                                                                                      : path);
  }
  EXPECT_EQ(listed, on_disk);
  // The start-up requests' cooked names are listed with the type they are requested as.
  const std::map<std::string, std::string> wanted = {
      {"dunmorvale/frame/frame.qna", "ModelBlobAsset"},
      {"dunmorvale/warden_b_head/warden_b_head.qna", "ModelBlobAsset"},
      {"dunmorvale/last_city/last_city.qna", "ModelBlobAsset"},
      {"dunmorvale/crew.qna", "TextureBlobAsset"},
      {"dunmorvale/directives/cards.qna", "TextureBlobAsset"},
      {"ashwick/fonts/rajdhani/rajdhani.qna", "UIFontFamilyBlobAsset"},
  };
  for (const auto& [path, type] : wanted) {
    // The flag makes an absent row fail; without it the type check inside the loop would simply
    // not run.
    bool found = false;
    for (u32 i = 0; i < count; ++i)
      if (text(&rows[i].path) == "cooked/" + path) {
        found = true;
        EXPECT_EQ(rows[i].type_id, (u64)fnv1a32(type.c_str())) << path;
      }
    EXPECT_TRUE(found) << path;
  }
}

TEST(CookTree, EveryBlobPassesItsTypesChecks) {
  const CookedTree& tree = cooked_tree();
  u32 models = 0, textures = 0, fonts = 0, materials = 0, named_materials = 0;
  // Holds the paths with the "cooked/" prefix, so that a material named by a submesh can be looked
  // up directly.
  std::set<std::string> paths;
  for (const CookEntry& e : tree.entries) paths.insert("cooked/" + e.path);
  for (const CookEntry& e : tree.entries) {
    if (e.type_name.empty()) continue;  // raw files: images and the licence
    std::vector<u8> bytes = read_whole_file<std::vector<u8>>(tree.root + "/" + e.path);
    // An entry's path keeps the .zst ending, and the layouts describe the unpacked bytes.
    if (e.path.size() > 4 && e.path.compare(e.path.size() - 4, 4, ".zst") == 0) bytes = unzstd(bytes);
    const TypeDesc* layout = layout_of(fnv1a32(e.type_name.c_str()));
    ASSERT_NE(layout, nullptr) << e.type_name;
    // This has to stop the test on failure, because the branches below cast the bytes and follow
    // their offsets.
    ASSERT_TRUE(blob_validate(bytes.data(), bytes.size(), layout)) << e.path;
    if (e.type_name == "ModelBlobAsset") {
      ++models;
      const ModelBlobAsset* m = (const ModelBlobAsset*)bytes.data();
      u32 mesh_count = 0;
      const MeshBlobAsset* meshes = blob_array<MeshBlobAsset>(&m->meshes, "MeshBlobAsset", &mesh_count);
      ASSERT_EQ(mesh_count, 1u) << e.path;
      u32 sub_count = 0;
      const SubMeshBlobAsset* subs = blob_array<SubMeshBlobAsset>(&meshes[0].submeshes, "SubMeshBlobAsset", &sub_count);
      ASSERT_GE(sub_count, 1u) << e.path;
      for (u32 s = 0; s < sub_count; ++s) {
        u32 n = 0;
        const u8* stream = blob_array<u8>(&subs[s].compressed_indices, "u8", &n);
        std::vector<u16> indices(subs[s].index_count);
        ASSERT_TRUE(mesh_decode_indices(stream, n, subs[s].index_count, indices.data())) << e.path;
        // Valid indices run from 0 to vertex_count - 1; an index equal to the count is already
        // past the last vertex.
        for (u16 i : indices) ASSERT_LT(i, subs[s].vertex_count) << e.path;
        // A submesh draws with a cooked material of the tree or with its own vertex colours.
        const std::string material = text(&subs[s].material.path);
        if (material.empty()) {
          EXPECT_TRUE(subs[s].flags & SUBMESH_FLAG_COLORS) << e.path;
        } else {
          ++named_materials;
          EXPECT_FALSE(subs[s].flags & SUBMESH_FLAG_COLORS) << e.path;
          // The submesh names the source material, so its four-character ending is swapped:
          // "x/y.qnt" is looked up as "cooked/x/y.qna".
          EXPECT_TRUE(paths.count("cooked/" + material.substr(0, material.size() - 4) + ".qna")) << material;
        }
      }
    } else if (e.type_name == "MaterialBlobAsset") {
      ++materials;
      // Every material draws with the standard material, whose shader and variant are cooked too.
      const MaterialBlobAsset* m = (const MaterialBlobAsset*)bytes.data();
      EXPECT_EQ(text(&m->shader_source.path), "shaders/renderer_standard.glsl") << e.path;
      EXPECT_EQ(m->listed, 0u) << e.path;
    } else if (e.type_name == "TextureBlobAsset") {
      ++textures;
      const TextureBlobAsset* t = (const TextureBlobAsset*)bytes.data();
      EXPECT_EQ(t->format, (u32)TEX_FORMAT_RGBA8);
      // The loader asks for "<image>_rgba8.ktx" (compressed): that file must be in the tree.
      const std::string image = text(&t->image.path);
      // The image path is appended straight to the root, so it must bring its own slash. An empty
      // string fails here too, since its element 0 is the null character.
      ASSERT_EQ(image[0], '/');
      EXPECT_TRUE(fs::exists(tree.root + image + "_rgba8.ktx.zst")) << image;
    } else if (e.type_name == "UIFontBlobAsset") {
      ++fonts;
      EXPECT_EQ(font_index_check(bytes.data(), bytes.size(), 0), nullptr) << e.path;
    } else if (e.type_name == "UIFontFamilyBlobAsset") {
      const UIFontFamilyBlobAsset* f = (const UIFontFamilyBlobAsset*)bytes.data();
      u32 n = 0;
      const FontStyleEntry* styles = blob_array<FontStyleEntry>(&f->styles, "FontStyleEntry", &n);
      ASSERT_EQ(n, 2u);
      for (u32 i = 0; i < n; ++i) {
        const std::string font = text(&styles[i].font.path);
        ASSERT_EQ(font.rfind("cooked/", 0), 0u) << font;
        EXPECT_TRUE(fs::exists(tree.root + "/" + font.substr(7))) << font;
      }
    }
  }
  // These totals are exact, so adding or removing a cooked model, sheet, font style or material
  // means changing them here.
  EXPECT_EQ(models, 204u);
  EXPECT_EQ(textures, 4u);
  EXPECT_EQ(fonts, 2u);
  EXPECT_EQ(materials, 31u);
  EXPECT_GT(named_materials, 204u);  // every model has palette solids
  EXPECT_TRUE(paths.count("cooked/shaders/renderer_standard_material.qna"));
  EXPECT_TRUE(paths.count("cooked/shaders/renderer_standard_vulkan.qna"));
}

// A cook removes files it does not know, as the stale ones above show. Run on an ordinary folder
// it would delete somebody's work, so it has to fail with its message and leave keep.txt in place.
TEST(CookTree, RefusesToCookIntoAFolderThatIsNotACookedTree) {
  const std::string folder = cook_scratch_folder("not_cooked");
  std::ofstream(folder + "/keep.txt") << "mine";
  std::vector<CookEntry> entries;
  std::string error;
  EXPECT_FALSE(cook_all(CookContext{folder, 1}, entries, error));
  EXPECT_NE(error.find("not a cooked tree"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(folder + "/keep.txt"));
}

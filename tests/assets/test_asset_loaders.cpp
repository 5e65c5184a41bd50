// Per-type routines: the order dependencies are listed in and bound back, file probing for
// textures and audio, and the first-dependency fixup's size rule.
#include "asset_test_support.h"

namespace {

// Calls one dependency routine directly on blob bytes, with no asset system or load step involved,
// and returns the listed paths in list order. That order matters because the fixups match handles
// to references by position.
struct LoaderTest : ScratchAssetFixture {
  std::vector<std::string> list(AssetDependenciesFn fn, const std::vector<u8>& blob, u32 no_local_files = 0,
                                std::vector<AssetDependency>* out = nullptr) {
    // The list starts zeroed, so the count read below is what this one call added.
    AssetDependencyList l{};
    fn(&l, blob.data(), (u32)blob.size(), no_local_files, &a);
    std::vector<std::string> paths;
    for (u32 i = 0; i < l.count; i++) {
      paths.push_back(l.items[i].path);
      if (out) out->push_back(l.items[i]);
    }
    return paths;
  }
};

// Puts 1 in the upper 32 bits and i in the lower, so H(11) is 0x10000000B. It is never 0, which
// lets a test tell a bound reference from an untouched one.
AssetHandle H(u32 i) { return ((u64)1 << 32) | i; }

// Copies the 8 bytes out instead of dereferencing, because a handle inside a packed record may
// start at an address that is not a multiple of 8.
AssetHandle handle_at(const void* at) {
  AssetHandle h;
  memcpy(&h, at, 8);
  return h;
}

// Listing and binding have to skip the same entries. Chunk 1 is flagged, so the list is chunks 0,
// 2 and 3, and the second handle belongs to chunk 2, not chunk 1.
TEST_F(LoaderTest, SceneListsUnflaggedChunksAndBindsThemInOrder) {
  BlobWriter w(sizeof(SceneBlobAsset));
  // Four records of 52 bytes, with the chunk reference 4 bytes into each: the reference of record
  // 2 starts at items + 108.
  u32 items = w.array(offsetof(SceneBlobAsset, chunks), "SceneChunkRef", 52, 4, 4);
  const char* names[] = {"c/1.qna", "c/2.qna", "c/3.qna", "c/4.qna"};
  for (u32 i = 0; i < 4; i++) {
    w.at<SceneChunkRef>(items + i * 52)->flags = i == 1 ? 1 : 0;
    w.ref(items + i * 52 + 4, names[i]);
  }
  std::vector<u8> blob = w.finish("SceneBlobAsset");
  std::vector<AssetDependency> deps;
  EXPECT_EQ(list(scene_blob_dependencies, blob, 0, &deps), (std::vector<std::string>{"c/1.qna", "c/3.qna", "c/4.qna"}));
  for (const AssetDependency& d : deps) {
    // The hash is 32 bits wide and is widened here to match the 64-bit field. A chunk is listed
    // with raw 0, unlike the image and audio files further down, which are listed with raw 1.
    EXPECT_EQ(d.type_hash, (u64)fnv1a32("EntityChunkBlobAsset"));
    EXPECT_EQ(d.raw, 0u);
  }
  // Fewer handles than listed chunks: the unmatched ones stay 0.
  AssetHandle hs[] = {H(11), H(33)};
  AssetFixupArgs args{blob.data(), (u32)blob.size(), blob.data(), "s", 0, 0, hs, 2, nullptr, &a};
  // The fixup patches the blob in place and returns the same pointer, so the offset in items still
  // finds the records afterwards.
  EXPECT_EQ(scene_blob_fixup(&args), blob.data());
  const SceneChunkRef* c = (const SceneChunkRef*)(blob.data() + items);
  EXPECT_EQ(handle_at(&c[0].chunk.handle), H(11));
  // Zero because the chunk is flagged and uses up no handle; chunk 3 below is zero for another
  // reason, that the two handles have run out.
  EXPECT_EQ(handle_at(&c[1].chunk.handle), 0u);
  EXPECT_EQ(handle_at(&c[2].chunk.handle), H(33));
  EXPECT_EQ(handle_at(&c[3].chunk.handle), 0u);
}

// Builds a terrain with a mix of named and unnamed references. The positions handed back are
// offsets from the start of the blob, so the caller adds them to the data pointer of the finished
// vector.
std::vector<u8> terrain_blob(u32* layers_at, u32* splat_at, u32* lods_at) {
  BlobWriter w(sizeof(TerrainBlobAsset));
  w.ref(offsetof(TerrainBlobAsset, heightmap), "/t/height");
  u32 splat = w.array(offsetof(TerrainBlobAsset, splatmaps), "TerrainSplatmapBlob", 24, 2, 4);
  w.ref(splat, "/t/splat0");  // the second splatmap is empty: counted, not listed
  u32 layers = w.array(offsetof(TerrainBlobAsset, layers), "TerrainLayerBlob", 76, 2, 4);
  w.ref(layers + offsetof(TerrainLayerBlob, albedo), "A1");
  w.ref(layers + offsetof(TerrainLayerBlob, normal), "N1");
  w.ref(layers + 76 + offsetof(TerrainLayerBlob, albedo), "A2");
  w.ref(layers + 76 + offsetof(TerrainLayerBlob, mask), "M2");
  u32 grass = w.array(offsetof(TerrainBlobAsset, grass_types), "TerrainGrassTypeBlob", 116, 1, 4);
  w.ref(grass + offsetof(TerrainGrassTypeBlob, albedo), "G1");
  // This array is nested: its array field lies inside the grass record, so the field's position is
  // the record's offset plus the member's.
  u32 lods = w.array(grass + offsetof(TerrainGrassTypeBlob, lods), "TerrainGrassLodBlob", 72, 2, 4);
  w.ref(lods, "LOD0.glb");
  w.ref(lods + 72, "LOD1.glb");
  // The flag keeps LOD1.glb out of the dependency list, and its model handle then stays 0 although
  // the reference has a name.
  w.at<TerrainGrassLodBlob>(lods + 72)->generate_billboard = 1;
  *layers_at = layers;
  *splat_at = splat;
  *lods_at = lods;
  return w.finish("TerrainBlobAsset");
}

// The layers are walked once per texture kind, not once per layer: both albedos, then normals,
// then masks. A1 and N1 belong to the same layer but are third and fifth in the list, so the fixup
// has to repeat these passes to put H(5) in the first layer's normal.
TEST_F(LoaderTest, TerrainListsLayerTexturesPassByPass) {
  u32 layers, splat, lods;
  std::vector<u8> blob = terrain_blob(&layers, &splat, &lods);
  EXPECT_EQ(list(terrain_blob_dependencies, blob),
            (std::vector<std::string>{"/t/height", "/t/splat0", "A1", "A2", "N1", "M2", "G1", "LOD0.glb"}));
  AssetHandle hs[] = {H(1), H(2), H(3), H(4), H(5), H(6), H(7), H(8)};
  AssetFixupArgs args{blob.data(), (u32)blob.size(), blob.data(), "t", 0, 0, hs, 8, nullptr, &a};
  terrain_blob_fixup(&args);
  const TerrainBlobAsset* t = (const TerrainBlobAsset*)blob.data();
  const TerrainLayerBlob* l = (const TerrainLayerBlob*)(blob.data() + layers);
  const TerrainGrassLodBlob* lod = (const TerrainGrassLodBlob*)(blob.data() + lods);
  EXPECT_EQ(handle_at(&t->heightmap.handle), H(1));
  // The unnamed splatmap takes no handle, which is why H(3) goes to the first albedo.
  EXPECT_EQ(handle_at(&((const TerrainSplatmapBlob*)(blob.data() + splat))[1].texture.handle), 0u);
  EXPECT_EQ(handle_at(&l[0].albedo.handle), H(3));
  EXPECT_EQ(handle_at(&l[1].albedo.handle), H(4));
  EXPECT_EQ(handle_at(&l[0].normal.handle), H(5));
  EXPECT_EQ(handle_at(&l[1].mask.handle), H(6));
  EXPECT_EQ(handle_at(&lod[0].model.handle), H(8));
  EXPECT_EQ(handle_at(&lod[1].model.handle), 0u);
  // Nothing named but two empty splatmaps: an empty list.
  BlobWriter w(sizeof(TerrainBlobAsset));
  w.array(offsetof(TerrainBlobAsset, splatmaps), "TerrainSplatmapBlob", 24, 2, 4);
  EXPECT_TRUE(list(terrain_blob_dependencies, w.finish("TerrainBlobAsset")).empty());
}

// The image name carries no extension. The dependency routine picks the file name from it, the
// format and, when it may probe, the files it finds.
std::vector<u8> texture(const char* image, u32 format) {
  BlobWriter w(sizeof(TextureBlobAsset));
  w.ref(offsetof(TextureBlobAsset, image), image);
  w.at<TextureBlobAsset>(0)->format = format;
  return w.finish("TextureBlobAsset");
}

std::vector<u8> audio(const char* file, u32 format) {
  BlobWriter w(sizeof(AudioClipBlobAsset));
  w.ref(offsetof(AudioClipBlobAsset, audio), file);
  w.at<AudioClipBlobAsset>(0)->file_format = format;
  return w.finish("AudioClipBlobAsset");
}

// With probing on, the file found decides the name: q is ETC2 but resolves to its bc1 file, ahead
// of the png that also exists, and the OGG clip resolves to s.wav. With no_local set, the name
// follows from the format alone, so h becomes /h.r16 even though h.raw is there.
TEST_F(LoaderTest, TextureAndAudioFilesAreChosenByProbing) {
  write_text("assets/p.png", "png");
  write_text("cooked/q_bc1.ktx", "ktx");
  write_text("assets/q.png", "png");
  write_text("assets/h.raw", "raw");
  write_text("cooked/s.wav", "wav");
  struct Case {
    std::vector<u8> blob;
    AssetDependenciesFn fn;
    u32 no_local;
    std::vector<std::string> paths;
    u32 compressed;
  } cases[] = {
      {texture("/p", TEX_FORMAT_BC7), texture_blob_dependencies, 0, {"/p.png"}, 1},
      {texture("/q", TEX_FORMAT_ETC2), texture_blob_dependencies, 0, {"/q_bc1.ktx"}, 1},
      {texture("/z", TEX_FORMAT_RGBA8), texture_blob_dependencies, 0, {"/z_rgba8.ktx"}, 1},  // no probe
      {texture("/z", TEX_FORMAT_BC3), texture_blob_dependencies, 1, {"/z_bc3.ktx"}, 1},
      {texture("/h", TEX_FORMAT_RAW_R16), texture_blob_dependencies, 0, {"/h.raw"}, 1},
      {texture("/h", TEX_FORMAT_RAW_R16), texture_blob_dependencies, 1, {"/h.r16"}, 1},
      {audio("/s", AUDIO_FILE_OGG), audio_clip_blob_dependencies, 0, {"/s.wav"}, 1},
      {audio("/s", AUDIO_FILE_QOA), audio_clip_blob_dependencies, 1, {"/s.qoa"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<AssetDependency> deps;
    EXPECT_EQ(list(c.fn, c.blob, c.no_local, &deps), c.paths) << c.paths[0];
    // Stops the test here when the count is wrong, since the next lines read deps[0].
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(deps[0].raw, 1u);
    EXPECT_EQ(deps[0].compressed, c.compressed) << c.paths[0];
  }
  // Probing that finds nothing gives an empty list and one log line, not a guessed file name.
  std::string log = logged([&] {
    EXPECT_TRUE(list(texture_blob_dependencies, texture("/none", TEX_FORMAT_BC7)).empty());
    EXPECT_TRUE(list(audio_clip_blob_dependencies, audio("/none", AUDIO_FILE_QOA)).empty());
  });
  EXPECT_EQ(count_lines(log, "texture dep: no image found for /none"), 1);
  EXPECT_EQ(count_lines(log, "audio clip dep: no audio file found for /none"), 1);
}

TEST_F(LoaderTest, EnvironmentProbeSplatAndFontFamily) {
  BlobWriter env(sizeof(HdrEnvironmentBlobAsset));
  env.ref(offsetof(HdrEnvironmentBlobAsset, cubemap), "/sky");
  // This test writes no files, so the name comes from the reference plus a fixed suffix, without a
  // probe.
  EXPECT_EQ(list(hdr_environment_blob_dependencies, env.finish("HdrEnvironmentBlobAsset")),
            std::vector<std::string>{"/sky_bc6h.ktx"});
  BlobWriter probe(sizeof(ReflectionProbeCaptureBlobAsset));
  probe.ref(offsetof(ReflectionProbeCaptureBlobAsset, faces), "/probe");
  std::vector<AssetDependency> deps;
  EXPECT_EQ(list(reflection_probe_blob_dependencies, probe.finish("ReflectionProbeCaptureBlobAsset"), 0, &deps),
            std::vector<std::string>{"/probe.ktx"});
  EXPECT_EQ(deps[0].compressed, 1u);
  BlobWriter empty_probe(sizeof(ReflectionProbeCaptureBlobAsset));
  EXPECT_TRUE(list(reflection_probe_blob_dependencies, empty_probe.finish("ReflectionProbeCaptureBlobAsset")).empty());
  BlobWriter splat(sizeof(SplatSceneBlobAsset));
  EXPECT_EQ(list(splat_scene_blob_dependencies, splat.finish("SplatSceneBlobAsset")), std::vector<std::string>{".splatbin"});

  BlobWriter fam(sizeof(UIFontFamilyBlobAsset));
  // Each reference starts 4 bytes into its 28-byte record and its handle 16 bytes further on, so
  // the three handles are at styles + 20, + 48 and + 76.
  u32 styles = fam.array(offsetof(UIFontFamilyBlobAsset, styles), "FontStyleEntry", 28, 3, 4);
  fam.ref(styles + 4, "fonts/regular.ttf");
  fam.ref(styles + 28 + 4, "");  // listed even when empty
  fam.ref(styles + 56 + 4, "fonts/bold.ttf");
  std::vector<u8> blob = fam.finish("UIFontFamilyBlobAsset");
  EXPECT_EQ(list(font_family_blob_dependencies, blob),
            (std::vector<std::string>{"fonts/regular.ttf", "", "fonts/bold.ttf"}));
  // Two handles for three entries: binding goes by position, and the last entry keeps 0.
  AssetHandle hs[] = {H(4), H(5)};
  AssetFixupArgs args{blob.data(), (u32)blob.size(), blob.data(), "f", 0, 0, hs, 2, nullptr, &a};
  font_family_blob_fixup(&args);
  // The handles sit 4-byte aligned inside 28-byte records.
  EXPECT_EQ(handle_at(blob.data() + styles + 4 + 16), H(4));
  EXPECT_EQ(handle_at(blob.data() + styles + 28 + 4 + 16), H(5));
  EXPECT_EQ(handle_at(blob.data() + styles + 56 + 4 + 16), 0u);
}

// The handle occupies bytes 72 to 79, so 80 is the smallest size that gets it and 79 is refused. A
// size of 88 with no dependency leaves the bytes alone too.
TEST_F(LoaderTest, FirstDependencyFixupWritesOnlyIntoBlobsWithRoomForTheRef) {
  struct Case {
    u32 size, deps;
    bool written;
  } cases[] = {{80, 1, true}, {88, 1, true}, {79, 1, false}, {56, 1, false}, {88, 0, false}};
  for (const Case& c : cases) {
    // The buffer is larger than any size passed in and filled with a pattern, so a write past the
    // stated size stays inside the vector and shows up as changed bytes.
    std::vector<u8> blob(96, 0xEE);
    // The two halves differ, so swapped halves would be noticed; the low half is expected first in
    // memory.
    AssetHandle h = ((u64)0x01020304 << 32) | 0x0A0B0C0D;
    AssetFixupArgs args{blob.data(), c.size, blob.data(), "x", 0, 0, &h, c.deps, nullptr, &a};
    EXPECT_EQ(asset_fixup_first_dependency(&args), blob.data());
    u32 halves[2];
    memcpy(halves, blob.data() + 72, 8);
    if (c.written) {
      EXPECT_EQ(halves[0], 0x0A0B0C0Du) << c.size;
      EXPECT_EQ(halves[1], 0x01020304u) << c.size;
    } else {
      EXPECT_EQ(halves[0], 0xEEEEEEEEu) << c.size;
    }
  }
}

// An empty dependency list leaves nothing to wait for or to fail on, so the texture becomes ready
// with its reference unbound. The second texture follows the full path: probe, load of the image,
// then binding.
TEST_F(LoaderTest, ATextureWithoutItsFileIsReadyWithHandleZero) {
  AssetSystem* s = create(2);
  write_file("cooked/tex/none.qna", texture("/none", TEX_FORMAT_BC7));
  write_file("cooked/tex/p.qna", texture("/p", TEX_FORMAT_BC7));
  // This file makes the probe succeed and gives the dependency its path. The bytes come from the
  // .zst file under cooked/, which the size of 5 checked below confirms.
  write_text("assets/p.png", "not loaded: the file is requested compressed");
  write_file("cooked/p.png.zst", zstd_compress(std::vector<u8>{1, 2, 3, 4, 5}));
  AssetHandle none = 0, p = 0;
  std::string log = logged([&] {
    none = request(s, "tex/none.qna", "TextureBlobAsset");
    p = request(s, "tex/p.qna", "TextureBlobAsset");
    settle(s);
  });
  ASSERT_TRUE(asset_is_ready(s, none));
  EXPECT_EQ(count_lines(log, "texture dep: no image found for /none"), 1);
  // Byte 72 is the handle word of the image reference, which starts at 56 and holds its handle 16
  // bytes in.
  EXPECT_EQ(handle_at((u8*)asset_get_data(s, none) + 72), 0u);
  ASSERT_TRUE(asset_is_ready(s, p)) << log;
  AssetHandle image = handle_at((u8*)asset_get_data(s, p) + 72);
  EXPECT_TRUE(asset_is_ready(s, image));
  EXPECT_STREQ(asset_get_path(s, image), "assets/p.png");
  EXPECT_EQ(asset_get_entry(s, image)->size, 5u);
  BlobAssetRef ref = ((TextureBlobAsset*)asset_get_data(s, p))->image;
  u32 size = 0;
  EXPECT_NE(asset_ref_bytes(s, &ref, &size), nullptr);
  EXPECT_EQ(size, 5u);
  // The reference resolves to the entry's own bytes, not to a copy of them.
  EXPECT_EQ(asset_ref_data(s, &ref), asset_get_entry(s, image)->bytes);
}

// A reference word that a file must leave 0 but does not, in a clip and a texture whose files are
// missing (so no fixup would overwrite it): each blob is refused at load with one line naming the
// file and the reference, and fails instead of reaching a reader that trusts the handle.
TEST_F(LoaderTest, AFileWhoseReferenceCarriesAHandleIsRefused) {
  AssetSystem* s = create(2);
  // As one number this is 7 * 4294967296 + 3 = 30064771075, the value the expected message prints.
  const AssetHandle stale = ((u64)7 << 32) | 3;
  std::vector<u8> clip = audio("/gone", AUDIO_FILE_QOA);
  std::vector<u8> tex = texture("/gone", TEX_FORMAT_BC7);
  memcpy(clip.data() + offsetof(AudioClipBlobAsset, audio) + offsetof(BlobAssetRef, handle), &stale, 8);
  memcpy(tex.data() + offsetof(TextureBlobAsset, image) + offsetof(BlobAssetRef, handle), &stale, 8);
  write_file("cooked/sfx/gone.qna", clip);
  write_file("cooked/tex/gone.qna", tex);
  AssetHandle c = 0, t = 0;
  std::string log = logged([&] {
    c = request(s, "sfx/gone.qna", "AudioClipBlobAsset");
    t = request(s, "tex/gone.qna", "TextureBlobAsset");
    settle(s);
  });
  EXPECT_EQ(asset_get_state(s, c), ASSET_STATE_FAILED);
  EXPECT_EQ(asset_get_state(s, t), ASSET_STATE_FAILED);
  // One text serves both blobs because each reference starts at offset 56; the % is swapped for
  // the field name below.
  const std::string carries = ": reference '%' at offset 56 carries the handle word 30064771075, which a file leaves 0: refused";
  for (auto [file, field] : {std::pair{"cooked/sfx/gone.qna", "audio"}, std::pair{"cooked/tex/gone.qna", "image"}}) {
    std::string line = "blob: " + std::string(file) + carries;
    line.replace(line.find('%'), 1, field);
    EXPECT_EQ(count_lines(log, line), 1) << log;
  }
  // The total guards against further refusals beyond the two matched above.
  EXPECT_EQ(count_lines(log, "carries the handle word"), 2) << log;
}

}  // namespace

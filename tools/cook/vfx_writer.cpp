/*
 * Builds two kinds of cooked blob in memory with the same steps: reserve a root record and its
 * array of fixed-size records, fill each record, then pad and stamp. Records are addressed by byte
 * offset from the buffer's start, so a position stays good if the buffer moves as it grows. The
 * root has to be reserved first and the header stamped last.
 */
#include "cook/vfx_writer.h"

#include <string.h>

#include "cook/blob_bytes.h"
#include "engine/assets/asset_blobs.h"
#include "lib/blob_asset.h"
#include "lib/reflect.h"

namespace cook {

namespace {

// An empty reference keeps its zeroed path; a named one links its text.
void link_ref(BlobBytes& b, u32 field, const std::string& path) {
  if (!path.empty()) b.link_string(field, path);
}

// Copies at most room bytes: with room 344, an input of 400 keeps its first 344, and one of 100
// leaves the other 244 untouched. The empty check keeps a possibly null data() out of memcpy.
void copy_parameters(BlobBytes& b, u32 at, const std::vector<u8>& p, u32 room) {
  if (!p.empty()) memcpy(b.at<u8>(at), p.data(), p.size() < room ? p.size() : room);
}

// Root record and its one array of n records of the given size; returns the array's offset.
u32 root_with_array(BlobBytes& b, u32 root_size, u32 field, u32 n, u32 size, const char* type_name) {
  // Must be the buffer's first reservation, since finish stamps the header at offset 0.
  const u32 root = b.reserve(root_size, 16);
  const u32 items = b.reserve(n * size, 4);
  b.link_array(root + field, items, n * size, size, type_name);
  return items;
}

std::vector<u8> finish(BlobBytes& b, const TypeDesc* type) {
  b.reserve(0, 16);
  // The stamp takes the total size, so nothing may be added after it.
  blob_header_stamp(b.at<void>(0), type, b.data.size());
  return b.data;
}

}  // namespace

std::vector<u8> cook_vfx_blob(const std::vector<CookVfxElement>& elements) {
  BlobBytes b;
  const u32 size = sizeof(VfxElemBlob);
  const u32 items = root_with_array(b, sizeof(VfxBlobAsset), offsetof(VfxBlobAsset, elements), (u32)elements.size(),
                                    size, "VfxElemBlob");
  for (u32 i = 0; i < elements.size(); ++i) {
    const u32 rec = items + i * size;
    copy_parameters(b, rec + offsetof(VfxElemBlob, parameters), elements[i].parameters,
                    sizeof(VfxElemBlob::parameters));
    link_ref(b, rec + offsetof(VfxElemBlob, texture), elements[i].texture);
    link_ref(b, rec + offsetof(VfxElemBlob, material), elements[i].material);
  }
  return finish(b, &kVfxBlobAssetType);
}

std::vector<u8> cook_vfx_graph_blob(const std::vector<CookVfxSystem>& systems) {
  BlobBytes b;
  const u32 size = sizeof(VfxGraphSystem);
  const u32 items = root_with_array(b, sizeof(VfxGraphAsset), offsetof(VfxGraphAsset, systems), (u32)systems.size(),
                                    size, "VfxGraphSystem");
  for (u32 i = 0; i < systems.size(); ++i) {
    const u32 rec = items + i * size;
    copy_parameters(b, rec + offsetof(VfxGraphSystem, parameters), systems[i].parameters,
                    sizeof(VfxGraphSystem::parameters));
    // Linked even when empty, unlike the optional mesh.
    b.link_string(rec + offsetof(VfxGraphSystem, stem), systems[i].stem);
    link_ref(b, rec + offsetof(VfxGraphSystem, mesh), systems[i].mesh);
  }
  return finish(b, &kVfxGraphAssetType);
}

}  // namespace cook

// The catalog blob: each row names a cooked file as a load asks for it, with its type and source.
#include "cook/catalog_writer.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "cook/blob_bytes.h"
#include "lib/blob_asset.h"
#include "engine/assets/asset_blobs.h"
#include "lib/checksum.h"

// The path a load names a cooked file by: under "cooked/", without the ".zst" the loader adds.
static std::string catalog_path(const std::string& file) {
  std::string p = "cooked/" + file;
  if (p.size() > 4 && p.compare(p.size() - 4, 4, ".zst") == 0) p.resize(p.size() - 4);
  return p;
}

std::vector<u8> cook_catalog_blob(const std::vector<CookEntry>& entries) {
  cook::BlobBytes b;
  const u32 root = b.reserve(sizeof(AssetCatalogBlob), 16);
  const u32 n = (u32)entries.size();
  const u32 rows = b.reserve(n * (u32)sizeof(AssetCatalogEntryBlob), 8);
  b.link_array(root + offsetof(AssetCatalogBlob, entries), rows, n * (u32)sizeof(AssetCatalogEntryBlob),
               sizeof(AssetCatalogEntryBlob), "AssetCatalogEntryBlob");
  for (u32 i = 0; i < n; ++i) {
    const u32 rec = rows + i * (u32)sizeof(AssetCatalogEntryBlob);
    const CookEntry& e = entries[i];
    const u64 type_id = e.type_name.empty() ? 0 : fnv1a32(e.type_name.c_str());
    memcpy(b.data.data() + rec + offsetof(AssetCatalogEntryBlob, type_id), &type_id, 8);
    b.link_string(rec + offsetof(AssetCatalogEntryBlob, path), catalog_path(e.path));
    b.link_string(rec + offsetof(AssetCatalogEntryBlob, source_path), e.source);
  }
  b.reserve(0, 16);
  blob_header_stamp(b.at<void>(root), &kAssetCatalogBlobType, b.data.size());
  return b.data;
}

// Cooked blobs compiled into the program, read in place like a loaded file: the adapter tier
// table of the quality controller's hardware start. The built-in shaders are embedded by the GPU
// library's shader build (gpu_shader_blob), under their "renderer_*" file names.
#include <stddef.h>

#include "engine/rendering/renderer_internal.h"

namespace {

// One complete blob image: header and root, then the entries, then their texts. Offsets are
// relative to the field that holds them, so the bytes are usable where they lie.
struct alignas(16) TierTableImage {
  GpuTierTableBlob root;
  GpuTierEntryBlob entries[1];
  char name0[9];
  char model0[2];
};

constexpr i32 rel(size_t target, size_t field) { return (i32)((i64)target - (i64)field); }

constexpr size_t k_entry0 = offsetof(TierTableImage, entries);

const TierTableImage k_tier_table = {
    {
        {{0, 'Q', 'A', 'S', 'S', 'E', 'T', 0},
         sizeof(TierTableImage),
         fnv1a32("GpuTierTableBlob"),
         BLOB_ASSET_VERSION,
         0,
         0,
         0,
         {}},
        {rel(k_entry0, offsetof(GpuTierTableBlob, entries)), (u32)sizeof(GpuTierEntryBlob),
         (u32)sizeof(GpuTierEntryBlob), fnv1a32("GpuTierEntryBlob")},
    },
    {
        {{rel(offsetof(TierTableImage, name0), k_entry0 + offsetof(GpuTierEntryBlob, name)), 8},
         {rel(offsetof(TierTableImage, model0), k_entry0 + offsetof(GpuTierEntryBlob, model)), 1},
         495.0f,
         0},
    },
    "apple m1",
    "1",
};

}  // namespace

const GpuTierTableBlob* embed_gpu_tier_table() { return &k_tier_table.root; }
u32 embed_gpu_tier_table_size() { return (u32)sizeof(TierTableImage); }

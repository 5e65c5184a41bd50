// Cooked blobs compiled into the program, read in place like a loaded file: the adapter tier
// table of the quality controller's hardware start (cooked from tiers/gpu_tiers.list), the
// standard material (its three programs' shader variants, mono and multiview, and its material shader), the standard skybox (its
// variants and material shader), the sky atmosphere's material shader and the final programs with
// the material shader they share, cooked at build time from shaders/. The built-in programs of
// shaders/ are embedded by this library's own shader build and found by file name through
// gpu_shader_blob (renderer_shaders.cpp).
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_embedded.h"
#include "engine/rendering/renderer_internal.h"

// Gives typed access to cooked blobs linked into the program. Each blob is reached through a pair
// of functions, one for its bytes and one for its size, and the public functions pick a pair by
// program, flag or bit set. checked_blob then compares the blob's header with the size and type
// name expected before the bytes are cast to their asset type. Nothing is copied or allocated, so
// callers get pointers into the embedded data itself and must not free them.
const unsigned char* embed_gpu_tiers();
unsigned long long embed_gpu_tiers_size();

// ---- the standard material ----

const unsigned char* embed_standard_static();
// Bytes and size come from separate functions, so a caller has to take both from the same name. A
// mismatched pair shows up in checked_blob, unless the two blobs happen to have equal sizes.
unsigned long long embed_standard_static_size();
const unsigned char* embed_standard_skinned();
unsigned long long embed_standard_skinned_size();
const unsigned char* embed_standard_blendshape_gbuffer();
unsigned long long embed_standard_blendshape_gbuffer_size();
const unsigned char* embed_standard_static_multiview();
unsigned long long embed_standard_static_multiview_size();
const unsigned char* embed_standard_skinned_multiview();
unsigned long long embed_standard_skinned_multiview_size();
const unsigned char* embed_standard_blendshape_gbuffer_multiview();
unsigned long long embed_standard_blendshape_gbuffer_multiview_size();
const unsigned char* embed_standard_skybox_multiview();
unsigned long long embed_standard_skybox_multiview_size();
const unsigned char* embed_standard_static_depth();
unsigned long long embed_standard_static_depth_size();
const unsigned char* embed_standard_static_depth_normal();
unsigned long long embed_standard_static_depth_normal_size();
const unsigned char* embed_standard_static_depth_multiview();
unsigned long long embed_standard_static_depth_multiview_size();
const unsigned char* embed_standard_static_depth_normal_multiview();
unsigned long long embed_standard_static_depth_normal_multiview_size();
const unsigned char* embed_standard_static_depth_normal_flat();
unsigned long long embed_standard_static_depth_normal_flat_size();
const unsigned char* embed_standard_static_depth_normal_faceted();
unsigned long long embed_standard_static_depth_normal_faceted_size();
const unsigned char* embed_standard_static_motion();
unsigned long long embed_standard_static_motion_size();
const unsigned char* embed_standard_static_motion_multiview();
unsigned long long embed_standard_static_motion_multiview_size();
const unsigned char* embed_standard_shadow_caster();
unsigned long long embed_standard_shadow_caster_size();
const unsigned char* embed_standard_shadow_caster_skinned();
unsigned long long embed_standard_shadow_caster_skinned_size();
const unsigned char* embed_standard_shadow_caster_depth();
unsigned long long embed_standard_shadow_caster_depth_size();
const unsigned char* embed_standard_shadow_caster_skinned_depth();
unsigned long long embed_standard_shadow_caster_skinned_depth_size();
const unsigned char* embed_standard_material();
unsigned long long embed_standard_material_size();
const unsigned char* embed_standard_final();
unsigned long long embed_standard_final_size();
const unsigned char* embed_standard_final_srgb();
unsigned long long embed_standard_final_srgb_size();
const unsigned char* embed_standard_final_multiview();
unsigned long long embed_standard_final_multiview_size();
const unsigned char* embed_standard_final_srgb_multiview();
unsigned long long embed_standard_final_srgb_multiview_size();
const unsigned char* embed_standard_final_material();
unsigned long long embed_standard_final_material_size();
const unsigned char* embed_standard_skybox();
unsigned long long embed_standard_skybox_size();
const unsigned char* embed_standard_skybox_material();
unsigned long long embed_standard_skybox_material_size();
const unsigned char* embed_sky_atmosphere_material();
unsigned long long embed_sky_atmosphere_material_size();

// An embedded blob that is not what its accessor names stops the program: the build wrote it.
static const void* checked_blob(const unsigned char* bytes, unsigned long long size, const char* type) {
  // The blob is read in place through its header. The length test stands first in the condition
  // below, so the header fields are not read from a blob too short to hold them.
  const BlobAssetHeader* h = (const BlobAssetHeader*)bytes;
  // The header must state the exact size the build reported and the hash of the expected type
  // name. A blob of 4096 bytes whose header says 4000 stops here, as does a material shader asked
  // for as a shader variant.
  QN_ASSERT_MSG(size >= sizeof(BlobAssetHeader) && h->asset_size == size && h->asset_type_hash == fnv1a32(type),
                "renderer: the embedded % does not describe its % bytes", type, size);
  return bytes;
}

// The adapter table, cooked from tiers/gpu_tiers.list.
const GpuTierTableBlob* embed_gpu_tier_table() {
  // The compiler cannot check this cast, so the type name in the string has to be kept the same as
  // the struct it is cast to. That holds for each call of this kind below.
  return (const GpuTierTableBlob*)checked_blob(embed_gpu_tiers(), embed_gpu_tiers_size(), "GpuTierTableBlob");
}
// Narrowed to 32 bits and returned without the header check, which runs when the table itself is
// fetched.
u32 embed_gpu_tier_table_size() { return (u32)embed_gpu_tiers_size(); }

// Opens the same check to other sources that have their own embedded bytes. The pointer returned
// is the one passed in, so it lives as long as those bytes do.
const void* renderer_embedded_blob(const unsigned char* bytes, unsigned long long size, const char* type) {
  return checked_blob(bytes, size, type);
}

// The standard programs in their mono and multiview forms.
static const ShaderVariantBlobAsset* standard_variant(u32 program, u32 form) {
  // Indexed by form, 0 for mono and 1 for multiview, and then by program number. The entries must
  // stay in the order of the program numbers: all share one asset type, so checked_blob would
  // accept a swapped pair and the wrong program would be drawn.
  static const struct {
    const unsigned char* (*bytes)();
    unsigned long long (*size)();
  } k_programs[2][RENDERER_STANDARD_PROGRAM_COUNT] = {
      {{embed_standard_static, embed_standard_static_size},
       {embed_standard_skinned, embed_standard_skinned_size},
       {embed_standard_blendshape_gbuffer, embed_standard_blendshape_gbuffer_size}},
      {{embed_standard_static_multiview, embed_standard_static_multiview_size},
       {embed_standard_skinned_multiview, embed_standard_skinned_multiview_size},
       {embed_standard_blendshape_gbuffer_multiview, embed_standard_blendshape_gbuffer_multiview_size}},
  };
  // Guards the table against a program number past its end. The form needs no such test, as the
  // two wrappers below pass 0 and 1.
  QN_ASSERT_MSG(program < RENDERER_STANDARD_PROGRAM_COUNT, "renderer: standard program %", program);
  return (const ShaderVariantBlobAsset*)checked_blob(k_programs[form][program].bytes(),
                                                     k_programs[form][program].size(), "ShaderVariantBlobAsset");
}

const ShaderVariantBlobAsset* renderer_standard_variant(u32 program) { return standard_variant(program, 0); }
const ShaderVariantBlobAsset* renderer_standard_multiview_variant(u32 program) { return standard_variant(program, 1); }

// Fetched on its own rather than through the program table, because the skybox is not one of the
// numbered standard programs.
const ShaderVariantBlobAsset* renderer_standard_skybox_multiview_variant() {
  return (const ShaderVariantBlobAsset*)checked_blob(embed_standard_skybox_multiview(),
                                                     embed_standard_skybox_multiview_size(), "ShaderVariantBlobAsset");
}

// Gives the size of the mono form. An out-of-range program yields 0 here, where fetching the
// variant itself would assert, so this call can be used to probe a number.
u32 renderer_standard_variant_size(u32 program) {
  // Same order as the mono row of k_programs. A new program has to be added in both places, or
  // size and bytes would belong to different blobs.
  static unsigned long long (*const k_sizes[RENDERER_STANDARD_PROGRAM_COUNT])() = {
      embed_standard_static_size, embed_standard_skinned_size, embed_standard_blendshape_gbuffer_size};
  return program < RENDERER_STANDARD_PROGRAM_COUNT ? (u32)k_sizes[program]() : 0;
}

// The size is optional, and null skips it. It is the same value the check below compares with the
// header.
const MaterialShaderBlobAsset* renderer_standard_material_shader(u32* size) {
  if (size) *size = (u32)embed_standard_material_size();
  return (const MaterialShaderBlobAsset*)checked_blob(embed_standard_material(), embed_standard_material_size(),
                                                      "MaterialShaderBlobAsset");
}

// The two tables share one layout, with the form as row and normals as column, so a single pair of
// indices picks matching bytes and size.
const ShaderVariantBlobAsset* renderer_standard_depth_variant(b32 normals, b32 multiview) {
  static const unsigned char* (*const k_bytes[2][2])() = {
      {embed_standard_static_depth, embed_standard_static_depth_normal},
      {embed_standard_static_depth_multiview, embed_standard_static_depth_normal_multiview}};
  static unsigned long long (*const k_sizes[2][2])() = {
      {embed_standard_static_depth_size, embed_standard_static_depth_normal_size},
      {embed_standard_static_depth_multiview_size, embed_standard_static_depth_normal_multiview_size}};
  // Reduces the flags to 0 or 1 before they are used as indices. A b32 may carry any non-zero
  // value, such as 4 from a masked bit, which would read past a table of two.
  u32 form = multiview ? 1 : 0, kind = normals ? 1 : 0;
  return (const ShaderVariantBlobAsset*)checked_blob(k_bytes[form][kind](), k_sizes[form][kind](),
                                                     "ShaderVariantBlobAsset");
}

// Chooses between the faceted and the flat depth-normal programs. There is no multiview argument,
// as each has a single form here.
const ShaderVariantBlobAsset* renderer_flat_normal_depth_variant(b32 faceted) {
  if (faceted)
    return (const ShaderVariantBlobAsset*)checked_blob(embed_standard_static_depth_normal_faceted(),
                                                       embed_standard_static_depth_normal_faceted_size(),
                                                       "ShaderVariantBlobAsset");
  return (const ShaderVariantBlobAsset*)checked_blob(embed_standard_static_depth_normal_flat(),
                                                     embed_standard_static_depth_normal_flat_size(),
                                                     "ShaderVariantBlobAsset");
}

const ShaderVariantBlobAsset* renderer_shadow_caster_variant(b32 skinned) {
  // Bytes and size are chosen by the same flag in two separate expressions, and both have to
  // change together when a form is added.
  const unsigned char* bytes = skinned ? embed_standard_shadow_caster_skinned() : embed_standard_shadow_caster();
  unsigned long long size = skinned ? embed_standard_shadow_caster_skinned_size() : embed_standard_shadow_caster_size();
  return (const ShaderVariantBlobAsset*)checked_blob(bytes, size, "ShaderVariantBlobAsset");
}

// Selects the depth counterparts of the casters above. Its arguments and result type are the same,
// so the compiler would not notice one function being called for the other.
const ShaderVariantBlobAsset* renderer_shadow_depth_caster_variant(b32 skinned) {
  const unsigned char* bytes =
      skinned ? embed_standard_shadow_caster_skinned_depth() : embed_standard_shadow_caster_depth();
  unsigned long long size =
      skinned ? embed_standard_shadow_caster_skinned_depth_size() : embed_standard_shadow_caster_depth_size();
  return (const ShaderVariantBlobAsset*)checked_blob(bytes, size, "ShaderVariantBlobAsset");
}

const ShaderVariantBlobAsset* renderer_standard_skybox_variant() {
  return (const ShaderVariantBlobAsset*)checked_blob(embed_standard_skybox(), embed_standard_skybox_size(),
                                                     "ShaderVariantBlobAsset");
}

// Pairs with both skybox variants, mono and multiview, since there is one material shader and no
// argument to choose by.
const MaterialShaderBlobAsset* renderer_standard_skybox_material_shader() {
  return (const MaterialShaderBlobAsset*)checked_blob(embed_standard_skybox_material(),
                                                      embed_standard_skybox_material_size(), "MaterialShaderBlobAsset");
}

const MaterialShaderBlobAsset* renderer_sky_atmosphere_material_shader() {
  return (const MaterialShaderBlobAsset*)checked_blob(embed_sky_atmosphere_material(),
                                                      embed_sky_atmosphere_material_size(), "MaterialShaderBlobAsset");
}

// Covers the static program's motion form alone, in mono or multiview, and takes no program
// number.
const ShaderVariantBlobAsset* renderer_standard_motion_variant(b32 multiview) {
  const unsigned char* bytes = multiview ? embed_standard_static_motion_multiview() : embed_standard_static_motion();
  unsigned long long size =
      multiview ? embed_standard_static_motion_multiview_size() : embed_standard_static_motion_size();
  return (const ShaderVariantBlobAsset*)checked_blob(bytes, size, "ShaderVariantBlobAsset");
}

// The arguments come in the opposite order to the indices: the tables are indexed by multiview
// first and sRGB output second. Asking for sRGB in mono reads [0][1], the
// embed_standard_final_srgb pair.
const ShaderVariantBlobAsset* renderer_final_variant(b32 srgb_output, b32 multiview) {
  static const unsigned char* (*const k_bytes[2][2])() = {{embed_standard_final, embed_standard_final_srgb},
                                                          {embed_standard_final_multiview,
                                                           embed_standard_final_srgb_multiview}};
  static unsigned long long (*const k_sizes[2][2])() = {
      {embed_standard_final_size, embed_standard_final_srgb_size},
      {embed_standard_final_multiview_size, embed_standard_final_srgb_multiview_size}};
  const unsigned char* bytes = k_bytes[multiview ? 1 : 0][srgb_output ? 1 : 0]();
  unsigned long long size = k_sizes[multiview ? 1 : 0][srgb_output ? 1 : 0]();
  return (const ShaderVariantBlobAsset*)checked_blob(bytes, size, "ShaderVariantBlobAsset");
}

// Returns null for any set of bits without a program of its own, including 0, so the caller must
// test the result before using it.
const ShaderVariantBlobAsset* renderer_final_fx_variant(u32 bits) {
  const unsigned char* bytes = nullptr;
  unsigned long long size = 0;
  // Compares the whole value instead of testing single bits. With both bits set, the first two
  // branches fail and the combined program is found, while an additional unknown bit fails all
  // three.
  if (bits == RENDERER_FX_DISPLAY) {
    bytes = embed_standard_final_fx_display();
    size = embed_standard_final_fx_display_size();
  } else if (bits == RENDERER_FX_NOISE) {
    bytes = embed_standard_final_fx_noise();
    size = embed_standard_final_fx_noise_size();
  } else if (bits == (RENDERER_FX_DISPLAY | RENDERER_FX_NOISE)) {
    bytes = embed_standard_final_fx_display_noise();
    size = embed_standard_final_fx_display_noise_size();
  } else {
    // Leaves before checked_blob, which would otherwise be handed null bytes and a size of 0 and
    // stop the program.
    return nullptr;
  }
  return (const ShaderVariantBlobAsset*)checked_blob(bytes, size, "ShaderVariantBlobAsset");
}

// Takes no sRGB, multiview or effect argument: the one material shader serves whichever final
// variant was picked.
const MaterialShaderBlobAsset* renderer_final_material_shader() {
  return (const MaterialShaderBlobAsset*)checked_blob(embed_standard_final_material(),
                                                      embed_standard_final_material_size(), "MaterialShaderBlobAsset");
}

// The texture format tables: the engine's texture and depth formats and KTX's GL internal formats
// as Vulkan formats, texel and block sizes, aspects, and the float-to-half conversion.
#include <string.h>

#include "engine/gpu/gpu_texture_state_internal.h"


// Indexed by GpuTextureFormat value, so the order must follow the enum exactly, as must
// k_format_bytes below. A new format needs an entry at the same position in both tables: an
// initializer that is too short still compiles and leaves VK_FORMAT_UNDEFINED or 0 bytes at the
// end.
static const VkFormat k_format_vk[GPU_TEXTURE_FORMAT_COUNT] = {
    VK_FORMAT_R8G8B8A8_UNORM,      VK_FORMAT_R8G8B8A8_SRGB,       VK_FORMAT_R16G16B16A16_SFLOAT,     VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16_SFLOAT,          VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R32_SFLOAT,     VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,       VK_FORMAT_R8_UNORM,            VK_FORMAT_R16_UINT,                VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16G16B16A16_UNORM,  VK_FORMAT_R32_UINT,            VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB};
static const u32 k_format_bytes[GPU_TEXTURE_FORMAT_COUNT] = {4, 4, 8, 4, 2, 4, 4, 16, 8, 1, 2, 2, 8, 4, 4, 2, 4};

// An out-of-range value becomes RGBA8 here but gives 0 from gpu_texture_format_bytes, so only the
// byte size reveals a bad format.
VkFormat gpu_texture_format_vk(u32 format) {
  return format < GPU_TEXTURE_FORMAT_COUNT ? k_format_vk[format] : VK_FORMAT_R8G8B8A8_UNORM;
}
u32 gpu_texture_format_bytes(u32 format) { return format < GPU_TEXTURE_FORMAT_COUNT ? k_format_bytes[format] : 0; }

// Takes Vulkan formats because KTX and depth images use some that have no GpuTextureFormat value.
// Block-compressed and unlisted formats give 0; gpu_small_placement_eligible then refuses the
// image.
u32 gpu_format_texel_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R32G32_SFLOAT: case VK_FORMAT_R16G16B16A16_UNORM: return 8;
    case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_UNORM: case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_D16_UNORM: return 2;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_UINT: return 1;
    case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_SRGB: case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: case VK_FORMAT_R32_SFLOAT: case VK_FORMAT_R32_UINT:
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32: case VK_FORMAT_D32_SFLOAT: case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB: case VK_FORMAT_E5B9G9R9_UFLOAT_PACK32: case VK_FORMAT_D24_UNORM_S8_UINT: return 4;
    default: return 0;
  }
}

// Bytes per 4x4 block. A nonzero result doubles as the test for block compression, so callers ask
// this before gpu_format_texel_bytes: BC1 spends 8 bytes on 16 texels, half a byte each, which no
// whole texel size can express.
u32 gpu_format_bc_block_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK: case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: return 8;
    case VK_FORMAT_BC2_UNORM_BLOCK: case VK_FORMAT_BC2_SRGB_BLOCK: case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK: case VK_FORMAT_BC5_UNORM_BLOCK: case VK_FORMAT_BC5_SNORM_BLOCK:
    case VK_FORMAT_BC6H_UFLOAT_BLOCK: case VK_FORMAT_BC7_UNORM_BLOCK: case VK_FORMAT_BC7_SRGB_BLOCK: return 16;
    default: return 0;
  }
}

// An unknown code gives VK_FORMAT_UNDEFINED instead of a substitute, so the caller has to check
// for it before creating an image.
VkFormat gpu_ktx_format_vk(u32 gl) {
  switch (gl) {
    case 0x8058: return VK_FORMAT_R8G8B8A8_UNORM;
    case 0x8C43: return VK_FORMAT_R8G8B8A8_SRGB;
    case 0x822F: return VK_FORMAT_R16G16_SFLOAT;
    case 0x881A: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 0x8C3D: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case 0x83F0: case 0x83F1: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case 0x8C4C: case 0x8C4D: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case 0x83F2: return VK_FORMAT_BC2_UNORM_BLOCK;
    case 0x8C4E: return VK_FORMAT_BC2_SRGB_BLOCK;
    case 0x83F3: return VK_FORMAT_BC3_UNORM_BLOCK;
    case 0x8C4F: return VK_FORMAT_BC3_SRGB_BLOCK;
    case 0x8DBD: case 0x8DBE: return VK_FORMAT_BC5_UNORM_BLOCK;
    case 0x8E8F: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case 0x8E8C: return VK_FORMAT_BC7_UNORM_BLOCK;
    case 0x8E8D: return VK_FORMAT_BC7_SRGB_BLOCK;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// Unknown values fall back to D32 float, which is also enum value 0, so a zeroed description gets
// the same format.
VkFormat gpu_depth_format_vk(u32 f) {
  switch (f) {
    case GPU_DEPTH_FORMAT_D16_UNORM: return VK_FORMAT_D16_UNORM;
    case GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT: return VK_FORMAT_D24_UNORM_S8_UINT;
    case GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default: return VK_FORMAT_D32_SFLOAT;
  }
}

// Covers exactly the four formats gpu_depth_format_vk can return; a depth format added there
// belongs here and in gpu_aspect_of too.
b32 gpu_format_is_depth(VkFormat f) {
  return f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D24_UNORM_S8_UINT ||
         f == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Combined formats report both aspects, as Vulkan requires in layout barriers unless separate
// depth and stencil layouts are enabled. A view that is sampled in a shader may name only one of
// them, so this mask can't be passed on unchanged there.
VkImageAspectFlags gpu_aspect_of(VkFormat f) {
  switch (f) {
    case VK_FORMAT_D32_SFLOAT: case VK_FORMAT_D16_UNORM: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D24_UNORM_S8_UINT: case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// Rebiases the exponent from 127 to 15, a difference of 112, and drops the low 13 mantissa bits,
// which rounds toward zero. For -2.5 the sign is 0x8000, the exponent 128 - 112 = 16 gives 0x4000
// and the mantissa 0x100, together 0xC100.
u16 gpu_float_to_half(f32 value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  u32 sign = (bits >> 16) & 0x8000u;
  u32 exponent = (bits >> 23) & 0xFFu;
  // Magnitudes below 2^-14 would need a subnormal half; they become zero with the sign kept.
  if (exponent <= 112) return (u16)sign;
  // Exponent 143 means 2^16, beyond the largest half, 65504. Everything from there up becomes
  // infinity, and so does NaN, as its mantissa is discarded.
  if (exponent >= 143) return (u16)(sign | 0x7C00u);
  return (u16)(sign | (exponent - 112) << 10 | ((bits >> 13) & 0x3FFu));
}

/*
 * Maps texture formats to variant codes and builds shader names and cooked paths with the caller's
 * allocator. The functions share no state, and both string builders go through one formatting
 * helper.
 */
#include "engine/assets/texture_variants_shader_paths.h"

#include <cstring>

#include "lib/format.h"
#include "lib/memory.h"

u32 gpu_texture_variant_for(u32 texture_format) {
  switch (texture_format) {
    case 3: return 3;  // BC3
    case 4: return 4;  // BC5
    case 5: return 5;  // BC7
    default: return 1;
  }
}

u32 gpu_hdr_texture_variant() { return 8; }

template <typename... T>
static String format_alloc_args(Allocator* allocator, const char* fmt, const T&... v) {
  auto pack = fmt_pack(v...);
  FormatArgs args = pack.args();
  return format_alloc(allocator, fmt, &args);
}

String renderer_shader_graph_path(const char* source_path, Allocator* allocator) {
  const char* p = source_path ? source_path : "";
  if (*p == '/') p++;
  const char* base = p;
  // Leaves base after the last slash of either kind, or at p when there is none.
  for (const char* c = p; *c; c++)
    if (*c == '/' || *c == '\\') base = c + 1;
  u32 base_len = (u32)strlen(base);
  const char* dot = strrchr(base, '.');
  // Cuts at the last dot only, so a.b.qnt keeps a.b.
  u32 stem_len = dot ? (u32)(dot - base) : base_len;
  // The length test comes first so that memcmp can't read before base on a short name.
  const char* prefix = (base_len >= 4 && memcmp(base + base_len - 4, ".qnt", 4) == 0) ? "graph_" : "";
  const char* import_root = "_import/";
  if (strncmp(p, import_root, 8) == 0) {
    // Skips the 8 characters of import_root: /_import/12/foo.qnt, its leading slash already
    // dropped, yields digits 12 and graph_rt12_foo.
    const char* digits = p + 8;
    u32 n = 0;
    while (digits[n] >= '0' && digits[n] <= '9') n++;
    return format_alloc_args(allocator, "%rt%_%", prefix, fa_str(digits, n), fa_str(base, stem_len));
  }
  return format_alloc_args(allocator, "%%", prefix, fa_str(base, stem_len));
}

char* renderer_shader_variant_path(const char* name, u64 keyword_hash, Allocator* allocator) {
  // A zero hash loses its underscore too: foo gives cooked/shaders/foo_vulkan.qna.
  String s = keyword_hash ? format_alloc_args(allocator, "cooked/shaders/%_%_%.qna", name, fa_hex(keyword_hash),
                                              QN_SHADER_BACKEND)
                          : format_alloc_args(allocator, "cooked/shaders/%_%.qna", name, QN_SHADER_BACKEND);
  return (char*)s.value;
}

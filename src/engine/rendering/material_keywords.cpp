// Shader keyword lists: sorted by bytes, each keyword once, hashed to the 64-bit variant hash
// that names a cooked variant.
#include <string.h>

#include "engine/rendering/material.h"
#include "engine/rendering/material_blobs.h"
#include "lib/checksum.h"
#include "lib/memory.h"

// Builds a variant's keyword list in a caller-owned array of pointers and hashes it to 64 bits.
// shader_keywords_from_blob starts the list from cooked records, the other adders put further
// keywords on top, and they all go through shader_keywords_add, which keeps the list sorted and
// free of duplicates. The order of the adds therefore does not affect shader_keywords_hash, which
// reads the list as it stands.
b32 shader_keywords_contains(const char* const* list, u32 count, const char* keyword) {
  for (u32 i = 0; i < count; i++)
    if (strcmp(list[i], keyword) == 0) return 1;
  return 0;
}

void shader_keywords_sort(const char** list, u32 count) {
  for (u32 i = 1; i < count; i++) {
    const char* k = list[i];
    u32 j = i;
    for (; j > 0 && strcmp(list[j - 1], k) > 0; j--) list[j] = list[j - 1];
    list[j] = k;
  }
}

// A null, empty or already listed keyword leaves the count as it was. Only the pointer is stored,
// so the text must outlive the list, and the array needs room for one more entry.
u32 shader_keywords_add(const char** list, u32 count, const char* keyword) {
  if (!keyword || !keyword[0] || shader_keywords_contains(list, count, keyword)) return count;
  list[count++] = keyword;
  shader_keywords_sort(list, count);
  return count;
}

u32 shader_keywords_from_blob(const MaterialKeywordBlob* keywords, u32 count, const char** out, Allocator* a) {
  u32 n = 0;
  for (u32 i = 0; i < count; i++) {
    u32 name_len = 0, value_len = 0;
    const char* name = blob_string_get(&keywords[i].name, &name_len);
    const char* value = blob_string_get(&keywords[i].value, &value_len);
    if (!name || !name_len) continue;
    // The extra 1 is the underscore: name LIT with value ON gives 3 + 2 + 1 = 6 characters; the
    // NUL is added at the allocation.
    u32 len = name_len + (value_len ? value_len + 1 : 0);
    char* k = (char*)a->alloc(a->context, len + 1, 1, 0);
    memcpy(k, name, name_len);
    if (value_len) {
      k[name_len] = '_';
      memcpy(k + name_len + 1, value, value_len);
    }
    k[len] = 0;
    n = shader_keywords_add(out, n, k);
  }
  return n;
}

u32 shader_keywords_add_mode(const char** list, u32 count, b32 gbuffer, b32 taau, b32 view_modes) {
  // TAAU brings the gbuffer keyword with it, even when gbuffer is 0.
  if (gbuffer || taau) count = shader_keywords_add(list, count, QN_KW_GBUFFER);
  if (taau) count = shader_keywords_add(list, count, QN_KW_TAAU);
  if (view_modes) count = shader_keywords_add(list, count, QN_KW_VIEW_MODES);
  return count;
}

u32 shader_keywords_add_alpha_coverage(const char** list, u32 count, b32 skip, u32 method) {
  if (skip || method == 0) return count;
  return shader_keywords_add(list, count, method == 1 ? QN_KW_ALPHA_COVERAGE_HW : QN_KW_ALPHA_COVERAGE_MASK);
}

u32 shader_keywords_add_lod_fade(const char** list, u32 count, b32 flag) {
  return flag ? shader_keywords_add(list, count, QN_KW_LOD_FADE) : count;
}

u32 shader_keywords_add_multiview(const char** list, u32 count, b32 flag) {
  return flag ? shader_keywords_add(list, count, QN_KW_MULTIVIEW) : count;
}

u32 shader_keywords_motion(const char** list, u32 count, b32 stereo) {
  count = shader_keywords_add(list, count, QN_KW_GBUFFER);
  count = shader_keywords_add(list, count, QN_KW_MOTION);
  return shader_keywords_add_multiview(list, count, stereo);
}

u64 shader_keywords_hash(const char* const* list, u32 count) {
  if (!count) return 0;
  u64 h = FNV1A64_OFFSET_BASIS;
  for (u32 i = 0; i < count; i++) {
    // The separator keeps different lists apart: AB, C and A, BC would otherwise feed the same
    // bytes.
    if (i) h = fnv1a64_bytes("|", 1, h);
    h = fnv1a64_bytes(list[i], strlen(list[i]), h);
  }
  return h;
}

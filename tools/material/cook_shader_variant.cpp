// The build-time shader cooker the renderer embeds its standard material from:
//   qn_cook_shader_variant variant OUT.qna VERTEX.spv FRAGMENT.spv   (FRAGMENT "-": depth only)
//   qn_cook_shader_variant compute OUT.qna COMPUTE.spv
//   qn_cook_shader_variant standard-shader OUT.qna
//   qn_cook_shader_variant sky-atmosphere-shader OUT.qna
//   qn_cook_shader_variant skybox-shader OUT.qna
//   qn_cook_shader_variant final-shader OUT.qna
//   qn_cook_shader_variant tier-table OUT.qna ADAPTERS.list
// The first writes a ShaderVariantBlobAsset reflected from the two modules, the second one
// reflected from a compute module (a particle material's simulation program), the others the
// MaterialShaderBlobAsset of a built-in material: the standard one ("color", a colour of four words
// at word 0, "metallic" at word 4, "smoothness" at 5, "emission_color", a colour of three words at
// word 6, "emission_intensity" at 9, the 2D textures "albedo" (white by default), "normal_map" (the
// flat normal) and "orm_map" (the ORM default) at words 10 to 12, "occlusion_strength" at 13,
// "alpha_cutoff_offset" at 14 and the 2D texture "emission_map" (white) at 15), the sky atmosphere's
// (its outputs "qn_sky_view_lut" and "qn_sky_transmittance_lut", render targets at words 0 and 1),
// the standard skybox ("tint", four words at word 0, "intensity" at word 4, "cubemap", a cube
// texture, at word 5) and the final material every final program shares (no properties: the final
// pass fills its own blocks). The last writes the GpuTierTableBlob of an adapter list.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "material/material_writer.h"
#include "material/tier_writer.h"
#include "material/variant_writer.h"

namespace {

bool read_words(const char* path, std::vector<u32>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<u8> bytes;
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  if (bytes.empty() || bytes.size() % 4) return false;
  out->resize(bytes.size() / 4);
  memcpy(out->data(), bytes.data(), bytes.size());
  return true;
}

bool read_text(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

bool write_bytes(const char* path, const std::vector<u8>& bytes) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "variant") == 0) {
    std::vector<u32> vs, fs;
    b32 depth_only = strcmp(argv[4], "-") == 0;
    if (!read_words(argv[3], &vs) || (!depth_only && !read_words(argv[4], &fs))) {
      fprintf(stderr, "qn_cook_shader_variant: cannot read %s or %s\n", argv[3], argv[4]);
      return 1;
    }
    std::vector<u8> blob;
    std::string error;
    if (!cook::cook_shader_variant_blob(vs, fs, &blob, &error)) {
      fprintf(stderr, "qn_cook_shader_variant: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
    return write_bytes(argv[2], blob) ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[1], "compute") == 0) {
    std::vector<u32> cs;
    if (!read_words(argv[3], &cs)) {
      fprintf(stderr, "qn_cook_shader_variant: cannot read %s\n", argv[3]);
      return 1;
    }
    std::vector<u8> blob;
    std::string error;
    if (!cook::cook_compute_variant_blob(cs, &blob, &error)) {
      fprintf(stderr, "qn_cook_shader_variant: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
    return write_bytes(argv[2], blob) ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[1], "tier-table") == 0) {
    std::string text, error;
    std::vector<cook::CookTierRow> rows;
    if (!read_text(argv[3], &text) || !cook::parse_tier_rows(text, &rows, &error)) {
      fprintf(stderr, "qn_cook_shader_variant: %s: %s\n", argv[3], error.empty() ? "cannot read" : error.c_str());
      return 1;
    }
    return write_bytes(argv[2], cook::cook_gpu_tier_table_blob(rows)) ? 0 : 1;
  }
  if (argc == 3) {
    // The built-in material shaders: their property layouts, written by the one material writer.
    struct Property {
      const char* name;
      u8 type;  // MaterialPropertyType
      u16 offset;
      u8 texture_kind, default_texture;
    };
    static const Property k_standard[] = {
        {"color", 7, 0, 0, 0},          {"metallic", 0, 4, 0, 0},           {"smoothness", 0, 5, 0, 0},
        {"emission_color", 6, 6, 0, 0}, {"emission_intensity", 0, 9, 0, 0}, {"albedo", 5, 10, 0, 1},
        {"normal_map", 5, 11, 0, 2},    {"orm_map", 5, 12, 0, 4},           {"occlusion_strength", 0, 13, 0, 0},
        {"alpha_cutoff_offset", 0, 14, 0, 0}, {"emission_map", 5, 15, 0, 1}};
    static const Property k_sky_atmosphere[] = {{"qn_sky_view_lut", 8, 0, 0, 0}, {"qn_sky_transmittance_lut", 8, 1, 0, 0}};
    static const Property k_skybox[] = {{"tint", 3, 0, 0, 0}, {"intensity", 0, 4, 0, 0}, {"cubemap", 5, 5, 1, 1}};
    static const struct {
      const char* command;
      const Property* properties;
      u32 count, words;
    } k_shaders[] = {{"standard-shader", k_standard, 11, 16},
                     {"sky-atmosphere-shader", k_sky_atmosphere, 2, 2},
                     {"skybox-shader", k_skybox, 3, 6},
                     {"final-shader", nullptr, 0, 0}};
    for (const auto& shader : k_shaders) {
      if (strcmp(argv[1], shader.command) != 0) continue;
      cook::CookMaterialShader s;
      s.material_data_size = shader.words;
      for (u32 i = 0; i < shader.count; i++) {
        cook::CookShaderProperty p;
        p.name = shader.properties[i].name;
        p.type = shader.properties[i].type;
        p.offset = shader.properties[i].offset;
        p.texture_kind = shader.properties[i].texture_kind;
        p.default_texture = shader.properties[i].default_texture;
        s.properties.push_back(p);
      }
      return write_bytes(argv[2], cook::cook_material_shader_blob(s)) ? 0 : 1;
    }
  }
  fprintf(stderr, "usage: qn_cook_shader_variant variant OUT VERTEX.spv FRAGMENT.spv | compute OUT COMPUTE.spv | standard-shader OUT | sky-atmosphere-shader OUT | skybox-shader OUT | final-shader OUT | tier-table OUT ADAPTERS.list\n");
  return 2;
}

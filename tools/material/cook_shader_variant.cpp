// The build-time shader cooker the renderer embeds its standard material from:
//   qn_cook_shader_variant variant OUT.qna VERTEX.spv FRAGMENT.spv   (FRAGMENT "-": depth only)
//   qn_cook_shader_variant standard-shader OUT.qna
// The first writes a ShaderVariantBlobAsset reflected from the two modules, the second the
// standard material's MaterialShaderBlobAsset ("color", a colour of four words at word 0, and
// "roughness", one float at word 4).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "material/material_writer.h"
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
  if (argc == 3 && strcmp(argv[1], "standard-shader") == 0) {
    cook::CookMaterialShader s;
    s.material_data_size = 5;
    cook::CookShaderProperty color;
    color.name = "color";
    color.type = 7;  // a four-word colour
    color.offset = 0;
    s.properties.push_back(color);
    cook::CookShaderProperty roughness;
    roughness.name = "roughness";
    roughness.type = 0;  // one float
    roughness.offset = 4;
    s.properties.push_back(roughness);
    return write_bytes(argv[2], cook::cook_material_shader_blob(s)) ? 0 : 1;
  }
  fprintf(stderr, "usage: qn_cook_shader_variant variant OUT VERTEX.spv FRAGMENT.spv | standard-shader OUT\n");
  return 2;
}

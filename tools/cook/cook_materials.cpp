// The game's materials: every ".qnt" material source under tools/cook/materials/dunmorvale cooked
// to its MaterialBlobAsset, and the standard material they draw with (its material shader and
// its forward variant, the bytes the renderer embeds) at the cooked paths a material load names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cook/cook_materials.h"
#include "cook/cook_steps.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "engine/rendering/material_blob.h"
#include "lib/memory.h"
#include "material/material_writer.h"

#ifndef QN_COOK_MATERIAL_DIR
#error "QN_COOK_MATERIAL_DIR names the folder of the game's material sources"
#endif

namespace cook {
namespace {

// A name's position is its type's number: parse_material_source stores the index as prop.type and
// compares it with the MAT_PROP_ values, and error messages index back into the table. The order
// must therefore follow those values.
const char* const kPropertyTypes[] = {"MAT_PROP_FLOAT",   "MAT_PROP_VEC2",   "MAT_PROP_VEC3",         "MAT_PROP_VEC4",
                                      "MAT_PROP_MAT4",    "MAT_PROP_TEXTURE", "MAT_PROP_COLOR3",      "MAT_PROP_COLOR4",
                                      "MAT_PROP_RENDER_TARGET", "MAT_PROP_UINT"};

// Takes off one pair of quotes; text without a quote at both ends comes back unchanged.
std::string unquote(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The number must run to the end of the text: "12" passes, while "12px", "true" and an empty value
// are refused and leave *out as it was.
bool parse_uint(const std::string& s, u32* out) {
  char* end = nullptr;
  const unsigned long v = strtoul(s.c_str(), &end, 10);
  if (s.empty() || *end) return false;
  *out = (u32)v;
  return true;
}

// The names the standard material shader declares, with their types.
bool shader_declares(const std::string& name, u32 type) {
  u32 size = 0;
  const MaterialShaderBlobAsset* s = renderer_standard_material_shader(&size);
  u32 n = 0;
  const MaterialShaderPropertyBlob* p = blob_array<MaterialShaderPropertyBlob>(&s->properties, "MaterialShaderPropertyBlob", &n);
  for (u32 i = 0; i < n; ++i) {
    u32 len = 0;
    const char* t = blob_string_get(&p[i].name, &len);
    // The lengths are compared first, so "color" does not match a longer name that starts with it.
    // The first equal name settles the answer, even when its type is wrong. A declared vec4 also
    // accepts a color4, but not the other way round.
    if (len == name.size() && memcmp(t, name.data(), len) == 0)
      return p[i].type == type || (p[i].type == MAT_PROP_VEC4 && type == MAT_PROP_COLOR4);
  }
  return false;
}

// A folder that cannot be opened gives an empty list, which cook_step_materials reports as an
// error.
std::vector<std::filesystem::path> material_sources() {
  std::vector<std::filesystem::path> sources;
  std::error_code ec;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(QN_COOK_MATERIAL_DIR, ec))
    if (e.path().extension() == ".qnt") sources.push_back(e.path());
  // A directory is listed in no fixed order; sorting makes the palette, and the material an error
  // stops at, the same on every machine.
  std::sort(sources.begin(), sources.end());
  return sources;
}

// Read as binary, so a carriage return stays in the text and the parser strips it. A file that
// cannot be opened gives empty text, which the parser refuses for want of "---".
std::string read_text(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

}  // namespace

// Built by the first call and kept for the life of the process, so the reference, and the pointers
// cook_palette_find returns, stay valid. Later changes to the sources are not seen.
const std::vector<PaletteMaterial>& cook_material_palette() {
  static const std::vector<PaletteMaterial> palette = [] {
    std::vector<PaletteMaterial> out;
    for (const std::filesystem::path& src : material_sources()) {
      CookMaterial m;
      std::string why;
      // A source that does not parse is passed over here without a message; cook_step_materials
      // parses it again and fails with the reason.
      if (!parse_material_source(read_text(src), &m, &why) || m.is_transparent) continue;
      for (const CookMaterialProperty& p : m.properties)
        if (p.name == "color" && p.type == MAT_PROP_COLOR4)
          out.push_back({"dunmorvale/" + src.stem().string() + ".qnt", {p.values[0], p.values[1], p.values[2], p.values[3]}});
    }
    return out;
  }();
  return palette;
}

// The four floats must match bit for bit: a colour computed another way and off by one rounding
// step is not found, and -0 differs from 0. When two materials share a colour, the first in path
// order wins. Null when there is none.
const PaletteMaterial* cook_palette_find(const f32 color[4]) {
  for (const PaletteMaterial& p : cook_material_palette())
    if (memcmp(p.color, color, sizeof p.color) == 0) return &p;
  return nullptr;
}

// Works in two passes: the first checks the header and splits the lines after "---" into key and
// value, the second walks those pairs by index, since a property takes three of them. After a
// false return *m may be partly filled.
bool parse_material_source(const std::string& text, CookMaterial* m, std::string* error) {
  std::istringstream in(text);
  std::string line;
  bool body = false;
  u32 line_no = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  // Blank lines are dropped before they get here, so a blank line inside a property does not upset
  // the count of pairs.
  std::vector<std::pair<std::string, std::string>> fields;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!body) {
      if (line == "---") body = true;
      else if (line != "type MaterialBlobAsset" && line != "version 1")
        return fail("a material source starts with \"type MaterialBlobAsset\", \"version 1\" and \"---\"");
      continue;
    }
    // The key ends at the first space and the value keeps the others: "value 1 0.5 0 1" gives
    // "value" and "1 0.5 0 1". A line without a space, such as "blend", is all key with an empty
    // value.
    const size_t space = line.find(' ');
    fields.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
  }
  if (!body) return fail("no \"---\" before the fields");
  // Non-null while the lines belong to a "blend" block. It picks the table a key is looked up in,
  // so "enabled" is known inside the block and refused outside it.
  GpuBlendState* blend = nullptr;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& key = fields[i].first;
    const std::string& value = fields[i].second;
    u32 v = 0;
    struct Flag {
      const char* name;
      u32* field;
    };
    const Flag flags[] = {{"depth_test", (u32*)&m->depth_test},         {"depth_write", (u32*)&m->depth_write},
                          {"depth_compare", &m->depth_compare},         {"cull_mode", &m->cull_mode},
                          {"is_transparent", (u32*)&m->is_transparent}, {"alpha_cutoff", (u32*)&m->alpha_cutoff},
                          {"alpha_to_coverage", (u32*)&m->alpha_to_coverage}, {"lod_fade", (u32*)&m->lod_fade},
                          {"sampler", &m->sampler}};
    const Flag blend_fields[] = {{"enabled", &m->blend.enabled},
                                 {"src_factor", &m->blend.src_factor},
                                 {"dst_factor", &m->blend.dst_factor},
                                 {"op", &m->blend.op},
                                 {"src_factor_alpha", &m->blend.src_factor_alpha},
                                 {"dst_factor_alpha", &m->blend.dst_factor_alpha},
                                 {"op_alpha", &m->blend.op_alpha}};
    bool known = false;
    if (key == "shader_source") {
      m->shader_source = unquote(value);
      blend = nullptr;
      continue;
    }
    if (key == "blend") {
      blend = &m->blend;
      continue;
    }
    const Flag* table = blend ? blend_fields : flags;
    const size_t table_size = blend ? std::size(blend_fields) : std::size(flags);
    for (const Flag* f = table; f != table + table_size; ++f) {
      if (key != f->name) continue;
      if (!parse_uint(value, &v)) return fail("\"" + key + "\" takes a whole number");
      *f->field = v;
      known = true;
    }
    if (known) continue;
    // The second reading finds blend null, so a key that neither table knows goes on to the
    // "properties" test and its error instead of looping.
    if (blend) {
      blend = nullptr;
      --i;  // the blend block ended: read the line again as a material field
      continue;
    }
    if (key != "properties") return fail("unknown field \"" + key + "\"");
    u32 count = 0;
    if (!parse_uint(value, &count)) return fail("\"properties\" takes a count");
    for (u32 p = 0; p < count; ++p) {
      // i stands on the "properties" line or on the last property's value. With "properties" at
      // index 4, one property needs indices 5 to 7, so 8 pairs at least.
      if (i + 3 >= fields.size()) return fail("a property needs name, type and value");
      const auto& name = fields[++i];
      const auto& type = fields[++i];
      const auto& val = fields[++i];
      if (name.first != "name" || type.first != "type" || val.first != "value")
        return fail("a property is \"name\", \"type\" and \"value\" in that order");
      CookMaterialProperty prop;
      prop.name = unquote(name.second);
      const char* const* t = std::find_if(std::begin(kPropertyTypes), std::end(kPropertyTypes),
                                          [&](const char* s) { return type.second == s; });
      if (t == std::end(kPropertyTypes)) return fail("unknown property type \"" + type.second + "\"");
      // The cast turns the position in the table into the type's number; a name missing from the
      // table has already been refused.
      prop.type = (u32)(t - kPropertyTypes);
      if (prop.type == MAT_PROP_TEXTURE) {
        prop.texture = unquote(val.second);
      } else if (prop.type == MAT_PROP_UINT) {
        if (!parse_uint(val.second, &prop.uint_value)) return fail("a uint property takes a whole number");
      } else {
        std::istringstream vs(val.second);
        u32 k = 0;
        // Stops at four numbers or at the first text that is not one. "1 0.5" sets two values and
        // leaves the other two as CookMaterialProperty starts them.
        for (f32 f; k < 4 && vs >> f; ++k) prop.values[k] = f;
        if (!k) return fail("property \"" + prop.name + "\" has no value");
      }
      m->properties.push_back(prop);
    }
  }
  // The one field that must be present; the others keep what *m held before the call when the
  // source does not name them.
  if (m->shader_source.empty()) return fail("no \"shader_source\"");
  return true;
}

}  // namespace cook

namespace fs = std::filesystem;

// Writes the shader, then its variants, then the materials, each followed by its catalog entry. A
// material is checked against the shader's declared properties before its blob is written, so a
// misspelt property stops the cook.
bool cook_step_materials(const CookContext& ctx, std::vector<CookEntry>& entries, std::string& error) {
  // The standard material's shader and its variant, where a load of "shaders/renderer_standard.glsl"
  // finds them in each render mode: the standard program reads none of the renderer's mode
  // keywords, so its forward, G-buffer and TAAU variants are the one module the renderer embeds.
  u32 shader_size = 0;
  const u8* shader = (const u8*)renderer_standard_material_shader(&shader_size);
  const u8* variant = (const u8*)renderer_standard_variant(0);
  const std::vector<u8> variant_bytes(variant, variant + renderer_standard_variant_size(0));
  const std::string shader_path = std::string("shaders/") + cook::kStandardShaderName + "_material.qna";
  if (!cook_write(ctx, shader_path, std::vector<u8>(shader, shader + shader_size), error)) return false;
  entries.push_back({shader_path, "MaterialShaderBlobAsset", "src/engine/rendering/shaders/standard"});
  // Holds the path strings the renderer's helper builds; each is copied into a std::string before
  // the arena is destroyed.
  Arena* arena = arena_create(QN_KB(64), QN_KB(64));
  Allocator al;
  arena_allocator(&al, arena);
  // The array has one null element because C++ allows no empty array; its count of 0 below keeps
  // it from being read.
  const char* forward[1] = {};
  const char* gbuffer[1] = {QN_KW_GBUFFER};
  const char* taau[2] = {QN_KW_GBUFFER, QN_KW_TAAU};
  const struct {
    const char* const* keywords;
    u32 count;
  } modes[] = {{forward, 0}, {gbuffer, 1}, {taau, 2}};
  // A failure is remembered rather than returned at once, so the arena is destroyed in one place.
  // Once ok is false the later writes are skipped, and error keeps the first message.
  bool ok = true;
  for (const auto& mode : modes) {
    const u64 hash = shader_keywords_hash(mode.keywords, mode.count);
    // The helper's path starts with "cooked/", but cook_write and the entries work relative to the
    // cooked root, so the prefix is stepped over; the catalog writer puts it back.
    const std::string path = renderer_shader_variant_path(cook::kStandardShaderName, hash, &al) + strlen("cooked/");
    // The three modes write the same bytes under different names. Their hashes must differ, since
    // cook_all refuses two entries with one path.
    ok = ok && cook_write(ctx, path, variant_bytes, error);
    entries.push_back({path, "ShaderVariantBlobAsset", "src/engine/rendering/shaders/standard.vert"});
  }
  // The motion variant a material load looks for when motion vectors are on: the standard motion
  // program (and its multiview twin for stereo renderers), under the motion keywords.
  for (u32 stereo = 0; stereo < 2; stereo++) {
    // Filled in by shader_keywords_motion, whose count says how many of the four slots hold a
    // keyword; the hash must read no more than that.
    const char* keywords[4] = {};
    const u32 count = shader_keywords_motion(keywords, 0, stereo);
    const u64 hash = shader_keywords_hash(keywords, count);
    const std::string path = renderer_shader_variant_path(cook::kStandardShaderName, hash, &al) + strlen("cooked/");
    const u8* motion = (const u8*)renderer_standard_motion_variant(stereo);
    // The blob's own header gives its length, so the copy takes in the whole asset.
    const u32 size = ((const BlobAssetHeader*)motion)->asset_size;
    ok = ok && cook_write(ctx, path, std::vector<u8>(motion, motion + size), error);
    entries.push_back({path, "ShaderVariantBlobAsset", "src/engine/rendering/shaders/standard_motion.vert"});
  }
  arena_destroy(arena);
  if (!ok) return false;

  const std::vector<fs::path> sources = cook::material_sources();
  // A missing or empty folder stops the cook here; going on would give a catalog without
  // materials.
  if (sources.empty()) {
    error = std::string("no material sources in ") + QN_COOK_MATERIAL_DIR;
    return false;
  }
  for (const fs::path& src : sources) {
    // A fresh material for each source, so a field one source leaves out cannot carry over from
    // the one before.
    cook::CookMaterial m;
    std::string why;
    const std::string name = src.stem().string();
    if (!cook::parse_material_source(cook::read_text(src), &m, &why)) {
      error = "material " + name + ": " + why;
      return false;
    }
    // Compared exactly after unquoting. The shader files written above are the standard material's
    // alone, so another shader's name would leave the material with nothing to draw with.
    if (m.shader_source != cook::kStandardShaderSource) {
      error = "material " + name + ": draws with \"" + m.shader_source + "\"; only \"" + cook::kStandardShaderSource +
              "\" is cooked";
      return false;
    }
    for (const cook::CookMaterialProperty& p : m.properties)
      if (!cook::shader_declares(p.name, p.type)) {
        error = "material " + name + ": the standard material has no " + cook::kPropertyTypes[p.type] +
                " property \"" + p.name + "\"";
        return false;
      }
    const std::string path = "dunmorvale/" + name + ".qna";
    if (!cook_write(ctx, path, cook::cook_material_blob(m), error)) return false;
    entries.push_back({path, "MaterialBlobAsset", "tools/cook/materials/dunmorvale/" + name + ".qnt"});
  }
  return true;
}

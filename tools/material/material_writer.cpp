/*
 * Builds each blob in one growing byte buffer: the root record is reserved first, at offset 0, its
 * plain fields are copied in, and arrays are then appended and linked from fields of the root.
 * Records are addressed by byte offset, because a raw pointer into the buffer goes stale once the
 * buffer grows. The helpers reserve a whole array before they link the texts of its records, so
 * the records stay contiguous. finish comes last, since it pads the bytes and stamps their final
 * size.
 */
#include "material/material_writer.h"

#include <string.h>

#include "cook/blob_bytes.h"
#include "engine/rendering/features/particle_material_blobs.h"
#include "engine/rendering/material_blobs.h"
#include "lib/checksum.h"
#include "lib/reflect.h"

namespace cook {

namespace {

// Pads the blob to 8 bytes and stamps its header.
std::vector<u8> finish(BlobBytes& b, const char* type_name) {
  // The padding has to come before the stamp, so that the size handed to the stamp counts it.
  // Nothing may be appended afterwards, or that size would be too small.
  b.reserve(0, 8);
  const TypeDesc type = reflect_type(type_name, 0, 8, nullptr, 0, 1, nullptr);
  blob_header_stamp(b.at<void>(0), &type, b.data.size());
  return b.data;
}

// An array of records that each start with a name: every record filled by `fill` (which answers
// its name), the names linked, and the array linked from `field`.
template <typename Blob, typename Item, typename Fill>
void write_named_records(BlobBytes& b, u32 field, const std::vector<Item>& list, u32 align, const char* type,
                         Fill fill) {
  const u32 size = (u32)(list.size() * sizeof(Blob));
  // Reserves the records as one block, so nothing appended in the loop can land between them. An
  // empty list reserves 0 bytes and is still linked, with size 0.
  const u32 first = b.reserve(size, align);
  for (u32 i = 0; i < list.size(); i++) {
    const u32 at = first + i * (u32)sizeof(Blob);
    // fill runs first, being an argument, so its writes through the raw record pointer are done
    // before link_string can grow the buffer. The name it returns belongs to the list item, not to
    // the blob, so it stays valid if the bytes move.
    b.link_string(at, fill(b.at<Blob>(at), list[i]));
  }
  b.link_array(field, first, size, sizeof(Blob), type);
}

// Writes the keyword records of a list and links them from the array field.
void write_keywords(BlobBytes& b, u32 field, const std::vector<CookKeyword>& k) {
  u32 at = b.reserve((u32)(k.size() * sizeof(MaterialKeywordBlob)), 8);
  for (u32 i = 0; i < k.size(); i++) {
    // The name is linked at byte 0 of a record and the value at byte 8, with 16 bytes from record
    // to record: keyword 2 has its links at + 32 and + 40. The reserve and the array link use
    // sizeof(MaterialKeywordBlob) instead, so that size must stay 16.
    b.link_string(at + i * 16, k[i].name);
    b.link_string(at + i * 16 + 8, k[i].value);
  }
  b.link_array(field, at, (u32)(k.size() * sizeof(MaterialKeywordBlob)), sizeof(MaterialKeywordBlob), "MaterialKeywordBlob");
}

// The property value records of a material and the array field linking them.
void write_property_values(BlobBytes& b, u32 field, const std::vector<CookMaterialProperty>& list) {
  u32 props = b.reserve((u32)(list.size() * sizeof(MaterialPropertyBlob)), 8);
  for (u32 i = 0; i < list.size(); i++) {
    const CookMaterialProperty& p = list[i];
    u32 at = props + i * (u32)sizeof(MaterialPropertyBlob);
    b.at<MaterialPropertyBlob>(at)->type = p.type;
    b.link_string(at, p.name);
    // The type picks which one of texture, uint_value and values is stored; the other two are
    // ignored.
    if (p.type == 5 || p.type == 8) {  // texture, render target: a reference to a texture
      u32 ref = at + (u32)offsetof(MaterialPropertyBlob, value);
      b.link_string(ref, p.texture);
      u32 size = 0, hash = fnv1a32("TextureBlobAsset");
      // data() is fetched again here, after link_string, because the bytes may have moved.
      memcpy(b.data.data() + ref + 8, &size, 4);  // type size, then type hash, then the run-time handle
      memcpy(b.data.data() + ref + 12, &hash, 4);
    } else if (p.type == 9) {
      // Copies the integer's own 4 bytes. Passing it through an f32 would round large numbers:
      // 16777217 would become 16777216.
      memcpy(b.data.data() + at + offsetof(MaterialPropertyBlob, value), &p.uint_value, 4);
    } else {
      // Copies all four floats whatever the type, so a property with a single number also carries
      // the other three entries, 0 unless the caller set them.
      memcpy(b.data.data() + at + offsetof(MaterialPropertyBlob, value), p.values, 16);
    }
  }
  b.link_array(field, props, (u32)(list.size() * sizeof(MaterialPropertyBlob)), sizeof(MaterialPropertyBlob),
               "MaterialPropertyBlob");
}

// The property layout records of a material's programs and the array field linking them.
void write_shader_properties(BlobBytes& b, u32 field, const std::vector<CookShaderProperty>& list) {
  // Both the material and the particle material shader blobs take their property layout from here,
  // so a change reaches both. The lambda spells out its return type to hand back the name by
  // reference; a deduced type would copy the string.
  write_named_records<MaterialShaderPropertyBlob>(
      b, field, list, 4, "MaterialShaderPropertyBlob",
      [](MaterialShaderPropertyBlob* w, const CookShaderProperty& p) -> const std::string& {
        w->type = p.type;
        w->offset = p.offset;
        w->default_texture = p.default_texture;
        w->array_count = p.array_count;
        w->texture_kind = p.texture_kind;
        w->alpha_is_data = p.alpha_is_data;
        return p.name;
      });
}

}  // namespace

std::vector<u8> cook_material_blob(const CookMaterial& m) {
  BlobBytes b;
  b.reserve(sizeof(MaterialBlobAsset), 8);
  {
    // This pointer is used only inside the block: the links that follow may grow the buffer and
    // leave it dangling.
    MaterialBlobAsset* a = b.at<MaterialBlobAsset>(0);
    a->depth_test = m.depth_test;
    a->depth_write = m.depth_write;
    a->depth_compare = m.depth_compare;
    a->cull_mode = m.cull_mode;
    a->is_transparent = m.is_transparent;
    a->alpha_cutoff = m.alpha_cutoff;
    a->alpha_to_coverage = m.alpha_to_coverage;
    a->lod_fade = m.lod_fade;
    a->blend = m.blend;
    a->depth_bias = m.depth_bias;
    a->slope_scaled_depth_bias = m.slope_scaled_depth_bias;
    a->alpha_authoritative = m.alpha_authoritative;
    a->sampler = m.sampler;
    a->shader_source.type_size = 280;
    a->shader_source.typehash = fnv1a32("ShaderVariantBlobAsset");
  }
  // Completes the reference whose type size and hash were set above by linking its path.
  b.link_string(offsetof(MaterialBlobAsset, shader_source), m.shader_source);

  write_property_values(b, offsetof(MaterialBlobAsset, properties), m.properties);
  write_keywords(b, offsetof(MaterialBlobAsset, keywords), m.keywords);

  // The passes are reserved together because each one appends a keyword array of its own in the
  // loop. Reserved one by one, they would have those arrays between them and lose their fixed
  // stride.
  u32 passes = b.reserve((u32)(m.passes.size() * sizeof(MaterialPassBlob)), 8);
  for (u32 i = 0; i < m.passes.size(); i++) {
    const CookMaterialPass& p = m.passes[i];
    u32 at = passes + i * (u32)sizeof(MaterialPassBlob);
    MaterialPassBlob* w = b.at<MaterialPassBlob>(at);
    w->phase = p.phase;
    w->order = p.order;
    // The state fields below are copied whatever the mask holds; nothing here checks one against
    // the other.
    w->state_mask = p.state_mask;
    w->cull_mode = p.cull_mode;
    w->depth_compare = p.depth_compare;
    w->depth_write = p.depth_write;
    w->depth_bias = p.depth_bias;
    w->slope_scaled_depth_bias = p.slope_scaled_depth_bias;
    w->blend = p.blend;
    // The pass pointer must not be used from here on, since linking may move the bytes. The source
    // and the keywords are reached by offset.
    b.link_string(at, p.source);
    write_keywords(b, at + (u32)offsetof(MaterialPassBlob, keywords), p.keywords);
  }
  b.link_array(offsetof(MaterialBlobAsset, passes), passes, (u32)(m.passes.size() * sizeof(MaterialPassBlob)),
               sizeof(MaterialPassBlob), "MaterialPassBlob");

  write_named_records<MaterialQualityDropBlob>(
      b, offsetof(MaterialBlobAsset, quality_drops), m.quality_drops, 4, "MaterialQualityDropBlob",
      [](MaterialQualityDropBlob* w, const CookQualityDrop& d) -> const std::string& {
        w->below = d.below;
        return d.keyword;
      });
  return finish(b, "MaterialBlobAsset");
}

std::vector<u8> cook_material_shader_blob(const CookMaterialShader& s) {
  BlobBytes b;
  b.reserve(sizeof(MaterialShaderBlobAsset), 8);
  b.at<MaterialShaderBlobAsset>(0)->material_data_size = s.material_data_size;
  write_shader_properties(b, offsetof(MaterialShaderBlobAsset, properties), s.properties);
  // Sizes here are in bytes while the program counts words: 3 words give 12 bytes with a stride of
  // 4. material_data_size, in contrast, is stored in words, unscaled.
  u32 words = b.put(s.uniform_program.data(), (u32)(s.uniform_program.size() * 4), 4);
  b.link_array(offsetof(MaterialShaderBlobAsset, uniform_program), words, (u32)(s.uniform_program.size() * 4), 4, "u32");
  return finish(b, "MaterialShaderBlobAsset");
}

std::vector<u8> cook_particle_material_shader_blob(const CookParticleMaterialShader& s) {
  BlobBytes b;
  b.reserve(sizeof(ParticleMaterialShaderBlobAsset), 8);
  b.at<ParticleMaterialShaderBlobAsset>(0)->material_data_size = s.material_data_size;
  write_shader_properties(b, offsetof(ParticleMaterialShaderBlobAsset, properties), s.properties);
  write_named_records<MaterialShaderTextureBlob>(
      b, offsetof(ParticleMaterialShaderBlobAsset, textures), s.textures, 4, "MaterialShaderTextureBlob",
      [](MaterialShaderTextureBlob* w, const CookShaderTexture& t) -> const std::string& {
        // The index comes from the item and not from its place in the list, so the caller has to
        // set it.
        w->index = t.index;
        w->nearest_filter = t.nearest_filter;
        w->semantic = t.semantic;
        return t.name;
      });
  return finish(b, "ParticleMaterialShaderBlobAsset");
}

// Takes the same steps as cook_material_blob, but a particle material has no keywords, passes or
// quality drops to append.
std::vector<u8> cook_particle_material_blob(const CookParticleMaterial& m) {
  BlobBytes b;
  b.reserve(sizeof(ParticleMaterialBlobAsset), 8);
  {
    ParticleMaterialBlobAsset* a = b.at<ParticleMaterialBlobAsset>(0);
    a->depth_test = m.depth_test;
    a->depth_write = m.depth_write;
    a->depth_compare = m.depth_compare;
    a->cull_mode = m.cull_mode;
    a->is_transparent = m.is_transparent;
    a->alpha_cutoff = m.alpha_cutoff;
    a->fog = m.fog;
    a->blend = m.blend;
    a->source.type_size = 280;
    a->source.typehash = fnv1a32("ShaderVariantBlobAsset");
  }
  b.link_string(offsetof(ParticleMaterialBlobAsset, source), m.source);
  write_property_values(b, offsetof(ParticleMaterialBlobAsset, properties), m.properties);
  return finish(b, "ParticleMaterialBlobAsset");
}

}  // namespace cook

// Particle materials from cooked blobs: every array and text the loader reads is checked against
// the blob's bounds first, then the programs (the cooked variants, or the built-in ones) get the
// blob's render state, the shader blob gives the property and texture tables, and the blob's
// values are written into the material's slice. The variant blobs must stay loaded while the
// system lives: its cached pipeline descriptions point at their code.
#include "engine/rendering/features/particle_material_blobs.h"

#include <stdio.h>
#include <string.h>

#include "engine/rendering/features/particles.h"
#include "engine/rendering/material_blobs.h"
#include "engine/rendering/renderer_blobs.h"
#include "engine/rendering/renderer_feature.h"
#include "lib/checksum.h"
#include "lib/log.h"

namespace {

// `bytes` bytes at `offset` from `field` lie inside the blob.
b32 inside(const void* blob, u64 size, const void* field, i64 offset, u64 bytes) {
  const i64 start = (i64)((const u8*)field - (const u8*)blob) + offset;
  return start >= 0 && (u64)start <= size && bytes <= size - (u64)start;
}

b32 array_ok(const void* blob, u64 size, const BlobPtr* p, u32 type_size) {
  if (p->size == 0) return 1;
  return p->type_size == type_size && p->size % type_size == 0 && inside(blob, size, p, p->offset, p->size);
}

// A text lies inside the blob and ends with its NUL.
b32 text_ok(const void* blob, u64 size, const StringBlob* s) {
  if (s->len == 0) return 1;
  return inside(blob, size, s, s->offset, (u64)s->len + 1) && ((const char*)s + s->offset)[s->len] == 0;
}

const char* text(const StringBlob* s) { return s->len ? blob_string_get(s, nullptr) : ""; }

b32 refuse(const char* blob_type, const char* field) {
  QN_LOG_ERROR("rendering", "particle material: % field % lies outside the blob; refused", blob_type, field);
  return 0;
}

// A render program (the cooked variant, else the built-in description) with the blob's render
// state, named after the material's source and that state, so that materials of one program and
// one state share a pipeline and no others do.
b32 render_desc(const ShaderVariantBlobAsset* v, const GpuPipelineDesc* builtin, const ParticleMaterialBlobAsset* m,
                const char* source, const char* suffix, GpuPipelineDesc* d, char* name, u32 name_size) {
  if (v) {
    if (!renderer_pipeline_desc_from_variant(v, nullptr, nullptr, d)) return 0;
  } else {
    *d = *builtin;
  }
  d->depth_test = m->depth_test;
  d->depth_write = m->depth_write;
  d->depth_compare = m->depth_compare;
  d->cull_mode = m->cull_mode;
  d->blend = m->blend;
  const u32 state = fnv1a32_bytes(&m->depth_test, offsetof(ParticleMaterialBlobAsset, properties) -
                                                      offsetof(ParticleMaterialBlobAsset, depth_test));
  snprintf(name, name_size, "%s%s#%08x%s", source, suffix, state, v ? "" : "@builtin");
  d->name = name;
  return 1;
}

}  // namespace

// The first field of a blob that reaches outside it, null when every one lies inside.
static const char* shader_blob_fault(const ParticleMaterialShaderBlobAsset* b, u64 size) {
  if (!b || size < sizeof *b) return "header";
  if (!array_ok(b, size, &b->properties, sizeof(MaterialShaderPropertyBlob))) return "properties";
  if (!array_ok(b, size, &b->textures, sizeof(MaterialShaderTextureBlob))) return "textures";
  const MaterialShaderPropertyBlob* p = (const MaterialShaderPropertyBlob*)((const u8*)&b->properties + b->properties.offset);
  for (u32 i = 0; i < b->properties.size / sizeof *p; i++)
    if (!text_ok(b, size, &p[i].name)) return "properties.name";
  const MaterialShaderTextureBlob* t = (const MaterialShaderTextureBlob*)((const u8*)&b->textures + b->textures.offset);
  for (u32 i = 0; i < b->textures.size / sizeof *t; i++)
    if (!text_ok(b, size, &t[i].name)) return "textures.name";
  return nullptr;
}

static const char* material_blob_fault(const ParticleMaterialBlobAsset* b, u64 size) {
  if (!b || size < sizeof *b) return "header";
  if (!text_ok(b, size, &b->source.path)) return "source";
  if (!array_ok(b, size, &b->properties, sizeof(MaterialPropertyBlob))) return "properties";
  const MaterialPropertyBlob* p = (const MaterialPropertyBlob*)((const u8*)&b->properties + b->properties.offset);
  for (u32 i = 0; i < b->properties.size / sizeof *p; i++) {
    if (!text_ok(b, size, &p[i].name)) return "properties.name";
    if ((p[i].type == MAT_PROP_TEXTURE || p[i].type == MAT_PROP_RENDER_TARGET) &&
        !text_ok(b, size, &p[i].value.texture.path))
      return "properties.value.texture";
  }
  return nullptr;
}

b32 particle_material_shader_blob_check(const ParticleMaterialShaderBlobAsset* b, u64 size) {
  const char* field = shader_blob_fault(b, size);
  return field ? refuse("ParticleMaterialShaderBlobAsset", field) : 1;
}

b32 particle_material_blob_check(const ParticleMaterialBlobAsset* b, u64 size) {
  const char* field = material_blob_fault(b, size);
  return field ? refuse("ParticleMaterialBlobAsset", field) : 1;
}

b32 particle_material_blob_bounded(const ParticleMaterialBlobAsset* b, u64 size) {
  return material_blob_fault(b, size) == nullptr;
}

u64 particle_material_create_from_blobs(ParticleSystem* s, const ParticleMaterialBlobs* in) {
  if (!in || (in->shader && !particle_material_shader_blob_check(in->shader, in->shader_size)) ||
      !particle_material_blob_check(in->material, in->material_size))
    return 0;
  const ParticleMaterialShaderBlobAsset* sh = in->shader;
  const ParticleMaterialBlobAsset* mb = in->material;
  char source[128] = "particle material";
  if (mb->source.path.len) {
    u32 len = 0;
    const char* path = blob_string_get(&mb->source.path, &len);
    snprintf(source, sizeof source, "%.*s", (int)len, path);
  }

  // Without a shader blob the material has the built-in material's layout.
  ParticleMaterialDesc d = *particle_material_default_desc();
  if (sh) {
    d.data_size_words = sh->material_data_size;
    u32 n = 0;
    const MaterialShaderPropertyBlob* props =
        blob_array<MaterialShaderPropertyBlob>(&sh->properties, "MaterialShaderPropertyBlob", &n);
    d.property_count = n < PARTICLE_MAX_PROPERTIES ? n : PARTICLE_MAX_PROPERTIES;
    for (u32 i = 0; i < d.property_count; i++) {
      MaterialPropertyDesc& p = d.properties[i];
      p = MaterialPropertyDesc{};
      p.name = text(&props[i].name);
      p.type = props[i].type;
      p.offset = props[i].offset;
      p.default_texture = props[i].default_texture;
      p.array_count = props[i].array_count;
      p.texture_kind = props[i].texture_kind;
    }
    const MaterialShaderTextureBlob* texs =
        blob_array<MaterialShaderTextureBlob>(&sh->textures, "MaterialShaderTextureBlob", &n);
    d.texture_count = n < PARTICLE_MAX_PROPERTIES ? n : PARTICLE_MAX_PROPERTIES;
    for (u32 i = 0; i < d.texture_count; i++)
      d.textures[i] = {text(&texs[i].name), texs[i].index, texs[i].nearest_filter, texs[i].semantic};
  }
  d.stride_words = 0;
  d.pool_size = 0;
  d.render_fog = d.render_fog_clouds = nullptr;
  u32 n = 0;

  char sim_name[160];
  GpuComputePipelineDesc sim;
  d.sim = particle_default_sim_desc();
  if (in->sim) {
    snprintf(sim_name, sizeof sim_name, "%s_cs", source);
    if (!particle_compute_desc_from_variant(in->sim, sim_name, &sim)) {
      QN_LOG_ERROR("rendering", "particle material %: the simulation variant has no usable compute program; refused",
                   source);
      return 0;
    }
    d.sim = &sim;
  }
  char names[3][160];
  GpuPipelineDesc render[3];
  if (!render_desc(in->render, particle_default_render_desc(), mb, source, "", &render[0], names[0], 160)) return 0;
  d.render = &render[0];
  if (mb->fog &&
      render_desc(in->fog, particle_default_fog_render_desc(0), mb, source, "_fog", &render[1], names[1], 160) &&
      render_desc(in->fog_clouds, particle_default_fog_render_desc(1), mb, source, "_fog_clouds", &render[2],
                  names[2], 160)) {
    d.render_fog = &render[1];
    d.render_fog_clouds = &render[2];
  }
  const u64 h = particle_material_create(s, &d);

  const MaterialPropertyBlob* values = blob_array<MaterialPropertyBlob>(&mb->properties, "MaterialPropertyBlob", &n);
  for (u32 i = 0; i < n; i++) {
    const MaterialPropertyBlob& v = values[i];
    const char* name = text(&v.name);
    switch (v.type) {
      case MAT_PROP_FLOAT: particle_material_set_float(s, h, name, v.value.floats[0]); break;
      case MAT_PROP_UINT: particle_material_set_uint(s, h, name, v.value.uint_value); break;
      case MAT_PROP_VEC2: particle_material_set_vec2(s, h, name, v.value.floats); break;
      case MAT_PROP_VEC3:
      case MAT_PROP_COLOR3: particle_material_set_vec3(s, h, name, v.value.floats); break;
      case MAT_PROP_VEC4:
      case MAT_PROP_COLOR4: particle_material_set_vec4(s, h, name, v.value.floats); break;
      default: break;  // textures are set once the asset system has them
    }
  }
  return h;
}

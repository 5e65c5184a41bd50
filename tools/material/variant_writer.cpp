/*
 * Turns SPIR-V modules into shader variant blobs whose binding records come from the code itself.
 * A first pass over the instructions fills lookup tables keyed by SPIR-V id; a second, over the
 * collected variables, joins types, decorations, names and constants into a reflection. The cook
 * functions check the stages, merge the reflections into lists sorted by binding, reserve the
 * blob's header, then append code and records and link them from it. The header must sit at offset
 * 0 before anything is linked, and the stamp comes last. A failure gives false and a message, with
 * the output bytes left as they were.
 */
#include "material/variant_writer.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "cook/blob_bytes.h"
#include "engine/rendering/renderer_blobs.h"
#include "lib/checksum.h"
#include "lib/reflect.h"

namespace cook {

namespace {

// The SPIR-V opcodes, decorations and storage classes this reader understands (their published numbers).
enum : u32 {
  OP_NAME = 5,
  OP_ENTRY_POINT = 15,
  OP_EXECUTION_MODE = 16,
  OP_EXECUTION_MODE_ID = 331,
  OP_CAPABILITY = 17,
  OP_TYPE_BOOL = 20,
  OP_TYPE_INT = 21,
  OP_TYPE_FLOAT = 22,
  OP_TYPE_VECTOR = 23,
  OP_TYPE_MATRIX = 24,
  OP_TYPE_IMAGE = 25,
  OP_TYPE_SAMPLER = 26,
  OP_TYPE_SAMPLED_IMAGE = 27,
  OP_TYPE_ARRAY = 28,
  OP_TYPE_RUNTIME_ARRAY = 29,
  OP_TYPE_STRUCT = 30,
  OP_TYPE_POINTER = 32,
  OP_CONSTANT = 43,
  OP_VARIABLE = 59,
  OP_DECORATE = 71,
  OP_MEMBER_DECORATE = 72,
};
enum : u32 { DEC_BLOCK = 2, DEC_BUFFER_BLOCK = 3, DEC_ARRAY_STRIDE = 6, DEC_MATRIX_STRIDE = 7, DEC_BUILTIN = 11,
             DEC_NON_WRITABLE = 24, DEC_LOCATION = 30, DEC_BINDING = 33, DEC_SET = 34, DEC_OFFSET = 35 };
enum : u32 { SC_UNIFORM_CONSTANT = 0, SC_INPUT = 1, SC_UNIFORM = 2, SC_OUTPUT = 3, SC_PUSH_CONSTANT = 9,
             SC_STORAGE_BUFFER = 12 };
enum : u32 { CAP_MULTIVIEW = 4439 };
enum : u32 { MODEL_VERTEX = 0, MODEL_FRAGMENT = 4, MODEL_GLCOMPUTE = 5 };
enum : u32 { MODE_LOCAL_SIZE = 17, MODE_LOCAL_SIZE_ID = 38 };

// One type instruction, its operands kept raw. An image reuses `a` and `b` for its sampled type
// and its Dim, a pointer for its storage class and pointee, so read them only after looking at
// `op`.
struct Type {
  u32 op = 0;
  u32 a = 0, b = 0;  // int/float: width; vector/matrix/array: element type and count (array: length id)
  u32 arrayed = 0;   // image: layered (a 2D array)
  std::vector<u32> members;
};

// What is decorated on one id, or on the members of that id when it is a struct. ~0u means the
// decoration was absent, which differs from an explicit 0.
struct Decorations {
  u32 binding = ~0u, set = ~0u, location = ~0u, array_stride = 0;
  b32 block = 0, buffer_block = 0, builtin = 0, non_writable = 0;
  std::map<u32, u32> member_offset, member_matrix_stride;
  // Keyed by member index, so a repeated decoration counts once and the map's size can be compared
  // with the struct's member count.
  std::map<u32, b32> member_non_writable;
};

// Tables keyed by SPIR-V result id. A module gives names and decorations before the types and
// variables they refer to, so they are stored apart here and joined once the whole module has been
// read.
struct Module {
  std::map<u32, Type> types;
  std::map<u32, Decorations> dec;
  std::map<u32, std::string> names;
  std::map<u32, u32> constants;  // id → first value word
  struct Var {
    u32 id, pointer_type, storage;
  };
  // In module order, which need not be binding or location order; later steps sort.
  std::vector<Var> vars;
};

// SPIR-V packs a string four characters to a word, lowest byte first: the word 0x00636261 gives
// "abc". `count` bounds the read when no terminating zero turns up.
std::string literal_string(const u32* w, u32 count) {
  std::string s;
  for (u32 i = 0; i < count; i++)
    for (u32 k = 0; k < 4; k++) {
      char c = (char)((w[i] >> (8 * k)) & 0xFF);
      if (!c) return s;
      s += c;
    }
  return s;
}

// Byte size of a type inside a block; `matrix_stride` is the member's stride for a matrix.
u32 type_size(const Module& m, u32 id, u32 matrix_stride) {
  // An id with no recorded type measures 0, as does a runtime array, so a storage block measures
  // just its fixed part: a vec4 followed by a runtime array at offset 16 gives 16.
  auto it = m.types.find(id);
  if (it == m.types.end()) return 0;
  const Type& t = it->second;
  switch (t.op) {
    case OP_TYPE_BOOL: return 4;
    case OP_TYPE_INT:
    case OP_TYPE_FLOAT: return t.a / 8;
    case OP_TYPE_VECTOR: return type_size(m, t.a, 0) * t.b;
    // `t.b` is the column count. With a stride of 16 a matrix of three vec3 columns takes 48
    // bytes; without a stride the columns count as tightly packed, 36 bytes.
    case OP_TYPE_MATRIX: return (matrix_stride ? matrix_stride : type_size(m, t.a, 0)) * t.b;
    case OP_TYPE_ARRAY: {
      auto d = m.dec.find(id);
      // The decorated stride includes padding between elements: float[4] with stride 16 takes 64
      // bytes, where the bare element size would give 16.
      u32 stride = d != m.dec.end() ? d->second.array_stride : 0;
      // An array's length operand is the id of a constant, not the number itself.
      auto c = m.constants.find(t.b);
      u32 length = c != m.constants.end() ? c->second : 0;
      return (stride ? stride : type_size(m, t.a, matrix_stride)) * length;
    }
    case OP_TYPE_RUNTIME_ARRAY: return 0;
    case OP_TYPE_STRUCT: {
      auto d = m.dec.find(id);
      u32 size = 0;
      for (u32 i = 0; i < t.members.size(); i++) {
        u32 offset = 0, stride = 0;
        if (d != m.dec.end()) {
          auto o = d->second.member_offset.find(i);
          if (o != d->second.member_offset.end()) offset = o->second;
          auto s = d->second.member_matrix_stride.find(i);
          if (s != d->second.member_matrix_stride.end()) stride = s->second;
        }
        // The furthest member end wins, since members need not be declared in offset order. No
        // tail padding is added: a vec4 at 0 and a float at 16 give 20.
        size = std::max(size, offset + type_size(m, t.members[i], stride));
      }
      return size;
    }
    default: return 0;
  }
}

// The stride of a storage block's trailing runtime array, or 0 when it has none.
u32 trailing_stride(const Module& m, const Type& block) {
  if (block.members.empty()) return 0;
  auto last = m.types.find(block.members.back());
  if (last == m.types.end() || last->second.op != OP_TYPE_RUNTIME_ARRAY) return 0;
  auto d = m.dec.find(block.members.back());
  return d != m.dec.end() ? d->second.array_stride : 0;
}

// Accepts a 32-bit integer scalar or a vector of two to four 32-bit floats; a lone float, a matrix
// or an integer vector is refused. `format` and `size` are written only on success, and a float3
// gives 12 bytes.
bool vertex_format(const Module& m, u32 type, u32* format, u32* size) {
  auto it = m.types.find(type);
  if (it == m.types.end()) return false;
  const Type& t = it->second;
  if (t.op == OP_TYPE_INT && t.a == 32) return *format = GPU_VERTEX_FORMAT_UINT, *size = 4, true;
  if (t.op != OP_TYPE_VECTOR) return false;
  auto c = m.types.find(t.a);
  if (c == m.types.end() || c->second.op != OP_TYPE_FLOAT || c->second.a != 32 || t.b < 2) return false;
  *format = t.b == 2 ? GPU_VERTEX_FORMAT_FLOAT2 : t.b == 3 ? GPU_VERTEX_FORMAT_FLOAT3 : GPU_VERTEX_FORMAT_FLOAT4;
  *size = 4 * t.b;
  return true;
}

// The GPU layer's sampler a shader's sampler stands for, by its name; ~0 for a name that says none.
u32 sampler_type_of(const std::string& name) {
  static const struct {
    const char* name;
    u32 type;
  } k_samplers[] = {{"linear", GPU_PSAMPLER_LINEAR},
                    {"linear_clamp", GPU_PSAMPLER_LINEAR_CLAMP},
                    {"nearest", GPU_PSAMPLER_NEAREST},
                    {"nearest_clamp", GPU_PSAMPLER_NEAREST_CLAMP}};
  // The match is exact and case-sensitive. The caller turns ~0 into an error, so a misnamed
  // sampler fails the cook rather than getting a default filter.
  for (const auto& s : k_samplers)
    if (name == s.name) return s.type;
  return ~0u;
}

}  // namespace

// Kept whole: one pass over the module's instructions, a switch over their opcodes.
bool spirv_reflect(const u32* w, u32 n, SpirvReflection* out, std::string* error) {
  *out = SpirvReflection{};
  // The header is five words, the first being SPIR-V's magic number. Words are compared in native
  // order, so a module of the opposite byte order is refused here too.
  if (n < 5 || w[0] != 0x07230203u) {
    *error = "not a SPIR-V module";
    return false;
  }
  Module m;
  // ~0u means no entry point has been seen yet, and fails the stage check after the loop.
  u32 model = ~0u;
  u32 local_size[3] = {1, 1, 1};
  b32 local_size_ids = 0;
  for (u32 i = 5; i < n;) {
    // The high half of the first word is the instruction's length including that word, the low
    // half its opcode: 0x00040015 is four words long, opcode 21, an integer type.
    u32 count = w[i] >> 16, op = w[i] & 0xFFFF;
    // A zero length would leave `i` in place and loop forever.
    if (count == 0 || i + count > n) {
      *error = "a SPIR-V instruction runs past the module";
      return false;
    }
    // Operands without the leading word. For type instructions a[0] is the result id.
    const u32* a = w + i + 1;
    u32 args = count - 1;
    switch (op) {
      case OP_NAME:
        if (args >= 1) m.names[a[0]] = literal_string(a + 1, args - 1);
        break;
      case OP_ENTRY_POINT:
        // The first entry point decides the stage; later ones are ignored.
        if (model == ~0u && args >= 1) model = a[0];
        break;
      case OP_EXECUTION_MODE:
      case OP_EXECUTION_MODE_ID:
        // The group size, as literals or (from SPIR-V 1.6 on) as ids of constants, read at the end.
        if (args >= 5 && (a[1] == MODE_LOCAL_SIZE || a[1] == MODE_LOCAL_SIZE_ID)) {
          for (u32 k = 0; k < 3; k++) local_size[k] = a[2 + k];
          // Execution modes precede constants in a module, so an id cannot be resolved yet. The
          // flag records how to read `local_size` after the loop.
          local_size_ids = a[1] == MODE_LOCAL_SIZE_ID;
        }
        break;
      case OP_CAPABILITY:
        if (args >= 1 && a[0] == CAP_MULTIVIEW) out->uses_view_index = 1;
        break;
      case OP_TYPE_BOOL:
      case OP_TYPE_INT:
      case OP_TYPE_FLOAT:
      case OP_TYPE_VECTOR:
      case OP_TYPE_MATRIX:
      case OP_TYPE_ARRAY:
      case OP_TYPE_RUNTIME_ARRAY:
      case OP_TYPE_IMAGE:
      case OP_TYPE_SAMPLER:
      // These types share one reading: the two operands after the result id go to `a` and `b`, and
      // a missing one reads as 0. An image's fifth operand is its Arrayed flag.
      case OP_TYPE_SAMPLED_IMAGE: {
        Type t;
        t.op = op;
        t.a = args >= 2 ? a[1] : 0;
        t.b = args >= 3 ? a[2] : 0;
        t.arrayed = op == OP_TYPE_IMAGE && args >= 5 ? a[4] : 0;
        m.types[a[0]] = t;
        break;
      }
      case OP_TYPE_STRUCT: {
        Type t;
        t.op = op;
        // Everything after the result id is a member type, in member order; an empty struct gives
        // an empty list.
        t.members.assign(a + 1, a + args);
        m.types[a[0]] = t;
        break;
      }
      case OP_TYPE_POINTER: {
        Type t;
        t.op = op;
        t.a = a[1];  // storage class
        t.b = a[2];  // pointee
        m.types[a[0]] = t;
        break;
      }
      case OP_CONSTANT:
        // In constants and variables the result type comes first and the result id second, the
        // reverse of what type instructions suggest.
        if (args >= 3) m.constants[a[1]] = a[2];
        break;
      case OP_VARIABLE:
        // The operands are type, id, storage class, reordered here to match Var's id,
        // pointer_type, storage.
        if (args >= 3) m.vars.push_back({a[1], a[0], a[2]});
        break;
      case OP_DECORATE: {
        Decorations& d = m.dec[a[0]];
        // The decoration's value follows the target and the decoration number. Flags such as Block
        // carry none and read 0.
        u32 v = args >= 3 ? a[2] : 0;
        switch (a[1]) {
          case DEC_BLOCK: d.block = 1; break;
          case DEC_BUFFER_BLOCK: d.buffer_block = 1; break;
          case DEC_ARRAY_STRIDE: d.array_stride = v; break;
          case DEC_BUILTIN: d.builtin = 1; break;
          case DEC_NON_WRITABLE: d.non_writable = 1; break;
          case DEC_LOCATION: d.location = v; break;
          case DEC_BINDING: d.binding = v; break;
          case DEC_SET: d.set = v; break;
          default: break;
        }
        break;
      }
      case OP_MEMBER_DECORATE: {
        Decorations& d = m.dec[a[0]];
        // A member decoration has the member index in front of the decoration number, so its value
        // sits one operand further on.
        u32 v = args >= 4 ? a[3] : 0;
        if (a[2] == DEC_OFFSET) d.member_offset[a[1]] = v;
        if (a[2] == DEC_MATRIX_STRIDE) d.member_matrix_stride[a[1]] = v;
        if (a[2] == DEC_NON_WRITABLE) d.member_non_writable[a[1]] = 1;
        // One built-in member marks the whole struct, so an interface block like gl_PerVertex is
        // passed over below.
        if (a[2] == DEC_BUILTIN) d.builtin = 1;
        break;
      }
      // Other instructions, function bodies included, are stepped over by their length.
      default: break;
    }
    i += count;
  }
  if (model != MODEL_VERTEX && model != MODEL_FRAGMENT && model != MODEL_GLCOMPUTE) {
    *error = "the module's entry point is neither a vertex, a fragment nor a compute stage";
    return false;
  }
  out->stage = model == MODEL_VERTEX ? GPU_STAGE_VERTEX : model == MODEL_FRAGMENT ? GPU_STAGE_FRAGMENT : GPU_STAGE_COMPUTE;
  if (model == MODEL_GLCOMPUTE)
    for (u32 k = 0; k < 3; k++) {
      u32 size = local_size[k];
      // With ids, `local_size[k]` names a constant and the size is that constant's value; with
      // literals, 8, 8, 1 is used as it stands.
      if (local_size_ids) {
        auto c = m.constants.find(local_size[k]);
        if (c == m.constants.end()) {
          *error = "the compute group size names no constant";
          return false;
        }
        size = c->second;
      }
      out->local_size[k] = size;
    }

  struct Input {
    u32 location, format, size;
  };
  std::vector<Input> inputs;
  for (const Module::Var& v : m.vars) {
    auto pt = m.types.find(v.pointer_type);
    if (pt == m.types.end()) continue;
    u32 pointee = pt->second.b;
    // `d` stays valid although later lookups in `m.dec` may insert entries, because std::map does
    // not move its elements. An undecorated id gets a default record.
    const Decorations& d = m.dec[v.id];
    if (v.storage == SC_INPUT || v.storage == SC_OUTPUT) {
      // Built-ins and variables without a location take no slot in the vertex layout or the output
      // mask.
      if (d.builtin || d.location == ~0u || m.dec[pointee].builtin) continue;
      // Outputs at locations 0 and 2 give the mask 5.
      if (v.storage == SC_OUTPUT && model == MODEL_FRAGMENT) out->output_mask |= 1u << (d.location & 31);
      if (v.storage == SC_INPUT && model == MODEL_VERTEX) {
        Input in = {d.location, 0, 0};
        if (!vertex_format(m, pointee, &in.format, &in.size)) {
          *error = "vertex input at location " + std::to_string(d.location) + " has a type the layout cannot carry";
          return false;
        }
        inputs.push_back(in);
      }
      // Values passed between stages end here unrecorded.
      continue;
    }
    auto ty = m.types.find(pointee);
    if (ty == m.types.end()) continue;
    if (v.storage == SC_PUSH_CONSTANT) {
      // Measured from offset 0, not from the first member: a block holding just a float at offset
      // 64 gives 68.
      out->push_constants_size = type_size(m, pointee, 0);
      continue;
    }
    if (v.storage == SC_UNIFORM_CONSTANT) {
      // Sampler-less images of set 2 (bindings 96 to 127), bound by their names, and samplers of
      // set 2 (bindings 136 to 151) whose name says their filter; other textures are not read here.
      if (ty->second.op == OP_TYPE_SAMPLER && d.set == 2 && d.binding >= 136 && d.binding < 152) {
        u32 type = sampler_type_of(m.names[v.id]);
        if (type == ~0u) {
          *error = "sampler '" + m.names[v.id] + "' does not name its filter (linear, linear_clamp, nearest, nearest_clamp)";
          return false;
        }
        // Stored relative to the start of the sampler range: binding 140 becomes 4. An error
        // message that shows the binding has to add 136 back.
        out->samplers.push_back(GpuSamplerBindingDesc{out->stage, type, d.binding - 136, 0, 0});
        continue;
      }
      bool image = ty->second.op == OP_TYPE_IMAGE && d.set == 2 && d.binding >= 96 && d.binding < 128;
      // Combined image samplers end here as well, as do images outside the range. Failing keeps a
      // resource from silently missing in the variant's lists.
      if (!image) {
        *error = "textures and samplers other than sampler-less images of set 2 are not read by this writer (binding " +
                 std::to_string(d.binding) + ")";
        return false;
      }
      // The image's shape (its Dim: 2 three-dimensional, 3 cube; a layered 2D image an array) picks
      // the default bound in its place.
      u32 dim = ty->second.b;
      u32 mode = dim == 2                            ? GPU_TEX_BIND_3D
                 : dim == 3                          ? GPU_TEX_BIND_CUBE
                 : dim == 1 && ty->second.arrayed ? GPU_TEX_BIND_ARRAY
                                                     : GPU_TEX_BIND_SINGLE;
      // The binding is stored relative to 96, so 100 becomes 4. The name hash comes from the
      // module's debug names, so stripping those before cooking would lose the image's identity.
      out->textures.push_back(GpuTextureBindingDesc{out->stage, d.binding - 96, 0, 1, mode, 0, 0,
                                                    fnv1a32(m.names[v.id].c_str())});
      continue;
    }
    if (v.storage != SC_UNIFORM && v.storage != SC_STORAGE_BUFFER) continue;
    const Decorations& td = m.dec[pointee];
    SpirvBlock b;
    b.name = m.names[pointee];
    // A missing set reads as 0, which merge_bindings refuses for both kinds of block.
    b.set = d.set == ~0u ? 0 : d.set;
    b.binding = d.binding == ~0u ? 0 : d.binding;
    b.size = type_size(m, pointee, 0);
    // SPIR-V has two spellings of a storage block: the StorageBuffer class, or the older Uniform
    // class with a BufferBlock type.
    bool storage = v.storage == SC_STORAGE_BUFFER || td.buffer_block;
    if (storage) {
      u32 stride = trailing_stride(m, ty->second);
      // A uint at 0 followed by a runtime array at 16 with stride 32 has size 16 and element
      // stride 32. Without a trailing array the whole block counts as one element.
      b.element_stride = stride ? stride : b.size;
      // Read-only when the variable is, or when every member of its block is.
      b.readonly = d.non_writable || (!ty->second.members.empty() &&
                                      td.member_non_writable.size() == ty->second.members.size());
      out->storage_blocks.push_back(b);
    } else {
      out->uniform_blocks.push_back(b);
    }
  }
  // Offsets are handed out in location order, so the layout does not depend on the order of
  // declaration.
  std::sort(inputs.begin(), inputs.end(), [](const Input& x, const Input& y) { return x.location < y.location; });
  for (const Input& in : inputs) {
    // The running stride is the attribute's offset, so it must be read before it grows: float3,
    // float2 and uint land at 0, 12 and 20, and the stride ends at 24.
    out->vertex_inputs.push_back(GpuVertexAttr{in.format, out->vertex_stride, in.location});
    out->vertex_stride += in.size;
  }
  return true;
}

namespace {

// What the modules of one variant declare, merged by binding and in binding order: the GPU layer
// binds a draw's or dispatch's blocks, buffers, textures and samplers by their place in these
// lists, so they go in binding order whatever order the program declared them in.
struct VariantBindings {
  std::vector<GpuUniformBlockDesc> blocks;
  std::vector<GpuStructuredBufferDesc> buffers;
  // Runs parallel to `buffers`, index for index; whatever reorders one must reorder the other.
  std::vector<std::string> buffer_names;
  std::vector<GpuTextureBindingDesc> textures;
  std::vector<GpuSamplerBindingDesc> samplers;
};

// Expects `v` empty. The first module to declare a binding supplies its entry, and later ones add
// their stage bit to it. On failure `v` may be partly filled and unsorted.
bool merge_bindings(std::initializer_list<const SpirvReflection*> modules, VariantBindings* v, std::string* error) {
  for (const SpirvReflection* r : modules) {
    for (const SpirvBlock& b : r->uniform_blocks) {
      if (b.set != 1) {
        *error = "uniform block '" + b.name + "' is in set " + std::to_string(b.set) + ", uniform blocks live in set 1";
        return false;
      }
      auto same = std::find_if(v->blocks.begin(), v->blocks.end(),
                               [&](const GpuUniformBlockDesc& x) { return x.binding == b.binding; });
      if (same != v->blocks.end()) {
        same->stage |= r->stage;
        // The larger declaration wins: 64 bytes in one stage and 80 in the other give 80, enough
        // for both.
        same->size = std::max(same->size, b.size);
        continue;
      }
      v->blocks.push_back(GpuUniformBlockDesc{r->stage, b.size, b.binding, 0, fnv1a32(b.name.c_str())});
    }
    for (const SpirvBlock& b : r->storage_blocks) {
      if (b.set != 2) {
        *error = "storage block '" + b.name + "' is in set " + std::to_string(b.set) + ", storage blocks live in set 2";
        return false;
      }
      auto same = std::find_if(v->buffers.begin(), v->buffers.end(),
                               [&](const GpuStructuredBufferDesc& x) { return x.binding == b.binding; });
      if (same != v->buffers.end()) {
        same->stage |= r->stage;
        // A buffer stays read-only just while every module sharing it declares it so; one writer
        // clears the flag.
        same->readonly &= b.readonly;
        continue;
      }
      v->buffers.push_back(
          GpuStructuredBufferDesc{r->stage, b.binding, (u32)b.readonly, b.element_stride, fnv1a32(b.name.c_str())});
      v->buffer_names.push_back(b.name);
    }
    for (const GpuTextureBindingDesc& t : r->textures) {
      auto same = std::find_if(v->textures.begin(), v->textures.end(),
                               [&](const GpuTextureBindingDesc& x) { return x.texture_binding == t.texture_binding; });
      if (same != v->textures.end())
        same->stage |= t.stage;
      else
        v->textures.push_back(t);
    }
    for (const GpuSamplerBindingDesc& t : r->samplers) {
      auto same = std::find_if(v->samplers.begin(), v->samplers.end(),
                               [&](const GpuSamplerBindingDesc& x) { return x.binding == t.binding; });
      // One binding holds one sampler, so two stages may share it only if their filters agree.
      if (same == v->samplers.end()) {
        v->samplers.push_back(t);
      } else if (same->sampler_type != t.sampler_type) {
        *error = "the two stages declare different samplers at binding " + std::to_string(t.binding + 136);
        return false;
      } else {
        same->stage |= t.stage;
      }
    }
  }
  std::stable_sort(v->blocks.begin(), v->blocks.end(),
                   [](const GpuUniformBlockDesc& x, const GpuUniformBlockDesc& y) { return x.binding < y.binding; });
  // Sorts indices rather than records so that the names can follow: buffers at bindings 5 and 2
  // give the order 1, 0, which is then applied to both lists.
  std::vector<u32> order(v->buffers.size());
  for (u32 i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](u32 x, u32 y) { return v->buffers[x].binding < v->buffers[y].binding; });
  std::vector<GpuStructuredBufferDesc> sorted_buffers;
  std::vector<std::string> sorted_names;
  for (u32 i : order) sorted_buffers.push_back(v->buffers[i]), sorted_names.push_back(v->buffer_names[i]);
  v->buffers.swap(sorted_buffers);
  v->buffer_names.swap(sorted_names);
  std::stable_sort(v->textures.begin(), v->textures.end(),
                   [](const GpuTextureBindingDesc& x, const GpuTextureBindingDesc& y) {
                     return x.texture_binding < y.texture_binding;
                   });
  std::stable_sort(v->samplers.begin(), v->samplers.end(),
                   [](const GpuSamplerBindingDesc& x, const GpuSamplerBindingDesc& y) { return x.binding < y.binding; });
  return true;
}

// Appends the items as one run and points the header field at offset `field` to it. The size is in
// bytes. Nothing checks that the string `type` names T, so each call must keep the two in step.
template <typename T>
void link_records(BlobBytes& b, size_t field, const std::vector<T>& items, const char* type) {
  const u32 size = (u32)(items.size() * sizeof(T));
  const u32 at = b.put(items.data(), size, 8);
  b.link_array((u32)field, at, size, sizeof(T), type);
}

// The words are described as bytes with element size 1: a module of 300 words links as 1200
// elements.
void link_code(BlobBytes& b, size_t field, const std::vector<u32>& code) {
  const u32 at = b.put(code.data(), (u32)code.size() * 4, 8);
  b.link_array((u32)field, at, (u32)code.size() * 4, 1, "u8");
}

// The binding lists every variant carries (the storage blocks in `srv`, their names beside them)
// and the vertex inputs, then the header stamped over the finished bytes.
void finish_variant(BlobBytes& b, const VariantBindings& v, const std::vector<GpuStructuredBufferDesc>& srv,
                    const std::vector<std::string>& srv_names, const std::vector<GpuVertexAttr>& vertex_inputs,
                    std::vector<u8>* out) {
  link_records(b, offsetof(ShaderVariantBlobAsset, uniform_blocks), v.blocks, "GpuUniformBlockDesc");
  link_records(b, offsetof(ShaderVariantBlobAsset, srv_buffers), srv, "GpuStructuredBufferDesc");
  if (!v.textures.empty())
    link_records(b, offsetof(ShaderVariantBlobAsset, texture_bindings), v.textures, "GpuTextureBindingDesc");
  if (!v.samplers.empty())
    link_records(b, offsetof(ShaderVariantBlobAsset, sampler_bindings), v.samplers, "GpuSamplerBindingDesc");
  link_records(b, offsetof(ShaderVariantBlobAsset, vertex_attrs), vertex_inputs, "GpuVertexAttr");
  // The StringBlob slots are reserved as one run before any string is linked, so they stay
  // contiguous as an array. Slot i names srv record i.
  u32 names = b.reserve((u32)(srv_names.size() * sizeof(StringBlob)), 8);
  for (u32 i = 0; i < srv_names.size(); i++) b.link_string(names + i * (u32)sizeof(StringBlob), srv_names[i]);
  b.link_array(offsetof(ShaderVariantBlobAsset, srv_names), names, (u32)(srv_names.size() * sizeof(StringBlob)),
               sizeof(StringBlob), "StringBlob");
  // Has to precede the stamp, which is given the byte count as it stands at that point.
  b.reserve(0, 8);
  const TypeDesc type = reflect_type("ShaderVariantBlobAsset", 0, 8, nullptr, 0, 1, nullptr);
  blob_header_stamp(b.at<void>(0), &type, b.data.size());
  *out = std::move(b.data);
}

}  // namespace

bool cook_shader_variant_blob(const std::vector<u32>& vs, const std::vector<u32>& fs, std::vector<u8>* out,
                              std::string* error) {
  SpirvReflection rv, rf;
  // `out` is written only by finish_variant, after the last check, so a failed cook leaves the
  // caller's bytes alone.
  if (!spirv_reflect(vs.data(), (u32)vs.size(), &rv, error)) return false;
  b32 has_fs = !fs.empty();
  if (has_fs && !spirv_reflect(fs.data(), (u32)fs.size(), &rf, error)) return false;
  // Without this the default stage 0 would fail the check below. The rest of `rf` stays empty, so
  // merging it adds nothing.
  if (!has_fs) rf.stage = GPU_STAGE_FRAGMENT;  // a depth-only variant: nothing to describe
  if (rv.stage != GPU_STAGE_VERTEX || rf.stage != GPU_STAGE_FRAGMENT) {
    *error = "a variant needs a vertex and a fragment module";
    return false;
  }
  // One entry per binding, the stages of both modules merged.
  VariantBindings v;
  if (!merge_bindings({&rv, &rf}, &v, error)) return false;

  BlobBytes b;
  b.reserve(sizeof(ShaderVariantBlobAsset), 8);
  {
    // `h` ends with this scope, so no pointer into the blob's bytes is held while later calls
    // append to them.
    ShaderVariantBlobAsset* h = b.at<ShaderVariantBlobAsset>(0);
    h->has_vs = 1;
    h->has_fs = has_fs;
    h->vertex_stride = rv.vertex_stride;
    // Both stages share one push constant range, so it covers the larger block: 64 and 80 bytes
    // give 80, with both stage bits set.
    u32 push = std::max(rv.push_constants_size, rf.push_constants_size);
    h->push_constants_size = push;
    h->push_constants_stage = (u8)((rv.push_constants_size ? 1u : 0u) | (rf.push_constants_size ? 2u : 0u));  // vertex, fragment
    h->fs_output_mask = rf.output_mask;
    h->uses_view_index = rv.uses_view_index || rf.uses_view_index;
  }
  link_code(b, offsetof(ShaderVariantBlobAsset, vs_bytecode), vs);
  // A depth-only variant leaves `fs_bytecode` unlinked, which matches `has_fs` being 0.
  if (has_fs) link_code(b, offsetof(ShaderVariantBlobAsset, fs_bytecode), fs);
  finish_variant(b, v, v.buffers, v.buffer_names, rv.vertex_inputs, out);
  return true;
}

bool cook_compute_variant_blob(const std::vector<u32>& cs, std::vector<u8>* out, std::string* error) {
  SpirvReflection rc;
  if (!spirv_reflect(cs.data(), (u32)cs.size(), &rc, error)) return false;
  if (rc.stage != GPU_STAGE_COMPUTE) {
    *error = "a compute variant needs a compute module";
    return false;
  }
  VariantBindings v;
  // With a single module this still checks the sets and sorts by binding, which the split below
  // relies on.
  if (!merge_bindings({&rc}, &v, error)) return false;
  // A dispatch binds its read-only buffers at 0 to 31 and its read-write ones at 32 to 63, each
  // list in binding order: the first read-write buffer is the one whose stride a caller reads.
  std::vector<GpuStructuredBufferDesc> reads, writes;
  std::vector<std::string> read_names;
  // Walking the sorted list keeps both halves in binding order without sorting again.
  for (u32 i = 0; i < v.buffers.size(); i++) {
    const GpuStructuredBufferDesc& d = v.buffers[i];
    // The flag and the binding must agree: a read-only block at 40 fails, and so does a writable
    // one at 3.
    const bool in_range = d.readonly ? d.binding < 32 : d.binding >= 32 && d.binding < 64;
    if (!in_range) {
      *error = std::string(d.readonly ? "read-only" : "read-write") + " storage block '" + v.buffer_names[i] +
               "' is at binding " + std::to_string(d.binding) + "; read-only blocks live at 0 to 31, read-write ones at 32 to 63";
      return false;
    }
    if (d.readonly) {
      reads.push_back(d);
      read_names.push_back(v.buffer_names[i]);
    } else {
      // Names are kept for the read buffers alone; a write buffer's record still carries its name
      // hash.
      writes.push_back(d);
    }
  }

  BlobBytes b;
  b.reserve(sizeof(ShaderVariantBlobAsset), 8);
  {
    ShaderVariantBlobAsset* h = b.at<ShaderVariantBlobAsset>(0);
    h->has_cs = 1;
    h->push_constants_size = rc.push_constants_size;
    h->push_constants_stage = (u8)(rc.push_constants_size ? (u32)GPU_STAGE_COMPUTE : 0u);
    // A zero size becomes 1, so the stored group holds at least one thread on each axis.
    h->thread_group_x = rc.local_size[0] ? rc.local_size[0] : 1;
    h->thread_group_y = rc.local_size[1] ? rc.local_size[1] : 1;
    h->thread_group_z = rc.local_size[2] ? rc.local_size[2] : 1;
  }
  link_code(b, offsetof(ShaderVariantBlobAsset, cs_bytecode), cs);
  link_records(b, offsetof(ShaderVariantBlobAsset, uav_buffers), writes, "GpuStructuredBufferDesc");
  // Passes `reads` in place of `v.buffers`, since the writable ones have just been linked as
  // `uav_buffers`. A compute stage has no vertex inputs, hence the empty list.
  finish_variant(b, v, reads, read_names, {}, out);
  return true;
}

}  // namespace cook

// Blob builder and the bounds check of blobs that come from outside.
#include "lib/blob_asset.h"

#include <cstring>

#include "lib/format.h"

// a must be a power of two, since ~(a - 1) serves as the mask: 13 rounded to 8 is 20 & ~7 = 16,
// and a multiple of a stays as it is.
static u64 round_up(u64 x, u64 a) { return (x + a - 1) & ~(a - 1); }

// The table lives inside the builder until it first outgrows it, and a null blocks pointer means
// just that. Adding a block may move the table, so fetch it again afterwards; the memory the
// blocks point to never moves.
static BlobBlock* block_table(BlobBuilder* b) { return b->blocks ? b->blocks : b->inline_blocks; }
static const BlobBlock* block_table(const BlobBuilder* b) { return b->blocks ? b->blocks : b->inline_blocks; }

// The arena's position and last push are noted before the builder pushes anything of its own.
// Clearing the builder also leaves blocks null, which selects the inline table.
void blob_builder_begin(BlobBuilder* b, Arena* arena, u32 first_block_size) {
  memset(b, 0, sizeof(*b));
  b->arena = arena;
  b->arena_position = arena->position;
  b->arena_last = arena->last;
  b->first_block_size = first_block_size;
  b->block_capacity = BLOB_BUILDER_INLINE_BLOCKS;
}

// Opens a block and returns its logical start. Beyond the first, a block is at least as large as
// the blob so far: with 10000 bytes built and a minimum of 100 it gets 10000 or slightly more, so
// the block count grows slowly.
u32 blob_builder_add_block(BlobBuilder* b, u32 minimum) {
  u64 want;
  if (b->block_count == 0 && minimum < b->first_block_size)
    want = b->first_block_size;
  else
    want = b->logical_size > minimum ? b->logical_size : minimum;
  // The outgrown table stays behind in the arena, which frees nothing singly.
  if (b->block_count == b->block_capacity) {
    u32 cap = b->blocks ? b->block_capacity * 2 : 16;
    BlobBlock* table = (BlobBlock*)arena_push(b->arena, sizeof(BlobBlock) * cap, 16, 1);
    memcpy(table, block_table(b), sizeof(BlobBlock) * b->block_count);
    b->blocks = table;
    b->block_capacity = cap;
  }
  u64 cap = want < 4096 ? 4096 : round_up(want, BLOB_BLOCK_ALIGN);
  // Logical space continues from the bytes used, not from the last block's capacity, so an unused
  // tail costs arena memory but takes no room in the finished blob.
  u64 start = round_up(b->logical_size, BLOB_BLOCK_ALIGN);
  // Offsets inside a blob are 32-bit.
  QN_ASSERT(start + cap <= 0xFFFFFFFFull);
  u8* memory = (u8*)arena_push(b->arena, cap, BLOB_BLOCK_ALIGN, 0);
  block_table(b)[b->block_count++] = BlobBlock{memory, (u32)start, 0, (u32)cap};
  b->logical_size = (u32)start;
  return (u32)start;
}

// Bumps within the newest block, or opens another when the request does not fit; the rest of the
// old block is then never used. Returned pointers stay valid while the builder grows, because
// blocks are not reallocated.
void* blob_builder_alloc(BlobBuilder* b, u32 size, u32 alignment, u32* out_offset) {
  QN_ASSERT_MSG(!b->finished, "blob builder: allocating after the blob was finished");
  QN_ASSERT_MSG(alignment <= BLOB_BLOCK_ALIGN, "blob builder: alignment % exceeds the block alignment %", alignment,
                BLOB_BLOCK_ALIGN);
  QN_ASSERT(is_power_of_two(alignment));
  if (alignment == 0) alignment = 1;
  // An empty request still asks for one byte of room, so its pointer lies inside a block and
  // blob_builder_link can find it, even when the previous block is exactly full.
  u32 need = size ? size : 1;
  BlobBlock* blk = b->block_count ? &block_table(b)[b->block_count - 1] : nullptr;
  u64 offset = blk ? round_up(blk->used, alignment) : 0;
  if (!blk || offset + need > blk->capacity) {
    blob_builder_add_block(b, need);
    blk = &block_table(b)[b->block_count - 1];
    // Offset 0 meets the requested alignment both in memory and in the blob, because a block
    // starts on BLOB_BLOCK_ALIGN in both.
    offset = 0;
  }
  // Block memory arrives uncleared, so the alignment gap is zeroed with the new bytes. With 13
  // used and 8 bytes asked at alignment 8, offset is 16, bytes 13 to 23 are cleared and used
  // becomes 24.
  memset(blk->data + blk->used, 0, offset + size - blk->used);
  blk->used = (u32)(offset + size);
  b->logical_size = blk->start + blk->used;
  if (out_offset) *out_offset = blk->start + (u32)offset;
  return blk->data + offset;
}

// The NUL and the padding come from the zeroed allocation, so just the text is copied: a len of 5
// takes 6 bytes, rounded to 8. field must itself lie in memory from this builder, or the link
// asserts.
void blob_builder_string(BlobBuilder* b, StringBlob* field, const char* text, u32 len) {
  u32 bytes = (u32)round_up((u64)len + 1, 4);
  u32 at = 0;
  char* dst = (char*)blob_builder_alloc(b, bytes, 4, &at);
  if (len) memcpy(dst, text, len);
  field->len = len;
  blob_builder_link(b, &field->offset, at);
}

// Records that the offset at field shall lead to the logical offset target. Nothing is written to
// the field until blob_builder_finish, so before that it still reads as it was.
void blob_builder_link(BlobBuilder* b, void* field, u32 target) {
  const u8* p = (const u8*)field;
  const BlobBlock* blocks = block_table(b);
  u32 logical = 0;
  i32 found = 0;
  // Searched from the newest block back. The block's start turns the address into a logical
  // offset: a field 24 bytes into a block that starts at 4096 is at 4120.
  for (u32 i = b->block_count; i-- > 0;) {
    if (p >= blocks[i].data && p < blocks[i].data + blocks[i].capacity) {
      logical = blocks[i].start + (u32)(p - blocks[i].data);
      found = 1;
      break;
    }
  }
  QN_ASSERT_MSG(found, "blob builder: pointer does not belong to this blob");
  if (b->reloc_count == b->reloc_capacity) {
    u32 cap = b->reloc_capacity ? b->reloc_capacity * 2 : 64;
    u64* list = (u64*)arena_push(b->arena, sizeof(u64) * cap, 8, 0);
    if (b->reloc_count) memcpy(list, b->relocs, sizeof(u64) * b->reloc_count);
    b->relocs = list;
    b->reloc_capacity = cap;
  }
  // One word holds the pair: the field's offset in the low half, the target's in the high half.
  // blob_builder_finish unpacks it the same way.
  b->relocs[b->reloc_count++] = (u64)logical | ((u64)target << 32);
}

// Writes the recorded links into the blocks, so it has to run before blob_builder_copy for the
// copy to carry them. From here on blob_builder_alloc asserts.
void blob_builder_finish(BlobBuilder* b) {
  b->finished = 1;
  const BlobBlock* blocks = block_table(b);
  for (u32 r = 0; r < b->reloc_count; r++) {
    u32 field = (u32)b->relocs[r];
    u32 target = (u32)(b->relocs[r] >> 32);
    const BlobBlock* hit = nullptr;
    for (u32 i = b->block_count; i-- > 0;) {
      if (field >= blocks[i].start && field < blocks[i].start + blocks[i].used) {
        hit = &blocks[i];
        break;
      }
    }
    QN_ASSERT_MSG(hit, "blob builder: logical offset % is not inside this blob", field);
    // The stored offset counts from the field itself, so the blob works wherever it is loaded. A
    // field at 16 with its target at 4096 holds 4080; a target before the field gives a negative
    // value.
    i32 rel = (i32)((i64)target - (i64)field);
    memcpy(hit->data + (field - hit->start), &rel, 4);
  }
}

// The destination needs logical_size bytes. Gaps between the end of one block's used bytes and the
// next block's aligned start are not written and keep what the destination held.
void blob_builder_copy(const BlobBuilder* b, void* destination) {
  const BlobBlock* blocks = block_table(b);
  for (u32 i = 0; i < b->block_count; i++)
    if (blocks[i].used) memcpy((u8*)destination + blocks[i].start, blocks[i].data, blocks[i].used);
}

// Adds up the block itself, its 4096-byte minimum, alignment slack, and a doubled link list and
// block table. With reloc_capacity at 64 the list's share is 8 * 2 * 128 = 2048 bytes, while
// doubling it pushes 1024.
u64 blob_builder_worst_case(const BlobBuilder* b, u64 size) {
  u64 block = b->logical_size > size ? b->logical_size : size;
  return round_up(block, BLOB_BLOCK_ALIGN) + 4096 + 2 * BLOB_BLOCK_ALIGN +
         sizeof(u64) * 2ull * (b->reloc_capacity + 64) + sizeof(BlobBlock) * 2ull * (b->block_capacity + 16);
}

// Fills the fields that validate compares and leaves the rest of the header alone, the dependency
// list included. The hash is taken from the type's name, so renaming a type makes its existing
// blobs fail validation.
void blob_header_stamp(void* header, const TypeDesc* type, u64 asset_size) {
  BlobAssetHeader* h = (BlobAssetHeader*)header;
  memcpy(h->magic, BLOB_ASSET_MAGIC, 8);
  h->asset_size = asset_size;
  h->asset_type_hash = fnv1a32(type->name);
  h->version = BLOB_ASSET_VERSION;
}

// ---- validation ---------------------------------------------------------------------------

#define BLOB_VALIDATE_MAX_DEPTH 64u

// The name of the blob being checked (a file's path), put into every refusal line so that one
// line says which blob and why; empty when the caller gave none.
static thread_local const char* t_blob_source = nullptr;
static thread_local const char* t_blob_note = nullptr;  // " (note)" after the name, or null
static const char* blob_source_prefix() { return t_blob_source ? t_blob_source : ""; }
static const char* blob_source_note() { return t_blob_source && t_blob_note ? t_blob_note : ""; }
static const char* blob_source_separator() { return t_blob_source ? ": " : ""; }
// The three leading placeholders take name, note and separator, which are empty strings when no
// source is set. fmt has to be a string literal, and at least one argument must follow it.
#define BLOB_REFUSE(fmt, ...)                                                                                  \
  QN_LOG_ERROR("lib", "blob: %%%" fmt, blob_source_prefix(), blob_source_note(), blob_source_separator(), \
               __VA_ARGS__)

// One walk's state. bound is the size the header states, not that of the buffer, and budget is
// shared by the whole recursion, which is why the functions that descend take a non-const pointer.
struct BlobCheck {
  const u8* base;
  u64 bound;
  u64 budget;  // struct bytes that may still be visited; overlapping links exhaust it
  b32 file;    // the blob is as a file holds it: every reference's handle word is still 0
};

// Comparing with bound - at avoids the sum at + bytes, which could wrap; the first test keeps the
// subtraction from going below zero. With a bound of 100, 8 bytes at 96 are refused, while 0 bytes
// at 100 pass.
static b32 check_range(const BlobCheck* c, u64 at, u64 bytes, const char* what, const char* name) {
  if (at > c->bound || bytes > c->bound - at) {
    BLOB_REFUSE("% '%' at offset % (% bytes) lies outside the blob's % bytes: refused", what, name,
                 at, bytes, c->bound);
    return 0;
  }
  return 1;
}

// Resolves a self-relative offset stored at field_at.
static b32 resolve(const BlobCheck* c, u64 field_at, u64* out, const char* what, const char* name) {
  // The caller must have checked that the four bytes at field_at are in range.
  i32 rel;
  memcpy(&rel, c->base + field_at, 4);
  // Signed 64-bit arithmetic lets a backward link show up as negative: field 32 with -40 gives -8
  // and is refused. A target equal to bound passes, so callers still check the range they read
  // there.
  i64 target = (i64)field_at + rel;
  if (target < 0 || (u64)target > c->bound) {
    BLOB_REFUSE("% '%' at offset % links to % outside the blob's % bytes: refused", what, name,
                 field_at, target, c->bound);
    return 0;
  }
  *out = (u64)target;
  return 1;
}

static b32 check_string(const BlobCheck* c, u64 at, const char* name) {
  if (!check_range(c, at, sizeof(StringBlob), "string", name)) return 0;
  StringBlob s;
  memcpy(&s, c->base + at, sizeof s);
  u64 text;
  if (!resolve(c, at, &text, "string", name)) return 0;
  // The length is widened before the NUL is added, so a len of 0xFFFFFFFF cannot wrap to 0. A
  // zeroed StringBlob passes: its text is then its own first byte, which is 0.
  if (!check_range(c, text, (u64)s.len + 1, "string text", name)) return 0;
  if (c->base[text + s.len] != 0) {
    BLOB_REFUSE("string '%' at offset % is not NUL-terminated: refused", name, at);
    return 0;
  }
  return 1;
}

// Declared early because the checks recurse: a struct checks its fields, which may lead to further
// structs. Each entry into a nested struct passes depth + 1.
static b32 check_struct(BlobCheck* c, const TypeDesc* type, u64 at, u32 depth);

// A reference: its path, and in a blob as a file holds it a handle word of 0 (handles belong to
// a running asset system, which writes them once the reference is bound).
static b32 check_ref(const BlobCheck* c, u64 at, const char* name) {
  if (!check_string(c, at, name)) return 0;
  if (!c->file) return 1;
  // check_string covered just the path at the front of the reference; the handle lies beyond it
  // and needs its own range check before it is read.
  if (!check_range(c, at, sizeof(BlobAssetRef), "reference", name)) return 0;
  u64 handle;
  memcpy(&handle, c->base + at + offsetof(BlobAssetRef, handle), sizeof handle);
  if (handle != 0) {
    BLOB_REFUSE("reference '%' at offset % carries the handle word %, which a file leaves 0: refused", name, at,
                handle);
    return 0;
  }
  return 1;
}

// Offsets are tested, not addresses. That suffices up to 16, because validate demands a 16-byte
// aligned base, and the cap keeps the test within that. An align of 0 counts as 1.
static b32 check_aligned(u64 at, u32 align, const char* name) {
  u32 a = align < 16 ? (align ? align : 1) : 16;
  if (at % a) {
    BLOB_REFUSE("'%' at offset % is not aligned to %: refused", name, at, a);
    return 0;
  }
  return 1;
}

// The range check comes first because the header is copied from there. The header is compared only
// for types whose first field is one; other types go straight to the walk of their fields.
static b32 check_nested_blob(BlobCheck* c, const TypeDesc* sub, u64 at, const char* name, u32 depth) {
  if (!check_range(c, at, sub->size, "nested blob", name) || !check_aligned(at, sub->align, name)) return 0;
  if (sub->size >= sizeof(BlobAssetHeader) && sub->field_count && sub->fields[0].kind == FIELD_BLOB_HEADER) {
    BlobAssetHeader h;
    memcpy(&h, c->base + at, sizeof h);
    if (memcmp(h.magic, BLOB_ASSET_MAGIC, 8) != 0 || h.version != BLOB_ASSET_VERSION ||
        h.asset_type_hash != fnv1a32(sub->name) || h.asset_size > c->bound - at) {
      BLOB_REFUSE("nested blob '%' at offset % has a bad header: refused", name, at);
      return 0;
    }
  }
  return check_struct(c, sub, at, depth + 1);
}

// Checks one element or value of the given kind stored at 'at'.
static b32 check_element(BlobCheck* c, u32 kind, const TypeDesc* sub, u64 at, const char* name, u32 depth) {
  switch (kind) {
    case FIELD_STRING: return check_string(c, at, name);
    case FIELD_ASSET_REF: return check_ref(c, at, name);
    case FIELD_STRUCT: return sub ? check_struct(c, sub, at, depth + 1) : 1;
    default: return 1;
  }
}

// An empty array passes before its type or offset is looked at. Otherwise the stored element type
// must match the descriptor's, since the walk below steps by that size.
static b32 check_array(BlobCheck* c, const FieldDesc* f, u64 at, u32 depth) {
  if (!check_range(c, at, sizeof(BlobPtr), "array", f->name)) return 0;
  BlobPtr p;
  memcpy(&p, c->base + at, sizeof p);
  if (p.size == 0) return 1;
  u32 kind = f->element_kind == FIELD_OPAQUE ? field_kind_of_primitive(f->sub) : f->element_kind;
  const TypeDesc* element = f->sub;
  const char* type_name = kind == FIELD_ASSET_REF ? "BlobAssetRef" : element->name;
  u32 type_size = kind == FIELD_ASSET_REF ? (u32)sizeof(BlobAssetRef) : element->size;
  if (p.type_size != type_size || p.typehash != fnv1a32(type_name) || p.size % p.type_size != 0) {
    BLOB_REFUSE(
                 "array '%' holds % bytes of type hash % size %, expected '%' (hash %, size %): refused",
                 f->name, p.size, p.typehash, p.type_size, type_name, fnv1a32(type_name), type_size);
    return 0;
  }
  u64 items;
  if (!resolve(c, at, &items, "array", f->name)) return 0;
  if (!check_range(c, items, p.size, "array items", f->name)) return 0;
  if (!check_aligned(items, kind == FIELD_ASSET_REF ? 8 : element->align, f->name)) return 0;
  // p.size counts bytes: 48 with a type_size of 16 is 3 elements.
  u32 count = p.size / p.type_size;
  // Other kinds are not followed further, so the range check on the items is all they get.
  if (kind == FIELD_STRING || kind == FIELD_ASSET_REF || kind == FIELD_STRUCT) {
    for (u32 i = 0; i < count; i++)
      if (!check_element(c, kind, element, items + (u64)i * type_size, f->name, depth)) return 0;
  }
  return 1;
}

// check_struct has already checked the range of the record. Fields whose descriptor gives no type
// to follow pass as they are.
static b32 check_field(BlobCheck* c, const TypeDesc* type, const FieldDesc* f, u64 record, u32 depth) {
  u64 at = record + f->offset;
  switch (f->kind) {
    case FIELD_STRING:
      return f->blob_string ? check_string(c, at, f->name) : 1;
    case FIELD_ASSET_REF: return check_ref(c, at, f->name);
    case FIELD_ARRAY: return (f->blob_array && f->sub) ? check_array(c, f, at, depth) : 1;
    case FIELD_FIXED_ARRAY: {
      if (!f->sub) return 1;
      u32 kind = f->element_kind == FIELD_OPAQUE ? field_kind_of_primitive(f->sub) : f->element_kind;
      if (kind != FIELD_STRUCT && kind != FIELD_STRING && kind != FIELD_ASSET_REF) return 1;
      // A fixed array stores no element size or count, so the stride follows from the kind and the
      // count from the descriptor.
      u32 size = kind == FIELD_STRUCT ? f->sub->size : kind == FIELD_STRING ? 8 : (u32)sizeof(BlobAssetRef);
      for (u32 i = 0; i < f->count; i++)
        if (!check_element(c, kind, f->sub, at + f->items_offset + (u64)i * size, f->name, depth)) return 0;
      return 1;
    }
    case FIELD_STRUCT: {
      if (!f->sub) return 1;
      if (!f->is_pointer) return check_struct(c, f->sub, at, depth + 1);
      i32 rel;
      memcpy(&rel, c->base + at, 4);
      // An offset of 0 is the null link; there is nothing to follow.
      if (rel == 0) return 1;
      u64 target;
      if (!resolve(c, at, &target, "nested blob", f->name)) return 0;
      return check_nested_blob(c, f->sub, target, f->name, depth);
    }
    case FIELD_UNION: {
      if (!f->union_desc || f->union_tag < 0 || (u32)f->union_tag >= type->field_count) return 1;
      i32 tag;
      // union_tag is the index of the sibling field that holds the tag, so the tag is read from
      // the same record, and its value picks the variant.
      memcpy(&tag, c->base + record + type->fields[f->union_tag].offset, 4);
      if (tag < 0 || (u32)tag >= f->union_desc->count) return 1;
      const UnionVariant* v = &f->union_desc->variants[tag];
      if (v->kind == FIELD_STRUCT && v->sub && v->sub->size <= f->size) return check_struct(c, v->sub, at, depth + 1);
      return 1;
    }
    default: return 1;
  }
}

// Depth bounds the recursion, while the budget bounds the total work. Without it, records that
// each link twice to the next would double the visits at every level, although few bytes are
// stored.
static b32 check_struct(BlobCheck* c, const TypeDesc* type, u64 at, u32 depth) {
  if (depth > BLOB_VALIDATE_MAX_DEPTH) {
    BLOB_REFUSE("'%' is nested deeper than % levels: refused", type->name, BLOB_VALIDATE_MAX_DEPTH);
    return 0;
  }
  if (!check_range(c, at, type->size, "record", type->name)) return 0;
  if (type->size > c->budget) {
    BLOB_REFUSE("links of '%' overlap and revisit more bytes than the blob holds: refused",
                 type->name);
    return 0;
  }
  c->budget -= type->size;
  for (u32 i = 0; i < type->field_count; i++)
    if (!check_field(c, type, &type->fields[i], at, depth)) return 0;
  return 1;
}

static b32 validate(const void* data, u64 size, const TypeDesc* root, b32 file);

// The name and note are kept as pointers for this thread during the call. Restoring the earlier
// values keeps an enclosing check's name intact and leaves no pointer to the caller's string
// behind.
static b32 validate_named(const void* data, u64 size, const TypeDesc* root, const char* source, b32 file,
                          const char* note = nullptr) {
  const char* saved = t_blob_source;
  const char* saved_note = t_blob_note;
  t_blob_source = source;
  t_blob_note = note;
  const b32 ok = validate(data, size, root, file);
  t_blob_source = saved;
  t_blob_note = saved_note;
  return ok;
}

b32 blob_validate_noted(const void* data, u64 size, const TypeDesc* root, const char* source, const char* note) {
  return validate_named(data, size, root, source, 0, note);
}

b32 blob_validate_named(const void* data, u64 size, const TypeDesc* root, const char* source) {
  return validate_named(data, size, root, source, 0);
}

// Also refuses references whose handle word is not 0, which the other entry points accept.
b32 blob_validate_file(const void* data, u64 size, const TypeDesc* root, const char* source) {
  return validate_named(data, size, root, source, 1);
}

b32 blob_validate(const void* data, u64 size, const TypeDesc* root) { return validate(data, size, root, 0); }

// Header checks run from size to alignment to content, since each reads what the earlier ones made
// readable. A null data or root fails without a log line.
static b32 validate(const void* data, u64 size, const TypeDesc* root, b32 file) {
  if (!data || !root) return 0;
  if (size < sizeof(BlobAssetHeader) || size < root->size) {
    BLOB_REFUSE("% bytes are too few for a '%' blob: refused", size, root->name);
    return 0;
  }
  if ((uintptr_t)data % 16) {
    BLOB_REFUSE("'%' is not loaded at a 16-byte aligned address: refused", root->name);
    return 0;
  }
  BlobAssetHeader h;
  memcpy(&h, data, sizeof h);
  if (memcmp(h.magic, BLOB_ASSET_MAGIC, 8) != 0) {
    BLOB_REFUSE("bad magic for '%': refused", root->name);
    return 0;
  }
  if (h.version != BLOB_ASSET_VERSION) {
    BLOB_REFUSE("version % of '%', this build reads %: refused", h.version, root->name,
                 BLOB_ASSET_VERSION);
    return 0;
  }
  if (h.asset_type_hash != fnv1a32(root->name)) {
    BLOB_REFUSE("type hash % is not that of '%' (%): refused", h.asset_type_hash, root->name,
                 fnv1a32(root->name));
    return 0;
  }
  // A buffer larger than the blob is accepted, but links may not reach the surplus: with 4096
  // bytes present and 4000 stated, the bound is 4000.
  if (h.asset_size > size || h.asset_size < root->size) {
    BLOB_REFUSE("header of '%' says % bytes, % present: refused", root->name, h.asset_size, size);
    return 0;
  }
  // The budget is twice the stated size plus 4096, so a 1000-byte blob may have 6096 struct bytes
  // visited. That leaves room for records reached by more than one link.
  BlobCheck c{(const u8*)data, h.asset_size, 2 * h.asset_size + 4096, file};
  // The dependency list is an array of paths.
  if (h.dependencies.size) {
    // Handled here because check_field passes a header field without looking inside it.
    u64 at = offsetof(BlobAssetHeader, dependencies);
    if (h.dependencies.type_size != sizeof(StringBlob) || h.dependencies.typehash != fnv1a32("StringBlob") ||
        h.dependencies.size % sizeof(StringBlob) != 0) {
      BLOB_REFUSE("dependency list of '%' is not a list of paths: refused", root->name);
      return 0;
    }
    u64 items;
    if (!resolve(&c, at, &items, "array", "dependencies") ||
        !check_range(&c, items, h.dependencies.size, "array items", "dependencies") ||
        !check_aligned(items, 4, "dependencies"))
      return 0;
    for (u32 i = 0; i < h.dependencies.size / sizeof(StringBlob); i++)
      if (!check_string(&c, items + (u64)i * sizeof(StringBlob), "dependencies")) return 0;
  }
  // The root record starts at offset 0, so the header is part of it.
  if (!check_struct(&c, root, 0, 0)) return 0;
  return 1;
}

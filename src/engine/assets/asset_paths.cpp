// From source path to cooked path: root resolution, the source handlers chosen by extension, the
// compressed name, and the catalog that spares disk probes; the mount table of the project file.
#include <cstring>

#include "engine/assets/asset_blobs.h"
#include "engine/assets/asset_internal.h"
#include "engine/assets/texture_variants_shader_paths.h"
#include "lib/qntext.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Turns a requested name into the file to load, in up to three steps: root resolution picks the
// cooked or source tree, a handler matched by extension rewrites a source name to its cooked one,
// and a suffix may be added for the compressed copy. Resolution asks the catalog's hash table
// before it touches the disk. That table is filled once and published through an atomic flag, so
// lookups take no lock and report a miss until the flag is set. The build also loads the mount
// table, before it raises the flag. Returned paths mostly come from the caller's allocator, while
// both tables live in the system's own.
static b32 starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }
static b32 ends_with(const char* s, const char* suffix) {
  u64 n = strlen(s), m = strlen(suffix);
  return n >= m && memcmp(s + n - m, suffix, m) == 0;
}

// The number does not follow the digits in the name: 4 is bc5 and 5 is bc7. Zero and anything
// above 9 give "unknown", and the strings are static, so nobody frees them.
const char* texture_variant_name(u32 variant) {
  switch (variant) {
    case 1: return "bc1";
    case 2: return "bc2";
    case 3: return "bc3";
    case 4: return "bc5";
    case 5: return "bc7";
    case 6: return "etc2";
    case 7: return "astc";
    case 8: return "bc6h";
    case 9: return "rgb9e5";
    default: return "unknown";
  }
}

// Accepts only paths that stay relative: null is refused, an empty path is accepted. Both slash
// kinds count as separators, whatever the platform.
b32 asset_path_is_safe(const char* path) {
  if (!path) return 0;
  if (path[0] == '/' || path[0] == '\\') return 0;
  // A segment that leaves the folder holds ".." or a ':': most paths have neither, which the
  // library's string searches find quicker than the walk over the segments.
  if (!strstr(path, "..") && !strchr(path, ':')) return 1;
  const char* c = path;
  while (*c) {
    const char* end = c;
    while (*end && *end != '/' && *end != '\\') end++;
    u64 n = (u64)(end - c);
    // Only a segment of exactly two dots is refused; "a..b/c" takes the slow walk because it
    // contains "..", but passes here.
    if (n == 2 && c[0] == '.' && c[1] == '.') return 0;
    // A drive prefix is refused at the start of any segment, not just the first: "x/C:y" fails,
    // while "ab:c" passes because its second character is no colon.
    if (n >= 2 && c[1] == ':' && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'))) return 0;
    // Steps over one separator, but stays on the terminator so that the outer loop ends instead of
    // reading past the string.
    c = *end ? end + 1 : end;
  }
  return 1;
}

// ---- root resolution -------------------------------------------------------------------------

// prefix + path in new memory from the allocator: what most requests resolve to, joined without
// the formatter.
static char* join(Allocator* a, const char* prefix, u64 prefix_len, const char* path) {
  u64 n = strlen(path);
  char* out = (char*)a->alloc(a->context, prefix_len + n + 1, 1, 0);
  memcpy(out, prefix, prefix_len);
  // Copies n + 1 bytes to bring the terminator along; "cooked/" and "a.qna" need 7 + 5 + 1 = 13
  // bytes.
  memcpy(out + prefix_len, path, n + 1);
  return out;
}
static char* cooked_path(Allocator* a, const char* path) { return join(a, "cooked/", 7, path); }

// The result is new memory from the given allocator on every branch, even when the path is
// unchanged. A null path is treated as empty, and one leading separator is dropped.
char* asset_resolve_path(AssetSystem* s, const char* path, u32* unchecked, Allocator* a) {
  const char* p = path ? path : "";
  if (*p == '/' || *p == '\\') p++;
  // Both ends must match for a shader source to keep its path; "shaders/readme.txt" is handled
  // like a bare name and becomes "cooked/shaders/readme.txt".
  b32 shader = starts_with(p, "shaders/") && ends_with(p, ".glsl");
  b32 has_base = s && s->http_base;
  if (!starts_with(p, "assets/") && !shader && !starts_with(p, "cooked/")) {
    // With an HTTP base the cooked name is the answer without a look at the local disk.
    if (has_base) return cooked_path(a, p);
    // A caller that passes the flag takes over the existence check and gets the cooked name at
    // once. The flag is only ever set here, never cleared, so it must start at zero.
    if (unchecked) {
      *unchecked = 1;
      return cooked_path(a, p);
    }
    char* cooked = cooked_path(a, p);
    // A catalog that is not ready also returns -1, so early requests fall through to the disk
    // probes.
    if (s && asset_catalog_find(s, cooked) >= 0) return cooked;
    // The cooked name wins unless only the source is there, so the source is looked for first:
    // without it the cooked name is the answer whether or not that file exists, and a tree with
    // no source folder (an install without a catalog) costs one failed probe per request.
    char* source = join(a, "assets/", 7, p);
    if (!os_file_exists(source) || os_file_exists(cooked)) return cooked;
    return source;
  }
  // Over HTTP, "assets/ui/a.qna" becomes "cooked/ui/a.qna"; without a base, the explicit root is
  // kept as given.
  if (has_base && starts_with(p, "assets/")) return cooked_path(a, p + 7);
  return asset_strdup(a, p);
}

// Passes no flag, so a bare name missing from the catalog is probed on disk during this call.
char* asset_resolve_file_path(AssetSystem* s, const char* path, Allocator* a) {
  if (!path || !a) return nullptr;
  return asset_resolve_path(s, path, nullptr, a);
}

// With the suffix ".zst", "assets/a.qna" gives "cooked/a.qna.zst"; a path under another root keeps
// it. Returns null when the allocation fails.
char* asset_zst_path(const char* path, const char* suffix, Allocator* a) {
  const char* rest = starts_with(path, "assets/") ? path + 7 : path;
  // Comparing pointers is enough: rest differs from path only when "assets/" was stripped.
  const char* prefix = rest == path ? "" : "cooked/";
  u64 np = strlen(prefix), nr = strlen(rest), ns = strlen(suffix);
  char* out = (char*)a->alloc(a->context, np + nr + ns + 1, 1, 0);
  if (!out) return nullptr;
  memcpy(out, prefix, np);
  memcpy(out + np, rest, nr);
  memcpy(out + np + nr, suffix, ns + 1);
  return out;
}

// ---- source handlers -----------------------------------------------------------------------------

// The path after the root strip ("assets/" first, then "cooked/").
static const char* strip_root(const char* path) {
  // At most one root comes off: "assets/cooked/a.png" leaves "cooked/a.png".
  if (starts_with(path, "assets/")) return path + 7;
  if (starts_with(path, "cooked/")) return path + 7;
  return path;
}

// Both results are views into rest, not terminated copies, so they must be formatted with their
// lengths. Only the last dot of the file name is cut: "fx/a.b.png" gives "fx" and "a.b".
static void split_dir_stem(const char* rest, String* dir, String* stem) {
  const char* slash = strrchr(rest, '/');
  const char* base = slash ? slash + 1 : rest;
  *dir = slash ? String{rest, (u32)(slash - rest)} : String{rest, 0};
  const char* dot = strrchr(base, '.');
  *stem = String{base, dot ? (u32)(dot - base) : (u32)strlen(base)};
}

static char* handle_text(const char* path, Allocator* a) {
  const char* rest = strip_root(path);
  String r{rest, (u32)strlen(rest)};
  String from{".qnt", 4}, to{".qna", 4};
  String replaced = string_replace_all(&r, &from, &to, a);
  return asset_format(a, "%/%", "cooked", fa_str(replaced.value, replaced.len));
}

// A model gets a folder of its own, named after its stem: "assets/props/crate.glb" becomes
// "cooked/props/crate/crate.qna".
static char* handle_model(const char* path, Allocator* a) {
  String dir, stem;
  split_dir_stem(strip_root(path), &dir, &stem);
  if (dir.len)
    return asset_format(a, "%/%/%/%.qna", "cooked", fa_str(dir.value, dir.len), fa_str(stem.value, stem.len),
                        fa_str(stem.value, stem.len));
  return asset_format(a, "%/%/%.qna", "cooked", fa_str(stem.value, stem.len), fa_str(stem.value, stem.len));
}

// The source extension is replaced, not kept: "assets/ui/logo.png" becomes "cooked/ui/logo.qna",
// the same name that logo.jpg beside it would give.
static char* handle_file(const char* path, Allocator* a) {
  String dir, stem;
  split_dir_stem(strip_root(path), &dir, &stem);
  if (dir.len)
    return asset_format(a, "%/%/%.qna", "cooked", fa_str(dir.value, dir.len), fa_str(stem.value, stem.len));
  return asset_format(a, "%/%.qna", "cooked", fa_str(stem.value, stem.len));
}

static char* handle_shader(const char* path, Allocator* a) {
  String name = renderer_shader_graph_path(path, a);
  char* n = (char*)name.value;
  return renderer_shader_variant_path(n, 0, a);
}

// The extension pointer is stored without a copy, so its text must outlive the handler list.
// Lookup stops at the first match, so a second handler for the same extension is not reached.
void asset_add_source_handler(AssetSystem* s, const char* extension, AssetPathBuilderFn build) {
  asset_list_push(&s->source_handlers, &s->allocator, AssetSourceHandler{extension, build});
}

void asset_register_source_handlers(AssetSystem* s) {
  static const struct {
    const char* ext;
    AssetPathBuilderFn fn;
  } table[] = {
      {".qnt", handle_text},   {".glb", handle_model},  {".vrm", handle_model},  {".gltf", handle_model},
      {".fbx", handle_model},  {".png", handle_file},   {".jpg", handle_file},   {".jpeg", handle_file},
      {".webp", handle_file},  {".wav", handle_file},   {".flac", handle_file},  {".mp3", handle_file},
      {".hdr", handle_file},   {".ttf", handle_file},   {".otf", handle_file},   {".glsl", handle_shader},
  };
  for (const auto& h : table) asset_add_source_handler(s, h.ext, h.fn);
}

// Without a matching handler the input pointer itself comes back, so a caller must compare before
// it treats the result as new memory. Matching is case-sensitive: ".PNG" does not find ".png".
char* asset_apply_source_handler(AssetSystem* s, const char* path, Allocator* a) {
  const char* slash = strrchr(path, '/');
  // The dot is searched after the last slash, so "pack.v2/readme" counts as having no extension.
  const char* base = slash ? slash + 1 : path;
  const char* dot = strrchr(base, '.');
  if (!dot) return (char*)path;
  // The character after the dot rules out most handlers before a whole comparison.
  for (u32 i = 0; s && i < s->source_handlers.count; i++) {
    const char* ext = s->source_handlers.items[i].extension;
    if (ext[0] == '.' && ext[1] != dot[1]) continue;
    if (strcmp(ext, dot) == 0) return s->source_handlers.items[i].build(path, a);
  }
  return (char*)path;
}

// ---- catalog -------------------------------------------------------------------------------------

static const AssetCatalogEntryBlob* catalog_entries(const void* catalog, u32* count) {
  const AssetCatalogBlob* c = (const AssetCatalogBlob*)catalog;
  return asset_blob_array<AssetCatalogEntryBlob>(&c->entries, "AssetCatalogEntryBlob", count);
}

// Returns the slot in the hash table, not the catalog row; catalog_type_ids is indexed by the same
// slot. The caller's hash must be fnv1a32 over exactly these len bytes.
i32 asset_catalog_find_hashed(AssetSystem* s, const char* path, u64 len, u32 path_hash) {
  if (!__atomic_load_n(&s->catalog_ready, __ATOMIC_ACQUIRE)) return -1;
  // Zero marks an empty slot, so a path that hashes to zero is stored and sought as 1.
  u32 h = path_hash ? path_hash : 1;
  const AssetCatalogEntryBlob* entries = (const AssetCatalogEntryBlob*)s->catalog_entries;
  // Linear probing ends at the first empty slot, which exists because the build leaves at least
  // half the table free.
  for (u32 i = h & s->catalog_mask; s->catalog_hashes[i]; i = (i + 1) & s->catalog_mask) {
    if (s->catalog_hashes[i] != h) continue;
    const AssetCatalogEntryBlob* e = &entries[s->catalog_rows[i]];
    u32 n;
    const char* text = blob_string_get(&e->path, &n);
    if (n == len && memcmp(text, path, len) == 0) return (i32)i;
  }
  return -1;
}

i32 asset_catalog_find(AssetSystem* s, const char* path) {
  u64 len = strlen(path);
  return asset_catalog_find_hashed(s, path, len, fnv1a32_bytes(path, len));
}

// Can be called repeatedly: it returns early once the table is published or the file refused, and
// does nothing while the catalog entry is not yet ready.
void asset_catalog_build(AssetSystem* s) {
  if (__atomic_load_n(&s->catalog_ready, __ATOMIC_ACQUIRE) || s->catalog_refused) return;
  asset_system_lock(s);
  AssetEntry* e = asset_entry_locked(s, s->catalog_handle);
  const void* blob = (e && e->state == ASSET_STATE_READY) ? e->data : nullptr;
  u32 size = blob ? e->size : 0;
  asset_system_unlock(s);
  if (!blob) return;
  // A file whose header names another type loads as that type, unchecked against the catalog's
  // layout: it is checked here before its rows are read.
  if (!blob_validate(blob, size, &kAssetCatalogBlobType)) {
    QN_LOG_ERROR(ASSET_CATEGORY, "assets: catalog.qna is not a catalog; requests look for their files on disk");
    // Remembered so that later calls neither validate the same file nor log the error again.
    s->catalog_refused = 1;
    return;
  }
  u32 count;
  const AssetCatalogEntryBlob* entries = catalog_entries(blob, &count);
  // The size is a power of two so that the mask can replace a modulo: 100 rows grow it from 16 to
  // 256, with mask 255.
  u32 n = 16;
  while (n < 2 * count) n *= 2;
  s->catalog_hashes = (u32*)asset_alloc(&s->allocator, (u64)n * 4);
  s->catalog_type_ids = (u64*)asset_alloc(&s->allocator, (u64)n * 8);
  s->catalog_rows = (u32*)asset_alloc(&s->allocator, (u64)n * 4);
  s->catalog_mask = n - 1;
  for (u32 i = 0; i < count; i++) {
    u32 len;
    const char* text = blob_string_get(&entries[i].path, &len);
    u32 h = fnv1a32_bytes(text, len);
    if (!h) h = 1;
    u32 slot = h & s->catalog_mask;
    while (s->catalog_hashes[slot]) slot = (slot + 1) & s->catalog_mask;
    // Rows go in by catalog order, so of two rows with the same path the earlier one is nearer the
    // start of the probe and is found.
    s->catalog_hashes[slot] = h;
    s->catalog_type_ids[slot] = entries[i].type_id;
    s->catalog_rows[slot] = i;
  }
  asset_source_roots_load(s, "qnproject.qnt");
  s->catalog_entries = entries;
  s->catalog = blob;
  // Must stay the last write: the release store pairs with the acquire load in the lookup, so a
  // thread that sees the flag also sees the filled arrays and mount table.
  __atomic_store_n(&s->catalog_ready, 1u, __ATOMIC_RELEASE);
}

// ---- mount table ----------------------------------------------------------------------------------

static String trim_separators(const char* text, u32 len) {
  while (len && (text[len - 1] == '/' || text[len - 1] == '\\')) len--;
  // Still a view into the caller's text, with no terminator at the cut; text made only of
  // separators comes out empty.
  return String{text, len};
}

static void add_root(AssetSystem* s, u32 capacity, const char* mount, const char* directory) {
  // Keeps the pointers as given, so both strings have to come from the system allocator, not the
  // scratch arena.
  if (s->source_root_count >= capacity) return;
  s->source_roots[s->source_root_count++] = {mount, directory};
}

void asset_source_roots_load(AssetSystem* s, const char* project_file) {
  Allocator* a = &s->allocator;
  // The text reader builds on an arena; what the table keeps is copied into the system heap.
  ScratchScope scratch;
  // Without scratch memory the mount table is left untouched.
  if (!scratch_begin(&scratch, nullptr, QN_MB(1), QN_MB(8))) return;
  Allocator text_allocator;
  arena_allocator(&text_allocator, scratch.arena);
  Allocator* t = &text_allocator;
  const QnProjectConfig* project = nullptr;
  if (os_file_exists(project_file)) {
    OsFileData file = os_read_file(project_file, t);
    if (file.ok) {
      String text{(const char*)file.data, file.size};
      u32 size = 0;
      project = (const QnProjectConfig*)qntext_to_blob(&text, &kQnProjectConfigType, &size, t);
      if (!project)
        QN_LOG_ERROR(ASSET_CATEGORY,
                     "assets: % does not parse; catalog sources under the engine and modules will not resolve",
                     project_file);
    }
  }
  u32 module_count = 0;
  const StringBlob* modules = nullptr;
  if (project) modules = asset_blob_array<StringBlob>(&project->modules, "StringBlob", &module_count);
  // One place for each module and one for the engine; with no usable project file the engine can
  // still be mounted.
  u32 capacity = module_count + 1;
  s->source_roots = (AssetSourceRoot*)asset_alloc(a, (u64)capacity * sizeof(AssetSourceRoot));
  s->source_root_count = 0;

  char* engine_dir = nullptr;
  if (project && project->engine.len) {
    u32 len;
    const char* text = blob_string_get(&project->engine, &len);
    String t = trim_separators(text, len);
    if (t.len) engine_dir = cstr_dup(a, t.value, t.len);
  }
  // Fallback when the project names no engine and the working directory has no src/engine: the
  // first listed subfolder containing qnsdk.qnt is taken.
  if (!engine_dir && !os_is_directory("src/engine")) {
    OsPathList dirs = os_list_dirs(".", t);
    for (u32 i = 0; i < dirs.count && !engine_dir; i++) {
      char* marker = asset_format(t, "%/qnsdk.qnt", dirs.paths[i]);
      if (os_file_exists(marker)) {
        String t = trim_separators(dirs.paths[i], (u32)strlen(dirs.paths[i]));
        engine_dir = cstr_dup(a, t.value, t.len);
      }
    }
  }
  // An engine directory of "." gets no mount.
  if (engine_dir && strcmp(engine_dir, ".") != 0) add_root(s, capacity, "@engine", engine_dir);

  for (u32 i = 0; i < module_count; i++) {
    u32 len;
    const char* text = blob_string_get(&modules[i], &len);
    String dir = trim_separators(text, len);
    if (!dir.len) continue;
    char* directory = cstr_dup(a, dir.value, dir.len);
    char* module_file = asset_format(t, "%/module.qnt", directory);
    const char* name = nullptr;
    u32 name_len = 0;
    if (os_file_exists(module_file)) {
      OsFileData file = os_read_file(module_file, t);
      if (file.ok) {
        String text{(const char*)file.data, file.size};
        u32 size = 0;
        const QnModuleConfig* m = (const QnModuleConfig*)qntext_to_blob(&text, &kQnModuleConfigType, &size, t);
        // This name points into scratch memory; the format call that builds the mount string
        // copies it to the system allocator.
        if (m && m->name.len) name = blob_string_get(&m->name, &name_len);
      }
    }
    // Without a name in module.qnt the last folder is used: "modules/physics" mounts as
    // "@module:physics".
    if (!name) {
      const char* slash = strrchr(directory, '/');
      name = slash ? slash + 1 : directory;
      name_len = (u32)strlen(name);
    }
    add_root(s, capacity, asset_format(a, "@module:%", fa_str(name, name_len)), directory);
  }
  // Ends the life of the parsed configs and file contents, so nothing in the mount table may point
  // into them.
  scratch_end(&scratch);
}

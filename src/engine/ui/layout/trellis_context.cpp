// The layout context: its one memory block, the arrays carved from it, array access with
// reported bounds, and the start of a layout.
#include <string.h>

#include "engine/ui/layout/trellis.h"

// Sets up and recycles the memory that a layout works in. One block holds the context, then the
// arrays that persist between layouts, then the arrays that are carved again for each layout from
// arena_reset_offset. Trellis_Initialize has to come first, then trellis_begin_layout for each
// layout, which rewinds the arena, thins out the id map when it fills up and opens the root
// element. The functions share the context in g_trellis_current; a failed array access is reported
// through its handler, and work goes on with a zeroed record or a skipped write.
TrellisContext* g_trellis_current = nullptr;
static TrellisMeasureTextFn g_measure_hook = nullptr;
static i32 g_default_max_elements = 8192;
static i32 g_default_max_words = 16384;

// Zero record handed out by a failed add or get; cleared before every use so that a caller's
// writes to it never leak into the next failure.
alignas(64) static u8 g_fallback[1024];

static const char* const MSG_ARENA =
    "Trellis attempted to allocate memory in its arena, but ran out of capacity. Try increasing the capacity of the "
    "arena passed to Trellis_Initialize()";
static const char* const MSG_INTERNAL =
    "Trellis attempted to make an out of bounds array access. This is an internal error and is likely a bug.";

static TrellisString static_text(const char* text) {
  TrellisString s;
  s.is_static = 1;
  s.length = (i32)strlen(text);
  s.chars = text;
  return s;
}

TrellisString trellis_string(const char* text) { return static_text(text); }

static void noop_error_handler(TrellisErrorData*) {}

void trellis_report_ids(i32 type, const char* text, TrellisElementId id, TrellisElementId previous) {
  TrellisContext* c = g_trellis_current;
  // Without a context there is no handler to call, so the error is dropped silently.
  if (!c || !c->error_handler.function) return;
  TrellisErrorData data;
  memset(&data, 0, sizeof data);
  data.error_type = type;
  data.text = static_text(text);
  data.user_data = c->error_handler.user_data;
  data.element_id = id;
  data.previous_element_id = previous;
  // The record lives in this stack frame, so a handler that wants to keep it must copy it.
  c->error_handler.function(&data);
}

void trellis_report(i32 type, const char* text) {
  TrellisElementId none;
  memset(&none, 0, sizeof none);
  trellis_report_ids(type, text, none, none);
}

// ---- arrays ------------------------------------------------------------------------------------

// Carves one array from the arena. An array that finds no room keeps capacity 0, so every later
// add or get reports and falls back instead of touching memory it does not own.
static TrellisArrayHeader arena_alloc_array(TrellisArena* arena, i32 capacity, u32 record_size, bool measure_only) {
  TrellisArrayHeader h;
  h.capacity = capacity;
  h.length = 0;
  h.records = nullptr;
  // Rounds down to a multiple of 64 and then adds 64, so an offset that is already a multiple
  // moves on too: 100 gives 128, and 128 gives 192.
  u64 start = (arena->next_offset & ~(u64)63) + 64;
  u64 bytes = (u64)(capacity < 0 ? 0 : capacity) * record_size;
  // A failed request leaves next_offset where it was, so a smaller array carved later may still
  // fit.
  if (start + bytes > arena->capacity) {
    if (!measure_only) trellis_report(TRELLIS_ERROR_ARENA_CAPACITY_EXCEEDED, MSG_ARENA);
    h.capacity = 0;
    return h;
  }
  arena->next_offset = start + bytes;
  if (!measure_only) h.records = arena->memory + start;
  return h;
}

bool trellis_array_add_check(TrellisArrayHeader* array) {
  if (array->length < array->capacity) return true;
  trellis_report(TRELLIS_ERROR_INTERNAL_ERROR, MSG_INTERNAL);
  return false;
}

bool trellis_array_range_check(i32 index, i32 length) {
  if (index >= 0 && index < length) return true;
  trellis_report(TRELLIS_ERROR_INTERNAL_ERROR, MSG_INTERNAL);
  return false;
}

static void* fallback_record(u32 record_size) {
  memset(g_fallback, 0, record_size < sizeof g_fallback ? record_size : sizeof g_fallback);
  return g_fallback;
}

// The slot is zeroed on every add because the per-layout arrays reuse memory that still holds the
// records of the layout before. A full array gives the shared fallback record, which the next
// failure clears, so it must not be kept.
void* trellis_array_add(TrellisArrayHeader* array, u32 record_size) {
  if (!trellis_array_add_check(array)) return fallback_record(record_size);
  u8* slot = (u8*)array->records + (u64)array->length * record_size;
  memset(slot, 0, record_size);
  array->length++;
  return slot;
}

void* trellis_array_get_fallback(TrellisArrayHeader* array, i32 index, u32 record_size) {
  if (!trellis_array_range_check(index, array->length)) return fallback_record(record_size);
  return (u8*)array->records + (u64)index * record_size;
}

void trellis_int_set(TrellisArrayHeader* array, i32 index, i32 value) {
  // The limit is the capacity and not the length, so a write past the end grows the array. Setting
  // index 5 at length 3 makes the length 6 and leaves entries 3 and 4 with whatever they held.
  if (!trellis_array_range_check(index, array->capacity)) return;
  ((i32*)array->records)[index] = value;
  if (array->length < index + 1) array->length = index + 1;
}

void trellis_int_add(TrellisArrayHeader* array, i32 value) {
  if (!trellis_array_add_check(array)) return;
  ((i32*)array->records)[array->length++] = value;
}

// Fills the hole with the last value, which takes constant time but does not keep the order: [4,
// 7, 9] without index 0 becomes [9, 7]. A bad index returns 0, which looks the same as a stored 0.
i32 trellis_int_remove_swapback(TrellisArrayHeader* array, i32 index) {
  if (!trellis_array_range_check(index, array->length)) return 0;
  i32* v = (i32*)array->records;
  i32 removed = v[index];
  v[index] = v[array->length - 1];
  array->length--;
  return removed;
}

// This is a pointer difference, so the element has to lie in the elements array of the current
// context; for any other pointer the result means nothing.
i32 trellis_element_index(TrellisLayoutElement* element) {
  return (i32)(element - (TrellisLayoutElement*)g_trellis_current->elements.records);
}

// ---- layout of the block -----------------------------------------------------------------------

static i32 clip_node_capacity(i32 e) { return e / 16 > 64 ? e / 16 : 64; }

// These arrays have to be carved before arena_reset_offset is taken, or the rewind at the next
// layout would hand out their memory again.
static void layout_persistent(TrellisContext* c, bool measure_only) {
  TrellisArena* a = &c->arena;
  i32 e = c->max_element_count;
  i32 w = c->max_measured_word_count;
  c->scroll_data = arena_alloc_array(a, e, sizeof(TrellisScrollData), measure_only);
  c->hash_map = arena_alloc_array(a, e, sizeof(TrellisHashMapItem), measure_only);
  c->hash_buckets = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->measure_cache = arena_alloc_array(a, e, sizeof(TrellisMeasureCacheEntry), measure_only);
  c->measure_cache_free = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->measured_word_free = arena_alloc_array(a, w, sizeof(i32), measure_only);
  c->measure_cache_buckets = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->measured_words = arena_alloc_array(a, w, sizeof(TrellisMeasuredWord), measure_only);
  c->pointer_over_ids = arena_alloc_array(a, e, sizeof(TrellisElementId), measure_only);
}

// Carving sets the lengths back to 0 but does not clear the records. The measuring run and the
// real run both come through here, so an array added here is counted in the memory size as well.
static void layout_per_layout(TrellisContext* c, bool measure_only) {
  TrellisArena* a = &c->arena;
  i32 e = c->max_element_count;
  c->child_buffer = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->elements = arena_alloc_array(a, e, sizeof(TrellisLayoutElement), measure_only);
  c->layout_configs = arena_alloc_array(a, e, sizeof(TrellisLayoutConfig), measure_only);
  c->config_refs = arena_alloc_array(a, e, sizeof(TrellisElementConfig), measure_only);
  c->text_configs = arena_alloc_array(a, e, sizeof(TrellisTextConfig), measure_only);
  c->aspect_configs = arena_alloc_array(a, e, sizeof(f32), measure_only);
  c->image_configs = arena_alloc_array(a, e, sizeof(void*), measure_only);
  c->floating_configs = arena_alloc_array(a, e, sizeof(TrellisFloatingConfig), measure_only);
  c->clip_configs = arena_alloc_array(a, e, sizeof(TrellisClipConfig), measure_only);
  c->custom_configs = arena_alloc_array(a, e, sizeof(void*), measure_only);
  c->border_configs = arena_alloc_array(a, e, sizeof(TrellisBorderConfig), measure_only);
  c->shared_configs = arena_alloc_array(a, e, sizeof(TrellisSharedConfig), measure_only);
  c->id_strings = arena_alloc_array(a, e, sizeof(TrellisString), measure_only);
  c->wrapped_lines = arena_alloc_array(a, e, sizeof(TrellisWrappedLine), measure_only);
  c->tree_nodes = arena_alloc_array(a, e, sizeof(TrellisLayoutNode), measure_only);
  c->tree_roots = arena_alloc_array(a, e, sizeof(TrellisTreeRoot), measure_only);
  c->child_indices = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->open_stack = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->text_data = arena_alloc_array(a, e, sizeof(TrellisTextElementData), measure_only);
  c->aspect_elements = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->render_commands = arena_alloc_array(a, e, sizeof(TrellisRenderCommand), measure_only);
  c->clip_path_nodes = arena_alloc_array(a, clip_node_capacity(e), sizeof(TrellisClipPathNode), measure_only);
  c->tree_visited = arena_alloc_array(a, e, sizeof(u8), measure_only);
  // The length is raised to the capacity so that entries can be reached by index without being
  // added first. The flags themselves are not cleared here.
  c->tree_visited.length = c->tree_visited.capacity;
  c->open_clip_stack = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->reusable_indices = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->element_clip_ids = arena_alloc_array(a, e, sizeof(i32), measure_only);
  c->dynamic_string_bytes = arena_alloc_array(a, e, sizeof(char), measure_only);
}

// One bucket for 32 words, but no more than the element count and at least one: 16384 words give
// 512 buckets.
static i32 measure_bucket_count(const TrellisContext* c) {
  i32 n = c->max_measured_word_count / 32;
  if (n > c->max_element_count) n = c->max_element_count;
  if (n < 1) n = 1;
  return n;
}

static void clear_measure_cache(TrellisContext* c) {
  c->measure_cache_free.length = 0;
  c->measured_word_free.length = 0;
  c->measured_words.length = 0;
  // A zeroed record takes up entry 0, so the next add gets index 1 and a 0 in a bucket can mean
  // that it is empty.
  c->measure_cache.length = c->measure_cache.capacity > 0 ? 1 : 0;
  if (c->measure_cache.length) memset(c->measure_cache.records, 0, sizeof(TrellisMeasureCacheEntry));
  i32 buckets = c->measure_cache_buckets.capacity > 0 ? measure_bucket_count(c) : 0;
  if (buckets > c->measure_cache_buckets.capacity) buckets = c->measure_cache_buckets.capacity;
  c->measure_cache_buckets.length = buckets;
  if (buckets) memset(c->measure_cache_buckets.records, 0, sizeof(i32) * (u64)buckets);
  c->measure_reset_pending = 0;
}

// ---- public ------------------------------------------------------------------------------------

TrellisArena trellis_arena_init(u64 capacity, void* memory) {
  TrellisArena a;
  a.next_offset = 0;
  a.capacity = capacity;
  a.memory = (u8*)memory;
  return a;
}

static void current_or_default_counts(i32* elements, i32* words) {
  if (g_trellis_current) {
    *elements = g_trellis_current->max_element_count;
    *words = g_trellis_current->max_measured_word_count;
  } else {
    *elements = g_default_max_elements;
    *words = g_default_max_words;
  }
}

// Runs the real carving steps on an arena with null memory and a huge capacity, then reads how far
// the offset moved. The answer depends on the limits in force at the call, so change those first.
u32 trellis_min_memory_size() {
  TrellisContext probe;
  memset(&probe, 0, sizeof probe);
  current_or_default_counts(&probe.max_element_count, &probe.max_measured_word_count);
  probe.arena = trellis_arena_init(~(u64)0 >> 1, nullptr);
  probe.arena.next_offset = sizeof(TrellisContext);
  layout_persistent(&probe, true);
  layout_per_layout(&probe, true);
  return (u32)(probe.arena.next_offset + 128);
}

TrellisContext* Trellis_Initialize(TrellisArena arena, TrellisDimensions dimensions, TrellisErrorHandler handler) {
  i32 elements, words;
  // The limits are read before the memset below, because the current context may lie in the very
  // block that is being set up, and its limits carry over to the new one.
  current_or_default_counts(&elements, &words);
  u64 place = (u64)(uintptr_t)arena.memory % 64;
  if (!arena.memory || place + sizeof(TrellisContext) > arena.capacity) return nullptr;
  TrellisContext* c = (TrellisContext*)(arena.memory + place);
  memset(c, 0, sizeof *c);
  c->max_element_count = elements;
  c->max_measured_word_count = words;
  c->error_handler = handler;
  if (!c->error_handler.function) c->error_handler.function = noop_error_handler;
  c->fallback_shared.opacity = 1;
  c->fallback_shared.second = 1;
  c->fallback_shared.scale_x = 1;
  c->fallback_shared.scale_y = 1;
  c->fallback_shared.m00 = 1;
  c->fallback_shared.m11 = 1;
  c->arena = arena;
  c->arena.next_offset = place + sizeof(TrellisContext);
  // This has to come before the carving: arena errors are reported through the current context,
  // and so they reach the handler just passed in.
  g_trellis_current = c;
  layout_persistent(c, false);
  c->arena_reset_offset = c->arena.next_offset;
  layout_per_layout(c, false);
  c->hash_buckets.length = c->hash_buckets.capacity;
  // The id map marks an empty bucket with -1, since 0 is the index of a real item there, unlike in
  // the measure cache.
  for (i32 i = 0; i < c->hash_buckets.length; i++) ((i32*)c->hash_buckets.records)[i] = -1;
  clear_measure_cache(c);
  c->layout_width = dimensions.width;
  c->layout_height = dimensions.height;
  return c;
}

// With a context, the new count sizes the per-layout arrays from the next trellis_begin_layout on,
// while the persistent arrays keep their size until a new initialisation. Without one it changes
// both defaults: 1000 elements bring 2000 words.
void Trellis_SetMaxElementCount(i32 n) {
  if (g_trellis_current) {
    g_trellis_current->max_element_count = n;
  } else {
    g_default_max_elements = n;
    g_default_max_words = n * 2;
  }
}

void Trellis_SetMaxMeasureTextCacheWordCount(i32 n) {
  if (g_trellis_current)
    g_trellis_current->max_measured_word_count = n;
  else
    g_default_max_words = n;
}

// The hook is shared by all contexts, but the user data belongs to the current one. Initialising
// clears the context, so the user data has to be set after that; without a context it is dropped.
void Trellis_SetMeasureTextFunction(TrellisMeasureTextFn hook, void* user_data) {
  g_measure_hook = hook;
  if (g_trellis_current) g_trellis_current->measure_user_data = user_data;
}

TrellisMeasureTextFn trellis_measure_hook() { return g_measure_hook; }

void trellis_set_current_context(TrellisContext* context) { g_trellis_current = context; }

void trellis_set_layout_dimensions(f32 width, f32 height) {
  if (!g_trellis_current) return;
  g_trellis_current->layout_width = width;
  g_trellis_current->layout_height = height;
}

void* trellis_current_ui() { return g_trellis_current ? g_trellis_current->measure_user_data : nullptr; }

// The pointer leads into a per-layout array, so it holds until the next trellis_begin_layout. A
// null out_count is allowed.
TrellisClipPathNode* trellis_clip_path_nodes(u32* out_count) {
  if (!g_trellis_current) {
    if (out_count) *out_count = 0;
    return nullptr;
  }
  if (out_count) *out_count = (u32)g_trellis_current->clip_path_nodes.length;
  return (TrellisClipPathNode*)g_trellis_current->clip_path_nodes.records;
}

TrellisRenderCommand* trellis_render_command_get(TrellisArrayHeader* array, i32 index) {
  return TRELLIS_GET(*array, TrellisRenderCommand, index);
}

void trellis_reset_measure_text_cache() {
  TrellisContext* c = g_trellis_current;
  if (!c) return;
  // Clearing during a measurement would pull the cache entries from under it, so the request is
  // only noted then.
  if (c->measuring)
    c->measure_reset_pending = 1;
  else
    clear_measure_cache(c);
}

// Keeps the entries declared in the last two layouts once the map is three quarters full.
static void compact_hash_map(TrellisContext* c) {
  i32 cap = c->hash_map.capacity;
  if (cap == 0 || c->hash_map.length < cap - cap / 4) return;
  i32* buckets = (i32*)c->hash_buckets.records;
  i32 bucket_count = c->hash_buckets.length;
  for (i32 i = 0; i < bucket_count; i++) buckets[i] = -1;
  TrellisHashMapItem* items = (TrellisHashMapItem*)c->hash_map.records;
  i32 kept = 0;
  for (i32 i = 0; i < c->hash_map.length; i++) {
    TrellisHashMapItem* item = &items[i];
    // This runs before the generation is raised. Items declared in the layout just finished carry
    // generation + 1 and those last seen in the one before carry generation; older ones are
    // dropped.
    if (item->generation != c->generation && item->generation != c->generation + 1) continue;
    // The write position never passes i, so compacting in place does not overwrite an item that is
    // still to be read. Items change their index, which is why the bucket chains are rebuilt and
    // older pointers into the map no longer hold.
    if (kept != i) items[kept] = *item;
    i32 b = (i32)(items[kept].element_id.id % (u32)bucket_count);
    items[kept].next = buckets[b];
    buckets[b] = kept;
    kept++;
  }
  c->hash_map.length = kept;
}

void trellis_begin_layout() {
  TrellisContext* c = g_trellis_current;
  if (!c) return;
  c->arena.next_offset = c->arena_reset_offset;
  layout_per_layout(c, false);
  compact_hash_map(c);
  c->generation++;
  // Lifts elements_exceeded, which would otherwise turn opening the root below into a no-op.
  memset(&c->flags, 0, sizeof c->flags);

  trellis_element_open();
  TrellisElementDeclaration root;
  memset(&root, 0, sizeof root);
  root.id = trellis_hash_id(static_text("Trellis__RootContainer"), 0, 0);
  root.width.type = TRELLIS_SIZING_FIXED;
  root.width.min = root.width.max = c->layout_width;
  root.height.type = TRELLIS_SIZING_FIXED;
  root.height.min = root.height.max = c->layout_height;
  root.pointer_mode = 1;
  trellis_element_configure(root);

  // The root goes on the stack a second time, after it was configured without a parent. Closing
  // attaches an element only while more than one entry remains after the pop, so the double entry
  // lets the root take children, and closing the root itself attaches it to nothing.
  trellis_int_add(&c->open_stack, 0);
  TrellisTreeRoot* r = TRELLIS_ADD(c->tree_roots, TrellisTreeRoot);
  r->layout_element_index = 0;
  r->inherited_opacity = 1;
  r->inherited_second = 1;
}

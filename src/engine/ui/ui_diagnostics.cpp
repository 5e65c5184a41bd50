// The layout engine's error hook: one readable log line per problem, element ids written back
// in the form the game declared them, each id reported once per kind for the system's life.
#include <string.h>

#include "engine/ui/ui.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/string_builder.h"
#include "lib/thread_context.h"

// Takes errors from the layout engine, filters out ids already reported and writes the rest to the
// log. ui_layout_error branches on the error type: duplicate ids and clamped skews each have their
// own set for ui_report_once, while other errors are logged each time. ui_id_text builds the names
// in a temporary arena scope, which has to stay open until the line is logged.
#define UI_HUD_ID_SEED 0x9E3779B9u

static const u32 EMPTY = 0xFFFFFFFFu;

static void set_index_empty(u32* index, u32 buckets) { memset(index, 0xFF, sizeof(u32) * 2 * buckets); }

static void insert_into(u32* index, u32 buckets, u32 id, u32 entry) {
  // The mask needs a power-of-two bucket count, and the probe needs a free slot to stop at.
  // Duplicates are not checked here.
  u32 b = id & (buckets - 1);
  while (index[b * 2] != EMPTY || index[b * 2 + 1] != EMPTY) b = (b + 1) & (buckets - 1);
  index[b * 2] = id;
  index[b * 2 + 1] = entry;
}

// Returns true the first time an id is seen and false afterwards. entries keeps the ids in order
// of arrival, and index is an open-addressed table of pairs, id and position in entries, made on
// first use.
bool ui_report_once(UISystem* ui, UIReportSet* set, u32 id) {
  Allocator* a = &ui->general;
  if (!set->index) {
    set->bucket_count = 64;
    set->index = (u32*)a->alloc(a->context, sizeof(u32) * 2 * set->bucket_count, 16, 0);
    set_index_empty(set->index, set->bucket_count);
    set->capacity = 32;
    set->entries = (u32*)a->alloc(a->context, sizeof(u32) * set->capacity, 16, 0);
    set->count = 0;
  }
  u32 b = id & (set->bucket_count - 1);
  while (set->index[b * 2 + 1] != EMPTY) {
    if (set->index[b * 2] == id && set->entries[set->index[b * 2 + 1]] == id) return false;
    b = (b + 1) & (set->bucket_count - 1);
  }
  // Keeps the table at most half full so that probes end: the 33rd id finds 64 < 66 and doubles it
  // to 128. Bucket positions depend on the size, so the index is rebuilt from entries.
  if (set->bucket_count < 2 * (set->count + 1)) {
    u32 buckets = set->bucket_count * 2;
    u32* index = (u32*)a->alloc(a->context, sizeof(u32) * 2 * buckets, 16, 0);
    set_index_empty(index, buckets);
    for (u32 i = 0; i < set->count; i++) insert_into(index, buckets, set->entries[i], i);
    if (a->free) a->free(a->context, set->index);
    set->index = index;
    set->bucket_count = buckets;
  }
  if (set->count == set->capacity) {
    u32 capacity = set->capacity ? set->capacity * 2 : 8;
    set->entries = (u32*)a->realloc(a->context, set->entries, sizeof(u32) * capacity, 0);
    set->capacity = capacity;
  }
  insert_into(set->index, set->bucket_count, id, set->count);
  set->entries[set->count++] = id;
  return true;
}

static String format_with(Allocator* allocator, const char* fmt, FormatArgs args) {
  return format_alloc(allocator, fmt, &args);
}

String ui_id_text(TrellisElementId id, Allocator* allocator) {
  TrellisString name = id.string;
  if (name.length <= 0) {
    auto pack = fmt_pack(fa_hex(id.id));
    return format_with(allocator, "<anonymous 0x%>", pack.args());
  }
  FormatArg n = fa_str(name.chars, (u32)name.length);
  // The id does not tell how it was made, so the name is hashed again in each known form until one
  // gives the same id.
  if (trellis_hash_id(name, 0, 0).id == id.id) {
    auto pack = fmt_pack(n);
    return format_with(allocator, "ui_id(\"%\")", pack.args());
  }
  if (trellis_hash_id(name, id.offset, UI_HUD_ID_SEED).id == id.id) {
    auto pack = fmt_pack(n, id.offset);
    return format_with(allocator, "ui_idi(\"%\", %)", pack.args());
  }
  auto pack = fmt_pack(n, id.offset);
  return format_with(allocator, "\"%\"[%] (parent-scoped)", pack.args());
}

static Arena* scratch() {
  ThreadContext* t = tctx_lane();
  return (t && t->temp_arenas[0]) ? t->temp_arenas[0] : tctx_scratch(nullptr);
}

void ui_report_id_clash(UISystem* ui, const TrellisErrorData* data) {
  // Without a system there is no set to consult, and the clash is logged each time.
  if (ui && !ui_report_once(ui, &ui->duplicate_ids, data->element_id.id)) return;
  Arena* arena = scratch();
  TempScope scope = temp_begin(arena);
  Allocator a;
  arena_allocator(&a, arena);
  String first = ui_id_text(data->element_id, &a);
  String second = ui_id_text(data->previous_element_id, &a);
  // Equal texts mean one id was declared twice; different texts mean two declarations fell on the
  // same hash.
  if (string_equals(&first, &second)) {
    QN_LOG_ERROR("ui",
                 "ui: duplicate id 0x% % declared twice in one frame%; the second is hit-tested and scrolled as the "
                 "first, give it a distinct name or index",
                 fa_hex(data->element_id.id), first, "");
  } else {
    QN_LOG_ERROR("ui", "ui: id hash collision 0x%: % and % hash to the same id%; rename one",
                 fa_hex(data->element_id.id), first, second, "");
  }
  temp_end(scope);
}

void ui_layout_error(TrellisErrorData* data) {
  UISystem* ui = (UISystem*)data->user_data;
  switch (data->error_type) {
    case TRELLIS_ERROR_DUPLICATE_ID:
      ui_report_id_clash(ui, data);
      return;
    case TRELLIS_ERROR_SKEW_CLAMPED: {
      // Unlike an id clash, a skew report is dropped when there is no system.
      if (!ui || !ui_report_once(ui, &ui->skew_reports, data->element_id.id)) return;
      Arena* arena = scratch();
      TempScope scope = temp_begin(arena);
      Allocator a;
      arena_allocator(&a, arena);
      String text = ui_id_text(data->element_id, &a);
      QN_LOG_WARN("ui", "ui: % declares a skew of 90 degrees or more; clamped to %", text, 89.9);
      temp_end(scope);
      return;
    }
    default:
      QN_LOG_ERROR("ui", "trellis: type=% text=%", data->error_type,
                   fa_str(data->text.chars, (u32)data->text.length));
      return;
  }
}

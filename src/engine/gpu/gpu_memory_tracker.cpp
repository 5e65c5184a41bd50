// The GPU memory tracker. Residency is measured by mincore; the working set is the
// resident set size from /proc/self/statm.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/gpu/gpu_memory.h"
#include "lib/allocator_tlsf.h"
#include "lib/log.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Keeps a table of labelled GPU allocations with running totals, plus counters that point at live
// element counts elsewhere. Adding and removing entries keeps the byte total current, while
// resident and counter bytes are recomputed only by a snapshot. Freed entries are recycled through
// an index list, so an index stays put while its entry lives. The tables grow inside a private
// heap that is created on first use.
static GpuMemoryTracker g_tracker;
static Allocator g_tracker_allocator;

static void tracker_init() {
  if (g_tracker.heap) return;
  g_tracker.heap = tlsf_create_at(QN_MB(16), QN_KB(256), __FILE__, __LINE__);
  tlsf_allocator(&g_tracker_allocator, g_tracker.heap);
}

// The result replaces the old pointer and the table may move, so entry pointers must not be held
// across an add.
static void* grow(void* old, u64 bytes) {
  return g_tracker_allocator.realloc(g_tracker_allocator.context, old, bytes, 0);
}

u32 gpu_memory_tracker_add(u64 object, const char* label, u32 kind, u64 bytes, const void* cpu_range,
                           u64 cpu_range_size) {
  tracker_init();
  GpuMemoryTracker* t = &g_tracker;
  u32 index;
  if (t->free_count) {
    index = t->free_list[--t->free_count];
  } else {
    if (t->entry_count == t->entry_capacity) {
      u32 cap = t->entry_capacity ? t->entry_capacity * 2 : 1024;
      t->entries = (GpuMemoryTrackerEntry*)grow(t->entries, sizeof(GpuMemoryTrackerEntry) * cap);
      // The free list grows together with the entries to the same capacity: each index can be on
      // it once, so the remove function can push without a check.
      t->free_list = (u32*)grow(t->free_list, sizeof(u32) * cap);
      t->entry_capacity = cap;
    }
    index = t->entry_count++;
  }
  GpuMemoryTrackerEntry* e = &t->entries[index];
  // A null label marks a free entry, so a live one has to get some text.
  e->label = label ? label : "unlabeled";
  e->kind = kind;
  e->bytes = bytes;
  e->resident_bytes = 0;
  e->counter_bytes = 0;
  e->cpu_range = cpu_range;
  e->cpu_range_size = cpu_range_size;
  e->object = object;
  t->total_bytes += bytes;
  return index;
}

void gpu_memory_tracker_remove(u64 object) {
  GpuMemoryTracker* t = &g_tracker;
  if (!object) return;
  for (u32 i = 0; i < t->entry_count; i++) {
    GpuMemoryTrackerEntry* e = &t->entries[i];
    if (e->label && e->object == object) {
      // The total must be reduced before the entry is cleared, because clearing zeroes its bytes.
      t->total_bytes -= e->bytes;
      *e = GpuMemoryTrackerEntry{};
      t->free_list[t->free_count++] = i;
      return;
    }
  }
}

void gpu_memory_tracker_register_counter(const char* label, const u64* count, u32 element_size) {
  tracker_init();
  GpuMemoryTracker* t = &g_tracker;
  if (t->counter_count == t->counter_capacity) {
    u32 cap = t->counter_capacity ? t->counter_capacity * 2 : 64;
    t->counters = (GpuMemoryCounter*)grow(t->counters, sizeof(GpuMemoryCounter) * cap);
    t->counter_capacity = cap;
  }
  t->counters[t->counter_count++] = GpuMemoryCounter{label, count, element_size};
}

// Returns the index the counter had, or the counter count when the pointer was not registered.
u32 gpu_memory_tracker_unregister_counter(const u64* count) {
  GpuMemoryTracker* t = &g_tracker;
  for (u32 i = 0; i < t->counter_count; i++)
    if (t->counters[i].count == count) {
      // The last counter moves into the gap, so the order of the counters is not stable.
      t->counters[i] = t->counters[--t->counter_count];
      return i;
    }
  return t->counter_count;
}

u64 gpu_memory_tracker_resident_bytes(const void* pointer, u64 size) {
  if (!pointer || size == 0) return 0;
  u64 page = os_page_size();
  u64 start = (u64)pointer & ~(page - 1);
  u64 end = (u64)pointer + size;
  u64 pages = (size + page - 1) / page;
  if (pages > 4096) return 0;
  // The range may start inside a page. With 4,096-byte pages, 4,096 bytes at 0x1800 touch two
  // pages, so span is 2 while pages is 1; mincore writes one byte per touched page.
  u64 span = (end - start + page - 1) / page;  // pages the range touches
  Arena* scratch = tctx_scratch(nullptr);
  TempScope scope = temp_begin(scratch);
  unsigned char* vec = (unsigned char*)arena_push(scratch, span, 1, 1);
  u64 resident = 0;
  if (mincore((void*)start, span * page, vec) == 0) {
    for (u64 i = 0; i < span && i < pages; i++)
      if (vec[i] & 1) resident++;
  }
  temp_end(scope);
  return resident * page;
}

static u64 process_working_set() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, rss = 0;
  int n = fscanf(f, "%llu %llu", &size, &rss);
  fclose(f);
  // The second field counts resident pages: 1,000 pages of 4,096 bytes give 4,096,000 bytes.
  return n == 2 ? rss * (u64)sysconf(_SC_PAGESIZE) : 0;
}

// Returns the live tracker, not a copy, so later adds and removes show through the pointer.
const GpuMemoryTracker* gpu_memory_tracker_snapshot() {
  tracker_init();
  GpuMemoryTracker* t = &g_tracker;
  t->resident_bytes = 0;
  for (u32 i = 0; i < t->entry_count; i++) {
    GpuMemoryTrackerEntry* e = &t->entries[i];
    e->resident_bytes = e->label && e->cpu_range ? gpu_memory_tracker_resident_bytes(e->cpu_range, e->cpu_range_size) : 0;
    t->resident_bytes += e->resident_bytes;
  }
  t->counter_bytes = 0;
  for (u32 c = 0; c < t->counter_count; c++) {
    u64 value = *t->counters[c].count * t->counters[c].element_size;
    // Labels are matched by address, so a counter reaches an entry only if both were given the
    // same string pointer.
    for (u32 i = 0; i < t->entry_count; i++)
      if (t->entries[i].label == t->counters[c].label) t->entries[i].counter_bytes = value;
    t->counter_bytes += value;
  }
  t->process_working_set = process_working_set();
  return t;
}

u64 gpu_memory_tracker_total() { return g_tracker.total_bytes; }

const char* gpu_memory_tracker_label(u32 index, u64 object) {
  GpuMemoryTracker* t = &g_tracker;
  // The index wins when it names a live entry; otherwise the object handle is looked up.
  if (index < t->entry_count && t->entries[index].label) return t->entries[index].label;
  if (!object) return "unlabeled";
  gpu_memory_tracker_snapshot();
  for (u32 i = 0; i < t->entry_count; i++)
    if (t->entries[i].label && t->entries[i].object == object) return t->entries[i].label;
  return "unlabeled";
}

// The lane plan: thread and lane counts from the command line, the environment, the app and
// the CPU topology, and the pinning of each lane thread.
#include "lib/lane_plan.h"

#include <string.h>

#include "lib/log.h"
#include "lib/memory.h"
#include "base/os_env.h"

// Settles how many lane threads start, how many of them run the app, and which topology entry each
// slot gets. lane_plan_make chooses one request, then lane_plan_clamp bounds it and fills the slot
// table. lane_plan_log and lane_plan_placement only read the finished layout; the log needs the
// topology the plan was made from, because cores holds indices into it. This name table is indexed
// by LaneSource, so its order must follow the enum.
static const char* const k_source_names[4] = {"auto", "QnAppConfig.lanes", "QN_LANES", "--lanes"};

bool parse_lane_count(const char* text, u32* out) {
  if (!text) return false;
  if (strcmp(text, "auto") == 0) {
    *out = 0;
    return true;
  }
  u32 length = 0, value = 0;
  for (const char* p = text; *p; p++, length++) {
    // Refusing a tenth digit before the multiplication keeps value at 999999999 or less, so the
    // u32 cannot wrap. Leading zeros count as digits: "007" gives 7.
    if (*p < '0' || *p > '9' || length >= 9) return false;
    value = value * 10 + (u32)(*p - '0');
  }
  if (length == 0 || value == 0) return false;
  *out = value;
  return true;
}

LaneLayout* lane_plan_clamp(LaneLayout* out, const OsCpuTopology* topo, u32 requested, u32 source, u32 thread_limit) {
  memset(out, 0, sizeof(*out));
  out->source = source;
  u32 logical = topo->logical_count ? topo->logical_count : 1;
  u32 cap = thread_limit < QN_MAX_LANES ? thread_limit : QN_MAX_LANES;
  // A thread limit of 0 still leaves the main thread.
  if (cap < 1) cap = 1;
  if (requested > cap) {
    QN_LOG_WARN("lib", "% lanes requested, running % (%)", requested, cap,
                cap == QN_MAX_LANES ? "QN_MAX_LANES" : "the most this platform can start");
    requested = cap;
  }
  // Threads cover every logical processor even when fewer lanes are asked for: 4 requested on 16
  // processors with a cap of 128 gives 16 threads and 4 lanes.
  u32 wanted = requested > logical ? requested : logical;
  out->threads = wanted < cap ? wanted : cap;
  u32 lanes = requested;
  if (requested == 0) {
    // With known classes, auto counts only the cores of class 0; a count of 0 or one above the
    // thread count falls back to all threads.
    lanes = topo->classes_known ? topo->cores_per_class[0] : topo->core_count;
    if (lanes == 0 || lanes > out->threads) lanes = out->threads;
  }
  out->lanes = lanes;

  // Cores first, their SMT siblings after, so that the first lanes get whole cores.
  u32 appended = 0;
  // Topology order is kept within each pass: smt_sibling values 0, 1, 0, 1 give cores 0, 2, 1, 3.
  for (u32 pass = 0; pass < 2; pass++) {
    for (u32 i = 0; i < topo->logical_count && appended < QN_MAX_LANES; i++) {
      bool first = topo->cores[i].smt_sibling == 0;
      if (first == (pass == 0)) out->cores[appended++] = i;
    }
  }
  // Slots beyond the listed processors wrap around: with 4 entries and 6 threads, slots 4 and 5
  // repeat slots 0 and 1. An empty topology gives index 0 throughout.
  for (u32 j = appended; j < out->threads; j++) out->cores[j] = appended ? out->cores[j % appended] : 0;
  return out;
}

LaneLayout* lane_plan_make(LaneLayout* out, const char* lanes_arg, u32 app_lanes, const OsCpuTopology* topo,
                           u32 thread_limit) {

  u32 requested = 0, source = LANE_SOURCE_AUTO;
  // Kept apart from requested because an explicit "auto" parses to 0 and must still override the
  // lower-ranked sources.
  bool decided = false;
  if (lanes_arg) {
    u32 value;
    if (parse_lane_count(lanes_arg, &value)) {
      requested = value;
      source = LANE_SOURCE_ARG;
      decided = true;
    } else {
      QN_LOG_WARN("lib", "--lanes \"%\" is neither a positive count nor \"auto\"; ignoring it", lanes_arg);
    }
  }

  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  char* env = (char*)arena_push(scratch, 32, 1, 1);
  if (os_env_get("QN_LANES", env, 32) != 0) {
    u32 value;
    // Parsed even when the argument has already decided, so a malformed variable is still
    // reported.
    if (!parse_lane_count(env, &value)) {
      QN_LOG_WARN("lib", "QN_LANES=\"%\" is neither a positive count nor \"auto\"; ignoring it", env);
    } else if (!decided) {
      requested = value;
      source = LANE_SOURCE_ENV;
      decided = true;
    }
  }
  u32 placement = 0;
  if (os_env_get("QN_LANE_PLACEMENT", env, 32) != 0) {
    if (strcmp(env, "on") == 0) {
      placement = 1;
    } else if (strcmp(env, "off") != 0) {
      QN_LOG_WARN("lib", "QN_LANE_PLACEMENT=\"%\" is neither \"on\" nor \"off\"; keeping off", env);
    }
  }
  temp_end(scope);

  if (!decided && app_lanes != 0) {
    requested = app_lanes;
    source = LANE_SOURCE_APP_CONFIG;
  }

  LaneLayout layout;
  lane_plan_clamp(&layout, topo, requested, source, thread_limit);
  *out = layout;
  // Set after the copy, since lane_plan_clamp zeroes the whole layout.
  out->placement = placement;
  if (out->source == LANE_SOURCE_AUTO && out->lanes > thread_limit) out->lanes = thread_limit;
  return out;
}

void lane_plan_log(const LaneLayout* layout, const OsCpuTopology* topo) {
  Arena* scratch = tctx_scratch_for(nullptr);
  TempScope scope = temp_begin(scratch);
  const u64 cap = 256;  // 255 characters and the terminator; longer text is cut
  char* line = (char*)arena_push(scratch, cap, 1, 0);
  u64 n = qn_format(line, cap, "lanes: % (%) of % threads", layout->lanes,
                    k_source_names[layout->source < 4 ? layout->source : 0], layout->threads);
  u32 per_rank[OS_CPU_MAX_CLASSES] = {};
  u32 smt = 0;
  for (u32 slot = 0; slot < layout->lanes && slot < QN_MAX_LANES; slot++) {
    u32 index = layout->cores[slot];
    // An empty topology still yields a lane with index 0, which has no entry to read.
    if (index >= topo->logical_count) continue;
    const OsCpuCore* core = &topo->cores[index];
    if (core->smt_sibling != 0) {
      smt++;
    } else {
      per_rank[core->class_rank < OS_CPU_MAX_CLASSES ? core->class_rank : OS_CPU_MAX_CLASSES - 1]++;
    }
  }
  for (u32 rank = 0; rank < OS_CPU_MAX_CLASSES; rank++) {
    if (per_rank[rank]) n += qn_format(line + n, cap - n, ", % on class-% cores", per_rank[rank], rank);
  }
  if (smt) n += qn_format(line + n, cap - n, ", % on SMT siblings", smt);
  qn_format(line + n, cap - n, ", placement %", layout->placement ? "on" : "off");
  QN_LOG_INFO("lib", "%", line);
  temp_end(scope);
}

u32 lane_plan_placement(const LaneLayout* layout, u32 slot, u32* set, u32* ideal) {
  if (!layout->placement || slot >= layout->threads) return 0;
  u32 count = 0;
  // Every slot gets the same set, drawn from all threads, and differs only in its ideal entry:
  // cores 0, 2, 1, 3, 0, 2 give a set of 4, and slot 4 has ideal 0.
  for (u32 t = 0; t < layout->threads; t++) {
    u32 entry = layout->cores[t];
    bool present = false;
    for (u32 k = 0; k < count && !present; k++) present = set[k] == entry;
    if (!present) set[count++] = entry;
  }
  *ideal = layout->cores[slot];
  return count;
}

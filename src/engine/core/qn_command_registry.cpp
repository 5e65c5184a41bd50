// Debug command registry, request queue, result ring and the built-in `log` command.
#include "engine/core/qn_command_registry.h"

#include <string.h>

#include "lib/string_builder.h"
#include "lib/thread_context.h"
#include "os/os.h"

// Keeps named commands in a table and runs them either at once through qn_command_execute or later
// through a queue. qn_command_post copies a request into the current one of two queue sides and
// returns an id; qn_command_drain, on the main thread, swaps the sides, executes the taken list in
// order and stores each outcome under its id for qn_command_result_read. One spin lock guards the
// table, the queue sides and the results, and is released before a handler runs. The first
// registration creates the registry; until then posting returns 0 and draining does nothing.
struct QnCommandArray {
  u32 capacity;
  u32 count;
  QnCommandDesc* data;
  Allocator allocator;
};

// request_id tells which request the slot holds now, since later ids reuse it.
struct QnCommandResultSlot {
  u32 request_id;
  QnCommandResult result;
};

// A FIFO list whose nodes, strings and payloads all live in the side's own arena, so one reset
// frees them together.
struct QnCommandQueueSide {
  QnCommandNode* head;
  QnCommandNode* tail;
  Arena* arena;
};

struct QnCommandRegistry {
  i32 lock;
  b32 created;
  Arena* arena;
  QnCommandArray commands;
  QnCommandQueueSide sides[2];
  // Index of the side that posts append to; the drain flips it between 0 and 1.
  u32 current_side;
  u32 next_request_id;
  QnCommandResultSlot* results;
};

// Static storage starts zeroed, so the lock is free and created is 0 before the first
// registration.
static QnCommandRegistry g_cmd;

// Not recursive: taking it again on the same thread spins forever, so code that already holds it
// must call only helpers that don't lock.
static void cmd_lock() {
  for (;;) {
    i32 expected = 0;
    if (__atomic_compare_exchange_n(&g_cmd.lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// The release store pairs with the acquire in cmd_lock, so the next holder sees all writes made
// under the lock.
static void cmd_unlock() { __atomic_exchange_n(&g_cmd.lock, 0, __ATOMIC_RELEASE); }

// Copies text into a result, cut to 127 characters.
static void result_set_text(QnCommandResult* r, const char* text, u32 len) {
  if (len > QN_COMMAND_TEXT_MAX) len = QN_COMMAND_TEXT_MAX;
  if (len) memcpy(r->text, text, len);
  r->text[len] = 0;
  r->text_len = len;
}

// ---- undo groups --------------------------------------------------------------------------

void undo_group_begin(QnUndoHistory* undo) {
  // Only the outermost begin opens a new group; nested ones join it, so their entries share one
  // group number.
  if (undo->depth++ == 0) undo->current_group = ++undo->group_counter;
}

void undo_group_end(QnUndoHistory* undo) {
  // An end without a matching begin leaves depth at 0.
  if (undo->depth > 0) undo->depth--;
}

u32 undo_latest_group(const QnUndoHistory* undo) {
  if (!undo || undo->count == 0 || undo->capacity == 0 || !undo->entries) return 0;
  // The entries form a ring: with start 6, count 4 and capacity 8 the newest is at (6 + 4 - 1) % 8
  // = 1.
  return undo->entries[(undo->start + undo->count - 1) % undo->capacity].group;
}

// ---- the built-in `log` command -----------------------------------------------------------

static b32 is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits the arguments into level, category and the rest: "warn net link lost" logs "link lost" at
// LOG_WARN under "net".
static void cmd_log(QnCommandContext* ctx, u64) {
  const char* s = ctx->args;
  u32 word = 0;
  while (s[word] && !is_blank(s[word])) word++;
  i32 level = -1;
  if (span_equals(s, word, "info", 4)) level = LOG_INFO;
  else if (span_equals(s, word, "warn", 4)) level = LOG_WARN;
  else if (span_equals(s, word, "error", 5)) level = LOG_ERROR;
  if (level < 0) {
    qn_command_set_result(ctx, "log needs a level: info, warn or error");
    return;
  }
  s += word;
  while (is_blank(*s)) s++;
  u32 cat_len = 0;
  while (s[cat_len] && !is_blank(s[cat_len])) cat_len++;
  Arena* scratch = tctx_scratch(nullptr);
  TempScope temp = temp_begin(scratch);
  // The category is a slice of the arguments without its own terminator, so it needs a copy.
  char* category = (char*)arena_push(scratch, (u64)cat_len + 1, 1, 0);
  if (category) {
    cstr_copy_n(category, cat_len + 1, s, cat_len);
    s += cat_len;
    while (is_blank(*s)) s++;
    // The message goes in as an argument to "%", so a percent sign in it is not read as a
    // placeholder.
    auto pack = fmt_pack(s);
    log_write(level, category, "%", pack.args(), "script", 0);
  }
  temp_end(temp);
}

// ---- registration -------------------------------------------------------------------------

// Makes room for one more descriptor: doubling, through the arena's reallocate with zeroing.
static b32 commands_reserve_one(QnCommandArray* a) {
  if (a->count < a->capacity) return 1;
  u32 cap = a->capacity ? a->capacity : 8;
  while (cap < a->count + 1) cap *= 2;
  void* grown = a->allocator.realloc(a->allocator.context, a->data, (u64)cap * sizeof(QnCommandDesc), 1);
  if (!grown) {
    QN_LOG_ERROR("engine", "qn_command_register_desc: no memory for % commands", cap);
    return 0;
  }
  // Pointer and capacity change only after the growth succeeded; on failure the caller adds
  // nothing.
  a->data = (QnCommandDesc*)grown;
  a->capacity = cap;
  return 1;
}

// The caller holds the lock. A name already present has its descriptor replaced in place, so names
// stay unique; the name string itself is not copied and must outlive the registry.
static void commands_put(const QnCommandDesc* desc) {
  QnCommandArray* a = &g_cmd.commands;
  for (u32 i = 0; i < a->count; i++) {
    if (cstr_equals(a->data[i].name, desc->name)) {
      a->data[i] = *desc;
      return;
    }
  }
  if (!commands_reserve_one(a)) return;
  a->data[a->count++] = *desc;
}

// Called under the lock by the first registration.
static b32 registry_create() {
  Arena* arena = ARENA_CREATE(QN_MB(1), QN_KB(4));
  if (!arena) return 0;
  arena_set_name(arena, "qn: command registry");
  for (u32 i = 0; i < 2; i++) {
    Arena* q = ARENA_CREATE(QN_MB(4), QN_KB(16));
    if (!q) return 0;
    arena_set_name(q, "qn: command queue");
    g_cmd.sides[i] = QnCommandQueueSide{nullptr, nullptr, q};
  }
  g_cmd.arena = arena;
  QnCommandArray* a = &g_cmd.commands;
  arena_allocator(&a->allocator, arena);
  a->data = (QnCommandDesc*)a->allocator.alloc(a->allocator.context, 64 * sizeof(QnCommandDesc), 8, 1);
  a->capacity = a->data ? 64 : 0;
  a->count = 0;
  g_cmd.results = (QnCommandResultSlot*)a->allocator.alloc(
      a->allocator.context, QN_COMMAND_RESULT_RING * sizeof(QnCommandResultSlot), 8, 1);
  if (!a->data || !g_cmd.results) return 0;
  g_cmd.current_side = 0;
  // Ids start at 1 because qn_command_post returns 0 for a request that was not queued.
  g_cmd.next_request_id = 1;
  // Set only once the arenas and both tables exist, because the other functions test it before
  // touching them.
  g_cmd.created = 1;
  QnCommandDesc log_desc{"log", cmd_log, 0, QN_CMD_NO_ECHO, nullptr};
  // Goes straight to commands_put, since qn_command_register_desc would take the held lock again.
  commands_put(&log_desc);
  return 1;
}

void qn_command_register_desc(const QnCommandDesc* desc) {
  QN_ASSERT_MSG(!(desc->flags & QN_CMD_UNDOABLE) || desc->undo,
                "qn_command_register_desc: QN_CMD_UNDOABLE needs desc->undo");
  cmd_lock();
  if (!g_cmd.created && !registry_create()) {
    cmd_unlock();
    QN_LOG_ERROR("engine", "qn_command_register_desc: the command registry could not be created");
    return;
  }
  commands_put(desc);
  cmd_unlock();
}

void qn_command_register(const char* name, QnCommandHandler handler, u64 user) {
  QnCommandDesc desc{name, handler, user, QN_CMD_NO_ECHO, nullptr};
  qn_command_register_desc(&desc);
}

// ---- queue --------------------------------------------------------------------------------

u32 qn_command_post(const char* name, const char* args, const void* payload, u32 payload_size) {
  if (!name) return 0;
  if (!payload) payload_size = 0;
  // Lengths are measured before locking, which keeps the time other threads spin short.
  u32 name_len = (u32)strlen(name);
  u32 args_len = args ? (u32)strlen(args) : 0;
  cmd_lock();
  if (!g_cmd.created) {
    cmd_unlock();
    return 0;
  }
  QnCommandQueueSide* side = &g_cmd.sides[g_cmd.current_side];
  // Node and payload share one allocation, with the payload starting right at node + 1.
  QnCommandNode* node = (QnCommandNode*)arena_push(side->arena, sizeof(QnCommandNode) + payload_size, 8, 0);
  char* name_copy = (char*)arena_push(side->arena, (u64)name_len + 1, 1, 0);
  char* args_copy = args ? (char*)arena_push(side->arena, (u64)args_len + 1, 1, 0) : nullptr;
  if (!node || !name_copy || (args && !args_copy)) {
    cmd_unlock();
    QN_LOG_ERROR("engine", "qn_command_post: the command queue is full, '%' dropped", name);
    return 0;
  }
  memcpy(name_copy, name, (u64)name_len + 1);
  if (args_copy) memcpy(args_copy, args, (u64)args_len + 1);
  if (payload_size) memcpy(node + 1, payload, payload_size);
  u32 id = g_cmd.next_request_id++;
  if (g_cmd.next_request_id == 0) g_cmd.next_request_id = 1;  // 0 stays "not queued"
  node->next = nullptr;
  node->request_id = id;
  node->name = name_copy;
  node->args = args_copy;
  node->payload_size = payload_size;
  if (side->tail)
    side->tail->next = node;
  else
    side->head = node;
  side->tail = node;
  cmd_unlock();
  return id;
}

// Returns 0 and leaves out untouched while the request is still waiting, or once a later id has
// taken its slot: ids QN_COMMAND_RESULT_RING apart share one.
b32 qn_command_result_read(u32 request_id, QnCommandResult* out) {
  b32 found = 0;
  cmd_lock();
  if (g_cmd.created && request_id) {
    QnCommandResultSlot* slot = &g_cmd.results[request_id % QN_COMMAND_RESULT_RING];
    if (slot->request_id == request_id) {
      *out = slot->result;
      found = 1;
    }
  }
  cmd_unlock();
  return found;
}

void qn_command_drain(const QnCommandFrameInfo* frame) {
  QN_ASSERT(is_main_thread());
  QN_ASSERT_MSG(frame->events != nullptr, "qn_command_drain: events is never NULL");
  cmd_lock();
  if (!g_cmd.created) {
    cmd_unlock();
    return;
  }
  u32 drained = g_cmd.current_side;
  QnCommandQueueSide* side = &g_cmd.sides[drained];
  QnCommandNode* list = side->head;
  side->head = side->tail = nullptr;
  // Commands posted by handlers during this drain land on the other side and wait for the next
  // one, so a command that posts itself cannot keep the loop running.
  g_cmd.current_side = drained ^ 1u;
  cmd_unlock();

  for (QnCommandNode* node = list; node; node = node->next) {
    QnCommandRequest request{};
    request.name = node->name;
    request.args = node->args;
    request.payload = node->payload_size ? (const void*)(node + 1) : nullptr;
    request.events = frame->events;
    request.time = frame->time;
    request.width = frame->width;
    request.height = frame->height;
    request.pixel_ratio = frame->pixel_ratio;
    QnCommandResult result;
    // Runs without the lock, because qn_command_execute takes it and handlers may post or register
    // commands.
    qn_command_execute(&request, &result);
    cmd_lock();
    QnCommandResultSlot* slot = &g_cmd.results[node->request_id % QN_COMMAND_RESULT_RING];
    slot->request_id = node->request_id;
    slot->result = result;
    cmd_unlock();
  }
  // Producers now fill the other side, so this side's arena is ours alone until the next drain.
  if (list) arena_reset(side->arena);
}

// ---- execution ----------------------------------------------------------------------------

QnCommandResult* qn_command_execute(const QnCommandRequest* request, QnCommandResult* out) {
  QN_ASSERT(is_main_thread());
  QN_ASSERT_MSG(request->events != nullptr, "qn_command_execute: events is never NULL");
  memset(out, 0, sizeof(*out));

  QnCommandDesc desc{};
  b32 found = 0;
  cmd_lock();
  if (g_cmd.created) {
    for (u32 i = 0; i < g_cmd.commands.count; i++) {
      if (cstr_equals(g_cmd.commands.data[i].name, request->name)) {
        // Copied out, because a registration after the unlock may overwrite the entry or move the
        // whole array.
        desc = g_cmd.commands.data[i];
        found = 1;
        break;
      }
    }
  }
  cmd_unlock();

  if (!found) {
    out->text_len = (u32)qn_format(out->text, sizeof out->text, "unknown command '%'", request->name);
    return out;
  }

  Arena* scratch = tctx_scratch(nullptr);
  TempScope temp = temp_begin(scratch);

  out->found = 1;
  // Success is the default; a handler reports failure through qn_command_set_result.
  out->ok = 1;
  out->undoable = desc.flags & QN_CMD_UNDOABLE;
  const char* args = request->args ? request->args : "";
  u32 name_len = (u32)strlen(request->name);
  u32 args_len = (u32)strlen(args);
  // The separating space counts only with arguments: "spawn" with "a b" gives 5 + 1 + 3 = 9,
  // "spawn" alone 5.
  u64 line_len = (u64)name_len + (args_len ? 1 + args_len : 0);
  char* line = (char*)arena_push(scratch, line_len + 1, 1, 0);
  if (line) {
    memcpy(line, request->name, name_len);
    if (args_len) {
      line[name_len] = ' ';
      memcpy(line + name_len + 1, args, args_len);
    }
    line[line_len] = 0;
    // The command line is the default result text and stays unless the handler replaces it.
    result_set_text(out, line, (u32)(line_len > QN_COMMAND_TEXT_MAX ? QN_COMMAND_TEXT_MAX : line_len));
    if (!(desc.flags & QN_CMD_NO_ECHO)) QN_LOG_INFO("engine", "> %", (const char*)line);
  }
  temp_end(temp);

  QnCommandContext ctx{};
  ctx.events = request->events;
  ctx.args = args;
  ctx.time = request->time;
  ctx.width = request->width;
  ctx.height = request->height;
  ctx.pixel_ratio = request->pixel_ratio;
  ctx.result = out;
  ctx.payload = request->payload;

  // Comparing the newest group before and after shows whether the handler recorded anything: 7
  // then 8 reports group 8, 7 then 7 reports 0.
  u32 before = undo_latest_group(desc.undo);
  if (desc.flags & QN_CMD_UNDOABLE) {
    undo_group_begin(desc.undo);
    if (desc.handler) desc.handler(&ctx, desc.user);
    undo_group_end(desc.undo);
    u32 after = undo_latest_group(desc.undo);
    out->undo = desc.undo;
    out->undo_group = after != before ? after : 0;
  } else if (desc.handler) {
    desc.handler(&ctx, desc.user);
  }

  if (!out->ok) QN_LOG_WARN("engine", "% failed: %", request->name, (const char*)out->text);
  return out;
}

// Marks the command as failed as well as setting its text, so it is not for success messages. A
// null text becomes an empty one.
void qn_command_set_result(QnCommandContext* ctx, const char* text) {
  if (!ctx || !ctx->result) return;
  ctx->result->ok = 0;
  result_set_text(ctx->result, text ? text : "", text ? (u32)strlen(text) : 0);
}

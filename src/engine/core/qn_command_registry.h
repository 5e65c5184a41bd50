// Debug commands: a process-wide registry of named handlers, a double-buffered request queue
// that the main thread drains once per frame, and a ring of the last 256 results.
#pragma once

#include "base/base.h"
#include "lib/memory.h"

struct QnInputSnapshot;

#define QN_CMD_NO_ECHO 1u   // the command line is not logged
#define QN_CMD_UNDOABLE 2u  // the handler's changes form one undo group; needs desc->undo

#define QN_COMMAND_TEXT_MAX 127u
#define QN_COMMAND_RESULT_RING 256u

// An entry of an undo history; only the group it belongs to is kept here.
struct QnUndoEntry {
  u32 group;
};

struct QnUndoHistory {
  u32 capacity;
  QnUndoEntry* entries;
  u32 start;
  u32 count;
  u32 group_counter;
  u32 depth;
  u32 current_group;
};

void undo_group_begin(QnUndoHistory* undo);
void undo_group_end(QnUndoHistory* undo);
u32 undo_latest_group(const QnUndoHistory* undo);

struct QnCommandResult {
  u32 found;
  u32 ok;
  u32 undoable;
  u32 undo_group;
  QnUndoHistory* undo;
  u32 text_len;
  char text[QN_COMMAND_TEXT_MAX + 1];
};

struct QnCommandContext {
  QnInputSnapshot* events;  // the frame's pending input; handlers may add events
  const char* args;         // never null
  f32 time;
  u32 width;
  u32 height;
  f32 pixel_ratio;
  QnCommandResult* result;
  const void* payload;  // null when the request had none
};

typedef void (*QnCommandHandler)(QnCommandContext* ctx, u64 user);

struct QnCommandDesc {
  const char* name;  // kept by pointer: must outlive the registration
  QnCommandHandler handler;
  u64 user;
  u32 flags;
  QnUndoHistory* undo;
};

struct QnCommandNode {
  QnCommandNode* next;
  u32 request_id;
  const char* name;
  const char* args;  // may be null
  u32 payload_size;  // 0: no payload; else the bytes follow this header
};

struct QnCommandFrameInfo {
  QnInputSnapshot* events;  // never null
  f32 time;
  u32 width;
  u32 height;
  f32 pixel_ratio;
};

struct QnCommandRequest {
  const char* name;
  const char* args;
  const void* payload;  // null when the payload size is 0
  QnInputSnapshot* events;
  f32 time;
  u32 width;
  u32 height;
  f32 pixel_ratio;
};

void qn_command_register_desc(const QnCommandDesc* desc);
void qn_command_register(const char* name, QnCommandHandler handler, u64 user);
void qn_command_drain(const QnCommandFrameInfo* frame);
QnCommandResult* qn_command_execute(const QnCommandRequest* request, QnCommandResult* out);
void qn_command_set_result(QnCommandContext* ctx, const char* text);

// Queues a request on the side producers currently fill; any thread. Returns its request id
// (the result ring is addressed by the low 8 bits), 0 when the registry does not exist yet.
u32 qn_command_post(const char* name, const char* args, const void* payload, u32 payload_size);
// Copies the ring entry of a request id when it still holds that request's result.
b32 qn_command_result_read(u32 request_id, QnCommandResult* out);

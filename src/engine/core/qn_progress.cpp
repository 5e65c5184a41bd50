#include "engine/core/qn_progress.h"

#include <limits.h>
#include <string.h>

#define QN_PROGRESS_ENV "QN_PROGRESS"
#define QN_PROGRESS_LAYOUT_ENV "QN_PROGRESS_LAYOUT"

// Only a value that names a real descriptor counts: a number past the int range would be cut
// to some other descriptor by the write.
static b32 progress_parse_handle(const char* text, u64* out) {
  if (!text[0]) return 0;
  u64 value = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (u64)(*c - '0');
    if (value > (u64)INT_MAX) return 0;
  }
  *out = value;
  return 1;
}

void qn_progress_open(QnProgress* progress) {
  *progress = {};
  char value[32];
  if (!os_env_get(QN_PROGRESS_ENV, value, sizeof value)) return;
  char layout[4];
  os_env_get(QN_PROGRESS_LAYOUT_ENV, layout, sizeof layout);
  // Children we start must not write into our parent's pipe.
  os_env_set(QN_PROGRESS_ENV, nullptr);
  os_env_set(QN_PROGRESS_LAYOUT_ENV, nullptr);

  u64 handle_value = 0;
  if (!progress_parse_handle(value, &handle_value)) {
    QN_LOG_ERROR("lib", "qn_progress_open: unparseable % value '%'", QN_PROGRESS_ENV, value);
    return;
  }
  // The number must name the pipe (or socket) the parent left us, never one of our own files:
  // records written into the session log would damage it.
  const char* refusal = os_descriptor_refusal(handle_value, OS_DESCRIPTOR_PIPE | OS_DESCRIPTOR_SOCKET);
  if (refusal) {
    QN_LOG_ERROR("lib", "qn_progress_open: % names descriptor %, %, not an inherited pipe; no progress records",
                 QN_PROGRESS_ENV, handle_value, refusal);
    return;
  }
  progress->pipe = os_handle_from_value(handle_value);
  progress->open = 1;
  progress->layout3 = strcmp(layout, "3") == 0;
}

static void put_u32(u8* at, u32 v) {
  for (u32 i = 0; i < 4; i++) at[i] = (u8)(v >> (8 * i));
}

static void put_u64(u8* at, u64 v) {
  for (u32 i = 0; i < 8; i++) at[i] = (u8)(v >> (8 * i));
}

b32 qn_progress_send(QnProgress* progress, u32 phase, u64 first_count, u64 second_count, i32 first_value,
                     i32 second_value, const char* text) {
  if (phase != 0 && phase != 7 && phase != 8) progress->last_phase = phase;
  if (!progress->open) return 0;

  u8 record[QN_PROGRESS_RECORD_SIZE_3];
  memset(record, 0, sizeof record);
  u32 size = progress->layout3 ? QN_PROGRESS_RECORD_SIZE_3 : QN_PROGRESS_RECORD_SIZE_2;
  put_u32(record + 0, progress->layout3 ? QN_PROGRESS_MAGIC_3 : QN_PROGRESS_MAGIC_2);
  put_u32(record + 4, phase);
  put_u32(record + 8, (u32)first_value);
  put_u32(record + 12, (u32)second_value);
  put_u64(record + 16, first_count);
  put_u64(record + 24, second_count);
  put_u32(record + 32, (u32)first_value);
  put_u32(record + 36, (u32)second_value);
  if (text) {
    u32 max = size - QN_PROGRESS_HEAD_SIZE - 1;
    u32 len = (u32)strnlen(text, max);
    memcpy(record + QN_PROGRESS_HEAD_SIZE, text, len);
  }
  // One write: records up to the pipe's atomic size never interleave with other writers.
  return os_handle_write(progress->pipe, record, size);
}

void qn_progress_close(QnProgress* progress) {
  if (progress->open) os_handle_close(&progress->pipe);
  progress->open = 0;
}

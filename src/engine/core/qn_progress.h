// The progress channel: a parent process that started us passes the write end of a pipe in
// QN_PROGRESS (on this platform an inherited file descriptor number) and we write fixed-size
// records to it at notable points of start-up.
#pragma once

#include "base/base.h"
#include "os/os.h"

#define QN_PROGRESS_MAGIC_2 0x516E5002u
#define QN_PROGRESS_MAGIC_3 0x516E5003u
#define QN_PROGRESS_RECORD_SIZE_2 104u
#define QN_PROGRESS_RECORD_SIZE_3 296u
#define QN_PROGRESS_HEAD_SIZE 40u

struct QnProgress {
  OsHandle pipe;
  u32 open;
  u32 layout3;     // 1: the 296-byte layout
  u32 last_phase;  // the last phase sent other than 0, 7 and 8
};

// Must run before other threads read the environment: it removes both variables.
void qn_progress_open(QnProgress* progress);
// Returns whether every byte was written; a closed channel or broken pipe gives 0 silently.
b32 qn_progress_send(QnProgress* progress, u32 phase, u64 first_count, u64 second_count, i32 first_value,
                     i32 second_value, const char* text);
void qn_progress_close(QnProgress* progress);

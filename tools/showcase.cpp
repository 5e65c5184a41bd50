// A small program of the engine that shows what is built so far: it starts the platform
// clock and logger, writes a few lines to the console and to a session log, and says where
// that log is.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "lib/memory.h"
#include "os/os.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "showcase_session.log";
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "showcase: cannot open the session log %s\n", path);
    return 1;
  }
  log_set_session_file(fd);

  u64 start = os_now_ns();
  QN_LOG_INFO("engine", "showcase: platform clock and logger started (page size %)", os_page_size());

  Arena* arena = ARENA_CREATE(QN_MB(64), 0);
  arena_set_name(arena, "showcase");
  for (u32 i = 0; i < 1000; i++) arena_push(arena, 1024, 16, 1);
  QN_LOG_INFO("engine", "arena '%': used %, committed %, reserved %", "showcase", fa_bytes(arena_used(arena)),
              fa_bytes(arena_committed(arena)), fa_bytes(arena_reserved(arena)));

  char date[11];
  os_date_utc(date);
  QN_LOG_INFO("engine", "today (UTC) is %, unix time % ms", (const char*)date, os_unix_ms());
  os_sleep_us(20000);
  QN_LOG_WARN("engine", "a warning line, coloured on a terminal");
  QN_LOG_INFO("engine", "slept %: % ms by the monotonic clock", "20 ms",
              fa_f64(os_ns_to_ms(os_elapsed_ns(os_now_ns(), start)), 4));
  arena_destroy(arena);

  log_set_session_file(OS_INVALID_HANDLE);
  close(fd);
  char real[4096];
  printf("session log written to %s\n", realpath(path, real) ? real : path);
  return 0;
}

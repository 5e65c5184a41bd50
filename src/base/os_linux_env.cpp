// Environment variables over the C library's environment.
#include <stdlib.h>
#include <string.h>

#include "base/os_env.h"

u32 os_env_get(const char* name, char* out, u32 cap) {
  if (out && cap) out[0] = 0;
  if (!name || !out || !cap) return 0;
  const char* value = getenv(name);
  if (!value || !*value) return 0;
  u64 len = strlen(value);
  if (len + 1 > cap) return 0;  // a value that does not fit is not cut
  memcpy(out, value, len + 1);
  return (u32)len;
}

b32 os_env_set(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return 0;
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// The decoders' CPU-level paths under test: whether this machine runs a level, and a guard that
// forces one for the guard's lifetime.
#pragma once

#include "codecs/image_decode.h"
#include "os/os_cpu.h"

inline bool level_runs(u32 level) { return (u32)os_cpu_detect_level() >= level; }

struct LevelGuard {
  explicit LevelGuard(i32 level) { image_test_force_cpu_level(level); }
  ~LevelGuard() { image_test_force_cpu_level(-1); }
};

// Environment variables of the process.
#pragma once

#include "base/base.h"

// Copies the value into out; its length, 0 (and out empty) when unset, empty or longer than cap - 1.
u32 os_env_get(const char* name, char* out, u32 cap);
// A null value removes the variable. False for an empty name or one with '='.
b32 os_env_set(const char* name, const char* value);

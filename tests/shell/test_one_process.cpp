// The shell's tests also run as one process: each test starts with the logger as the program
// started.
#include "support/one_process.h"

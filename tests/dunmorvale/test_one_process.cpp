// The game's tests also run as one process. A game start lowers the log level to warnings and
// only its shutdown brings the level back, so each test starts with the logger as the program
// started.
#include "support/one_process.h"

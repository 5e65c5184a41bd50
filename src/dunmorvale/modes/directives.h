// The directives board in the hangar: three campaign modifier cards whose on/off mask is one of
// seven directive sets, previewed while browsing and written to the profile when applied.
#pragma once

#include "base/base.h"

struct KsRun;

#define KS_DIRECTIVE_NIGHTFALL 1u
#define KS_DIRECTIVE_ENCIRCLEMENT 2u
#define KS_DIRECTIVE_REDLINE 4u

// The board's state beside the run's directives_open flag.
struct KsDirectiveBoard {
  u32 card_cursor;  // highlighted card 0..2
  u32 preview_set;  // set shown on the board (0..7)
  f32 board_time;   // seconds the board has been open
  f32 flash;        // highlight flash left after a change (s)
};

// Menu event bits of the board.
#define KS_DIRECTIVE_EVENT_OPENED 1u
#define KS_DIRECTIVE_EVENT_CURSOR 2u
#define KS_DIRECTIVE_EVENT_CHANGED 4u
#define KS_DIRECTIVE_EVENT_APPLIED 8u

// Opens the board, or runs one frame of it while it is open.
void directives_step(KsRun* run);
// The next set after `set` whose honors bit is clear; `set` itself when all seven are cleared.
u32 directives_next_open(u32 set, u32 honors);

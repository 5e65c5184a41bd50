// The directives board in the hangar: three campaign modifier cards whose on/off mask is one of
// seven directive sets, previewed while browsing and written to the profile when applied.
#pragma once


#include "base/base.h"
#include "dunmorvale/modes/modes_records.h"

struct KsOverlays;
struct KsProgress;
struct KsControls;
struct ProfileRecord;

// Menu event bits of the board.
#define KS_DIRECTIVE_EVENT_OPENED 1u
#define KS_DIRECTIVE_EVENT_CURSOR 2u
#define KS_DIRECTIVE_EVENT_CHANGED 4u
#define KS_DIRECTIVE_EVENT_APPLIED 8u

// Opens the board, or runs one frame of it while it is open with the frame's controls. Applying
// a set writes it to the profile and marks the profile dirty when it changed.
void directives_step(KsDirectiveBoard* board, KsOverlays* hangar, KsProgress* menu, ProfileRecord* saved,
                     u32* profile_dirty, const KsControls& controls);
// The next set after `set` whose honors bit is clear; `set` itself when all seven are cleared.
u32 directives_next_open(u32 set, u32 honors);

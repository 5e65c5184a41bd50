// What higher areas set in the weapons' groups, each call one write in the order the caller's
// step makes it. The pilot: the heat hold a dash's heat keeps, and the end of a lock-on lunge.
#pragma once

#include "dunmorvale/weapons/weapons_records.h"

// Holds the heat for at least seconds.
void heat_hold_at_least(KsPilotShared& shared, f32 seconds);
// The lock-on lunge is over.
void lunge_end(KsPilotShared& shared);

// What higher areas set in the weapons' groups.
#include "dunmorvale/weapons/weapons_marks.h"

void heat_hold_at_least(KsPilotShared& shared, f32 seconds) { shared.heat_hold = maxf(shared.heat_hold, seconds); }

void lunge_end(KsPilotShared& shared) { shared.lunge_active = 0; }

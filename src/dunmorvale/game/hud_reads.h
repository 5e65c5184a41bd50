// The HUD's, the menus' and the screens' inputs, filled from the game's fields by the frame driver.
#pragma once

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/hud/hud.h"
#include "dunmorvale/hud/hud_reads.h"
#include "dunmorvale/hud/menu_input.h"

MenuReads menu_reads(const KsGame* game);
MenuWrites menu_writes(KsGame* game);
// What the screens read and write beyond the frame's view.
HudScreenReads hud_screen_reads(const KsGame* game);
HudScreenWrites hud_screen_writes(KsGame* game);
// What the frame's view is gathered from, and what the lens audit reads.
HudGatherReads hud_gather_reads(KsGame* game);
LensAuditReads lens_audit_reads(const KsGame* game);
// The HUD of one frame with the game's fields.
void game_hud_frame(KsGame* game);
// The frame's view drawn with the screens' reads and writes of the game.
void game_hud_draw(KsGame* game, HudContext* c, HudView* v);

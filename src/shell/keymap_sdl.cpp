// SDL scancodes (USB HID usage ids) to the set-1 scan codes the input table is built on.
#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_scancode.h>

#include "engine/core/input.h"
#include "shell/linux_window.h"
#include "shell/qn_window.h"

namespace {
// Turns SDL's scancodes into set-1 codes and back through one constant table. Key events go
// forward through sdl_scancode_to_set1, and linux_window.cpp hands the code and extended flag on
// to qn_scan_translate to reach the engine's key. The other functions start from such a translated
// value and search the same table backwards, so both directions agree on which keys exist. Zero
// stands for no key both ways, and the only changing input is SDL's current keyboard layout.
struct Set1Code {
  u16 sdl;
  u8 code;
  // 1 for keys that set 1 sends with an E0 prefix. It tells apart keys sharing a code: 0x1C is
  // Return with 0 and keypad Enter with 1.
  u8 extended;
};

// Ordered by SDL scancode; keys without a set-1 make code of one byte (Pause) are left out.
const Set1Code kSet1Codes[] = {
    {SDL_SCANCODE_A, 0x1E, 0}, {SDL_SCANCODE_B, 0x30, 0}, {SDL_SCANCODE_C, 0x2E, 0},
    {SDL_SCANCODE_D, 0x20, 0}, {SDL_SCANCODE_E, 0x12, 0}, {SDL_SCANCODE_F, 0x21, 0},
    {SDL_SCANCODE_G, 0x22, 0}, {SDL_SCANCODE_H, 0x23, 0}, {SDL_SCANCODE_I, 0x17, 0},
    {SDL_SCANCODE_J, 0x24, 0}, {SDL_SCANCODE_K, 0x25, 0}, {SDL_SCANCODE_L, 0x26, 0},
    {SDL_SCANCODE_M, 0x32, 0}, {SDL_SCANCODE_N, 0x31, 0}, {SDL_SCANCODE_O, 0x18, 0},
    {SDL_SCANCODE_P, 0x19, 0}, {SDL_SCANCODE_Q, 0x10, 0}, {SDL_SCANCODE_R, 0x13, 0},
    {SDL_SCANCODE_S, 0x1F, 0}, {SDL_SCANCODE_T, 0x14, 0}, {SDL_SCANCODE_U, 0x16, 0},
    {SDL_SCANCODE_V, 0x2F, 0}, {SDL_SCANCODE_W, 0x11, 0}, {SDL_SCANCODE_X, 0x2D, 0},
    {SDL_SCANCODE_Y, 0x15, 0}, {SDL_SCANCODE_Z, 0x2C, 0},
    {SDL_SCANCODE_1, 0x02, 0}, {SDL_SCANCODE_2, 0x03, 0}, {SDL_SCANCODE_3, 0x04, 0},
    {SDL_SCANCODE_4, 0x05, 0}, {SDL_SCANCODE_5, 0x06, 0}, {SDL_SCANCODE_6, 0x07, 0},
    {SDL_SCANCODE_7, 0x08, 0}, {SDL_SCANCODE_8, 0x09, 0}, {SDL_SCANCODE_9, 0x0A, 0},
    {SDL_SCANCODE_0, 0x0B, 0},
    {SDL_SCANCODE_RETURN, 0x1C, 0}, {SDL_SCANCODE_ESCAPE, 0x01, 0}, {SDL_SCANCODE_BACKSPACE, 0x0E, 0},
    {SDL_SCANCODE_TAB, 0x0F, 0}, {SDL_SCANCODE_SPACE, 0x39, 0}, {SDL_SCANCODE_MINUS, 0x0C, 0},
    {SDL_SCANCODE_EQUALS, 0x0D, 0}, {SDL_SCANCODE_LEFTBRACKET, 0x1A, 0},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, 0}, {SDL_SCANCODE_BACKSLASH, 0x2B, 0},
    {SDL_SCANCODE_NONUSHASH, 0x2B, 0}, {SDL_SCANCODE_SEMICOLON, 0x27, 0},
    {SDL_SCANCODE_APOSTROPHE, 0x28, 0}, {SDL_SCANCODE_GRAVE, 0x29, 0}, {SDL_SCANCODE_COMMA, 0x33, 0},
    {SDL_SCANCODE_PERIOD, 0x34, 0}, {SDL_SCANCODE_SLASH, 0x35, 0}, {SDL_SCANCODE_CAPSLOCK, 0x3A, 0},
    {SDL_SCANCODE_F1, 0x3B, 0}, {SDL_SCANCODE_F2, 0x3C, 0}, {SDL_SCANCODE_F3, 0x3D, 0},
    {SDL_SCANCODE_F4, 0x3E, 0}, {SDL_SCANCODE_F5, 0x3F, 0}, {SDL_SCANCODE_F6, 0x40, 0},
    {SDL_SCANCODE_F7, 0x41, 0}, {SDL_SCANCODE_F8, 0x42, 0}, {SDL_SCANCODE_F9, 0x43, 0},
    {SDL_SCANCODE_F10, 0x44, 0}, {SDL_SCANCODE_F11, 0x57, 0}, {SDL_SCANCODE_F12, 0x58, 0},
    {SDL_SCANCODE_PRINTSCREEN, 0x37, 1}, {SDL_SCANCODE_SCROLLLOCK, 0x46, 0},
    {SDL_SCANCODE_INSERT, 0x52, 1}, {SDL_SCANCODE_HOME, 0x47, 1}, {SDL_SCANCODE_PAGEUP, 0x49, 1},
    {SDL_SCANCODE_DELETE, 0x53, 1}, {SDL_SCANCODE_END, 0x4F, 1}, {SDL_SCANCODE_PAGEDOWN, 0x51, 1},
    {SDL_SCANCODE_RIGHT, 0x4D, 1}, {SDL_SCANCODE_LEFT, 0x4B, 1}, {SDL_SCANCODE_DOWN, 0x50, 1},
    {SDL_SCANCODE_UP, 0x48, 1}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, 0},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, 1}, {SDL_SCANCODE_KP_MULTIPLY, 0x37, 0},
    {SDL_SCANCODE_KP_MINUS, 0x4A, 0}, {SDL_SCANCODE_KP_PLUS, 0x4E, 0}, {SDL_SCANCODE_KP_ENTER, 0x1C, 1},
    {SDL_SCANCODE_KP_1, 0x4F, 0}, {SDL_SCANCODE_KP_2, 0x50, 0}, {SDL_SCANCODE_KP_3, 0x51, 0},
    {SDL_SCANCODE_KP_4, 0x4B, 0}, {SDL_SCANCODE_KP_5, 0x4C, 0}, {SDL_SCANCODE_KP_6, 0x4D, 0},
    {SDL_SCANCODE_KP_7, 0x47, 0}, {SDL_SCANCODE_KP_8, 0x48, 0}, {SDL_SCANCODE_KP_9, 0x49, 0},
    {SDL_SCANCODE_KP_0, 0x52, 0}, {SDL_SCANCODE_KP_PERIOD, 0x53, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, 0}, {SDL_SCANCODE_APPLICATION, 0x5D, 1},
    {SDL_SCANCODE_LCTRL, 0x1D, 0}, {SDL_SCANCODE_LSHIFT, 0x2A, 0}, {SDL_SCANCODE_LALT, 0x38, 0},
    {SDL_SCANCODE_LGUI, 0x5B, 1}, {SDL_SCANCODE_RCTRL, 0x1D, 1}, {SDL_SCANCODE_RSHIFT, 0x36, 0},
    {SDL_SCANCODE_RALT, 0x38, 1}, {SDL_SCANCODE_RGUI, 0x5C, 1},
};
}  // namespace

// The two results belong together, since the code alone is ambiguous: Home and keypad 7 are both
// 0x47. The flag is written on every call, also for an unknown key, so the pointer must not be
// null.
u32 sdl_scancode_to_set1(u32 sdl_scancode, b32* extended) {
  *extended = 0;
  for (const Set1Code& entry : kSet1Codes) {
    if (entry.sdl == sdl_scancode) {
      *extended = entry.extended;
      return entry.code;
    }
  }
  // No entry has code 0, so 0 can only mean a key outside the table, such as Pause.
  return 0;
}

u32 sdl_scancode_from_translated(u32 translated) {
  if (translated == 0) return 0;
  for (const Set1Code& entry : kSet1Codes) {
    // Translating each entry keeps the reverse lookup in step with qn_scan_translate without a
    // second table. The first match wins: Backslash and NonUSHash are both 0x2B without the flag,
    // so that value comes back as Backslash.
    if (qn_scan_translate(entry.code, entry.extended) == translated) return entry.sdl;
  }
  return 0;
}

b32 window_key_known(u32 translated) { return sdl_scancode_from_translated(translated) != 0; }

u32 window_key_character(u32 translated) {
  u32 sdl = sdl_scancode_from_translated(translated);
  if (!sdl) return 0;
  // A scancode names a position and the keycode follows the active layout: on a German layout
  // SDL_SCANCODE_Y gives 'z'.
  SDL_Keycode ch = SDL_GetKeyFromScancode((SDL_Scancode)sdl);
  // SDL_Keycode is signed; SDLK_UNKNOWN is 0 and ends up the same as a key missing from the table.
  return ch > 0 ? (u32)ch : 0;
}

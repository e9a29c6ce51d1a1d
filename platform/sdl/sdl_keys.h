// PC keyboard codes for SDL key events: the set-1 scan code and the character the BIOS would
// give for a US layout, letters following the user's layout.
#pragma once

#include <SDL.h>

#include <cstdint>

// 0 for keys the PC keyboard service would not report.
uint16_t pc_key_code(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod);

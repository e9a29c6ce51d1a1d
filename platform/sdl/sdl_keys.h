// PC keyboard codes for SDL key events: SDL's scancodes mapped onto the PC keys, letters
// following the user's layout.
#pragma once

#include <SDL.h>

#include <cstdint>

// 0 for keys the PC keyboard service would not report.
uint16_t sdl_key_code(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod);

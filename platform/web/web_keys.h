// PC keyboard codes for browser key events: the physical key (the event's `code`) mapped onto
// the PC keys, letters following the user's layout.
#pragma once

#include <cstdint>

struct WebKeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// `code` is KeyboardEvent.code ("KeyA", "Escape"), `key` is KeyboardEvent.key ("a", "Escape"):
// a letter key's `key` already carries the case that Shift and Caps Lock give it.
// 0 for keys the PC keyboard service would not report.
uint16_t web_key_code(const char* code, const char* key, WebKeyModifiers mod);

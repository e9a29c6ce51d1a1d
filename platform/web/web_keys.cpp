// Set-1 scan codes and BIOS character codes for browser key events.
#include "platform/web/web_keys.h"

#include <cstring>

#include "platform/platform.h"

namespace {

struct PcKey {
    const char* code;  // KeyboardEvent.code of the physical key
    uint8_t scan;
    uint8_t normal;   // character without shift (0: none)
    uint8_t shifted;  // character with shift
};

// Keys without a character (arrows, function keys, the editing block) carry 0 as the BIOS's
// extended keys do; the same table as the desktop's, by the browser's key names.
constexpr PcKey kKeys[] = {
    {"Escape", 0x01, 27, 27},
    {"Digit1", 0x02, '1', '!'},
    {"Digit2", 0x03, '2', '@'},
    {"Digit3", 0x04, '3', '#'},
    {"Digit4", 0x05, '4', '$'},
    {"Digit5", 0x06, '5', '%'},
    {"Digit6", 0x07, '6', '^'},
    {"Digit7", 0x08, '7', '&'},
    {"Digit8", 0x09, '8', '*'},
    {"Digit9", 0x0A, '9', '('},
    {"Digit0", 0x0B, '0', ')'},
    {"Minus", 0x0C, '-', '_'},
    {"Equal", 0x0D, '=', '+'},
    {"Backspace", 0x0E, 8, 8},
    {"Tab", 0x0F, 9, 0},
    {"KeyQ", 0x10, 'q', 'Q'},
    {"KeyW", 0x11, 'w', 'W'},
    {"KeyE", 0x12, 'e', 'E'},
    {"KeyR", 0x13, 'r', 'R'},
    {"KeyT", 0x14, 't', 'T'},
    {"KeyY", 0x15, 'y', 'Y'},
    {"KeyU", 0x16, 'u', 'U'},
    {"KeyI", 0x17, 'i', 'I'},
    {"KeyO", 0x18, 'o', 'O'},
    {"KeyP", 0x19, 'p', 'P'},
    {"BracketLeft", 0x1A, '[', '{'},
    {"BracketRight", 0x1B, ']', '}'},
    {"Enter", 0x1C, 13, 13},
    {"NumpadEnter", 0x1C, 13, 13},
    {"KeyA", 0x1E, 'a', 'A'},
    {"KeyS", 0x1F, 's', 'S'},
    {"KeyD", 0x20, 'd', 'D'},
    {"KeyF", 0x21, 'f', 'F'},
    {"KeyG", 0x22, 'g', 'G'},
    {"KeyH", 0x23, 'h', 'H'},
    {"KeyJ", 0x24, 'j', 'J'},
    {"KeyK", 0x25, 'k', 'K'},
    {"KeyL", 0x26, 'l', 'L'},
    {"Semicolon", 0x27, ';', ':'},
    {"Quote", 0x28, '\'', '"'},
    {"Backquote", 0x29, '`', '~'},
    {"Backslash", 0x2B, '\\', '|'},
    {"KeyZ", 0x2C, 'z', 'Z'},
    {"KeyX", 0x2D, 'x', 'X'},
    {"KeyC", 0x2E, 'c', 'C'},
    {"KeyV", 0x2F, 'v', 'V'},
    {"KeyB", 0x30, 'b', 'B'},
    {"KeyN", 0x31, 'n', 'N'},
    {"KeyM", 0x32, 'm', 'M'},
    {"Comma", 0x33, ',', '<'},
    {"Period", 0x34, '.', '>'},
    {"Slash", 0x35, '/', '?'},
    {"NumpadMultiply", 0x37, '*', '*'},
    {"Space", 0x39, ' ', ' '},
    {"F1", 0x3B, 0, 0},
    {"F2", 0x3C, 0, 0},
    {"F3", 0x3D, 0, 0},
    {"F4", 0x3E, 0, 0},
    {"F5", 0x3F, 0, 0},
    {"F6", 0x40, 0, 0},
    {"F7", 0x41, 0, 0},
    {"F8", 0x42, 0, 0},
    {"F9", 0x43, 0, 0},
    {"F10", 0x44, 0, 0},
    {"F12", 0x86, 0, 0},
    {"Home", 0x47, 0, 0},
    {"ArrowUp", 0x48, 0, 0},
    {"PageUp", 0x49, 0, 0},
    {"NumpadSubtract", 0x4A, '-', '-'},
    {"ArrowLeft", 0x4B, 0, 0},
    {"ArrowRight", 0x4D, 0, 0},
    {"NumpadAdd", 0x4E, '+', '+'},
    {"End", 0x4F, 0, 0},
    {"ArrowDown", 0x50, 0, 0},
    {"PageDown", 0x51, 0, 0},
    {"Insert", 0x52, 0, 0},
    {"Delete", 0x53, 0, 0},
};

bool is_letter(uint8_t c) { return c >= 'a' && c <= 'z'; }

}  // namespace

uint16_t web_key_code(const char* code, const char* key, WebKeyModifiers mod) {
    if (code == nullptr) return 0;
    for (const PcKey& k : kKeys) {
        if (std::strcmp(k.code, code) != 0) continue;
        uint8_t character = mod.shift ? k.shifted : k.normal;
        if (is_letter(k.normal)) {
            // The letter printed on the key follows the user's layout; the scan code stays the
            // physical key's.
            uint8_t letter = k.normal;
            bool upper = mod.shift;
            if (key != nullptr && key[0] != '\0' && key[1] == '\0') {
                const char c = key[0];
                if (c >= 'a' && c <= 'z') {
                    letter = static_cast<uint8_t>(c);
                    upper = false;
                }
                if (c >= 'A' && c <= 'Z') {
                    letter = static_cast<uint8_t>(c - 'A' + 'a');
                    upper = true;
                }
            }
            character = upper ? static_cast<uint8_t>(letter - 'a' + 'A') : letter;
            if (mod.ctrl) character = static_cast<uint8_t>(letter - 'a' + 1);
        }
        // With Alt held the BIOS gives the scan code alone.
        if (mod.alt) character = 0;
        return make_key_code(k.scan, character);
    }
    return 0;
}

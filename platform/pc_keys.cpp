// Characters of the PC keys for a US layout and the BIOS rules for the modifiers.
#include "platform/pc_keys.h"

#include "platform/platform.h"

namespace {

// One key's characters on a US layout, before Caps Lock, Ctrl, Alt or the user's layout have their
// say.
struct KeyCharacters {
    PcKey key;
    uint8_t normal;   // character without Shift (0: none)
    uint8_t shifted;  // character with Shift
};

// Searched by key, so the order of rows does not matter. Rows with two zeros are still needed:
// without its row F1 would give 0 instead of 0x3B00.
constexpr KeyCharacters kKeys[] = {
    {PcKey::Escape, 27, 27},
    {PcKey::Digit1, '1', '!'},
    {PcKey::Digit2, '2', '@'},
    {PcKey::Digit3, '3', '#'},
    {PcKey::Digit4, '4', '$'},
    {PcKey::Digit5, '5', '%'},
    {PcKey::Digit6, '6', '^'},
    {PcKey::Digit7, '7', '&'},
    {PcKey::Digit8, '8', '*'},
    {PcKey::Digit9, '9', '('},
    {PcKey::Digit0, '0', ')'},
    {PcKey::Minus, '-', '_'},
    {PcKey::Equals, '=', '+'},
    {PcKey::Backspace, 8, 8},
    {PcKey::Tab, 9, 0},
    {PcKey::Q, 'q', 'Q'},
    {PcKey::W, 'w', 'W'},
    {PcKey::E, 'e', 'E'},
    {PcKey::R, 'r', 'R'},
    {PcKey::T, 't', 'T'},
    {PcKey::Y, 'y', 'Y'},
    {PcKey::U, 'u', 'U'},
    {PcKey::I, 'i', 'I'},
    {PcKey::O, 'o', 'O'},
    {PcKey::P, 'p', 'P'},
    {PcKey::LeftBracket, '[', '{'},
    {PcKey::RightBracket, ']', '}'},
    {PcKey::Enter, 13, 13},
    {PcKey::A, 'a', 'A'},
    {PcKey::S, 's', 'S'},
    {PcKey::D, 'd', 'D'},
    {PcKey::F, 'f', 'F'},
    {PcKey::G, 'g', 'G'},
    {PcKey::H, 'h', 'H'},
    {PcKey::J, 'j', 'J'},
    {PcKey::K, 'k', 'K'},
    {PcKey::L, 'l', 'L'},
    {PcKey::Semicolon, ';', ':'},
    {PcKey::Apostrophe, '\'', '"'},
    {PcKey::Grave, '`', '~'},
    {PcKey::Backslash, '\\', '|'},
    {PcKey::Z, 'z', 'Z'},
    {PcKey::X, 'x', 'X'},
    {PcKey::C, 'c', 'C'},
    {PcKey::V, 'v', 'V'},
    {PcKey::B, 'b', 'B'},
    {PcKey::N, 'n', 'N'},
    {PcKey::M, 'm', 'M'},
    {PcKey::Comma, ',', '<'},
    {PcKey::Period, '.', '>'},
    {PcKey::Slash, '/', '?'},
    {PcKey::KeypadMultiply, '*', '*'},
    {PcKey::Space, ' ', ' '},
    {PcKey::F1, 0, 0},
    {PcKey::F2, 0, 0},
    {PcKey::F3, 0, 0},
    {PcKey::F4, 0, 0},
    {PcKey::F5, 0, 0},
    {PcKey::F6, 0, 0},
    {PcKey::F7, 0, 0},
    {PcKey::F8, 0, 0},
    {PcKey::F9, 0, 0},
    {PcKey::F10, 0, 0},
    {PcKey::F12, 0, 0},
    {PcKey::Home, 0, 0},
    {PcKey::Up, 0, 0},
    {PcKey::PageUp, 0, 0},
    {PcKey::KeypadMinus, '-', '-'},
    {PcKey::Left, 0, 0},
    {PcKey::Right, 0, 0},
    {PcKey::KeypadPlus, '+', '+'},
    {PcKey::End, 0, 0},
    {PcKey::Down, 0, 0},
    {PcKey::PageDown, 0, 0},
    {PcKey::Insert, 0, 0},
    {PcKey::Delete, 0, 0},
};

// Lower case only: a layout letter of 0 or 'A' fails here, and the key's US letter is used.
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

// Later rules override earlier ones: Shift picks the column, a letter is then worked out afresh
// from layout and Caps Lock, Ctrl replaces it, and Alt clears whatever is left. With Shift,
// PcKey::Q and layout letter 'a' give 0x1041: Q's scan code with 'A'.
uint16_t pc_key_code(PcKey key, PcModifiers mod, char layout_letter) {
    for (const KeyCharacters& k : kKeys) {
        if (k.key != key) continue;
        uint8_t character = mod.shift ? k.shifted : k.normal;
        // The key's US character decides, not the layout's: a layout letter passed for Semicolon
        // is ignored, and Caps Lock and Ctrl leave such keys as they are.
        if (is_letter(static_cast<char>(k.normal))) {
            const char letter =
                is_letter(layout_letter) ? layout_letter : static_cast<char>(k.normal);
            // Caps Lock turns Shift round for letters only; Ctrl gives the letter's control code.
            const bool upper = mod.shift != mod.caps;
            // Shift with Caps Lock on cancels out and gives the small letter.
            character = static_cast<uint8_t>(upper ? letter - 'a' + 'A' : letter);
            // Counted from the small letter, so Shift and Caps Lock make no difference: 'c' gives
            // 3.
            if (mod.ctrl) character = static_cast<uint8_t>(letter - 'a' + 1);
        }
        // With Alt held the BIOS gives the scan code alone.
        if (mod.alt) character = 0;
        // The scan code comes from the physical key whatever the layout, so Alt with X gives
        // 0x2D00.
        return make_key_code(static_cast<uint8_t>(key), character);
    }
    // No listed key can give 0, since their scan codes are all above zero.
    return 0;
}

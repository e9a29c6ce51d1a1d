// KeyboardEvent.code names of the PC keys.
#include "platform/web/web_keys.h"

#include <cstring>

#include "platform/pc_keys.h"

namespace {

// Turns a browser key event into a PC keyboard code. web_key_code finds the physical key's row in
// kKeys, works out the modifiers and the typed letter, and hands all three to pc_key_code. Nothing
// is kept between events, so Caps Lock is inferred afresh from each one.
struct WebKey {
    const char* code;  // KeyboardEvent.code of the physical key
    PcKey key;
};

// Two codes may share a PcKey, as Enter and NumpadEnter do, but a repeated code would never reach
// its second row, since the search stops at the first match. A key without a row, such as F11,
// yields 0.
constexpr WebKey kKeys[] = {
    {"Escape", PcKey::Escape},
    {"Digit1", PcKey::Digit1},
    {"Digit2", PcKey::Digit2},
    {"Digit3", PcKey::Digit3},
    {"Digit4", PcKey::Digit4},
    {"Digit5", PcKey::Digit5},
    {"Digit6", PcKey::Digit6},
    {"Digit7", PcKey::Digit7},
    {"Digit8", PcKey::Digit8},
    {"Digit9", PcKey::Digit9},
    {"Digit0", PcKey::Digit0},
    {"Minus", PcKey::Minus},
    {"Equal", PcKey::Equals},
    {"Backspace", PcKey::Backspace},
    {"Tab", PcKey::Tab},
    {"KeyQ", PcKey::Q},
    {"KeyW", PcKey::W},
    {"KeyE", PcKey::E},
    {"KeyR", PcKey::R},
    {"KeyT", PcKey::T},
    {"KeyY", PcKey::Y},
    {"KeyU", PcKey::U},
    {"KeyI", PcKey::I},
    {"KeyO", PcKey::O},
    {"KeyP", PcKey::P},
    {"BracketLeft", PcKey::LeftBracket},
    {"BracketRight", PcKey::RightBracket},
    {"Enter", PcKey::Enter},
    {"NumpadEnter", PcKey::Enter},
    {"KeyA", PcKey::A},
    {"KeyS", PcKey::S},
    {"KeyD", PcKey::D},
    {"KeyF", PcKey::F},
    {"KeyG", PcKey::G},
    {"KeyH", PcKey::H},
    {"KeyJ", PcKey::J},
    {"KeyK", PcKey::K},
    {"KeyL", PcKey::L},
    {"Semicolon", PcKey::Semicolon},
    {"Quote", PcKey::Apostrophe},
    {"Backquote", PcKey::Grave},
    {"Backslash", PcKey::Backslash},
    {"KeyZ", PcKey::Z},
    {"KeyX", PcKey::X},
    {"KeyC", PcKey::C},
    {"KeyV", PcKey::V},
    {"KeyB", PcKey::B},
    {"KeyN", PcKey::N},
    {"KeyM", PcKey::M},
    {"Comma", PcKey::Comma},
    {"Period", PcKey::Period},
    {"Slash", PcKey::Slash},
    {"NumpadMultiply", PcKey::KeypadMultiply},
    {"Space", PcKey::Space},
    {"F1", PcKey::F1},
    {"F2", PcKey::F2},
    {"F3", PcKey::F3},
    {"F4", PcKey::F4},
    {"F5", PcKey::F5},
    {"F6", PcKey::F6},
    {"F7", PcKey::F7},
    {"F8", PcKey::F8},
    {"F9", PcKey::F9},
    {"F10", PcKey::F10},
    {"F12", PcKey::F12},
    {"Home", PcKey::Home},
    {"ArrowUp", PcKey::Up},
    {"PageUp", PcKey::PageUp},
    {"NumpadSubtract", PcKey::KeypadMinus},
    {"ArrowLeft", PcKey::Left},
    {"ArrowRight", PcKey::Right},
    {"NumpadAdd", PcKey::KeypadPlus},
    {"End", PcKey::End},
    {"ArrowDown", PcKey::Down},
    {"PageDown", PcKey::PageDown},
    {"Insert", PcKey::Insert},
    {"Delete", PcKey::Delete},
};

}  // namespace

// A null code gives 0, while a null key only leaves the letter and Caps Lock unset.
uint16_t web_key_code(const char* code, const char* key, WebKeyModifiers mod) {
    if (code == nullptr) return 0;
    for (const WebKey& k : kKeys) {
        if (std::strcmp(k.code, code) != 0) continue;
        PcModifiers pc;
        pc.shift = mod.shift;
        pc.ctrl = mod.ctrl;
        pc.alt = mod.alt;
        // A one-letter `key` is the letter of the user's layout in the case that Shift and Caps
        // Lock gave it: Caps Lock is on where that case differs from Shift's.
        char letter = 0;
        // Exactly one byte passes: "Enter", an empty string or a letter of several UTF-8 bytes
        // leaves letter 0 and caps off.
        if (key != nullptr && key[0] != '\0' && key[1] == '\0') {
            const char c = key[0];
            if (c >= 'a' && c <= 'z') letter = c;
            if (c >= 'A' && c <= 'Z') letter = static_cast<char>(c - 'A' + 'a');
            // "A" without Shift, or "a" with it, means Caps Lock is on; "A" with Shift means off.
            // Without the letter test, "!" typed with Shift would count as Caps Lock.
            pc.caps = letter != 0 && (c >= 'A' && c <= 'Z') != mod.shift;
        }
        // The two can differ: on a French layout KeyQ types "a", giving PcKey::Q with letter 'a'.
        return pc_key_code(k.key, pc, letter);
    }
    return 0;
}

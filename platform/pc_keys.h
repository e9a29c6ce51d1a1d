// The PC keyboard as the BIOS keyboard service reports it: each key by its set-1 scan code, the
// characters it gives, and the rules for Shift, Caps Lock, Ctrl and Alt. The live backends map
// their own key names onto these keys and take the 16-bit codes from here.
#pragma once

#include <cstdint>

// The keys the show can be given, valued by their set-1 scan codes. Keypad Enter reports as
// Enter; keys without a character (arrows, function keys, the editing block) give 0 as the
// BIOS's extended keys do.
enum class PcKey : uint8_t {
    Escape = 0x01,
    Digit1 = 0x02,
    Digit2 = 0x03,
    Digit3 = 0x04,
    Digit4 = 0x05,
    Digit5 = 0x06,
    Digit6 = 0x07,
    Digit7 = 0x08,
    Digit8 = 0x09,
    Digit9 = 0x0A,
    Digit0 = 0x0B,
    Minus = 0x0C,
    Equals = 0x0D,
    Backspace = 0x0E,
    Tab = 0x0F,
    Q = 0x10,
    W = 0x11,
    E = 0x12,
    R = 0x13,
    T = 0x14,
    Y = 0x15,
    U = 0x16,
    I = 0x17,
    O = 0x18,
    P = 0x19,
    LeftBracket = 0x1A,
    RightBracket = 0x1B,
    Enter = 0x1C,
    A = 0x1E,
    S = 0x1F,
    D = 0x20,
    F = 0x21,
    G = 0x22,
    H = 0x23,
    J = 0x24,
    K = 0x25,
    L = 0x26,
    Semicolon = 0x27,
    Apostrophe = 0x28,
    Grave = 0x29,
    Backslash = 0x2B,
    Z = 0x2C,
    X = 0x2D,
    C = 0x2E,
    V = 0x2F,
    B = 0x30,
    N = 0x31,
    M = 0x32,
    Comma = 0x33,
    Period = 0x34,
    Slash = 0x35,
    KeypadMultiply = 0x37,
    Space = 0x39,
    F1 = 0x3B,
    F2 = 0x3C,
    F3 = 0x3D,
    F4 = 0x3E,
    F5 = 0x3F,
    F6 = 0x40,
    F7 = 0x41,
    F8 = 0x42,
    F9 = 0x43,
    F10 = 0x44,
    Home = 0x47,
    Up = 0x48,
    PageUp = 0x49,
    KeypadMinus = 0x4A,
    Left = 0x4B,
    Right = 0x4D,
    KeypadPlus = 0x4E,
    End = 0x4F,
    Down = 0x50,
    PageDown = 0x51,
    Insert = 0x52,
    Delete = 0x53,
    F12 = 0x86,
};

struct PcModifiers {
    bool shift = false;
    bool caps = false;  // Caps Lock on
    bool ctrl = false;
    bool alt = false;
};

// The BIOS code of a key pressed with these modifiers: scan code high, character low.
// `layout_letter` is the letter ('a'..'z') that the user's layout puts on a letter key, 0 for
// the key's US letter; the scan code stays the physical key's. 0 for a value not in the table.
uint16_t pc_key_code(PcKey key, PcModifiers mod, char layout_letter = 0);

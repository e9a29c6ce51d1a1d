// The BIOS codes of the PC keys: characters for a US layout and the rules for Shift, Caps Lock,
// Ctrl, Alt and the user's layout letter.
#include "platform/pc_keys.h"

#include <gtest/gtest.h>

namespace {

TEST(PcKeys, CodesFollowTheBios) {
    struct Case {
        PcKey key;
        PcModifiers mod;
        char layout_letter;
        uint16_t code;
    };
    constexpr PcModifiers kNone{};
    constexpr PcModifiers kShift{true, false, false, false};
    constexpr PcModifiers kCaps{false, true, false, false};
    constexpr PcModifiers kShiftCaps{true, true, false, false};
    constexpr PcModifiers kCtrl{false, false, true, false};
    constexpr PcModifiers kAlt{false, false, false, true};
    const Case cases[] = {
        {PcKey::Escape, kNone, 0, 0x011B},
        {PcKey::Escape, kShift, 0, 0x011B},
        {PcKey::A, kNone, 0, 0x1E61},
        {PcKey::A, kShift, 0, 0x1E41},
        // Caps Lock turns Shift round for letters, and for letters only.
        {PcKey::A, kCaps, 0, 0x1E41},
        {PcKey::A, kShiftCaps, 0, 0x1E61},
        {PcKey::Digit1, kCaps, 0, 0x0231},
        {PcKey::Digit1, kShift, 0, 0x0221},
        {PcKey::C, kCtrl, 0, 0x2E03},
        {PcKey::C, PcModifiers{true, false, true, false}, 0, 0x2E03},
        {PcKey::X, kAlt, 0, 0x2D00},
        {PcKey::Digit5, kAlt, 0, 0x0600},
        // The layout's letter with the physical key's scan code (German Y/Z, French A/Q), in
        // every rule that gives a letter.
        {PcKey::Y, kNone, 'z', 0x157A},
        {PcKey::Q, kShift, 'a', 0x1041},
        {PcKey::Q, kCtrl, 'a', 0x1001},
        // A layout letter does not turn a key without a letter into one.
        {PcKey::Semicolon, kNone, 'm', 0x273B},
        {PcKey::Tab, kNone, 0, 0x0F09},
        {PcKey::Tab, kShift, 0, 0x0F00},
        {PcKey::Backspace, kNone, 0, 0x0E08},
        {PcKey::Enter, kNone, 0, 0x1C0D},
        {PcKey::Space, kShift, 0, 0x3920},
        {PcKey::KeypadPlus, kNone, 0, 0x4E2B},
        {PcKey::F1, kShift, 0, 0x3B00},
        {PcKey::F12, kNone, 0, 0x8600},
        {PcKey::Up, kNone, 0, 0x4800},
        {PcKey::Delete, kNone, 0, 0x5300},
        // A value that names no key in the table.
        {static_cast<PcKey>(0x7F), kNone, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc_key_code(c.key, c.mod, c.layout_letter), c.code)
            << std::hex << "scan " << int(c.key) << " shift " << c.mod.shift << " caps "
            << c.mod.caps << " ctrl " << c.mod.ctrl << " alt " << c.mod.alt << " letter "
            << (c.layout_letter != 0 ? c.layout_letter : '-');
    }
}

}  // namespace

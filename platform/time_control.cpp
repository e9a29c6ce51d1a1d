// The keys of time control, the targets of its seeks and the overlay's state.
#include "platform/time_control.h"

#include <chrono>

#include "platform/pc_keys.h"
#include "platform/platform.h"

namespace {

// Turns key codes into time actions and actions into the refresh to seek to, and keeps the overlay
// switch and a notice that expires. Seeks and the overlay text read the timeline handed to
// time_control_install(), so that call comes first. The state is shared by the whole file and has
// no lock: callers must not let their calls overlap across threads.
ShowTimeline installed_timeline;
bool overlay_shown = false;
std::string notice_text;
std::chrono::steady_clock::time_point notice_until;
// The notice after a screenshot stands this long.
constexpr auto kNoticeTime = std::chrono::seconds(3);

}  // namespace

TimeAction time_action_for_key(uint16_t code) {
    // The high byte is the scan code, the low byte the character: 0x012E has the low byte 0x2E, a
    // full stop, and steps forward whatever its scan code.
    const auto scan = static_cast<PcKey>(code >> 8);
    const auto character = static_cast<char>(code & 0xFF);
    // '.' and ',' by their character, so that they follow the user's layout and the keypad.
    if (character == '.') return TimeAction::StepForward;
    if (character == ',') return TimeAction::StepBack;
    if (character == ' ') return TimeAction::Pause;
    // A key that types anything else stops here, so a keypad digit does not seek through the scan
    // code it shares with an arrow.
    if (character != 0) return TimeAction::None;
    switch (scan) {
        case PcKey::Left:
            return TimeAction::Back;
        case PcKey::Right:
            return TimeAction::Forward;
        case PcKey::PageUp:
            return TimeAction::PrevScene;
        case PcKey::PageDown:
            return TimeAction::NextScene;
        case PcKey::Home:
            return TimeAction::Start;
        case PcKey::F1:
            return TimeAction::Overlay;
        case PcKey::F12:
            return TimeAction::Screenshot;
        default:
            return TimeAction::None;
    }
}

void time_control_install(const ShowTimeline& timeline) { installed_timeline = timeline; }
const ShowTimeline& time_control_timeline() { return installed_timeline; }

uint64_t time_action_target(TimeAction action, uint64_t on_screen) {
    const ShowTimeline& t = installed_timeline;
    // Zero means that no end is known, and the upper limit then never bites.
    const uint64_t last = t.last_refresh != 0 ? t.last_refresh : UINT64_MAX;
    uint64_t target = on_screen;
    switch (action) {
        case TimeAction::Back:
            // Compared before subtracting, because the unsigned difference would wrap; refreshes
            // count from 1.
            target = on_screen > kSeekStepRefreshes ? on_screen - kSeekStepRefreshes : 1;
            break;
        case TimeAction::Forward:
            target = on_screen + kSeekStepRefreshes;
            break;
        case TimeAction::Start:
            target = 1;
            break;
        case TimeAction::PrevScene: {
            // The start of the scene before the one on screen (before the first: the start).
            int on = -1;
            // Keeps the last match, so the starts must ascend. With starts 1, 500 and 900 and
            // refresh 950 on screen, on ends as 2 and the target is 500.
            for (int i = 0; i < t.scene_count; ++i) {
                if (t.scene_starts[i] <= on_screen) on = i;
            }
            target = on > 0 ? t.scene_starts[on - 1] : 1;
            break;
        }
        // With those starts, 500 leads to 900; in the last scene nothing matches and the target
        // stays on_screen.
        case TimeAction::NextScene:
            for (int i = 0; i < t.scene_count; ++i) {
                if (t.scene_starts[i] > on_screen) {
                    target = t.scene_starts[i];
                    break;
                }
            }
            break;
        case TimeAction::StepForward:
            target = on_screen + 1;
            break;
        case TimeAction::StepBack:
            target = on_screen > 1 ? on_screen - 1 : 1;
            break;
        default:
            return on_screen;
    }
    if (target < 1) target = 1;
    return target > last ? last : target;
}

bool time_overlay_shown() { return overlay_shown; }
void time_control_toggle_overlay() { overlay_shown = !overlay_shown; }

std::string time_overlay_text(uint64_t refresh) {
    std::string text = installed_timeline.describe != nullptr ? installed_timeline.describe(refresh)
                                                              : std::to_string(refresh);
    if (time_control_paused()) text += "  PAUSED";
    return text;
}

std::string time_notice_text() {
    // An expired notice keeps its text and is only hidden by the time check.
    if (notice_text.empty() || std::chrono::steady_clock::now() >= notice_until) return {};
    return notice_text;
}

uint64_t time_notice_remaining_ns() {
    if (notice_text.empty()) return 0;
    const auto now = std::chrono::steady_clock::now();
    // Checked before the subtraction below, so a negative duration never reaches the unsigned
    // cast.
    if (now >= notice_until) return 0;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(notice_until - now).count());
}

// Replaces a notice still standing and starts its time afresh; an empty text takes it down at
// once.
void time_notice_show(const std::string& text) {
    notice_text = text;
    notice_until = std::chrono::steady_clock::now() + kNoticeTime;
}

// The scene list and the start-time parser.
#include "driver/scenes.h"

#include <cinttypes>

#include "driver/driver.h"
#include "platform/time_control.h"

// Start refreshes from a virtual run of the show (its step hook); a test keeps them so.
const Scene kScenes[kSceneCount] = {
    {1, 1, 0, "Credits"},
    {3, 940, 1, "Water"},
    {4, 2554, 4, "Emblem"},
    {5, 3091, 5, "Title"},
    {6, 3629, 6, "Second title"},
    {7, 4704, 8, "Wave scroller"},
    {9, 5781, 10, "Mapped texture"},
    {10, 7930, 14, "First end picture"},
    {11, 8290, 14, "Second end picture"},
    {12, 8869, 15, "Third end picture"},
    {13, 9273, 16, "Bump map"},
    {14, 12500, 22, "Tube"},
    {16, 14652, 26, "Lit warp"},
    {17, 16801, 30, "Blended warp"},
    {18, 17875, 32, "Venus"},
    {19, 18412, 33, "Lit tube"},
    {20, 21101, 38, "Second venus"},
    {21, 21637, 39, "Greetings"},
    {22, 23519, 45, "Closing"},
};

namespace {

// Converts between seconds and refreshes: refresh 940 begins 940/70, about 13.43, seconds in.
constexpr uint64_t kRefreshesPerSecond = 70;
// Enough digits for any time of the show, few enough that the sums below cannot overflow.
constexpr std::size_t kMaxWholeDigits = 7;
constexpr std::size_t kMaxFractionDigits = 9;

// Reads digits at text[at..]: at least one, at most max_digits; false otherwise.
bool read_digits(const std::string& text, std::size_t& at, std::size_t max_digits, uint64_t& value,
                 std::size_t& count) {
    value = 0;
    count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Counted before the digit is used, so a number that is too long is refused, not cut
        // short. Leading zeros count too: with a limit of 7, "00000083" fails.
        if (++count > max_digits) return false;
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    return count > 0;
}

// The whole seconds and an optional ".digits" to the end of the text, as a refresh.
bool seconds_to_refresh(const std::string& text, std::size_t at, uint64_t whole_seconds,
                        TimeRounding rounding, uint64_t& refresh) {
    uint64_t fraction = 0;
    uint64_t scale = 1;
    if (at < text.size()) {
        if (text[at] != '.') return false;
        ++at;
        std::size_t digits = 0;
        // A point needs at least one digit after it, so "83." is refused.
        if (!read_digits(text, at, kMaxFractionDigits, fraction, digits)) return false;
        for (std::size_t i = 0; i < digits; ++i) scale *= 10;
    }
    if (at != text.size()) return false;
    // Whole numbers keep the result exact where floating point could land on the wrong refresh.
    // For "1.25" the scale is 100 and scaled is 125 * 70 = 8750: OnScreen gives 87, and the other
    // rounding gives (8750 + 99) / 100 = 88.
    const uint64_t scaled = (whole_seconds * scale + fraction) * kRefreshesPerSecond;
    refresh = rounding == TimeRounding::OnScreen ? scaled / scale : (scaled + scale - 1) / scale;
    return true;
}

bool parse_time(const std::string& text, TimeRounding rounding, uint64_t& refresh) {
    std::size_t at = 0;
    uint64_t first = 0;
    std::size_t digits = 0;
    if (!read_digits(text, at, kMaxWholeDigits, first, digits)) return false;
    // The colon makes the first number minutes: "1:23.4" passes on 60 + 23 = 83 whole seconds,
    // with at on the point. Without a colon the seconds may exceed 59, as in "83.4". "1:5" and
    // "1:60" are both refused.
    if (at < text.size() && text[at] == ':') {
        ++at;
        uint64_t seconds = 0;
        if (!read_digits(text, at, 2, seconds, digits) || digits != 2 || seconds >= 60) {
            return false;
        }
        return seconds_to_refresh(text, at, first * 60 + seconds, rounding, refresh);
    }
    return seconds_to_refresh(text, at, first, rounding, refresh);
}

// The text as given, with anything unprintable shown as '?', so that the error is one line.
std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text.substr(0, 40)) {
        // The cast keeps bytes above 127, as in UTF-8 text, from counting as negative and turning
        // into '?'.
        shown += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
    }
    return text.size() > 40 ? shown + "..." : shown;
}

std::string tenths_text(uint64_t tenths) {
    char text[32];
    // A minute is 600 tenths: 834 gives 834 / 600 = 1, 83 % 60 = 23 and 834 % 10 = 4, so "1:23.4".
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%" PRIu64, tenths / 600,
                  tenths / 10 % 60, tenths % 10);
    return text;
}

}  // namespace

std::string refresh_time_text(uint64_t refresh) {
    // Refresh 940 gives (9400 + 69) / 70 = 135 tenths, "0:13.5", which parses back to refresh 945,
    // inside the scene. Rounded down, "0:13.4" would give 938, still in the scene before.
    return tenths_text((refresh * 10 + kRefreshesPerSecond - 1) / kRefreshesPerSecond);
}

std::string describe_refresh(uint64_t refresh) {
    int scene = -1;
    // The starts in kScenes must ascend, since the last one not after the refresh wins. Refresh 0
    // lies before the first start, so it gets no scene text.
    for (int i = 0; i < kSceneCount; ++i) {
        if (kScenes[i].start_refresh <= refresh) scene = i;
    }
    std::string text = refresh_time_text(refresh);
    if (scene >= 0) {
        text += "  SCENE " + std::to_string(scene + 1) + "/" + std::to_string(kSceneCount) + " " +
                kScenes[scene].name;
    }
    text += "  POSITION " + std::to_string(MusicPosition.position) + " ROW " +
            std::to_string(MusicPosition.row);
    return text;
}

void install_scene_timeline(bool (*save_screenshot)(const uint8_t* rgb, uint64_t refresh,
                                                    std::string& message)) {
    // Static because the timeline carries only a pointer to it, which must stay valid after this
    // function returns.
    static uint64_t starts[kSceneCount];
    for (int i = 0; i < kSceneCount; ++i) starts[i] = kScenes[i].start_refresh;
    ShowTimeline timeline;
    timeline.scene_starts = starts;
    timeline.scene_count = kSceneCount;
    timeline.last_refresh = kShowLastRefresh;
    timeline.describe = describe_refresh;
    timeline.save_screenshot = save_screenshot;
    time_control_install(timeline);
}

std::string screenshot_name(uint64_t refresh) {
    std::string time = refresh_time_text(refresh);
    // Refreshes within the same tenth share a name: 939 and 940 both give "sarvel-0-13.5".
    for (char& c : time) {
        if (c == ':') c = '-';
    }
    return "sarvel-" + time;
}

void print_scenes(std::FILE* out) {
    for (int i = 0; i < kSceneCount; ++i) {
        const Scene& s = kScenes[i];
        // The number printed is the one "scene:N" takes, not the timeline's step: scene 3 is step
        // 4.
        std::fprintf(out, "%d  %s  position %u  %s\n", i + 1,
                     refresh_time_text(s.start_refresh).c_str(), s.position, s.name);
    }
}

bool parse_show_time(const std::string& text, TimeRounding rounding, const char* option,
                     uint64_t& refresh, std::string& error) {
    const std::string quoted = std::string(option) + " '" + printable(text) + "'";
    const std::string scene_prefix = "scene:";
    // compare clamps to the text's length, so a text shorter than the prefix simply does not
    // match.
    if (text.compare(0, scene_prefix.size(), scene_prefix) == 0) {
        std::size_t at = scene_prefix.size();
        uint64_t number = 0;
        std::size_t digits = 0;
        // The range test comes before the number is used as an index: 0 would make number - 1 wrap
        // round, and 20 would read past the last scene.
        if (!read_digits(text, at, 3, number, digits) || at != text.size() || number < 1 ||
            number > kSceneCount) {
            error = quoted + ": the scenes are scene:1 to scene:" + std::to_string(kSceneCount) +
                    " (see --scenes)";
            return false;
        }
        refresh = kScenes[number - 1].start_refresh;
        return true;
    }
    // Parsed into a local, so the caller's refresh stays unchanged when the time is refused.
    uint64_t parsed = 0;
    if (!parse_time(text, rounding, parsed)) {
        error =
            quoted + ": give seconds (83.4), minutes and seconds (1:23.4) or a scene (scene:12)";
        return false;
    }
    // A start may be at most refresh 24190, while a clip's end may also be 24191, the point where
    // the last refresh is over.
    const uint64_t latest =
        rounding == TimeRounding::OnScreen ? kShowLastRefresh : kShowLastRefresh + 1;
    if (parsed > latest) {
        // Rounded down: the time named is still inside the show.
        error = quoted + ": the show ends at " +
                tenths_text(kShowLastRefresh * 10 / kRefreshesPerSecond);
        return false;
    }
    refresh = parsed;
    return true;
}

bool parse_start_time(const std::string& text, uint64_t& refresh, std::string& error) {
    return parse_show_time(text, TimeRounding::OnScreen, "--start", refresh, error);
}

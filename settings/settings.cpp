// The table of the show's settings and the operations every front end shares.
#include "settings/settings.h"

#include <algorithm>
#include <charconv>

#include "platform/platform.h"

namespace {

// The order of a list is the order of its choices: setting_value_at and setting_index_of count
// positions in it. The default need not come first, it only has to be one of the values.
constexpr SettingValue kSoundValues[] = {
    {1, "on", "On", "--sound"},
    {0, "off", "Off", "--no-sound"},
};
constexpr SettingValue kRateValues[] = {
    {22050, "22050", "22050 Hz", nullptr},
    {44100, "44100", "44100 Hz", nullptr},
    {48000, "48000", "48000 Hz", nullptr},
};
constexpr SettingValue kChannelValues[] = {
    {2, "stereo", "Stereo", "--stereo"},
    {1, "mono", "Mono", "--mono"},
};
// libopenmpt's filter taps.
constexpr SettingValue kInterpolationValues[] = {
    {1, "none", "None", nullptr},
    {2, "linear", "Linear", nullptr},
    {4, "cubic", "Cubic", nullptr},
    {8, "8-tap", "8-tap", nullptr},
};
constexpr SettingValue kDisplayValues[] = {
    {0, "window", "Window", "--window"},
    {1, "fullscreen", "Full screen", "--fullscreen"},
};
constexpr SettingValue kScaleValues[] = {
    {static_cast<int>(ScaleMode::IntegerAspect), "integer", "Integer, 4:3", nullptr},
    {static_cast<int>(ScaleMode::SharpBilinear), "sharp", "Sharp bilinear", nullptr},
    {static_cast<int>(ScaleMode::Nearest43), "nearest", "Nearest, 4:3", nullptr},
};
// The sync flash and any other large brightness jump as the show has them, or softened on the
// display (never in the show's own frame).
constexpr SettingValue kFlashValues[] = {
    {0, "faithful", "Faithful", nullptr},
    {1, "gentle", "Gentle", nullptr},
};

// Ranges have no list; lists have no range.
constexpr SettingInfo kTable[kSettingCount] = {
    {SettingId::Sound, SettingPart::Sound, "sound", "Sound", "without it the show keeps its timing",
     kSoundValues, 1, 0, 0, 0, "", true},
    {SettingId::Rate, SettingPart::Sound, "rate", "Mixing rate", "samples a second of the mix",
     kRateValues, 48000, 0, 0, 0, "", false},
    {SettingId::Channels, SettingPart::Sound, "channels", "Output", "stereo or mono sound",
     kChannelValues, 2, 0, 0, 0, "", false},
    {SettingId::Interpolation, SettingPart::Sound, "interpolation", "Interpolation",
     "how the song's samples are resampled", kInterpolationValues, 8, 0, 0, 0, "", true},
    {SettingId::Display, SettingPart::Display, "display", "Display",
     "window or full screen; F11 toggles", kDisplayValues, 0, 0, 0, 0, "", true},
    {SettingId::Scale, SettingPart::Display, "scale", "Scaling",
     "how the 320x200 picture is scaled", kScaleValues, static_cast<int>(ScaleMode::SharpBilinear),
     0, 0, 0, "", true},
    {SettingId::VisualOffset,
     SettingPart::Display,
     "visual-offset",
     "Visual offset",
     "picture later (+) or earlier (-)",
     {},
     0,
     -100,
     100,
     5,
     "ms",
     false},
    {SettingId::Flashes, SettingPart::Display, "flashes", "Flashes",
     "gentle softens the bright flashes", kFlashValues, 0, 0, 0, 0, "", true},
};

// An empty list of values is the only mark of a range. The functions below divide by a range's
// step, so a range row needs a step above 0.
bool is_range(const SettingInfo& info) { return info.values.empty(); }

}  // namespace

std::span<const SettingInfo> settings_table() { return kTable; }

// Any part other than Sound gets the second heading, so a new part needs its own case here.
const char* setting_part_heading(SettingPart part) {
    return part == SettingPart::Sound ? "Sound" : "Display and timing";
}

// The id is used directly as the row number, with no search and no bounds check. The rows of
// kTable must therefore stand in the order of SettingId.
const SettingInfo& setting_info(SettingId id) { return kTable[static_cast<int>(id)]; }

// The braces zero the values first, then each row of the table puts in its default. The device
// stays "" and no_device_found stays false.
Settings settings_defaults() {
    Settings settings{};
    for (const SettingInfo& info : kTable) settings.set(info.id, info.default_value);
    return settings;
}

// kTable is a constant expression, so it is complete before this initialiser runs and reads it.
Settings ChosenSettings = settings_defaults();

int setting_normalise(SettingId id, int value) {
    const SettingInfo& info = setting_info(id);
    if (is_range(info)) {
        // Clamping first keeps clamped - min_value from going negative, so the division below
        // always rounds towards the range's start.
        const int clamped = std::clamp(value, info.min_value, info.max_value);
        // Rounded to the nearest step, halves away from the range's start.
        const int steps = (clamped - info.min_value + info.step / 2) / info.step;
        // For -100..100 in steps of 5, -8 gives (92 + 2) / 5 = 18 steps and so -10, while -7 gives
        // 19 steps and so -5. The cap matters only where the range's length is no multiple of its
        // step, when rounding up could pass the maximum.
        return std::min(info.min_value + steps * info.step, info.max_value);
    }
    for (const SettingValue& v : info.values) {
        if (v.value == value) return value;
    }
    // An unlisted value is not moved to its nearest neighbour: a rate of 44000 becomes 48000, the
    // default, not 44100.
    return info.default_value;
}

// Only the numbered choices are touched; device and no_device_found stay as they are.
void settings_normalise(Settings& settings) {
    for (const SettingInfo& info : kTable) {
        settings.set(info.id, setting_normalise(info.id, settings.get(info.id)));
    }
}

int setting_choice_count(SettingId id) {
    const SettingInfo& info = setting_info(id);
    // Both ends count: -100..100 in steps of 5 gives 200 / 5 + 1 = 41 choices.
    if (is_range(info)) return (info.max_value - info.min_value) / info.step + 1;
    return static_cast<int>(info.values.size());
}

int setting_value_at(SettingId id, int index) {
    const SettingInfo& info = setting_info(id);
    // An index outside the list stops at the nearer end instead of wrapping round: -1 gives the
    // first choice.
    const int i = std::clamp(index, 0, setting_choice_count(id) - 1);
    if (is_range(info)) return info.min_value + i * info.step;
    return info.values[static_cast<std::size_t>(i)].value;
}

int setting_index_of(SettingId id, int value) {
    const SettingInfo& info = setting_info(id);
    // A normalised value is always on the step or in the list, provided the default is itself
    // listed. The search below then finds it.
    const int normal = setting_normalise(id, value);
    if (is_range(info)) return (normal - info.min_value) / info.step;
    for (std::size_t i = 0; i < info.values.size(); ++i) {
        if (info.values[i].value == normal) return static_cast<int>(i);
    }
    return 0;
}

std::string setting_label(SettingId id, int value) {
    const SettingInfo& info = setting_info(id);
    // A range's number is shown as given, without rounding: 7 gives "7 ms". A list value goes
    // through setting_index_of and so gets the label of its normalised form.
    if (is_range(info)) return std::to_string(value) + " " + info.unit;
    return info.values[static_cast<std::size_t>(setting_index_of(id, value))].label;
}

// On false, value keeps what the caller had in it.
bool setting_from_word(SettingId id, std::string_view word, int& value) {
    const SettingInfo& info = setting_info(id);
    if (is_range(info)) {
        int number = 0;
        const char* end = word.data() + word.size();
        // from_chars takes no leading '+'; a visual offset may be written with one.
        const char* begin = !word.empty() && word[0] == '+' ? word.data() + 1 : word.data();
        const auto [at, error] = std::from_chars(begin, end, number);
        // The whole word has to be the number: "5ms" stops short of the end and is refused, as is
        // a number too large for an int.
        if (error != std::errc() || at != end || begin == end) return false;
        if (number < info.min_value || number > info.max_value) return false;
        // Nothing is rounded here, unlike in setting_normalise: 7 is 107 above the minimum, which
        // leaves 2 over a step of 5, so it is refused.
        if ((number - info.min_value) % info.step != 0) return false;
        value = number;
        return true;
    }
    for (const SettingValue& v : info.values) {
        if (word == v.word) {
            value = v.value;
            return true;
        }
    }
    return false;
}

std::string setting_words(SettingId id) {
    const SettingInfo& info = setting_info(id);
    if (is_range(info)) {
        return std::to_string(info.min_value) + ".." + std::to_string(info.max_value);
    }
    std::string words;
    for (const SettingValue& v : info.values) {
        if (!words.empty()) words += '|';
        words += v.word;
    }
    return words;
}

// The result can be given back to setting_from_word: a list value is normalised first, and a
// range's number carries no unit.
std::string setting_word(SettingId id, int value) {
    const SettingInfo& info = setting_info(id);
    if (is_range(info)) return std::to_string(value);
    return info.values[static_cast<std::size_t>(setting_index_of(id, value))].word;
}

// The show's settings: each choice (sound, mixing, interpolation, display, scaling, visual
// offset, flashes) declared once with its values, labels, default and help line. The setup screen,
// the command line and the page are all made from this table.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class SettingId : int {
    Sound,
    Rate,
    Channels,
    Interpolation,
    Display,
    Scale,
    VisualOffset,
    Flashes
};
inline constexpr int kSettingCount = 8;

// The part of the setup screen a choice belongs to.
enum class SettingPart { Sound, Display };
// The heading of a part, on the setup screen and the page.
const char* setting_part_heading(SettingPart part);

struct SettingValue {
    int value;
    const char* word;   // its name on the command line and in the page (--scale sharp)
    const char* label;  // its name on the setup screen and the page
    const char* flag;   // a command-line option of its own (--mono), or nullptr
};

struct SettingInfo {
    SettingId id;
    SettingPart part;
    const char* key;                       // --KEY on the command line, the page's field
    const char* label;                     // the setup screen's and the page's name for it
    const char* help;                      // one short line
    std::span<const SettingValue> values;  // the choices; empty for a range
    int default_value;
    // A range (values empty): from min to max in steps of step, shown with the unit.
    int min_value;
    int max_value;
    int step;
    const char* unit;
    bool on_page;  // the page asks for it (the others keep their defaults there)
};

struct Settings {
    int values[kSettingCount];
    std::string device;            // the playback device when sound is on; "" the default one
    bool no_device_found = false;  // sound is off because the system listed no playback device

    int get(SettingId id) const { return values[static_cast<int>(id)]; }
    void set(SettingId id, int value) { values[static_cast<int>(id)] = value; }
};

// Every choice, in the order the setup screen shows them.
std::span<const SettingInfo> settings_table();
const SettingInfo& setting_info(SettingId id);
Settings settings_defaults();

// What the user chose so far: the entry point fills it from its command line or page, the
// setup screen starts from it.
extern Settings ChosenSettings;

// A value from outside (command line, page, URL) made one the choice has: a value not in its
// list becomes the default; a range is clamped and rounded to its step.
int setting_normalise(SettingId id, int value);
void settings_normalise(Settings& settings);

// The choices as a list: how many, the value at an index, the index of a value (of its
// normalised form), its label ("48000 Hz", "-10 ms").
int setting_choice_count(SettingId id);
int setting_value_at(SettingId id, int index);
int setting_index_of(SettingId id, int value);
std::string setting_label(SettingId id, int value);

// A word from the command line or the page: true with its value, false when the choice has no
// such value (a range takes a whole number on its step, inside it).
bool setting_from_word(SettingId id, std::string_view word, int& value);
// What a choice takes, for help and error lines: "integer|sharp|nearest", "-100..100".
std::string setting_words(SettingId id);
// The word of a value ("sharp"; a range's number).
std::string setting_word(SettingId id, int value);

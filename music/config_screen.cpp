// The sound-setup screen: a text-mode form in the terminal (ncurses) for the output device,
// mixing, interpolation and the window, filled into MusicConfig and Display on Enter.
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "music/music.h"
#include "music/music_internal.h"
#include "platform/platform.h"
#include "platform/virtual/virtual_backend.h"

namespace {

constexpr int kEscape = 27;
constexpr int kControlC = 3;
constexpr const char* kNoSound = "No sound";
constexpr const char* kDefaultDevice = "Default output";

struct Field {
    const char* label;
    std::vector<std::string> choices;
    int chosen = 0;
};

int index_of(const std::vector<int>& values, int value, int fallback) {
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? fallback : static_cast<int>(it - values.begin());
}

const std::vector<int> kRates = {22050, 44100, 48000};
const std::vector<int> kTaps = {1, 2, 4, 8};
const std::vector<ScaleMode> kScales = {ScaleMode::IntegerAspect, ScaleMode::SharpBilinear,
                                        ScaleMode::Nearest43};
constexpr int kOffsetMinMs = -100;
constexpr int kOffsetStepMs = 5;
constexpr int kOffsetChoices = 41;  // -100..100 in steps of 5

enum FieldIndex {
    kDevice,
    kRate,
    kChannels,
    kInterpolation,
    kWindow,
    kScale,
    kOffset,
    kFieldCount
};

struct Form {
    std::vector<Field> fields;
    std::vector<std::string> device_names;  // parallel to the device choices; "" = default
    bool none_found = false;                // the system listed no playback device
};

Form make_form() {
    Form form;
    form.fields.resize(kFieldCount);
    Field& device = form.fields[kDevice];
    device.label = "Output device";
    const std::vector<std::string> names = audio_device_names();
    device.choices.push_back(kDefaultDevice);
    form.device_names.push_back("");
    for (const std::string& n : names) {
        device.choices.push_back(n);
        form.device_names.push_back(n);
    }
    device.choices.push_back(kNoSound);
    form.device_names.push_back("");
    const int no_sound = static_cast<int>(device.choices.size()) - 1;
    form.none_found = names.empty();
    if (MusicConfig.no_sound || names.empty()) {
        // Without a playback device there is nothing else to choose by default.
        device.chosen = no_sound;
    } else {
        const auto it = std::find(names.begin(), names.end(), MusicConfig.device);
        device.chosen = it == names.end() ? 0 : static_cast<int>(it - names.begin()) + 1;
    }

    form.fields[kRate] = {"Mixing rate",
                          {"22050 Hz", "44100 Hz", "48000 Hz"},
                          index_of(kRates, MusicConfig.rate_hz, 2)};
    form.fields[kChannels] = {"Output", {"Stereo", "Mono"}, MusicConfig.stereo ? 0 : 1};
    form.fields[kInterpolation] = {"Interpolation",
                                   {"None", "Linear", "Cubic", "8-tap"},
                                   index_of(kTaps, MusicConfig.interpolation, 3)};
    form.fields[kWindow] = {"Display", {"Window", "Full screen"}, Display.fullscreen ? 1 : 0};
    int scale = 1;
    for (std::size_t i = 0; i < kScales.size(); ++i)
        if (kScales[i] == Display.scale) scale = static_cast<int>(i);
    form.fields[kScale] = {"Scaling", {"Integer, 4:3", "Sharp bilinear", "Nearest, 4:3"}, scale};
    Field& offset = form.fields[kOffset];
    offset.label = "Visual offset";
    for (int i = 0; i < kOffsetChoices; ++i) {
        offset.choices.push_back(std::to_string(kOffsetMinMs + i * kOffsetStepMs) + " ms");
    }
    const int offset_ms = std::clamp(Display.visual_offset_ms, kOffsetMinMs, -kOffsetMinMs);
    offset.chosen = (offset_ms - kOffsetMinMs) / kOffsetStepMs;
    return form;
}

void apply(const Form& form) {
    const Field& device = form.fields[kDevice];
    MusicConfig.no_sound = device.chosen == static_cast<int>(device.choices.size()) - 1;
    MusicConfig.device = form.device_names[device.chosen];
    MusicConfig.no_device_found = MusicConfig.no_sound && form.none_found;
    MusicConfig.rate_hz = kRates[form.fields[kRate].chosen];
    MusicConfig.stereo = form.fields[kChannels].chosen == 0;
    MusicConfig.interpolation = kTaps[form.fields[kInterpolation].chosen];
    Display.fullscreen = form.fields[kWindow].chosen == 1;
    Display.scale = kScales[form.fields[kScale].chosen];
    Display.visual_offset_ms = kOffsetMinMs + form.fields[kOffset].chosen * kOffsetStepMs;
}

void draw(const Form& form, int current) {
    erase();
    mvaddstr(1, 2, "Sarvel - sound setup");
    mvaddstr(2, 2, "Up/Down choose a line, Left/Right change it, Enter starts, Esc quits");
    for (int i = 0; i < kFieldCount; ++i) {
        const Field& f = form.fields[i];
        const int y = 4 + i * 2;
        if (i == current) attron(A_REVERSE);
        mvprintw(y, 2, "%-16s", f.label);
        if (i == current) attroff(A_REVERSE);
        const std::string value = "< " + f.choices[f.chosen] + " >";
        mvaddnstr(y, 20, value.c_str(), std::max(0, COLS - 21));
    }
    move(4 + current * 2, 2);
    refresh();
}

// Runs the form; true when the user started, false when they left.
bool run_form(Form& form) {
    int current = 0;
    for (;;) {
        draw(form, current);
        const int key = getch();
        Field& f = form.fields[current];
        const int count = static_cast<int>(f.choices.size());
        switch (key) {
            case KEY_UP:
                current = (current + kFieldCount - 1) % kFieldCount;
                break;
            case KEY_DOWN:
            case '\t':
                current = (current + 1) % kFieldCount;
                break;
            case KEY_LEFT:
                f.chosen = (f.chosen + count - 1) % count;
                break;
            case KEY_RIGHT:
            case ' ':
                f.chosen = (f.chosen + 1) % count;
                break;
            case '\n':
            case '\r':
            case KEY_ENTER:
                return true;
            case kEscape:
            case kControlC:
                return false;
            case ERR:
                // The terminal went away: nothing can be chosen any more, so leave.
                return false;
            default:
                break;
        }
    }
}

}  // namespace

bool music_config_screen() {
    // Leaving the screen is reported as false with no error.
    music_clear_error();
    if (virtual_backend_active()) {
        // Runs on the virtual platform never draw; the options say whether the user leaves.
        const bool leave = virtual_options().leave_setup;
        // The choices keep their defaults but for the mixing rate the options may give; the
        // error stays 0 for "user exit".
        if (!leave && virtual_options().setup_rate_hz != 0) {
            MusicConfig.rate_hz = virtual_options().setup_rate_hz;
        }
        return !leave;
    }
    Form form = make_form();
    if (isatty(STDIN_FILENO) == 0) {
        apply(form);
        return true;
    }
    // Standard output sent to a file while the user sits at a terminal: the screen is drawn on
    // the terminal itself, and only the program's text goes to the file.
    std::FILE* terminal = nullptr;
    if (isatty(STDOUT_FILENO) == 0) {
        terminal = std::fopen("/dev/tty", "w");
        if (terminal == nullptr) {
            apply(form);
            return true;
        }
    }
    std::fflush(stdout);
    SCREEN* screen = newterm(nullptr, terminal != nullptr ? terminal : stdout, stdin);
    if (screen == nullptr) {
        // A terminal that curses does not know: start with the defaults rather than not at all.
        if (terminal != nullptr) std::fclose(terminal);
        apply(form);
        return true;
    }
    set_term(screen);
    set_escdelay(25);
    raw();  // Ctrl+C arrives as a key, so the terminal is always restored below
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    const bool start = run_form(form);
    endwin();
    delscreen(screen);
    if (terminal != nullptr) std::fclose(terminal);
    if (start) apply(form);
    return start;
}

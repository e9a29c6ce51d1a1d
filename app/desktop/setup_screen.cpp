// The sound-setup screen: a text-mode form in the terminal (ncurses) for the output device and
// every choice of the settings table, sound first, then the display's own part. The choices
// scroll in a terminal too short for all of them; the chosen line is always in view.
#include "app/desktop/setup_screen.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr int kEscape = 27;
constexpr int kControlC = 3;
constexpr const char* kNoSound = "No sound";
constexpr const char* kDefaultDevice = "Default output";
constexpr const char* kTitle = "Sarvel - sound setup";
// Said before the show starts, for viewers sensitive to flashing light.
constexpr const char* kFlashWarning = "This show has bright full-screen flashes.";
constexpr const char* kFlashWarningNarrow = "Bright full-screen flashes.";
constexpr const char* kKeys =
    "Up/Down choose a line, Left/Right change it, Enter starts, Esc quits";
// The same in two lines, for a narrow terminal.
constexpr const char* kKeysNarrow[2] = {"Up/Down choose, Left/Right change",
                                        "Enter starts, Esc quits"};
constexpr const char* kDeviceHelp = "where the sound goes";
constexpr int kLabelColumn = 2;
constexpr int kValueColumn = 20;

struct Field {
    const char* label;
    const char* help;
    std::vector<std::string> choices;
    std::vector<int> values;  // parallel to the choices (a setting's values)
    int chosen = 0;
    bool is_device = false;
    SettingId id = SettingId::Sound;
};

// A line of the list: a part's heading, or a field.
struct Line {
    const char* heading;  // nullptr for a field
    int field;
};

struct Form {
    std::vector<Field> fields;
    std::vector<Line> lines;
    std::vector<std::string> device_names;  // parallel to the device choices; "" = default
    bool none_found = false;                // the system listed no playback device
};

Field device_field(const Settings& s, Form& form) {
    Field device;
    device.label = "Output device";
    device.help = kDeviceHelp;
    device.is_device = true;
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
    if (s.get(SettingId::Sound) == 0 || names.empty()) {
        // Without a playback device there is nothing else to choose by default.
        device.chosen = no_sound;
    } else {
        const auto it = std::find(names.begin(), names.end(), s.device);
        device.chosen = it == names.end() ? 0 : static_cast<int>(it - names.begin()) + 1;
    }
    return device;
}

Form make_form(const Settings& s) {
    Form form;
    bool first = true;
    SettingPart part = SettingPart::Sound;
    for (const SettingInfo& info : settings_table()) {
        if (first || info.part != part) {
            form.lines.push_back({setting_part_heading(info.part), -1});
            part = info.part;
            first = false;
        }
        if (info.id == SettingId::Sound) {
            // Sound on or off is the device line's last choice, "No sound".
            form.fields.push_back(device_field(s, form));
        } else {
            Field f;
            f.label = info.label;
            f.help = info.help;
            f.id = info.id;
            for (int i = 0; i < setting_choice_count(info.id); ++i) {
                f.values.push_back(setting_value_at(info.id, i));
                f.choices.push_back(setting_label(info.id, f.values.back()));
            }
            f.chosen = setting_index_of(info.id, s.get(info.id));
            form.fields.push_back(std::move(f));
        }
        form.lines.push_back({nullptr, static_cast<int>(form.fields.size()) - 1});
    }
    return form;
}

void apply(const Form& form, Settings& s) {
    for (const Field& f : form.fields) {
        if (f.is_device) {
            const bool no_sound = f.chosen == static_cast<int>(f.choices.size()) - 1;
            s.set(SettingId::Sound, no_sound ? 0 : 1);
            s.device = form.device_names[static_cast<std::size_t>(f.chosen)];
            s.no_device_found = no_sound && form.none_found;
        } else {
            s.set(f.id, f.values[static_cast<std::size_t>(f.chosen)]);
        }
    }
}

// Writes text at (y, x), cut at the right edge: nothing ever wraps onto another line.
void put(int y, int x, const std::string& text, int attributes = 0) {
    if (y < 0 || y >= LINES || x >= COLS) return;
    if (attributes != 0) attron(attributes);
    mvaddnstr(y, x, text.c_str(), COLS - x);
    if (attributes != 0) attroff(attributes);
}

void draw_too_small() {
    erase();
    const std::string needs =
        "needs " + std::to_string(kSetupMinColumns) + "x" + std::to_string(kSetupMinRows);
    const std::string lines[] = {"Terminal too small", needs, "Enter starts", "Esc quits"};
    for (int i = 0; i < 4; ++i) put(i, 0, lines[i]);
    refresh();
}

// Deviation: Setup screen
// The list's first line in view, moved as little as needed to keep the current field (and the
// heading right above it) on the screen.
int scroll_to(const Form& form, int line, int top, int rows) {
    int first = line;
    if (first > 0 && form.lines[static_cast<std::size_t>(first - 1)].heading != nullptr) --first;
    if (first < top) top = first;
    if (line >= top + rows) top = line - rows + 1;
    const int most = std::max(0, static_cast<int>(form.lines.size()) - rows);
    return std::clamp(top, 0, most);
}

void draw(const Form& form, int current, int& top) {
    erase();
    put(1, kLabelColumn, kTitle);
    int y = 2;
    if (COLS - kLabelColumn >= static_cast<int>(std::string(kKeys).size())) {
        put(y++, kLabelColumn, kKeys);
    } else {
        put(y++, kLabelColumn, kKeysNarrow[0]);
        put(y++, kLabelColumn, kKeysNarrow[1]);
    }
    // The list from below the keys to above the help line, one line a row.
    const int list_top = y + 1;
    const int help_row = LINES - 1;
    const int rows = std::max(1, help_row - 1 - list_top);
    int current_line = 0;
    for (std::size_t i = 0; i < form.lines.size(); ++i) {
        if (form.lines[i].field == current) current_line = static_cast<int>(i);
    }
    top = scroll_to(form, current_line, top, rows);
    const int count = static_cast<int>(form.lines.size());
    for (int i = top; i < std::min(count, top + rows); ++i) {
        const Line& line = form.lines[static_cast<std::size_t>(i)];
        const int row = list_top + i - top;
        if (line.heading != nullptr) {
            put(row, kLabelColumn, std::string("-- ") + line.heading + " --", A_BOLD);
            continue;
        }
        const Field& f = form.fields[static_cast<std::size_t>(line.field)];
        char label[32];
        std::snprintf(label, sizeof label, "%-16s", f.label);
        put(row, kLabelColumn, label, line.field == current ? A_REVERSE : 0);
        put(row, kValueColumn, "< " + f.choices[static_cast<std::size_t>(f.chosen)] + " >");
    }
    // Lines out of view are marked at the list's right edge.
    if (top > 0) put(list_top, COLS - 2, "^");
    if (top + rows < count) put(list_top + rows - 1, COLS - 2, "v");
    const bool warning_fits =
        COLS - kLabelColumn >= static_cast<int>(std::string(kFlashWarning).size());
    put(help_row - 1, kLabelColumn, warning_fits ? kFlashWarning : kFlashWarningNarrow, A_BOLD);
    put(help_row, kLabelColumn, form.fields[static_cast<std::size_t>(current)].help);
    refresh();
}

bool too_small() { return COLS < kSetupMinColumns || LINES < kSetupMinRows; }

// Runs the form; true when the user started, false when they left.
bool run_form(Form& form) {
    const int field_count = static_cast<int>(form.fields.size());
    int current = 0;
    int top = 0;
    for (;;) {
        const bool small = too_small();
        if (small) {
            draw_too_small();
        } else {
            draw(form, current, top);
        }
        const int key = getch();
        switch (key) {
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
        // Nothing is chosen unseen: in a terminal too small to show the form only Enter and Esc
        // work.
        if (small) continue;
        Field& f = form.fields[static_cast<std::size_t>(current)];
        const int count = static_cast<int>(f.choices.size());
        switch (key) {
            case KEY_UP:
                current = (current + field_count - 1) % field_count;
                break;
            case KEY_DOWN:
            case '\t':
                current = (current + 1) % field_count;
                break;
            case KEY_LEFT:
                f.chosen = (f.chosen + count - 1) % count;
                break;
            case KEY_RIGHT:
            case ' ':
                f.chosen = (f.chosen + 1) % count;
                break;
            default:
                break;  // KEY_RESIZE and the rest: drawn again at the new size
        }
    }
}

}  // namespace

bool desktop_setup_screen(Settings& chosen) {
    Form form = make_form(chosen);
    if (isatty(STDIN_FILENO) == 0) {
        apply(form, chosen);
        return true;
    }
    // Standard output sent to a file while the user sits at a terminal: the screen is drawn on
    // the terminal itself, and only the program's text goes to the file.
    std::FILE* terminal = nullptr;
    if (isatty(STDOUT_FILENO) == 0) {
        terminal = std::fopen("/dev/tty", "w");
        if (terminal == nullptr) {
            apply(form, chosen);
            return true;
        }
    }
    std::fflush(stdout);
    SCREEN* screen = newterm(nullptr, terminal != nullptr ? terminal : stdout, stdin);
    if (screen == nullptr) {
        // A terminal that curses does not know: start with the choices rather than not at all.
        if (terminal != nullptr) std::fclose(terminal);
        apply(form, chosen);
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
    if (start) apply(form, chosen);
    return start;
}

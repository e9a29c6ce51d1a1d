// Writes the page's settings file (settings.js) from the program's settings table, so that the
// page's start screen offers the same values, labels and defaults as the program takes.
#include <cstdio>
#include <string>

#include "settings/settings.h"

namespace {

// A JSON string; the table's texts are plain ASCII.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string settings_json() {
    std::string json = "[";
    bool first = true;
    for (const SettingInfo& info : settings_table()) {
        if (!info.on_page) continue;
        json += first ? "\n  " : ",\n  ";
        first = false;
        json += "{\"key\": " + quoted(info.key) +
                ", \"part\": " + quoted(setting_part_heading(info.part)) +
                ", \"label\": " + quoted(info.label) + ", \"help\": " + quoted(info.help) +
                ", \"default\": " + std::to_string(info.default_value) + ", \"values\": [";
        for (int i = 0; i < setting_choice_count(info.id); ++i) {
            const int value = setting_value_at(info.id, i);
            if (i > 0) json += ", ";
            json += "{\"value\": " + std::to_string(value) +
                    ", \"word\": " + quoted(setting_word(info.id, value)) +
                    ", \"label\": " + quoted(setting_label(info.id, value)) + "}";
        }
        json += "]}";
    }
    return json + "\n]";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sarvel_settings_js OUTPUT.js\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    const std::string text =
        "// The show's settings as the program declares them (made by the build; do not edit).\n"
        "window.sarvelSettings = " +
        settings_json() + ";\n";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(("sarvel_settings_js: " + path).c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}

// Reading the desktop program's arguments; the settings' options and help come from the table.
#include "app/desktop/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/scenes.h"

namespace {

// The options a setting has: --KEY VALUE, and a flag for each value that has one.
struct SettingOption {
    // The table entry that matched, set by both forms, so the caller can reach the setting's id
    // and its accepted words.
    const SettingInfo* info;
    const SettingValue* flag_value;  // nullptr: --KEY VALUE
};

// Goes through the table in its order and stops at the first match, trying a setting's --KEY
// before its flags. The whole argument must match, so KEY=VALUE in one word is not found. On
// false, `found` is left as it was.
bool find_setting_option(const char* arg, SettingOption& found) {
    for (const SettingInfo& info : settings_table()) {
        // The prefix test must come first: for "" or "-", arg + 2 would point past the terminating
        // zero, and the && stops before strcmp reads there.
        if (std::strncmp(arg, "--", 2) == 0 && std::strcmp(arg + 2, info.key) == 0) {
            found = {&info, nullptr};
            return true;
        }
        for (const SettingValue& v : info.values) {
            // A value without a flag of its own has nullptr here, which strcmp must not be given.
            if (v.flag != nullptr && std::strcmp(arg, v.flag) == 0) {
                found = {&info, &v};
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Prints a fixed head, then the setup choices built from the settings table, then a fixed tail. A
// new setting therefore shows up by itself, while an option that read_command_line compares by
// name has to be added to the fixed text by hand.
void print_help(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: sarvel [SETUP CHOICES] [--record FILE [--quality archive|share] [--fps 70|60]]\n"
        "              [--frames DIR] [--from TIME] [--to TIME] [--start SECONDS|M:SS.S|scene:N]\n"
        "              [--scenes] [--help] [--version]\n"
        "Plays the Sarvel demo. sarvel.dat and sarvel.xm are taken from the current folder,\n"
        "else from the program's own folder, else from the installed data folder.\n"
        "The sound-setup screen comes first (arrow keys, Enter to start, Esc to leave).\n"
        "During the show: Esc skips every scene not yet begun (the one running plays to its\n"
        "end); a second Esc, or closing the window, ends the show at once.\n"
        "Alt+Enter or F11 toggles full screen. Space pauses and resumes; Left and Right go\n"
        "5 s back and on, Page Up and Page Down to the previous and next scene, Home to the\n"
        "start; while paused, '.' and ',' step one refresh on and back. A seek gives the\n"
        "show as it stands there when played through: an Esc pressed before it is undone.\n"
        "F1 shows or hides the time, scene and song position over the picture; F12 saves the\n"
        "picture as sarvel-M-SS.S.png (320x200) and sarvel-M-SS.S-4x3.png (1600x1200).\n"
        "\n"
        "Setup choices, preselected on the setup screen (and taken as they are when standard\n"
        "input is not a terminal; a recording takes the sound choices and asks nothing):\n");
    for (const SettingInfo& info : settings_table()) {
        std::string option = std::string("--") + info.key + " " + setting_words(info.id);
        for (const SettingValue& v : info.values) {
            if (v.flag != nullptr) option += std::string(", ") + v.flag;
        }
        std::string about = std::string(info.label) + ": " + info.help + " (default " +
                            setting_word(info.id, info.default_value);
        // An empty value list marks a setting that takes a number: its unit and step are told
        // instead of flags. The bracket opened before the default stays open until after this.
        if (info.values.empty()) {
            about += std::string(" ") + info.unit + ", in steps of " + std::to_string(info.step);
        }
        about += ")";
        std::fprintf(out, "  %s\n      %s\n", option.c_str(), about.c_str());
    }
    std::fprintf(
        out,
        "\n"
        "  --record FILE  record the whole show, frame-exact, as a video with sound (ffmpeg)\n"
        "  --quality archive  320x200 lossless, every frame as shown, FLAC sound, shown at\n"
        "                 4:3 (the default for FILE.mkv)\n"
        "  --quality share    1280x1200 H.264 with AAC sound for players and upload sites,\n"
        "                 shown at 4:3 (the default for FILE.mp4, .m4v and .mov)\n"
        "  --fps 60       the frames a 60 Hz display would show (one refresh in seven left\n"
        "                 out), for sites that take at most 60; the default is the show's 70\n"
        "  --frames DIR   record it as 320x200 PNG frames and sound.wav in DIR\n"
        "  --from TIME, --to TIME  record a clip: the refreshes that begin at or after\n"
        "                 --from and before --to (TIME: 83.4, 1:23.4 or scene:12), with the\n"
        "                 sound heard meanwhile; frames and sound those of the whole show\n"
        "  FILE.webp      a clip as an animated lossless WebP, 640x480, 70 frames a second,\n"
        "                 no sound\n"
        "  FILE.gif       a clip as an animated GIF, 640x480, one palette for the clip; 50\n"
        "                 frames a second (GIF delays are 1/100 s, players show 1/100 as\n"
        "                 1/10), so two refreshes in seven are left out; no sound\n"
        "  --start T      begin the show at T: seconds (83.4), minutes and seconds (1:23.4)\n"
        "                 or a scene (scene:12)\n"
        "  --scenes       list the scenes: number, start time, song position and name\n"
        "  --help         this text\n"
        "  --version      the program's version\n");
}

// Works in two stages: the loop takes the arguments from left to right, then the checks that
// relate options to one another run, so --fps may stand before or after --record. An option given
// twice keeps its last value. Table settings are tried first, so a key equal to one of the names
// compared below would hide that option. After a return of 2, `line` may be partly filled.
int read_command_line(int argc, const char* const* argv, CommandLine& line, std::FILE* out,
                      std::FILE* err) {
    RecordOptions& record_options = line.record;
    // These keep the raw words from argv until the loop is over, because whether they are allowed
    // depends on options that may still follow. nullptr means not given.
    const char* quality = nullptr;
    const char* fps = nullptr;
    const char* clip_ends[2] = {nullptr, nullptr};  // --from, --to
    for (int i = 1; i < argc; ++i) {
        // Tells only that another argument follows, not what it looks like: a value may begin with
        // a dash, as in --visual-offset -10.
        const bool has_value = i + 1 < argc;
        SettingOption setting{};
        if (find_setting_option(argv[i], setting)) {
            const SettingInfo& info = *setting.info;
            // A flag carries its value itself, so no further argument is used up.
            if (setting.flag_value != nullptr) {
                line.settings.set(info.id, setting.flag_value->value);
                continue;
            }
            if (!has_value) {
                std::fprintf(err, "sarvel: %s needs a value: %s (try --help)\n", argv[i],
                             setting_words(info.id).c_str());
                return 2;
            }
            int value = 0;
            // The word is turned into a value before anything is stored, so a refused word leaves
            // the setting as it was.
            if (!setting_from_word(info.id, argv[i + 1], value)) {
                std::string takes = setting_words(info.id);
                if (info.values.empty()) {
                    takes += std::string(" in steps of ") + std::to_string(info.step);
                }
                std::fprintf(err, "sarvel: %s is %s, not '%s'\n", argv[i], takes.c_str(),
                             argv[i + 1]);
                return 2;
            }
            line.settings.set(info.id, value);
            // Steps over the value; the loop's own ++i then moves on to the next option.
            ++i;
            continue;
        }
        // The word is only stored here and judged after the loop. So "--fps 50" with no recording
        // is answered with the need for --record or --frames, not with the list of rates.
        if (std::strcmp(argv[i], "--quality") == 0 || std::strcmp(argv[i], "--fps") == 0) {
            if (!has_value) {
                std::fprintf(err, "sarvel: %s needs a value (try --help)\n", argv[i]);
                return 2;
            }
            (std::strcmp(argv[i], "--quality") == 0 ? quality : fps) = argv[i + 1];
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--from") == 0 || std::strcmp(argv[i], "--to") == 0) {
            if (!has_value) {
                std::fprintf(err, "sarvel: %s needs a time (try --help)\n", argv[i]);
                return 2;
            }
            // Index 0 is --from and 1 is --to, the same order as in `clip` below.
            clip_ends[std::strcmp(argv[i], "--to") == 0 ? 1 : 0] = argv[i + 1];
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--record") == 0 || std::strcmp(argv[i], "--frames") == 0) {
            if (!has_value) {
                std::fprintf(err, "sarvel: %s needs a path (try --help)\n", argv[i]);
                return 2;
            }
            (std::strcmp(argv[i], "--record") == 0 ? record_options.video_path
                                                   : record_options.frames_dir) = argv[i + 1];
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--start") == 0) {
            if (!has_value) {
                std::fprintf(err, "sarvel: --start needs a time (try --help)\n");
                return 2;
            }
            std::string error;
            // Unlike the clip's ends, this time is read at once, so a bad one is reported before
            // any later argument is looked at.
            if (!parse_start_time(argv[i + 1], line.start_refresh, error)) {
                std::fprintf(err, "sarvel: %s\n", error.c_str());
                return 2;
            }
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--scenes") == 0) {
            print_scenes(out);
            return 0;
        }
        // Like --scenes and --version, this ends the reading on the spot. "--help --bogus" prints
        // the help and gives 0, while "--bogus --help" fails with 2 at the first word.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            print_help(out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "sarvel %s\n", SARVEL_VERSION);
            return 0;
        }
        // Whatever matched nothing above ends here, a bare file name included: no argument is
        // taken by position.
        std::fprintf(err, "sarvel: unknown option '%s' (try --help)\n", argv[i]);
        return 2;
    }
    // Derived from the paths, not from having seen the options, so an empty path counts as no
    // recording. The three checks that follow rely on it.
    line.recording = !record_options.video_path.empty() || !record_options.frames_dir.empty();
    // Refresh 0 is also the value when --start is absent, so a --start that comes to 0 passes with
    // a recording.
    if (line.start_refresh != 0 && line.recording) {
        std::fprintf(err, "sarvel: --start is for watching the show; a recording is made whole\n");
        return 2;
    }
    if ((quality != nullptr || fps != nullptr) && !line.recording) {
        std::fprintf(err,
                     "sarvel: --quality and --fps go with --record or --frames (try --help)\n");
        return 2;
    }
    if ((clip_ends[0] != nullptr || clip_ends[1] != nullptr) && !line.recording) {
        std::fprintf(err, "sarvel: --from and --to go with --record or --frames (try --help)\n");
        return 2;
    }
    // A clip: the refreshes that begin at or after --from and before --to.
    uint64_t clip[2] = {0, kShowLastRefresh + 1};
    // An end that was not given keeps its default, the first refresh or one past the last. Both
    // ends round the same way, so a clip up to some time and another from that time neither share
    // a refresh nor miss one.
    for (int end = 0; end < 2; ++end) {
        std::string error;
        if (clip_ends[end] != nullptr &&
            !parse_show_time(clip_ends[end], TimeRounding::StartingAtOrAfter,
                             end == 0 ? "--from" : "--to", clip[end], error)) {
            std::fprintf(err, "sarvel: %s\n", error.c_str());
            return 2;
        }
    }
    // The end is not part of the clip, so equal ends are refused too: 100 to 100 holds nothing,
    // 100 to 101 holds one refresh.
    if (clip[1] <= clip[0]) {
        std::fprintf(err, "sarvel: --to must be after --from: %s to %s holds no refresh\n",
                     clip_ends[0] != nullptr ? clip_ends[0] : "0",
                     clip_ends[1] != nullptr ? clip_ends[1] : "the show's end");
        return 2;
    }
    record_options.from_refresh = clip[0];
    // Written only when --to was given; otherwise the record options keep their own initial value.
    if (clip_ends[1] != nullptr) record_options.to_refresh = clip[1];
    if (fps != nullptr) {
        // Compared as text, so "060" or "60.0" is refused and atoi, which cannot report an error,
        // meets only the two accepted words.
        if (std::strcmp(fps, "70") != 0 && std::strcmp(fps, "60") != 0) {
            std::fprintf(err, "sarvel: --fps is 70 or 60, not '%s'\n", fps);
            return 2;
        }
        record_options.fps = std::atoi(fps);
    }
    // A given --quality outranks the file name: FILE.mkv with share is recorded as share. Without
    // it the name decides, and a name of no known kind is an error. With --frames alone, neither
    // applies and the kind stays as it was.
    if (quality != nullptr) {
        if (std::strcmp(quality, "archive") == 0) {
            record_options.kind = RecordKind::Archive;
        } else if (std::strcmp(quality, "share") == 0) {
            record_options.kind = RecordKind::Share;
        } else {
            std::fprintf(err, "sarvel: --quality is archive or share, not '%s'\n", quality);
            return 2;
        }
    } else if (!record_options.video_path.empty() &&
               !record_kind_from_name(record_options.video_path, record_options.kind)) {
        std::fprintf(err,
                     "sarvel: name the recording .mkv (archive), .mp4 (share), .webp or .gif, or "
                     "give --quality (try --help)\n");
        return 2;
    }
    // Negative, so it cannot be mistaken for an exit code: main ends at once on 0 or more.
    return -1;
}

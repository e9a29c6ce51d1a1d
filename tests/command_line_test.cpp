// The desktop program's command line: every setting of the setup screen has its forms, read
// from the settings table; a bad value is one line and exit code 2.
#include "app/desktop/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/run_process.h"

namespace {

struct Parsed {
    int code = -1;
    std::string out;
    std::string err;
    CommandLine line;
};

Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "sarvel");
    Parsed p;
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    p.code = read_command_line(static_cast<int>(args.size()), args.data(), p.line, out, err);
    std::fclose(out);
    std::fclose(err);
    p.out.assign(out_text, out_size);
    p.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return p;
}

TEST(CommandLine, EverySettingHasItsForms) {
    const struct {
        std::vector<const char*> args;
        SettingId id;
        int value;
    } cases[] = {
        {{"--scale", "integer"}, SettingId::Scale, static_cast<int>(ScaleMode::IntegerAspect)},
        {{"--scale", "nearest"}, SettingId::Scale, static_cast<int>(ScaleMode::Nearest43)},
        {{"--fullscreen"}, SettingId::Display, 1},
        {{"--fullscreen", "--window"}, SettingId::Display, 0},
        {{"--display", "fullscreen"}, SettingId::Display, 1},
        {{"--rate", "44100"}, SettingId::Rate, 44100},
        {{"--mono"}, SettingId::Channels, 1},
        {{"--channels", "stereo"}, SettingId::Channels, 2},
        {{"--interpolation", "none"}, SettingId::Interpolation, 1},
        {{"--interpolation", "8-tap"}, SettingId::Interpolation, 8},
        {{"--no-sound"}, SettingId::Sound, 0},
        {{"--visual-offset", "-100"}, SettingId::VisualOffset, -100},
        {{"--visual-offset", "+35"}, SettingId::VisualOffset, 35},
        {{"--flashes", "gentle"}, SettingId::Flashes, 1},
        {{"--flashes", "faithful"}, SettingId::Flashes, 0},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.code, -1) << c.args[0] << ": " << p.err;
        EXPECT_EQ(p.line.settings.get(c.id), c.value) << c.args[0];
        EXPECT_TRUE(p.err.empty()) << p.err;
    }
    // Nothing given: the table's defaults.
    const Parsed none = parse({});
    for (const SettingInfo& info : settings_table()) {
        EXPECT_EQ(none.line.settings.get(info.id), info.default_value) << info.key;
    }
}

TEST(CommandLine, BadValuesAreOneLineAndExitTwo) {
    const std::vector<std::vector<const char*>> cases = {
        {"--scale", "bilinear"},
        {"--scale"},
        {"--rate", "96000"},
        {"--rate", "48000x"},
        {"--interpolation", "8"},
        {"--visual-offset", "101"},
        {"--visual-offset", "7"},
        {"--visual-offset", ""},
        {"--visual-offset", "-"},
        {"--channels", "quad"},
        {"--mono=1"},
    };
    for (const auto& args : cases) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.code, 2) << args[0];
        EXPECT_EQ(p.err.rfind("sarvel: ", 0), 0u) << p.err;
        EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << "one line: " << p.err;
    }
    EXPECT_NE(parse({"--scale", "bilinear"}).err.find("integer|sharp|nearest"), std::string::npos);
}

TEST(CommandLine, HelpNamesEverySettingAndItsValues) {
    const Parsed p = parse({"--help"});
    EXPECT_EQ(p.code, 0);
    for (const SettingInfo& info : settings_table()) {
        EXPECT_NE(p.out.find(std::string("--") + info.key + " " + setting_words(info.id)),
                  std::string::npos)
            << info.key << ":\n"
            << p.out;
        EXPECT_NE(p.out.find(info.label), std::string::npos) << info.label;
    }
    for (const char* flag : {"--no-sound", "--mono", "--fullscreen", "--window", "--record"}) {
        EXPECT_NE(p.out.find(flag), std::string::npos) << flag;
    }
}

TEST(CommandLine, TheProgramEndsOnABadSettingBeforeAnythingElse) {
    const ProcessResult r =
        run_process(scratch_dir(), std::string(SARVEL_BINARY_DIR) + "/sarvel", {"--scale", "huge"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "sarvel: --scale is integer|sharp|nearest, not 'huge'\n");
}

}  // namespace

namespace {

TEST(CommandLine, AClipIsTheRefreshesThatBeginInItsSpan) {
    const struct {
        std::vector<const char*> args;
        uint64_t from;
        uint64_t to;  // 0: to the show's end
    } cases[] = {
        {{"--record", "c.mkv", "--from", "330", "--to", "331"}, 23100, 23170},
        {{"--record", "c.mkv", "--from", "0.0142858", "--to", "0:00.5"}, 2, 35},
        {{"--record", "c.gif", "--from", "scene:12", "--to", "scene:13"}, 12500, 14652},
        {{"--record", "c.webp", "--from", "5:40"}, 23800, 0},
        {{"--frames", "d", "--to", "10.001"}, 0, 701},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.code, -1) << p.err;
        EXPECT_EQ(p.line.record.from_refresh, c.from) << c.args[3];
        EXPECT_EQ(p.line.record.to_refresh, c.to) << c.args[3];
    }
}

TEST(CommandLine, BadClipsAreOneLineAndExitTwo) {
    const struct {
        std::vector<const char*> args;
        const char* err;
    } cases[] = {
        {{"--from", "10"}, "sarvel: --from and --to go with --record or --frames (try --help)\n"},
        {{"--record", "c.mkv", "--from", "10", "--to", "5"},
         "sarvel: --to must be after --from: 10 to 5 holds no refresh\n"},
        {{"--record", "c.mkv", "--from", "10.001", "--to", "10.002"},
         "sarvel: --to must be after --from: 10.001 to 10.002 holds no refresh\n"},
        {{"--record", "c.mkv", "--from", "5:45.585714"},
         "sarvel: --to must be after --from: 5:45.585714 to the show's end holds no refresh\n"},
        {{"--record", "c.mkv", "--to", "346"}, "sarvel: --to '346': the show ends at 5:45.5\n"},
        {{"--record", "c.mkv", "--from", "1:5"},
         "sarvel: --from '1:5': give seconds (83.4), minutes and seconds (1:23.4) or a scene "
         "(scene:12)\n"},
        {{"--record", "c.mkv", "--to", "scene:20"},
         "sarvel: --to 'scene:20': the scenes are scene:1 to scene:19 (see --scenes)\n"},
        {{"--record", "c.mkv", "--to"}, "sarvel: --to needs a time (try --help)\n"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.code, 2) << c.err;
        EXPECT_EQ(p.err, c.err);
    }
}

}  // namespace

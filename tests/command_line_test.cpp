// The desktop program's command line: every setting of the setup screen has its forms, read
// from the settings table; a bad value is one line and exit code 2.
#include "app/desktop/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/desktop/screenshot.h"
#include "platform/platform.h"
#include "tests/support/run_process.h"

namespace {

// Feeds argument lists to read_command_line inside the test process and checks the code it
// returns, the texts it writes and the settings or refreshes it fills in. A code of -1 means that
// the program should go on, 0 that help or a list was printed, 2 that an argument was bad.
// Defaults and help are checked against the settings table, so a setting added there is covered
// too. One test starts the built program itself, and the screenshot test writes PNG files to a
// temporary folder and reads back their sizes.
struct Parsed {
    int code = -1;
    std::string out;
    std::string err;
    CommandLine line;
};

// Takes the list by value because the program's name is put in front, where argv[0] is expected;
// the cases hold only the arguments after it.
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
    // The buffers and sizes of open_memstream are valid only after a flush or close, so both
    // streams are closed before the texts are copied. The buffers are then the caller's to free.
    std::fclose(out);
    std::fclose(err);
    p.out.assign(out_text, out_size);
    p.err.assign(err_text, err_size);
    std::free(out_text);
    std::free(err_text);
    return p;
}

TEST(CommandLine, EverySettingHasItsForms) {
    // The value is what the settings store, not the word given: 8-tap is stored as 8. When two
    // forms set the same setting the later one wins, so --fullscreen --window ends at 0.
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
    // Among these are a missing value, a number with a trailing letter, a sign without digits and
    // a flag given a value. Plain 8 is refused for the interpolation although 8 is what gets
    // stored, because the word is 8-tap.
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
        // rfind from position 0 can match only at the start, so this tests the prefix. It also
        // rules out an empty text, which would pass the next check because npos equals size_t's 0
        // - 1.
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
    // No data files are copied into the folder and the whole output is compared, so a complaint
    // about them, or any further line, would fail the test.
    const ProcessResult r =
        run_process(scratch_dir(), std::string(SARVEL_BINARY_DIR) + "/sarvel", {"--scale", "huge"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "sarvel: --scale is integer|sharp|nearest, not 'huge'\n");
}

TEST(CommandLine, StartAndScenes) {
    const Parsed seconds = parse({"--start", "1:23.4"});
    EXPECT_EQ(seconds.code, -1);
    EXPECT_EQ(seconds.line.start_refresh, 5838u);  // floor(70 * 83.4)
    const Parsed scene = parse({"--start", "scene:2"});
    EXPECT_EQ(scene.code, -1);
    EXPECT_EQ(scene.line.start_refresh, 940u);
    const Parsed listed = parse({"--scenes"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out.rfind("1  0:00.1  position 0  Credits\n", 0), 0u) << listed.out;
    // The first list names its type so that the type of the outer list can be deduced. The last is
    // bad only as a combination: --start does not go with --record.
    for (const std::vector<const char*>& bad : {std::vector<const char*>{"--start"},
                                                {"--start", "1:2x"},
                                                {"--start", "scene:99"},
                                                {"--start", "10", "--record", "show.mkv"}}) {
        const Parsed p = parse(bad);
        EXPECT_EQ(p.code, 2) << bad.back();
        EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    }
}

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A PNG begins with an 8-byte signature and the IHDR chunk's length and type, which puts the
    // width at byte 16 and the height at byte 20. A file that cannot be opened leaves zeros, so
    // the size reads as 0 by 0.
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // Big-endian: 320 is stored as 0, 0, 1, 64 and read as 256 + 64. Widening before the shift
    // keeps a high byte from overflowing int.
    auto be = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
               uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    return {be(16), be(20)};
}

TEST(Screenshot, TheExactPictureAndItsFourByThreeCopy) {
    // The process id keeps simultaneous runs out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sarvel-shot-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<uint8_t> rgb(kScreenBytes * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    std::string message;
    // Refresh 5838 at 70 a second is 83.4 seconds, hence 1-23.4 in the name.
    ASSERT_TRUE(save_screenshot_in(folder.string(), rgb.data(), 5838, message)) << message;
    EXPECT_EQ(screenshot_name(5838), "sarvel-1-23.4");
    EXPECT_EQ(png_size((folder / "sarvel-1-23.4.png").string()),
              (std::pair<uint32_t, uint32_t>{320, 200}));
    // Each pixel of the 320 by 200 picture becomes 5 columns by 6 lines, which makes 4:3.
    EXPECT_EQ(png_size((folder / "sarvel-1-23.4-4x3.png").string()),
              (std::pair<uint32_t, uint32_t>{1600, 1200}));
    EXPECT_NE(message.find("sarvel-1-23.4.png"), std::string::npos);

    // A folder that cannot be written: one line naming the file, nothing left behind.
    const std::filesystem::path missing = folder / "gone";
    EXPECT_FALSE(save_screenshot_in(missing.string(), rgb.data(), 5838, message));
    EXPECT_NE(message.find("cannot write the screenshot"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

TEST(CommandLine, AClipIsTheRefreshesThatBeginInItsSpan) {
    // A bound given as a time is 70 times it, rounded up, and the upper bound itself is not in the
    // clip. 0.0142858 gives 1.000006 and so 2, since refresh 1 has already begun by then; 10.001
    // gives 700.07 and so 701. --start rounds down instead.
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
        // The label is the first time given, so a row needs at least four arguments.
        EXPECT_EQ(p.line.record.from_refresh, c.from) << c.args[3];
        EXPECT_EQ(p.line.record.to_refresh, c.to) << c.args[3];
    }
}

TEST(CommandLine, BadClipsAreOneLineAndExitTwo) {
    // Times in the right order can still hold no refresh: 10.001 and 10.002 give 700.07 and
    // 700.14, which both round up to 701. The time 5:45.585714 gives 24190.99998 and so 24191,
    // which is past the last refresh.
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

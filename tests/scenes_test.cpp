// The scene list's lines and the start-time parser: the forms it takes, the exact refresh each
// gives, and the one-line errors for everything else.
#include "driver/scenes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(StartTime, GivesTheRefreshOnScreenAtThatTime) {
    struct Case {
        const char* text;
        uint64_t refresh;
    };
    const Case cases[] = {
        {"0", 0},
        {"83.4", 5838},  // 70 * 83.4 = 5838 exactly; a binary double would give 5837.99...
        {"1:23.4", 5838},
        {"1:23", 5810},
        {"0:00.5", 35},
        {"0.0142857", 0},  // just before refresh 1's start at 1/70 s
        {"0.0142858", 1},
        {"132.5143", 9276},
        {"2:12.5143", 9276},
        {"345.5", 24185},
        {"scene:1", kScenes[0].start_refresh},
        {"scene:12", kScenes[11].start_refresh},
        {"scene:19", kScenes[18].start_refresh},
    };
    for (const Case& c : cases) {
        uint64_t refresh = 99;
        std::string error;
        EXPECT_TRUE(parse_start_time(c.text, refresh, error)) << c.text << ": " << error;
        EXPECT_EQ(refresh, c.refresh) << c.text;
        EXPECT_TRUE(error.empty()) << c.text;
    }
}

TEST(StartTime, RefusesAnythingElseInOneLine) {
    const char* const bad[] = {
        "",
        "abc",
        "-1",
        "+5",
        "1e3",
        " 5",
        "5 ",
        "1.",
        ".5",
        "1:",
        ":30",
        "1:5",
        "1:60",
        "1:05:00",
        "1:2a",
        "12.3.4",
        "0x10",
        "scene:",
        "scene:0",
        "scene:20",
        "scene:x",
        "scene:1x",
        "scene:-1",
        "Scene:1",
        "99999999999999999999",
        "1.1234567890",
        "5:46",
        "345.6",
        "1\n2",
    };
    for (const char* text : bad) {
        uint64_t refresh = 77;
        std::string error;
        EXPECT_FALSE(parse_start_time(text, refresh, error)) << "'" << text << "'";
        EXPECT_EQ(refresh, 77u) << "'" << text << "'";
        EXPECT_EQ(error.rfind("--start '", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    std::string error;
    uint64_t refresh = 0;
    ASSERT_FALSE(parse_start_time("9:00", refresh, error));
    EXPECT_EQ(error, "--start '9:00': the show ends at 5:45.5");
    // The end named is itself a time the parser takes.
    EXPECT_TRUE(parse_start_time("5:45.5", refresh, error));
    EXPECT_LE(refresh, kShowLastRefresh);
}

// The ends of a clip: the first refresh that begins at or after the time, to the show's end.
TEST(ClipTime, GivesTheFirstRefreshStartingAtOrAfterThatTime) {
    struct Case {
        const char* text;
        uint64_t refresh;
    };
    const Case cases[] = {
        {"0", 0},
        {"83.4", 5838},  // exactly a refresh's start: that refresh
        {"1:23.4", 5838},
        {"0.0142857", 1},  // just before refresh 1's start
        {"0.0142858", 2},
        {"0.51", 36},
        {"330", 23100},
        {"5:30.0001", 23101},
        {"345.585714", kShowLastRefresh + 1},  // the end of the last refresh, within a 1e-6 s
        {"scene:12", kScenes[11].start_refresh},
    };
    for (const Case& c : cases) {
        uint64_t refresh = 99;
        std::string error;
        EXPECT_TRUE(
            parse_show_time(c.text, TimeRounding::StartingAtOrAfter, "--to", refresh, error))
            << c.text << ": " << error;
        EXPECT_EQ(refresh, c.refresh) << c.text;
    }
    uint64_t refresh = 77;
    std::string error;
    EXPECT_FALSE(
        parse_show_time("345.5857143", TimeRounding::StartingAtOrAfter, "--to", refresh, error));
    EXPECT_EQ(error, "--to '345.5857143': the show ends at 5:45.5");
    EXPECT_FALSE(parse_show_time("1:2", TimeRounding::StartingAtOrAfter, "--from", refresh, error));
    EXPECT_EQ(error.rfind("--from '1:2': ", 0), 0u) << error;
    EXPECT_EQ(refresh, 77u);
}

TEST(Scenes, PrintsOneSceneALineWhoseTimeStartsInsideIt) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    print_scenes(out);
    std::fclose(out);
    const std::string lines(text, size);
    std::free(text);
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), "1  0:00.1  position 0  Credits\n");
    EXPECT_NE(lines.find("\n12  2:58.6  position 22  Tube\n"), std::string::npos) << lines;
    std::size_t at = 0;
    for (int i = 0; i < kSceneCount; ++i) {
        const std::size_t end = lines.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        // The time printed is a start time that lands in this scene, not the one before it.
        const std::size_t time_at = line.find("  ") + 2;
        const std::string time = line.substr(time_at, line.find("  ", time_at) - time_at);
        uint64_t refresh = 0;
        std::string error;
        ASSERT_TRUE(parse_start_time(time, refresh, error)) << line << ": " << error;
        EXPECT_GE(refresh, kScenes[i].start_refresh) << line;
        EXPECT_LT(refresh, kScenes[i].start_refresh + 7) << line;
        EXPECT_NE(line.find(std::string("  ") + kScenes[i].name), std::string::npos) << line;
    }
    EXPECT_EQ(at, lines.size());
}

}  // namespace

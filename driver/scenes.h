// The show's scenes (the steps that show something) with where they begin, and the times a
// user gives to start the show somewhere: seconds, minutes and seconds, or a scene.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct Scene {
    int step;                // the timeline's step
    uint64_t start_refresh;  // the first refresh presented after the step began
    uint32_t position;       // the song position the step begins at
    const char* name;
};

// Refresh n is the picture that starts n/70 s after the program's clock began, as the golden
// lists number them.
inline constexpr int kSceneCount = 19;
extern const Scene kScenes[kSceneCount];
// The last refresh the show presents before it leaves graphics mode.
inline constexpr uint64_t kShowLastRefresh = 24190;

// One scene a line, numbered from 1: "N  m:ss.s  position P  Name". The time is the start
// rounded up to the tenth, so that starting at the time shown lands inside the scene.
void print_scenes(std::FILE* out);

// m:ss.s of a refresh's start, rounded up to the tenth of a second.
std::string refresh_time_text(uint64_t refresh);

// "1:23.4  SCENE 7/19 WAVE SCROLLER  POSITION 8 ROW 12": the refresh's time (as --scenes shows
// times), its scene and the song's position and row as the show last polled them.
std::string describe_refresh(uint64_t refresh);

// Installs into the platform's time control the scene starts, the show's last refresh, the
// overlay's text (describe_refresh) and this screenshot writer (see platform/time_control.h).
void install_scene_timeline(bool (*save_screenshot)(const uint8_t* rgb, uint64_t refresh,
                                                    std::string& message));

// Base name of a screenshot's files for a refresh: "sarvel-1-23.4" (its time, as --scenes shows
// it).
std::string screenshot_name(uint64_t refresh);

// How a time is taken to a refresh: the refresh on screen at that time, floor(70 * T), as a
// start is; or the first refresh that begins at or after it, ceil(70 * T), as the ends of a clip
// are.
enum class TimeRounding { OnScreen, StartingAtOrAfter };

// A time in the show: seconds ("83.4"), minutes and seconds ("1:23.4", the seconds below 60, two
// digits), or a scene ("scene:12", its start refresh), worked out exactly from the decimal digits
// with this rounding. false with a one-line error that names the option for anything else, and
// for a time after the show: after its last refresh (OnScreen) or after its end
// (StartingAtOrAfter, so that the refresh just past the last one can end a clip).
bool parse_show_time(const std::string& text, TimeRounding rounding, const char* option,
                     uint64_t& refresh, std::string& error);
// A time to start at (--start): the refresh on screen at that time.
bool parse_start_time(const std::string& text, uint64_t& refresh, std::string& error);

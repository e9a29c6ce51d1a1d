// The show's timeline for the page, and the functions the page calls for its controls: the
// scene list, the show's length, a time's text and the parser of the links' times.
#include "app/web/page_timeline.h"

#include <emscripten/emscripten.h>

#include <string>

#include "driver/scenes.h"
#include "platform/web/web_backend.h"

namespace {

std::string time_text;

bool page_screenshot(const uint8_t* rgb, uint64_t refresh, std::string& message) {
    const std::string name = screenshot_name(refresh);
    if (!web_page_screenshot(rgb, name)) {
        message = "the page cannot save a screenshot";
        return false;
    }
    message = "saved " + name + ".png";
    return true;
}

}  // namespace

void install_page_timeline() { install_scene_timeline(page_screenshot); }

extern "C" {

// A time as --start takes it ("83.4", "1:23.4", "scene:12"): the refresh on screen then, or -1
// when it is none of the show's (the page says so in its own words).
EMSCRIPTEN_KEEPALIVE double sarvel_web_parse_time(const char* text) {
    uint64_t refresh = 0;
    std::string error;
    if (text == nullptr || !parse_start_time(text, refresh, error)) return -1;
    return static_cast<double>(refresh);
}

// m:ss.s of a refresh, rounded up to the tenth (as the scene list shows times): a link to it
// lands on the picture of that tenth.
EMSCRIPTEN_KEEPALIVE const char* sarvel_web_time_text(double refresh) {
    time_text = refresh_time_text(refresh > 0 ? static_cast<uint64_t>(refresh) : 0);
    return time_text.c_str();
}

// The scene list (the one `--scenes` prints): count, start refreshes and names; and the show's
// last refresh.
EMSCRIPTEN_KEEPALIVE int sarvel_web_scene_count() { return kSceneCount; }

EMSCRIPTEN_KEEPALIVE double sarvel_web_scene_start(int scene) {
    return scene >= 0 && scene < kSceneCount ? static_cast<double>(kScenes[scene].start_refresh)
                                             : -1;
}

EMSCRIPTEN_KEEPALIVE const char* sarvel_web_scene_name(int scene) {
    return scene >= 0 && scene < kSceneCount ? kScenes[scene].name : "";
}

EMSCRIPTEN_KEEPALIVE double sarvel_web_last_refresh() {
    return static_cast<double>(kShowLastRefresh);
}

}  // extern "C"

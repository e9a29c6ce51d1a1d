// The show's facts for time control: the scene list, the overlay's text, screenshots.
#include "app/desktop/show_timeline.h"

#include "app/desktop/screenshot.h"
#include "driver/driver.h"
#include "driver/scenes.h"
#include "platform/time_control.h"

namespace {

uint64_t scene_starts[kSceneCount];

}  // namespace

std::string describe_refresh(uint64_t refresh) {
    int scene = -1;
    for (int i = 0; i < kSceneCount; ++i) {
        if (kScenes[i].start_refresh <= refresh) scene = i;
    }
    std::string text = refresh_time_text(refresh);
    if (scene >= 0) {
        text += "  SCENE " + std::to_string(scene + 1) + "/" + std::to_string(kSceneCount) + " " +
                kScenes[scene].name;
    }
    text += "  POSITION " + std::to_string(MusicPosition.position) + " ROW " +
            std::to_string(MusicPosition.row);
    return text;
}

void install_show_timeline() {
    for (int i = 0; i < kSceneCount; ++i) scene_starts[i] = kScenes[i].start_refresh;
    ShowTimeline timeline;
    timeline.scene_starts = scene_starts;
    timeline.scene_count = kSceneCount;
    timeline.last_refresh = kShowLastRefresh;
    timeline.describe = describe_refresh;
    timeline.save_screenshot = save_screenshot;
    time_control_install(timeline);
}

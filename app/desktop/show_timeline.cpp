// The show's facts for time control: the scene list, the overlay's text, screenshots.
#include "app/desktop/show_timeline.h"

#include "app/desktop/screenshot.h"
#include "driver/scenes.h"

void install_show_timeline() { install_scene_timeline(save_screenshot); }

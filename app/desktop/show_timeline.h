// What the desktop tells the platform's time control of the show: its scenes, its end, the
// overlay's text and the screenshot writer.
#pragma once

#include "driver/scenes.h"  // describe_refresh, the overlay's text

// Installs the scene list, the overlay's text and the screenshots into time control.
void install_show_timeline();

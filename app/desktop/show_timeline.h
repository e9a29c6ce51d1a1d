// What the desktop tells the platform's time control of the show: its scenes, its end, the
// overlay's text and the screenshot writer.
#pragma once

#include <cstdint>
#include <string>

// "1:23.4  SCENE 7/19 WAVE SCROLLER  POSITION 8 ROW 12": the refresh's time (as --scenes shows
// times), its scene and the song's position and row as the show last polled them.
std::string describe_refresh(uint64_t refresh);

// Installs the scene list, the overlay's text and the screenshots into time control.
void install_show_timeline();

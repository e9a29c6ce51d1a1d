// Screenshots of the desktop show (F12): the picture on screen as PNG files in the current
// folder.
#pragma once

#include <cstdint>
#include <string>

#include "driver/scenes.h"  // screenshot_name

// The 4:3 copy: each of the 320x200 pixels as a block of 5x6, so that both axes are whole
// multiples and the pixels keep their 1.2 aspect (1600x1200).
inline constexpr int kScreenshotScaleX = 5;
inline constexpr int kScreenshotScaleY = 6;

// Writes `folder`/NAME.png (320x200, its 5:6 pixel aspect recorded) and NAME-4x3.png
// (1600x1200, square pixels) from a 320x200 RGB frame. Each file is written beside its name
// and renamed when whole, so that a failed write leaves nothing. On success `message` names the
// first file; on a fault it says which file and why.
bool save_screenshot_in(const std::string& folder, const uint8_t* rgb, uint64_t refresh,
                        std::string& message);
// The same in the current folder.
bool save_screenshot(const uint8_t* rgb, uint64_t refresh, std::string& message);

// Writes a 1600x1200 RGB PNG of the frame scaled by blocks; false when it cannot be written whole.
bool write_png_4x3(const std::string& path, const uint8_t* rgb);

// Screenshots: the exact picture as the recorder writes its frames, and a 4:3 copy scaled by
// whole blocks, both through the one PNG writer.
#include "app/desktop/screenshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/record/png_writer.h"
#include "driver/scenes.h"
#include "platform/platform.h"

// Enlarges a frame by whole blocks, giving write_png one line at a time from a single buffer.
// save_screenshot_in uses it as the second of two writers, after the exact picture, and
// write_whole runs both under a temporary name.
bool write_png_4x3(const std::string& path, const uint8_t* rgb) {
    PngLayout layout;
    layout.width = kScreenWidth * kScreenshotScaleX;
    layout.height = kScreenHeight * kScreenshotScaleY;
    // The blocks already hold the pixel aspect (320 x 5 by 200 x 6), so the pixels written are
    // square.
    layout.aspect_x = 1;
    layout.aspect_y = 1;
    layout.compression = 6;
    // Each line of blocks is made once and written kScreenshotScaleY times.
    std::vector<uint8_t> line(static_cast<std::size_t>(layout.width) * 3);
    int made = -1;
    return write_png(path, layout, [&](int y) {
        const int source = y / kScreenshotScaleY;
        if (source != made) {
            const uint8_t* src = rgb + static_cast<std::size_t>(source) * kScreenWidth * 3;
            for (int x = 0; x < layout.width; ++x) {
                std::memcpy(&line[static_cast<std::size_t>(x) * 3],
                            src + (x / kScreenshotScaleX) * 3, 3);
            }
            made = source;
        }
        return line.data();
    });
}

namespace {

// Written as NAME.part and renamed once whole.
bool write_whole(const std::string& path, bool (*write)(const std::string&, const uint8_t*),
                 const uint8_t* rgb, std::string& message) {
    const std::string part = path + ".part";
    // Cleared so that an older error is not reported as the reason for this failure.
    errno = 0;
    if (write(part, rgb) && std::rename(part.c_str(), path.c_str()) == 0) return true;
    // Kept before std::remove, which may change errno.
    const int error = errno;
    std::remove(part.c_str());
    message = "cannot write the screenshot " + path + ": " +
              (error != 0 ? std::strerror(error) : "write failed");
    return false;
}

bool write_exact(const std::string& path, const uint8_t* rgb) { return write_png_frame(path, rgb); }

}  // namespace

bool save_screenshot_in(const std::string& folder, const uint8_t* rgb, uint64_t refresh,
                        std::string& message) {
    // An empty folder must add no slash, or the name would start at the root.
    const std::string base = (folder.empty() ? "" : folder + "/") + screenshot_name(refresh);
    const std::string exact = base + ".png";
    const std::string copy = base + "-4x3.png";
    if (!write_whole(exact, write_exact, rgb, message)) return false;
    // The two files stand or fall together: without the copy, the exact picture is removed too.
    if (!write_whole(copy, write_png_4x3, rgb, message)) {
        std::remove(exact.c_str());
        return false;
    }
    message = "saved " + exact;
    return true;
}

// install_show_timeline hands this function to time control, so its parameters must fit there.
bool save_screenshot(const uint8_t* rgb, uint64_t refresh, std::string& message) {
    return save_screenshot_in("", rgb, refresh, message);
}

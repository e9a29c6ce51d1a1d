// Screenshots: the exact picture through the recorder's PNG writer, and a 4:3 copy scaled by
// whole blocks.
#include "app/desktop/screenshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/record/png_writer.h"
#include "driver/scenes.h"
#include "platform/platform.h"

bool write_png_4x3(const std::string& path, const uint8_t* rgb) {
    constexpr int kWidth = kScreenWidth * kScreenshotScaleX;
    constexpr int kHeight = kScreenHeight * kScreenshotScaleY;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 1, 1, PNG_RESOLUTION_UNKNOWN);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<std::size_t>(kWidth) * 3);
    for (int y = 0; y < kScreenHeight; ++y) {
        const uint8_t* src = rgb + static_cast<std::size_t>(y) * kScreenWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            std::memcpy(&row[static_cast<std::size_t>(x) * 3], src + (x / kScreenshotScaleX) * 3,
                        3);
        }
        for (int r = 0; r < kScreenshotScaleY; ++r) png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

namespace {

// Written as NAME.part and renamed once whole.
bool write_whole(const std::string& path, bool (*write)(const std::string&, const uint8_t*),
                 const uint8_t* rgb, std::string& message) {
    const std::string part = path + ".part";
    errno = 0;
    if (write(part, rgb) && std::rename(part.c_str(), path.c_str()) == 0) return true;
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
    const std::string base = (folder.empty() ? "" : folder + "/") + screenshot_name(refresh);
    const std::string exact = base + ".png";
    const std::string copy = base + "-4x3.png";
    if (!write_whole(exact, write_exact, rgb, message)) return false;
    if (!write_whole(copy, write_png_4x3, rgb, message)) {
        std::remove(exact.c_str());
        return false;
    }
    message = "saved " + exact;
    return true;
}

bool save_screenshot(const uint8_t* rgb, uint64_t refresh, std::string& message) {
    return save_screenshot_in("", rgb, refresh, message);
}

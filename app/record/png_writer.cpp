// PNG files through libpng, lossless; a file that cannot be written whole is not left behind.
#include "app/record/png_writer.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace {

// libpng reports its faults by a jump back into the function that set it up, so the set-up and
// the writing stay in one function of plain locals.
bool write_to(FILE* file, const PngLayout& layout,
              const std::function<const uint8_t*(int y)>& row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width),
                 static_cast<png_uint_32>(layout.height), 8,
                 layout.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.aspect_x != 0 && layout.aspect_y != 0) {
        png_set_pHYs(png, info, layout.aspect_x, layout.aspect_y, PNG_RESOLUTION_UNKNOWN);
    }
    if (layout.compression >= 0) png_set_compression_level(png, layout.compression);
    png_write_info(png, info);
    for (int y = 0; y < layout.height; ++y) png_write_row(png, const_cast<png_bytep>(row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const std::string& path, const PngLayout& layout,
               const std::function<const uint8_t*(int y)>& row) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // Only a file of its own is removed on a fault, never a device or a pipe it was pointed at.
    struct stat status {};
    const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    errno = 0;
    const bool written = write_to(file, layout, row);
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    // A full disk may show only as the last buffered bytes go out.
    if (written) error = errno;
    if (regular) std::remove(path.c_str());
    errno = error;
    return false;
}

bool write_png_frame(const std::string& path, const uint8_t* rgb) {
    PngLayout layout;
    layout.width = kScreenWidth;
    layout.height = kScreenHeight;
    // The show's pixels are 1.2 times as tall as wide: 6 across for every 5 down per unit.
    layout.aspect_x = 6;
    layout.aspect_y = 5;
    layout.compression = 3;
    return write_png(path, layout, [rgb](int y) { return rgb + y * kScreenWidth * 3; });
}

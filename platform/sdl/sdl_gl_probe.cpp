// The probe for a GPU-capable OpenGL: the GPU device nodes, and on X11 a query of the display's
// extensions through Xlib, which SDL has already loaded.
#include "platform/sdl/sdl_gl_probe.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace {

// Linux's GPU drivers draw through /dev/dri (Mesa, and NVIDIA's with its DRM module) or
// /dev/nvidiactl (NVIDIA's); with none of them, OpenGL can only be a software rasterizer.
bool has_no_gpu_device() {
#if defined(__linux__)
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("render", 0) == 0 || name.rfind("card", 0) == 0) return false;
    }
    return !fs::exists("/dev/nvidiactl", error);
#else
    return false;
#endif
}

bool x11_without_gpu_path(SDL_Window* window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
        info.info.x11.display == nullptr) {
        return false;
    }
    // Looked up at run time, as SDL does, so that the program does not link Xlib itself.
    void* xlib = SDL_LoadObject("libX11.so.6");
    if (xlib == nullptr) return false;
    using QueryExtension = int (*)(::Display*, const char*, int*, int*, int*);
    const auto query = reinterpret_cast<QueryExtension>(SDL_LoadFunction(xlib, "XQueryExtension"));
    bool gpu_path = true;
    if (query != nullptr) {
        gpu_path = false;
        for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
            int opcode = 0;
            int event = 0;
            int error = 0;
            if (query(info.info.x11.display, extension, &opcode, &event, &error) != 0) {
                gpu_path = true;
                break;
            }
        }
    }
    SDL_UnloadObject(xlib);
    return !gpu_path;
}

}  // namespace

bool gl_known_to_render_on_cpu(SDL_Window* window) {
    if (window == nullptr || SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr) return false;
    return has_no_gpu_device() || x11_without_gpu_path(window);
}

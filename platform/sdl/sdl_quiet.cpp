// Silences ALSA and Wayland through their own log hooks. SDL loads both libraries at run time
// by these names; loading them here first gives SDL the same instance, hooks already set. A
// library that is not installed needs no silencing.
#include "platform/sdl/sdl_quiet.h"

#include <dlfcn.h>

#include <cstdarg>

namespace {

void* load(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}
void ignore_wayland(const char*, va_list) {}

}  // namespace

// Deviation: No sound device
void quiet_audio_library() {
    static bool done = false;
    if (done) return;
    done = true;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    // Kept loaded for the rest of the run, so the hook outlives SDL's own unloading.
    void* lib = load("libasound.so.2");
    if (lib == nullptr) return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"))) {
        set(&ignore_alsa);
    }
}

void quiet_display_library() {
    static bool done = false;
    if (done) return;
    done = true;
    using Handler = void (*)(const char*, va_list);
    using SetHandler = void (*)(Handler);
    void* lib = load("libwayland-client.so.0");
    if (lib == nullptr) return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "wl_log_set_handler_client"))) {
        set(&ignore_wayland);
    }
}

// The X error watch of the show's window, over the Xlib that SDL has loaded.
#include "platform/sdl/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
using Sync = int (*)(Display*, Bool);

std::atomic<unsigned long> watched{0};
std::atomic<bool> gone{false};
std::atomic<bool> closing{false};
ErrorHandler previous = nullptr;
Display* display = nullptr;
Sync sync_display = nullptr;

// Called by Xlib, on the thread that read the error, inside Xlib: it only records.
int on_error(Display* d, XErrorEvent* e) {
    const unsigned long window = watched.load();
    if (window != 0 && e->resourceid == window) {
        gone = true;
        return 0;
    }
    // Once the window is gone or going, what fails after it is about that window too.
    if (gone.load() || closing.load()) return 0;
    // Another window that went away (a window manager's frame around ours, when the manager is
    // killed): nothing of the show's depends on it.
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    return previous != nullptr ? previous(d, e) : 0;
}

}  // namespace

void x11_watch_window(SDL_Window* window) {
    watched = 0;
    gone = false;
    closing = false;
    display = nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    // SDL has loaded Xlib already; this only finds it.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return;
    auto set_handler = reinterpret_cast<SetErrorHandler>(dlsym(lib, "XSetErrorHandler"));
    sync_display = reinterpret_cast<Sync>(dlsym(lib, "XSync"));
    dlclose(lib);
    if (set_handler == nullptr || sync_display == nullptr) return;
    display = info.info.x11.display;
    watched = info.info.x11.window;
    // SDL's own handler stands behind ours for every error that is not about this window.
    const ErrorHandler before = set_handler(&on_error);
    if (before != &on_error) previous = before;
}

bool x11_window_gone() { return gone.load(); }

void x11_window_closing() {
    if (watched.load() != 0) closing = true;
}

void x11_window_closed() {
    if (display != nullptr && sync_display != nullptr) sync_display(display, False);
    display = nullptr;
    watched = 0;
    closing = false;
}

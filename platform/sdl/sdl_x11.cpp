// The X error watch of the show's window and display, over the Xlib that SDL has loaded.
#include "platform/sdl/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
using Sync = int (*)(Display*, Bool);
using ConnectionNumber = int (*)(Display*);
using EventsQueued = int (*)(Display*, int);
using Flush = int (*)(Display*);
using IoErrorHandler = int (*)(Display*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
using IoErrorExitHandler = void (*)(Display*, void*);
// libX11 1.8 and later: what Xlib calls after the I/O error handler, in place of exit(1).
using SetIoErrorExitHandler = void (*)(Display*, IoErrorExitHandler, void*);

std::atomic<unsigned long> watched{0};
std::atomic<bool> gone{false};
std::atomic<bool> closing{false};
std::atomic<bool> lost{false};
std::atomic<Display*> survivable{nullptr};
ErrorHandler previous = nullptr;
Display* display = nullptr;
Sync sync_display = nullptr;
int connection_fd = -1;
EventsQueued events_queued = nullptr;
Flush flush_display = nullptr;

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

// Deviation: Closing the window
// Called by Xlib when a connection fails, before its exit handler. On the watched display that
// handler returns, every later Xlib call on it returns at once, and the show ends as if the
// window had been closed. On a connection this watch cannot reach (an Xlib older than 1.8, or
// another connection of SDL's) Xlib would go on to exit(1): the program ends here instead, in
// one line of its own and without Xlib's.
int on_io_error(Display* d) {
    lost = true;
    if (d != nullptr && d == survivable.load()) return 0;
    static const char kLine[] = "sarvel: lost the connection to the display\n";
    if (write(STDERR_FILENO, kLine, std::strlen(kLine)) < 0) {
        // Nothing more to say.
    }
    _exit(255);
}

void on_io_exit(Display*, void*) {}

}  // namespace

void x11_watch_window(SDL_Window* window) {
    watched = 0;
    gone = false;
    closing = false;
    display = nullptr;
    connection_fd = -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    // SDL has loaded Xlib already; this only finds it.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return;
    auto set_handler = reinterpret_cast<SetErrorHandler>(dlsym(lib, "XSetErrorHandler"));
    auto set_io_handler = reinterpret_cast<SetIoErrorHandler>(dlsym(lib, "XSetIOErrorHandler"));
    auto set_io_exit =
        reinterpret_cast<SetIoErrorExitHandler>(dlsym(lib, "XSetIOErrorExitHandler"));
    sync_display = reinterpret_cast<Sync>(dlsym(lib, "XSync"));
    auto connection_number = reinterpret_cast<ConnectionNumber>(dlsym(lib, "XConnectionNumber"));
    events_queued = reinterpret_cast<EventsQueued>(dlsym(lib, "XEventsQueued"));
    flush_display = reinterpret_cast<Flush>(dlsym(lib, "XFlush"));
    dlclose(lib);
    if (set_handler == nullptr || sync_display == nullptr) return;
    display = info.info.x11.display;
    if (connection_number != nullptr && events_queued != nullptr && flush_display != nullptr) {
        connection_fd = connection_number(display);
    }
    watched = info.info.x11.window;
    lost = false;
    survivable = nullptr;
    // Xlib reads a connection's exit handler before it calls the I/O error handler: it has to be
    // in place before anything fails.
    if (set_io_exit != nullptr) {
        set_io_exit(display, &on_io_exit, nullptr);
        survivable = display;
    }
    if (set_io_handler != nullptr) set_io_handler(&on_io_error);
    // SDL's own handler stands behind ours for every error that is not about this window.
    const ErrorHandler before = set_handler(&on_error);
    if (before != &on_error) previous = before;
}

bool x11_window_gone() { return gone.load(); }

bool x11_display_lost() { return lost.load(); }

void x11_window_closing() {
    if (watched.load() != 0) closing = true;
}

void x11_window_closed() {
    if (display != nullptr && sync_display != nullptr && !lost.load()) sync_display(display, False);
    display = nullptr;
    connection_fd = -1;
    watched = 0;
    closing = false;
}

int x11_connection_fd() { return lost.load() ? -1 : connection_fd; }

bool x11_events_queued() {
    if (display == nullptr || connection_fd < 0 || lost.load()) return false;
    flush_display(display);
    return events_queued(display, QueuedAlready) > 0;
}

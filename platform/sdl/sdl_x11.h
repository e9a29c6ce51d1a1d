// A window destroyed from outside (xdotool windowclose, a window manager that goes away with
// it) leaves SDL making requests for a window that no longer exists, and Xlib's default error
// handler ends the process on the first. These watch the X errors for the show's window so
// that such a window counts as closed. Window thread only; nothing happens on other drivers.
#pragma once

struct SDL_Window;

// Starts watching the window (call after SDL has created it).
void x11_watch_window(SDL_Window* window);
// True once an X error has said that the watched window is gone.
bool x11_window_gone();
// Before SDL destroys the window: errors from here on are about a window being taken down.
void x11_window_closing();
// After SDL destroyed the window: waits for the server's last answers about it, so none of
// them reaches an error handler that would end the process.
void x11_window_closed();

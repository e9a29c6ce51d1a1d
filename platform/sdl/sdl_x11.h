// A window destroyed from outside (xdotool windowclose, a window manager that goes away with
// it) leaves SDL making requests for a window that no longer exists, and Xlib's default error
// handler ends the process on the first; an X server that goes away (killed, the connection
// lost) makes Xlib print its own lines and end the process. These watch the show's window and
// its display so that either counts as a closed window. Window thread only, but for
// x11_display_lost(), which any thread may ask; nothing happens on other drivers.
#pragma once

struct SDL_Window;

// Starts watching the window and its display (call after SDL has created the window).
void x11_watch_window(SDL_Window* window);
// True once an X error has said that the watched window is gone.
bool x11_window_gone();
// True once the connection to the display is lost; stays true for the rest of the run. Nothing
// may then ask SDL to take its video down: it would talk to the server on a connection of its
// own that this watch cannot reach, and Xlib would end the process there.
bool x11_display_lost();
// Before SDL destroys the window: errors from here on are about a window being taken down.
void x11_window_closing();
// After SDL destroyed the window: waits for the server's last answers about it, so none of
// them reaches an error handler that would end the process.
void x11_window_closed();

// For a window thread that sleeps in poll() until the server has something for it: the watched
// display's connection (-1 on other drivers, or once it is lost), and whether events are
// already read into Xlib's queue, where poll() cannot see them (it sends what is buffered first).
int x11_connection_fd();
bool x11_events_queued();

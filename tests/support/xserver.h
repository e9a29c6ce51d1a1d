// Xvfb for tests that need a real X display: started on a display number of its own choosing,
// stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();

    // Starts Xvfb and waits (up to 10 s) for it to name its display; false when it does not.
    bool start();
    // Ends the server at once with `signal` (SIGTERM: it shuts down; SIGKILL: it dies), as a
    // display that goes away under its clients.
    void stop(int signal);
    // ":N" once started.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

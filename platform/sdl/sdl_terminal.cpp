// Terminal modes and the ending signals of the live program.
#include "platform/sdl/sdl_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace {

// Written on the main thread before a handler can read them: the modes to put back.
termios show_saved{};
volatile sig_atomic_t show_saved_valid = 0;
volatile sig_atomic_t signal_taken = 0;
// Written once by the handler, so that a sleeper in poll() wakes: read end, write end.
int signal_pipe[2] = {-1, -1};

bool in_foreground() { return isatty(STDIN_FILENO) != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void on_signal(int number) {
    if (signal_taken != 0) {
        // Asked twice: the show did not end in time, or the user insists.
        if (show_saved_valid != 0) tcsetattr(STDIN_FILENO, TCSANOW, &show_saved);
        _exit(130);
    }
    signal_taken = number;
    if (signal_pipe[1] >= 0) {
        const int saved_errno = errno;
        const char byte = 1;
        if (write(signal_pipe[1], &byte, 1) < 0) {
            // Full or closed: a byte is there already, or nobody waits.
        }
        errno = saved_errno;
    }
}

}  // namespace

int terminal_read_key() {
    unsigned char byte = 0;
    termios saved{};
    const bool raw = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
    // A second signal during the read puts these modes back too.
    const bool own = raw && show_saved_valid == 0;
    if (own) {
        show_saved = saved;
        show_saved_valid = 1;
    }
    if (raw) {
        termios one = saved;
        one.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        one.c_cc[VMIN] = 1;
        one.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &one);
    }
    ssize_t got = 0;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR && signal_taken == 0);
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (own) show_saved_valid = 0;
    return got == 1 ? byte : 0;
}

// Deviation: Ctrl-C, SIGTERM, SIGHUP
void terminal_echo_off() {
    if (show_saved_valid != 0 || !in_foreground()) return;
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
    show_saved = modes;
    show_saved_valid = 1;
    // An exit that passes no shutdown still leaves the terminal as it was found.
    static const bool restored_at_exit = std::atexit(terminal_restore) == 0;
    (void)restored_at_exit;
    modes.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

void terminal_restore() {
    if (show_saved_valid == 0) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &show_saved);
    show_saved_valid = 0;
}

// Deviation: Ctrl-C, SIGTERM, SIGHUP
void terminal_catch_signals() {
    if (signal_pipe[0] < 0 && pipe(signal_pipe) == 0) {
        for (int fd : signal_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of the terminal that waits returns, and sees the request.
    action.sa_flags = 0;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
    // A connection that breaks (the display's, when its server drops this client) is found by
    // the write that fails, and the show ends through its shutdown; SIGPIPE would end the
    // program there with nothing said.
    signal(SIGPIPE, SIG_IGN);
}

int terminal_signal_taken() { return signal_taken; }

int terminal_signal_fd() { return signal_pipe[0]; }

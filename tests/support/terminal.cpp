// Pseudo-terminal runner for the end-to-end tests.
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// Runs a child on a pseudo-terminal and gathers what it draws in screen_. After start, wait_for
// and finish both loop on collect, which reads a little and reaps the child once it has ended.
// From then on ended_ keeps signal and this destructor from using a process id that may belong to
// another process. A child still running is killed and reaped here.
Terminal::~Terminal() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

bool Terminal::start(const std::string& dir, const std::string& program,
                     const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& output_file) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Opened after chdir, so a relative path lands in dir. Standard input stays on the
        // terminal, and keys can still be typed.
        if (!output_file.empty()) {
            const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0) _exit(126);
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    const char* name = ptsname(master_);
    // O_NOCTTY keeps this terminal from becoming the test program's controlling one. When the open
    // fails, the child is left to the destructor.
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    return slave_ >= 0;
}

// Reads what is there for up to timeout_ms; false once the program has ended.
bool Terminal::collect(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
    }
    // waitpid gives 0 while the child runs. It can be reaped only once, so ended_ is tested first
    // and status_ is kept for finish.
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
}

// collect takes at most 4096 bytes a call, so output may still be queued when the child is found
// to have ended. The zero timeout takes what is ready and returns.
void Terminal::drain() {
    pollfd p{master_, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        screen_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool Terminal::wait_for(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The whole of screen_ is searched, so text drawn before the call matches at once. To wait for
    // a second showing, a test needs text that differs.
    while (screen_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Slices of 20 ms let the deadline be checked even when nothing is drawn.
        if (!collect(20)) {
            drain();  // what it drew last
            return screen_.find(text) != std::string::npos;
        }
    }
    return true;
}

void Terminal::type(const std::string& keys) {
    std::size_t done = 0;
    // write may take only part of the keys, so the rest is offered again from done.
    while (done < keys.size()) {
        const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Terminal::signal(int number) {
    if (pid_ > 0 && !ended_) kill(pid_, number);
}

// Asked through slave_, this also works after the program has ended. Modes that cannot be read
// count as no echo.
bool Terminal::echoes() {
    termios modes{};
    return tcgetattr(slave_, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
}

// On a timeout exit_code is left as it was. Otherwise it is the program's own code, or 128 plus
// the signal: SIGTERM, 15, gives 143.
bool Terminal::finish(int timeout_ms, int& exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (collect(20)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ended_ = true;
            return false;
        }
    }
    drain();
    exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return true;
}

// In line mode a terminal reports input only once a line is complete, so keys typed without Enter
// do not show up then.
bool Terminal::input_pending() {
    pollfd p{slave_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

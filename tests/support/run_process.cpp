// Process runner for the end-to-end tests: fork, exec in a folder, collect output and exit code.
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// Forks a child whose two output streams share one pipe, reads that pipe until it closes or time
// runs out, then reaps the child for its exit code. run_vrun goes through the same path after
// choosing between the desktop program and the WebAssembly build under node. Exit code 126 means
// the folder could not be entered, 127 that the program could not be started, and -1 that there
// was no pipe.
ProcessResult run_process(const std::string& dir, const std::string& program,
                          const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int timeout_ms) {
    ProcessResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        // putenv keeps the pointer rather than a copy; the strings in env last until execv
        // replaces the process. Being in the child, this leaves the test's own environment alone.
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // There is no search of PATH, and a relative program path is resolved from dir, as chdir
        // came first.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(pipe_fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for (;;) {
        if (timeout_ms > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{pipe_fds[0], POLLIN, 0};
            // Once no time is left this counts as a timeout even with output waiting, so a program
            // that prints without pause is stopped too.
            const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                kill(pid, SIGKILL);
                result.timed_out = true;
                break;
            }
        }
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    // A program may close its output and still run on: the limit holds for its end as well.
    while (timeout_ms > 0 && !result.timed_out && waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        usleep(2000);
    }
    // A child that ended within its limit was already reaped by the loop above. Only a run without
    // a limit or a child just killed is waited for here.
    if (timeout_ms <= 0 || result.timed_out) waitpid(pid, &status, 0);
    // A death by signal is told apart as a shell does it: SIGKILL, 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// An empty variable counts the same as an unset one.
std::string wasm_vrun() {
    const char* js = std::getenv("SARVEL_WASM_VRUN");
    return js != nullptr ? js : "";
}

// args is a copy because node's option and the script must go in front of the program's own
// arguments.
ProcessResult run_vrun(const std::string& dir_of_build, const std::string& dir,
                       std::vector<std::string> args, const std::vector<std::string>& env,
                       int timeout_ms) {
    const std::string js = wasm_vrun();
    if (js.empty()) return run_process(dir, dir_of_build + "/sarvel_vrun", args, env, timeout_ms);
    const char* node = std::getenv("SARVEL_NODE");
    // Node 18 and later cannot start an Emscripten 3.1.6 program that fetches its .wasm.
    args.insert(args.begin(), {"--no-experimental-fetch", js});
    return run_process(dir, node != nullptr ? node : "/usr/bin/node", args, env, timeout_ms);
}

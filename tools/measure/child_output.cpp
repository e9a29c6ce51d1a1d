// Programs whose standard output the measuring tools read.
#include "tools/measure/child_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program with its standard output on a pipe and hands back the stream or the whole text.
// Each started reader needs finish_reader afterwards, to close the stream and collect the child;
// read_all does both itself.
extern char** environ;

Reader spawn_reader(const std::vector<std::string>& args) {
    Reader r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (posix_spawnp(&r.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) r.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or reads would never reach end of file after
    // the child exits.
    close(fds[1]);
    if (r.pid < 0) {
        close(fds[0]);
        return r;
    }
    r.out = fdopen(fds[0], "rb");
    return r;
}

bool finish_reader(Reader& r) {
    // Closing before waiting keeps a child that is still writing from blocking forever on a full
    // pipe.
    if (r.out != nullptr) std::fclose(r.out);
    int status = 0;
    if (r.pid > 0) waitpid(r.pid, &status, 0);
    return r.pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_all(const std::vector<std::string>& args) {
    Reader r = spawn_reader(args);
    std::string text;
    if (r.out != nullptr) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, r.out)) > 0) text.append(buffer, n);
    }
    finish_reader(r);
    return text;
}

std::string probe_value(const std::string& probe, const std::string& key) {
    const std::size_t at = probe.find(key + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 1;
    // In "width=320\n" the value starts at 6 and the newline is at 9, giving 3 characters; without
    // a newline the count is huge and substr stops at the end.
    return probe.substr(from, probe.find('\n', from) - from);
}

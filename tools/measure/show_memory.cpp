// Runs a program (the real show, as a user starts it, with standard input not a terminal) and
// reports its memory: the peak resident size (VmHWM) and, at a chosen moment, where the resident
// memory lies, mapping by mapping (the program, each library, heap, stacks, anonymous memory).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Options {
    double at_s = 20;    // when the mappings are read
    bool whole = false;  // let the program run to its end
    std::vector<char*> command;
};

// A line of /proc/PID/status ("VmHWM:   23132 kB") as kilobytes, or -1.
long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return -1;
}

// Resident kilobytes by mapping: files by their name, the rest by its kind.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kb;
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Field lines start with a name and a colon ("Rss:"); a mapping's line with its range.
        const std::string first = line.substr(0, line.find(' '));
        if (first.back() != ':') {
            // "start-end perms offset dev inode   name"
            std::istringstream header(line);
            std::string range, perms, offset, dev, inode;
            header >> range >> perms >> offset >> dev >> inode;
            std::getline(header, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name.empty())
                name = "(anonymous: static tables' pages, thread stacks, large allocations)";
            if (name.rfind("/SYSV", 0) == 0) name = "(shared memory: the window's X image)";
            continue;
        }
        if (line.compare(0, 4, "Rss:") == 0) kb[name] += std::strtol(line.c_str() + 4, nullptr, 10);
    }
    std::vector<std::pair<std::string, long>> out(kb.begin(), kb.end());
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

void print_mappings(pid_t pid) {
    long small = 0;
    int small_count = 0;
    std::printf("resident at the moment of reading, by mapping:\n");
    for (const auto& [name, kb] : resident_by_mapping(pid)) {
        if (kb >= 256) {
            std::printf("  %8ld kB  %s\n", kb, name.c_str());
        } else {
            small += kb;
            ++small_count;
        }
    }
    std::printf("  %8ld kB  (%d smaller mappings)\n", small, small_count);
    for (const char* field : {"VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM", "Threads"}) {
        std::printf("%-8s %ld%s\n", field, status_kb(pid, field),
                    std::strcmp(field, "Threads") == 0 ? "" : " kB");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--at-s") == 0 && i + 1 < argc) {
            options.at_s = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--whole") == 0) {
            options.whole = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    for (; i < argc; ++i) options.command.push_back(argv[i]);
    if (options.command.empty() || options.at_s < 0) {
        std::fputs(
            "usage: sarvel_show_memory [--at-s S] [--whole] [--] PROGRAM [ARGS...]\n"
            "Runs PROGRAM with standard input from /dev/null, prints where its resident\n"
            "memory lies after S seconds (default 20), then ends it, or with --whole lets it\n"
            "run to its end; prints its peak resident size (VmHWM) either way.\n",
            stderr);
        return 2;
    }
    options.command.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        execvp(options.command[0], options.command.data());
        std::perror(options.command[0]);
        _exit(127);
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long peak_kb = 0;
    bool read = false;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        const long hwm = status_kb(pid, "VmHWM");
        peak_kb = std::max(peak_kb, hwm);
        const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!read && elapsed_s >= options.at_s) {
            std::printf("after %.1f s:\n", elapsed_s);
            print_mappings(pid);
            std::fflush(stdout);
            read = true;
            if (!options.whole) kill(pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The kernel's own peak for the child covers the moments between two samples as well.
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
    std::printf("peak resident size (VmHWM) over the run: %ld kB (%.1f MB)\n", peak_kb,
                static_cast<double>(peak_kb) / 1024.0);
    if (WIFEXITED(status)) std::printf("exit code %d\n", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) std::printf("ended by signal %d\n", WTERMSIG(status));
    return 0;
}

// Programs whose standard output the measuring tools read (ffmpeg decoding a recording,
// ffprobe describing it): started without a shell, with the arguments as they are.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// A child whose standard output is read here.
struct Reader {
    pid_t pid = -1;
    FILE* out = nullptr;
};

// Starts args[0] (found on PATH) with standard input from /dev/null; out is null when it could
// not be started.
Reader spawn_reader(const std::vector<std::string>& args);
// Closes the pipe and waits for the child: true when it ended with code 0.
bool finish_reader(Reader& r);
// Everything the program prints on standard output ("" when it cannot be started).
std::string read_all(const std::vector<std::string>& args);
// The value of "key=value" in ffprobe's output ("" when there is none).
std::string probe_value(const std::string& probe, const std::string& key);

// Runs a program as its own process in a scratch folder, as a user would, and collects what it
// printed and its exit code.
#pragma once

#include <string>
#include <vector>

#include "tests/support/scratch.h"

struct ProcessResult {
    int exit_code = -1;
    std::string output;      // standard output and standard error together
    bool timed_out = false;  // killed after the time limit
};

// Runs `program` with `args` in `dir` (no shell: arguments are passed as they are), with
// standard input from /dev/null and extra environment entries "NAME=value" ("NAME" alone removes
// that variable). With a time limit
// (timeout_ms > 0) a program still running after it is killed and timed_out is set.
ProcessResult run_process(const std::string& dir, const std::string& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, int timeout_ms = 0);

// Runs the show on the virtual backend (sarvel_vrun of the build folder dir_of_build) like
// run_process. With SARVEL_WASM_VRUN naming its WebAssembly build (sarvel_vrun.js), that runs
// instead, under node (SARVEL_NODE, else /usr/bin/node).
ProcessResult run_vrun(const std::string& dir_of_build, const std::string& dir,
                       std::vector<std::string> args, const std::vector<std::string>& env = {},
                       int timeout_ms = 0);
// The WebAssembly build run_vrun runs, or "" for the desktop one.
std::string wasm_vrun();

// The desktop program's command line: the recording options and a form of every setting of the
// setup screen (--scale sharp, --mono, --visual-offset -10, ...), read from the settings table.
#pragma once

#include <cstdio>

#include "app/record/record_options.h"
#include "settings/settings.h"

struct CommandLine {
    RecordOptions record;
    bool recording = false;  // --record or --frames
    Settings settings = settings_defaults();
    // --start: the show begins at this refresh (0: at its start).
    uint64_t start_refresh = 0;
};

// Reads the arguments into `line`. Returns -1 to go on; otherwise the exit code to end with:
// 0 after --help or --version (written to `out`), 2 after one line on `err` for a bad argument.
int read_command_line(int argc, const char* const* argv, CommandLine& line, std::FILE* out,
                      std::FILE* err);

void print_help(std::FILE* out);

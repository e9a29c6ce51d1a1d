// The step trace that the harness writes with --trace: one line per step of the timeline.
#pragma once

#include <string>
#include <vector>

struct TraceStep {
    int step;
    unsigned position;           // last polled song position as the step began
    unsigned row;                // and row
    unsigned long long time_ms;  // virtual time
};

std::vector<TraceStep> read_step_trace(const std::string& path);
std::vector<int> step_numbers(const std::vector<TraceStep>& trace);

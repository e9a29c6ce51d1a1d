// Reader of the harness's step trace.
#include "tests/support/step_trace.h"

#include <fstream>

// Reads steps as groups of four numbers up to the first that does not parse, dropping an
// incomplete group. A file that cannot be opened gives no steps.
std::vector<TraceStep> read_step_trace(const std::string& path) {
    std::vector<TraceStep> steps;
    std::ifstream in(path);
    TraceStep t{};
    while (in >> t.step >> t.position >> t.row >> t.time_ms) steps.push_back(t);
    return steps;
}

std::vector<int> step_numbers(const std::vector<TraceStep>& trace) {
    std::vector<int> steps;
    for (const TraceStep& t : trace) steps.push_back(t.step);
    return steps;
}

// sigaction handlers that store the signal's number, restartable so that file writes are not
// cut short; waits on ffmpeg poll and see EINTR.
#include "app/record/stop_signals.h"

#include <signal.h>

namespace {

volatile std::sig_atomic_t caught = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved[3];
bool installed = false;

void on_stop(int signal) {
    if (caught == 0) caught = signal;
}

}  // namespace

void stop_signals_install() {
    caught = 0;
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], nullptr, &saved[i]);
        if (kSignals[i] == SIGHUP && saved[i].sa_handler == SIG_IGN) continue;
        sigaction(kSignals[i], &action, nullptr);
    }
    installed = true;
}

void stop_signals_restore() {
    if (!installed) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    installed = false;
}

int stop_signal() { return caught; }

const volatile std::sig_atomic_t* stop_signal_flag() { return &caught; }

int stop_signal_exit_code(int signal) { return 128 + signal; }

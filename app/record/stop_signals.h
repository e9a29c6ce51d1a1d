// The signals that end a recording: Ctrl-C (SIGINT), SIGTERM and the terminal closing (SIGHUP).
// The handlers only note the signal; the recorder looks at it between frames and while it waits
// on ffmpeg, and then ends the recording and removes what it began.
#pragma once

#include <csignal>

// Catches SIGINT and SIGTERM, and SIGHUP unless it was ignored when the program started (run
// under nohup, the recording outlives its terminal).
void stop_signals_install();
// Puts back what the signals did before.
void stop_signals_restore();
// The signal that asked the recording to stop, 0 while none has.
int stop_signal();
// The same as a flag that a wait can watch.
const volatile std::sig_atomic_t* stop_signal_flag();
// The program's exit code for a recording stopped by this signal: 128 + its number.
int stop_signal_exit_code(int signal);

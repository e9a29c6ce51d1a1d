// The terminal the live program runs in: the console read, echo held off while the show runs,
// and the signals (Ctrl-C, SIGTERM, SIGHUP) that end the show through its normal shutdown.
#pragma once

// Waits for one byte on standard input without echo; 0 at the end of input.
int terminal_read_key();

// Holds off the echo of typed keys (they never reach the show, and are dropped at its end);
// only when standard input is a terminal and the program is in the foreground.
void terminal_echo_off();
// Puts back the modes that terminal_echo_off() found; nothing when it changed none.
void terminal_restore();

// From now on SIGINT, SIGTERM and SIGHUP are only recorded, for the show to end at its next
// platform call; a second one ends the process at once, with the terminal restored and 130.
void terminal_catch_signals();
// The signal that asked the show to end, 0 when none has.
int terminal_signal_taken();
// A descriptor that turns readable once such a signal was taken (-1 before
// terminal_catch_signals()), for a thread that sleeps in poll() to wake on it.
int terminal_signal_fd();

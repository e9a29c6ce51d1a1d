// The terminal the program was started from, for the front ends that run on a desktop (POSIX).
#pragma once

// Drops what was typed into the terminal and not read, so that it does not reach the shell
// after the program; only when standard input is a terminal and the program is in the
// foreground. The live show does it at shutdown, a recording when it ends.
void discard_terminal_input();

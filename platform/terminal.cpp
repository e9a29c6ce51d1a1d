// Keys typed into the terminal while the program ran (the window had the keyboard, or a
// recording read nothing) would reach the shell's command line after the end: they are dropped.
// Only in the foreground: a background job may not touch the terminal.
#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

void discard_terminal_input() {
    if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
}

// The recording front end: the whole show on the virtual backend, with no window and no setup
// screen, every refresh written out as the options ask.
#pragma once

#include "app/record/record_options.h"

// Runs the recording from start to end and returns the program's exit code; any fault is one
// line on standard error and leaves no file behind.
int record_show(RecordOptions options);

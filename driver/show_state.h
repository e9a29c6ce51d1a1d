// The show's whole state as one thing: reset to what a new process has, so that the show can be
// run again from its start in the same process, with the same bytes; and the runner that runs it
// again when the platform asks for it (a seek back), from a checkpoint where it can.
#pragma once

// Every global of the show back to its start: the driver's, the effects' and their blocks, the
// video tables, the archive, the music kit (players stopped, module freed, output closed) and
// the platform's shared state, backend included. State added to any of them is reset here (and
// copied by the checkpoints, driver/checkpoints.cpp). The checkpoints are dropped too.
void show_state_reset();
// The same, with the checkpoints kept: they were taken of this same show, ahead of its start.
void show_state_reset_keeping_checkpoints();

// run_show, run again whenever the platform asks for it (RestartRequested, or a request still
// pending when the show ended): from the last checkpoint before the seek's refresh, or from its
// start with all state reset; returns the exit code of the run that was not asked to start again.
int run_show_with_seeks();

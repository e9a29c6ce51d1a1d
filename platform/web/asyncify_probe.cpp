// For the Asyncify cost programs: a wait that may unwind, never called. Its presence makes
// Asyncify instrument every indirect call site, as it does in the page's program, whose
// platform calls reach the backend's waits through virtual calls.
#include <emscripten/emscripten.h>

extern "C" EMSCRIPTEN_KEEPALIVE void sarvel_asyncify_probe() { emscripten_sleep(0); }

// Entry point of the browser program: the show on the browser backend. The page starts it
// after its start screen, with the data files already in the program's file system.
#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/web/web_backend.h"

int main() {
    web_backend_install();
    platform_exit(run_show());
}

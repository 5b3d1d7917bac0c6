/*
 * Console entry: keeps argv, enables tracing, then runs the launcher.
 */
#include "launcher.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform_keep_command_line(argc, argv);
    verbose = 1;
    return run_launcher();
}

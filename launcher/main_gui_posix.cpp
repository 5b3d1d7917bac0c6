// The quiet build on POSIX: no WinMain here, so a main that leaves verbose off.
#include "launcher.h"
#include "platform.h"

int main(int argc, char** argv) {
    platform_keep_command_line(argc, argv);
    return run_launcher();
}

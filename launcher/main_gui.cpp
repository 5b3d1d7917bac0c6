// The GUI entry: its arguments are ignored; the runtime's parsed command line
// is used instead, as in the console build.
#include <windows.h>

#include "launcher.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return run_launcher(); }

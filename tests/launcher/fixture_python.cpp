// Stands in for the Python runtime: records the three calls, the command line
// and the environment it is handed, and returns LAUNCHER_FIXTURE_EXIT.
#include <stdio.h>
#include <stdlib.h>

#include "fixture_log.h"

extern "C" {

#ifndef FIXTURE_WITHOUT_PY_INITIALIZE
void Py_Initialize() { fixture_log("call Py_Initialize"); }
#endif

void PySys_SetPath(char* path) { fixture_log("call PySys_SetPath ", path); }

int Py_Main(int argc, char** argv) {
    char count[16];
    snprintf(count, sizeof(count), "%d", argc);
    fixture_log("call Py_Main ", count);
    for (int i = 0; i < argc; ++i) {
        fixture_log("argv ", argv[i]);
    }
    static const char* const kNames[] = {
        "TRAVIK_ORIG_PYTHONPATH",
        "TRAVIK_ORIG_PYTHONHOME",
        "PYTHONHOME",
        "PYTHONOPTIMIZE",
        "PYTHONPATH",
        "PYTHONVERBOSE",
        "PYTHONDEBUG",
        "PYTHONINSPECT",
        "PYTHONUNBUFFERED",
    };
    for (const char* name : kNames) {
        const char* value = getenv(name);
        // An undefined variable is logged without "=".
        fixture_log("env ", name, value != nullptr ? "=" : "", value != nullptr ? value : "");
    }
    const char* status = getenv("LAUNCHER_FIXTURE_EXIT");
    return status != nullptr ? atoi(status) : 0;
}

}  // extern "C"

// The files of loaded modules, made known to the core: registered with their code, and as known
// files against which pending breakpoints resolve.
#ifndef QUORREL_MODULE_SCAN_H
#define QUORREL_MODULE_SCAN_H

#include "interp/compat.h"

// Registers a module's file as a known file (when breakpoint files are resolved at all).
void note_module_file(PyObject* obj);
// Registers the files of every loaded module and of sys.argv[0]. Leaves no error set.
void scan_loaded_modules();

#endif

// The calling thread's trace hook, as each interpreter keeps it, for the import hook's re-arm test.
#ifndef QUORREL_INTERP_IMPORTS_INTERP_H
#define QUORREL_INTERP_IMPORTS_INTERP_H

#include "interp/compat.h"

// The object of the calling thread's C-level trace hook (what sys.gettrace() gives; borrowed), or
// nullptr when the thread has no trace function.
PyObject* thread_trace_object();

#endif

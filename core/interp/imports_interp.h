// The calling thread's trace hook, as each interpreter keeps it: the import hook's re-arm test,
// and trace_dispatch's test for being called through the trampoline.
#ifndef QUORREL_INTERP_IMPORTS_INTERP_H
#define QUORREL_INTERP_IMPORTS_INTERP_H

#include "interp/compat.h"

// The object of the calling thread's C-level trace hook (what sys.gettrace() gives; borrowed), or
// nullptr when the thread has no trace function.
PyObject* thread_trace_object();
// The calling thread's C-level trace hook (the interpreter's trampoline when the trace function
// was installed from Python), or nullptr.
Py_tracefunc thread_trace_function();

#endif

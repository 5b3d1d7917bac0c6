// The tracer state and the error helpers every layer above uses.
#include "tracer_state.h"

TracerState tracer;

long current_thread_ident() {
    return tracer.thread_ident_function ? (long)tracer.thread_ident_function() : 1;
}

bool require_init() {
    if (tracer.initialised) return true;
    PyErr_SetString(PyExc_RuntimeError, "quorrel.init must be called first");
    return false;
}

PyObject* out_of_memory() {
    PyErr_SetString(PyExc_MemoryError, "Out of memory");
    return nullptr;
}

// The exception policy's Python-facing functions: the mode and the ignored raising locations.
#include "api.h"
#include "dispatch.h"
#include "exceptions.h"
#include "tracer_state.h"

PyObject* tracer_set_exception_mode(PyObject*, PyObject* args) {
    int mode;
    if (!PyArg_ParseTuple(args, "i:tracer_set_exception_mode", &mode)) return nullptr;
    tracer.exception_mode = mode;
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_get_exception_mode(PyObject*, PyObject*) {
    return QUORREL_INT_FROM_LONG(tracer.exception_mode);
}

PyObject* tracer_ignore_exception_loc(PyObject*, PyObject* args) {
    const char* file;
    int lineno;
    if (!PyArg_ParseTuple(args, "si:tracer_ignore_exception_loc", &file, &lineno)) return nullptr;
    if (!require_init()) return nullptr;
    if (!add_exc_ignore(file, lineno)) return out_of_memory();
    Py_RETURN_NONE;
}

PyObject* tracer_clear_exception_ignores(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    exc_ignores_clear();
    Py_RETURN_NONE;
}

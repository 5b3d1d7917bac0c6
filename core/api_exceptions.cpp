// The exception policy's Python-facing functions: the mode and the ignored raising locations.
#include "api.h"
#include "dispatch.h"
#include "exceptions.h"
#include "interp/files_interp.h"
#include "tracer_state.h"

PyObject* tracer_set_exception_mode(PyObject*, PyObject* args) {
    int mode;
    if (!PyArg_ParseTuple(args, "i:tracer_set_exception_mode", &mode)) return nullptr;
    // Any int is stored; nothing here checks the mode's range. Tracing is re-armed so the next
    // events follow the new mode.
    tracer.exception_mode = mode;
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_get_exception_mode(PyObject*, PyObject*) {
    return QUORREL_INT_FROM_LONG(tracer.exception_mode);
}

PyObject* tracer_set_stop_once(PyObject*, PyObject* args) {
    int flag;
    if (!PyArg_ParseTuple(args, "i:set_stop_once", &flag)) return nullptr;
    // Only 0 and 1 are accepted, so 2 raises ValueError instead of counting as true.
    if (flag != 0 && flag != 1) {
        PyErr_SetString(PyExc_ValueError, "set_stop_once takes 0 or 1");
        return nullptr;
    }
    tracer.stop_once = flag != 0;
    Py_RETURN_NONE;
}

PyObject* tracer_get_stop_once(PyObject*, PyObject*) {
    return QUORREL_INT_FROM_LONG(tracer.stop_once ? 1 : 0);
}

PyObject* tracer_ignore_exception_loc(PyObject*, PyObject* args) {
    FileNameArg file_arg("tracer_ignore_exception_loc");
    int lineno;
    if (!PyArg_ParseTuple(args, "O&i:tracer_ignore_exception_loc", file_name_arg, &file_arg,
                          &lineno))
        return nullptr;
    if (!require_init()) return nullptr;
    const char* file = file_arg.text;
    // A false result from add_exc_ignore is reported as a memory error.
    if (!add_exc_ignore(file, lineno)) return out_of_memory();
    Py_RETURN_NONE;
}

PyObject* tracer_clear_exception_ignores(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    // Empties the whole ignore list at once, with no re-arming of tracing.
    exc_ignores_clear();
    Py_RETURN_NONE;
}

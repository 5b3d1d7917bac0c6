// The exit path: exitfunc (installed as sys.exitfunc by init), autoquit and the exit flag.
#include "api.h"
#include "interp/frames.h"
#include "interp/refs.h"
#include "tracer_state.h"

PyObject* tracer_exitfunc(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    // quit_cb may call init again; the program's own exit function must still run.
    if (!call_held(tracer.quit_cb, nullptr)) PyErr_Clear();

    if (tracer.saved_exitfunc) {
        Ref saved(tracer.saved_exitfunc);  // moved out: it runs at most once
        tracer.saved_exitfunc = nullptr;
        Ref err = Ref::hold(sys_get("stderr"));  // may be missing
        if (!call_held(saved.get(), nullptr)) {
            if (err && err.get() != Py_None) {
                SavedError pending;
                // 2.x declares the text as char*.
                static char message[] = "Error in sys.exitfunc (called from debugger core):\n";
                if (PyFile_WriteString(message, err.get()) < 0) PyErr_Clear();
            }
            PyErr_Print();
        }
    }
    flush_soft_line();
    Py_RETURN_NONE;
}

PyObject* tracer_set_autoquit(PyObject*, PyObject* args) {
    int autoquit;
    if (!PyArg_ParseTuple(args, "i:set_autoquit", &autoquit)) return nullptr;
    tracer.autoquit = autoquit != 0;
    Py_RETURN_NONE;
}

PyObject* tracer_exiting_on_exception(PyObject*, PyObject*) {
    return QUORREL_INT_FROM_LONG(tracer.exiting_on_exception ? 1 : 0);
}

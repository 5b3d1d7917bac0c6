// The exit path: exitfunc (installed as sys.exitfunc by init), autoquit and the exit flag.
#include "api.h"
#include "interp/frames.h"
#include "tracer_state.h"

PyObject* tracer_exitfunc(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    PyObject* quit = tracer.quit_cb;
    Py_INCREF(quit);  // quit_cb may call init again
    PyObject* result = PyObject_CallObject(quit, nullptr);
    Py_DECREF(quit);
    if (result)
        Py_DECREF(result);
    else
        PyErr_Clear();  // the program's own exit function must still run

    if (tracer.saved_exitfunc) {
        PyObject* saved = tracer.saved_exitfunc;  // moved out: it runs at most once
        tracer.saved_exitfunc = nullptr;
        PyObject* err = sys_get("stderr");  // borrowed, may be missing
        Py_XINCREF(err);
        result = PyObject_CallObject(saved, nullptr);
        if (result) {
            Py_DECREF(result);
        } else {
            if (err && err != Py_None) {
                PyObject *type, *value, *traceback;
                PyErr_Fetch(&type, &value, &traceback);
                // 2.x declares the text as char*.
                static char message[] = "Error in sys.exitfunc (called from debugger core):\n";
                if (PyFile_WriteString(message, err) < 0) PyErr_Clear();
                PyErr_Restore(type, value, traceback);
            }
            PyErr_Print();
        }
        Py_XDECREF(err);
        Py_DECREF(saved);
    }
    flush_soft_line();
    Py_RETURN_NONE;
}

PyObject* tracer_set_autoquit(PyObject*, PyObject* args) {
    int autoquit;
    if (!PyArg_ParseTuple(args, "i:set_autoquit", &autoquit)) return nullptr;
    tracer.autoquit = autoquit;
    Py_RETURN_NONE;
}

PyObject* tracer_exiting_on_exception(PyObject*, PyObject*) {
    return QUORREL_INT_FROM_LONG(tracer.exiting_on_exception ? 1 : 0);
}

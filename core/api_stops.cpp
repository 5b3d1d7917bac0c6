// What a stop callback may ask about its stop (the value returned, the breakpoints behind it),
// and the call stops' callback.
#include "api.h"
#include "decision.h"
#include "dispatch.h"
#include "tracer_state.h"

PyObject* tracer_set_call_cb(PyObject*, PyObject* args) {
    PyObject* callback;
    if (!PyArg_ParseTuple(args, "O:set_call_cb", &callback)) return nullptr;
    if (callback != Py_None && !PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "set_call_cb takes a callable or None");
        return nullptr;
    }
    if (!require_init()) return nullptr;
    replace_ref(&tracer.call_cb, callback == Py_None ? nullptr : callback);
    rearm_tracing();  // call events that could not stop before may stop now
    Py_RETURN_NONE;
}

PyObject* tracer_get_return_value(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":get_return_value")) return nullptr;
    PyObject* value = stop_return_value();
    if (!value) {
        PyErr_SetString(PyExc_RuntimeError, "get_return_value is only valid during a return stop");
        return nullptr;
    }
    Py_INCREF(value);
    return value;
}

PyObject* tracer_get_hit_breaks(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":get_hit_breaks")) return nullptr;
    if (stop_kind() == kNoStop) {
        PyErr_SetString(PyExc_RuntimeError, "get_hit_breaks is only valid during a stop");
        return nullptr;
    }
    PyObject* hits = stop_hit_breaks();
    // A copy: the caller may change it.
    return hits ? PyList_GetSlice(hits, 0, PyList_GET_SIZE(hits)) : PyList_New(0);
}

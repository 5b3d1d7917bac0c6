#include "interp/imports_interp.h"

PyObject* thread_trace_object() {
    // c_traceobj is a field of the thread state on every supported interpreter; a field read keeps
    // the test cheap, as imports inside functions run the hook on every call.
    PyThreadState* tstate = PyThreadState_Get();
    return tstate->c_tracefunc ? tstate->c_traceobj : nullptr;
}

Py_tracefunc thread_trace_function() { return PyThreadState_Get()->c_tracefunc; }

// The import hook: forwards to the default import, makes the new module's file known, calls
// import_cb and re-arms tracing lost on this thread.
#include "import_hook.h"

#include "api.h"
#include "dispatch.h"
#include "interp/imports_interp.h"
#include "interp/refs.h"
#include "module_scan.h"
#include "tracer_state.h"

namespace {

// The thread that started tracing has no trace function any more (the program called
// sys.settrace(None), or the interpreter dropped a trace function that raised) while tracing
// is wanted. A trace function the program installed itself is left alone.
bool tracing_lost_here() {
    return tracer.trace_requested && current_thread_ident() == tracer.trace_thread &&
           tracing_lost();
}

// Another thread than the one that started tracing lost its hook while every thread is traced:
// only that thread is re-armed.
bool tracing_lost_in_other_thread() {
    return tracer.trace_threads && tracer.tracing_active && trace_engine() == kEngineSettrace &&
           tracing_lost();
}

void call_import_cb(PyObject* module) {
    tracer.in_import_cb = true;
    PyObject* args = take_args(&tracer.import_args, 1);
    if (args) {
        Py_INCREF(module);
        tuple_put(args, 0, module);
        call_held(tracer.import_cb, args);  // the callback may replace itself with set_import_cb
        give_back_args(&tracer.import_args, args);
    }
    // The import succeeded whatever the callback did.
    PyErr_Clear();
    tracer.in_import_cb = false;
}

PyObject* import_hook_call(PyObject* args, PyObject* kwargs) {
    // Once installed the hook stays in the builtins: it keeps forwarding after reset and destroy,
    // and while a later init runs.
    if (!tracer.default_import) {
        require_init();  // no init has got as far as storing the callbacks: raises
        return nullptr;
    }
    if (tracing_lost_here()) {
        tracer.tracing_active = false;
        if (start_tracing(0, kFullStackLimit) < 0) PyErr_Clear();
    } else if (tracing_lost_in_other_thread()) {
        restart_thread_tracing();
    }
    // Held for the call: the import may run code that calls init again.
    Ref module = call_held(tracer.default_import, args, kwargs);
    if (!module) return nullptr;
    note_module_file(module.get());
    rearm_tracing();  // a file made known may match a breakpoint at a location switched off
    if (!tracer.in_import_cb && tracer.import_cb && tracer.import_cb != Py_None) {
        call_import_cb(module.get());
    }
    return module.release();
}

}  // namespace

PyObject* tracer_set_import_cb(PyObject*, PyObject* args) {
    if (!require_init()) return nullptr;
    PyObject* callback = nullptr;
    if (!PyArg_ParseTuple(args, "O:set_import_cb", &callback)) return nullptr;
    replace_ref(&tracer.import_cb, callback);
    Py_RETURN_NONE;
}

PyObject* tracer_import_hook_with_keywords(PyObject*, PyObject* args, PyObject* kwargs) {
    return import_hook_call(args, kwargs);
}

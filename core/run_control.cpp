// Stepping commands and the installation and removal of the trace function.
#include "run_control.h"

#include "api.h"
#include "dispatch.h"
#include "import_hook.h"
#include "interp/frames.h"
#include "tracer_state.h"

// Three routes: the tracer's own non-null trace function is installed directly with trace_hook,
// None removes the calling thread's trace, and any other value goes through the stored
// sys_settrace callable; 0 when that callable is absent or raises (the error is cleared).
int set_thread_trace(PyObject* func) {
    if (func == tracer.trace_function && func) {
        PyEval_SetTrace(trace_hook, func);
        return 1;
    }
    if (func == Py_None) {
        PyEval_SetTrace(nullptr, nullptr);
        return 1;
    }
    if (!tracer.sys_settrace) return 0;
    PyObject* result = PyObject_CallFunctionObjArgs(tracer.sys_settrace, func, nullptr);
    if (!result) {
        PyErr_Clear();
        return 0;
    }
    Py_DECREF(result);
    return 1;
}

// A second call while tracing is active changes nothing, so the frame range of a running trace is
// never reset here.
int start_tracing(int min_frame, int max_frame) {
    if (tracer.tracing_active) return 1;
    tracer.trace_requested = 1;
    scan_loaded_modules();
    replace_ref(&tracer.current_frame, Py_None);
    replace_ref(&tracer.bottom_frame, Py_None);

    // The first walk only counts frames, so the second can number them from the outermost (0) to
    // the innermost (depth-1).
    PyFrameObject* innermost = thread_innermost_frame(PyThreadState_Get());
    int depth = 0;
    for (PyFrameObject* f = innermost; f; f = frame_back(f)) depth++;
    int i = depth - 1;
    for (PyFrameObject* f = innermost; f; f = frame_back(f), i--) {
        // Every frame's trace is cleared, and only frames with min_frame <= i < max_frame get the
        // trace function back.
        frame_set_trace(f, nullptr);
        if (min_frame <= i && i < max_frame) {
            frame_set_trace(f, tracer.trace_function);
            // The walk runs innermost to outermost, so the last in-range frame seen (the one at
            // min_frame) ends up as bottom_frame, while current_frame keeps the first. Example:
            // depth 5, range 1..3 gives current i=2 and bottom i=1.
            if (i == min_frame || !frame_back(f)) replace_ref(&tracer.bottom_frame, (PyObject*)f);
            if (tracer.current_frame == Py_None) replace_ref(&tracer.current_frame, (PyObject*)f);
        }
    }
    set_thread_trace(tracer.trace_function);
    tracer.tracing_active = 1;
    tracer.trace_thread = current_thread_ident();
    return 1;
}

void stop_tracing() {
    // Only frames carrying this tracer's function are cleared, in every thread; traces set by
    // other code stay.
    PyObject* ours = tracer.trace_function;
    if (ours) {
        for (PyThreadState* ts = first_thread_state(PyThreadState_Get()); ts;
             ts = PyThreadState_Next(ts)) {
            for (PyFrameObject* f = thread_innermost_frame(ts); f; f = frame_back(f)) {
                if (frame_trace(f) == ours) frame_set_trace(f, nullptr);
            }
        }
    }
    set_thread_trace(Py_None);
    tracer.tracing_active = 0;
    tracer.trace_thread = 0;
}

PyObject* tracer_step_into(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    // None here means stop at the next event in any frame, unlike the nullptr that continue_run
    // stores.
    replace_ref(&tracer.stop_frame, Py_None);
    replace_ref(&tracer.return_frame, Py_None);
    Py_RETURN_NONE;
}

PyObject* tracer_step_over(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    // Stopping is limited to the frame paused now.
    replace_ref(&tracer.stop_frame, tracer.current_frame);
    replace_ref(&tracer.return_frame, Py_None);
    Py_RETURN_NONE;
}

PyObject* tracer_step_out(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    // With no paused frame there is nothing to step out of: that acts as step_into.
    PyObject* paused = tracer.current_frame;
    // An outermost paused frame has no caller either, so stop_frame becomes None there too.
    PyObject* caller = PyFrame_Check(paused) ? (PyObject*)frame_back((PyFrameObject*)paused)
                                             : nullptr;
    replace_ref(&tracer.stop_frame, caller ? caller : Py_None);
    replace_ref(&tracer.return_frame, paused);
    Py_RETURN_NONE;
}

PyObject* tracer_continue_run(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    replace_ref(&tracer.stop_frame, nullptr);
    replace_ref(&tracer.return_frame, Py_None);
    // With the optimisation flags set and no breakpoints, continuing removes tracing altogether.
    if (tracer.optimize_without_breaks && tracer.optimize_frames &&
        tracer.break_table.entry_count == 0)
        stop_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_stop(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    // return_frame is left as it was.
    replace_ref(&tracer.stop_frame, Py_None);
    Py_RETURN_NONE;
}

PyObject* tracer_start_trace(PyObject*, PyObject* args) {
    int min_frame, max_frame;
    if (!PyArg_ParseTuple(args, "ii:tracer_start_trace", &min_frame, &max_frame)) return nullptr;
    if (!require_init()) return nullptr;
    start_tracing(min_frame, max_frame);
    Py_RETURN_NONE;
}

PyObject* tracer_stop_trace(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":tracer_stop_trace")) return nullptr;
    if (!require_init()) return nullptr;
    stop_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_get_tracing(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":get_tracing")) return nullptr;
    return QUORREL_INT_FROM_LONG(tracer.tracing_active);
}

PyObject* tracer_is_botframe(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "is_botframe takes a frame");
        return nullptr;
    }
    // A missing bottom frame counts as None, so passing None matches then; extra arguments are
    // ignored.
    PyObject* bottom = tracer.bottom_frame ? tracer.bottom_frame : Py_None;
    return QUORREL_INT_FROM_LONG(PyTuple_GET_ITEM(args, 0) == bottom ? 1 : 0);
}

PyObject* tracer_set_idle_period(PyObject*, PyObject* args) {
    int seconds;
    if (!PyArg_ParseTuple(args, "i:tracer_set_idle_period", &seconds)) return nullptr;
    // The value is stored as given.
    tracer.idle_period = seconds;
    Py_RETURN_NONE;
}

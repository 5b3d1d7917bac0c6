// The settrace engine: trace_hook, a C-level hook that follows the interpreter's own trace
// protocol but skips its per-event argument tuple and locals snapshot, feeding the decision
// layer. Also the installation and removal of tracing for either engine.
#include "dispatch.h"

#include "break_check.h"
#include "breakpoints.h"
#include "decision.h"
#include "engine_monitoring.h"
#include "interp/frames.h"
#include "interp/imports_interp.h"
#include "interp/refs.h"
#include "interp/threads_interp.h"
#include "module_scan.h"
#include "threads.h"
#include "tracer_state.h"
#include "unhandled.h"

static TraceEngine engine = kEngineSettrace;

// The decision for one event, unless tracing was switched off meanwhile.
static EventResult dispatch_event(PyFrameObject* frame, int kind, PyObject* arg) {
    if (!tracer.tracing_active) {
        stop_tracing();
        return kTraceNone;
    }
    return decide_event(frame, kind, arg);
}

// Tells the interpreter an event's result, as for any trace function's.
static int answer(PyFrameObject* frame, EventResult result) {
    switch (result) {
    case kTraceOn:
        // The result becomes the frame's local trace function.
        if (frame_trace(frame) != tracer.trace_function)
            frame_set_trace(frame, tracer.trace_function);
        return 0;
    case kTraceNone:
        return 0;
    case kTraceFailed:
        break;
    }
    PyEval_SetTrace(nullptr, nullptr);  // as the interpreter does when a trace function fails
    frame_set_trace(frame, nullptr);
    // Tracing is off as the hook is gone (the monitoring engine does the same), so that
    // get_tracing says so and start_trace, or set_break while tracing is wanted, installs it
    // again.
    tracer.tracing_active = false;
    return -1;
}

// A local trace function that is not the core's: called exactly as the interpreter would.
static PyObject* call_foreign_trace(PyObject* callback, PyFrameObject* frame, int what,
                                    PyObject* arg) {
    PyObject* name = QUORREL_STR_FROM_STRING(trace_event_name(what));
    if (!name) return nullptr;
    frame_locals_snapshot(frame);
    PyObject* result = PyObject_CallFunctionObjArgs(callback, (PyObject*)frame, name,
                                                    arg ? arg : Py_None, nullptr);
    frame_locals_write_back(frame);
    Py_DECREF(name);
    return result;
}

static int event_kind(int what) {
    switch (what) {
    case PyTrace_LINE:
        return 'l';
    case PyTrace_CALL:
        return 'c';
    case PyTrace_RETURN:
        return 'r';
    case PyTrace_EXCEPTION:
        return 'e';
    }
    return trace_event_name(what)[0];
}

// Every event that the fast path in trace_hook does not settle.
static __attribute__((noinline)) int trace_event(PyObject* self, PyFrameObject* frame, int what,
                                                 PyObject* arg) {
    PyObject* callback = what == PyTrace_CALL ? self : frame_trace(frame);
    if (!callback) return 0;
    if (callback != tracer.trace_function) {
        PyObject* result = call_foreign_trace(callback, frame, what, arg);
        if (!result) return answer(frame, kTraceFailed);
        if (result != Py_None && result != frame_trace(frame)) frame_set_trace(frame, result);
        Py_DECREF(result);
        return 0;
    }
    return answer(frame, dispatch_event(frame, event_kind(what), arg ? arg : Py_None));
}

// A line with breakpoints at its line number, while running freely with no idle callback.
static __attribute__((noinline)) int line_at_breakpoints(PyFrameObject* frame, int32_t lineno,
                                                         Breakpoint* chain) {
    if (!check_chain(frame, lineno, chain, 1)) return 0;
    EventResult result = stop_at_line(frame);
    if (result == kTraceOn && !tracer.tracing_active) result = kTraceNone;
    return answer(frame, result);
}

int trace_hook(PyObject* self, PyFrameObject* frame, int what, PyObject* arg) {
    thread_event();
    // Running freely with no idle callback, a line of a traced frame with no breakpoint at its
    // line number, or a return that is neither the stepping target's nor the bottom frame's,
    // cannot stop: a handful of tests and at most one lookup say so. This is the common case
    // the hook is built for; it answers exactly what dispatch_event would.
    if (frame_trace(frame) == tracer.trace_function && stepping_runs_freely() &&
        tracer.tracing_active && tracer.idle_period <= 0) {
        if (what == PyTrace_LINE) {
            if (tracer.break_table.entry_count == 0) return 0;
            int32_t lineno = frame_lineno(frame);
            Breakpoint* chain = break_chain(lineno);
            return chain ? line_at_breakpoints(frame, lineno, chain) : 0;
        }
        if (what == PyTrace_RETURN && (PyObject*)frame != tracer.return_frame &&
            (PyObject*)frame != tracer.bottom_frame)
            return 0;
    }
    return trace_event(self, frame, what, arg);
}

PyObject* dispatch_from_python(PyFrameObject* frame, int kind, PyObject* arg) {
    thread_event();
    // Called through the interpreter's trampoline: the program installed the core's trace
    // function from Python (sys.settrace(sys.gettrace()) does). The C-level hook goes back in
    // its place, so the events after this one skip the trampoline.
    bool trampolined = trace_engine() == kEngineSettrace &&
                       thread_trace_object() == tracer.trace_function &&
                       thread_trace_function() != trace_hook;
    if (trampolined && tracer.tracing_active) PyEval_SetTrace(trace_hook, tracer.trace_function);
    EventResult result = dispatch_event(frame, kind, arg);
    // The trampoline drops a trace function that fails, as answer() does.
    if (result == kTraceFailed && trampolined) tracer.tracing_active = false;
    switch (result) {
    case kTraceOn:
        Py_INCREF(tracer.trace_function);
        return tracer.trace_function;
    case kTraceNone:
        Py_RETURN_NONE;
    case kTraceFailed:
        break;
    }
    return nullptr;
}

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

TraceEngine trace_engine() { return engine; }

int set_trace_engine(TraceEngine choice) {
    if (choice == engine) return 0;
    if (tracer.tracing_active) {
        PyErr_SetString(PyExc_RuntimeError, "the trace engine cannot change while tracing is on");
        return -1;
    }
    if (choice == kEngineMonitoring) {
        if (monitoring_claim() < 0) return -1;
    } else {
        monitoring_release();
    }
    engine = choice;
    return 0;
}

// threading's start hook as it was before the core took it (owned); nullptr: not taken.
static PyObject* saved_threading_hook = nullptr;

// Threads the threading module starts from now on call trace_dispatch first (and take the
// C-level hook there), or, on, the hook goes back to what it was.
static void take_threading_hook(bool take) {
    if (take == (saved_threading_hook != nullptr)) return;
    SavedError saved;
    // The module's global is set directly, as threading.settrace sets it: calling that would run
    // Python code that a profile function or the program's own tracing sees.
    PyObject* modules = sys_get("modules");  // borrowed
    PyObject* threading = modules && PyDict_Check(modules)
                              ? PyDict_GetItemString(modules, "threading")  // borrowed
                              : nullptr;
    if (!threading) return;  // set_trace_threads imported it; the program has dropped it
    Ref held(Ref::hold(threading));
    PyObject* previous = nullptr;
    if (take) {
        previous = PyObject_GetAttrString(threading, "_trace_hook");
        if (!previous) {
            PyErr_Clear();
            previous = Py_None;
            Py_INCREF(previous);
        }
    }
    PyObject* hook = take ? tracer.trace_function : saved_threading_hook;
    if (PyObject_SetAttrString(threading, "_trace_hook", hook) < 0) {
        Py_XDECREF(previous);
        PyErr_Clear();
        return;
    }
    PyObject* old = saved_threading_hook;
    saved_threading_hook = previous;
    Py_XDECREF(old);
}

// Every thread but the calling one, when every thread is traced: the C-level hook, and the core's
// trace function in their frames below the threading module's own (a frame with another local
// trace function keeps it).
static void start_other_threads() {
    PyThreadState* self = PyThreadState_Get();
    if (engine == kEngineSettrace) {
        for (PyThreadState* ts = first_thread_state(self); ts; ts = PyThreadState_Next(ts)) {
            if (ts == self) continue;
            for (PyFrameObject* f = thread_innermost_frame(ts); f && !is_thread_boot_frame(f);
                 f = frame_back(f)) {
                if (!frame_trace(f)) frame_set_trace(f, tracer.trace_function);
            }
        }
        install_trace_all_threads(trace_hook, tracer.trace_function);
    }
    threads_tracing_started();
}

int start_tracing(int min_frame, int max_frame) {
    if (tracer.tracing_active) return 1;
    thread_reload();
    // Before any hook is in place: the threading module's code is not the program's.
    if (tracer.trace_threads && engine == kEngineSettrace) take_threading_hook(true);
    tracer.trace_requested = true;
    scan_loaded_modules();
    replace_ref(&tracer.current_frame, Py_None);
    replace_ref(&tracer.bottom_frame, Py_None);
    if (engine == kEngineMonitoring) {
        if (monitoring_start(min_frame, max_frame) < 0) return -1;
        tracer.tracing_active = true;
        tracer.trace_thread = current_thread_ident();
        if (tracer.trace_threads) start_other_threads();
        return 1;
    }

    PyFrameObject* innermost = thread_innermost_frame(PyThreadState_Get());
    int depth = 0;
    for (PyFrameObject* f = innermost; f; f = frame_back(f)) depth++;
    int i = depth - 1;
    for (PyFrameObject* f = innermost; f; f = frame_back(f), i--) {
        frame_set_trace(f, nullptr);
        if (min_frame <= i && i < max_frame) {
            frame_set_trace(f, tracer.trace_function);
            if (i == min_frame || !frame_back(f)) replace_ref(&tracer.bottom_frame, (PyObject*)f);
            if (tracer.current_frame == Py_None) replace_ref(&tracer.current_frame, (PyObject*)f);
        }
    }
    set_thread_trace(tracer.trace_function);
    tracer.tracing_active = true;
    tracer.trace_thread = current_thread_ident();
    if (tracer.trace_threads) start_other_threads();
    return 1;
}

void stop_tracing() {
    unwinding_forget();
    if (engine == kEngineMonitoring) {
        monitoring_stop();
        tracer.tracing_active = false;
        tracer.trace_thread = 0;
        return;
    }
    PyObject* ours = tracer.trace_function;
    if (ours) {
        for (PyThreadState* ts = first_thread_state(PyThreadState_Get()); ts;
             ts = PyThreadState_Next(ts)) {
            for (PyFrameObject* f = thread_innermost_frame(ts); f; f = frame_back(f)) {
                if (frame_trace(f) == ours) frame_set_trace(f, nullptr);
            }
        }
    }
    if (tracer.trace_threads && ours) {
        remove_trace_all_threads(ours);
    } else {
        set_thread_trace(Py_None);
    }
    tracer.tracing_active = false;
    tracer.trace_thread = 0;
    take_threading_hook(false);  // once no hook is left: the threading module's code is not traced
}

void restart_thread_tracing() {
    for (PyFrameObject* f = thread_innermost_frame(PyThreadState_Get());
         f && !is_thread_boot_frame(f); f = frame_back(f)) {
        if (!frame_trace(f)) frame_set_trace(f, tracer.trace_function);
    }
    set_thread_trace(tracer.trace_function);
}

void rearm_tracing() {
    if (engine == kEngineMonitoring) monitoring_rearm();
}

bool tracing_lost() {
    return engine == kEngineMonitoring ? monitoring_lost() : thread_trace_object() == nullptr;
}

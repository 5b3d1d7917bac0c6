// trace_dispatch: the decision at every trace event. The interpreter reaches it through
// trace_hook, a C-level hook that follows the interpreter's own trace protocol but skips its
// per-event argument tuple and locals snapshot. Also installs and removes that hook.
#include "dispatch.h"

#include <ctime>

#include "break_check.h"
#include "breakpoints.h"
#include "code_cache.h"
#include "exceptions.h"
#include "file_identity.h"
#include "interp/frames.h"
#include "interp/refs.h"
#include "module_scan.h"
#include "tracer_state.h"
#include "unhandled.h"

// What an event answers the interpreter, without a reference to hand over on the hot path:
// go on tracing the frame with the core (the trace function), leave it (None), or fail.
enum EventResult { kTraceOn, kTraceNone, kTraceFailed };

void set_current_frame(PyObject* frame) { replace_ref(&tracer.current_frame, frame); }

void clear_current_frame() { replace_ref(&tracer.current_frame, Py_None); }

bool step_stops_here_slow(PyFrameObject* frame) {
    PyObject* stop = tracer.stop_frame;
    if (stop == Py_None || stop == (PyObject*)frame) return true;
    for (PyFrameObject* f = frame; f && (PyObject*)f != stop; f = frame_back(f)) {
        if ((PyObject*)f == tracer.bottom_frame) return true;
    }
    return false;
}

// Calls a callback with the frame paused at a stop; -1 when it raised or memory ran out (the
// error then ends the event as the interpreter's protocol does for a failing trace function).
static int call_paused(PyObject* callback, PyObject* args, PyFrameObject* frame) {
    set_current_frame((PyObject*)frame);
    frame_locals_snapshot(frame);
    // Held for the call: a callback that calls init again replaces its own field.
    Ref result = call_held(callback, args);
    frame_locals_write_back(frame);
    clear_current_frame();
    return result ? 0 : -1;
}

// A stop at a line or return: callback(frame, report).
static int report_stop(PyObject* callback, PyFrameObject* frame) {
    PyObject* report = make_break_report();
    if (!report) return -1;
    PyObject* args = reusable_args(&tracer.line_args, 2);
    if (!args) {
        Py_DECREF(report);
        return -1;
    }
    Py_INCREF(frame);
    tuple_put(args, 0, (PyObject*)frame);
    tuple_put(args, 1, report);
    return call_paused(callback, args, frame);
}

static int idle_check(PyFrameObject* frame) {
    if (++tracer.idle_counter <= kIdleCheckEvents) return 0;
    tracer.idle_counter = 0;
    time_t now = time(nullptr);
    if (now <= tracer.next_idle_time) return 0;
    tracer.next_idle_time = now + tracer.idle_period;
    return call_paused(tracer.idle_cb, nullptr, frame);
}

static EventResult stop_at_line(PyFrameObject* frame) {
    return report_stop(tracer.line_cb, frame) < 0 ? kTraceFailed : kTraceOn;
}

static EventResult on_line(PyFrameObject* frame) {
    if (step_stops_here(frame) || check_breaks(frame, 1)) return stop_at_line(frame);
    return kTraceOn;
}

static EventResult on_call(PyFrameObject* frame) {
    PyCodeObject* code = frame_code(frame);
    if (str_first_char(code->co_filename) == '<' &&
        str_equals_ascii(code->co_filename, "<string>") && !code_cache_lookup(code)) {
        register_module_files(frame_is_module_level(frame) ? frame_globals(frame) : nullptr,
                              code->co_filename, (PyObject*)code);
    }
    if (tracer.bottom_frame == Py_None) replace_ref(&tracer.bottom_frame, (PyObject*)frame);
    return kTraceOn;
}

static EventResult on_return(PyFrameObject* frame) {
    if ((PyObject*)frame == tracer.return_frame || step_stops_here(frame)) {
        if (report_stop(tracer.return_cb, frame) < 0) return kTraceFailed;
    } else if ((PyObject*)frame == tracer.bottom_frame && tracer.autoquit) {
        if (!call_held(tracer.quit_cb, nullptr)) return kTraceFailed;
    }
    return kTraceNone;
}

// New reference to the frame of the last entry of a traceback chain, or None. Only real
// traceback objects are followed: they cannot form a loop, a look-alike handed to
// trace_dispatch by hand could.
static PyObject* innermost_traceback_frame(PyObject* traceback) {
    if (traceback == Py_None) Py_RETURN_NONE;
    Py_INCREF(traceback);
    for (;;) {
        PyObject* next = PyObject_GetAttrString(traceback, "tb_next");
        if (!next) PyErr_Clear();
        if (!next || !PyTraceBack_Check(next)) {
            Py_XDECREF(next);
            break;
        }
        Py_DECREF(traceback);
        traceback = next;
    }
    PyObject* frame = PyObject_GetAttrString(traceback, "tb_frame");
    Py_DECREF(traceback);
    if (!frame) PyErr_Clear();
    return frame;
}

static bool exception_is_candidate(PyFrameObject* frame, PyObject* exc_type) {
    if (tracer.exception_mode == kExcAlwaysStop) return true;
    if (step_stops_here(frame)) return true;
    if (tracer.exception_mode == kExcUnhandledStop && !exception_is_handled(frame, exc_type))
        return true;
    return (PyObject*)frame == tracer.bottom_frame && !frame_has_active_block(frame);
}

static bool raised_at_ignored_location(PyObject* traceback) {
    PyObject* raise_frame = innermost_traceback_frame(traceback);
    if (!raise_frame) return false;
    bool ignored = false;
    if (PyFrame_Check(raise_frame)) {
        PyFrameObject* f = (PyFrameObject*)raise_frame;
        const char* file = frame_file(f);
        ignored = file && find_exc_ignore(file, frame_lineno(f));
    }
    Py_DECREF(raise_frame);
    return ignored;
}

static EventResult on_exception(PyFrameObject* frame, PyObject* arg) {
    PyObject* exc_type = PyTuple_GET_ITEM(arg, 0);
    PyObject* traceback = PyTuple_GET_ITEM(arg, 2);
    if (exception_is_candidate(frame, exc_type) && !raised_at_ignored_location(traceback)) {
        PyObject* report = make_break_report();
        if (!report) return kTraceFailed;
        PyObject* args = reusable_args(&tracer.exception_args, 3);
        if (!args) {
            Py_DECREF(report);
            return kTraceFailed;
        }
        Py_INCREF(frame);
        tuple_put(args, 0, (PyObject*)frame);
        Py_INCREF(arg);
        tuple_put(args, 1, arg);
        tuple_put(args, 2, report);
        if (call_paused(tracer.exception_cb, args, frame) < 0) return kTraceFailed;
    }
    return kTraceOn;
}

// The decision for one event; kind is the event name's first character.
static EventResult dispatch_event(PyFrameObject* frame, int kind, PyObject* arg) {
    if (!tracer.tracing_active) {
        stop_tracing();
        return kTraceNone;
    }
    if (tracer.idle_period > 0 && idle_check(frame) < 0) return kTraceFailed;
    EventResult result;
    switch (kind) {
    case 'l':
        result = on_line(frame);
        break;
    case 'c':
        result = on_call(frame);
        break;
    case 'r':
        result = on_return(frame);
        break;
    case 'e':
        result = on_exception(frame, arg);
        break;
    default:
        PyErr_SetString(PyExc_TypeError, "Unknown debugger event type");
        return kTraceFailed;
    }
    // A callback that switched tracing off ends the frame's tracing too.
    if (result == kTraceOn && !tracer.tracing_active) return kTraceNone;
    return result;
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
    // Running freely with no idle callback, a line of a traced frame with no breakpoint at its
    // line number, or a return that is neither the stepping target's nor the bottom frame's,
    // cannot stop: a handful of tests and at most one lookup say so. This is the common case
    // the hook is built for; it answers exactly what dispatch_event would.
    if (frame_trace(frame) == tracer.trace_function && !tracer.stop_frame &&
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
    switch (dispatch_event(frame, kind, arg)) {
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

int start_tracing(int min_frame, int max_frame) {
    if (tracer.tracing_active) return 1;
    tracer.trace_requested = 1;
    scan_loaded_modules();
    replace_ref(&tracer.current_frame, Py_None);
    replace_ref(&tracer.bottom_frame, Py_None);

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
    tracer.tracing_active = 1;
    tracer.trace_thread = current_thread_ident();
    return 1;
}

void stop_tracing() {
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

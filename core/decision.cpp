// The decision layer both engines feed: the stepping test, the stops and their callbacks, and
// the decision for each event (line, call, return, exception). An engine only turns the
// interpreter's events into decide_event calls.
#include "decision.h"

#include <ctime>

#include "break_check.h"
#include "breakpoints.h"
#include "code_cache.h"
#include "exceptions.h"
#include "file_identity.h"
#include "interp/frames.h"
#include "interp/refs.h"
#include "threads.h"
#include "tracer_state.h"
#include "unhandled.h"

void set_current_frame(PyObject* frame) { replace_ref(&tracer.current_frame, frame); }

void clear_current_frame() { replace_ref(&tracer.current_frame, Py_None); }

bool step_stops_here_slow(PyFrameObject* frame) {
    if (stepping_stops_anywhere()) return true;
    PyObject* stop = tracer.stop_frame;
    if (stop == (PyObject*)frame) return true;
    for (PyFrameObject* f = frame; f && (PyObject*)f != stop; f = frame_back(f)) {
        if ((PyObject*)f == tracer.bottom_frame) return true;
    }
    return false;
}

static unsigned long pauses = 0;

unsigned long pause_count() { return pauses; }

// Calls a callback with the frame paused at a stop; -1 when it raised or memory ran out (the
// error then ends the event as the interpreter's protocol does for a failing trace function).
static int call_paused(PyObject* callback, PyObject* args, PyFrameObject* frame, bool stop = true) {
    // With every thread traced, stops of several threads are reported one at a time, and the
    // others may be held meanwhile.
    bool per_thread = stop && tracer.trace_threads;
    if (per_thread) thread_stop_begin();
    thread_reload();
    pauses++;
    RecursionHeadroom room(kDebuggerHeadroom);  // a stop deep in a runaway recursion
    set_current_frame((PyObject*)frame);
    frame_locals_snapshot(frame);
    // Held for the call: a callback that calls init again replaces its own field.
    Ref result = call_held(callback, args);
    frame_locals_write_back(frame);
    thread_reload();
    clear_current_frame();
    if (per_thread) thread_stop_end();
    return result ? 0 : -1;
}

// A stop being reported, for get_return_value and get_hit_breaks. It lives on the stack of the
// call reporting it, linked into the list of every stop being reported: threads may be paused
// in stops of their own at once, and a stop inside a stop's callback (trace_dispatch called by
// hand) is its thread's newest.
struct StopContext {
    StopKind kind;
    PyObject* return_value;  // owned; the value a return stop's frame returns
    PyObject* hit_breaks;    // owned; the breakpoint ids behind a line stop, nullptr: none
    PyThreadState* thread;
    StopContext* newer;
    StopContext* older;
};

static StopContext* newest_stop = nullptr;

static StopContext new_stop(StopKind kind, PyObject* return_value = nullptr,
                            PyObject* hit_breaks = nullptr) {
    StopContext stop = {kind, return_value, hit_breaks, nullptr, nullptr, nullptr};
    return stop;
}

// Reports a stop: callback(*args) with the frame paused and stop as this thread's stop; releases
// stop's references.
static int call_stopped(PyObject* callback, PyObject* args, PyFrameObject* frame,
                        StopContext stop) {
    stop.thread = PyThreadState_Get();
    stop.newer = nullptr;
    stop.older = newest_stop;
    if (newest_stop) newest_stop->newer = &stop;
    newest_stop = &stop;
    int result = call_paused(callback, args, frame);
    // Other threads' stops may have begun or ended meanwhile.
    if (stop.newer) {
        stop.newer->older = stop.older;
    } else {
        newest_stop = stop.older;
    }
    if (stop.older) stop.older->newer = stop.newer;
    // Released once the stop is over: a release may run code.
    Py_XDECREF(stop.return_value);
    Py_XDECREF(stop.hit_breaks);
    return result;
}

// A stop at a line, call or return: callback(frame, report).
static int report_stop(PyObject* callback, PyFrameObject* frame, StopContext stop) {
    PyObject* report = make_break_report();
    PyObject* args = report ? take_args(&tracer.line_args, 2) : nullptr;
    if (!args) {
        Py_XDECREF(report);
        Py_XDECREF(stop.return_value);
        Py_XDECREF(stop.hit_breaks);
        return -1;
    }
    Py_INCREF(frame);
    tuple_put(args, 0, (PyObject*)frame);
    tuple_put(args, 1, report);
    int result = call_stopped(callback, args, frame, stop);
    give_back_args(&tracer.line_args, args);
    return result;
}

static const StopContext* this_threads_stop() {
    PyThreadState* thread = PyThreadState_Get();
    for (const StopContext* stop = newest_stop; stop; stop = stop->older) {
        if (stop->thread == thread) return stop;
    }
    return nullptr;
}

StopKind stop_kind() {
    const StopContext* stop = this_threads_stop();
    return stop ? stop->kind : kNoStop;
}

PyObject* stop_return_value() {
    const StopContext* stop = this_threads_stop();
    return stop ? stop->return_value : nullptr;
}

PyObject* stop_hit_breaks() {
    const StopContext* stop = this_threads_stop();
    return stop ? stop->hit_breaks : nullptr;
}

static int idle_check(PyFrameObject* frame) {
    if (++tracer.idle_counter <= kIdleCheckEvents) return 0;
    tracer.idle_counter = 0;
    time_t now = time(nullptr);
    if (now <= tracer.next_idle_time) return 0;
    tracer.next_idle_time = now + tracer.idle_period;
    return call_paused(tracer.idle_cb, nullptr, frame, false);
}

EventResult stop_at_line(PyFrameObject* frame) {
    StopContext stop = new_stop(kLineStop, nullptr, take_hit_breaks());
    if (!stop.hit_breaks) return kTraceFailed;
    return report_stop(tracer.line_cb, frame, stop) < 0 ? kTraceFailed : kTraceOn;
}

static EventResult on_line(PyFrameObject* frame) {
    if (step_stops_here(frame)) {
        StopContext stop = new_stop(kLineStop);
        return report_stop(tracer.line_cb, frame, stop) < 0 ? kTraceFailed : kTraceOn;
    }
    if (check_breaks(frame, 1)) return stop_at_line(frame);
    return kTraceOn;
}

static EventResult on_call(PyFrameObject* frame) {
    PyCodeObject* code = frame_code(frame);
    if (str_first_char(code->co_filename) == '<' &&
        str_equals_ascii(code->co_filename, "<string>") && !code_cache_lookup(code)) {
        register_module_files(frame_is_module_level(frame) ? frame_globals(frame) : nullptr,
                              code->co_filename, (PyObject*)code);
    }
    thread_reload();
    if (tracer.bottom_frame == Py_None && thread_may_take_bottom(frame))
        replace_ref(&tracer.bottom_frame, (PyObject*)frame);
    if (tracer.call_cb && step_stops_here(frame)) {
        StopContext stop = new_stop(kCallStop);
        if (report_stop(tracer.call_cb, frame, stop) < 0) return kTraceFailed;
    }
    return kTraceOn;
}

static int report_exception(PyFrameObject* frame, PyObject* arg);
static bool raised_at_ignored_location(PyObject* traceback);

// The bottom frame leaving by an exception that a handler there was predicted to catch (a bare
// raise, a with statement or except clause that let it through) gets no exception event: it is
// reported here, as the unhandled exception it is. exc is the leaving exception when the engine
// knows it.
static int report_escape(PyFrameObject* frame, PyObject* exc) {
    Ref arg(bottom_exception_escaping(exc));
    if (!arg || raised_at_ignored_location(PyTuple_GET_ITEM(arg.get(), 2))) return 0;
    return report_exception(frame, arg.get());
}

// value: what the frame returns; nullptr or None when it leaves by an exception. unwinding: the
// engine knows it leaves by the exception exc.
static EventResult on_return(PyFrameObject* frame, PyObject* value, bool unwinding, PyObject* exc) {
    if ((PyObject*)frame == tracer.bottom_frame) {
        if ((unwinding || frame_leaves_by_reraise(frame)) && report_escape(frame, exc) < 0)
            return kTraceFailed;
        unwinding_forget();
    }
    if ((PyObject*)frame == tracer.return_frame || step_stops_here(frame)) {
        StopContext stop = new_stop(kReturnStop, Ref::hold(value ? value : Py_None).release());
        if (report_stop(tracer.return_cb, frame, stop) < 0) return kTraceFailed;
    } else if ((PyObject*)frame == tracer.bottom_frame && tracer.autoquit && thread_may_quit()) {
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

static bool raised_at_ignored_location(PyObject* traceback) {
    if (tracer.exc_ignore_table.entry_count == 0) return false;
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

// exception_cb(frame, (type, value, traceback), report).
static int report_exception(PyFrameObject* frame, PyObject* arg) {
    PyObject* report = make_break_report();
    if (!report) return -1;
    PyObject* args = take_args(&tracer.exception_args, 3);
    if (!args) {
        Py_DECREF(report);
        return -1;
    }
    Py_INCREF(frame);
    tuple_put(args, 0, (PyObject*)frame);
    Py_INCREF(arg);
    tuple_put(args, 1, arg);
    tuple_put(args, 2, report);
    StopContext stop = new_stop(kExceptionStop);
    int called = call_stopped(tracer.exception_cb, args, frame, stop);
    give_back_args(&tracer.exception_args, args);
    return called;
}

static EventResult on_exception(PyFrameObject* frame, PyObject* arg) {
    int mode = tracer.exception_mode;
    bool bottom = (PyObject*)frame == tracer.bottom_frame;
    // Modes 1 and 2 follow each exception as it unwinds: for stop-once, for the bottom frame's
    // re-raise, and (mode 2) to predict once per exception rather than once per frame.
    bool followed = mode == kExcAlwaysStop || mode == kExcUnhandledStop;
    ExceptionTicket ticket = followed ? exception_event_begin(frame, arg) : 0;
    bool stepping = step_stops_here(frame);
    bool escapes = false;  // no handler up to the bottom frame catches it
    if (mode == kExcUnhandledStop) {
        escapes = !exception_is_handled(ticket, frame, arg);
    } else if (followed) {
        escapes = !exception_caught_in_frame(ticket, frame, arg) && bottom;
    }
    // The bottom frame with no try block lets the exception out, unless its own instruction ends
    // on it (a loop taking StopIteration as its end).
    bool bottom_rule =
        bottom && !frame_has_active_block(frame) && !exception_caught_in_frame(ticket, frame, arg);
    bool candidate =
        mode == kExcAlwaysStop || stepping || (mode == kExcUnhandledStop && escapes) || bottom_rule;
    bool stopped_before = exception_stopped_before(ticket);
    if (candidate && !stepping && tracer.stop_once && stopped_before) candidate = false;
    bool stopped = candidate && !raised_at_ignored_location(PyTuple_GET_ITEM(arg, 2));
    if (followed && bottom)
        bottom_exception_note(arg, escapes || bottom_rule, stopped || stopped_before);
    int failed = stopped ? report_exception(frame, arg) : 0;
    exception_event_end(ticket, stopped);
    return failed < 0 ? kTraceFailed : kTraceOn;
}

EventResult decide_unwind(PyFrameObject* frame, PyObject* exc) {
    if (tracer.idle_period > 0 && idle_check(frame) < 0) return kTraceFailed;
    EventResult result = on_return(frame, nullptr, true, exc);
    if (result == kTraceOn && !tracer.tracing_active) return kTraceNone;
    return result;
}

// The decision for one event; kind is the event name's first character.
EventResult decide_event(PyFrameObject* frame, int kind, PyObject* arg) {
    // Opcode events (the program set the frame's f_trace_opcodes) stop nowhere; the frame stays
    // traced.
    if (kind == 'o') return tracer.tracing_active ? kTraceOn : kTraceNone;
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
        result = on_return(frame, arg, false, nullptr);
        break;
    case 'e':
        result = on_exception(frame, arg);
        break;
    default:
        PyErr_SetString(PyExc_TypeError, "Unknown debugger event type");
        return kTraceFailed;
    }
    thread_reload();
    // A callback that switched tracing off ends the frame's tracing too.
    if (result == kTraceOn && !tracer.tracing_active) return kTraceNone;
    return result;
}

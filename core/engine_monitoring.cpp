// The monitoring engine. The core registers as sys.monitoring's debugger tool with the events
// the interpreter's own trace protocol is built from (line, backward jump within a line, start,
// resume, throw, return, yield, unwind, raise, stop-iteration), so the decision layer sees the
// same event sequence as under the settrace hook. Which frames are traced follows that hook too:
// the traced thread's frames, except those on its stack at start outside the requested range.
//
// Speed comes from switching locations off: an event whose location cannot stop answers DISABLE,
// and the interpreter stops reporting it. Whether a location can stop depends on the breakpoints,
// the stepping state and the settings, so whatever changes them re-arms every location
// (monitoring_rearm), and so does every stop. Under a stepping target frame F, a location is
// judged by its code: a frame of F's own code always reports; any other frame that did not stop
// is below F on the stack, and frames of that code elsewhere can only run once F has returned or
// yielded, which is itself a stop.
#include "engine_monitoring.h"

#include "break_check.h"
#include "breakpoints.h"
#include "decision.h"
#include "interp/frames.h"
#include "interp/refs.h"
#include "threads.h"
#include "tracer_state.h"

namespace {

enum EventIndex {
    kLineEvent,
    kJumpEvent,
    kStartEvent,
    kResumeEvent,
    kThrowEvent,
    kReturnEvent,
    kYieldEvent,
    kUnwindEvent,
    kRaiseEvent,
    kStopIterationEvent,
    kEventCount
};

const char* const event_names[kEventCount] = {"LINE",     "JUMP",          "PY_START", "PY_RESUME",
                                              "PY_THROW", "PY_RETURN",     "PY_YIELD", "PY_UNWIND",
                                              "RAISE",    "STOP_ITERATION"};

const char* const kToolName = "quorrel";

struct MonitoringState {
    PyObject* api;      // sys.monitoring
    PyObject* disable;  // sys.monitoring.DISABLE
    PyObject* tool;     // the debugger tool id
    long event_ids[kEventCount];
    long mask;  // every event the engine uses
    bool claimed;
    PyThreadState* tstate;  // the traced thread
    PyObject* untraced;     // list of the frames on the stack at start outside the range
    unsigned long rearms;   // counts re-arms, so an event can tell one happened while it ran
    bool lost;              // events off after a callback raised
};

MonitoringState mon;

// What a location's kind of event decides on when it did not stop.
enum LocationKind { kLineLocation, kCallLocation, kReturnLocation, kExceptionLocation };

PyObject* answer_none() {
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject* answer(bool disable) {
    PyObject* result = disable ? mon.disable : Py_None;
    Py_INCREF(result);
    return result;
}

PyCodeObject* code_of(PyObject* frame) {
    return frame && PyFrame_Check(frame) ? frame_code((PyFrameObject*)frame) : nullptr;
}

bool is_untraced(PyFrameObject* frame) {
    if (!mon.untraced) return false;
    Py_ssize_t n = PyList_GET_SIZE(mon.untraced);
    for (Py_ssize_t i = 0; i < n; i++) {
        if (PyList_GET_ITEM(mon.untraced, i) == (PyObject*)frame) return true;
    }
    return false;
}

// The running frame (borrowed) when the core traces it: tracing is on, this is the traced thread
// and the frame is not one that start left untraced. Otherwise nullptr.
// With every thread traced: any thread's frame but the threading module's bootstrap frames; the
// thread may first be held while another one is stopped.
PyFrameObject* traced_frame(PyFrameObject* frame) {
    if (!frame || !tracer.tracing_active) return nullptr;
    if (tracer.trace_threads) {
        thread_event();
        if (!tracer.tracing_active || is_thread_boot_frame(frame)) return nullptr;
    } else if (PyThreadState_Get() != mon.tstate) {
        return nullptr;
    }
    return is_untraced(frame) ? nullptr : frame;
}

// Whether an event that did not stop may switch its location off: no frame running this code
// there can stop until something re-arms. traced says the stepping test ran for this frame.
bool may_disable(PyCodeObject* code, PyFrameObject* frame, int line, LocationKind kind,
                 bool traced) {
    if (tracer.idle_period > 0) return false;  // every event counts towards the idle check
    // Another thread stepping may stop anywhere this thread's stepping would not.
    if (tracer.trace_threads && other_threads_stepping()) return false;
    if (!stepping_runs_freely()) {
        if (!traced || stepping_stops_anywhere()) return false;
        if (code_of(tracer.stop_frame) == code) return false;
    }
    switch (kind) {
    case kLineLocation:
        if (tracer.break_table.entry_count != 0) {
            Breakpoint* chain = break_chain(line);
            if (chain && (!frame || chain_may_stop(frame, chain))) return false;
        }
        return true;
    case kCallLocation:
        return tracer.bottom_frame != Py_None;
    case kReturnLocation:
        return code != code_of(tracer.return_frame) && code != code_of(tracer.bottom_frame);
    case kExceptionLocation:
        return tracer.exception_mode == kExcNeverStop && code != code_of(tracer.bottom_frame);
    }
    return false;
}

// Tracing ends as under the settrace hook when a callback raises: the error goes on into the
// program, and the core's events are off until tracing starts again.
PyObject* failed() {
    SavedError saved;
    monitoring_stop();
    mon.lost = true;
    tracer.tracing_active = false;
    PyErr_Clear();
    return nullptr;
}

// One event of a traced frame through the decision layer; the answer for its location.
PyObject* decide(PyCodeObject* code, PyFrameObject* frame, int kind, PyObject* arg, int line,
                 LocationKind location) {
    unsigned long rearms = mon.rearms;
    unsigned long pauses = pause_count();
    // 'u': the frame leaves by the exception arg.
    EventResult result = kind == 'u' ? decide_unwind(frame, arg) : decide_event(frame, kind, arg);
    if (pause_count() != pauses) monitoring_rearm();  // a stop may have changed anything
    if (result == kTraceFailed) return failed();
    if (!tracer.tracing_active || mon.rearms != rearms) return answer_none();
    return answer(may_disable(code, frame, line, location, true));
}

// An event of a frame the core does not trace: nothing to decide, and the location is switched
// off only when no frame could stop there.
PyObject* pass_by(PyCodeObject* code, PyFrameObject* frame, int line, LocationKind location) {
    if (!tracer.tracing_active) return answer_none();
    return answer(may_disable(code, frame, line, location, false));
}

PyObject* line_at(PyCodeObject* code, int line) {
    PyFrameObject* running = PyEval_GetFrame();
    PyFrameObject* frame = traced_frame(running);
    if (!frame) return pass_by(code, running, line, kLineLocation);
    return decide(code, frame, 'l', Py_None, line, kLineLocation);
}

bool code_arg(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t want) {
    return nargs >= want && PyCode_Check(args[0]);
}

// LINE(code, line)
PyObject* on_line_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!code_arg(args, nargs, 2)) return answer_none();
    long line = PyLong_AsLong(args[1]);
    if (line == -1 && PyErr_Occurred()) return nullptr;
    return line_at((PyCodeObject*)args[0], (int)line);
}

// JUMP(code, from, to): the trace protocol reports a line again at a backward jump that stays on
// the same line (a loop written on one line); every other jump is the LINE event's business.
PyObject* on_jump_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!code_arg(args, nargs, 3)) return answer_none();
    long from = PyLong_AsLong(args[1]);
    long to = PyLong_AsLong(args[2]);
    if (PyErr_Occurred()) return nullptr;
    if (to > from) return answer(true);
    PyCodeObject* code = (PyCodeObject*)args[0];
    int to_line = PyCode_Addr2Line(code, (int)to);
    if (to_line != PyCode_Addr2Line(code, (int)from)) return answer(true);
    if (to_line < 0) return answer_none();
    return line_at(code, to_line);
}

// PY_START, PY_RESUME(code, offset): a call event.
PyObject* on_start_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!code_arg(args, nargs, 2)) return answer_none();
    PyCodeObject* code = (PyCodeObject*)args[0];
    PyFrameObject* running = PyEval_GetFrame();
    PyFrameObject* frame = traced_frame(running);
    if (!frame) return pass_by(code, running, 0, kCallLocation);
    return decide(code, frame, 'c', Py_None, 0, kCallLocation);
}

// PY_THROW(code, offset, exception): a call event too, but not a location event (DISABLE would
// be refused).
PyObject* on_throw_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    PyObject* result = on_start_event(self, args, nargs);
    if (result && result != Py_None) {
        Py_DECREF(result);
        return answer_none();
    }
    return result;
}

// PY_RETURN, PY_YIELD(code, offset, value): a return event with the value.
PyObject* on_return_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!code_arg(args, nargs, 3)) return answer_none();
    PyCodeObject* code = (PyCodeObject*)args[0];
    PyFrameObject* running = PyEval_GetFrame();
    PyFrameObject* frame = traced_frame(running);
    if (!frame) return pass_by(code, running, 0, kReturnLocation);
    return decide(code, frame, 'r', args[2], 0, kReturnLocation);
}

// PY_UNWIND(code, offset, exception): the frame leaves by an exception, a return event with no
// value. Not a location event: it cannot be switched off.
PyObject* on_unwind_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (!code_arg(args, nargs, 3)) return answer_none();
    PyFrameObject* frame = traced_frame(PyEval_GetFrame());
    if (!frame) return answer_none();
    PyObject* result = decide((PyCodeObject*)args[0], frame, 'u', args[2], 0, kReturnLocation);
    if (result && result != Py_None) {
        Py_DECREF(result);
        return answer_none();
    }
    return result;
}

// RAISE(code, offset, exception) in every frame the exception reaches, and
// STOP_ITERATION(code, offset, exception): an exception event with (type, value, traceback).
PyObject* exception_event(PyObject* const* args, Py_ssize_t nargs, bool location_event) {
    if (!code_arg(args, nargs, 3)) return answer_none();
    PyCodeObject* code = (PyCodeObject*)args[0];
    PyFrameObject* running = PyEval_GetFrame();
    PyFrameObject* frame = traced_frame(running);
    if (!frame)
        return location_event ? pass_by(code, running, 0, kExceptionLocation) : answer_none();
    PyObject* exc = args[2];
    PyObject* traceback = PyExceptionInstance_Check(exc) ? exception_traceback(exc) : nullptr;
    PyObject* arg = PyTuple_Pack(3, (PyObject*)Py_TYPE(exc), exc, traceback ? traceback : Py_None);
    Py_XDECREF(traceback);
    if (!arg) return nullptr;
    PyObject* result = decide(code, frame, 'e', arg, 0, kExceptionLocation);
    Py_DECREF(arg);
    if (!location_event && result && result != Py_None) {
        Py_DECREF(result);
        return answer_none();
    }
    return result;
}

PyObject* on_raise_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return exception_event(args, nargs, false);
}

PyObject* on_stop_iteration_event(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return exception_event(args, nargs, true);
}

typedef PyObject* (*EventFunction)(PyObject*, PyObject* const*, Py_ssize_t);

#define EVENT_DEF(name, function) \
    { name, (PyCFunction)(void (*)())(EventFunction)function, QUORREL_METH_FASTCALL, nullptr }

PyMethodDef event_defs[kEventCount] = {
    EVENT_DEF("quorrel_line", on_line_event),
    EVENT_DEF("quorrel_jump", on_jump_event),
    EVENT_DEF("quorrel_start", on_start_event),
    EVENT_DEF("quorrel_resume", on_start_event),
    EVENT_DEF("quorrel_throw", on_throw_event),
    EVENT_DEF("quorrel_return", on_return_event),
    EVENT_DEF("quorrel_yield", on_return_event),
    EVENT_DEF("quorrel_unwind", on_unwind_event),
    EVENT_DEF("quorrel_raise", on_raise_event),
    EVENT_DEF("quorrel_stop_iteration", on_stop_iteration_event),
};

// Calls sys.monitoring.<name>(*args); a new reference or nullptr with an error set. Steals args.
PyObject* call_api(const char* name, PyObject* args) {
    if (!args) return nullptr;
    PyObject* function = PyObject_GetAttrString(mon.api, name);
    PyObject* result = function ? PyObject_Call(function, args, nullptr) : nullptr;
    Py_XDECREF(function);
    Py_DECREF(args);
    return result;
}

bool call_api_ok(PyObject* result) {
    Py_XDECREF(result);
    return result != nullptr;
}

bool set_events(long mask) {
    return call_api_ok(call_api("set_events", Py_BuildValue("(Ol)", mon.tool, mask)));
}

bool load_api() {
    if (mon.api) return true;
    PyObject* sys = PyImport_ImportModule("sys");
    if (!sys) return false;
    PyObject* api = PyObject_GetAttrString(sys, "monitoring");
    Py_DECREF(sys);
    if (!api) return false;
    PyObject* disable = PyObject_GetAttrString(api, "DISABLE");
    PyObject* tool = PyObject_GetAttrString(api, "DEBUGGER_ID");
    PyObject* events = PyObject_GetAttrString(api, "events");
    bool ok = disable && tool && events;
    long mask = 0;
    for (int i = 0; ok && i < kEventCount; i++) {
        PyObject* id = PyObject_GetAttrString(events, event_names[i]);
        mon.event_ids[i] = id ? PyLong_AsLong(id) : -1;
        Py_XDECREF(id);
        if (mon.event_ids[i] == -1 && PyErr_Occurred()) ok = false;
        mask |= mon.event_ids[i];
    }
    Py_XDECREF(events);
    if (!ok) {
        Py_DECREF(api);
        Py_XDECREF(disable);
        Py_XDECREF(tool);
        return false;
    }
    mon.api = api;
    mon.disable = disable;
    mon.tool = tool;
    mon.mask = mask;
    return true;
}

bool register_callbacks(bool on) {
    for (int i = 0; i < kEventCount; i++) {
        PyObject* callable = on ? PyCFunction_New(&event_defs[i], nullptr) : nullptr;
        if (on && !callable) return false;
        PyObject* result = call_api(
            "register_callback",
            Py_BuildValue("(OlO)", mon.tool, mon.event_ids[i], callable ? callable : Py_None));
        Py_XDECREF(callable);
        if (!call_api_ok(result)) return false;
    }
    return true;
}

// Whether the tool id is ours (1), free (0), or another tool's (-1, RuntimeError set); -2 on
// another error.
int tool_owner() {
    PyObject* name = call_api("get_tool", PyTuple_Pack(1, mon.tool));
    if (!name) return -2;
    int owner = 0;
    if (name != Py_None) {
        if (str_equals_ascii(name, kToolName)) {
            owner = 1;
        } else {
            const char* text = str_as_utf8(name);
            PyErr_Format(PyExc_RuntimeError, "sys.monitoring's debugger tool id is in use by '%s'",
                         text ? text : "another tool");
            owner = -1;
        }
    }
    Py_DECREF(name);
    return owner;
}

}  // namespace

bool monitoring_available() { return QUORREL_HAS_MONITORING; }

int monitoring_claim() {
    if (!monitoring_available()) {
        PyErr_SetString(PyExc_ValueError, "the monitoring engine needs Python 3.12 or later");
        return -1;
    }
    if (!load_api()) return -1;
    int owner = tool_owner();
    if (owner < 0) return -1;
    if (owner == 0 &&
        !call_api_ok(call_api("use_tool_id", Py_BuildValue("(Os)", mon.tool, kToolName))))
        return -1;
    if (!register_callbacks(true)) {
        monitoring_release();
        return -1;
    }
    mon.claimed = true;
    return 0;
}

void monitoring_release() {
    if (!mon.api) return;
    SavedError saved;
    if (tool_owner() == 1) {
        set_events(0);
        register_callbacks(false);
        call_api_ok(call_api("free_tool_id", PyTuple_Pack(1, mon.tool)));
    }
    PyErr_Clear();
    mon.claimed = false;
}

int monitoring_start(int min_frame, int max_frame) {
    // Another tool may have taken the id since the engine was chosen.
    if (!mon.claimed || tool_owner() != 1) {
        if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_RuntimeError)) return -1;
        PyErr_Clear();
        if (monitoring_claim() < 0) return -1;
    }
    PyObject* untraced = PyList_New(0);
    if (!untraced) return -1;
    PyFrameObject* innermost = thread_innermost_frame(PyThreadState_Get());
    int depth = 0;
    for (PyFrameObject* f = innermost; f; f = frame_back(f)) depth++;
    int i = depth - 1;
    for (PyFrameObject* f = innermost; f; f = frame_back(f), i--) {
        if (min_frame <= i && i < max_frame) {
            if (i == min_frame || !frame_back(f)) replace_ref(&tracer.bottom_frame, (PyObject*)f);
            if (tracer.current_frame == Py_None) replace_ref(&tracer.current_frame, (PyObject*)f);
        } else if (PyList_Append(untraced, (PyObject*)f) < 0) {
            Py_DECREF(untraced);
            return -1;
        }
    }
    Py_XDECREF(mon.untraced);
    mon.untraced = untraced;
    mon.lost = false;
    mon.tstate = PyThreadState_Get();
    thread_hold_hook = monitoring_rearm;  // held threads must see their next event
    if (!set_events(mon.mask)) return -1;
    tracer.tracing_active = true;
    monitoring_rearm();
    return 0;
}

void monitoring_stop() {
    if (mon.claimed) {
        SavedError saved;
        if (!set_events(0)) PyErr_Clear();
    }
    mon.tstate = nullptr;
    thread_hold_hook = nullptr;
    Py_CLEAR(mon.untraced);
}

void monitoring_rearm() {
    mon.rearms++;
    if (!mon.claimed || !tracer.tracing_active) return;
    SavedError saved;
    if (!call_api_ok(call_api("restart_events", PyTuple_New(0)))) PyErr_Clear();
}

bool monitoring_lost() { return mon.lost; }

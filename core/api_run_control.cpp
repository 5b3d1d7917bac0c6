// The stepping commands and the starting and stopping of tracing, as Python calls them; and
// trace_dispatch called directly.
#include "api.h"

#include <cstring>

#include "dispatch.h"
#include "interp/frames.h"
#include "threads.h"
#include "tracer_state.h"

static const char* engine_name(TraceEngine engine) {
    return engine == kEngineMonitoring ? "monitoring" : "settrace";
}

PyObject* tracer_step_into(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    thread_reload();  // the command is the calling thread's
    step_stop_anywhere();
    replace_ref(&tracer.return_frame, Py_None);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_step_over(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    thread_reload();  // the command is the calling thread's
    // With no paused frame there is nothing to step over: that acts as step_into.
    PyObject* paused = tracer.current_frame;
    if (paused == Py_None)
        step_stop_anywhere();
    else
        step_stop_in(paused);
    replace_ref(&tracer.return_frame, Py_None);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_step_out(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    thread_reload();  // the command is the calling thread's
    // With no paused frame there is nothing to step out of: that acts as step_into.
    PyObject* paused = tracer.current_frame;
    PyObject* caller =
        PyFrame_Check(paused) ? (PyObject*)frame_back((PyFrameObject*)paused) : nullptr;
    if (caller)
        step_stop_in(caller);
    else
        step_stop_anywhere();
    replace_ref(&tracer.return_frame, paused);
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_continue_run(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    thread_reload();  // the command is the calling thread's
    step_run_freely();
    replace_ref(&tracer.return_frame, Py_None);
    if (tracer.optimize_without_breaks && tracer.optimize_frames &&
        tracer.break_table.entry_count == 0)
        stop_tracing();
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_stop(PyObject*, PyObject*) {
    if (!require_init()) return nullptr;
    thread_reload();  // the command is the calling thread's
    // With every thread traced, asked for from outside a stop of its own, it is a pause of the
    // other threads (as an editor's adapter asks from a thread of its own).
    if (tracer.trace_threads && !thread_in_stop()) {
        threads_stop_others();
    } else {
        step_stop_anywhere();
    }
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_start_trace(PyObject*, PyObject* args) {
    int min_frame, max_frame;
    if (!PyArg_ParseTuple(args, "ii:tracer_start_trace", &min_frame, &max_frame)) return nullptr;
    if (!require_init()) return nullptr;
    if (start_tracing(min_frame, max_frame) < 0) return nullptr;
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
    return QUORREL_INT_FROM_LONG(tracer.tracing_active ? 1 : 0);
}

PyObject* tracer_is_botframe(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "is_botframe takes a frame");
        return nullptr;
    }
    thread_reload();
    PyObject* bottom = tracer.bottom_frame ? tracer.bottom_frame : Py_None;
    return QUORREL_INT_FROM_LONG(PyTuple_GET_ITEM(args, 0) == bottom ? 1 : 0);
}

PyObject* tracer_set_idle_period(PyObject*, PyObject* args) {
    int seconds;
    if (!PyArg_ParseTuple(args, "i:tracer_set_idle_period", &seconds)) return nullptr;
    tracer.idle_period = seconds;
    rearm_tracing();
    Py_RETURN_NONE;
}

PyObject* tracer_trace_dispatch(PyObject*, PyObject* args) {
    if (!require_init()) return nullptr;
    // The interpreter reaches the core through trace_hook; a direct call from Python is checked.
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 3 ||
        !PyFrame_Check(PyTuple_GET_ITEM(args, 0))) {
        PyErr_SetString(PyExc_TypeError, "trace_dispatch takes (frame, event, arg)");
        return nullptr;
    }
    PyObject* event = PyTuple_GET_ITEM(args, 1);
    int kind = str_first_char(event);
    if (kind == 'o' && !str_equals_ascii(event, "opcode")) kind = 0;  // only that event is known
    PyObject* arg = PyTuple_GET_ITEM(args, 2);
    if (kind == 'e' && !(PyTuple_Check(arg) && PyTuple_GET_SIZE(arg) == 3)) {
        PyErr_SetString(PyExc_TypeError, "an exception event takes a (type, value, traceback) arg");
        return nullptr;
    }
    return dispatch_from_python((PyFrameObject*)PyTuple_GET_ITEM(args, 0), kind, arg);
}

PyObject* tracer_set_trace_engine(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:set_trace_engine", &name)) return nullptr;
    TraceEngine choice;
    if (strcmp(name, "settrace") == 0) {
        choice = kEngineSettrace;
    } else if (strcmp(name, "monitoring") == 0) {
        choice = kEngineMonitoring;
    } else {
        PyErr_Format(PyExc_ValueError,
                     "unknown trace engine '%s' (choose 'settrace' or 'monitoring')", name);
        return nullptr;
    }
    TraceEngine previous = trace_engine();
    if (set_trace_engine(choice) < 0) return nullptr;
    return QUORREL_STR_FROM_STRING(engine_name(previous));
}

PyObject* tracer_get_trace_engine(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":get_trace_engine")) return nullptr;
    return QUORREL_STR_FROM_STRING(engine_name(trace_engine()));
}

PyObject* tracer_set_trace_threads(PyObject*, PyObject* args) {
    int flag;
    if (!PyArg_ParseTuple(args, "i:set_trace_threads", &flag)) return nullptr;
    if (!require_init()) return nullptr;
    if (threads_set_mode(flag) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject* tracer_set_suspend_others(PyObject*, PyObject* args) {
    int flag;
    if (!PyArg_ParseTuple(args, "i:set_suspend_others", &flag)) return nullptr;
    if (!require_init()) return nullptr;
    threads_set_suspend(flag);
    Py_RETURN_NONE;
}

// The decision layer both engines feed: the stepping test, stops and the decision per event.
#ifndef QUORREL_DECISION_H
#define QUORREL_DECISION_H

#include "interp/compat.h"
#include "tracer_state.h"

// What an event answers the interpreter, without a reference to hand over on the hot path:
// go on tracing the frame with the core (the trace function), leave it (None), or fail.
enum EventResult { kTraceOn, kTraceNone, kTraceFailed };

// The stepping test; the common case (running freely) is one field test.
bool step_stops_here_slow(PyFrameObject* frame);
inline bool step_stops_here(PyFrameObject* frame) {
    return !stepping_runs_freely() && step_stops_here_slow(frame);
}
void set_current_frame(PyObject* frame);
void clear_current_frame();

// The decision for one event of a traced frame, idle check included; kind is the event name's
// first character and arg the trace protocol's (the return value, None for a frame leaving by an
// exception; (type, value, traceback) for an exception).
EventResult decide_event(PyFrameObject* frame, int kind, PyObject* arg);
// The decision for a frame that leaves by the exception exc (an engine that tells such a return
// apart from others).
EventResult decide_unwind(PyFrameObject* frame, PyObject* exc);
// Reports a line stop (the break check already said stop).
EventResult stop_at_line(PyFrameObject* frame);
// This thread's stop whose callback is running, if any (an idle call is no stop).
enum StopKind { kNoStop, kLineStop, kCallStop, kReturnStop, kExceptionStop };
StopKind stop_kind();
// Borrowed, valid while the stop lasts: the value the paused frame returns (None when it leaves
// by an exception), nullptr outside a return stop.
PyObject* stop_return_value();
// Borrowed, valid while the stop lasts: the list of the ids of the breakpoints behind a line
// stop, in id order; nullptr for any other stop (stepping, call, return, exception).
PyObject* stop_hit_breaks();
// Counts the callbacks called with the program paused (stops and idle calls): anything may have
// changed when it moved.
unsigned long pause_count();

#endif

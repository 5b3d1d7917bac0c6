// The trace function: decides at every event whether the program stops; and its installation
// and removal.
#ifndef QUORREL_DISPATCH_H
#define QUORREL_DISPATCH_H

#include "interp/compat.h"
#include "tracer_state.h"

// The stepping test; the common case (running freely) is one field test.
bool step_stops_here_slow(PyFrameObject* frame);
inline bool step_stops_here(PyFrameObject* frame) {
    return tracer.stop_frame && step_stops_here_slow(frame);
}
void set_current_frame(PyObject* frame);
void clear_current_frame();

// The C-level hook the interpreter calls; its trace object is trace_function.
int trace_hook(PyObject* self, PyFrameObject* frame, int what, PyObject* arg);
// trace_dispatch called from Python with a checked frame, event kind (the event name's first
// character) and arg: the trace function, None, or nullptr with an error set.
PyObject* dispatch_from_python(PyFrameObject* frame, int kind, PyObject* arg);

// Installs the trace function on this thread and in the frames min_frame..max_frame (counted
// from the outermost) after registering the loaded modules' files; nothing when tracing is on.
int start_tracing(int min_frame, int max_frame);
// Removes the trace function from this thread and from every thread's frames.
void stop_tracing();
// Installs func (the core's trace function, None, or any other) as this thread's trace function;
// 0 when sys.settrace refused it.
int set_thread_trace(PyObject* func);

#endif

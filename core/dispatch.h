// The trace function: decides at every event whether the program stops.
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

#endif

// The trace function: decides at every event whether the program stops.
#ifndef QUORREL_DISPATCH_H
#define QUORREL_DISPATCH_H

#include "interp/compat.h"

bool step_stops_here(PyFrameObject* frame);
void set_current_frame(PyObject* frame);
void clear_current_frame();

// The C-level hook the interpreter calls; its trace object is trace_function.
int trace_hook(PyObject* self, PyFrameObject* frame, int what, PyObject* arg);

#endif

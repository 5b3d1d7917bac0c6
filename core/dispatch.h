// The settrace engine's hook and trace_dispatch; starting and stopping tracing under the chosen
// engine.
#ifndef QUORREL_DISPATCH_H
#define QUORREL_DISPATCH_H

#include "interp/compat.h"
#include "tracer_state.h"

// The C-level hook the interpreter calls; its trace object is trace_function.
int trace_hook(PyObject* self, PyFrameObject* frame, int what, PyObject* arg);
// trace_dispatch called from Python with a checked frame, event kind (the event name's first
// character) and arg: the trace function, None, or nullptr with an error set.
PyObject* dispatch_from_python(PyFrameObject* frame, int kind, PyObject* arg);

enum TraceEngine { kEngineSettrace, kEngineMonitoring };
TraceEngine trace_engine();
// Switches engines while tracing is off; -1 with an error set (tracing on, or the monitoring
// engine unavailable or its tool id taken).
int set_trace_engine(TraceEngine choice);

// Installs the trace function on this thread and in the frames min_frame..max_frame (counted
// from the outermost) after registering the loaded modules' files; nothing when tracing is on.
// -1 with an error set when the engine could not start.
int start_tracing(int min_frame, int max_frame);
// Removes the trace function from this thread and from every thread's frames.
void stop_tracing();
// This thread lost its hook while every thread is traced: the hook and its frames' trace
// function again.
void restart_thread_tracing();
// Installs func (the core's trace function, None, or any other) as this thread's trace function;
// 0 when sys.settrace refused it.
int set_thread_trace(PyObject* func);
// Breakpoints, stepping or settings changed: the monitoring engine arms again the locations it
// switched off.
void rearm_tracing();
// Whether this thread lost its tracing while it is wanted: its trace function is gone (the
// program replaced it, or the interpreter dropped it when a callback raised).
bool tracing_lost();

#endif

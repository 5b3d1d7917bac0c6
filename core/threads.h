// Every thread traced: stepping state per thread, and the other threads held while one is
// stopped. The tracer's stepping fields (stop_frame, return_frame, bottom_frame, current_frame)
// always hold the state of one thread, tracer.stepping_tstate; a thread whose state is not loaded
// keeps it in its record, and whoever reads those fields first makes the calling thread's state
// the loaded one. Anything that runs Python code (a callback, a condition, a finalizer) may let
// another thread load its own, so readers load again after such a call.
#ifndef QUORREL_THREADS_H
#define QUORREL_THREADS_H

#include "interp/compat.h"
#include "tracer_state.h"

void thread_switch(PyThreadState* ts);
// Makes the calling thread's stepping state the loaded one.
inline void thread_reload() {
    if (!tracer.trace_threads) return;
    PyThreadState* ts = PyThreadState_Get();
    if (ts != tracer.stepping_tstate) thread_switch(ts);
}
// At a trace event of a traced thread: waits while another thread is stopped and the others
// are held, then loads this thread's state.
void thread_event_slow();
inline void thread_event() {
    if (tracer.trace_threads) thread_event_slow();
}

// Turns the per-thread mode on or off (tracing must be off); -1 with an error set.
int threads_set_mode(int on);
// Every record forgets its stepping (reset, init).
void threads_forget_stepping();
// Tracing starts in the calling thread: every other thread finds its bottom frame (where its own
// code starts) at its next event, and settles a hook installed on it.
void threads_tracing_started();
// Whether a thread other than the calling one is stepping (has a stepping target).
bool other_threads_stepping();
// Whether the calling thread is the one whose bottom frame ends the program (autoquit).
bool thread_may_quit();
// Whether the frame is where a thread's own code starts: its run, called by the threading
// module's bootstrap, or a frame with no caller.
bool thread_top_frame(PyFrameObject* frame);
// Whether a call of the frame may become the calling thread's bottom frame: any frame of the
// thread that started tracing, only a thread's top frame in the others.
bool thread_may_take_bottom(PyFrameObject* frame);
// Whether the frame's code is the threading module's own, above the thread's code.
bool is_thread_boot_frame(PyFrameObject* frame);

// A stop callback is about to run in the calling thread, or has returned.
void thread_stop_begin();
void thread_stop_end();
// Whether the calling thread is inside one of its stop callbacks.
bool thread_in_stop();
// Every thread but the calling one stops at its next run location (a pause asked for from
// outside any stop, as by an editor's adapter thread).
void threads_stop_others();
// set_suspend_others.
void threads_set_suspend(int on);
// Called when a stop begins with the others held: the engine makes them report events again.
extern void (*thread_hold_hook)();

#endif

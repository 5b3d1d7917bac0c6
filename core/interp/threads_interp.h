// Thread states as each interpreter exposes them: the C-level trace hook of another thread, the
// thread's own dict, and the lock the core holds other threads on.
#ifndef QUORREL_INTERP_THREADS_INTERP_H
#define QUORREL_INTERP_THREADS_INTERP_H

#include "interp/compat.h"

// The C-level trace function and object of a thread (borrowed; nullptr when it has none).
Py_tracefunc thread_trace_func(PyThreadState* ts);
PyObject* thread_trace_obj(PyThreadState* ts);

// Installs (func, obj) as the trace hook of every thread of the calling thread's interpreter.
void install_trace_all_threads(Py_tracefunc func, PyObject* obj);
// Removes the hook from every thread whose trace object is obj; threads with another hook keep
// theirs (where the interpreter can only clear all threads at once and one has another hook,
// the other threads' hooks go at their next event, which finds tracing off).
void remove_trace_all_threads(PyObject* obj);
// 2.7 and 3.8 count the threads that trace, and only a thread itself can count itself in: a hook
// installed on it from another thread is installed again by the thread at its first event.
void settle_thread_trace();

// The thread's own dict (borrowed), made when missing; nullptr with an error set.
PyObject* thread_state_dict(PyThreadState* ts);

// A lock the core holds other threads on; created once, never freed.
void* hold_lock_new();
// Acquires without waiting; true when it got the lock.
bool hold_lock_try(void* lock);
// Acquires, waiting with the interpreter lock released.
void hold_lock_acquire(void* lock);
void hold_lock_release(void* lock);
// Waits until the lock is free (acquires and releases it) with the interpreter lock released.
void hold_lock_pass(void* lock);

#endif

/*
 * Gives the core access to interpreter thread states: a thread's C-level trace hook, installing
 * and removing one hook across the calling thread's interpreter, a thread's dict, and a plain
 * lock. Before 3.13 no call sets one hook for all threads at once, so the calling thread goes
 * through PyEval_SetTrace and the others through _PyEval_SetTrace (3.9 to 3.12) or direct field
 * writes (2.7, 3.8). After such writes, settle_thread_trace must run on the traced thread itself
 * so the interpreter counts it as tracing. The lock is an opaque pointer from hold_lock_new, and
 * its blocking waits release the interpreter lock.
 */
#include "interp/threads_interp.h"

#include <pythread.h>

Py_tracefunc thread_trace_func(PyThreadState* ts) { return ts->c_tracefunc; }

// The object is reported only when a function is set, so a leftover object without a function
// reads as no hook.
PyObject* thread_trace_obj(PyThreadState* ts) { return ts->c_tracefunc ? ts->c_traceobj : nullptr; }

#if PY_VERSION_HEX < 0x03090000
// 2.7, 3.8: no call sets another thread's hook. The fields are written as PyEval_SetTrace writes
// them, except the interpreter's count of tracing threads, which settle_thread_trace fixes.
static void write_trace_fields(PyThreadState* ts, Py_tracefunc func, PyObject* obj) {
    // The hook is cleared before the old object is released, so code run by its deallocation never
    // finds a hook pointing at a freed object.
    PyObject* old = ts->c_traceobj;
    Py_XINCREF(obj);
    ts->c_tracefunc = nullptr;
    ts->c_traceobj = nullptr;
    ts->use_tracing = ts->c_profilefunc != nullptr;
    Py_XDECREF(old);
    ts->c_traceobj = obj;
    ts->c_tracefunc = func;
    ts->use_tracing = func != nullptr || ts->c_profilefunc != nullptr;
}
#endif

#if PY_VERSION_HEX < 0x030D0000
// Another thread's hook, before 3.13 (which sets it only for every thread at once).
static void set_other_thread_trace(PyThreadState* ts, Py_tracefunc func, PyObject* obj) {
#if PY_VERSION_HEX >= 0x03090000
    // An error for one thread is dropped so the loop goes on to the others and no error is left
    // pending.
    if (_PyEval_SetTrace(ts, func, obj) < 0) PyErr_Clear();
#else
    write_trace_fields(ts, func, obj);
#endif
}
#endif

void install_trace_all_threads(Py_tracefunc func, PyObject* obj) {
    PyThreadState* self = PyThreadState_Get();
#if PY_VERSION_HEX >= 0x030D0000
    (void)self;
    PyEval_SetTraceAllThreads(func, obj);
#else
    // The calling thread goes first through the public call, which also counts it as tracing; the
    // loop below skips it.
    PyEval_SetTrace(func, obj);
    for (PyThreadState* ts = PyInterpreterState_ThreadHead(self->interp); ts;
         ts = PyThreadState_Next(ts)) {
        if (ts == self) continue;
        set_other_thread_trace(ts, func, obj);
    }
#endif
}

void remove_trace_all_threads(PyObject* obj) {
    PyThreadState* self = PyThreadState_Get();
#if PY_VERSION_HEX >= 0x030D0000
    // 3.13 sets another thread's hook only together with every thread's.
    bool others_foreign = false;
    // Looks for any thread whose hook is some other object; only then can the all-threads clear
    // not be used.
    for (PyThreadState* ts = PyInterpreterState_ThreadHead(self->interp); ts;
         ts = PyThreadState_Next(ts)) {
        PyObject* current = thread_trace_obj(ts);
        if (current && current != obj) others_foreign = true;
    }
    if (!others_foreign) {
        // Example: threads A and B both hold obj, so both are cleared; had B held another object,
        // only this branch's alternative would run.
        PyEval_SetTraceAllThreads(nullptr, nullptr);
    } else if (thread_trace_obj(self) == obj) {
        // The calling thread's own hook goes here; other threads holding obj lose theirs at their
        // next event.
        PyEval_SetTrace(nullptr, nullptr);
    }
#else
    if (thread_trace_obj(self) == obj) PyEval_SetTrace(nullptr, nullptr);
    for (PyThreadState* ts = PyInterpreterState_ThreadHead(self->interp); ts;
         ts = PyThreadState_Next(ts)) {
        // Threads tracing with another object keep their hook.
        if (ts == self || thread_trace_obj(ts) != obj) continue;
        set_other_thread_trace(ts, nullptr, nullptr);
    }
#endif
}

void settle_thread_trace() {
#if PY_VERSION_HEX < 0x03090000
    PyThreadState* ts = PyThreadState_Get();
    Py_tracefunc func = ts->c_tracefunc;
    PyObject* obj = ts->c_traceobj;
    if (!func) return;
    // The reference is held because write_trace_fields drops the thread's own, which could free
    // obj before PyEval_SetTrace takes it.
    Py_XINCREF(obj);
    // Uncounted: PyEval_SetTrace then counts the thread in once.
    write_trace_fields(ts, nullptr, nullptr);
    PyEval_SetTrace(func, obj);
    Py_XDECREF(obj);
#endif
}

PyObject* thread_state_dict(PyThreadState* ts) {
    if (ts == PyThreadState_Get()) {
        PyObject* dict = PyThreadState_GetDict();
        // A null dict with no error pending still gets MemoryError, so callers can rely on an
        // error being set.
        if (!dict && !PyErr_Occurred()) PyErr_NoMemory();
        return dict;
    }
    if (!ts->dict) ts->dict = PyDict_New();
    return ts->dict;
}

void* hold_lock_new() { return PyThread_allocate_lock(); }

bool hold_lock_try(void* lock) { return PyThread_acquire_lock((PyThread_type_lock)lock, 0) != 0; }

void hold_lock_acquire(void* lock) {
    // Trying first keeps the interpreter lock when the lock is free.
    if (hold_lock_try(lock)) return;
    Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock((PyThread_type_lock)lock, 1);
    Py_END_ALLOW_THREADS
}

void hold_lock_release(void* lock) { PyThread_release_lock((PyThread_type_lock)lock); }

void hold_lock_pass(void* lock) {
    // Acquiring and at once releasing only waits for the holder, who needs the interpreter lock
    // released to run and let go.
    Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock((PyThread_type_lock)lock, 1);
    PyThread_release_lock((PyThread_type_lock)lock);
    Py_END_ALLOW_THREADS
}

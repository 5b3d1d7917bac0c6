// Frames, thread states, trace slots, locals and the exit hook, as each interpreter exposes them.
// Frame pointers handed out here are borrowed: a frame on a live stack is kept alive by the
// stack itself, and every caller uses them only while that holds.
#ifndef QUORREL_INTERP_FRAMES_H
#define QUORREL_INTERP_FRAMES_H

#include "interp/compat.h"

PyFrameObject* frame_back(PyFrameObject* frame);
PyCodeObject* frame_code(PyFrameObject* frame);
PyObject* frame_globals(PyFrameObject* frame);
int frame_lineno(PyFrameObject* frame);
// True for code that runs with its globals as locals (a module body, exec of a string).
bool frame_is_module_level(PyFrameObject* frame);

#if QUORREL_OPAQUE_FRAMES
// Leading fields of the frame object, unchanged from 3.11 through 3.13. Only the trace slot is
// read through it: it is consulted on every line event and an attribute lookup would cost more
// than the rest of the event.
struct FrameHead {
    PyObject_HEAD PyFrameObject* f_back;
    void* f_frame;
    PyObject* f_trace;
};
#define QUORREL_FRAME_HEAD(f) (reinterpret_cast<FrameHead*>(f))
#endif

// The frame's local trace function (borrowed), or nullptr.
inline PyObject* frame_trace(PyFrameObject* frame) {
#if QUORREL_OPAQUE_FRAMES
    return QUORREL_FRAME_HEAD(frame)->f_trace;
#else
    return frame->f_trace;
#endif
}

// Replaces the local trace function; nullptr clears it.
void frame_set_trace(PyFrameObject* frame, PyObject* func);

PyFrameObject* thread_innermost_frame(PyThreadState* tstate);
PyThreadState* first_thread_state(PyThreadState* tstate);

// Callbacks see current locals and may edit them, as under the interpreter's own trace
// trampoline: take a snapshot before, write edits back after.
void frame_locals_snapshot(PyFrameObject* frame);
void frame_locals_write_back(PyFrameObject* frame);
// The mapping a condition is evaluated in (new reference), or nullptr with an error set.
PyObject* frame_locals_for_eval(PyFrameObject* frame);
// The same for a condition that looks up only the given names (a tuple of str), when the
// frame's variables can be read one by one: a new dict of those names as that mapping would
// hold them (bound variables, and whatever else the frame's locals mapping keeps under a
// name that is no variable). Otherwise, or with names nullptr, frame_locals_for_eval.
PyObject* frame_locals_for_names(PyFrameObject* frame, PyObject* names);

// The trace event name the interpreter's protocol uses for a C-level event code.
const char* trace_event_name(int what);

// sys.exitfunc is called by the 2.x interpreter itself; on 3.x a bridge registered with atexit
// once per process calls it when present.
int ensure_exitfunc_bridge();

// Writes the interpreter's pending soft space on stdout (2.x only).
void flush_soft_line();

// Room for the debugger's own code (a condition, a callback) when the program runs close to the
// recursion limit: the limit is raised while it lives, if need be, so that this code does not fail
// with a RecursionError of its own. Such an error would replace the program's (mode 1 then never
// reports it), and on 3.8 a swallowed one leaves the interpreter's overflow flag set, so the
// program's next calls run on past the limit into a fatal "Cannot recover from stack overflow".
class RecursionHeadroom {
  public:
    explicit RecursionHeadroom(int needed);
    ~RecursionHeadroom();
    RecursionHeadroom(const RecursionHeadroom&) = delete;
    RecursionHeadroom& operator=(const RecursionHeadroom&) = delete;

  private:
    int saved_limit_ = 0;  // 0: the limit was left alone
    int raised_limit_ = 0;
};
const int kDebuggerHeadroom = 100;

#endif

#include "interp/frames.h"

#include "interp/refs.h"

PyFrameObject* frame_back(PyFrameObject* frame) {
    PyFrameObject* back = PyFrame_GetBack(frame);
    Py_XDECREF(back);  // still referenced by the stack or by the frame it follows
    return back;
}

PyCodeObject* frame_code(PyFrameObject* frame) {
    PyCodeObject* code = PyFrame_GetCode(frame);
    Py_DECREF(code);  // the frame holds it
    return code;
}

PyObject* frame_globals(PyFrameObject* frame) {
    PyObject* globals = PyFrame_GetGlobals(frame);
    Py_DECREF(globals);  // the frame holds it
    return globals;
}

int frame_lineno(PyFrameObject* frame) { return PyFrame_GetLineNumber(frame); }

bool frame_is_module_level(PyFrameObject* frame) {
    PyCodeObject* code = frame_code(frame);
    if (code->co_flags & CO_OPTIMIZED) return false;
#if QUORREL_OPAQUE_FRAMES
    PyObject* locals = PyFrame_GetLocals(frame);
    if (!locals) {
        PyErr_Clear();
        return false;
    }
    bool same = locals == frame_globals(frame);
    Py_DECREF(locals);
    return same;
#else
    return frame->f_locals == frame->f_globals;
#endif
}

void frame_set_trace(PyFrameObject* frame, PyObject* func) {
    Py_XINCREF(func);
#if QUORREL_OPAQUE_FRAMES
    PyObject** slot = &QUORREL_FRAME_HEAD(frame)->f_trace;
#else
    PyObject** slot = &frame->f_trace;
#endif
    PyObject* old = *slot;
    *slot = func;
    Py_XDECREF(old);
}

PyFrameObject* thread_innermost_frame(PyThreadState* tstate) {
    PyFrameObject* frame = PyThreadState_GetFrame(tstate);
    Py_XDECREF(frame);  // the thread's stack holds it
    return frame;
}

PyThreadState* first_thread_state(PyThreadState* tstate) {
    return PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(tstate));
}

void frame_locals_snapshot(PyFrameObject* frame) {
#if QUORREL_LOCALS_WRITE_THROUGH
    (void)frame;
#elif QUORREL_PY3
    if (PyFrame_FastToLocalsWithError(frame) < 0) PyErr_Clear();
#else
    PyFrame_FastToLocals(frame);
#endif
}

void frame_locals_write_back(PyFrameObject* frame) {
#if QUORREL_LOCALS_WRITE_THROUGH
    (void)frame;
#else
    // A pending error (from the callback) must survive the write-back.
    SavedError saved;
    PyFrame_LocalsToFast(frame, 1);
#endif
}

PyObject* frame_locals_for_eval(PyFrameObject* frame) {
#if QUORREL_OPAQUE_FRAMES
    frame_locals_snapshot(frame);
    return PyFrame_GetLocals(frame);
#else
    frame_locals_snapshot(frame);
    PyObject* locals = frame->f_locals ? frame->f_locals : frame->f_globals;
    Py_INCREF(locals);
    return locals;
#endif
}

const char* trace_event_name(int what) {
    switch (what) {
    case PyTrace_CALL:
        return "call";
    case PyTrace_EXCEPTION:
        return "exception";
    case PyTrace_LINE:
        return "line";
    case PyTrace_RETURN:
        return "return";
    case PyTrace_C_CALL:
        return "c_call";
    case PyTrace_C_EXCEPTION:
        return "c_exception";
    case PyTrace_C_RETURN:
        return "c_return";
#if QUORREL_PY3
    case PyTrace_OPCODE:
        return "opcode";
#endif
    }
    return "unknown";
}

#if QUORREL_PY3
static PyObject* run_exitfunc(PyObject*, PyObject*) {
    PyObject* func = sys_get("exitfunc");  // borrowed
    if (func) {
        Py_INCREF(func);
        PyObject* result = PyObject_CallObject(func, nullptr);
        Py_DECREF(func);
        if (!result) return nullptr;
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

static PyMethodDef exitfunc_bridge_def = {"_exitfunc_bridge", run_exitfunc, METH_NOARGS, nullptr};
static bool exitfunc_bridge_registered = false;
#endif

int ensure_exitfunc_bridge() {
#if QUORREL_PY3
    if (exitfunc_bridge_registered) return 0;
    PyObject* bridge = PyCFunction_New(&exitfunc_bridge_def, nullptr);
    if (!bridge) return -1;
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* result = atexit ? PyObject_CallMethod(atexit, "register", "O", bridge) : nullptr;
    Py_XDECREF(atexit);
    Py_DECREF(bridge);
    if (!result) return -1;
    Py_DECREF(result);
    exitfunc_bridge_registered = true;
#endif
    return 0;
}

void flush_soft_line() {
#if !QUORREL_PY3
    if (Py_FlushLine() != 0) PyErr_Clear();
#endif
}

RecursionHeadroom::RecursionHeadroom(int needed) {
    int headroom = recursion_headroom();
    if (headroom >= needed) return;  // the common case: one field read
    saved_limit_ = Py_GetRecursionLimit();
    raised_limit_ = saved_limit_ + needed - headroom;
    Py_SetRecursionLimit(raised_limit_);
}

RecursionHeadroom::~RecursionHeadroom() {
    // A limit the code set meanwhile (sys.setrecursionlimit) is its own choice and stays.
    if (saved_limit_ && Py_GetRecursionLimit() == raised_limit_) Py_SetRecursionLimit(saved_limit_);
}

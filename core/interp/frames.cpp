#include "interp/frames.h"

#include <cstdint>
#include <cstring>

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

// Whether two variable names are the same; the text is compared only when the lengths agree.
static bool same_name(PyObject* a, PyObject* b) {
    if (a == b) return true;  // the compiler interns identifiers
#if QUORREL_PY3
    return PyUnicode_Check(a) && PyUnicode_Check(b) &&
           PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_Compare(a, b) == 0;
#else
    return PyString_Check(a) && PyString_Check(b) && PyString_GET_SIZE(a) == PyString_GET_SIZE(b) &&
           strcmp(PyString_AS_STRING(a), PyString_AS_STRING(b)) == 0;
#endif
}

#if !QUORREL_OPAQUE_FRAMES
// One variable read as the snapshot would copy it: 1 with *value the variable's value (nullptr
// when unbound), or 0 when the name is no variable of the frame's that the snapshot copies.
// The snapshot copies locals, then cells, then free variables: the last slot of a name wins.
static int variable_value(PyFrameObject* frame, PyObject* name, PyObject** value) {
    PyCodeObject* code = frame->f_code;
    PyObject** slots = frame->f_localsplus;
    int found = 0;
    Py_ssize_t nlocals = PyTuple_GET_SIZE(code->co_varnames);
    if (nlocals > code->co_nlocals) nlocals = code->co_nlocals;
    for (Py_ssize_t i = 0; i < nlocals; i++) {
        if (!same_name(PyTuple_GET_ITEM(code->co_varnames, i), name)) continue;
        found = 1;
        *value = slots[i];
    }
    PyObject* cell_tuples[2] = {code->co_cellvars, code->co_freevars};
    PyObject** cells = slots + code->co_nlocals;
    for (PyObject* names : cell_tuples) {
        Py_ssize_t count = PyTuple_GET_SIZE(names);
        for (Py_ssize_t i = 0; i < count; i++) {
            if (!same_name(PyTuple_GET_ITEM(names, i), name)) continue;
            found = 1;
            *value = cells[i] && PyCell_Check(cells[i]) ? PyCell_GET(cells[i]) : nullptr;
        }
        cells += count;
    }
    return found;
}

// What the frame's locals mapping keeps besides its variables (borrowed), or nullptr.
static PyObject* frame_extra_locals(PyFrameObject* frame) { return frame->f_locals; }

static bool variables_readable(PyFrameObject*) { return true; }

#else
// The interpreter's frame record, up to its variables (internal to the interpreter; checked
// against the frame's public accessors before every use).
struct InterpreterFrame {
#if !QUORREL_FRAME_RECORD_CODE_FIRST
    PyObject* f_func;
    PyObject* f_globals;
    PyObject* f_builtins;
    PyObject* f_locals;
    PyObject* f_code;
    PyObject* frame_obj;
    void* previous;
    void* prev_instr;
    int stacktop;
    bool is_entry;
    char owner;
#else
    PyObject* f_code;  // the code object (3.13: or None for a frame of no code)
    void* previous;
    PyObject* f_funcobj;
    PyObject* f_globals;
    PyObject* f_builtins;
    PyObject* f_locals;
    PyObject* frame_obj;
    void* instr_ptr;
    int stacktop;
    uint16_t return_offset;
    char owner;
#endif
    PyObject* localsplus[1];
};

#if QUORREL_LOCALS_WRITE_THROUGH
// The frame object's fields up to the names written through its proxy that are no variables.
struct FrameExtras {
    PyObject_HEAD PyFrameObject* f_back;
    void* f_frame;
    PyObject* f_trace;
    int f_lineno;
    char f_trace_lines;
    char f_trace_opcodes;
    PyObject* f_extra_locals;
};
#endif

// Variable kinds (a byte per variable in co_localspluskinds).
static const int kFastHidden = 0x10;  // a comprehension's variable while it runs inlined
static const int kFastCell = 0x40;
static const int kFastFree = 0x80;

static InterpreterFrame* interpreter_frame(PyFrameObject* frame) {
    return static_cast<InterpreterFrame*>(QUORREL_FRAME_HEAD(frame)->f_frame);
}

static bool variables_readable(PyFrameObject* frame) {
    InterpreterFrame* data = interpreter_frame(frame);
    PyCodeObject* code = frame_code(frame);
    return data && data->f_code == (PyObject*)code && data->f_globals == frame_globals(frame) &&
           PyTuple_Check(code->co_localsplusnames) && PyBytes_Check(code->co_localspluskinds) &&
           PyBytes_GET_SIZE(code->co_localspluskinds) >= code->co_nlocalsplus;
}

static int variable_value(PyFrameObject* frame, PyObject* name, PyObject** value) {
    PyCodeObject* code = frame_code(frame);
    InterpreterFrame* data = interpreter_frame(frame);
    const char* kinds = PyBytes_AS_STRING(code->co_localspluskinds);
    for (int i = 0; i < code->co_nlocalsplus; i++) {
        PyObject* slot_name = PyTuple_GET_ITEM(code->co_localsplusnames, i);
        if (!same_name(slot_name, name)) continue;
        int kind = (unsigned char)kinds[i];
#if !QUORREL_LOCALS_WRITE_THROUGH
        if (kind & kFastHidden) return 0;  // left out of the snapshot
#endif
        PyObject* slot = data->stacktop != 0 ? data->localsplus[i] : nullptr;
        // Cells are made before the first line runs.
        if (slot && (kind & (kFastCell | kFastFree)) && PyCell_Check(slot)) slot = PyCell_GET(slot);
        *value = slot;
#if QUORREL_LOCALS_WRITE_THROUGH
        // The proxy looks an unbound variable up among the extra names.
        return slot != nullptr;
#else
        return 1;
#endif
    }
    return 0;
}

static PyObject* frame_extra_locals(PyFrameObject* frame) {
#if QUORREL_LOCALS_WRITE_THROUGH
    return reinterpret_cast<FrameExtras*>(frame)->f_extra_locals;
#else
    return interpreter_frame(frame)->f_locals;
#endif
}
#endif

PyObject* frame_locals_for_names(PyFrameObject* frame, PyObject* names) {
    if (!names || !PyTuple_Check(names) || !(frame_code(frame)->co_flags & CO_OPTIMIZED) ||
        !variables_readable(frame))
        return frame_locals_for_eval(frame);
    Ref picked(PyDict_New());
    if (!picked) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); i++) {
        PyObject* name = PyTuple_GET_ITEM(names, i);
        PyObject* value = nullptr;
        if (!variable_value(frame, name, &value)) {
            // Fetched per name: storing below allocates, and so may run any code.
            PyObject* extras = frame_extra_locals(frame);
            if (extras && !PyDict_Check(extras)) return frame_locals_for_eval(frame);
            value = extras ? PyDict_GetItem(extras, name) : nullptr;
        }
        if (!value) continue;
        Ref held = Ref::hold(value);
        if (PyDict_SetItem(picked.get(), name, value) < 0) return nullptr;
    }
    return picked.release();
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
